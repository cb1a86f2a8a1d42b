// The help window: the help text, the program's title, version and copyright, and two
// links. Made once, hidden, at start-up; shown modally by Help.
#pragma once

#include <QDialog>

class QGroupBox;
class QPlainTextEdit;
class QPushButton;

namespace kelvara {

class Dialogs;
class TLabel;
class TLinkLabel;
class TMainForm;

class THelpForm : public QDialog {
    Q_OBJECT
public:
    THelpForm(TMainForm& mainForm, Dialogs& dialogs);

    // Controls, named as in the window's description.
    QPlainTextEdit* Memo1;
    QGroupBox* GroupBox1;
    TLabel* Image1;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLinkLabel* Label4;
    TLinkLabel* Label5;
    QPushButton* Button1;

    // Handlers.
    void FormActivate();
    void Label4Click();    // first link
    void Label5Click();    // second link
    void Image1DblClick(); // shows the build
    void Button1Click();   // Close

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // No default or cancel button: Escape never closes, Enter presses only a focused button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls();
    void connectHandlers();

    TMainForm& mainForm_;
    Dialogs& dialogs_;
};

} // namespace kelvara
