/*
 * Stores keys back to back in large blocks and keeps a pointer to each, so sorting and joining
 * lists move pointers and never the key bytes. A key that parses as well formed is packed as
 * twelve value bytes and its path, and its text is rebuilt when asked for; any other key is kept
 * as text. The top bit of the word before each key tells the two forms apart, and every reader
 * looks at it first. lineNumbers_ is either empty or runs parallel to keys_, so whatever reorders
 * or extends one must do the same to the other. Sorting works on packed values where it can and
 * falls back to collating whole keys where it cannot.
 */
#include "compare/KeyList.h"

#include "platform/Errors.h"
#include "platform/StringList.h"
#include "platform/ThreadShare.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>

namespace kelvara {
namespace {

// One huge page: a million keys would otherwise fault in page by page.
constexpr std::size_t BlockSize = std::size_t{2} << 20;

// The flag leaves the lower 31 bits of the word for the length.
constexpr std::uint32_t CompactKey = std::uint32_t{1} << 31;
// The word before each key's bytes.
constexpr std::size_t HeaderSize = sizeof(std::uint32_t);
// KeyPathPosition counts characters from 1, so the columns before the path are one fewer.
constexpr std::size_t ColumnsSize = KeyPathPosition - 1;

// "000 " to "255 ", the text of each value's column.
const std::array<std::array<char, 4>, 256>& columnTexts()
{
    static const auto texts = [] {
        std::array<std::array<char, 4>, 256> all{};
        // The value 207 becomes '2', '0', '7' and a space.
        for (int v = 0; v < 256; ++v)
            all[static_cast<std::size_t>(v)] = {static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10),
                                                static_cast<char>('0' + v % 10), ' '};
        return all;
    }();
    return texts;
}

// Writes four characters for each value and no terminator; out must have room for all the columns.
void writeColumns(const char* values, char* out)
{
    const auto& texts = columnTexts();
    // Where char is signed, a value above 127 would index the table negatively without the cast.
    for (std::size_t k = 0; k < KeyValueCount; ++k)
        std::memcpy(out + 4 * k, texts[static_cast<unsigned char>(values[k])].data(), 4);
}

// Keys of Make's layout differ first at a digit column, all before it alike; ordering
// them by their values is the collation's order exactly when the collator orders the
// ten digits as numbers. Checked for every sort, so an odd locale falls back to plain
// collation.
bool ordersDigits(const Collator& collator)
{
    // Each digit is tested against the next with the later text pulling the other way, "0 9"
    // against "1 0", so a collator that does not let the first digit decide fails. Nine
    // neighbouring pairs settle the order of all ten digits.
    const char digits[] = "0123456789";
    for (int d = 0; d < 9; ++d) {
        const std::string a{digits[d], ' ', '9'};
        const std::string b{digits[d + 1], ' ', '0'};
        if (collator.compare(a, b) >= 0)
            return false;
    }
    return true;
}

// The values packed so that two integer comparisons order them as twelve comparisons in turn
// would. index is the key's place before the sort, and its 32 bits are why sort turns longer lists
// away.
struct ValueOrder {
    std::uint64_t high; // values 1 to 8, the first in the top byte
    std::uint32_t low;  // values 9 to 12
    std::uint32_t index;
};

} // namespace

KeyList::KeyList(std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys)
        add(key);
}

void KeyList::add(std::string_view key, std::size_t lineNumber, const std::optional<LongValue>& longValue)
{
    store(key, lineNumber <= UINT32_MAX ? static_cast<std::uint32_t>(lineNumber) : 0);
    std::uint32_t word = 0;
    // store alone decides the form, so the word is read back to learn which it chose. A key kept
    // as text also gets an origin, with its line number uncut.
    std::memcpy(&word, keys_.back(), sizeof word);
    if (!(word & CompactKey))
        origins_.push_back({keys_.back(), lineNumber, longValue});
}

void KeyList::add(std::string_view key)
{
    store(key, 0);
}

void KeyList::add(const KeyValues& values, std::string_view path, std::size_t lineNumber)
{
    storeCompact(values, path, lineNumber <= UINT32_MAX ? static_cast<std::uint32_t>(lineNumber) : 0);
}

void KeyList::append(KeyList&& other)
{
    if (other.keys_.empty())
        return;
    // As soon as either list keeps lines, both are brought to one entry per key, or the joined
    // numbers would stand beside the wrong keys.
    if (!other.lineNumbers_.empty() || !lineNumbers_.empty()) {
        lineNumbers_.reserve(std::max(keys_.capacity(), keys_.size() + other.keys_.size()));
        lineNumbers_.resize(keys_.size());
        other.lineNumbers_.resize(other.keys_.size());
        lineNumbers_.insert(lineNumbers_.end(), other.lineNumbers_.begin(), other.lineNumbers_.end());
    }
    keys_.insert(keys_.end(), other.keys_.begin(), other.keys_.end());
    origins_.insert(origins_.end(), std::make_move_iterator(other.origins_.begin()),
                    std::make_move_iterator(other.origins_.end()));
    // The keys stay where they are: the blocks move, their bytes do not. The last block is
    // still this list's own to fill.
    if (blocks_.empty()) {
        // With no block of its own, this list also takes over how far the other's last block is
        // filled and goes on filling it.
        blockUsed_ = other.blockUsed_;
        blockSize_ = other.blockSize_;
        blocks_ = std::move(other.blocks_);
    } else {
        // blockUsed_ and blockSize_ describe the last block, so the other's blocks go in before
        // it. What was free in them stays unused.
        blocks_.insert(blocks_.end() - 1, std::make_move_iterator(other.blocks_.begin()),
                       std::make_move_iterator(other.blocks_.end()));
    }
    // The other list's pointers now lead into blocks owned here; the reset drops them along with
    // its fill counts.
    other = KeyList();
}

// Keys are packed without padding: one with a 5-byte path takes 4 + 12 + 5 = 21 bytes, and the
// next word starts right behind it. A word may therefore lie at an odd address, which is why it is
// read and written by memcpy.
char* KeyList::place(std::size_t needed)
{
    if (blocks_.empty() || blockUsed_ + needed > blockSize_) {
        // A key larger than a normal block gets a block of exactly its size. The rest of the block
        // before is given up, since a key never spans two.
        blockSize_ = std::max(BlockSize, needed);
        blocks_.push_back(allocateLarge(blockSize_));
        if (!blocks_.back())
            throw std::bad_alloc();
        blockUsed_ = 0;
    }
    char* at = reinterpret_cast<char*>(blocks_.back().get()) + blockUsed_;
    blockUsed_ += needed;
    return at;
}

void KeyList::keepLineNumber(std::uint32_t lineNumber)
{
    // Lines are kept from the first key that has one; the keys before it had none.
    const bool keepingLines = !lineNumbers_.empty();
    if (keepingLines || lineNumber != 0) {
        if (!keepingLines) {
            lineNumbers_.reserve(keys_.capacity());
            // The new key is already in keys_, so the entries to make up are one fewer. A caller
            // must push the key before keeping its line.
            lineNumbers_.resize(keys_.size() - 1);
        }
        lineNumbers_.push_back(lineNumber);
    }
}

void KeyList::storeCompact(const KeyValues& values, std::string_view path, std::uint32_t lineNumber)
{
    char* at = place(HeaderSize + KeyValueCount + path.size());
    const std::uint32_t word = static_cast<std::uint32_t>(path.size()) | CompactKey;
    std::memcpy(at, &word, sizeof word);
    std::memcpy(at + HeaderSize, values.data(), KeyValueCount);
    // An empty view may hold a null pointer, which memcpy must not be given even for no bytes.
    if (!path.empty())
        std::memcpy(at + HeaderSize + KeyValueCount, path.data(), path.size());
    keys_.push_back(at);
    keepLineNumber(lineNumber);
}

// Tries the compact form first. A key that does not parse is kept byte for byte, so that it can be
// given back and reported unchanged.
void KeyList::store(std::string_view key, std::uint32_t lineNumber)
{
    KeyValues values{};
    if (parseWellFormedKey(key, values))
        return storeCompact(values, key.substr(ColumnsSize), lineNumber);
    char* at = place(HeaderSize + key.size());
    const std::uint32_t word = static_cast<std::uint32_t>(key.size());
    std::memcpy(at, &word, sizeof word);
    if (!key.empty())
        std::memcpy(at + HeaderSize, key.data(), key.size());
    keys_.push_back(at);
    keepLineNumber(lineNumber);
}

void KeyList::append(std::size_t index, std::string& out) const
{
    const char* at = keys_.at(index);
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    const char* bytes = at + HeaderSize;
    if (word & CompactKey) {
        const std::size_t start = out.size();
        // The columns are written straight into the grown string, with no temporary, so text can
        // gather all keys in one buffer.
        out.resize(start + ColumnsSize);
        writeColumns(bytes, out.data() + start);
        out.append(bytes + KeyValueCount, word & ~CompactKey);
    } else {
        out.append(bytes, word);
    }
}

std::string KeyList::operator[](std::size_t index) const
{
    std::string key;
    append(index, key);
    return key;
}

// For a compact key the view points into buffer and changes when the buffer is used again, so
// comparing two keys takes two buffers. For any other key it points into the list's storage.
std::string_view KeyList::columns(std::size_t index, KeyColumnText& buffer) const
{
    const char* at = keys_.at(index);
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if (!(word & CompactKey))
        return {at + HeaderSize, word};
    writeColumns(at + HeaderSize, buffer.data());
    return {buffer.data(), buffer.size()};
}

bool KeyList::values(std::size_t index, KeyValues& values) const
{
    const char* at = keys_.at(index);
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    // values is left as it was when the key has no packed values.
    if (!(word & CompactKey))
        return false;
    std::memcpy(values.data(), at + HeaderSize, KeyValueCount);
    return true;
}

std::string_view KeyList::path(std::size_t index) const
{
    const char* at = keys_.at(index);
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if (word & CompactKey)
        return {at + HeaderSize + KeyValueCount, word & ~CompactKey};
    const std::string_view key(at + HeaderSize, word);
    return KeyPath(KeyPathPosition, key);
}

std::size_t KeyList::lineNumber(std::size_t index) const
{
    (void)keys_.at(index);
    // An index past the keys has thrown by now, so one past lineNumbers_ means that no key of the
    // list has a line.
    return index < lineNumbers_.size() ? lineNumbers_[index] : 0;
}

bool KeyList::isCompact(std::size_t index) const
{
    std::uint32_t word = 0;
    std::memcpy(&word, keys_.at(index), sizeof word);
    return (word & CompactKey) != 0;
}

// order must name every index once. The key bytes stay put, so the pointers in origins_ remain
// good, and the line numbers follow their keys.
void KeyList::permute(const LargeVector<std::size_t>& order)
{
    LargeVector<const char*> sorted;
    sorted.reserve(keys_.size());
    for (const std::size_t index : order)
        sorted.push_back(keys_[index]);
    keys_ = std::move(sorted);
    if (lineNumbers_.empty())
        return;
    LargeVector<std::uint32_t> lines;
    lines.reserve(lineNumbers_.size());
    for (const std::size_t index : order)
        lines.push_back(lineNumbers_[index]);
    lineNumbers_ = std::move(lines);
}

void KeyList::sortByCollation(const Collator& collator)
{
    // Each key is turned into its collation key once, instead of at every comparison; the stable
    // sort then keeps list order among equals.
    std::vector<std::string> sortKeys;
    sortKeys.reserve(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i)
        sortKeys.push_back(collator.sortKey((*this)[i]));
    LargeVector<std::size_t> order(keys_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sortKeys[a] < sortKeys[b]; });
    permute(order);
}

void KeyList::sort(const Collator& collator)
{
    if (!ordersDigits(collator) || keys_.size() > UINT32_MAX)
        return sortByCollation(collator);
    LargeVector<ValueOrder> entries(keys_.size());
    // Set from several threads. The thread that meets a key without packed values stops and leaves
    // entries unfilled, so entries are used only if the flag stayed false.
    std::atomic<bool> collateWhole{false};
    forRunsOnThreads(keys_.size(), [&](std::size_t begin, std::size_t end) {
        KeyValues values{};
        for (std::size_t i = begin; i < end; ++i) {
            if (!this->values(i, values)) {
                collateWhole = true;
                return;
            }
            // The first value ends in the top byte, so it outweighs all the others: 1, 2, 0 packs
            // to more than 1, 1, 255.
            std::uint64_t high = 0;
            for (int k = 0; k < 8; ++k)
                high = high << 8 | values[static_cast<std::size_t>(k)];
            std::uint32_t low = 0;
            for (int k = 8; k < 12; ++k)
                low = low << 8 | values[static_cast<std::size_t>(k)];
            entries[i] = {high, low, static_cast<std::uint32_t>(i)};
        }
    });
    if (collateWhole)
        return sortByCollation(collator);
    // The index as last resort leaves no two entries equal, so keys with the same values come out
    // in list order without a stable sort. The stable sort of each run below relies on that.
    sortOnThreads(entries.begin(), entries.end(), [](const ValueOrder& a, const ValueOrder& b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        return a.index < b.index;
    });

    LargeVector<std::size_t> order(entries.size());
    std::vector<std::string> sortKeys;
    // Each pass takes one run of equal values: if entries 4 to 6 are alike, begin is 4 and end is
    // 7.
    for (std::size_t begin = 0; begin < entries.size();) {
        std::size_t end = begin + 1;
        while (end < entries.size() && entries[end].high == entries[begin].high &&
               entries[end].low == entries[begin].low)
            ++end;
        for (std::size_t i = begin; i < end; ++i)
            order[i] = entries[i].index;
        if (end - begin > 1) {
            // Equal values: only the paths can tell these apart, and the collator decides.
            sortKeys.clear();
            for (std::size_t i = begin; i < end; ++i)
                sortKeys.push_back(collator.sortKey((*this)[order[i]]));
            // group counts from 0 within the run, as sortKeys does; begin is added back when order
            // is read.
            std::vector<std::size_t> group(end - begin);
            std::iota(group.begin(), group.end(), std::size_t{0});
            std::stable_sort(group.begin(), group.end(),
                             [&](std::size_t a, std::size_t b) { return sortKeys[a] < sortKeys[b]; });
            std::vector<std::size_t> reordered;
            reordered.reserve(group.size());
            for (const std::size_t g : group)
                reordered.push_back(order[begin + g]);
            std::copy(reordered.begin(), reordered.end(), order.begin() + static_cast<std::ptrdiff_t>(begin));
        }
        begin = end;
    }
    // Gives the entries' memory back before permute allocates its new arrays.
    entries.clear();
    entries.shrink_to_fit();
    permute(order);
}

std::string KeyList::text() const
{
    std::size_t size = 0;
    for (const char* at : keys_) {
        std::uint32_t word = 0;
        std::memcpy(&word, at, sizeof word);
        // The length of the rebuilt text, not of the stored bytes, and two more for the line end,
        // so the string is allocated once.
        size += (word & CompactKey ? ColumnsSize + (word & ~CompactKey) : word) + 2;
    }
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        append(i, out);
        out += "\r\n";
    }
    return out;
}

void KeyList::saveToFile(const std::string& path) const
{
    replaceFileContents(path, text());
}

void KeyList::traceConversionFailure(const EConvertError& error) const
{
    // The key is found by its text, so of several keys with the same text the first in origins_
    // gives its line. Origins hold only keys kept as text, whose word is the plain length with no
    // flag to mask.
    for (const Origin& origin : origins_) {
        std::uint32_t word = 0;
        std::memcpy(&word, origin.key, sizeof word);
        if (std::string_view(origin.key + HeaderSize, word) == error.source()) {
            // A long value shifts the columns after it, so the text that failed is not the
            // fault; the value is.
            std::string cause;
            if (origin.longValue)
                cause = "the value \"" + origin.longValue->text + "\" in column " +
                        valueFieldName(origin.longValue->field) + " is longer than three characters";
            throw ELineConvertError(error, origin.lineNumber, std::move(cause));
        }
    }
}

} // namespace kelvara
