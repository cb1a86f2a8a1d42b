// The review window's clean-up, run on a worker so the window answers throughout: the moves
// to the trash and their Undo, both journalled on disk (see CleanUpJournal), with throttled
// progress and a Stop that takes effect between files.
#pragma once

#include "app/CleanUpJournal.h"
#include "compare/CleanUp.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace kelvara {

struct CleanUpOutcome {
    bool undo = false;
    CleanUpSummary summary;   // a clean-up's
    QStringList skipped;      // "path: reason", shown
    std::size_t restored = 0; // an undo's
    QStringList notRestored;  // an undo's failures, shown
    bool stopped = false;
    std::size_t undoable = 0;   // the journal's moves once the run ended
    std::exception_ptr failure; // the run could not go on (the journal could not be written)
};

class CleanUpSession : public QObject {
    Q_OBJECT
public:
    explicit CleanUpSession(std::string journalFile, QObject* parent = nullptr);
    // Stops a run and waits for the file being moved; nothing is signalled after.
    ~CleanUpSession() override;
    CleanUpSession(const CleanUpSession&) = delete;
    CleanUpSession& operator=(const CleanUpSession&) = delete;

    [[nodiscard]] bool running() const { return running_; }
    // Files the journal can put back: the last clean-up, whichever window made it.
    [[nodiscard]] std::size_t undoable() const { return undoable_; }
    [[nodiscard]] const std::string& journalFile() const { return journal_->file(); }

    // Moves result's copies to the trash on the worker, which first writes the journal to
    // disk: when it cannot, nothing moves and the outcome holds the failure.
    void start(ComparisonResult result);
    // Puts the journal's files back, last moved first.
    void startUndo();
    // Asks the run to stop after the file in hand.
    void stop();

signals:
    // At most every 50 ms while a run goes on.
    void progress(std::size_t done, std::size_t total);
    void finished(const kelvara::CleanUpOutcome& outcome);

private:
    void launch(std::size_t total, std::function<CleanUpOutcome(const std::stop_token&)> work);
    void ended(const CleanUpOutcome& outcome);
    void readJournal();

    std::unique_ptr<CleanUpJournal> journal_;
    std::size_t undoable_ = 0;
    bool running_ = false;
    std::atomic<std::size_t> done_{0};
    std::jthread worker_;
};

} // namespace kelvara
