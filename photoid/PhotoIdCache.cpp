#include "photoid/PhotoIdCache.h"

#include "photoid/DecoderFingerprint.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/SqliteHandles.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <tuple>
#include <functional>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

// The layout of the file and the meaning of its values. Raise it whenever the photo-ID, the
// line rules or the columns change: a file of another version starts empty, but for the one
// before, whose entries are kept.
constexpr int SchemaVersion = 3;
// The layout before the orientation cells and the finer signature: its entries are kept, with
// neither.
constexpr int CellessVersion = 2;
// What marks a file as this program's photo-ID cache ("KlvC"); any other database is left alone.
constexpr std::uint32_t ApplicationId = 0x4b6c7643;
// connect's answer for a file that is not ours, beside SQLite's own result codes.
constexpr int NotOurs = -1;

// ---- SQLite -------------------------------------------------------------------------------

using Statement = SqliteStatement;

int prepare(sqlite3* db, const char* sql, Statement& statement)
{
    sqlite3_stmt* prepared = nullptr;
    const int code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    statement.reset(prepared);
    return code;
}

// Steps a statement that returns no rows and resets it: SQLITE_DONE when it worked.
int run(sqlite3_stmt* statement)
{
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    return code == SQLITE_ROW ? SQLITE_DONE : code;
}

bool isDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::uint64_t unsignedColumn(sqlite3_stmt* statement, int column)
{
    return static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
}

void bindUnsigned(sqlite3_stmt* statement, int index, std::uint64_t value)
{
    sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
}

void bindBytes(sqlite3_stmt* statement, int index, std::string_view bytes)
{
    sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

std::string bytesColumn(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

constexpr int ContentHashBytes = 16;

void bindContent(sqlite3_stmt* statement, int index, const ContentHash& content)
{
    std::array<std::uint8_t, ContentHashBytes> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(content.high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(content.low >> (56 - 8 * i));
    }
    sqlite3_bind_blob(statement, index, bytes.data(), ContentHashBytes, SQLITE_TRANSIENT);
}

ContentHash contentColumn(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    ContentHash content;
    for (std::size_t i = 0; i < 8; ++i) {
        content.high = content.high << 8 | bytes[i];
        content.low = content.low << 8 | bytes[8 + i];
    }
    return content;
}

FileIdentity identityColumns(sqlite3_stmt* statement, int first)
{
    FileIdentity identity;
    identity.device = unsignedColumn(statement, first);
    identity.inode = unsignedColumn(statement, first + 1);
    identity.size = unsignedColumn(statement, first + 2);
    identity.modifiedNs = sqlite3_column_int64(statement, first + 3);
    identity.changedNs = sqlite3_column_int64(statement, first + 4);
    return identity;
}

// The line kinds as the file holds them, apart from the enum's own values.
int lineCode(MadePhoto::Line line)
{
    switch (line) {
    case MadePhoto::Line::None:
        return 0;
    case MadePhoto::Line::Data:
        return 1;
    case MadePhoto::Line::Failure:
        return 2;
    }
    return -1;
}

std::optional<MadePhoto::Line> lineOfCode(int code)
{
    switch (code) {
    case 0:
        return MadePhoto::Line::None;
    case 1:
        return MadePhoto::Line::Data;
    case 2:
        return MadePhoto::Line::Failure;
    default:
        return std::nullopt;
    }
}

// Whether an entry of this identity can still match the file at path. A file gone from a
// folder that is gone too counts as gone only where the nearest folder left is on the entry's
// device: a drive that is not mounted takes its folders with it, and its photos are still there.
bool canStillMatch(const std::string& path, const FileIdentity& identity)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return S_ISREG(status.st_mode) && fileIdentityOf(status) == identity;
    if (errno != ENOENT && errno != ENOTDIR)
        return true; // cannot tell
    std::string folder = folderPart(path);
    while (folder.size() > 1) {
        if (::stat(folder.c_str(), &status) == 0)
            return static_cast<std::uint64_t>(status.st_dev) != identity.device;
        folder = folderPart(std::string_view(folder).substr(0, folder.size() - 1));
    }
    return true;
}

constexpr const char* CreateSchema = R"(
    DROP TABLE IF EXISTS photo;
    DROP TABLE IF EXISTS meta;
    CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;
    CREATE TABLE photo(
        path BLOB PRIMARY KEY,
        device INTEGER NOT NULL,
        inode INTEGER NOT NULL,
        size INTEGER NOT NULL,
        modified_ns INTEGER NOT NULL,
        changed_ns INTEGER NOT NULL,
        line INTEGER NOT NULL,
        shown INTEGER NOT NULL,
        width INTEGER NOT NULL,
        height INTEGER NOT NULL,
        id BLOB NOT NULL,
        damaged INTEGER NOT NULL,
        failed_under_limit INTEGER NOT NULL,
        reason BLOB NOT NULL,
        content BLOB,
        confirm INTEGER NOT NULL,
        cells BLOB,
        fine BLOB
    ) WITHOUT ROWID;
    CREATE INDEX photo_file ON photo(inode, device);
)";

constexpr const char* AddCells = R"(
    ALTER TABLE photo ADD COLUMN cells BLOB;
    ALTER TABLE photo ADD COLUMN fine BLOB;
)";

constexpr int CellsBytes = static_cast<int>(std::tuple_size_v<OrientationCells>);

std::optional<OrientationCells> cellsColumn(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    if (bytes == nullptr || sqlite3_column_bytes(statement, column) != CellsBytes)
        return std::nullopt;
    OrientationCells cells{};
    std::copy(bytes, bytes + CellsBytes, cells.begin());
    return cells;
}

FineSignatureBytes fineColumn(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    return bytes ? FineSignatureBytes(bytes, bytes + sqlite3_column_bytes(statement, column)) : FineSignatureBytes();
}

// Where each of a list of paths first stands in it, by open addressing: a map of nodes costs an
// allocation per path, which for a million paths is most of the time of a pass over the file.
class PathIndex {
public:
    static constexpr std::size_t None = std::numeric_limits<std::size_t>::max();

    explicit PathIndex(const std::vector<std::string>& paths) : paths_(paths)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * paths.size())
            capacity *= 2;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{0, None});
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::size_t hash = std::hash<std::string_view>{}(paths[i]);
            Slot& slot = slots_[probe(paths[i], hash)];
            if (slot.index == None)
                slot = {hash, i};
            else
                repeated_.emplace_back(i, slot.index);
        }
    }

    // The first place of path in the list; None when it is not there.
    [[nodiscard]] std::size_t find(std::string_view path) const
    {
        return slots_[probe(path, std::hash<std::string_view>{}(path))].index;
    }

    // Each place of a path already listed before, with its first place.
    [[nodiscard]] const std::vector<std::pair<std::size_t, std::size_t>>& repeated() const { return repeated_; }

private:
    struct Slot {
        std::size_t hash;
        std::size_t index;
    };

    [[nodiscard]] std::size_t probe(std::string_view path, std::size_t hash) const
    {
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.index == None || (slot.hash == hash && paths_[slot.index] == path))
                return at;
        }
    }

    const std::vector<std::string>& paths_;
    std::size_t mask_ = 0;
    std::vector<Slot> slots_;
    std::vector<std::pair<std::size_t, std::size_t>> repeated_;
};

// What the file at a cache's path is, told from its first 100 bytes alone: nothing yet, a
// SQLite database (and the mark its header holds, which may lag behind its log), or something
// else, which is never ours to touch.
enum class Found { Nothing, Database, SomethingElse };

std::uint32_t bigEndianAt(const unsigned char* bytes, std::size_t offset)
{
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

Found whatIsAt(const std::string& file, std::uint32_t& headerApplicationId)
{
    headerApplicationId = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Found::Nothing : Found::SomethingElse;
    unsigned char header[100] = {};
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t got = regular ? ::pread(fd, header, sizeof header, 0) : -1;
    ::close(fd);
    if (got == 0)
        return Found::Nothing; // made empty, as SQLite makes a new file
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
        return Found::SomethingElse;
    headerApplicationId = bigEndianAt(header, 68);
    return Found::Database;
}

// A pragma's number, as SQLite reads it (through the log).
int pragmaNumber(sqlite3* db, const char* sql, std::int64_t& value)
{
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
            code = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return code;
}

int isOurFirstLayout(sqlite3* db, bool& ours)
{
    // Its two tables and nothing else, and the decoder's row; or no table at all.
    ours = false;
    Statement tables;
    int code = prepare(db,
                       "SELECT count(*), count(*) FILTER (WHERE type = 'table' AND name IN ('meta', 'photo')) "
                       "FROM sqlite_schema",
                       tables);
    if (code != SQLITE_OK)
        return code;
    if (code = sqlite3_step(tables.get()); code != SQLITE_ROW)
        return code;
    const int all = sqlite3_column_int(tables.get(), 0);
    const int known = sqlite3_column_int(tables.get(), 1);
    if (all == 0) {
        ours = true;
        return SQLITE_OK;
    }
    if (all != 2 || known != 2)
        return SQLITE_OK;
    Statement decoder;
    if (code = prepare(db, "SELECT value FROM meta WHERE name = 'decoder'", decoder); code != SQLITE_OK)
        return (code & 0xff) == SQLITE_ERROR ? SQLITE_OK : code;
    code = sqlite3_step(decoder.get());
    ours = code == SQLITE_ROW;
    return code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : code;
}

// Whether the database at file is this program's cache, asked through a connection of its own
// that only reads, so that nothing of another program's file changes, not even its log.
int isOurs(const std::string& file, bool& ours)
{
    ours = false;
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    if (code == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        code = pragmaNumber(db, "PRAGMA application_id", applicationId);
    }
    if (code == SQLITE_OK)
        code = pragmaNumber(db, "PRAGMA user_version", version);
    if (code == SQLITE_OK) {
        ours = static_cast<std::uint32_t>(applicationId) == ApplicationId;
        // The first layout of this cache had no mark: version 1 (or none yet) and its tables tell it.
        if (!ours && applicationId == 0 && version <= 1)
            code = isOurFirstLayout(db, ours);
    }
    sqlite3_close_v2(db);
    return code;
}

} // namespace

// ---- the cache ----------------------------------------------------------------------------

struct PhotoIdCache::Statements {
    Statement lookup;
    Statement lookupFile;
    Statement store;
    Statement begin;
    Statement beginRead;
    Statement commit;
    Statement rollback;
    Statement slice;
    Statement remove;
    Statement readCursor;
    Statement writeCursor;
    Statement fine;
    Statement storeFine;
    Statement cellsOfPath;
    Statement allCells;
};

PhotoIdCache::PhotoIdCache(std::string file, FaultSink onFault, Options options)
    : file_(std::move(file)), onFault_(std::move(onFault)), options_(options)
{
    const std::lock_guard lock(mutex_);
    open();
}

PhotoIdCache::~PhotoIdCache()
{
    close();
}

std::string PhotoIdCache::defaultFile()
{
    return userCacheFolder() + "kelvara/photo-ids.sqlite";
}

std::string PhotoIdCache::decoderFingerprint()
{
    static const std::string fingerprint = computeDecoderFingerprint();
    return fingerprint;
}

PhotoIdCache::State PhotoIdCache::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void PhotoIdCache::fault(const std::string& what, int code)
{
    // Only the first fault is told; later ones only degrade the cache further.
    if (faultTold_)
        return;
    faultTold_ = true;
    if (!onFault_)
        return;
    std::string message = "Photo-ID cache \"" + file_ + "\" " + what;
    if (code != SQLITE_OK)
        message += std::string(" (") + sqlite3_errstr(code) + ")";
    if (state_ == State::Off)
        message += "; photos are decoded as if there were none";
    else if (state_ == State::ReadOnly)
        message += "; it is only read from in this run";
    onFault_(message);
}

void PhotoIdCache::closeConnection()
{
    statements_.reset();
    if (db_ != nullptr)
        sqlite3_close_v2(std::exchange(db_, nullptr));
    state_ = State::Off;
    reading_ = false;
}

int PhotoIdCache::beginReading()
{
    // A statement on its own is a transaction of its own, which costs several system calls:
    // lookups share one for a little while instead. It may miss what another program stored
    // meanwhile, which only costs a decode.
    constexpr int LookupsPerTransaction = 1000;
    constexpr auto TransactionTime = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    if (reading_ && (++lookupsRead_ >= LookupsPerTransaction || now - readingSince_ >= TransactionTime)) {
        if (const int code = endReading(); code != SQLITE_DONE)
            return code;
    }
    if (reading_)
        return SQLITE_DONE;
    const int code = run(statements_->beginRead.get());
    reading_ = code == SQLITE_DONE;
    lookupsRead_ = 0;
    readingSince_ = now;
    return code;
}

int PhotoIdCache::endReading()
{
    if (!reading_)
        return SQLITE_DONE;
    reading_ = false;
    return run(statements_->commit.get());
}

void PhotoIdCache::open()
{
    // The paths of the user's photos are theirs alone: the cache's own folder is made private,
    // as the base directory layout asks of the folders it makes.
    try {
        if (const int error = forcePrivateFolderOf(file_); error != 0)
            throw EFCreateError(folderPart(file_), error);
    } catch (const EKelvaraError& error) {
        fault(std::string("cannot be made: ") + error.what(), SQLITE_OK);
        return;
    }
    const int code = connect();
    if (code == SQLITE_OK)
        return;
    if (code == NotOurs)
        fault("is not a photo-ID cache of this program and is left as it is", SQLITE_OK);
    else if (isDamage(code))
        damaged(code);
    else if (state_ == State::ReadOnly)
        fault("cannot be written", code);
    else
        fault("cannot be opened", code);
}

int PhotoIdCache::connect()
{
    closeConnection();
    std::uint32_t headerApplicationId = 0;
    const Found found = whatIsAt(file_, headerApplicationId);
    if (found == Found::SomethingElse)
        return NotOurs;
    if (found == Found::Database) {
        bool ours = false;
        const int code = isOurs(file_, ours);
        // Damage is ours to deal with only in a file whose header says it is ours.
        if (code != SQLITE_OK && !(isDamage(code) && headerApplicationId == ApplicationId))
            return isDamage(code) ? NotOurs : code;
        if (code == SQLITE_OK && !ours)
            return NotOurs;
        if (code != SQLITE_OK)
            return code;
    }
    int code =
        sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    const auto failed = [this](int failure) {
        closeConnection();
        return failure;
    };
    if (code != SQLITE_OK)
        return failed(code);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, static_cast<int>(options_.busyTimeout.count()));
    const bool readOnly = sqlite3_db_readonly(db_, "main") == 1;

    if (!readOnly) {
        // A lost last batch after a power cut costs a decode, never a wrong value.
        code = sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        if (code != SQLITE_OK)
            return failed(code);
    }
    if (code = readySchema(readOnly); code != SQLITE_OK)
        return failed(code);
    if (code = checkWhenDue(readOnly); code != SQLITE_OK)
        return failed(code);

    auto statements = std::make_unique<Statements>();
    const std::string entry = "SELECT path, device, inode, size, modified_ns, changed_ns, line, shown, width, height, "
                              "id, damaged, failed_under_limit, reason, content, confirm, cells FROM photo ";
    // The same file as the entry's: what depends on its bytes alone stays.
    const std::string sameFile = "photo.device = excluded.device AND photo.inode = excluded.inode AND photo.size = "
                                 "excluded.size AND photo.modified_ns = excluded.modified_ns AND photo.changed_ns = "
                                 "excluded.changed_ns";
    const std::string keyIs = "device = ?2 AND inode = ?3 AND size = ?4 AND modified_ns = ?5 AND changed_ns = ?6";
    const std::pair<Statement*, std::string> sql[] = {
        {&statements->lookup, entry + "WHERE path = ?1"},
        {&statements->lookupFile, entry + "WHERE inode = ?1 AND device = ?2 AND size = ?3 AND modified_ns = ?4 AND "
                                          "changed_ns = ?5 LIMIT 1"},
        {&statements->store,
         "INSERT INTO photo (path, device, inode, size, modified_ns, changed_ns, line, shown, width, height, id, "
         "damaged, failed_under_limit, reason, content, confirm, cells) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
         "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) ON CONFLICT (path) DO UPDATE SET device = excluded.device, inode = "
         "excluded.inode, size = excluded.size, modified_ns = excluded.modified_ns, changed_ns = "
         "excluded.changed_ns, line = excluded.line, shown = excluded.shown, width = excluded.width, height = "
         "excluded.height, id = excluded.id, damaged = excluded.damaged, failed_under_limit = "
         "excluded.failed_under_limit, reason = excluded.reason, content = excluded.content, confirm = "
         "excluded.confirm, cells = CASE WHEN excluded.cells IS NOT NULL THEN excluded.cells WHEN excluded.line = 1 "
         "AND " +
             sameFile + " THEN photo.cells END, fine = CASE WHEN " + sameFile + " THEN photo.fine END"},
        {&statements->begin, "BEGIN IMMEDIATE"},
        {&statements->beginRead, "BEGIN"},
        {&statements->commit, "COMMIT"},
        {&statements->rollback, "ROLLBACK"},
        {&statements->slice, "SELECT path, device, inode, size, modified_ns, changed_ns FROM photo WHERE path > ?1 "
                             "ORDER BY path LIMIT ?2"},
        {&statements->remove, "DELETE FROM photo WHERE path = ?1 AND device = ?2 AND inode = ?3 AND size = ?4 AND "
                              "modified_ns = ?5 AND changed_ns = ?6"},
        {&statements->readCursor, "SELECT value FROM meta WHERE name = 'prune after'"},
        {&statements->writeCursor, "INSERT OR REPLACE INTO meta VALUES ('prune after', ?1)"},
        {&statements->fine, "SELECT fine FROM photo WHERE path = ?1 AND " + keyIs},
        {&statements->storeFine, "UPDATE photo SET fine = ?7 WHERE path = ?1 AND " + keyIs},
        {&statements->cellsOfPath,
         "SELECT path, device, inode, size, modified_ns, changed_ns, cells, fine, width, height FROM photo WHERE path "
         "= ?1"},
        {&statements->allCells, "SELECT path, device, inode, size, modified_ns, changed_ns, cells, fine, width, height "
                                "FROM photo WHERE cells IS "
                                "NOT NULL"},
    };
    for (const auto& [statement, text] : sql) {
        if (code = prepare(db_, text.c_str(), *statement); code != SQLITE_OK)
            return failed(code);
    }
    statements_ = std::move(statements);
    state_ = readOnly ? State::ReadOnly : State::ReadWrite;
    return readOnly ? SQLITE_READONLY : SQLITE_OK;
}

int PhotoIdCache::checkWhenDue(bool readOnly)
{
    // The check reads the whole file: about a second for a million entries. A small file is
    // checked at every opening, a large one once a day; damage met in between shows where it
    // is read, as SQLITE_CORRUPT, and is dealt with there.
    constexpr off_t SmallFile = off_t{16} << 20;
    constexpr sqlite3_int64 Day = sqlite3_int64{24} * 60 * 60;
    struct stat status {};
    const bool small = ::stat(file_.c_str(), &status) != 0 || status.st_size < SmallFile;
    const sqlite3_int64 now = std::time(nullptr);
    if (!small) {
        Statement checked;
        int code = prepare(db_, "SELECT value FROM meta WHERE name = 'checked'", checked);
        if (code == SQLITE_OK)
            code = sqlite3_step(checked.get());
        if (code == SQLITE_ROW) {
            const sqlite3_int64 age = now - sqlite3_column_int64(checked.get(), 0);
            if (age >= 0 && age < Day)
                return SQLITE_OK;
        } else if (code != SQLITE_DONE) {
            return code;
        }
    }
    if (const int code = quickCheck(); code != SQLITE_OK)
        return code;
    if (small || readOnly)
        return SQLITE_OK;
    Statement mark;
    int code = prepare(db_, "INSERT OR REPLACE INTO meta VALUES ('checked', ?1)", mark);
    if (code == SQLITE_OK) {
        sqlite3_bind_int64(mark.get(), 1, now);
        code = run(mark.get());
    }
    // Unmarked (another program writing, say), the file is only checked again next time.
    return isDamage(code) ? code : SQLITE_OK;
}

int PhotoIdCache::quickCheck()
{
    Statement check;
    int code = prepare(db_, "PRAGMA quick_check", check);
    if (code != SQLITE_OK)
        return code;
    code = sqlite3_step(check.get());
    if (code != SQLITE_ROW)
        return code;
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    return verdict && std::string_view(verdict) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
}

int PhotoIdCache::schemaMatches(bool& matches, bool& migratable)
{
    matches = false;
    migratable = false;
    Statement version;
    int code = prepare(db_, "PRAGMA user_version", version);
    if (code != SQLITE_OK)
        return code;
    if (code = sqlite3_step(version.get()); code != SQLITE_ROW)
        return code;
    const int versionFound = sqlite3_column_int(version.get(), 0);
    if (versionFound != SchemaVersion && versionFound != CellessVersion)
        return SQLITE_OK;
    Statement application;
    if (code = prepare(db_, "PRAGMA application_id", application); code != SQLITE_OK)
        return code;
    if (code = sqlite3_step(application.get()); code != SQLITE_ROW)
        return code;
    if (static_cast<std::uint32_t>(sqlite3_column_int(application.get(), 0)) != ApplicationId)
        return SQLITE_OK;
    Statement decoder;
    if (code = prepare(db_, "SELECT value FROM meta WHERE name = 'decoder'", decoder); code != SQLITE_OK)
        return (code & 0xff) == SQLITE_ERROR ? SQLITE_OK : code; // no such table: not ours
    code = sqlite3_step(decoder.get());
    if (code == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(decoder.get(), 0));
        const bool sameDecoder = text && text == decoderFingerprint();
        matches = sameDecoder && versionFound == SchemaVersion;
        migratable = sameDecoder && versionFound == CellessVersion;
        return SQLITE_OK;
    }
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

int PhotoIdCache::readySchema(bool readOnly)
{
    bool matches = false;
    bool migratable = false;
    int code = schemaMatches(matches, migratable);
    if (code != SQLITE_OK || matches)
        return code;
    // Values of another decoder or layout are of no use: start empty.
    if (readOnly)
        return SQLITE_READONLY;
    if (code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); code != SQLITE_OK)
        return code;
    // Another program may have made it anew meanwhile.
    code = schemaMatches(matches, migratable);
    if (code == SQLITE_OK && migratable) {
        // The photo-IDs stay; the entries get their cells when their photos are next decoded.
        code = sqlite3_exec(db_, AddCells, nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) {
            const std::string version = "PRAGMA user_version = " + std::to_string(SchemaVersion);
            code = sqlite3_exec(db_, version.c_str(), nullptr, nullptr, nullptr);
        }
    } else if (code == SQLITE_OK && !matches) {
        code = sqlite3_exec(db_, CreateSchema, nullptr, nullptr, nullptr);
    }
    if (code == SQLITE_OK && !matches && !migratable) {
        Statement decoder;
        code = prepare(db_, "INSERT INTO meta VALUES ('decoder', ?1)", decoder);
        if (code == SQLITE_OK) {
            const std::string fingerprint = decoderFingerprint();
            sqlite3_bind_text(decoder.get(), 1, fingerprint.data(), static_cast<int>(fingerprint.size()),
                              SQLITE_TRANSIENT);
            code = run(decoder.get());
            code = code == SQLITE_DONE ? SQLITE_OK : code;
        }
        if (code == SQLITE_OK) {
            const std::string version =
                "PRAGMA application_id = " + std::to_string(static_cast<std::int32_t>(ApplicationId)) +
                "; PRAGMA user_version = " + std::to_string(SchemaVersion);
            code = sqlite3_exec(db_, version.c_str(), nullptr, nullptr, nullptr);
        }
    }
    if (code == SQLITE_OK)
        code = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK && sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return code;
}

bool PhotoIdCache::startAnew()
{
    closeConnection();
    // Another program may still hold the damaged file open: it keeps it, as its descriptors
    // lead to it whatever its name, and the system removes it once nothing holds it. A new,
    // empty file takes its name, made beside it and moved in at once, so no one ever opens a
    // half-made file. Its journals go, for the new file must never be read through the old
    // one's log; their holders keep theirs too.
    const std::string fresh = file_ + ".new-" + std::to_string(::getpid());
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    for (const char* journal : {"-wal", "-shm", "-journal"})
        (void)::unlink((file_ + journal).c_str());
    if (::rename(fresh.c_str(), file_.c_str()) != 0) {
        (void)::unlink(fresh.c_str());
        return false;
    }
    return true;
}

void PhotoIdCache::damaged(int code)
{
    if (!startAnew()) {
        fault("is damaged and cannot be made anew", code);
        return;
    }
    const int again = connect();
    if (again == SQLITE_OK)
        fault("was damaged and was made anew", code);
    else
        fault("was damaged; a new one cannot be made", again);
}

void PhotoIdCache::readFault(int code)
{
    if (isDamage(code)) {
        damaged(code);
        return;
    }
    closeConnection();
    fault("cannot be read", code);
}

void PhotoIdCache::writeFault(int code)
{
    if (isDamage(code)) {
        damaged(code);
        return;
    }
    state_ = State::ReadOnly;
    fault("cannot be written", code);
}

int PhotoIdCache::readEntry(sqlite3_stmt* statement, const FileIdentity& identity, std::optional<CachedPhoto>& photo)
{
    const int code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
        const std::optional<MadePhoto::Line> line = lineOfCode(sqlite3_column_int(statement, 6));
        const int contentBytes = sqlite3_column_bytes(statement, 14);
        const bool confirm = sqlite3_column_int(statement, 15) != 0;
        if (identityColumns(statement, 1) == identity && line &&
            sqlite3_column_bytes(statement, 10) == PhotoIdValueCount &&
            (contentBytes == ContentHashBytes || (contentBytes == 0 && !confirm))) {
            photo.emplace();
            photo->storedPath = bytesColumn(statement, 0);
            photo->identity = identity;
            photo->line = *line;
            photo->shown = sqlite3_column_int(statement, 7) != 0;
            photo->width = sqlite3_column_int(statement, 8);
            photo->height = sqlite3_column_int(statement, 9);
            const auto* id = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 10));
            std::copy(id, id + PhotoIdValueCount, photo->id.begin());
            photo->damaged = sqlite3_column_int(statement, 11) != 0;
            photo->failedUnderLimit = unsignedColumn(statement, 12);
            photo->reason = bytesColumn(statement, 13);
            if (contentBytes == ContentHashBytes)
                photo->content = contentColumn(statement, 14);
            photo->confirm = confirm;
            if (*line == MadePhoto::Line::Data)
                photo->cells = cellsColumn(statement, 16);
        }
    }
    sqlite3_reset(statement);
    return code;
}

std::optional<CachedPhoto> PhotoIdCache::lookup(const std::string& path, const FileIdentity& identity)
{
    const std::lock_guard lock(mutex_);
    if (state_ == State::Off)
        return std::nullopt;
    if (const int begun = beginReading(); begun != SQLITE_DONE) {
        readFault(begun);
        return std::nullopt;
    }
    std::optional<CachedPhoto> photo;
    sqlite3_stmt* byPath = statements_->lookup.get();
    bindBytes(byPath, 1, path);
    int code = readEntry(byPath, identity, photo);
    if (code != SQLITE_ROW && code != SQLITE_DONE) {
        readFault(code);
        return std::nullopt;
    }
    if (photo)
        return photo;
    // The same file under another name: its folder was renamed or moved.
    sqlite3_stmt* byFile = statements_->lookupFile.get();
    bindUnsigned(byFile, 1, identity.inode);
    bindUnsigned(byFile, 2, identity.device);
    bindUnsigned(byFile, 3, identity.size);
    sqlite3_bind_int64(byFile, 4, identity.modifiedNs);
    sqlite3_bind_int64(byFile, 5, identity.changedNs);
    code = readEntry(byFile, identity, photo);
    if (code != SQLITE_ROW && code != SQLITE_DONE) {
        readFault(code);
        return std::nullopt;
    }
    return photo;
}

bool PhotoIdCache::isRecent(const FileIdentity& identity) const
{
    if (options_.settleTime.count() <= 0)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const std::int64_t settled = nowNs - static_cast<std::int64_t>(options_.settleTime.count());
    return std::max(identity.modifiedNs, identity.changedNs) > settled;
}

void PhotoIdCache::store(const std::string& path, const CachedPhoto& photo)
{
    if (photo.identity == FileIdentity{} || lineCode(photo.line) < 0)
        return;
    if (!std::all_of(photo.id.begin(), photo.id.end(), [](int value) { return value >= 0 && value <= 255; }))
        return;
    CachedPhoto kept = photo;
    // A file changed within the tick of the clock its times come from keeps its times: its
    // entry is confirmed by its bytes when next used, until its times are old enough to tell.
    kept.confirm = isRecent(photo.identity);
    if (kept.confirm && !kept.content)
        return;
    const std::lock_guard lock(mutex_);
    if (state_ != State::ReadWrite)
        return;
    if (pending_.empty() && pendingFine_.empty())
        oldestPending_ = std::chrono::steady_clock::now();
    pending_.emplace_back(path, std::move(kept));
    queued();
}

void PhotoIdCache::queued()
{
    if (pending_.size() + pendingFine_.size() >= options_.batchSize ||
        std::chrono::steady_clock::now() - oldestPending_ >= options_.batchAge)
        flushLocked();
}

std::optional<FineSignatureBytes> PhotoIdCache::fineSignature(const std::string& path, const FileIdentity& identity)
{
    const std::lock_guard lock(mutex_);
    if (state_ == State::Off)
        return std::nullopt;
    if (const int begun = beginReading(); begun != SQLITE_DONE) {
        readFault(begun);
        return std::nullopt;
    }
    sqlite3_stmt* fine = statements_->fine.get();
    bindBytes(fine, 1, path);
    bindUnsigned(fine, 2, identity.device);
    bindUnsigned(fine, 3, identity.inode);
    bindUnsigned(fine, 4, identity.size);
    sqlite3_bind_int64(fine, 5, identity.modifiedNs);
    sqlite3_bind_int64(fine, 6, identity.changedNs);
    std::optional<FineSignatureBytes> bytes;
    const int code = sqlite3_step(fine);
    if (code == SQLITE_ROW && sqlite3_column_bytes(fine, 0) > 0)
        bytes = fineColumn(fine, 0);
    sqlite3_reset(fine);
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        readFault(code);
    return bytes;
}

void PhotoIdCache::storeFineSignature(const std::string& path, const FileIdentity& identity, FineSignatureBytes fine)
{
    if (identity == FileIdentity{} || fine.empty())
        return;
    const std::lock_guard lock(mutex_);
    if (state_ != State::ReadWrite)
        return;
    if (pending_.empty() && pendingFine_.empty())
        oldestPending_ = std::chrono::steady_clock::now();
    pendingFine_.push_back({path, identity, std::move(fine)});
    queued();
}

std::vector<std::optional<StoredCells>> PhotoIdCache::storedCells(const std::vector<std::string>& paths, bool withFine)
{
    // About where the look-ups cost as much as one pass over a file of 250,000 entries.
    constexpr std::size_t LookupsAtMost = 20000;
    std::vector<std::optional<StoredCells>> found(paths.size());
    const std::lock_guard lock(mutex_);
    flushLocked();
    if (state_ == State::Off || paths.empty())
        return found;
    // One read transaction for the whole answer, begun afresh to see what was just committed.
    int code = endReading();
    if (code == SQLITE_DONE)
        code = beginReading();
    if (code != SQLITE_DONE) {
        readFault(code);
        return found;
    }
    const auto keep = [withFine](sqlite3_stmt* row, std::optional<StoredCells>& stored) {
        const auto* cells = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, 6));
        if (cells == nullptr || sqlite3_column_bytes(row, 6) != CellsBytes)
            return;
        stored.emplace();
        stored->identity = identityColumns(row, 1);
        std::copy(cells, cells + CellsBytes, stored->cells.begin());
        if (withFine)
            stored->fine = fineColumn(row, 7);
        stored->width = sqlite3_column_int(row, 8);
        stored->height = sqlite3_column_int(row, 9);
    };
    if (paths.size() <= LookupsAtMost) {
        sqlite3_stmt* byPath = statements_->cellsOfPath.get();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            sqlite3_bind_blob(byPath, 1, paths[i].data(), static_cast<int>(paths[i].size()), SQLITE_STATIC);
            code = sqlite3_step(byPath);
            if (code == SQLITE_ROW)
                keep(byPath, found[i]);
            sqlite3_reset(byPath);
            if (code != SQLITE_ROW && code != SQLITE_DONE)
                break;
        }
        sqlite3_clear_bindings(byPath);
    } else {
        const PathIndex wanted(paths);
        sqlite3_stmt* all = statements_->allCells.get();
        while ((code = sqlite3_step(all)) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(all, 0));
            const std::string_view path(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(all, 0)));
            if (const std::size_t at = wanted.find(path); at != PathIndex::None)
                keep(all, found[at]);
        }
        sqlite3_reset(all);
        // A path asked again gets what its first place got.
        for (const auto& [index, first] : wanted.repeated())
            found[index] = found[first];
    }
    if (code != SQLITE_ROW && code != SQLITE_DONE) {
        readFault(code);
        found.assign(paths.size(), std::nullopt);
    }
    return found;
}

void PhotoIdCache::flush()
{
    const std::lock_guard lock(mutex_);
    flushLocked();
}

void PhotoIdCache::flushLocked()
{
    const auto batch = std::exchange(pending_, {});
    const auto fines = std::exchange(pendingFine_, {});
    if ((batch.empty() && fines.empty()) || state_ != State::ReadWrite)
        return;
    Statements& s = *statements_;
    int code = endReading();
    if (code == SQLITE_DONE)
        code = run(s.begin.get());
    for (std::size_t i = 0; code == SQLITE_DONE && i < batch.size(); ++i) {
        const auto& [path, photo] = batch[i];
        sqlite3_stmt* store = s.store.get();
        bindBytes(store, 1, path);
        bindUnsigned(store, 2, photo.identity.device);
        bindUnsigned(store, 3, photo.identity.inode);
        bindUnsigned(store, 4, photo.identity.size);
        sqlite3_bind_int64(store, 5, photo.identity.modifiedNs);
        sqlite3_bind_int64(store, 6, photo.identity.changedNs);
        sqlite3_bind_int(store, 7, lineCode(photo.line));
        sqlite3_bind_int(store, 8, photo.shown ? 1 : 0);
        sqlite3_bind_int(store, 9, photo.width);
        sqlite3_bind_int(store, 10, photo.height);
        std::array<std::uint8_t, PhotoIdValueCount> id{};
        std::transform(photo.id.begin(), photo.id.end(), id.begin(),
                       [](int value) { return static_cast<std::uint8_t>(value); });
        sqlite3_bind_blob(store, 11, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(store, 12, photo.damaged ? 1 : 0);
        bindUnsigned(store, 13, photo.failedUnderLimit);
        bindBytes(store, 14, photo.reason);
        if (photo.content)
            bindContent(store, 15, *photo.content);
        else
            sqlite3_bind_null(store, 15);
        sqlite3_bind_int(store, 16, photo.confirm ? 1 : 0);
        if (photo.cells && photo.line == MadePhoto::Line::Data)
            sqlite3_bind_blob(store, 17, photo.cells->data(), CellsBytes, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(store, 17);
        code = run(store);
    }
    // After the entries: a finer signature is kept only beside its own file's entry.
    for (std::size_t i = 0; code == SQLITE_DONE && i < fines.size(); ++i) {
        const PendingFine& pending = fines[i];
        sqlite3_stmt* storeFine = s.storeFine.get();
        bindBytes(storeFine, 1, pending.path);
        bindUnsigned(storeFine, 2, pending.identity.device);
        bindUnsigned(storeFine, 3, pending.identity.inode);
        bindUnsigned(storeFine, 4, pending.identity.size);
        sqlite3_bind_int64(storeFine, 5, pending.identity.modifiedNs);
        sqlite3_bind_int64(storeFine, 6, pending.identity.changedNs);
        sqlite3_bind_blob(storeFine, 7, pending.fine.data(), static_cast<int>(pending.fine.size()), SQLITE_TRANSIENT);
        code = run(storeFine);
    }
    if (code == SQLITE_DONE)
        storedThisRun_ += batch.size();
    if (code == SQLITE_DONE)
        code = run(s.commit.get());
    if (code == SQLITE_DONE)
        return;
    if (sqlite3_get_autocommit(db_) == 0)
        (void)run(s.rollback.get());
    writeFault(code);
}

std::size_t PhotoIdCache::prune(std::size_t maxEntries)
{
    const std::lock_guard lock(mutex_);
    flushLocked();
    return pruneLocked(maxEntries);
}

std::size_t PhotoIdCache::pruneLocked(std::size_t maxEntries)
{
    if (state_ != State::ReadWrite || maxEntries == 0)
        return 0;
    Statements& s = *statements_;
    if (const int ended = endReading(); ended != SQLITE_DONE) {
        readFault(ended);
        return 0;
    }
    std::string start;
    int code = sqlite3_step(s.readCursor.get());
    if (code == SQLITE_ROW)
        start = bytesColumn(s.readCursor.get(), 0);
    sqlite3_reset(s.readCursor.get());
    if (code != SQLITE_ROW && code != SQLITE_DONE) {
        readFault(code);
        return 0;
    }

    // The slice: entries after the cursor, and from the first one on when the end comes first,
    // never going past where it began.
    std::vector<std::pair<std::string, FileIdentity>> entries;
    std::string cursor = start;
    bool wrapped = false;
    while (entries.size() < maxEntries) {
        sqlite3_stmt* slice = s.slice.get();
        const std::size_t wanted = maxEntries - entries.size();
        bindBytes(slice, 1, cursor);
        sqlite3_bind_int64(slice, 2, static_cast<sqlite3_int64>(wanted));
        std::size_t got = 0;
        while ((code = sqlite3_step(slice)) == SQLITE_ROW) {
            std::string path = bytesColumn(slice, 0);
            if (wrapped && path > start)
                break;
            ++got;
            entries.emplace_back(std::move(path), identityColumns(slice, 1));
        }
        sqlite3_reset(slice);
        if (code != SQLITE_ROW && code != SQLITE_DONE) {
            readFault(code);
            return 0;
        }
        if (got == wanted) {
            cursor = entries.back().first;
            break;
        }
        cursor.clear();
        if (wrapped || start.empty())
            break;
        wrapped = true;
    }

    std::vector<const std::pair<std::string, FileIdentity>*> gone;
    for (const auto& entry : entries) {
        if (!canStillMatch(entry.first, entry.second))
            gone.push_back(&entry);
    }
    code = run(s.begin.get());
    for (std::size_t i = 0; code == SQLITE_DONE && i < gone.size(); ++i) {
        sqlite3_stmt* remove = s.remove.get();
        bindBytes(remove, 1, gone[i]->first);
        bindUnsigned(remove, 2, gone[i]->second.device);
        bindUnsigned(remove, 3, gone[i]->second.inode);
        bindUnsigned(remove, 4, gone[i]->second.size);
        sqlite3_bind_int64(remove, 5, gone[i]->second.modifiedNs);
        sqlite3_bind_int64(remove, 6, gone[i]->second.changedNs);
        code = run(remove);
    }
    if (code == SQLITE_DONE) {
        bindBytes(s.writeCursor.get(), 1, cursor);
        code = run(s.writeCursor.get());
    }
    if (code == SQLITE_DONE)
        code = run(s.commit.get());
    if (code == SQLITE_DONE)
        return gone.size();
    if (sqlite3_get_autocommit(db_) == 0)
        (void)run(s.rollback.get());
    writeFault(code);
    return 0;
}

void PhotoIdCache::close()
{
    const std::lock_guard lock(mutex_);
    if (state_ == State::Off)
        return;
    flushLocked();
    // Each entry stored may leave one behind (a renamed folder leaves all of them): twice as many
    // checked as stored keeps the file within a small multiple of the photos still there.
    if (options_.pruneSlice > 0)
        (void)pruneLocked(std::max(options_.pruneSlice, 2 * storedThisRun_));
    if (state_ != State::Off)
        (void)endReading(); // closing ends it in any case
    closeConnection();
}

} // namespace kelvara
