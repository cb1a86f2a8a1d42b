#include "app/MainUnit.h"

#include "app/Label.h"
#include "app/RunningFlag.h"
#include "app/SpinEdit.h"
#include "app/UiPacer.h"
#include "compare/CompareRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>

namespace kelvara {
namespace {

// Shows Compare's progress in the window and hands it Stop and the result file name.
class WindowCompareObserver final : public CompareObserver {
public:
    explicit WindowCompareObserver(TMainForm& form) : form_(form) {}

    void workFileLoaded() override { form_.StopRequested = false; }
    void stepOneStarted(std::size_t maximum) override { form_.ProgressBar1->setMaximum(static_cast<int>(maximum)); }
    void stepOneProgress(std::size_t position, std::size_t maximum) override { progress(1, position, maximum); }
    void stepOneFinished() override
    {
        form_.ProgressBar1->setValue(0);
        form_.Label3->setText(QStringLiteral("Ready"));
    }
    void stepTwoStarted(std::size_t maximum) override { form_.ProgressBar1->setMaximum(static_cast<int>(maximum)); }
    void stepTwoProgress(std::size_t position, std::size_t maximum) override { progress(2, position, maximum); }
    bool stopRequested() override { return form_.StopRequested; }
    std::string resultFileName() override { return QFile::encodeName(form_.Edit2->text()).toStdString(); }

private:
    void progress(int step, std::size_t position, std::size_t maximum)
    {
        if (!pacer_.due(position, maximum))
            return;
        form_.ProgressBar1->setValue(static_cast<int>(position));
        form_.Label3->setText(QString::fromStdString(stepText(step, position, maximum)));
        QCoreApplication::processEvents();
    }

    TMainForm& form_;
    UiPacer pacer_;
};

} // namespace

void TMainForm::Button2Click()
{
    // A Compare nested in a running command would rebuild the lists under it.
    if (commandRunning())
        return;
    const RunningFlag running(compareRunning_);

    CompareSettings settings;
    settings.workFile = QFile::encodeName(Edit1->text()).toStdString();
    settings.maxDifference = SpinEdit1->value();
    settings.saveKeyList = SaveKeyList;
    settings.appTitle = AppTitle;
    WindowCompareObserver observer(*this);
    const CompareOutcome outcome = runCompare(settings, WorkLines, observer);
    if (outcome.result == CompareOutcome::Result::WorkFileEmpty) {
        showMessage(QString::fromLatin1(WorkFileEmptyMessage));
        return;
    }
    ProgressBar1->setValue(0);
    Label3->setText(QStringLiteral("Ready"));
    // After a close the window is gone; the run has saved what it found.
    if (!closeRequested())
        showMessage(QStringLiteral("Ready"));
}

} // namespace kelvara
