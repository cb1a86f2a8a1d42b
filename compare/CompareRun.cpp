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
#include "platform/ThreadShare.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include <sys/statvfs.h>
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

ENoSpaceForRows::ENoSpaceForRows(const std::string& folder, std::uint64_t needed, std::uint64_t free)
    : EKelvaraError("Not enough space in \"" + folder + "\" for the result's rows: they need more than " +
                    std::to_string((needed + (1 << 20) - 1) >> 20) + " MB, " + std::to_string(free >> 20) +
                    " MB are free. The result file was left as it was")
{
}

namespace {

std::uint64_t freeSpaceOf(const std::string& folder)
{
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0)
        throw EFCreateError(folder, errno);
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

// The key of one work line (from 1) added to keys, when the line is a data line.
void addKeyOf(std::string_view line, std::size_t lineNumber, KeyList& keys)
{
    KeyValues values{};
    std::string_view path;
    if (readPlainDataLine(line, values, path))
        return keys.add(values, path, lineNumber);
    std::optional<LongValue> longValue;
    if (std::optional<std::string> key = ComparisonKey(line, longValue))
        keys.add(*key, lineNumber, longValue);
}

// Lines a thread takes at a time when a long work file's keys are built on every core.
constexpr std::size_t LinesPerShare = std::size_t{1} << 15;
constexpr std::size_t LinesPerProgress = 1024;

// Step 1's key building: a key per data line, in their order, ending after the line
// at which Stop is found.
KeyList buildKeyList(const TStringList& workLines, CompareProgress& progress, const std::stop_token& stop)
{
    const std::size_t count = workLines.count();
    const std::size_t shares = (count + LinesPerShare - 1) / LinesPerShare;
    const unsigned threads = shares < 2 ? 1U : std::min<unsigned>(processorThreads(), static_cast<unsigned>(shares));
    if (threads == 1) {
        KeyList keys;
        keys.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            addKeyOf(workLines[i], i + 1, keys);
            progress.stepOneProgress(i + 1, count);
            if (stop.stop_requested())
                break;
        }
        return keys;
    }

    // Each share of lines gets its own list; they are joined in line order. Only the caller's
    // thread tells the progress, of the lines all threads have done. Stop ends the shares being
    // built where they are, and the keys end with the first share that was cut short.
    std::vector<KeyList> lists(shares);
    std::vector<std::size_t> built(shares, 0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    runOnThreads(threads, [&](unsigned thread) {
        for (std::size_t share = next++; share < shares; share = next++) {
            const std::size_t first = share * LinesPerShare;
            const std::size_t end = std::min(count, first + LinesPerShare);
            KeyList& keys = lists[share];
            keys.reserve(end - first);
            std::size_t i = first;
            std::size_t counted = first;
            while (i < end) {
                addKeyOf(workLines[i], i + 1, keys);
                ++i;
                if (i - counted == LinesPerProgress || i == end) {
                    const std::size_t linesDone = done += i - counted;
                    counted = i;
                    if (thread == 0)
                        progress.stepOneProgress(linesDone, count);
                    if (stop.stop_requested())
                        break;
                }
            }
            built[share] = i - first;
            if (stop.stop_requested())
                break;
        }
    });
    progress.stepOneProgress(done, count);
    KeyList keys;
    keys.reserve(count);
    for (std::size_t share = 0; share < shares; ++share) {
        keys.append(std::move(lists[share]));
        if (built[share] < std::min(count, (share + 1) * LinesPerShare) - share * LinesPerShare)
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
        data_.passes = passes;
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
    PageRows(std::string appTitle, const CompareSettings& settings)
        : appTitle_(std::move(appTitle)), rowsFolder_(settings.rowsFolder), freeSpace_(settings.freeSpace)
    {
        if (!freeSpace_)
            freeSpace_ = freeSpaceOf;
    }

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
            folder_ = rowsFolder_.empty() ? temporaryFolder() : rowsFolder_;
            spool_ = createUnnamedFile(folder_);
            if (!spool_)
                throw EFCreateError(folder_, errno);
        }
        // The page is a second copy of the rows, made before their spool goes: stop while
        // both still fit, rather than fill the disk and fail there.
        spooled_ += buffer_.size();
        const std::uint64_t needed = 2 * spooled_ + BufferSize;
        if (const std::uint64_t free = freeSpace_(folder_); free < needed - (spooled_ - buffer_.size()))
            throw ENoSpaceForRows(folder_, needed, free + spooled_ - buffer_.size());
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
    std::string rowsFolder_;
    std::function<std::uint64_t(const std::string&)> freeSpace_;
    std::string folder_;
    FileDescriptor spool_;
    std::uint64_t spooled_ = 0; // rows gone to the spool, the buffer's about to go counted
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
    options.keepPairs = false;
    // Each row is written as its pair is found, so a photo that cannot be read ends the
    // run at its pair, the window keeps answering while the headers are read, and no
    // pair need be kept for the page.
    PageRows rows(settings.appTitle, settings);
    if (settings.resultFile || settings.pairFound)
        options.pairFound = [&rows, &sizes, &settings](const KeyList& keys, AlikePair pair) {
            if (settings.resultFile)
                rows.add(keys, pair, sizes);
            if (settings.pairFound)
                settings.pairFound(keys, pair, sizes);
        };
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
