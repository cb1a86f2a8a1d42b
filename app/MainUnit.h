// The main window: every control of the three stages, the state the commands share,
// and the handlers of its buttons and menu. Each command's handler lives in a file of its
// own (SelectCommand.cpp, MakeCommand.cpp, CompareCommand.cpp, FileCommands.cpp,
// ReviewCommand.cpp, MainMenu.cpp).
#pragma once

#include "app/MainMenu.h"
#include "components/VerInfo.h"
#include "photoid/PhotoMaker.h"
#include "platform/StringList.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QGroupBox;
class QImage;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kelvara {

class Dialogs;
class TLabel;
class TShellTreeView;
class TSpinEdit;
class THelpForm;
class TReviewForm;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The help window, made after this one and shown by Help.
    void setHelpForm(THelpForm* helpForm) { helpForm_ = helpForm; }

    // Runs one window handler: an error that leaves it is shown in the error box and the
    // program goes on. Every handler goes through here.
    void guard(const std::function<void()>& handler);

    // Shows a plain message with the program's title as caption.
    void showMessage(const QString& text);

    // The preview: shrunk to fit with its proportions kept, smaller pictures as they are.
    void showPicture(const QImage& picture);

    // True once the window has been asked to close; a running command ends early then.
    [[nodiscard]] bool closeRequested() const { return closeRequested_; }

    // Make or Compare is inside its loop; a second one clicked meanwhile is refused.
    [[nodiscard]] bool commandRunning() const { return makeRunning_ || compareRunning_; }

    // Shared state of the commands; all of it lives as long as the window.
    std::unique_ptr<TVersionInfo> VersionStrings;
    bool StopRequested = false;
    std::string TempDir;
    std::string ProgramDir;
    std::string AppTitle;
    std::string HelpLink1;
    std::string HelpLink2;
    bool SaveKeyList = false;
    TStringList PhotoList;
    TStringList WorkLines;

    // The menu bar above the client area.
    MainMenu Menu;
    // The client area below the menu bar, 651 x 514: the parent of the first controls.
    QWidget* Client;

    // Controls, named as in the window's description.
    QLabel* Panel1;
    QGroupBox* GroupBox1;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    QPushButton* Button6;
    QPushButton* Button5;
    QLabel* Panel2;
    TShellTreeView* ShellTreeView1;
    QCheckBox* CheckBox1;
    QPushButton* Button7;
    TLabel* Label8;
    TLabel* Label4;
    TLabel* Label1;
    TLabel* Label2;
    QFrame* Bevel2;
    QLabel* Image1;
    QLabel* Panel3;
    TLabel* Label5;
    QLineEdit* Edit1;
    QPushButton* Button4;
    QPushButton* Button1;
    QPushButton* Button10;
    QFrame* Bevel1;
    QLabel* Panel4;
    TLabel* Label6;
    QLineEdit* Edit2;
    QPushButton* Button9;
    TLabel* Label7;
    TSpinEdit* SpinEdit1;
    QPushButton* Button2;
    QPushButton* Button11;
    QFrame* Bevel3;
    TLabel* Label3;
    QProgressBar* ProgressBar1;
    QPushButton* Button3;

    // Handlers.
    void FormCreate();
    void FormActivate();
    void FormCloseQuery();
    void Button3Click();   // Stop
    void Button7Click();   // Select
    void Button1Click();   // Make
    void Button2Click();   // Compare
    void Button4Click();   // browse for the work file
    void Button9Click();   // browse for the result file
    void Button10Click();  // show the work file
    void Button11Click();  // show the result file
    void Button5Click();   // Exit
    void Button6Click();   // Help
    void Label4DblClick(); // debug switch
    // Panel2 and Button7 say whether Select takes *.jpg or every photo format, as the menu
    // is set; so does Label8 while nothing is selected (else it tells of the last Select).
    void showWhatSelectTakes();

    // Menu items without a button.
    void ReviewDuplicatesClick(); // the review window on the work file at the max difference
    void BuildInformationClick();

    // The review window, made by the first Review; none before.
    [[nodiscard]] TReviewForm* reviewForm() const { return reviewForm_; }

    // The program started for the review alone: runs the start-up steps without showing
    // this window and opens the review window on workFile (the default work file when
    // empty). reviewOnlyClosed() follows once the review window is closed, or at once
    // when it could not be shown.
    void openReviewOnly(const QString& workFile);

    Dialogs& dialogs() { return dialogs_; }

    // How Make makes each photo; empty for the fast way with the whole decode where that
    // declines. The photo-ID cache, when on, sits in front. Tests hold a photo in work with it.
    void setPhotoMakers(PhotoMakerFactory makers) { photoMakers_ = std::move(makers); }
    // The photo-ID cache's file; empty for the user's own (PhotoIdCache::defaultFile).
    void setPhotoIdCacheFile(std::string file) { photoIdCacheFile_ = std::move(file); }

signals:
    void reviewOnlyClosed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void connectHandlers();

    Dialogs& dialogs_;
    THelpForm* helpForm_ = nullptr;
    TReviewForm* reviewForm_ = nullptr; // a child window of this one
    bool reviewOnly_ = false;
    bool started_ = false;
    bool centred_ = false;
    bool closeRequested_ = false;

    // State of the long commands (Make, Compare) while they run.
    bool makeRunning_ = false;
    bool compareRunning_ = false;
    PhotoMakerFactory photoMakers_;
    std::string photoIdCacheFile_;
};

} // namespace kelvara
