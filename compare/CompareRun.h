// The whole Compare command: load the work file, build and sort the keys (step 1),
// find the alike pairs and write the result page (step 2). The window and kelvara-cli
// both call runCompare and only show what the observer hears and what comes back.
#pragma once

#include "compare/JpegHeader.h"
#include "compare/KeyList.h"

#include <cstddef>
#include <string>

namespace kelvara {

class TStringList;

// What a front end hears while Compare runs. Called once per item, so keep it cheap.
class CompareObserver {
  public:
    virtual ~CompareObserver() = default;

    // The work file is in; a front end clears its Stop request here (a file that
    // cannot be opened leaves the request as it was).
    virtual void workFileLoaded() {}

    // Step 1: the bar's maximum is the number of work lines; one call per line.
    virtual void stepOneStarted(std::size_t /*maximum*/) {}
    virtual void stepOneProgress(std::size_t /*position*/, std::size_t /*maximum*/) {}
    // The keys are sorted: the bar goes back to 0 and the status reads "Ready".
    virtual void stepOneFinished() {}

    // Step 2, only with two keys or more: one call per pass.
    virtual void stepTwoStarted(std::size_t /*maximum*/) {}
    virtual void stepTwoProgress(std::size_t /*position*/, std::size_t /*maximum*/) {}

    // Asked after each work line and after each pass.
    virtual bool stopRequested() { return false; }

    // Asked when the result page is saved, so a name typed in meanwhile counts.
    virtual std::string resultFileName() = 0;
    // Where the sorted keys go when they are to be kept; by default "tmp.txt" beside
    // the result file as resultFileName() reads at the end of step 1.
    virtual std::string keyListFileName();
};

// "tmp.txt" in the folder of resultFile (up to its last separator); bare "tmp.txt"
// when resultFile names no folder.
std::string keyListFileFor(const std::string& resultFile);

// "Step 1 of 2... 17/250"
std::string stepText(int step, std::size_t position, std::size_t maximum);

struct CompareSettings {
    std::string workFile;
    int maxDifference = 15;
    bool saveKeyList = false;
    std::string appTitle;
    PhotoSizeReader photoSize = readJpegHeaderSize;
};

struct CompareOutcome {
    enum class Result {
        WorkFileEmpty, // "Error: Work file is empty": nothing else happened
        NoReport,      // fewer than two keys: the result file was left alone
        ReportWritten,
    };
    Result result = Result::WorkFileEmpty;
    std::size_t keyCount = 0;
    std::size_t pairCount = 0;
    bool stopped = false;   // Stop ended a step early
    std::string resultFile; // where the page went
};

inline constexpr const char* WorkFileEmptyMessage = "Error: Work file is empty";

// Step 1's key building: a key per data line of workLines, in their order, one
// progress call per line, ending after the line at which Stop is found.
KeyList buildKeyList(const TStringList& workLines, CompareObserver& observer);

// Runs the command. workLines is cleared and reloaded from the work file and keeps its
// lines afterwards. Failures (the work file, a key column that is no number, a photo
// of a pair, the key list or result file that cannot be written) throw and leave the
// result file untouched.
CompareOutcome runCompare(const CompareSettings& settings, TStringList& workLines, CompareObserver& observer);

} // namespace kelvara
