// The comparison keys of one run, held compactly (a million keys is an ordinary run).
#pragma once

#include "compare/ComparisonKey.h"
#include "platform/Collation.h"
#include "platform/LargeBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class EConvertError;

// Room for a key's value columns, the characters every value test reads.
using KeyColumnText = std::array<char, KeyPathPosition - 1>;

class KeyList {
public:
    KeyList() = default;
    KeyList(std::initializer_list<std::string_view> keys);
    KeyList(KeyList&&) noexcept = default;
    KeyList& operator=(KeyList&&) noexcept = default;

    void reserve(std::size_t keys) { keys_.reserve(keys); }
    void add(std::string_view key);
    // The key of a work file's line (from 1), with the line's value too long for its
    // column if it has one.
    void add(std::string_view key, std::size_t lineNumber, const std::optional<LongValue>& longValue);
    // The key of Make's layout with these values and path, as add(key, lineNumber, {}) stores it.
    void add(const KeyValues& values, std::string_view path, std::size_t lineNumber);
    // Moves other's keys after this list's, in their order.
    void append(KeyList&& other);
    [[nodiscard]] std::size_t count() const { return keys_.size(); }
    [[nodiscard]] bool empty() const { return keys_.empty(); }
    // The key's text as it was added.
    [[nodiscard]] std::string operator[](std::size_t index) const;
    // The key's text up to its path: a key of Make's layout is rebuilt into buffer,
    // any other key is given whole. Enough for KeyValue and WithinThreshold.
    [[nodiscard]] std::string_view columns(std::size_t index, KeyColumnText& buffer) const;
    // The twelve values of a key of Make's layout; false for any other key.
    bool values(std::size_t index, KeyValues& values) const;
    // KeyPath(KeyPathPosition, (*this)[index]) without building the key: a view of the
    // list's own storage, which lives as long as the list.
    [[nodiscard]] std::string_view path(std::size_t index) const;
    // The work line (from 1) the key was added with; 0 when it was added without one
    // or with one past what 32 bits hold.
    [[nodiscard]] std::size_t lineNumber(std::size_t index) const;
    // Whether the key is of Make's layout, its path then being its work line's path.
    [[nodiscard]] bool isCompact(std::size_t index) const;

    // The order TStringList::sort gives the same lines under the same collator (keys that
    // collate equal keep their list order). Keys of Make's layout are ordered by their
    // twelve values and only keys with equal values are collated; anything else is
    // collated whole.
    void sort(const Collator& collator = Collator());
    // The plain way: every key collated whole.
    void sortByCollation(const Collator& collator = Collator());

    // The bytes and the failure a TStringList of these keys would give.
    void saveToFile(const std::string& path) const;

    // Throws error again as an ELineConvertError naming the work line of the key it
    // was read from, when that key was added with its line; returns otherwise.
    void traceConversionFailure(const EConvertError& error) const;

private:
    void store(std::string_view key, std::uint32_t lineNumber);
    void storeCompact(const KeyValues& values, std::string_view path, std::uint32_t lineNumber);
    // Room for a key of needed bytes at the end of the last block.
    char* place(std::size_t needed);
    void keepLineNumber(std::uint32_t lineNumber);
    [[nodiscard]] std::string text() const;
    void permute(const LargeVector<std::size_t>& order);
    void append(std::size_t index, std::string& out) const;

    // Each key is stored as a 4-byte word and its bytes, in blocks that never move.
    // A key of Make's layout (most of them) keeps its twelve values as bytes and its
    // path: the word's top bit is set, the rest is the path's length. Any other key
    // keeps its text, the word its length.
    std::vector<LargeBuffer> blocks_;
    std::size_t blockUsed_ = 0;
    std::size_t blockSize_ = 0;
    LargeVector<const char*> keys_;
    // Each key's work line beside keys_ (0 for none, and for one past what 32 bits hold),
    // kept apart from the keys so that matching reads no more; empty while no key has one.
    LargeVector<std::uint32_t> lineNumbers_;

    // Only keys not of Make's layout can fail a value test, and they are rare: their
    // lines are kept apart, found by the key's storage, which sorting does not move.
    struct Origin {
        const char* key;
        std::size_t lineNumber;
        std::optional<LongValue> longValue;
    };
    std::vector<Origin> origins_;
};

} // namespace kelvara
