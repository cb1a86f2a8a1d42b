/*
 * Runs the main window: builds its controls at fixed places, wires clicks to the numbered handlers
 * and carries the start-up and close steps. The constructor lays everything out and calls
 * FormCreate; the title, paths and default file names follow in FormActivate on the first
 * activation, or from a timer set when the window is shown. Handlers run inside guard, which turns
 * their exceptions into an error box. Stop and close only set flags, which a running Compare reads
 * after it lets events through.
 */
#include "app/MainUnit.h"

#include "app/AppLinks.h"
#include "app/Dialogs.h"
#include "app/Label.h"
#include "app/ShellTreeView.h"
#include "app/SpinEdit.h"
#include "help/ProgramResources.h"
#include "platform/AppTitle.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvara {
namespace {

QLabel* titleStrip(const QString& caption, QWidget* parent, int left, int top, int width, int height)
{
    auto* strip = new QLabel(caption, parent);
    strip->setGeometry(left, top, width, height);
    // A label paints no background of its own by default, so without this the navy would not show.
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 128));
    palette.setColor(QPalette::WindowText, Qt::white);
    strip->setPalette(palette);
    strip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return strip;
}

QPushButton* button(const QString& caption, QWidget* parent, int left, int top, int width, int height)
{
    auto* result = new QPushButton(caption, parent);
    result->setGeometry(left, top, width, height);
    result->setAutoDefault(false);
    return result;
}

TLabel* label(const QString& caption, QWidget* parent, int left, int top)
{
    auto* result = new TLabel(caption, parent);
    result->move(left, top);
    return result;
}

QGroupBox* groupBox(QWidget* parent, int left, int top, int width, int height)
{
    auto* box = new QGroupBox(parent);
    box->setGeometry(left, top, width, height);
    return box;
}

QFrame* bevel(QWidget* parent, QFrame::Shape shape, int left, int top, int width, int height)
{
    auto* frame = new QFrame(parent);
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setGeometry(left, top, width, height);
    return frame;
}

} // namespace

TMainForm::TMainForm(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs)
{
    // Replaced by the program's title and version on the first activation.
    setWindowTitle(QStringLiteral("MainForm"));
    setWindowIcon(programIcon());
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    // The controls keep their places in a client area of the window's old size; the
    // window grows by the menu bar's height, whatever the style makes that.
    Client = new QWidget(this);
    Client->setFixedSize(651, 514);
    buildControls();
    // The controls exist by now, and Menu is assigned before showWhatSelectTakes runs and before
    // the layout takes Menu.bar.
    Menu = buildMainMenu(*this);
    showWhatSelectTakes();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Ties the window to the layout's size hint, so the user cannot resize it away from the fixed
    // positions inside Client.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setMenuBar(Menu.bar);
    layout->addWidget(Client);
    layout->activate();
    connectHandlers();
    // Guarded so that a failure here shows an error box and does not leave the constructor.
    guard([this] { FormCreate(); });
}

TMainForm::~TMainForm() = default;

void TMainForm::buildControls()
{
    // Places are relative to the parent: Button7 at 313, 70 in GroupBox1, itself at 10, 40, lands
    // at 323, 110 of Client.
    Panel1 = titleStrip(QStringLiteral(" Compare photos by visual content"), Client, 10, 10, 630, 21);
    GroupBox1 = groupBox(Client, 10, 40, 415, 241);
    GroupBox2 = groupBox(Client, 440, 40, 200, 241);
    GroupBox3 = groupBox(Client, 10, 290, 543, 215);
    Button6 = button(QStringLiteral("&Help"), Client, 565, 450, 75, 25);
    Button5 = button(QStringLiteral("E&xit"), Client, 565, 480, 75, 25);

    Panel2 = titleStrip(QStringLiteral(" 1. Select photos (jpg)"), GroupBox1, 10, 15, 396, 21);
    ShellTreeView1 = new TShellTreeView(GroupBox1);
    ShellTreeView1->setGeometry(9, 45, 296, 188);
    CheckBox1 = new QCheckBox(QStringLiteral("Include sub&dirs"), GroupBox1);
    CheckBox1->setGeometry(313, 45, 97, 17);
    Button7 = button(QStringLiteral("Se&lect *.jpg"), GroupBox1, 313, 70, 75, 25);
    Label8 = label(QStringLiteral("Total jpg=0"), GroupBox1, 313, 105);

    Label4 = label(QStringLiteral("Filename"), GroupBox2, 10, 15);
    Label1 = label(QStringLiteral("Width="), GroupBox2, 10, 30);
    Label2 = label(QStringLiteral("Height="), GroupBox2, 90, 30);
    Bevel2 = bevel(GroupBox2, QFrame::Panel, 10, 50, 181, 181);
    // The picture sits 5 pixels inside Bevel2 on every side: 15 - 10 at the left, and (10 + 181) -
    // (15 + 171) at the right.
    Image1 = new QLabel(GroupBox2);
    Image1->setGeometry(15, 55, 171, 171);
    Image1->setAlignment(Qt::AlignCenter);
    // A failed photo's reason is shown in the picture's place.
    Image1->setWordWrap(true);

    Panel3 = titleStrip(QStringLiteral(" 2. Make photo-ID work file"), GroupBox3, 10, 15, 251, 21);
    Label5 = label(QStringLiteral("Work file (txt/csv):"), GroupBox3, 10, 45);
    Edit1 = new QLineEdit(QStringLiteral("Work.txt"), GroupBox3);
    Edit1->setGeometry(10, 60, 226, 21);
    Button4 = button(QStringLiteral(".."), GroupBox3, 240, 60, 21, 21);
    Button1 = button(QStringLiteral("&Make"), GroupBox3, 10, 90, 75, 25);
    Button10 = button(QStringLiteral("Show"), GroupBox3, 90, 90, 75, 25);
    // Only its left edge is drawn: a line dividing Make from Compare.
    Bevel1 = bevel(GroupBox3, QFrame::VLine, 270, 15, 2, 145);
    Panel4 = titleStrip(QStringLiteral(" 3. Compare photo-ID's"), GroupBox3, 280, 15, 251, 21);
    Label6 = label(QStringLiteral("Result file (html):"), GroupBox3, 280, 45);
    Edit2 = new QLineEdit(QStringLiteral("Result.html"), GroupBox3);
    Edit2->setGeometry(280, 60, 226, 21);
    Button9 = button(QStringLiteral(".."), GroupBox3, 510, 60, 21, 21);
    Label7 = label(QStringLiteral("Max RGB difference:"), GroupBox3, 280, 90);
    SpinEdit1 = new TSpinEdit(0, 256, 15, GroupBox3);
    SpinEdit1->setGeometry(280, 105, 96, 22);
    Button2 = button(QStringLiteral("&Compare"), GroupBox3, 280, 135, 75, 25);
    Button11 = button(QStringLiteral("Show"), GroupBox3, 360, 135, 75, 25);
    // Only its top edge is drawn: a line above the status area.
    Bevel3 = bevel(GroupBox3, QFrame::HLine, 10, 165, 525, 2);
    Label3 = label(QStringLiteral("Ready"), GroupBox3, 10, 170);
    ProgressBar1 = new QProgressBar(GroupBox3);
    ProgressBar1->setGeometry(10, 185, 441, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Button3 = button(QStringLiteral("Stop"), GroupBox3, 460, 180, 75, 25);

    for (QWidget* passive : std::initializer_list<QWidget*>{GroupBox1, GroupBox2, GroupBox3, ProgressBar1, Image1})
        passive->setFocusPolicy(Qt::NoFocus);
    // Qt would otherwise follow the order of creation, in which Help and Exit come before the
    // controls inside the groups.
    QWidget* order[] = {ShellTreeView1, CheckBox1, Button7, Edit1,    Button4, Button1, Button10, Edit2,
                        Button9,        SpinEdit1, Button2, Button11, Button3, Button6, Button5};
    // Links neighbours: 15 controls make 14 pairs, and testing i + 1 keeps the last step inside
    // the array.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    ShellTreeView1->setFocus();
}

void TMainForm::connectHandlers()
{
    const auto on = [this](QPushButton* sender, void (TMainForm::*handler)()) {
        // Each handler goes through guard because Qt does not support exceptions leaving a slot
        // into its event loop.
        connect(sender, &QPushButton::clicked, this,
                [this, handler] { guard([this, handler] { (this->*handler)(); }); });
    };
    on(Button1, &TMainForm::Button1Click);
    on(Button2, &TMainForm::Button2Click);
    on(Button3, &TMainForm::Button3Click);
    on(Button4, &TMainForm::Button4Click);
    on(Button5, &TMainForm::Button5Click);
    on(Button6, &TMainForm::Button6Click);
    on(Button7, &TMainForm::Button7Click);
    on(Button9, &TMainForm::Button9Click);
    on(Button10, &TMainForm::Button10Click);
    on(Button11, &TMainForm::Button11Click);
    connect(Label4, &TLabel::doubleClicked, this, [this] { guard([this] { Label4DblClick(); }); });
}

void TMainForm::guard(const std::function<void()>& handler)
{
    // Only std::exception and its descendants are caught. The handler's remaining steps are
    // skipped, and the program goes on after the box is closed.
    try {
        handler();
    } catch (const std::exception& error) {
        // AppTitle is filled in by FormActivate, so a failure in FormCreate takes the constant
        // instead.
        const QString caption = QString::fromStdString(AppTitle.empty() ? std::string(kelvara::AppTitle) : AppTitle);
        dialogs_.showError(this, caption, QString::fromStdString(withClosingFullStop(error.what())));
    }
}

void TMainForm::showMessage(const QString& text)
{
    dialogs_.showMessage(this, QString::fromStdString(AppTitle), text);
}

void TMainForm::showPicture(const QImage& picture)
{
    // A null picture empties the label, including a reason shown there as text.
    if (picture.isNull()) {
        Image1->clear();
        return;
    }
    const QSize box = Image1->size();
    // One side too long is enough to scale, and the proportions stay: 640 x 480 becomes 171 x 128.
    // A picture that fits, say 100 x 80, is not enlarged.
    if (picture.width() > box.width() || picture.height() > box.height())
        Image1->setPixmap(QPixmap::fromImage(picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else
        Image1->setPixmap(QPixmap::fromImage(picture));
}

bool TMainForm::event(QEvent* event)
{
    // This arrives on each activation; FormActivate itself lets only the first one through. The
    // event still goes on to QWidget.
    if (event->type() == QEvent::WindowActivate)
        guard([this] { FormActivate(); });
    return QWidget::event(event);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once only, so a window the user has moved is not pulled back when it is shown again.
    if (!centred_ && screen()) {
        centred_ = true;
        // Moves by the distance between the two centres: with the frame's at 330, 270 and the
        // screen's at 960, 520, the window shifts by 630, 250. Using the frame takes the title bar
        // into account.
        move(screen()->availableGeometry().center() - frameGeometry().center() + pos());
    }
    // A display without a window manager never activates the window: the start-up
    // steps must still run before the first click can reach a control.
    QTimer::singleShot(0, this, [this] {
        // Checked when the timer fires, as a normal activation may have come in between.
        if (!started_)
            guard([this] { FormActivate(); });
    });
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // The event is accepted even after an error shown by guard, so a failure here does not keep
    // the window open.
    guard([this] { FormCloseQuery(); });
    event->accept();
}

void TMainForm::FormCreate()
{
    // Read in the constructor because FormActivate needs FileVersion for the window title.
    VersionStrings = std::make_unique<TVersionInfo>(programFile());
}

void TMainForm::FormActivate()
{
    // Only the first activation; message boxes, dialogs and the help window give more.
    if (started_)
        return;
    // Set before the steps, not after: a box shown on their account can activate the window again,
    // which must not start them anew.
    started_ = true;
    TempDir = temporaryFolder();
    ProgramDir = programFolder();
    AppTitle = kelvara::AppTitle;
    HelpLink1 = helpLinkGuide(ProgramDir);
    HelpLink2 = helpLinkProblems(ProgramDir);
    QCoreApplication::setApplicationName(QString::fromStdString(AppTitle));
    setWindowTitle(QString::fromStdString(AppTitle + " " + VersionStrings->FileVersion));
    SaveKeyList = false;
    // An installed program's folder is not the user's to write in: a default there
    // would let Make decode every photo and then fail to save.
    const std::string filesDir = defaultFilesFolder(ProgramDir);
    Edit1->setText(QFile::decodeName(QByteArray::fromStdString(filesDir)) + Edit1->text());
    Edit2->setText(QFile::decodeName(QByteArray::fromStdString(filesDir)) + Edit2->text());
    PhotoList.clear();
    WorkLines.clear();
    ShellTreeView1->selectPath(QDir::homePath());
    ShellTreeView1->setFocus();
    // Last, so a folder that cannot be made is reported without cutting the steps short.
    if (filesDir != ProgramDir)
        forceFolders(filesDir);
}

void TMainForm::FormCloseQuery()
{
    // A close is never refused and saves nothing. A running command sees the request
    // as Stop and ends without its closing message.
    closeRequested_ = true;
    StopRequested = true;
}

void TMainForm::Button3Click()
{
    // Only a flag: Compare picks it up at its next progress update that runs events. Compare
    // clears it at its start, so a press while idle does not stop the next one.
    StopRequested = true;
}

} // namespace kelvara
