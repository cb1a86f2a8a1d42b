#include "photoid/SavePolicy.h"

#include "photoid/MakeRun.h"
#include "photoid/WorkFile.h"
#include "platform/AppTitle.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {
namespace {

using test::TempFolder;
using Clock = SavePolicy::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(SavePolicyTest, SavesEvery101PhotosWhileQuickAndSpacesSlowSavesToTheirShare)
{
    const struct {
        const char* name;
        SaveLimits limits;
        std::optional<milliseconds> lastSaveTook; // none: no save yet
        std::size_t photos;                       // since the last save
        milliseconds since;                       // run time since the last save (or the start)
        bool due;
        milliseconds earlierSaveTook; // another save, of 500 lines, a second into the run
        seconds lastSaveAt = seconds(300);
        std::size_t lines = 1000; // in the work file now; the last save wrote 1,000, the earlier one 500
    } rows[] = {
        {"first save after 101 photos", {}, std::nullopt, 101, milliseconds(1), true, {}},
        {"not before", {}, std::nullopt, 100, seconds(59), false, {}},
        {"slow photos save after a minute", {}, std::nullopt, 1, seconds(60), true, {}},
        {"nothing added, nothing saved", {}, std::nullopt, 0, seconds(600), false, {}},
        {"a quick save: 101 photos", {}, milliseconds(1), 101, milliseconds(49), true, {}},
        {"a save of 20 ms waits 49 times as long", {}, milliseconds(20), 5000, milliseconds(979), false, {}},
        {"and saves then", {}, milliseconds(20), 101, milliseconds(980), true, {}},
        {"but never before 101 photos", {}, milliseconds(20), 100, seconds(59), false, {}},
        {"a save of 1 s waits 49 s", {}, seconds(1), 100000, seconds(48), false, {}},
        {"and saves then", {}, seconds(1), 101, seconds(49), true, {}},
        {"with slow photos too", {}, seconds(1), 1, seconds(60), true, {}},
        {"a save of 2 s: the share wins over the minute", {}, seconds(2), 100000, seconds(97), false, {}},
        {"and saves after 98 s", {}, seconds(2), 1, seconds(98), true, {}},
        {"share 1: every 101 photos, however slow", {.share = 1.0}, seconds(10), 101, milliseconds(0), true, {}},
        {"share 1: not before", {.share = 1.0}, seconds(10), 100, milliseconds(0), false, {}},
        {"share 10 %: nine times the save", {.share = 0.1}, seconds(1), 101, milliseconds(8999), false, {}},
        {"share 10 %: saves then", {.share = 0.1}, seconds(1), 101, seconds(9), true, {}},
        {"a shorter longest spacing", {.longest = seconds(5)}, std::nullopt, 1, seconds(5), true, {}},
        // 1 s and 20 ms spent 30 s into the run, 20 ms for the next save and 20 ms kept for the
        // final one: 2 % of 53 s.
        {"a save held up early waits for the share",
         {},
         milliseconds(20),
         101,
         seconds(20),
         false,
         seconds(1),
         seconds(30)},
        {"and saves once the run caught up", {}, milliseconds(20), 101, seconds(24), true, seconds(1), seconds(30)},
        // 1 s spent and 1 s kept for the final save: 2 % of 100 s.
        {"a save keeps room for the final one", {}, seconds(1), 101, seconds(60), false, {}, seconds(30)},
        {"and saves once the run has room for both", {}, seconds(1), 101, seconds(70), true, {}, seconds(30)},
        // Twice the lines: 2 s for the next save and 2 s for the final one, 2 % of 250 s.
        // Within the minute: saves of 0.5 s at 500 lines and 1 s at 1,000, now 2,000 lines. A
        // save's own cost is at most 0.5 s and a line adds 0.5 ms: 1.5 s for the next save and
        // as much for the final one, with 1.5 s spent: 2 % of 225 s.
        {"the file has grown: room for two saves of its size",
         {},
         seconds(1),
         101,
         seconds(40),
         false,
         milliseconds(500),
         seconds(180),
         2000},
        {"and saves then", {}, seconds(1), 101, seconds(50), true, milliseconds(500), seconds(180), 2000},
        // 0.9 s at 500 lines and 1 s at 1,000: the save's own cost outweighs its lines, nothing
        // is reckoned ahead; 1 s for each of the two saves, with 1.9 s spent: 2 % of 195 s.
        {"small saves foretell nothing of later ones",
         {},
         seconds(1),
         101,
         seconds(50),
         false,
         milliseconds(900),
         seconds(140),
         1000000},
        {"and saves then", {}, seconds(1), 101, seconds(56), true, milliseconds(900), seconds(140), 1000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Clock::time_point start{seconds(1000)};
        SavePolicy policy(start, row.limits);
        Clock::time_point last = start;
        if (row.earlierSaveTook > milliseconds(0))
            policy.saved(row.earlierSaveTook, 500, start + seconds(1));
        if (row.lastSaveTook) {
            last = start + row.lastSaveAt;
            policy.saved(*row.lastSaveTook, 1000, last);
        }
        EXPECT_EQ(policy.due(row.photos, row.lines, last + row.since), row.due);
    }
}

// A million photos, each a millisecond, and a save whose time grows with the lines it writes
// (20 ms at the least). The bytes written stay linear in the collection and saving keeps to
// its share of the run, the final save included: with quick saves (1 ms a thousand lines) no
// spacing is much longer than a minute or 49 times the save before it. With slow ones (12 ms
// a thousand lines, so that the final save alone is 1.2 % of the run, far beyond what a real
// photo's decode leaves) the saves a minute apart that bound what a crash loses take it
// somewhat over.
TEST(SavePolicyTest, SavingStaysWithinItsShareOfAMillionPhotoRun)
{
    const struct {
        std::size_t perThousandLines; // ms
        double share;                 // of the run that saving may take
    } cases[] = {{1, 0.02}, {12, 0.03}};
    for (const auto& testCase : cases) {
        const std::size_t perThousandLines = testCase.perThousandLines;
        SCOPED_TRACE(testing::Message() << perThousandLines << " ms a thousand lines");
        const std::size_t photos = 1000000;
        const Clock::duration perPhoto = milliseconds(1);
        const auto saveOf = [&](std::size_t lines) {
            return std::max<Clock::duration>(milliseconds(20), milliseconds(lines * perThousandLines / 1000));
        };
        Clock::time_point now{};
        SavePolicy policy(now);
        Clock::duration saving{};
        std::uint64_t linesWritten = 0;
        std::size_t saves = 0;
        std::size_t since = 0;
        Clock::time_point lastSave = now;
        Clock::duration lastTook{};
        for (std::size_t photo = 1; photo <= photos; ++photo) {
            now += perPhoto;
            const std::size_t lines = photo + 2;
            if (!policy.due(++since, lines, now))
                continue;
            if (perThousandLines == 1) {
                ASSERT_LE(now - lastSave,
                          std::max<Clock::duration>(seconds(60), 49 * lastTook + perPhoto) + 101 * perPhoto)
                    << "photo " << photo;
            }
            const Clock::duration took = saveOf(lines);
            now += took;
            saving += took;
            linesWritten += lines;
            ++saves;
            since = 0;
            lastSave = now;
            lastTook = took;
            policy.saved(took, lines, now);
        }
        const Clock::duration finalSave = saveOf(photos + 2);
        now += finalSave;
        saving += finalSave;
        const double run = std::chrono::duration<double>(now - Clock::time_point{}).count();
        EXPECT_LE(std::chrono::duration<double>(saving).count(), testCase.share * run) << saves << " saves";
        // Every 101 photos would write about 5,000 times the final file.
        EXPECT_LE(linesWritten, 100 * photos) << saves << " saves";
        EXPECT_GE(saves, perThousandLines == 1 ? 50U : 3U);
    }
}

// Makes each photo without reading it: a line of its own from the path.
class StandInMaker : public PhotoMaker {
public:
    MadePhoto make(const std::string& path, std::stop_token) override
    {
        MadePhoto photo;
        photo.path = path;
        photo.line = MadePhoto::Line::Data;
        photo.shown = true;
        photo.width = 640;
        photo.height = 480;
        const std::size_t hash = std::hash<std::string>{}(path);
        for (std::size_t i = 0; i < photo.id.size(); ++i)
            photo.id[i] = static_cast<int>((hash >> (4 * i)) % 256);
        return photo;
    }
};

// A run on a fake clock: each photo takes 10 ms of it and each save saveTakes.
class TimedRun : public MakeProgress {
public:
    void progress(std::size_t, std::size_t, const std::string&) override { now += milliseconds(10); }
    void saved(const std::string&) override
    {
        savedAt.push_back(lines->count() - 2);
        now += saveTakes;
    }

    Clock::time_point now{};
    Clock::duration saveTakes{};
    const TStringList* lines = nullptr;
    std::vector<std::size_t> savedAt; // photo lines in the file at each save
};

TEST(MakeRunTest, SlowSavesAreSpacedOutAndTheFinalFileStaysTheSame)
{
    TempFolder folder;
    TempFolder temp;
    TStringList photos;
    TStringList expected{workFileTitleLine(AppTitle), workFileHeaderLine()};
    StandInMaker maker;
    const std::size_t count = 1600;
    for (std::size_t i = 0; i < count; ++i) {
        photos.add(folder / ("p" + std::to_string(i) + ".jpg"));
        expected.add(workLineOf(maker.make(photos[photos.count() - 1], {})));
    }
    std::vector<std::size_t> every101;
    for (std::size_t photo = 101; photo < count; photo += 101)
        every101.push_back(photo);
    every101.push_back(count);
    const struct {
        const char* name;
        milliseconds saveTakes;
        double share;
        std::vector<std::size_t> savedAt;
    } rows[] = {
        {"quick saves: every 101 photos", milliseconds(0), 0.02, every101},
        // 10 ms a photo; after a save of 100 ms at 1 s, the next waits until that save, the
        // next one and the final one are 2 % of the run: 15 s.
        {"slow saves: spaced to 2 % of the run", milliseconds(100), 0.02, {101, 1491, count}},
        {"slow saves at share 1: every 101 photos", milliseconds(100), 1.0, every101},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string workFile = folder / (std::string(row.name) + ".txt");
        TStringList workLines;
        TimedRun run;
        run.saveTakes = row.saveTakes;
        run.lines = &workLines;
        MakeSettings settings;
        settings.appTitle = AppTitle;
        settings.tempDir = temp.path();
        settings.workers = 2;
        settings.makers = [](const PhotoMakerSetup&) { return std::make_unique<StandInMaker>(); };
        settings.saves.share = row.share;
        settings.now = [&run] { return run.now; };
        runMake(
            photos, [&] { return workFile; }, std::stop_token(), run, workLines, settings);
        EXPECT_EQ(run.savedAt, row.savedAt);
        EXPECT_EQ(test::readFile(workFile), expected.text());
    }
}

} // namespace
} // namespace kelvara
