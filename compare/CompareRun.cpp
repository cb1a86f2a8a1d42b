#include "compare/CompareRun.h"

#include "compare/ComparisonKey.h"
#include "compare/Matching.h"
#include "compare/PhotoSizes.h"
#include "compare/ResultReport.h"
#include "platform/Errors.h"
#include "platform/FileReplacement.h"
#include "platform/Paths.h"
#include "platform/StringList.h"

#include <utility>

namespace kelvara {

std::string keyListFileFor(const std::string& resultFile)
{
    return folderPart(resultFile) + "tmp.txt";
}

std::string stepText(int step, std::size_t position, std::size_t maximum)
{
    return "Step " + std::to_string(step) + " of 2... " + std::to_string(position) + "/" + std::to_string(maximum);
}

void loadWorkLines(const std::string& workFile, TStringList& workLines)
{
    workLines.clear();
    workLines.loadFromFile(workFile);
}

namespace {

// Step 1's key building: a key per data line, in their order, ending after the line
// at which Stop is found.
KeyList buildKeyList(const TStringList& workLines, CompareProgress& progress, const std::stop_token& stop)
{
    KeyList keys;
    const std::size_t count = workLines.count();
    keys.reserve(count);
    std::optional<LongValue> longValue;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::optional<std::string> key = ComparisonKey(workLines[i], longValue))
            keys.add(*key, i + 1, longValue);
        progress.stepOneProgress(i + 1, count);
        if (stop.stop_requested())
            break;
    }
    return keys;
}

class CollectingSink : public MatchSink {
public:
    CollectingSink(CompareData& data, const CompareOptions& options, CompareProgress& progress, std::stop_token stop)
        : data_(data), options_(options), progress_(progress), stop_(std::move(stop))
    {
    }

    void pair(std::size_t head, std::size_t other) override
    {
        data_.pairs.push_back({head, other});
        if (options_.pairFound)
            options_.pairFound(data_.keys, data_.pairs.back());
    }

    bool passFinished(std::size_t passes) override
    {
        progress_.stepTwoProgress(passes, data_.keys.count());
        if (stop_.stop_requested()) {
            data_.stopped = true;
            return false;
        }
        return true;
    }

private:
    CompareData& data_;
    const CompareOptions& options_;
    CompareProgress& progress_;
    std::stop_token stop_;
};

} // namespace

CompareData compareWorkLines(const TStringList& workLines, const CompareOptions& options, CompareProgress& progress,
                             std::stop_token stop)
{
    CompareData data;
    progress.stepOneStarted(workLines.count());
    data.keys = buildKeyList(workLines, progress, stop);
    data.stopped = stop.stop_requested();
    data.keys.sort();
    progress.stepOneFinished();
    if (options.keyListFile)
        data.keys.saveToFile(options.keyListFile());
    if (data.keys.count() < 2)
        return data;

    progress.stepTwoStarted(data.keys.count());
    CollectingSink sink(data, options, progress, std::move(stop));
    try {
        matchKeys(data.keys, options.maxDifference, sink);
    } catch (const EConvertError& error) {
        data.keys.traceConversionFailure(error);
        throw;
    }
    return data;
}

CompareOutcome runCompare(const TStringList& workLines, const CompareSettings& settings, CompareProgress& progress,
                          std::stop_token stop)
{
    CompareOutcome outcome;
    if (workLines.empty())
        return outcome;

    PhotoSizes sizes(settings.photoSize);
    CompareOptions options;
    options.maxDifference = settings.maxDifference;
    options.keyListFile = settings.keyListFile;
    // Read while step 2 runs, so a photo that cannot be read ends the run at its pair
    // and the window keeps answering while the headers are read.
    if (settings.resultFile)
        options.pairFound = [&sizes](const KeyList& keys, AlikePair pair) {
            for (const std::size_t index : {pair.head, pair.other})
                (void)sizes.pixelSize(std::string(KeyPath(KeyPathPosition, keys[index])));
        };
    const CompareData data = compareWorkLines(workLines, options, progress, std::move(stop));
    outcome.keyCount = data.keys.count();
    outcome.stopped = data.stopped;
    if (settings.matched)
        settings.matched(data, sizes);
    outcome.result = CompareOutcome::Result::NoReport;
    if (data.keys.count() < 2)
        return outcome;
    if (!settings.resultFile) {
        outcome.pairCount = data.pairs.size();
        outcome.result = CompareOutcome::Result::NoReportAsked;
        return outcome;
    }

    outcome.resultFile = settings.resultFile();
    FileReplacement page(outcome.resultFile);
    progress.reportStarted(data.pairs.size(), outcome.resultFile);
    writeResultPage(settings.appTitle, data.keys, data.pairs, sizes,
                    [&page](std::string_view text) { page.write(text); });
    page.commit();
    outcome.pairCount = data.pairs.size();
    outcome.result = CompareOutcome::Result::ReportWritten;
    return outcome;
}

} // namespace kelvara
