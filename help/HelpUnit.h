// The help window: the help text, the program's title, version and copyright, and two
// links. Made once, hidden, at start-up; shown modally by Help.
#pragma once

#include <QDialog>

namespace kelvara {

class Dialogs;
class TMainForm;

class THelpForm : public QDialog {
    Q_OBJECT
public:
    THelpForm(TMainForm& mainForm, Dialogs& dialogs);

private:
    TMainForm& mainForm_;
    Dialogs& dialogs_;
};

} // namespace kelvara
