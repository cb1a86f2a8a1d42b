// What Make found for each photo, kept in one SQLite file between runs, so a photo whose file
// is unchanged is not decoded again. An entry is keyed by the path and by the file the decoder
// read (device, inode, size, modification time in nanoseconds); any difference is a miss. The
// file also records which decoder made its values, and starts empty when that differs.
//
// The cache is an aid, never a cause of failure: when its file is damaged, locked, read-only
// or on a full disk, it says so once through the fault sink and goes on as a read-only cache
// or as none at all. A damaged file is left to whoever holds it and a new one takes its name.
// A file that is not this program's cache (PRAGMA application_id, or the first layout's tables)
// is never altered: the cache is off, and says so.
//
// Safe to use from several threads at once: one connection behind a mutex, writes gathered
// and committed in batches (one short transaction each), so two programs may share the file.
#pragma once

#include "platform/ContentHash.h"
#include "platform/FileIdentity.h"
#include "photoid/MadePhoto.h"
#include "photoid/OrientationCells.h"
#include "photoid/PhotoId.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvara {

// The outcome of one photo, all that a work line and the command line need of it.
struct CachedPhoto {
    FileIdentity identity; // the file the decoder read
    MadePhoto::Line line = MadePhoto::Line::None;
    bool shown = false;
    int width = 0;
    int height = 0;
    PhotoId id{};
    // The cells of every orientation; none for a photo with no data line, and for an entry kept
    // before they were.
    std::optional<OrientationCells> cells{};
    // The decoder itself refused the file (damaged, or too large for failedUnderLimit).
    bool damaged = false;
    // A failure holds only for memory limits up to this one; 0 for an outcome that is no failure.
    std::uint64_t failedUnderLimit = 0;
    // Why the photo failed, as the decoder said; "" for an outcome that is no failure.
    std::string reason{};
    // The hash of the bytes the decoder read, where known.
    std::optional<ContentHash> content{};
    // The file was changed so shortly before it was read that its times cannot vouch for it:
    // the entry holds only while the file's bytes still have this content. Set by store.
    bool confirm = false;
    // The path the entry was found under: another one than the path looked up when the file
    // was found by its identity after its folder was renamed or moved.
    std::string storedPath{};
};

struct PhotoIdCacheOptions {
    // How long a statement waits for another program's transaction before the cache gives up.
    std::chrono::milliseconds busyTimeout{1000};
    // Outcomes gathered before they are committed together; and the longest they wait.
    std::size_t batchSize = 500;
    std::chrono::milliseconds batchAge{1000};
    // A file modified or changed less than this before it was read is stored with the content
    // it had, which must still match when the entry is next used: a change within the same tick
    // of the file system's clock would leave its times as they were.
    std::chrono::nanoseconds settleTime = std::chrono::seconds(2);
    // Entries close() checks for files gone or changed (see prune): at least this many, and
    // twice as many as the run stored. A slice per run rather than a count of runs an entry went
    // unseen: an entry is only seen through a write per hit, and a photo left out of some runs
    // is still worth keeping. 5000 stats cost a run some tens of milliseconds. 0: no pruning.
    std::size_t pruneSlice = 5000;
};

// The bytes of a photo's finer signature, as its maker gave them: the cache keeps them beside
// the photo's entry without reading them.
using FineSignatureBytes = std::vector<std::uint8_t>;

// What storedCells finds of one photo.
struct StoredCells {
    FileIdentity identity; // the file the cells were made of: the caller checks it is still there
    OrientationCells cells{};
    FineSignatureBytes fine; // empty where none is kept
    int width = 0;           // of the photo as stored
    int height = 0;
};

class PhotoIdCache {
public:
    using FaultSink = std::function<void(const std::string& message)>;

    enum class State { Off, ReadOnly, ReadWrite };

    using Options = PhotoIdCacheOptions;

    // Opens or makes the cache file (and its folder). Never throws for the file's sake: a fault
    // is told to onFault (at most once in the cache's life, from the thread that met it, with
    // the cache's lock held, so it must not call the cache) and leaves the cache degraded.
    explicit PhotoIdCache(std::string file, FaultSink onFault = {}, Options options = {});
    // Commits what is pending and prunes a slice (close).
    ~PhotoIdCache();
    PhotoIdCache(const PhotoIdCache&) = delete;
    PhotoIdCache& operator=(const PhotoIdCache&) = delete;

    // $XDG_CACHE_HOME/kelvara/photo-ids.sqlite (~/.cache/kelvara/ when unset).
    [[nodiscard]] static std::string defaultFile();
    // The decoder this program's values come from: libjpeg-turbo's version, and a hash of what
    // it makes of a few small built-in photos with the program's settings, which differs where
    // its SIMD or floating-point code gives other pixels.
    [[nodiscard]] static std::string decoderFingerprint();

    [[nodiscard]] const std::string& file() const { return file_; }
    [[nodiscard]] State state() const;

    // The outcome stored for this path when its key is exactly identity; else the outcome of
    // the same file (identity) stored under another path. The caller must confirm an entry
    // whose confirm is set by its content before using it.
    [[nodiscard]] std::optional<CachedPhoto> lookup(const std::string& path, const FileIdentity& identity);
    // Keeps photo's outcome for path, to be committed with the next batch. An entry with no
    // identity is not kept, nor one whose file was too fresh when read (Options::settleTime)
    // and whose content is not known.
    void store(const std::string& path, const CachedPhoto& photo);
    // Commits what store gathered.
    void flush();

    // The finer signature kept for path while its entry's key is exactly identity.
    [[nodiscard]] std::optional<FineSignatureBytes> fineSignature(const std::string& path,
                                                                  const FileIdentity& identity);
    // Keeps fine beside path's entry, committed with the next batch, if by then the entry's key
    // is exactly identity; else it is dropped. It stays as long as the entry keeps that key: a
    // store of the same file leaves it, one of another file drops it. Empty bytes are not kept.
    void storeFineSignature(const std::string& path, const FileIdentity& identity, FineSignatureBytes fine);
    // The cells (and finer signature, when withFine) kept for each of paths, in the same places;
    // none where its entry has no cells or there is no entry. The entries are as stored: the
    // caller checks each identity against its file. What store gathered is committed first.
    // Many paths cost one pass over the whole file, few a look-up each.
    [[nodiscard]] std::vector<std::optional<StoredCells>> storedCells(const std::vector<std::string>& paths,
                                                                      bool withFine = true);

    // Checks up to maxEntries entries, going on next time where this call ended, and removes
    // those that can never match again: no regular file at the path any more, or one with
    // another identity. Returns how many it removed.
    std::size_t prune(std::size_t maxEntries);
    // flush, then prune a slice; the cache is Off afterwards.
    void close();

private:
    struct Statements;

    // All with mutex_ held. The ints are SQLite's result codes.
    void open();
    int connect();
    int checkWhenDue(bool readOnly);
    int quickCheck();
    int schemaMatches(bool& matches, bool& migratable);
    int readEntry(sqlite3_stmt* statement, const FileIdentity& identity, std::optional<CachedPhoto>& photo);
    [[nodiscard]] bool isRecent(const FileIdentity& identity) const;
    int readySchema(bool readOnly);
    void closeConnection();
    int beginReading();
    int endReading();
    [[nodiscard]] bool startAnew();
    void damaged(int code);
    void readFault(int code);
    void writeFault(int code);
    void fault(const std::string& what, int code);
    void flushLocked();
    void queued(); // after an addition to a pending list
    std::size_t pruneLocked(std::size_t maxEntries);

    std::string file_;
    FaultSink onFault_;
    Options options_;

    mutable std::mutex mutex_;
    // Guarded by mutex_:
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
    State state_ = State::Off;
    bool faultTold_ = false;
    std::vector<std::pair<std::string, CachedPhoto>> pending_;
    struct PendingFine {
        std::string path;
        FileIdentity identity;
        FineSignatureBytes fine;
    };
    std::vector<PendingFine> pendingFine_;
    std::chrono::steady_clock::time_point oldestPending_{};
    std::size_t storedThisRun_ = 0;
    bool reading_ = false; // in a transaction that lookups share
    int lookupsRead_ = 0;
    std::chrono::steady_clock::time_point readingSince_{};
};

} // namespace kelvara
