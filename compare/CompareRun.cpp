#include "compare/CompareRun.h"

#include "compare/ComparisonKey.h"
#include "compare/Matching.h"
#include "compare/ResultReport.h"
#include "platform/Paths.h"
#include "platform/StringList.h"

namespace kelvara {

std::string CompareObserver::keyListFileName()
{
    return keyListFileFor(resultFileName());
}

std::string keyListFileFor(const std::string& resultFile)
{
    return folderPart(resultFile) + "tmp.txt";
}

std::string stepText(int step, std::size_t position, std::size_t maximum)
{
    return "Step " + std::to_string(step) + " of 2... " + std::to_string(position) + "/" + std::to_string(maximum);
}

KeyList buildKeyList(const TStringList& workLines, CompareObserver& observer)
{
    KeyList keys;
    const std::size_t count = workLines.count();
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::optional<std::string> key = ComparisonKey(workLines[i]))
            keys.add(*key);
        observer.stepOneProgress(i + 1, count);
        if (observer.stopRequested())
            break;
    }
    return keys;
}

namespace {

class ReportSink : public MatchSink {
  public:
    ReportSink(const KeyList& keys, ResultReport& report, CompareObserver& observer)
        : keys_(keys), report_(report), observer_(observer)
    {
    }

    void pair(std::size_t head, std::size_t other) override { report_.addPair(keys_[head], keys_[other]); }

    bool passFinished(std::size_t passes) override
    {
        observer_.stepTwoProgress(passes, keys_.count());
        stopped_ = observer_.stopRequested();
        return !stopped_;
    }

    [[nodiscard]] bool stopped() const { return stopped_; }

  private:
    const KeyList& keys_;
    ResultReport& report_;
    CompareObserver& observer_;
    bool stopped_ = false;
};

} // namespace

CompareOutcome runCompare(const CompareSettings& settings, TStringList& workLines, CompareObserver& observer)
{
    CompareOutcome outcome;
    workLines.clear();
    workLines.loadFromFile(settings.workFile);
    observer.workFileLoaded();
    if (workLines.empty())
        return outcome;

    observer.stepOneStarted(workLines.count());
    KeyList keys = buildKeyList(workLines, observer);
    outcome.stopped = observer.stopRequested();
    keys.sort();
    observer.stepOneFinished();
    if (settings.saveKeyList)
        keys.saveToFile(observer.keyListFileName());
    outcome.keyCount = keys.count();
    outcome.result = CompareOutcome::Result::NoReport;
    if (keys.count() < 2)
        return outcome;

    observer.stepTwoStarted(keys.count());
    ResultReport report(settings.appTitle, settings.photoSize);
    ReportSink sink(keys, report, observer);
    matchKeys(keys, settings.maxDifference, sink);
    report.close();
    outcome.resultFile = observer.resultFileName();
    report.saveToFile(outcome.resultFile);
    outcome.result = CompareOutcome::Result::ReportWritten;
    outcome.pairCount = report.pairCount();
    outcome.stopped = outcome.stopped || sink.stopped();
    return outcome;
}

} // namespace kelvara
