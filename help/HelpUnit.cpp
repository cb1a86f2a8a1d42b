/*
 * Builds and runs a fixed-size dialog of help text, program details and two links. The constructor
 * lays out the controls once and wires their signals; their real captions are filled in each time
 * the window is activated, from the main form's fields. Link, icon and button clicks, like
 * activation, run their handlers inside the main form's guard. The click handlers read the main
 * form's fields afresh rather than the captions on screen.
 */
#include "help/HelpUnit.h"

#include "app/Dialogs.h"
#include "app/Label.h"
#include "app/MainUnit.h"
#include "help/LinkLabel.h"
#include "help/ProgramResources.h"

#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace kelvara {
namespace {

template <class Label> Label* label(const QString& caption, QWidget* parent, int left, int top)
{
    // The parent owns the label and deletes it; left and top count from the parent's corner, not
    // the window's.
    auto* result = new Label(caption, parent);
    result->move(left, top);
    return result;
}

void makeLink(TLinkLabel* link)
{
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    link->setPalette(palette);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    link->setCursor(Qt::PointingHandCursor);
}

QString toQt(const std::string& text)
{
    return QString::fromStdString(text);
}

// A link may be a path, so it is read as the file system spells names.
QString linkText(const std::string& link)
{
    return QFile::decodeName(QByteArray::fromStdString(link));
}

} // namespace

// Both references are kept, so the main form, which is also the Qt parent, and the dialogs object
// must outlive this window.
THelpForm::THelpForm(TMainForm& mainForm, Dialogs& dialogs)
    : QDialog(&mainForm, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowCloseButtonHint),
      mainForm_(mainForm), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("Help"));
    setWindowIcon(programIcon());
    QFont font(QStringLiteral("Tahoma"));
    // Set before the controls exist so that they inherit it, and in pixels to match the fixed
    // pixel layout.
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(442, 412);
    // The control pointers hold nothing until this returns, so the signals can be connected only
    // afterwards.
    buildControls();
    connectHandlers();
}

void THelpForm::buildControls()
{
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(10, 10, 420, 276);
    Memo1->setPlainText(helpTextLines().join(u'\n'));
    // Goes before the interaction flags are set, because setReadOnly replaces those flags with its
    // own.
    Memo1->setReadOnly(true);
    // Read-only still lets the reader move through the text and select it by keyboard.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // With no wrapping and no horizontal scroll bar, the text's own line breaks must keep each
    // line within the box.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(true);
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, palette().color(QPalette::Button));
    Memo1->setPalette(memoPalette);

    GroupBox1 = new QGroupBox(this);
    // Captions start at 55 in a box 331 wide, which leaves them at most 276 pixels.
    GroupBox1->setGeometry(10, 300, 331, 101);
    GroupBox1->setFocusPolicy(Qt::NoFocus);

    Image1 = new TLabel(QString(), GroupBox1);
    Image1->setGeometry(10, 15, 36, 36);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(programIcon().pixmap(32, 32));

    // The captions here are placeholders until FormActivate replaces them; the five rows sit 15
    // pixels apart, from 15 to 75.
    Label1 = label<TLabel>(QStringLiteral("Label1"), GroupBox1, 55, 15);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->adjustSize();
    Label2 = label<TLabel>(QStringLiteral("Label2"), GroupBox1, 55, 30);
    Label3 = label<TLabel>(QStringLiteral("Label3"), GroupBox1, 55, 45);
    Label4 = label<TLinkLabel>(QStringLiteral("Label4"), GroupBox1, 55, 60);
    Label5 = label<TLinkLabel>(QStringLiteral("Label5"), GroupBox1, 55, 75);
    makeLink(Label4);
    makeLink(Label5);
    Label4->adjustSize();
    Label5->adjustSize();

    Button1 = new QPushButton(QStringLiteral("&Close"), this);
    Button1->setGeometry(355, 375, 75, 25);
    // Neither the default nor the cancel button; keyPressEvent gives the keys their meaning.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);

    setTabOrder(Memo1, Button1);
    Memo1->setFocus();
}

void THelpForm::connectHandlers()
{
    // The inner lambdas copy the member pointer, since guarded has long returned when a signal
    // fires.
    const auto guarded = [this](void (THelpForm::*handler)()) {
        return [this, handler] { mainForm_.guard([this, handler] { (this->*handler)(); }); };
    };
    connect(Label4, &TLinkLabel::clicked, this, guarded(&THelpForm::Label4Click));
    connect(Label5, &TLinkLabel::clicked, this, guarded(&THelpForm::Label5Click));
    connect(Image1, &TLabel::doubleClicked, this, guarded(&THelpForm::Image1DblClick));
    connect(Button1, &QPushButton::clicked, this, guarded(&THelpForm::Button1Click));
}

bool THelpForm::event(QEvent* event)
{
    // Arrives on every activation, also on return from another window, so FormActivate must stay
    // harmless to repeat.
    if (event->type() == QEvent::WindowActivate)
        mainForm_.guard([this] { FormActivate(); });
    return QDialog::event(event);
}

void THelpForm::showEvent(QShowEvent* event)
{
    // Centred on the screen, not over the main window.
    if (const QScreen* shownOn = mainForm_.screen()) {
        // For a 1920 by 1080 screen at the origin and a frame of 442 by 412, the centre is (959,
        // 539) and the top left becomes (739, 334).
        QRect frame = frameGeometry();
        frame.moveCenter(shownOn->geometry().center());
        move(frame.topLeft());
    }
    // Follows the move, because QDialog places itself over its parent unless it has already been
    // moved.
    QDialog::showEvent(event);
    // Without a window manager nothing would activate the window, and its labels are
    // filled on activation.
    activateWindow();
}

void THelpForm::keyPressEvent(QKeyEvent* event)
{
    // Enter on the keypad carries KeypadModifier, and would fail the test for no modifiers if it
    // were left in.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        // Accepted and dropped here, since QDialog would answer Escape by closing.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        // Enter presses the button that has the focus, as on the desktop the window was
        // made for; elsewhere it does nothing, there being no default button.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // The cast gives null when the focus is in the text, so Enter then does nothing.
            if (auto* focused = qobject_cast<QPushButton*>(focusWidget()))
                focused->click();
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void THelpForm::FormActivate()
{
    // VersionStrings must point to a filled record before the window is first activated.
    const TVersionInfo& version = *mainForm_.VersionStrings;
    Label1->setText(toQt(mainForm_.AppTitle));
    Label2->setText(QStringLiteral("Version: ") + toQt(version.FileVersion));
    Label3->setText(toQt(version.LegalCopyright));
    Label4->setText(linkText(mainForm_.HelpLink1));
    Label5->setText(linkText(mainForm_.HelpLink2));
    // An installed guide's address can be wider than the box that clips the caption.
    Label4->setToolTip(Label4->text());
    Label5->setToolTip(Label5->text());
}

void THelpForm::Label4Click()
{
    dialogs_.openDocument(linkText(mainForm_.HelpLink1), /*maximized=*/true);
}

void THelpForm::Label5Click()
{
    dialogs_.openDocument(linkText(mainForm_.HelpLink2), /*maximized=*/true);
}

void THelpForm::Image1DblClick()
{
    dialogs_.showMessage(this, toQt(mainForm_.AppTitle),
                         QStringLiteral("Build: ") + toQt(mainForm_.VersionStrings->ProductVersion));
}

void THelpForm::Button1Click()
{
    // Ends the modal run and hides the window without deleting it, so it can be shown again.
    reject();
}

} // namespace kelvara
