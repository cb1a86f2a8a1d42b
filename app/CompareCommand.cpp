#include "app/MainUnit.h"

#include "app/Label.h"
#include "app/RunningFlag.h"
#include "app/SpinEdit.h"
#include "app/UiPacer.h"
#include "compare/CompareRun.h"
#include "platform/Paths.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>

#include <stop_token>

namespace kelvara {
namespace {

// Shows Compare's progress in the window and turns the window's Stop into the run's.
class WindowCompareProgress final : public CompareProgress {
public:
    explicit WindowCompareProgress(TMainForm& form) : form_(form) {}

    [[nodiscard]] std::stop_token stopToken() const { return stop_.get_token(); }

    void stepOneStarted(std::size_t maximum) override { form_.ProgressBar1->setMaximum(static_cast<int>(maximum)); }
    void stepOneProgress(std::size_t position, std::size_t maximum) override { progress(1, position, maximum); }
    void stepOneFinished() override
    {
        form_.ProgressBar1->setValue(0);
        form_.Label3->setText(QStringLiteral("Ready"));
    }
    void stepTwoStarted(std::size_t maximum) override { form_.ProgressBar1->setMaximum(static_cast<int>(maximum)); }
    void stepTwoProgress(std::size_t position, std::size_t maximum) override { progress(2, position, maximum); }

private:
    void progress(int step, std::size_t position, std::size_t maximum)
    {
        if (!pacer_.due(position, maximum))
            return;
        form_.ProgressBar1->setValue(static_cast<int>(position));
        form_.Label3->setText(QString::fromStdString(stepText(step, position, maximum)));
        // Stop (or a close) can only set the flag while events run.
        QCoreApplication::processEvents();
        if (form_.StopRequested)
            stop_.request_stop();
    }

    TMainForm& form_;
    UiPacer pacer_;
    std::stop_source stop_;
};

} // namespace

void TMainForm::Button2Click()
{
    // A Compare nested in a running command would rebuild the lists under it.
    if (commandRunning())
        return;
    const RunningFlag running(compareRunning_);

    CompareSettings settings;
    settings.maxDifference = SpinEdit1->value();
    settings.appTitle = AppTitle;
    settings.resultFile = [this] { return QFile::encodeName(Edit2->text()).toStdString(); };
    // The rows wait beside the result, whose folder needs the room for the page anyway.
    settings.rowsFolder = folderPart(QFile::encodeName(Edit2->text()).toStdString());
    if (SaveKeyList)
        settings.keyListFile = [resultFile = settings.resultFile] { return keyListFileFor(resultFile()); };
    loadWorkLines(QFile::encodeName(Edit1->text()).toStdString(), WorkLines);
    StopRequested = false;
    WindowCompareProgress progress(*this);
    const CompareOutcome outcome = runCompare(WorkLines, settings, progress, progress.stopToken());
    if (outcome.result == CompareOutcome::Result::WorkFileEmpty) {
        showMessage(QString::fromLatin1(WorkFileEmptyMessage));
        return;
    }
    ProgressBar1->setValue(0);
    Label3->setText(QStringLiteral("Ready"));
    // After a close the window is gone; the run has saved what it found.
    if (closeRequested())
        return;
    showMessage(QStringLiteral("Ready"));
    // The pairs found are reviewed in a window of their own, reached from the menu.
    if (outcome.pairCount > 0)
        Label3->setText(QStringLiteral("Review duplicates: ") +
                        Menu.reviewDuplicates->shortcut().toString(QKeySequence::NativeText));
}

} // namespace kelvara
