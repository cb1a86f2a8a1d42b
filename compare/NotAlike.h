// Pairs of photos a person has said are "Not duplicates": kept between runs, so that such
// a pair never forms a set of copies again, however alike its photos' values are.
#pragma once

#include "compare/ComparisonKey.h"
#include "platform/Errors.h"
#include "platform/FileIdentity.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvara {

struct CompareData;
class KeyList;
class PhotoSizes;

// $XDG_DATA_HOME/kelvara/not-duplicates.sqlite (~/.local/share/kelvara/ when unset or
// relative): a person's decisions are data, not a cache that may be thrown away.
std::string defaultNotAlikeFile();

// A photo as a decision knows it. The same photo is the same file unchanged (device,
// inode, size and modification time), or a file of the same size and values: the photo
// moved or copied since.
struct DecidedPhoto {
    FileIdentity file;
    std::array<int, KeyValueCount> values{};
    friend bool operator==(const DecidedPhoto&, const DecidedPhoto&) = default;
};

// The decisions in memory. Copies share what they hold until one of them is added to.
class NotAlikeDecisions {
public:
    [[nodiscard]] bool empty() const;
    // a and b are not duplicates of each other.
    void add(const DecidedPhoto& a, const DecidedPhoto& b);
    // A decision holds a and b apart (either way round). Asked once per pair of a run, so
    // it costs a few hash look-ups whatever the number of decisions.
    [[nodiscard]] bool apart(const DecidedPhoto& a, const DecidedPhoto& b) const;

private:
    struct Index;
    friend class NotAlikeKeys;

    std::shared_ptr<Index> index_;
};

// The decisions file could not be read or written; what() names it.
class ENotAlikeStoreError : public EKelvaraError {
public:
    using EKelvaraError::EKelvaraError;
};

// The decisions in an SQLite file. Every call opens the file for its own work, so a store
// may be used from any thread and two programs may share the file.
class NotAlikeStore {
public:
    explicit NotAlikeStore(std::string file);

    [[nodiscard]] const std::string& file() const { return file_; }

    // Every decision the file holds; none when there is no file yet. Throws
    // ENotAlikeStoreError for a file that is damaged, locked for too long, unreadable or
    // of a later layout; the file is left as it is.
    [[nodiscard]] NotAlikeDecisions load() const;
    // Every two of photos are not duplicates of each other, kept in one transaction; the
    // file and its private folder are made when missing. Throws ENotAlikeStoreError.
    void remember(const std::vector<DecidedPhoto>& photos);
    // Takes back what remember(photos) kept: no two of photos are held apart any more. No
    // file, or photos it never held, change nothing. Throws ENotAlikeStoreError.
    void forget(const std::vector<DecidedPhoto>& photos);

private:
    std::string file_;
};

// The photo at path as it is now, with its key's values. Throws EFOpenError as
// readPhotoFileFacts does.
DecidedPhoto decidedPhotoOf(const std::string& path, const std::array<int, KeyValueCount>& values);

// The decisions asked of two keys of one run. Each key's photo is read through photos (as
// the sets read it, so nothing is read twice) and looked up once, when the key is first
// asked of: a key is in many pairs. A photo that cannot be read is held apart from
// nothing, for the sets to name it.
class NotAlikeKeys {
public:
    NotAlikeKeys(const NotAlikeDecisions& decisions, const KeyList& keys, PhotoSizes& photos);
    ~NotAlikeKeys();
    NotAlikeKeys(const NotAlikeKeys&) = delete;
    NotAlikeKeys& operator=(const NotAlikeKeys&) = delete;

    // A decision holds the photos of the two keys apart.
    [[nodiscard]] bool apart(std::size_t a, std::size_t b);

private:
    struct Likes;
    const std::vector<std::uint32_t>* decidedAs(std::size_t key);

    NotAlikeDecisions decisions_;
    const KeyList& keys_;
    PhotoSizes& photos_;
    std::unique_ptr<Likes> likes_;
};

// Drops from data.pairs every pair the decisions hold apart, reading each photo's file
// through photos (as buildCopySets does, so nothing is read twice). A pair with a photo
// that cannot be read stays, for buildCopySets to name. data.pairCount stays the count of
// pairs found.
void removeNotAlikePairs(CompareData& data, const NotAlikeDecisions& decisions, PhotoSizes& photos);

} // namespace kelvara
