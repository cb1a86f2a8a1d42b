// The Compare command. Its core builds and sorts the keys of a work file's lines
// (step 1), finds the alike pairs among them (step 2) and gives back what it found;
// runCompare adds the result page for the window and kelvara-cli.
#pragma once

#include "compare/JpegHeader.h"
#include "compare/KeyList.h"
#include "platform/Errors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvara {

class PhotoSizes;
class TStringList;

// Two alike photos as indices into the sorted keys, head < other.
struct AlikePair {
    std::size_t head = 0;
    std::size_t other = 0;
    friend bool operator==(const AlikePair&, const AlikePair&) = default;
};

struct CompareData {
    KeyList keys; // sorted as step 1 leaves them
    // Head order, and for one head list order: the order of the result page's rows.
    // Empty when CompareOptions::keepPairs is off.
    std::vector<AlikePair> pairs;
    std::size_t pairCount = 0; // kept or not
    std::size_t passes = 0;    // step 2's passes done: every pair's head comes before this
    bool stopped = false;      // Stop ended a step early
};

// What a front end hears while Compare runs; the base hears nothing. Called once per
// item, so keep it cheap.
class CompareProgress {
public:
    virtual ~CompareProgress() = default;

    // Step 1: the bar's maximum is the number of work lines; one call per line.
    virtual void stepOneStarted(std::size_t /*maximum*/) {}
    virtual void stepOneProgress(std::size_t /*position*/, std::size_t /*maximum*/) {}
    // The keys are sorted: the bar goes back to 0 and the status reads "Ready".
    virtual void stepOneFinished() {}

    // Step 2, only with two keys or more: one call per pass.
    virtual void stepTwoStarted(std::size_t /*maximum*/) {}
    virtual void stepTwoProgress(std::size_t /*position*/, std::size_t /*maximum*/) {}
    // The pairs found so far, after each pass and before its stepTwoProgress.
    virtual void pairsFound(std::size_t /*count*/) {}

    // The result page is about to replace resultFile, one row per pair.
    virtual void reportStarted(std::size_t /*pairs*/, const std::string& /*resultFile*/) {}
};

struct CompareOptions {
    int maxDifference = 15;
    // Where the sorted keys are saved, asked at the end of step 1; unset keeps none.
    std::function<std::string()> keyListFile;
    // Told of each pair as step 2 finds it, before its pass's progress call.
    std::function<void(const KeyList& keys, AlikePair pair)> pairFound;
    // Off, CompareData::pairs stays empty and only pairFound sees the pairs: memory
    // then stays flat however many there are.
    bool keepPairs = true;
};

// "Step 1 of 2... 17/250"
std::string stepText(int step, std::size_t position, std::size_t maximum);

// "tmp.txt" in the folder of resultFile (up to its last separator); bare "tmp.txt"
// when resultFile names no folder.
std::string keyListFileFor(const std::string& resultFile);

inline constexpr const char* WorkFileEmptyMessage = "Error: Work file is empty";

// Replaces workLines with the work file's lines; a file that cannot be opened throws
// EFOpenError and leaves workLines empty.
void loadWorkLines(const std::string& workFile, TStringList& workLines);

// Steps 1 and 2 on a work file's lines. Stop is honoured after each work line and after
// each pass; a step 1 ended by Stop still leads into step 2. Throws EConvertError for a
// key column that is no number and EFCreateError for a key list that cannot be saved.
CompareData compareWorkLines(const TStringList& workLines, const CompareOptions& options, CompareProgress& progress,
                             std::stop_token stop = {});

struct CompareSettings {
    int maxDifference = 15;
    // Unset keeps no key list; see CompareOptions.
    std::function<std::string()> keyListFile;
    // Asked when the result page is saved, so a name typed in meanwhile counts; unset
    // writes no page.
    std::function<std::string()> resultFile;
    std::string appTitle;
    // Where the page's rows wait once they outgrow memory: the result's own folder where the
    // front end knows it from the start, so they take the disk the page goes to; empty: the
    // temporary folder.
    std::string rowsFolder;
    // The bytes a folder has free for us; unset: what the file system says (statvfs).
    std::function<std::uint64_t(const std::string& folder)> freeSpace;
    PhotoSizeReader photoSize = readPhotoPixelSize;
    // Told once the steps are done (fewer than two keys too) of what they found, with the
    // facts of the photos the run has read, so nothing is read twice. CompareData::pairs is
    // empty: what it needs of the pairs it hears through pairFound, so that memory stays flat
    // however many pairs there are; the result page has its rows already.
    std::function<void(CompareData& data, PhotoSizes& photos)> matched;
    // Told of each pair as step 2 finds it, after its row is written, with the run's facts.
    std::function<void(const KeyList& keys, AlikePair pair, PhotoSizes& photos)> pairFound;
};

struct CompareOutcome {
    enum class Result {
        WorkFileEmpty, // WorkFileEmptyMessage: nothing else happened
        NoReport,      // fewer than two keys: the result file was left alone
        ReportWritten,
        NoReportAsked, // no resultFile: the steps ran, matched heard what they found
    };
    Result result = Result::WorkFileEmpty;
    std::size_t keyCount = 0;
    std::size_t pairCount = 0;
    bool stopped = false;   // Stop ended a step early
    std::string resultFile; // where the page went
};

// Compare as both front ends run it: nothing but WorkFileEmpty for no work lines, else
// the core's steps, then the result page of what they found (none for fewer than two
// keys). When a page is asked for, each pair's row is written as step 2 finds it (its
// photos' headers read then), into an unnamed file in rowsFolder once the rows outgrow a
// buffer; the run stops with ENoSpaceForRows as soon as that folder could not also hold the
// page, a second copy of the rows; no pair is kept. At the end the rows
// go into a new file that replaces the result file only when complete. Failures (a key
// column that is no number, a photo of a pair, the key list or result file that cannot be
// written, a full temporary folder) throw, leaving the result file untouched and nothing
// behind.
CompareOutcome runCompare(const TStringList& workLines, const CompareSettings& settings, CompareProgress& progress,
                          std::stop_token stop = {});

// The rows of the result page would not fit where they wait; what() names the folder and
// the space they need.
class ENoSpaceForRows : public EKelvaraError {
public:
    ENoSpaceForRows(const std::string& folder, std::uint64_t needed, std::uint64_t free);
};

} // namespace kelvara
