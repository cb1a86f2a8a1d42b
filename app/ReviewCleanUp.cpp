#include "app/ReviewCleanUp.h"

#include "platform/Paths.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace kelvara {
namespace {

constexpr int BackgroundNice = 10;

// Where a trashed file's info file is: files/NAME beside info/NAME.trashinfo.
TrashedFile trashedFileOf(const std::string& trashedFile)
{
    const std::string files = folderPart(trashedFile);
    const std::string trash = folderPart(files.substr(0, files.size() - 1));
    return {trash + "info/" + fileNamePart(trashedFile) + ".trashinfo", trashedFile};
}

QString shown(const std::string& path)
{
    return QString::fromLocal8Bit(QByteArray::fromStdString(path));
}

} // namespace

CleanUpSession::CleanUpSession(std::string journalFile, QObject* parent)
    : QObject(parent), journal_(std::make_unique<CleanUpJournal>(std::move(journalFile)))
{
    readJournal();
}

CleanUpSession::~CleanUpSession()
{
    worker_.request_stop();
    if (worker_.joinable())
        worker_.join();
}

void CleanUpSession::readJournal()
{
    try {
        undoable_ = journal_->moves().size();
    } catch (const EKelvaraError&) {
        // An unreadable journal offers no undo; the trash still holds the files.
        undoable_ = 0;
    }
}

void CleanUpSession::start(ComparisonResult result)
{
    std::vector<std::string> planned;
    for (const CopySet& set : result.sets)
        for (const SetCopy& copy : set.copies)
            planned.push_back(copy.photo.path);
    undoable_ = 0;
    const std::size_t total = planned.size();
    launch(total, [this, result = std::move(result), planned = std::move(planned)](const std::stop_token& stop) {
        CleanUpOutcome outcome;
        // On disk before the first move; when it cannot be written nothing moves.
        journal_->begin(planned);
        outcome.summary = cleanUpCopies(
            result, false,
            [this, &outcome](const CleanUpStep& step) {
                if (step.action == CleanUpStep::Action::Moved)
                    journal_->recordMove(step.path, trashedFileOf(step.trashedFile));
                else if (step.action == CleanUpStep::Action::Skipped)
                    outcome.skipped << shown(step.path) + QStringLiteral(": ") + QString::fromStdString(step.reason);
                ++done_;
            },
            stop);
        journal_->sync();
        outcome.stopped = outcome.summary.stopped;
        outcome.undoable = outcome.summary.moved;
        return outcome;
    });
}

void CleanUpSession::startUndo()
{
    launch(undoable_, [this](const std::stop_token& stop) {
        CleanUpOutcome outcome;
        outcome.undo = true;
        const std::vector<JournalEntry> moves = journal_->moves();
        std::vector<JournalEntry> left;
        // Last moved first, so a name reused within the clean-up comes back as it was.
        auto entry = moves.rbegin();
        for (; entry != moves.rend() && !stop.stop_requested(); ++entry) {
            try {
                (void)restoreFromTrash(entry->trashed);
                ++outcome.restored;
            } catch (const ETrashError& error) {
                outcome.notRestored << QString::fromStdString(error.what());
            }
            ++done_;
        }
        outcome.stopped = entry != moves.rend();
        // What a stop left in the trash can still be put back; a failure cannot.
        left.assign(moves.begin(), moves.begin() + (moves.rend() - entry));
        journal_->keepOnly(left);
        outcome.undoable = left.size();
        return outcome;
    });
}

void CleanUpSession::stop()
{
    worker_.request_stop();
}

void CleanUpSession::launch(std::size_t total, std::function<CleanUpOutcome(const std::stop_token&)> work)
{
    if (worker_.joinable())
        worker_.join(); // the last run has ended: it delivered its outcome
    running_ = true;
    done_ = 0;
    auto* ticker = new QTimer(this);
    ticker->setInterval(std::chrono::milliseconds(50));
    connect(ticker, &QTimer::timeout, this, [this, total] { emit progress(done_, total); });
    connect(this, &CleanUpSession::finished, ticker, &QObject::deleteLater);
    ticker->start();
    emit progress(0, total);
    worker_ = std::jthread([this, work = std::move(work)](const std::stop_token& stop) {
        // Below the window's thread, so a busy machine serves the window first; a failure
        // to lower it changes nothing else.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), BackgroundNice);
        CleanUpOutcome outcome;
        try {
            outcome = work(stop);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        // The destructor joins this thread before the object goes, so the call is delivered
        // or dropped with it.
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)] { ended(outcome); }, Qt::QueuedConnection);
    });
}

void CleanUpSession::ended(const CleanUpOutcome& outcome)
{
    running_ = false;
    if (outcome.failure)
        readJournal();
    else
        undoable_ = outcome.undoable;
    emit finished(outcome);
}

} // namespace kelvara
