#include "compare/CompareRun.h"

#include "compare/ComparisonKey.h"
#include "compare/Matching.h"
#include "compare/PhotoSizes.h"
#include "compare/ResultReport.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/FileReplacement.h"
#include "platform/Paths.h"
#include "platform/StringList.h"

#include <cerrno>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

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
        const AlikePair found{head, other};
        ++data_.pairCount;
        if (options_.keepPairs)
            data_.pairs.push_back(found);
        if (options_.pairFound)
            options_.pairFound(data_.keys, found);
    }

    bool passFinished(std::size_t passes) override
    {
        progress_.pairsFound(data_.pairCount);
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

// The result page's rows as step 2 finds them. They wait in memory up to a buffer's worth,
// beyond that in an unnamed file of the temporary folder, which the system removes with
// the descriptor however the run ends.
class PageRows {
public:
    explicit PageRows(std::string appTitle) : appTitle_(std::move(appTitle)) {}

    void add(const KeyList& keys, AlikePair pair, PhotoSizes& sizes)
    {
        appendResultRow(buffer_, ++count_, keys, pair, sizes);
        if (buffer_.size() >= BufferSize)
            spill();
    }

    // The whole page: head, rows, closing line.
    void writeTo(FileReplacement& page)
    {
        page.write(resultPageHead(appTitle_));
        if (spool_) {
            spill();
            buffer_.resize(BufferSize);
            for (off_t offset = 0;;) {
                const ssize_t got = ::pread(spool_.get(), buffer_.data(), buffer_.size(), offset);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    throw EFOpenError(folder_, errno);
                if (got == 0)
                    break;
                page.write(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
                offset += got;
            }
            buffer_.clear();
        }
        page.write(buffer_);
        page.write(resultPageClosing());
    }

private:
    static constexpr std::size_t BufferSize = std::size_t{1} << 20;

    void spill()
    {
        if (!spool_) {
            folder_ = temporaryFolder();
            spool_ = createUnnamedFile(folder_);
            if (!spool_)
                throw EFCreateError(folder_, errno);
        }
        for (std::string_view rest = buffer_; !rest.empty();) {
            const ssize_t put = ::write(spool_.get(), rest.data(), rest.size());
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw EFCreateError(folder_, errno);
            rest.remove_prefix(static_cast<std::size_t>(put));
        }
        buffer_.clear();
    }

    std::string appTitle_;
    std::string buffer_;
    std::size_t count_ = 0;
    std::string folder_;
    FileDescriptor spool_;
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
    options.keepPairs = static_cast<bool>(settings.matched);
    // Each row is written as its pair is found, so a photo that cannot be read ends the
    // run at its pair, the window keeps answering while the headers are read, and no
    // pair need be kept for the page.
    PageRows rows(settings.appTitle);
    if (settings.resultFile)
        options.pairFound = [&rows, &sizes](const KeyList& keys, AlikePair pair) { rows.add(keys, pair, sizes); };
    CompareData data = compareWorkLines(workLines, options, progress, std::move(stop));
    outcome.keyCount = data.keys.count();
    outcome.pairCount = data.pairCount;
    outcome.stopped = data.stopped;
    if (settings.matched)
        settings.matched(data, sizes);
    outcome.result = CompareOutcome::Result::NoReport;
    if (data.keys.count() < 2)
        return outcome;
    if (!settings.resultFile) {
        outcome.result = CompareOutcome::Result::NoReportAsked;
        return outcome;
    }

    outcome.resultFile = settings.resultFile();
    FileReplacement page(outcome.resultFile);
    progress.reportStarted(data.pairCount, outcome.resultFile);
    rows.writeTo(page);
    page.commit();
    outcome.result = CompareOutcome::Result::ReportWritten;
    return outcome;
}

} // namespace kelvara
