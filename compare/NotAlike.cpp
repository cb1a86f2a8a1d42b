/*
 * Keeps the decisions that certain photos are not duplicates of each other, and drops the pairs
 * they cover from a comparison's results. A SQLite file holds the photos and the pairs of their
 * row ids; load turns these into an index in memory with numbers of its own, while remember and
 * forget each change the file in one transaction and leave decisions already loaded as they are. A
 * photo counts as a decided one when its file identity matches or when its values and size both
 * do, so a decision also reaches copies. removeNotAlikePairs puts each pair of list positions to
 * that index through NotAlikeKeys, which looks a key up once and keeps the answer.
 */
#include "compare/NotAlike.h"

#include "compare/CompareRun.h"
#include "compare/KeyList.h"
#include "compare/PhotoFacts.h"
#include "compare/PhotoSizes.h"
#include "platform/Paths.h"
#include "platform/SqliteHandles.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <sys/stat.h>

namespace kelvara {
namespace {

// Raise it whenever the tables or the meaning of their columns change.
constexpr int LayoutVersion = 1;
// A decision is worth waiting for: another program's write is over within this.
constexpr int BusyTimeoutMs = 5000;

// Folds one more value into a running hash. The result depends on the order of the calls, so a
// hash must mix its fields in a fixed order.
std::uint64_t mixed(std::uint64_t hash, std::uint64_t value)
{
    hash = (hash ^ value) * 0x9e3779b97f4a7c15ULL;
    // A multiplication carries bits upwards only, so the upper half is folded back into the lower
    // one, which would otherwise know nothing of the value's high bits.
    return hash ^ (hash >> 32);
}

// Hashes the four fields that the file stores for an identity. The change time is left out, which
// at worst lets two identities share a bucket.
struct FileHash {
    std::size_t operator()(const FileIdentity& file) const noexcept
    {
        std::uint64_t hash = mixed(0, file.device);
        hash = mixed(hash, file.inode);
        hash = mixed(hash, file.size);
        return static_cast<std::size_t>(mixed(hash, static_cast<std::uint64_t>(file.modifiedNs)));
    }
};

// What a copy of a photo keeps of it: its values and its size.
struct Likeness {
    std::array<int, KeyValueCount> values{};
    std::uint64_t size = 0;
    friend bool operator==(const Likeness&, const Likeness&) = default;
};

// Must take the same two things for storing and for looking up, since numberOf files a photo under
// this key and anyLike searches by it.
Likeness likenessOf(const DecidedPhoto& photo)
{
    return {photo.values, photo.file.size};
}

struct LikenessHash {
    std::size_t operator()(const Likeness& likeness) const noexcept
    {
        std::uint64_t hash = mixed(0, likeness.size);
        // The cast keeps a negative value from being widened with its sign: -1 goes in as
        // 4294967295. Equal values still give equal hashes, which is all the map needs.
        for (const int value : likeness.values)
            hash = mixed(hash, static_cast<std::uint32_t>(value));
        return static_cast<std::size_t>(hash);
    }
};

// One key for a pair whichever way round it is given: the smaller number goes in the upper 32
// bits. Both pairKey(7, 3) and pairKey(3, 7) give 3 * 2^32 + 7 = 12884901895.
std::uint64_t pairKey(std::uint32_t a, std::uint32_t b)
{
    return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

// ---- SQLite -------------------------------------------------------------------------------

using Connection = SqliteConnection;
using Statement = SqliteStatement;

// The UNIQUE constraint brings an index over all sixteen columns, which also serves the search for
// a photo's id. A pair is stored one way round only, the smaller id first, so whoever writes or
// deletes one must order the ids the same way. IF NOT EXISTS makes running this again harmless.
constexpr const char* CreateTables = R"(
    CREATE TABLE IF NOT EXISTS photo(
        id INTEGER PRIMARY KEY,
        device INTEGER NOT NULL,
        inode INTEGER NOT NULL,
        size INTEGER NOT NULL,
        modified_ns INTEGER NOT NULL,
        v1 INTEGER NOT NULL, v2 INTEGER NOT NULL, v3 INTEGER NOT NULL, v4 INTEGER NOT NULL,
        v5 INTEGER NOT NULL, v6 INTEGER NOT NULL, v7 INTEGER NOT NULL, v8 INTEGER NOT NULL,
        v9 INTEGER NOT NULL, v10 INTEGER NOT NULL, v11 INTEGER NOT NULL, v12 INTEGER NOT NULL,
        UNIQUE(device, inode, size, modified_ns, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12)
    );
    CREATE TABLE IF NOT EXISTS pair(
        first INTEGER NOT NULL REFERENCES photo(id),
        second INTEGER NOT NULL REFERENCES photo(id),
        decided INTEGER NOT NULL, -- seconds since 1970, UTC
        PRIMARY KEY(first, second),
        CHECK(first < second)
    ) WITHOUT ROWID;
)";

// This order is a contract: bindPhoto fills parameters ?1 to ?16 by it and photoColumns reads the
// columns back by it. v1 stands fifth and v12 sixteenth, so a change here has to be made in both
// of them and in the search conditions.
constexpr const char* PhotoColumns =
    "device, inode, size, modified_ns, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12";
constexpr int PhotoColumnCount = 4 + KeyValueCount;

// The store's failures, in the error box's words.
class Failure {
public:
    // Keeps a reference to the file name and the bare pointer to the verb, so both must outlive
    // the object. The callers pass the store's own member and a literal.
    Failure(const std::string& file, const char* doing) : file_(file), doing_(doing) {}

    [[noreturn]] void operator()(const std::string& reason) const
    {
        std::string text = reason;
        // The reason follows a full stop, so it starts with a capital: "database is locked" ends
        // up as "Database is locked". The cast to unsigned char is needed because toupper is
        // undefined for negative values, which the bytes of UTF-8 text can be.
        if (!text.empty())
            text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        throw ENotAlikeStoreError(std::string("Cannot ") + doing_ + " the \"Not duplicates\" decisions \"" + file_ +
                                  "\". " + text);
    }
    // Uses the general text for the code, not the connection's last message, so it also works when
    // no connection is at hand.
    [[noreturn]] void operator()(int code) const { (*this)(sqlite3_errstr(code)); }

private:
    const std::string& file_;
    const char* doing_;
};

// Lets the three codes of success through: OK from most calls, ROW and DONE from a step. Anything
// else throws, so callers need to tell only ROW from DONE afterwards.
void check(int code, const Failure& fail)
{
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
        fail(code);
}

Statement prepare(sqlite3* db, const std::string& sql, const Failure& fail)
{
    sqlite3_stmt* prepared = nullptr;
    const int code = sqlite3_prepare_v2(db, sql.c_str(), -1, &prepared, nullptr);
    // Owned before the code is checked, so nothing leaks when check throws. After a failed prepare
    // the pointer is null.
    Statement statement(prepared);
    check(code, fail);
    return statement;
}

// Steps a statement that returns no rows and resets it.
void run(sqlite3_stmt* statement, const Failure& fail)
{
    // The step's own code is kept and checked after the reset. That way the statement is ready for
    // new values even when the step failed; SQLite refuses to bind to one that is still running.
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    check(code, fail);
}

// For SQL without parameters. sqlite3_exec runs each statement of the text in turn, which
// CreateTables needs because it holds two, and any rows are dropped.
void execute(sqlite3* db, const char* sql, const Failure& fail)
{
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), fail);
}

Connection connect(const std::string& file, int flags, const Failure& fail)
{
    sqlite3* opened = nullptr;
    // NOMUTEX leaves out SQLite's lock on the connection, so one connection must not be used by
    // two threads at once. Each store method opens its own and closes it on return.
    const int code = sqlite3_open_v2(file.c_str(), &opened, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails, and that handle has to be closed
    // too, so it is owned before the check.
    Connection db(opened);
    check(code, fail);
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
    return db;
}

// The layout number from the database header. SQLite starts it at 0 in a new database, so 0 means
// that the tables have not been made yet.
int userVersion(sqlite3* db, const Failure& fail)
{
    const Statement statement = prepare(db, "PRAGMA user_version", fail);
    const int code = sqlite3_step(statement.get());
    check(code, fail);
    return code == SQLITE_ROW ? sqlite3_column_int(statement.get(), 0) : 0;
}

void bindPhoto(sqlite3_stmt* statement, const DecidedPhoto& photo)
{
    // SQLite integers are signed 64-bit. A device or inode of 2^63 or more is stored as a negative
    // number, and photoColumns casts it back to the same value; the largest one is stored as -1.
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(photo.file.device));
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(photo.file.inode));
    sqlite3_bind_int64(statement, 3, static_cast<sqlite3_int64>(photo.file.size));
    sqlite3_bind_int64(statement, 4, photo.file.modifiedNs);
    for (int k = 0; k < KeyValueCount; ++k)
        sqlite3_bind_int(statement, 5 + k, photo.values[static_cast<std::size_t>(k)]);
}

// Reads the sixteen columns in the order of PhotoColumns, starting at first. load passes 1 because
// the row id stands in column 0.
DecidedPhoto photoColumns(sqlite3_stmt* statement, int first)
{
    DecidedPhoto photo;
    photo.file.device = static_cast<std::uint64_t>(sqlite3_column_int64(statement, first));
    photo.file.inode = static_cast<std::uint64_t>(sqlite3_column_int64(statement, first + 1));
    photo.file.size = static_cast<std::uint64_t>(sqlite3_column_int64(statement, first + 2));
    photo.file.modifiedNs = sqlite3_column_int64(statement, first + 3);
    for (int k = 0; k < KeyValueCount; ++k)
        photo.values[static_cast<std::size_t>(k)] = sqlite3_column_int(statement, first + 4 + k);
    return photo;
}

// The private folder the file goes in, made when missing: the decisions name the user's
// photos, as the base directory layout asks of the folders it makes.
void makeFolderOf(const std::string& file, const Failure& fail)
{
    // The folder call can fail in two ways, by an exception with its own text or by a returned
    // errno value. Both leave here as the store's error.
    int error = 0;
    try {
        error = forcePrivateFolderOf(file);
    } catch (const EKelvaraError& failure) {
        fail(failure.what());
    }
    if (error != 0)
        fail(systemReason(error));
}

} // namespace

// ---- the decisions in memory ------------------------------------------------------------

struct NotAlikeDecisions::Index {
    // A photo's number is its position here. Photos are only ever appended, so the numbers held in
    // the two maps and in the pairs stay valid.
    std::vector<DecidedPhoto> photos;
    std::unordered_map<FileIdentity, std::vector<std::uint32_t>, FileHash> byFile;
    std::unordered_map<Likeness, std::vector<std::uint32_t>, LikenessHash> byLikeness;
    std::unordered_set<std::uint64_t> pairs; // pairKey of two photos' numbers

    // The photo's number, the photo added when new.
    std::uint32_t numberOf(const DecidedPhoto& photo)
    {
        // One file can have several numbers, one for each set of values it was decided with, so
        // the values are compared within the file's list. The reference stays good below because
        // nothing else is added to byFile meanwhile.
        std::vector<std::uint32_t>& sameFile = byFile[photo.file];
        for (const std::uint32_t number : sameFile)
            if (photos[number].values == photo.values)
                return number;
        // Numbers must fit 32 bits, since pairKey packs two of them into one 64-bit word.
        if (photos.size() >= std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many \"Not duplicates\" decisions");
        const auto number = static_cast<std::uint32_t>(photos.size());
        photos.push_back(photo);
        sameFile.push_back(number);
        byLikeness[likenessOf(photo)].push_back(number);
        return number;
    }

    // The numbers of the decided photos that photo is (some perhaps twice); no copy made.
    template <typename Visit> bool anyLike(const DecidedPhoto& photo, Visit visit) const
    {
        // The file's identity is enough here, whatever the values, so a photo is still known after
        // its values came out differently. The second search finds other files with the same
        // values and size. A photo filed under both keys is visited twice.
        if (const auto found = byFile.find(photo.file); found != byFile.end())
            for (const std::uint32_t number : found->second)
                if (visit(number))
                    return true;
        if (const auto found = byLikeness.find(likenessOf(photo)); found != byLikeness.end())
            for (const std::uint32_t number : found->second)
                if (visit(number))
                    return true;
        return false;
    }

    std::vector<std::uint32_t> like(const DecidedPhoto& photo) const
    {
        std::vector<std::uint32_t> numbers;
        // The visitor returns false each time so that the walk goes through both lists to their
        // end; true would stop it at the first number.
        anyLike(photo, [&numbers](std::uint32_t number) {
            numbers.push_back(number);
            return false;
        });
        // Sorting brings the numbers found by both searches side by side, where unique can drop
        // the repeats.
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        return numbers;
    }

    // Tries each number of one photo against each of the other. Both lists may hold the same
    // number, which does no harm: add stores no pair of a number with itself.
    [[nodiscard]] bool apart(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) const
    {
        for (const std::uint32_t x : a)
            for (const std::uint32_t y : b)
                if (pairs.contains(pairKey(x, y)))
                    return true;
        return false;
    }
};

bool NotAlikeDecisions::empty() const
{
    // Photos alone do not count: adding a photo together with itself leaves an index with one
    // photo and no pair, and that is still empty.
    return !index_ || index_->pairs.empty();
}

void NotAlikeDecisions::add(const DecidedPhoto& a, const DecidedPhoto& b)
{
    // A copy of these decisions shares the index: add to an index of our own then.
    if (!index_)
        index_ = std::make_shared<Index>();
    else if (index_.use_count() > 1)
        index_ = std::make_shared<Index>(*index_);
    // Numbers come from this object's own index, so this has to follow the copying above. Two
    // equal photos get one number and make no pair.
    const std::uint32_t first = index_->numberOf(a);
    const std::uint32_t second = index_->numberOf(b);
    if (first != second)
        index_->pairs.insert(pairKey(first, second));
}

bool NotAlikeDecisions::apart(const DecidedPhoto& a, const DecidedPhoto& b) const
{
    if (empty())
        return false;
    const Index& index = *index_;
    // Nested searches that stop at the first decided pair and build no lists. If A and B were
    // decided and C has A's values and size, then C and B are apart too, as C is found through A's
    // likeness.
    return index.anyLike(a, [&index, &b](std::uint32_t x) {
        return index.anyLike(b, [&index, x](std::uint32_t y) { return index.pairs.contains(pairKey(x, y)); });
    });
}

// ---- the file -----------------------------------------------------------------------------

std::string defaultNotAlikeFile()
{
    // The two parts are joined as they stand, so this relies on the folder's name ending in a
    // slash.
    return userDataFolder() + "kelvara/not-duplicates.sqlite";
}

NotAlikeStore::NotAlikeStore(std::string file) : file_(std::move(file)) {}

NotAlikeDecisions NotAlikeStore::load() const
{
    const Failure fail(file_, "read");
    NotAlikeDecisions decisions;
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0) {
        // No file yet simply means no decisions. Any other error is reported, so that unreadable
        // decisions are not mistaken for none.
        if (errno == ENOENT)
            return decisions;
        fail(systemReason(errno));
    }
    if (!S_ISREG(status.st_mode))
        fail(systemReason(EISDIR));

    // Read-write only so that SQLite may use the WAL's index beside the file; nothing here
    // writes, and a file that is no database is left as it is.
    const Connection db = connect(file_, SQLITE_OPEN_READWRITE, fail);
    // One read transaction around the check and both SELECTs: they see the same state of the file,
    // so a pair written meanwhile cannot turn up without its photos. It ends when the connection
    // closes.
    execute(db.get(), "BEGIN", fail);
    {
        const Statement quickCheck = prepare(db.get(), "PRAGMA quick_check(1)", fail);
        const int code = sqlite3_step(quickCheck.get());
        check(code, fail);
        // The text belongs to the statement and is valid until its next step or its end, so it is
        // compared inside this block. An intact database gives the single row "ok"; the 1 stops
        // the check at the first problem.
        const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(quickCheck.get(), 0));
        if (code != SQLITE_ROW || verdict == nullptr || std::string_view(verdict) != "ok")
            fail(SQLITE_CORRUPT);
    }
    const int version = userVersion(db.get(), fail);
    if (version == 0) // made, but no decision was ever kept in it
        return decisions;
    // A higher number means that columns may have another meaning, so the file is refused instead
    // of misread.
    if (version > LayoutVersion)
        fail("It was written by a later version of this program");

    // Keyed by row id, which can have gaps and has nothing to do with the numbers in the index;
    // add gives those out anew.
    std::unordered_map<sqlite3_int64, DecidedPhoto> photos;
    const Statement photoRows = prepare(db.get(), std::string("SELECT id, ") + PhotoColumns + " FROM photo", fail);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(photoRows.get())) == SQLITE_ROW)
        photos.emplace(sqlite3_column_int64(photoRows.get(), 0), photoColumns(photoRows.get(), 1));
    // The loop ends on DONE or on an error. Without this check a read that broke off would pass
    // for a complete one.
    check(code, fail);
    const Statement pairRows = prepare(db.get(), "SELECT first, second FROM pair", fail);
    while ((code = sqlite3_step(pairRows.get())) == SQLITE_ROW) {
        const auto first = photos.find(sqlite3_column_int64(pairRows.get(), 0));
        const auto second = photos.find(sqlite3_column_int64(pairRows.get(), 1));
        // SQLite does not enforce REFERENCES by default, so a pair naming a missing photo is
        // possible in a damaged file and is caught here.
        if (first == photos.end() || second == photos.end())
            fail(SQLITE_CORRUPT);
        decisions.add(first->second, second->second);
    }
    check(code, fail);
    return decisions;
}

// Records that no two of the given photos are duplicates: four photos make six pairs. Either all
// of it is kept or, when anything fails, none.
void NotAlikeStore::remember(const std::vector<DecidedPhoto>& photos)
{
    if (photos.size() < 2)
        return;
    const Failure fail(file_, "keep");
    makeFolderOf(file_, fail);
    const Connection db = connect(file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, fail);
    // Has to come before BEGIN, as SQLite cannot switch to WAL inside a transaction. The mode
    // stays with the file, so forget need not set it.
    execute(db.get(), "PRAGMA journal_mode = WAL", fail);
    // IMMEDIATE takes the write lock at once, waiting up to the busy timeout. Two programs that
    // find a new file therefore cannot both see version 0 and make the tables.
    execute(db.get(), "BEGIN IMMEDIATE", fail);
    try {
        const int version = userVersion(db.get(), fail);
        if (version > LayoutVersion)
            fail("It was written by a later version of this program");
        if (version == 0) {
            execute(db.get(), CreateTables, fail);
            execute(db.get(), ("PRAGMA user_version = " + std::to_string(LayoutVersion)).c_str(), fail);
        }

        // Parameters ?1 to ?4 are the identity and ?5 to ?16 the values, just as bindPhoto numbers
        // them: for k = 0 this adds v1 = ?5.
        std::string where = " WHERE device = ?1 AND inode = ?2 AND size = ?3 AND modified_ns = ?4";
        for (int k = 0; k < KeyValueCount; ++k)
            where += " AND v" + std::to_string(k + 1) + " = ?" + std::to_string(5 + k);
        std::string places = "?1";
        for (int k = 2; k <= PhotoColumnCount; ++k)
            places += ", ?" + std::to_string(k);
        const Statement find = prepare(db.get(), "SELECT id FROM photo" + where, fail);
        const Statement insertPhoto =
            prepare(db.get(), std::string("INSERT INTO photo(") + PhotoColumns + ") VALUES (" + places + ")", fail);
        const Statement insertPair =
            prepare(db.get(), "INSERT OR IGNORE INTO pair(first, second, decided) VALUES (?1, ?2, ?3)", fail);

        std::vector<sqlite3_int64> ids;
        ids.reserve(photos.size());
        for (const DecidedPhoto& photo : photos) {
            bindPhoto(find.get(), photo);
            const int code = sqlite3_step(find.get());
            // The id is read before the reset, which ends access to the row. The step's code is
            // checked after it, so the statement is ready for the next photo.
            const sqlite3_int64 id = code == SQLITE_ROW ? sqlite3_column_int64(find.get(), 0) : 0;
            sqlite3_reset(find.get());
            check(code, fail);
            if (code == SQLITE_ROW) {
                ids.push_back(id);
                continue;
            }
            bindPhoto(insertPhoto.get(), photo);
            run(insertPhoto.get(), fail);
            // The new row is visible to the next search in this transaction, so a photo given
            // twice gets the same id both times.
            ids.push_back(sqlite3_last_insert_rowid(db.get()));
        }
        const auto now = static_cast<sqlite3_int64>(std::time(nullptr));
        for (std::size_t i = 0; i < ids.size(); ++i)
            for (std::size_t j = i + 1; j < ids.size(); ++j) {
                // For the ids 1, 2, 1 the pair 1, 1 is passed over here, and the second 1, 2 is
                // ignored by the insert, which leaves the time of the first decision in place.
                if (ids[i] == ids[j])
                    continue;
                sqlite3_bind_int64(insertPair.get(), 1, std::min(ids[i], ids[j]));
                sqlite3_bind_int64(insertPair.get(), 2, std::max(ids[i], ids[j]));
                sqlite3_bind_int64(insertPair.get(), 3, now);
                run(insertPair.get(), fail);
            }
        execute(db.get(), "COMMIT", fail);
    } catch (...) {
        // SQLite rolls back by itself after some errors, such as a full disk. Autocommit is 0 only
        // while a transaction is still open, and only then is there something to undo.
        if (sqlite3_get_autocommit(db.get()) == 0)
            (void)sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Takes back the decision for each two of the given photos. Their photo rows stay in the file, so
// a later remember finds the same ids.
void NotAlikeStore::forget(const std::vector<DecidedPhoto>& photos)
{
    // Without a file there is nothing to forget, and opening without CREATE below makes sure that
    // none comes into being.
    if (photos.size() < 2 || !fileExists(file_))
        return;
    const Failure fail(file_, "keep");
    const Connection db = connect(file_, SQLITE_OPEN_READWRITE, fail);
    execute(db.get(), "BEGIN IMMEDIATE", fail);
    try {
        const int version = userVersion(db.get(), fail);
        if (version > LayoutVersion)
            fail("It was written by a later version of this program");
        if (version == 0) {
            // Version 0 has no tables, so preparing the statements below would fail.
            execute(db.get(), "COMMIT", fail);
            return;
        }
        std::string where = " WHERE device = ?1 AND inode = ?2 AND size = ?3 AND modified_ns = ?4";
        for (int k = 0; k < KeyValueCount; ++k)
            where += " AND v" + std::to_string(k + 1) + " = ?" + std::to_string(5 + k);
        const Statement find = prepare(db.get(), "SELECT id FROM photo" + where, fail);
        const Statement removePair = prepare(db.get(), "DELETE FROM pair WHERE first = ?1 AND second = ?2", fail);
        std::vector<sqlite3_int64> ids;
        for (const DecidedPhoto& photo : photos) {
            bindPhoto(find.get(), photo);
            const int code = sqlite3_step(find.get());
            // A photo that is not in the file has no pairs there and is left out, so ids can be
            // shorter than photos.
            if (code == SQLITE_ROW)
                ids.push_back(sqlite3_column_int64(find.get(), 0));
            sqlite3_reset(find.get());
            check(code, fail);
        }
        for (std::size_t i = 0; i < ids.size(); ++i)
            for (std::size_t j = i + 1; j < ids.size(); ++j) {
                // The same order as in remember; the other way round the DELETE would match no
                // row.
                sqlite3_bind_int64(removePair.get(), 1, std::min(ids[i], ids[j]));
                sqlite3_bind_int64(removePair.get(), 2, std::max(ids[i], ids[j]));
                run(removePair.get(), fail);
            }
        execute(db.get(), "COMMIT", fail);
    } catch (...) {
        if (sqlite3_get_autocommit(db.get()) == 0)
            (void)sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// ---- the pairs of a run -------------------------------------------------------------------

namespace {

// A decision knows its file by device, inode, size and modification time: a change of the
// file's status alone (a new link, a chmod) leaves it the same photo.
FileIdentity decidedFileOf(FileIdentity identity)
{
    identity.changedNs = 0;
    return identity;
}

} // namespace

// Reads the identity from the file as it is now, while the values are the caller's. An error in
// reading the file goes on to the caller.
DecidedPhoto decidedPhotoOf(const std::string& path, const std::array<int, KeyValueCount>& values)
{
    return {decidedFileOf(readPhotoFileFacts(path).identity), values};
}

struct NotAlikeKeys::Likes {
    // Each key's decided photos: 0 not asked yet, 1 none (or unreadable), n + 2 the nth of
    // lists.
    std::vector<std::uint32_t> ofKey;
    std::deque<std::vector<std::uint32_t>> lists; // never moves what it holds
    std::string path;
};

NotAlikeKeys::NotAlikeKeys(const NotAlikeDecisions& decisions, const KeyList& keys, PhotoSizes& photos)
    : decisions_(decisions), keys_(keys), photos_(photos), likes_(std::make_unique<Likes>())
{
    // Without decisions ofKey stays empty, so decidedAs must not be called then; apart tests for
    // that first.
    if (!decisions_.empty())
        likes_->ofKey.assign(keys.count(), 0);
}

NotAlikeKeys::~NotAlikeKeys() = default;

// Gives the decided photos that a key stands for, or null when there are none. The first call for
// a key reads its file's facts and searches the index; later calls return the stored answer.
const std::vector<std::uint32_t>* NotAlikeKeys::decidedAs(std::size_t key)
{
    constexpr std::uint32_t Unknown = 0;
    constexpr std::uint32_t Undecided = 1;
    std::uint32_t& state = likes_->ofKey[key];
    if (state == Unknown) {
        // Set before the file is read, so that a file that cannot be read is remembered as
        // undecided and not tried again for each of its pairs.
        state = Undecided;
        DecidedPhoto photo;
        likes_->path.assign(keys_.path(key));
        try {
            photo.file = decidedFileOf(photos_.fileFacts(likes_->path).identity);
        } catch (const EKelvaraError&) {
            return nullptr; // the sets name it
        }
        KeyValues parsed{};
        if (keys_.values(key, parsed)) {
            std::copy(parsed.begin(), parsed.end(), photo.values.begin());
        } else {
            // Matching read these columns already, so they are numbers.
            KeyColumnText buffer{};
            const std::string_view columns = keys_.columns(key, buffer);
            for (int k = 0; k < KeyValueCount; ++k)
                photo.values[static_cast<std::size_t>(k)] = KeyValue(keyValuePosition(k), columns);
        }
        std::vector<std::uint32_t> like = decisions_.index_->like(photo);
        if (!like.empty()) {
            // The number is taken before the list is appended: with two lists present the state
            // becomes 4, and 4 - 2 finds the new one at position 2.
            state = static_cast<std::uint32_t>(likes_->lists.size()) + 2;
            likes_->lists.push_back(std::move(like));
        }
    }
    return state == Undecided ? nullptr : &likes_->lists[state - 2];
}

bool NotAlikeKeys::apart(std::size_t a, std::size_t b)
{
    if (decisions_.empty())
        return false;
    const std::vector<std::uint32_t>* first = decidedAs(a);
    // One undecided photo settles the answer, so the other file's facts are not asked for.
    if (first == nullptr)
        return false;
    // This call may append a list while first still points to an earlier one. That works because
    // appending to a deque leaves references to its elements valid; a vector could move them.
    const std::vector<std::uint32_t>* second = decidedAs(b);
    return second != nullptr && decisions_.index_->apart(*first, *second);
}

// Pairs that remain keep their order, and the keys themselves stay in the list. Nothing is looked
// up when there are no decisions or no pairs.
void removeNotAlikePairs(CompareData& data, const NotAlikeDecisions& decisions, PhotoSizes& photos)
{
    if (decisions.empty() || data.pairs.empty())
        return;
    // One object for the whole run, so that a photo with many pairs is looked up once and not once
    // for each pair.
    NotAlikeKeys keys(decisions, data.keys, photos);
    std::erase_if(data.pairs, [&keys](const AlikePair& pair) { return keys.apart(pair.head, pair.other); });
}

} // namespace kelvara
