/*
 * Holds runs of the Make engine with a photo-ID cache against runs without one. Many tests write
 * photos into temporary folders, send them through counted decoders wrapped by cachingPhotoMakers,
 * and compare the outcomes with those of an uncached run; the number of files the decoders read
 * tells a hit from a miss. Between runs the cache is often opened anew on the same SQLite file, so
 * a later run sees what an earlier one left there. Other tests harm, lock or swap that file, or
 * call store, lookup, prune and storedCells directly. Faults gathers the messages, as a broken
 * cache may slow a run but must not change its results.
 */
#include "photoid/CachingPhotoMaker.h"
#include "photoid/PhotoIdCache.h"

#include "components/JpgToBmp.h"
#include "photoid/MakeEngine.h"
#include "photoid/OrientationCells.h"
#include "photoid/PhotoMaker.h"
#include "platform/FileIdentity.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
// After cstdio: it needs FILE.
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <pwd.h>
#include <set>
#include <unordered_map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

// Fixtures are written just before they are read; the settle time has its own test.
PhotoIdCacheOptions testOptions()
{
    PhotoIdCacheOptions options;
    options.settleTime = 0ns;
    // The wait for a lock held by someone else is kept short, so the tests that hold one on
    // purpose do not stall. TwoCachesWritingAtOnceLoseNothing raises it, because its writers
    // really do wait for each other.
    options.busyTimeout = 100ms;
    return options;
}

// What a cache told, counted.
struct Faults {
    // The sink can be called from the engine's worker threads, so adding a message takes the lock.
    // The tests read messages without it, once the cache that tells them has ended.
    std::mutex mutex;
    std::vector<std::string> messages;

    PhotoIdCache::FaultSink sink()
    {
        // The sink keeps a pointer to this object, so a Faults must be declared before the cache
        // that uses it and outlive it.
        return [this](const std::string& message) {
            const std::lock_guard lock(mutex);
            messages.push_back(message);
        };
    }
};

// The decoding makers, counting the photos whose file they read.
struct CountedDecoders {
    // Shared by each maker the factory builds, one count for all the engine's workers; hence the
    // atomic behind a shared pointer.
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);

    [[nodiscard]] PhotoMakerFactory factory() const
    {
        // Sits between the cache and the real decoder, so it sees only the photos the cache could
        // not answer.
        class Counting : public PhotoMaker {
        public:
            Counting(const PhotoMakerSetup& setup, std::shared_ptr<std::atomic<int>> reads)
                : inner_(makeDecodingPhotoMaker(setup)), reads_(std::move(reads))
            {
            }
            MadePhoto make(const std::string& path, std::stop_token stop) override
            {
                MadePhoto photo = inner_->make(path, std::move(stop));
                // A photo whose file was never opened, such as a folder or a missing path, keeps
                // the empty identity and is not counted. A damaged file is counted, as its bytes
                // were read.
                if (photo.identity != FileIdentity{})
                    ++*reads_;
                return photo;
            }

        private:
            std::unique_ptr<PhotoMaker> inner_;
            std::shared_ptr<std::atomic<int>> reads_;
        };
        return [reads = reads](const PhotoMakerSetup& setup) { return std::make_unique<Counting>(setup, reads); };
    }
    // Hands out the count and sets it back to 0, so each run is counted by itself. A test that
    // skips a take carries the reads over into the next check.
    int take() { return reads->exchange(0); }
};

// What must be equal with and without a cache. The identity and the preview of a MadePhoto are
// left out and so are not compared by makeAll's callers.
struct Outcome {
    std::string line;
    bool shown;
    int width;
    int height;
    std::optional<OrientationCells> cells;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// GoogleTest finds this by its name and uses it in failure messages. It tells only whether there
// are cells, so two outcomes that differ in the cell values alone print alike.
void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << "{" << outcome.line << ", shown " << outcome.shown << ", " << outcome.width << " x " << outcome.height
         << (outcome.cells ? ", cells" : "") << "}";
}

// The photos through a Make engine of four workers, in list order.
std::vector<Outcome> makeAll(const std::vector<std::string>& paths, PhotoMakerFactory makers,
                             const std::string& tempDir)
{
    MakeEngine::Settings settings;
    settings.tempDir = tempDir;
    settings.workers = 4;
    settings.makers = std::move(makers);
    MakeEngine engine(paths, settings);
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::optional<MadePhoto> photo;
        // take gives nothing when photo i is not ready within 100 ms, so the loop asks again.
        // Workers finish in any order; asking by index brings the outcomes back into list order.
        while (!(photo = engine.take(i, 100ms))) {
        }
        outcomes.push_back({workLineOf(*photo), photo->shown, photo->width, photo->height, photo->cells});
    }
    return outcomes;
}

std::vector<Outcome> makeUncached(const std::vector<std::string>& paths, const std::string& tempDir)
{
    // The same engine and the same decoders with no cache between them, which makes this the
    // reference for cached runs.
    return makeAll(paths, makeDecodingPhotoMaker, tempDir);
}

std::vector<std::string> mixedPhotos(const TempFolder& folder)
{
    // Fourteen paths in all: six photos from 40 x 30 to 55 x 35 pixels, then eight special cases.
    // missing.jpg is only a name, and link.jpg leads to photo 0.jpg, so one file is reached by two
    // paths and counts as two reads.
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(folder / ("photo " + std::to_string(i) + ".jpg"));
        test::writeGradientJpeg(paths.back(), 40 + 3 * i, 30 + i);
    }
    test::writeGradientJpeg(folder / "grey.jpg", 20, 20,
                            {90, test::Subsampling::S420, false, 0, test::JpegColour::Grayscale});
    test::writeGradientJpeg(folder / "8x8.jpg", 8, 8);
    test::writeGradientJpeg(folder / "comma,\"quoted\".jpg", 24, 16);
    test::writeFile(folder / "junk.jpg", "not a photo at all");
    test::writeFile(folder / "empty.jpg", "");
    std::filesystem::create_symlink(folder / "photo 0.jpg", folder / "link.jpg");
    std::filesystem::create_directory(folder / "folder.jpg");
    for (const char* name : {"grey.jpg", "8x8.jpg", "comma,\"quoted\".jpg", "junk.jpg", "empty.jpg", "link.jpg",
                             "folder.jpg", "missing.jpg"})
        paths.push_back(folder / name);
    return paths;
}

// The files of a list that a decoder reads: every one but the folder and the missing one.
constexpr int ReadableOfMixed = 12;

TEST(PhotoIdCacheTest, ASecondRunDecodesNothingAndGivesTheSameOutcomes)
{
    TempFolder photos;
    TempFolder temp;
    TempFolder home;
    const std::vector<std::string> paths = mixedPhotos(photos);
    const std::vector<Outcome> plain = makeUncached(paths, temp.path());
    CountedDecoders decoders;
    Faults faults;
    // Each run opens the cache again, so runs 2 and 3 can be answered only from the file. That
    // they read nothing shows that the failures of junk.jpg and empty.jpg are kept too, not just
    // the good photos.
    for (const int run : {1, 2, 3}) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto cache = std::make_shared<PhotoIdCache>(home / "cache/photo-ids.sqlite", faults.sink(), testOptions());
        EXPECT_EQ(cache->state(), PhotoIdCache::State::ReadWrite);
        EXPECT_EQ(makeAll(paths, cachingPhotoMakers(decoders.factory(), cache), temp.path()), plain);
        EXPECT_EQ(decoders.take(), run == 1 ? ReadableOfMixed : 0);
    }
    EXPECT_TRUE(faults.messages.empty());
    EXPECT_EQ(std::filesystem::status(home / "cache").permissions(), std::filesystem::perms::owner_all)
        << "the paths of the user's photos are theirs alone";
    // The engine's own temporary bitmaps are all gone.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

void setModified(const std::string& path, std::int64_t seconds)
{
    // Both times are set to whole seconds. The change time cannot be chosen: the system sets it to
    // the present as a result of this very call.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The photo at path written again in place with another picture of the same size: its
// first quantisation table's DC step doubled, which changes every colour. Its times are left to
// the caller.
void rewriteSameSize(const std::string& path)
{
    std::string bytes = test::readFile(path);
    // FF DB starts a quantisation table. Two bytes of length and one of precision and table number
    // follow, so the first step, the DC one, lies 5 bytes after the start of the marker.
    const std::size_t table = bytes.find("\xFF\xDB");
    ASSERT_NE(table, std::string::npos);
    auto& step = reinterpret_cast<unsigned char&>(bytes[table + 5]);
    // A step of 128 or more is halved, as its double would not fit into a byte: 16 becomes 32, 200
    // becomes 100. The length of the file stays the same either way.
    step = static_cast<unsigned char>(step < 128 ? step * 2 : step / 2);
    std::FILE* file = std::fopen(path.c_str(), "r+b"); // the same inode
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Puts back the modification and access times status had.
void putTimesBack(const std::string& path, const struct stat& status)
{
    // Restores the times to the nanosecond, as far as they can be set. The change time still moves
    // on, and the row that acts like touch -r depends on that.
    const timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PhotoIdCacheTest, AnyChangeOfTheFileIsAMiss)
{
    // Each change is applied to a photo that is already in the cache. reads is what the next run
    // must decode: 0 for a hit, 1 for a miss. The outcomes are compared with an uncached run as
    // well, so an old entry served for a new picture is caught by its contents too.
    const struct {
        const char* name;
        // Changes the photo at path; returns the path to make now.
        std::function<std::string(const std::string& path)> change;
        int reads;
    } rows[] = {
        {"unchanged", [](const std::string& path) { return path; }, 0},
        {"written again in place, another size",
         [](const std::string& path) {
             // Another size and, with x and y swapped, another picture, so an entry served by
             // mistake would show in the outcome.
             const std::string other =
                 test::encodeJpeg(50, 40, {}, [](int x, int y) { return test::gradientPixel(y, x, 50, 40); });
             std::FILE* file = std::fopen(path.c_str(), "wb"); // the same inode
             std::fwrite(other.data(), 1, other.size(), file);
             std::fclose(file);
             return path;
         },
         1},
        {"replaced by a copy of itself (another inode)",
         [](const std::string& path) {
             std::filesystem::copy_file(path, path + ".new");
             struct stat status {};
             ::stat(path.c_str(), &status);
             // With its times copied the new file has the same bytes, size and modification time
             // as the old one. Its inode and change time differ, and that is enough for a miss.
             const timespec times[2] = {status.st_atim, status.st_mtim};
             ::utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0);
             std::filesystem::rename(path + ".new", path);
             return path;
         },
         1},
        {"written again in place at the same size, its old times put back (as touch -r does)",
         [](const std::string& path) {
             struct stat before {};
             ::stat(path.c_str(), &before);
             // Past the tick of the clock the change time comes from.
             std::this_thread::sleep_for(20ms);
             rewriteSameSize(path);
             // Size, inode and modification time are now what they were. Only the change time,
             // which no program can put back this way, tells that the contents are new.
             putTimesBack(path, before);
             return path;
         },
         1},
        {"only its time changed",
         [](const std::string& path) {
             // The picture is the same, but the cache cannot know that from the times; it decodes
             // once more rather than trust the entry.
             setModified(path, 1'000'000'000);
             return path;
         },
         1},
        {"a link led to another file",
         [](const std::string& path) {
             // The path keeps its name and now leads to a 30 x 30 photo. The identity has to be
             // that of the file the link leads to, or the old 64 x 48 entry would be served.
             test::writeGradientJpeg(path + ".other.jpg", 30, 30);
             std::filesystem::rename(path, path + ".target.jpg");
             std::filesystem::create_symlink(path + ".other.jpg", path);
             return path;
         },
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder photos;
        TempFolder temp;
        const std::string photo = photos / "photo.jpg";
        test::writeGradientJpeg(photo, 64, 48);
        // A fixed time in the past, different from the one the row for a changed time sets later.
        setModified(photo, 1'500'000'000);
        auto cache = std::make_shared<PhotoIdCache>(temp / "ids.sqlite", nullptr, testOptions());
        CountedDecoders decoders;
        (void)makeAll({photo}, cachingPhotoMakers(decoders.factory(), cache), temp.path());
        // Brings the entry into the file before the photo is changed, so the second run meets a
        // cache that surely knows the old file.
        cache->flush();
        ASSERT_EQ(decoders.take(), 1);

        const std::vector<std::string> now{row.change(photo)};
        EXPECT_EQ(makeAll(now, cachingPhotoMakers(decoders.factory(), cache), temp.path()),
                  makeUncached(now, temp.path()));
        EXPECT_EQ(decoders.take(), row.reads);
    }
}

// Sets a value of the cache file as another program would.
void execOn(const std::string& file, const std::string& sql)
{
    // A connection of its own, apart from the cache's. The tests call this when no cache has the
    // file open, so nothing stands in the way of the write.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::int64_t countOf(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened or the query gives no row, so a failure cannot pass
    // for a count. Opening read-only also keeps a missing file from being created by the check.
    std::int64_t count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

TEST(PhotoIdCacheTest, APhotoWrittenJustBeforeItIsReadIsKeptAndConfirmedByItsBytes)
{
    TempFolder photos;
    TempFolder temp;
    const std::string photo = photos / "photo.jpg";
    test::writeGradientJpeg(photo, 64, 48);
    PhotoIdCacheOptions options = testOptions();
    // The photo was written moments ago, well within these 10 s, so its times are too fresh to
    // vouch for its contents.
    options.settleTime = 10s;
    CountedDecoders decoders;
    const std::string file = temp / "ids.sqlite";
    // The first run decodes. In the two later ones the entry is confirmed by the photo's bytes,
    // which goes past the counted decoders and so counts as 0 reads.
    for (const int reads : {1, 0, 0}) {
        auto cache = std::make_shared<PhotoIdCache>(file, nullptr, options);
        EXPECT_EQ(makeAll({photo}, cachingPhotoMakers(decoders.factory(), cache), temp.path()),
                  makeUncached({photo}, temp.path()));
        EXPECT_EQ(decoders.take(), reads);
    }

    // Written again within the tick of the clock its times come from: its times stay as they
    // were (set in the entry here, as no test can hit the tick on purpose).
    rewriteSameSize(photo);
    struct stat now {};
    ASSERT_EQ(::stat(photo.c_str(), &now), 0);
    const FileIdentity identity = fileIdentityOf(now);
    // Gives the entry the times the file has now. Inode, size and times then all agree with the
    // rewritten photo, and only a look at its bytes can show that the entry is out of date. The
    // file holds a single entry, so no WHERE is needed.
    execOn(file, "UPDATE photo SET modified_ns = " + std::to_string(identity.modifiedNs) +
                     ", changed_ns = " + std::to_string(identity.changedNs));
    auto cache = std::make_shared<PhotoIdCache>(file, nullptr, options);
    EXPECT_EQ(makeAll({photo}, cachingPhotoMakers(decoders.factory(), cache), temp.path()),
              makeUncached({photo}, temp.path()));
    EXPECT_EQ(decoders.take(), 1);
}

TEST(PhotoIdCacheTest, APhotoInARenamedFolderIsFoundByItsFile)
{
    // A settled photo is found again by its identity alone; a recent one has to be confirmed by
    // its bytes as well. The long settle time of 1 h makes sure the photos of the second case
    // count as recent.
    for (const bool recent : {false, true}) {
        SCOPED_TRACE(recent ? "photos written just before" : "photos long settled");
        TempFolder photos;
        TempFolder temp;
        PhotoIdCacheOptions options = testOptions();
        options.settleTime = recent ? 1h : 0ns;
        std::filesystem::create_directory(photos / "Pictures");
        std::vector<std::string> before;
        std::vector<std::string> after;
        for (int i = 0; i < 6; ++i) {
            const std::string name = "/" + std::to_string(i) + ".jpg";
            before.push_back(photos / ("Pictures" + name));
            after.push_back(photos / ("Photos" + name));
            test::writeGradientJpeg(before.back(), 30 + i, 20);
        }
        const std::string file = temp / "ids.sqlite";
        CountedDecoders decoders;
        (void)makeAll(before,
                      cachingPhotoMakers(decoders.factory(), std::make_shared<PhotoIdCache>(file, nullptr, options)),
                      temp.path());
        ASSERT_EQ(decoders.take(), 6);

        // Renaming the folder leaves the inodes and times of the files in it alone; only their
        // paths change, and the cache has no entry under the new ones.
        std::filesystem::rename(photos / "Pictures", photos / "Photos");
        // One of them written again within its times' tick: its bytes give it away, where they are kept.
        if (recent) {
            rewriteSameSize(after[2]);
            struct stat now {};
            ASSERT_EQ(::stat(after[2].c_str(), &now), 0);
            const FileIdentity identity = fileIdentityOf(now);
            // Only the entry of the rewritten photo gets new times. The inode picks it out,
            // because the entry still stands under the old path.
            execOn(file, "UPDATE photo SET modified_ns = " + std::to_string(identity.modifiedNs) + ", changed_ns = " +
                             std::to_string(identity.changedNs) + " WHERE inode = " + std::to_string(identity.inode));
        }
        // In the recent case the rewritten photo is the one read of the first run, and the other
        // five are hits under their new names. In the second run nothing is read, as the entries
        // are now found for the new paths.
        for (const int reads : {recent ? 1 : 0, 0}) {
            EXPECT_EQ(
                makeAll(after,
                        cachingPhotoMakers(decoders.factory(), std::make_shared<PhotoIdCache>(file, nullptr, options)),
                        temp.path()),
                makeUncached(after, temp.path()));
            EXPECT_EQ(decoders.take(), reads);
        }
    }
}

// Runs check as another user than root where the tests run as root (root reads every file), in
// a child process; true when check held.
bool holdsForAnotherUser(const std::function<bool()>& check)
{
    // A user other than root is already refused by the file's mode, so the check can run right
    // here.
    if (::geteuid() != 0)
        return check();
    // In the child, check works on copies: what it changes in captured objects is not seen here,
    // and only the exit status comes back. Leaving by _exit keeps the child from running the exit
    // handlers it inherited from the test program.
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t Nobody = 65534;
        // The groups have to go first and the user last, since after setuid the process may no
        // longer change its groups. If one step fails, the child reports failure instead of
        // checking with root's rights.
        const bool switched = ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0;
        ::_exit(switched && check() ? 0 : 1);
    }
    int status = 0;
    // A child that was ended by a signal counts as a failed check, just as one that never started.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PhotoIdCacheTest, APhotoThatCannotBeReadNowGetsItsFailureLineAsWithoutTheCache)
{
    TempFolder photos;
    TempFolder temp;
    TempFolder shared;
    const std::string readable = photos / "readable.jpg";
    const std::string closed = photos / "closed.jpg";
    test::writeGradientJpeg(readable, 40, 30);
    test::writeGradientJpeg(closed, 41, 30);
    const std::string file = shared / "ids.sqlite";
    CountedDecoders decoders;
    (void)makeAll({readable, closed},
                  cachingPhotoMakers(decoders.factory(), std::make_shared<PhotoIdCache>(file, nullptr, testOptions())),
                  temp.path());
    // Both photos are in the cache with a good ID before closed.jpg loses its rights. Otherwise
    // the test could not show that a stored ID is held back from a user who may not read the
    // photo.
    ASSERT_EQ(decoders.take(), 2);
    // A cache and folders every user may use, as a shared cache would be.
    for (const std::string& folder : {photos.path(), temp.path(), shared.path()})
        ::chmod(folder.c_str(), 0777);
    ::chmod(file.c_str(), 0666);
    ::chmod(closed.c_str(), 0);

    EXPECT_TRUE(holdsForAnotherUser([&] {
        // The reference is made by the same user, so its line for closed.jpg is a failure, ending
        // in twelve zeros. The decoders must count 0 reads: readable.jpg comes from the cache, and
        // closed.jpg fails before it has an identity.
        const std::vector<Outcome> plain = makeUncached({readable, closed}, temp.path());
        auto cache = std::make_shared<PhotoIdCache>(file, nullptr, testOptions());
        const std::vector<Outcome> cached =
            makeAll({readable, closed}, cachingPhotoMakers(decoders.factory(), cache), temp.path());
        // The readable one is served from the cache; the other one cannot even be opened.
        return cache->state() == PhotoIdCache::State::ReadWrite && cached == plain &&
               plain[1].line.ends_with(",0,0,0,0,0,0,0,0,0,0,0,0") && decoders.take() == 0;
    }));
}

TEST(PhotoIdCacheTest, ACacheOfAnotherDecoderOrLayoutStartsEmpty)
{
    // The fingerprint has to name the JPEG library's version, because another version may decode
    // the same file to slightly other pixels and so to another ID.
    EXPECT_NE(PhotoIdCache::decoderFingerprint().find("libjpeg-turbo " + std::to_string(LIBJPEG_TURBO_VERSION_NUMBER) +
                                                      ", pixels "),
              std::string::npos);
    // Each statement changes one mark in a file that is otherwise good, so the entries must be
    // dropped for that mark alone.
    const struct {
        const char* name;
        const char* sql;
    } rows[] = {
        {"another decoder", "UPDATE meta SET value = 'libjpeg-turbo 9999999, pixels 0' WHERE name = 'decoder'"},
        {"another layout", "PRAGMA user_version = 99"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder photos;
        TempFolder temp;
        const std::vector<std::string> paths = mixedPhotos(photos);
        const std::string file = temp / "ids.sqlite";
        CountedDecoders decoders;
        Faults faults;
        (void)makeAll(
            paths,
            cachingPhotoMakers(decoders.factory(), std::make_shared<PhotoIdCache>(file, faults.sink(), testOptions())),
            temp.path());
        ASSERT_EQ(decoders.take(), ReadableOfMixed);
        execOn(file, row.sql);
        // The first run after the change finds nothing and reads all twelve readable files; the
        // second is served from what the first one stored. Starting again like this is normal and
        // must not be told as a fault.
        for (const int reads : {ReadableOfMixed, 0}) {
            EXPECT_EQ(makeAll(paths,
                              cachingPhotoMakers(decoders.factory(),
                                                 std::make_shared<PhotoIdCache>(file, faults.sink(), testOptions())),
                              temp.path()),
                      makeUncached(paths, temp.path()));
            EXPECT_EQ(decoders.take(), reads);
        }
        EXPECT_TRUE(faults.messages.empty());
    }
}

TEST(PhotoIdCacheTest, FaultsOfTheCacheFileOnlySlowTheRun)
{
    // reads and readsAfter are both needed. A file made anew costs one slow run and serves the
    // next, so they are 12 and 0; a file left as it is helps no run, so both are 12.
    const struct {
        const char* name;
        std::function<void(const std::string& file)> harm;
        // Reads of the run with the harmed file; of the run after it.
        int reads;
        int readsAfter;
        // A new file took its name; else it is left as it is.
        bool madeAnew;
    } rows[] = {
        // No longer says it is a cache of ours: it may be anyone's file, given by mistake.
        {"garbage bytes", [](const std::string& file) { test::writeFile(file, std::string(8192, '\x5a')); },
         ReadableOfMixed, ReadableOfMixed, false},
        {"cut short",
         [](const std::string& file) {
             // The start of the file survives the cut, and with it the application id that marks
             // the file as a cache of this program. So it may be replaced, unlike the garbage
             // bytes.
             const std::string whole = test::readFile(file);
             test::writeFile(file, whole.substr(0, whole.size() / 2));
         },
         ReadableOfMixed, 0, true},
        {"a page overwritten",
         [](const std::string& file) {
             std::string bytes = test::readFile(file);
             // The range filled below, bytes 16,384 to 20,479, must lie inside the file. It is the
             // fifth block of 4096 bytes, so the header at the start stays readable and the harm
             // is met only later on.
             ASSERT_GT(bytes.size(), 5 * 4096u);
             std::fill(bytes.begin() + 4L * 4096, bytes.begin() + 5L * 4096, '\xff');
             test::writeFile(file, bytes);
         },
         ReadableOfMixed, 0, true},
        {"not a file",
         [](const std::string& file) {
             // A folder under the cache's name cannot be opened as a database at all, and it must
             // not be removed to make room for one.
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         ReadableOfMixed, ReadableOfMixed, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder photos;
        TempFolder temp;
        const std::vector<std::string> paths = mixedPhotos(photos);
        const std::vector<Outcome> plain = makeUncached(paths, temp.path());
        const std::string file = temp / "cache/ids.sqlite";
        CountedDecoders decoders;
        {
            PhotoIdCacheOptions options = testOptions();
            // The entries stored below name files that do not exist. With pruning off, none of
            // them is taken out again while the file is being filled.
            options.pruneSlice = 0;
            // Enough entries for several pages, so a page can be harmed.
            PhotoIdCache cache(file, nullptr, options);
            for (int i = 0; i < 2000; ++i)
                cache.store("/nowhere/" + std::to_string(i), {{1, std::uint64_t(i) + 1, 1, 1}});
        }
        (void)makeAll(
            paths, cachingPhotoMakers(decoders.factory(), std::make_shared<PhotoIdCache>(file, nullptr, testOptions())),
            temp.path());
        ASSERT_EQ(decoders.take(), ReadableOfMixed);
        row.harm(file);
        // Another program holding the file open.
        const bool regular = std::filesystem::is_regular_file(file);
        // Taken after the harm and before the next run, so this descriptor keeps hold of the
        // harmed file even if its name goes to a new one. A folder is not held, which -1 stands
        // for.
        const int held = regular ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        const std::string harmed = regular ? test::readFile(file) : std::string();

        Faults faults;
        EXPECT_EQ(makeAll(paths,
                          cachingPhotoMakers(decoders.factory(),
                                             std::make_shared<PhotoIdCache>(file, faults.sink(), testOptions())),
                          temp.path()),
                  plain);
        EXPECT_EQ(decoders.take(), row.reads);
        // One message for the whole run, not one for each of its fourteen photos, and it has to
        // name the file so that the user can find it.
        ASSERT_EQ(faults.messages.size(), 1u);
        EXPECT_NE(faults.messages[0].find(file), std::string::npos) << faults.messages[0];

        EXPECT_EQ(faults.messages[0].find("made anew") != std::string::npos, row.madeAnew) << faults.messages[0];
        if (held >= 0) {
            // The holder still reads what it held; the system frees it once the holder lets go.
            struct stat status {};
            ASSERT_EQ(::fstat(held, &status), 0);
            // A link count of 0 shows that the old file was taken away from its name and a new one
            // put there. Emptying it in place would leave the count at 1 and pull the data from
            // under a program that still reads it.
            EXPECT_EQ(status.st_nlink, row.madeAnew ? 0u : 1u);
            // Read through the old descriptor, so these are the bytes another program would still
            // see after the run.
            std::string kept(harmed.size(), '\0');
            EXPECT_EQ(::pread(held, kept.data(), kept.size(), 0), static_cast<ssize_t>(kept.size()));
            EXPECT_EQ(kept, harmed);
            ::close(held);
        }
        if (row.madeAnew) {
            // The new file carries the application id from the start, so later runs recognise it
            // as a cache of this program.
            EXPECT_EQ(countOf(file, "PRAGMA application_id"), 0x4b6c7643);
        } else if (regular) {
            EXPECT_EQ(test::readFile(file), harmed);
        }
        // Apart from the cache only companions that begin with its name, such as SQLite's -wal
        // file, may remain. A temporary file or a copy of the harmed one under another name would
        // fail here.
        for (const auto& entry : std::filesystem::directory_iterator(temp / "cache"))
            EXPECT_TRUE(entry.path().filename().string().starts_with("ids.sqlite")) << entry.path();

        // A fresh Faults and a third run: the new cache must already serve everything the run
        // before it decoded.
        Faults after;
        EXPECT_EQ(makeAll(paths,
                          cachingPhotoMakers(decoders.factory(),
                                             std::make_shared<PhotoIdCache>(file, after.sink(), testOptions())),
                          temp.path()),
                  plain);
        EXPECT_EQ(decoders.take(), row.readsAfter);
    }
}

TEST(PhotoIdCacheTest, ALockedCacheIsReadOrLeftAloneAndToldOnce)
{
    // lock is run on a second connection, which keeps it until the end of the row. state is what
    // the cache must have come down to by then, and reads how many of three photos it could not
    // answer.
    const struct {
        const char* name;
        const char* lock;
        int reads;
        PhotoIdCache::State state;
    } rows[] = {
        // Readers go on past a writer's transaction; only writes wait.
        {"a transaction", "BEGIN EXCLUSIVE; DELETE FROM meta WHERE name = 'nothing'", 1, PhotoIdCache::State::ReadOnly},
        {"the file held alone", "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM meta WHERE name = 'x'",
         3, PhotoIdCache::State::Off},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder photos;
        TempFolder temp;
        std::vector<std::string> paths = mixedPhotos(photos);
        // Two photos are stored before the lock is taken. The third, added below, is unknown to
        // the cache, so a cache that can still be read gives 1 read and one that is shut out gives
        // 3.
        paths.resize(2);
        const std::string file = temp / "ids.sqlite";
        CountedDecoders decoders;
        (void)makeAll(
            paths, cachingPhotoMakers(decoders.factory(), std::make_shared<PhotoIdCache>(file, nullptr, testOptions())),
            temp.path());
        ASSERT_EQ(decoders.take(), 2);
        paths.push_back(photos / "photo 2.jpg");

        sqlite3* other = nullptr;
        // The lock must be in place before the cache opens the file, since opening is the first
        // moment that can fail.
        ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, row.lock, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
        Faults faults;
        PhotoIdCacheOptions options = testOptions();
        // With batches of one, the new photo is written at once, so the failing write shows during
        // the run and not only when the cache ends.
        options.batchSize = 1;
        auto cache = std::make_shared<PhotoIdCache>(file, faults.sink(), options);
        EXPECT_EQ(makeAll(paths, cachingPhotoMakers(decoders.factory(), cache), temp.path()),
                  makeUncached(paths, temp.path()));
        cache->flush();
        EXPECT_EQ(decoders.take(), row.reads);
        EXPECT_EQ(cache->state(), row.state);
        // Ending the cache gives it a last chance to write, so the count that follows also covers
        // a message told while closing.
        cache.reset();
        EXPECT_EQ(faults.messages.size(), 1u);
        // The lock is let go only after the state and the messages are checked. The rollback
        // leaves the file as it was before the row's transaction.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
}

// Runs body in a child process and returns its exit status; -1 when it did not exit normally.
int inChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // GoogleTest's failures stay in the child, so the exit status has to carry the verdict. 98
        // stands for an exception out of body, and the bodies use 97 for a setup that failed.
        int status = 99;
        try {
            status = body();
        } catch (...) {
            status = 98;
        }
        ::_exit(status);
    }
    int status = 0;
    // waitpid must not be called when fork failed: with -1 as the process id it would wait for
    // some other child.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What a run in the child must find: the lines of the plain run, the reads expected, one fault.
int childRun(const std::vector<std::string>& paths, const std::vector<Outcome>& plain, const std::string& file,
             const std::string& tempDir, int reads)
{
    // The return value tells which check failed: 1 for other outcomes, 2 for another number of
    // reads, 3 for more or fewer than one message. The cache is ended before the messages are
    // counted, as closing may add one.
    CountedDecoders decoders;
    Faults faults;
    auto cache = std::make_shared<PhotoIdCache>(file, faults.sink(), testOptions());
    if (makeAll(paths, cachingPhotoMakers(decoders.factory(), cache), tempDir) != plain)
        return 1;
    cache.reset();
    if (decoders.take() != reads)
        return 2;
    return faults.messages.size() == 1 ? 0 : 3;
}

TEST(PhotoIdCacheTest, AReadOnlyCacheIsToldOnce)
{
    const passwd* nobody = ::getpwnam("nobody");
    // Only root can change to another user, and that is needed here because root could write to
    // the files whatever their mode. The entry for nobody is looked up before the fork, and the
    // child uses its copy.
    if (::geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root to run as nobody";
    TempFolder folder;
    // The other user must be able to pass through this folder to reach the photos. The temp folder
    // within is open to all, because the engine writes its bitmaps there as that user.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    const std::string photoFolder = folder / "photos/";
    const std::string cacheFolder = folder / "cache/";
    const std::string temp = folder / "temp/";
    std::filesystem::create_directories(photoFolder);
    std::filesystem::create_directories(temp);
    std::filesystem::permissions(temp, std::filesystem::perms(0777));
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(photoFolder + std::to_string(i) + ".jpg");
        test::writeGradientJpeg(paths.back(), 30 + i, 20);
    }
    const std::vector<Outcome> plain = makeUncached(paths, temp);
    const std::string file = cacheFolder + "ids.sqlite";
    {
        // Stores two of the three photos. The block ends the cache, so its file is complete and
        // closed before the rights to it and to its folder are taken away.
        auto cache = std::make_shared<PhotoIdCache>(file, nullptr, testOptions());
        (void)makeAll({paths[0], paths[1]}, cachingPhotoMakers(nullptr, cache), temp);
    }
    ::chmod(file.c_str(), 0444);
    ::chmod(cacheFolder.c_str(), 0555);
    const int status = inChild([&] {
        // The group first, then the user, as setgid is no longer allowed once root's rights are
        // gone.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            return 97;
        // A file in WAL mode cannot be read where its index file cannot be made: all three
        // are decoded.
        return childRun(paths, plain, file, temp, 3);
    });
    EXPECT_EQ(status, 0);
}

TEST(PhotoIdCacheTest, AFullDiskIsToldOnce)
{
    TempFolder photos;
    TempFolder temp;
    const std::vector<std::string> paths = mixedPhotos(photos);
    const std::vector<Outcome> plain = makeUncached(paths, temp.path());
    const std::string file = temp / "ids.sqlite";
    // The size limit holds for the whole process and, with the hard limit lowered too, may not be
    // liftable again. In a child it cannot reach the other tests.
    const int status = inChild([&] {
        // Writes beyond this size fail as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // 65,536 bytes for any one file. Going past it would normally end the process with
        // SIGXFSZ; with the signal ignored the write fails with an error, which is what the cache
        // has to cope with. The photos' bitmaps stay far below it: the largest, 55 x 35 pixels,
        // takes about 6 KB.
        const rlimit limit{65536, 65536};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 97;
        PhotoIdCacheOptions options = testOptions();
        options.batchSize = 1;
        CountedDecoders decoders;
        Faults faults;
        // The hundred paths stored next are just over 1000 bytes each, about 100 KB together, so
        // they cannot all fit under the limit. A batch size of 1 makes the cache run into it
        // before the photos are made.
        auto cache = std::make_shared<PhotoIdCache>(file, faults.sink(), options);
        // Big entries fill the little room there is.
        for (int i = 0; i < 100; ++i)
            cache->store(std::string(1000, 'x') + std::to_string(i), {{1, std::uint64_t(i) + 1, 1, 1}});
        if (makeAll(paths, cachingPhotoMakers(decoders.factory(), cache), temp.path()) != plain)
            return 1;
        cache.reset();
        // All twelve readable photos are decoded, since a cache that cannot keep them cannot help,
        // and the many failed writes are told as one message.
        return decoders.take() == ReadableOfMixed && faults.messages.size() == 1 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

TEST(PhotoIdCacheTest, TwoCachesWritingAtOnceLoseNothing)
{
    TempFolder temp;
    const std::string file = temp / "ids.sqlite";
    PhotoIdCacheOptions options = testOptions();
    // Small batches make the two connections take turns at the write lock often. The 10 s of
    // patience turn each clash into a wait instead of a fault, and pruning is off because the
    // paths name no real files.
    options.batchSize = 50;
    options.busyTimeout = 10s;
    options.pruneSlice = 0;
    constexpr int PerWriter = 3000;
    const auto identity = [](int writer, int i) {
        // No two entries share an inode: writer 1 starts at 100,001, writer 2 ends at 203,000, and
        // 3000 entries each stay well below the gap of 100,000. Sharing one could let an entry be
        // found for the wrong path.
        return FileIdentity{7, std::uint64_t(writer) * 100000 + std::uint64_t(i) + 1, 100, 5};
    };
    const auto pathOf = [](int writer, int i) {
        return "/gone/" + std::to_string(writer) + "/" + std::to_string(i) + ".jpg";
    };
    Faults faults;
    {
        // Two connections, and two threads writing through the first.
        PhotoIdCache first(file, faults.sink(), options);
        PhotoIdCache second(file, faults.sink(), options);
        // Declared after both caches, so the threads are joined before the caches are destroyed.
        // Each cache then writes out what is still waiting in its last batch.
        std::vector<std::jthread> writers;
        for (int writer = 0; writer < 3; ++writer) {
            writers.emplace_back([&, writer] {
                // Writers 0 and 2 share the first cache, which tries its own locking; writer 1
                // competes with them through the second, which tries SQLite's.
                PhotoIdCache& cache = writer == 1 ? second : first;
                for (int i = 0; i < PerWriter; ++i) {
                    CachedPhoto photo;
                    photo.identity = identity(writer, i);
                    photo.line = MadePhoto::Line::Data;
                    photo.id.fill(i % 256);
                    cache.store(pathOf(writer, i), photo);
                }
            });
        }
    }
    EXPECT_TRUE(faults.messages.empty());
    // A third cache opened after the others have ended, so the lookups find only what really
    // reached the file.
    PhotoIdCache cache(file, faults.sink(), options);
    int found = 0;
    for (int writer = 0; writer < 3; ++writer) {
        for (int i = 0; i < PerWriter; ++i) {
            const std::optional<CachedPhoto> photo = cache.lookup(pathOf(writer, i), identity(writer, i));
            // The ID was filled with i % 256, so for i = 300 each of its values is 44. Checking
            // one of them shows that the entry belongs to its path and was not mixed up with
            // another thread's.
            found += photo && photo->id[11] == i % 256;
        }
    }
    EXPECT_EQ(found, 3 * PerWriter);
}

TEST(PhotoIdCacheTest, PruningRemovesEntriesThatCanNoLongerMatchAndKeepsTheRest)
{
    TempFolder photos;
    TempFolder temp;
    std::vector<std::string> paths;
    std::filesystem::create_directory(photos / "sub0");
    std::filesystem::create_directory(photos / "sub1");
    for (int i = 0; i < 10; ++i) {
        // Even numbers go to sub0 and odd ones to sub1, so that all of sub1 can vanish later while
        // sub0 stays.
        paths.push_back(photos / ("sub" + std::to_string(i % 2) + "/" + std::to_string(i) + ".jpg"));
        test::writeGradientJpeg(paths.back(), 20, 20);
    }
    PhotoIdCacheOptions options = testOptions();
    // Pruning is left to the explicit calls below, so the counts they return are the whole of what
    // was removed.
    options.pruneSlice = 0;
    auto cache = std::make_shared<PhotoIdCache>(temp / "ids.sqlite", nullptr, options);
    (void)makeAll(paths, cachingPhotoMakers(nullptr, cache), temp.path());
    // An entry of a drive that is not there now: its folder is gone, and it was on another device.
    cache->store("/media/nobody/drive/photo.jpg", {{12345, 1, 1, 1}});
    cache->flush();

    std::filesystem::remove(paths[2]);                  // deleted
    // Written under another name and moved over the old photo, so the path still exists but leads
    // to a file with another inode. Its entry can no longer match.
    test::writeGradientJpeg(paths[4] + ".new", 21, 20); // replaced
    std::filesystem::rename(paths[4] + ".new", paths[4]);
    std::filesystem::remove(paths[9]); // deleted with its folder
    std::filesystem::remove(paths[7]);
    std::filesystem::remove(paths[5]);
    std::filesystem::remove(paths[3]);
    std::filesystem::remove(paths[1]);
    // The folder goes as well. Its entries must still be pruned, although the entry of the absent
    // drive, whose folder is missing too, is kept: the drive's entry names a device that is not
    // there.
    std::filesystem::remove(photos / "sub1");
    const std::set<std::size_t> gone{1, 2, 3, 4, 5, 7, 9};

    // A slice at a time, going round; the second round finds nothing more.
    std::size_t removed = 0;
    // Eleven entries, ten photos and the one of the drive, and four slices of 3 make 12, so each
    // entry is looked at once at least.
    for (int slice = 0; slice < 4; ++slice)
        removed += cache->prune(3);
    EXPECT_EQ(removed, gone.size());
    // Nothing is left to remove, not even with a slice larger than the file, so kept entries are
    // not dropped on a second look.
    EXPECT_EQ(cache->prune(100), 0u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        struct stat status {};
        if (gone.contains(i))
            continue;
        ASSERT_EQ(::stat(paths[i].c_str(), &status), 0);
        EXPECT_TRUE(cache->lookup(paths[i], fileIdentityOf(status)).has_value());
    }
    EXPECT_TRUE(cache->lookup("/media/nobody/drive/photo.jpg", {12345, 1, 1, 1}).has_value());
}

TEST(PhotoIdCacheTest, AFailureIsKeptOnlyWhenTheDecoderRefusesTheFile)
{
    TempFolder photos;
    TempFolder temp;
    const std::string good = photos / "good.jpg";
    test::writeGradientJpeg(good, 40, 30);
    const std::string bomb = photos / "bomb.jpg";
    // A 16 x 16 photo whose frame header claims 4000 x 4000. The file is small, but decoding it
    // needs memory for the size it claims.
    test::writeFile(
        bomb,
        test::withFrameSize(
            test::encodeJpeg(16, 16, {}, [](int x, int y) { return test::gradientPixel(x, y, 16, 16); }), 4000, 4000));
    auto cache = std::make_shared<PhotoIdCache>(temp / "ids.sqlite", nullptr, testOptions());

    // A maker that fails a sound photo, as a full temporary folder would.
    std::atomic<int> made{0};
    const PhotoMakerFactory failing = [&made](const PhotoMakerSetup&) {
        class Failing : public PhotoMaker {
        public:
            explicit Failing(std::atomic<int>& made) : made_(made) {}
            MadePhoto make(const std::string& path, std::stop_token) override
            {
                ++made_;
                MadePhoto photo;
                photo.path = path;
                photo.line = MadePhoto::Line::Failure;
                struct stat status {};
                ::stat(path.c_str(), &status);
                // With a real identity the photo looks like one that was read, so the empty
                // identity cannot be the reason why its failure is not kept.
                photo.identity = fileIdentityOf(status);
                return photo;
            }

        private:
            std::atomic<int>& made_;
        };
        return std::make_unique<Failing>(made);
    };
    // Builds a new maker for each call with the memory limit to try, all on the same cache. The
    // flush makes sure that the next call meets what this one stored.
    const auto makeOne = [&](const PhotoMakerFactory& inner, const std::string& path, std::uint64_t limit) {
        PhotoMakerSetup setup;
        setup.tempDir = temp.path();
        setup.memoryLimit = limit;
        const MadePhoto photo = cachingPhotoMakers(inner, cache)(setup)->make(path, {});
        cache->flush();
        return photo.line;
    };
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(makeOne(failing, good, 1 << 30), MadePhoto::Line::Failure);
    EXPECT_EQ(made, 2) << "a failure the decoder does not confirm is made again";

    // 4000 x 4000 needs about 48 MB: it fails under 40 MB, not under 1 GB.
    CountedDecoders decoders;
    // A kept failure holds for the limit it happened under and for lower ones. The 48,000,000
    // bytes do not fit into 40 << 20, which is 41,943,040; at 20 << 20 the answer is known without
    // a read; at 1 << 30 it may succeed, so the photo is decoded again.
    const struct {
        std::uint64_t limit;
        MadePhoto::Line line;
        int reads;
    } runs[] = {
        {40 << 20, MadePhoto::Line::Failure, 1},
        {20 << 20, MadePhoto::Line::Failure, 0},
        {1 << 30, MadePhoto::Line::Data, 1},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.limit);
        EXPECT_EQ(makeOne(decoders.factory(), bomb, run.limit), run.line);
        EXPECT_EQ(decoders.take(), run.reads);
    }
}

TEST(PhotoIdCacheTest, AnotherProgramsFileIsRefusedAndNeverAltered)
{
    TempFolder temp;
    const std::string database = temp / "theirs.sqlite";
    // Comes close to a cache of this program: it has a table named photo and a user_version of 1,
    // the same as the first layout. Its columns are others, so it must not be taken for one.
    execOn(database, "CREATE TABLE photo(name TEXT, taken INTEGER); INSERT INTO photo VALUES ('x', 1); "
                     "PRAGMA user_version = 1");
    const std::string marked = temp / "marked.sqlite";
    // Has a table meta of the right name, but its application id says that it belongs to another
    // program.
    execOn(marked, "PRAGMA application_id = 7; CREATE TABLE meta(name TEXT PRIMARY KEY, value)");
    const std::string text = temp / "notes.txt";
    test::writeFile(text, "my shopping list, not a database");
    for (const std::string& file : {database, marked, text}) {
        SCOPED_TRACE(file);
        const std::string before = test::readFile(file);
        Faults faults;
        {
            auto cache = std::make_shared<PhotoIdCache>(file, faults.sink(), testOptions());
            // The cache is off from the start, yet a photo is still made through it, to show that
            // a later store does not touch the file either.
            EXPECT_EQ(cache->state(), PhotoIdCache::State::Off);
            TempFolder photos;
            test::writeGradientJpeg(photos / "a.jpg", 20, 20);
            (void)makeAll({photos / "a.jpg"}, cachingPhotoMakers(nullptr, cache), temp.path());
        }
        // Compared byte for byte after the cache has ended. Even a switch to WAL mode would change
        // the header, and a -wal file left beside it would be a trace as well.
        EXPECT_EQ(test::readFile(file), before);
        EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
        ASSERT_EQ(faults.messages.size(), 1u);
        // The whole text is compared, so a change of the wording in the cache has to be made here
        // too.
        EXPECT_EQ(faults.messages[0], "Photo-ID cache \"" + file +
                                          "\" is not a photo-ID cache of this program and is left as it is; photos are "
                                          "decoded as if there were none");
    }
}

TEST(PhotoIdCacheTest, OurFirstLayoutIsRecognisedAndMadeAnew)
{
    TempFolder temp;
    const std::string file = temp / "ids.sqlite";
    // This layout has no application id, so only its tables and their columns show that the file
    // is one of this program's. It also lacks the columns for the change time and the cells, so
    // its entries cannot be carried over.
    execOn(file, "CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID; "
                 "CREATE TABLE photo(path BLOB PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL, "
                 "size INTEGER NOT NULL, modified_ns INTEGER NOT NULL, line INTEGER NOT NULL, shown INTEGER NOT NULL, "
                 "width INTEGER NOT NULL, height INTEGER NOT NULL, id BLOB NOT NULL, damaged INTEGER NOT NULL, "
                 "failed_under_limit INTEGER NOT NULL) WITHOUT ROWID; "
                 "INSERT INTO meta VALUES ('decoder', 'libjpeg-turbo 1, pixels 0'); PRAGMA user_version = 1");
    Faults faults;
    {
        const PhotoIdCache cache(file, faults.sink(), testOptions());
        EXPECT_EQ(cache.state(), PhotoIdCache::State::ReadWrite);
    }
    // Replacing an old layout is expected and must not be told as a fault.
    EXPECT_TRUE(faults.messages.empty());
    EXPECT_EQ(countOf(file, "PRAGMA application_id"), 0x4b6c7643);
    EXPECT_EQ(countOf(file, "PRAGMA user_version"), 3);
}

TEST(PhotoIdCacheTest, RenamingATreeOnEveryRunKeepsTheCacheNearTheSizeOfTheTree)
{
    TempFolder photos;
    TempFolder temp;
    constexpr int Photos = 40;
    std::filesystem::create_directory(photos / "tree0");
    for (int i = 0; i < Photos; ++i)
        test::writeGradientJpeg(photos / ("tree0/" + std::to_string(i) + ".jpg"), 10 + i % 5, 10);
    PhotoIdCacheOptions options = testOptions();
    // Each run may look at just 10 entries while 40 photos move, so pruning alone is slower than
    // the renaming. Entries also have to follow their files to the new path.
    options.pruneSlice = 10;
    const std::string file = temp / "ids.sqlite";
    for (int run = 0; run < 6; ++run) {
        // From the second run on the tree gets a new name first, so none of the paths asked for
        // was seen before, though all the files were.
        if (run > 0)
            std::filesystem::rename(photos / ("tree" + std::to_string(run - 1)),
                                    photos / ("tree" + std::to_string(run)));
        std::vector<std::string> paths;
        for (int i = 0; i < Photos; ++i)
            paths.push_back(photos / ("tree" + std::to_string(run) + "/" + std::to_string(i) + ".jpg"));
        (void)makeAll(paths, cachingPhotoMakers(nullptr, std::make_shared<PhotoIdCache>(file, nullptr, options)),
                      temp.path());
    }
    // If every name a photo ever had kept its entry, six runs would leave 240 of them. The bound
    // is 120, three times the tree.
    EXPECT_LE(countOf(file, "SELECT count(*) FROM photo"), 3 * Photos);
}

// The work lines alone, as a run that wants no cells sees them.
std::vector<std::string> linesOf(const std::vector<Outcome>& outcomes)
{
    std::vector<std::string> lines;
    for (const Outcome& outcome : outcomes)
        lines.push_back(outcome.line);
    return lines;
}

TEST(PhotoIdCacheTest, ACacheOfThePreviousLayoutKeepsItsPhotoIdsAndGetsCellsByOneMoreDecode)
{
    TempFolder photos;
    TempFolder temp;
    const std::vector<std::string> paths = mixedPhotos(photos);
    const std::vector<Outcome> plain = makeUncached(paths, temp.path());
    // Counts the photos that have cells. These are the ones that must be decoded once more when an
    // old file without cells is asked for them.
    const auto dataLines = static_cast<int>(
        std::count_if(plain.begin(), plain.end(), [](const Outcome& outcome) { return outcome.cells.has_value(); }));
    ASSERT_GT(dataLines, 0);
    const std::string file = temp / "ids.sqlite";
    CountedDecoders decoders;
    Faults faults;
    // Opens the cache anew on each call, because the layout is checked and brought up to date when
    // the file is opened.
    const auto run = [&](CellsWanted cells) {
        return makeAll(paths,
                       cachingPhotoMakers(decoders.factory(),
                                          std::make_shared<PhotoIdCache>(file, faults.sink(), testOptions()), cells),
                       temp.path());
    };
    EXPECT_EQ(run(CellsWanted::Yes), plain);
    ASSERT_EQ(decoders.take(), ReadableOfMixed);
    // The file as the previous layout wrote it: the same table without the two last columns.
    execOn(file, "ALTER TABLE photo DROP COLUMN cells; ALTER TABLE photo DROP COLUMN fine; PRAGMA user_version = 2");

    // Only the lines are compared, since the old entries have no cells to give. A run that wants
    // none must take such an entry as a hit.
    EXPECT_EQ(linesOf(run(CellsWanted::No)), linesOf(plain));
    EXPECT_EQ(decoders.take(), 0) << "the photo-IDs were kept";
    EXPECT_EQ(countOf(file, "PRAGMA user_version"), 3);
    // Now the missing cells make those entries misses, once. Failures and photos without a data
    // line have no cells to lack, so they are not read again, and the last run reads nothing at
    // all.
    EXPECT_EQ(run(CellsWanted::Yes), plain);
    EXPECT_EQ(decoders.take(), dataLines) << "only the photos with a data line lack their cells";
    EXPECT_EQ(run(CellsWanted::Yes), plain);
    EXPECT_EQ(decoders.take(), 0);
    EXPECT_TRUE(faults.messages.empty());
}

CachedPhoto cachedWithCells(std::uint64_t inode, std::uint8_t shade)
{
    CachedPhoto photo;
    // The size goes with the inode too, so entries made from different inodes differ in two parts
    // of their identity.
    photo.identity = {1, inode, 1000 + inode, 1'000'000'000, 1'000'000'000};
    photo.line = MadePhoto::Line::Data;
    photo.shown = true;
    photo.width = 640;
    photo.height = 480;
    OrientationCells cells{};
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<std::uint8_t>(shade + i);
    photo.cells = cells;
    // Worked out from the cells, so that the ID and the cells of an entry agree as they do for a
    // real photo.
    photo.id = photoIdOfCells(cells);
    return photo;
}

TEST(PhotoIdCacheTest, AFinerSignatureStaysBesideItsOwnFileOnly)
{
    TempFolder temp;
    const std::string file = temp / "ids.sqlite";
    // The byte E9 followed by a letter is not valid UTF-8. A path is any string of bytes, and the
    // cache has to keep and find it unchanged.
    const std::string path = "/photos/lat\xe9in.jpg";
    const CachedPhoto photo = cachedWithCells(7, 10);
    const FineSignatureBytes fine(192, 0x5a);
    FileIdentity other = photo.identity;
    // One nanosecond is enough to make it another file.
    other.modifiedNs += 1;
    {
        PhotoIdCache cache(file, nullptr, testOptions());
        cache.store(path, photo);
        cache.storeFineSignature(path, photo.identity, fine);
        // A signature is kept only beside an entry for the same file. This path has no entry, and
        // the count of 1 below shows that none was made for it.
        cache.storeFineSignature("/photos/no entry.jpg", photo.identity, fine);
    }
    // Opened again, so the signature must have come through the file and not from the first
    // cache's memory.
    PhotoIdCache cache(file, nullptr, testOptions());
    EXPECT_EQ(cache.fineSignature(path, photo.identity), fine);
    EXPECT_FALSE(cache.fineSignature(path, other)) << "another file at the path";
    EXPECT_FALSE(cache.fineSignature("/photos/no entry.jpg", photo.identity));
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM photo"), 1);

    // Kept again for the same file (as a hit under a new name or a confirmed one is), it stays.
    cache.store(path, photo);
    cache.flush();
    EXPECT_EQ(cache.fineSignature(path, photo.identity), fine);
    // A signature for another file than the entry's is not kept.
    cache.storeFineSignature(path, other, FineSignatureBytes(192, 1));
    cache.flush();
    EXPECT_EQ(cache.fineSignature(path, photo.identity), fine);
    // Another file at the path takes the entry, and the signature goes with the old file.
    CachedPhoto changed = photo;
    changed.identity = other;
    cache.store(path, changed);
    cache.flush();
    // Neither identity may find the signature now: the new file has none yet, and the old file has
    // lost its entry.
    EXPECT_FALSE(cache.fineSignature(path, other));
    EXPECT_FALSE(cache.fineSignature(path, photo.identity));
    const auto stored = cache.storedCells({path});
    ASSERT_EQ(stored.size(), 1U);
    ASSERT_TRUE(stored[0]);
    EXPECT_EQ(stored[0]->identity, other);
    EXPECT_TRUE(stored[0]->fine.empty());
}

// A few paths are looked up one by one, many found in one pass over the file: the same answer.
TEST(PhotoIdCacheTest, TheCellsOfFewOrManyPhotosAreReadAlike)
{
    TempFolder temp;
    PhotoIdCache cache(temp / "ids.sqlite", nullptr, testOptions());
    std::vector<std::string> paths;
    std::unordered_map<std::string, StoredCells> expected;
    for (std::uint64_t i = 0; i < 60; ++i) {
        // Half of the paths hold a byte that is not valid UTF-8, so both ways of reading have to
        // compare paths as bytes.
        const std::string path = "/photos/" + std::to_string(i) + (i % 2 == 0 ? "-lat\xe9in.jpg" : ".jpg");
        paths.push_back(path);
        CachedPhoto photo = cachedWithCells(i + 1, static_cast<std::uint8_t>(i));
        // Of each five photos, the ones with remainder 0 and 4 have cells, 24 of the 60. The
        // others stand for the three ways an entry can lack them, and storedCells must answer such
        // a path like one it never kept.
        if (i % 5 == 1) {
            photo.cells.reset(); // kept before cells were
        } else if (i % 5 == 2) {
            photo.line = MadePhoto::Line::Failure;
            photo.cells.reset();
            photo.reason = "damaged";
        } else if (i % 5 == 3) {
            photo.line = MadePhoto::Line::None; // too small for a photo-ID
            photo.cells.reset();
        }
        cache.store(path, photo);
        if (!photo.cells)
            continue;
        // Only photos with cells get this far, so a path missing from expected means that no
        // answer is the right answer.
        StoredCells& stored = expected[path];
        stored.identity = photo.identity;
        stored.cells = *photo.cells;
        if (i % 3 == 0) {
            stored.fine = FineSignatureBytes(192, static_cast<std::uint8_t>(i));
            cache.storeFineSignature(path, photo.identity, stored.fine);
        }
    }
    const auto expectFound = [&expected](const std::vector<std::string>& asked,
                                         const std::vector<std::optional<StoredCells>>& found, bool withFine) {
        // One answer for each path asked, at the same place, so a path asked twice is answered
        // twice and one without cells leaves an empty place.
        ASSERT_EQ(found.size(), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            SCOPED_TRACE(asked[i]);
            const auto kept = expected.find(asked[i]);
            ASSERT_EQ(found[i].has_value(), kept != expected.end());
            if (!found[i])
                continue;
            EXPECT_EQ(found[i]->identity, kept->second.identity);
            EXPECT_EQ(found[i]->cells, kept->second.cells);
            // When the signatures are not asked for, the bytes must stay empty even if the file
            // holds some.
            EXPECT_EQ(found[i]->fine, withFine ? kept->second.fine : FineSignatureBytes());
        }
    };
    // Some paths asked twice, one never kept, out of the file's order.
    std::vector<std::string> asked(paths.rbegin() + 20, paths.rend());
    asked.emplace_back("/photos/not kept.jpg");
    asked.push_back(paths[4]);
    asked.push_back(paths[0]);
    for (const bool withFine : {true, false}) {
        SCOPED_TRACE(withFine ? "with the finer signatures" : "cells only");
        expectFound(asked, cache.storedCells(asked, withFine), withFine);
        std::vector<std::string> many = asked;
        // Thirty thousand unknown paths push the request over to the single pass. paths[4] comes
        // once more at the very end, far from its first place, and must still be answered there.
        for (int i = 0; i < 30000; ++i)
            many.push_back("/elsewhere/" + std::to_string(i) + ".jpg");
        many.push_back(paths[4]);
        expectFound(many, cache.storedCells(many, withFine), withFine);
    }
    // Asking for nothing gives an empty list, not a reading of the whole file.
    EXPECT_TRUE(cache.storedCells({}).empty());
}

} // namespace
} // namespace kelvara
