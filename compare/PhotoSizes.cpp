/*
 * Remembers, per photo path, the facts two supplied reader functions return, so a path asked for
 * again costs a hash look-up instead of a read. A request goes through factsOf, which finds or
 * adds the path's entry, and a reader runs only if the wanted fact is still empty. Entries and
 * path text are appended to large blocks that stay put, while a separate open-addressing table
 * maps a path's hash to its entry number. Growing replaces only that table, so references to facts
 * outlast it.
 */
#include "compare/PhotoSizes.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kelvara {
namespace {

// A block of entries fills whole 2 MB pages: the part of a page left over would still be
// cleared when first touched.
template <typename Entry> constexpr std::size_t EntriesPerBlock = (std::size_t{4} << 20) / sizeof(Entry);
constexpr std::size_t PathBlockSize = std::size_t{2} << 20;

LargeBuffer allocateOrThrow(std::size_t size)
{
    LargeBuffer bytes = allocateLarge(size);
    if (!bytes)
        throw std::bad_alloc();
    return bytes;
}

} // namespace

PhotoSizes::PhotoSizes(PhotoSizeReader readPixelSize, PhotoFileFactsReader readFileFacts)
    : readPixelSize_(std::move(readPixelSize)), readFileFacts_(std::move(readFileFacts))
{
}

PhotoSizes::Entry& PhotoSizes::entry(std::size_t number)
{
    // Blocks are raw memory the entries were constructed in, and are never freed before them.
    static_assert(std::is_trivially_destructible_v<Entry>);
    return *std::launder(place(number));
}

PhotoSizes::Entry* PhotoSizes::place(std::size_t number)
{
    return reinterpret_cast<Entry*>(entryBlocks_[number / EntriesPerBlock<Entry>].get()) +
           number % EntriesPerBlock<Entry>;
}

std::string_view PhotoSizes::keepPath(std::string_view path)
{
    if (path.empty())
        return {};
    // The text must fit in one block, so what is left of the last block is given up when it is too
    // short; a path longer than PathBlockSize gets a block of its own length.
    if (pathBlocks_.empty() || pathUsed_ + path.size() > pathSize_) {
        pathSize_ = std::max(PathBlockSize, path.size());
        pathBlocks_.push_back(allocateOrThrow(pathSize_));
        pathUsed_ = 0;
    }
    char* at = reinterpret_cast<char*>(pathBlocks_.back().get()) + pathUsed_;
    std::memcpy(at, path.data(), path.size());
    pathUsed_ += path.size();
    return {at, path.size()};
}

void PhotoSizes::reserve(std::size_t photos)
{
    // Two slots per photo match the limit in factsOf: 1000 photos ask for 2000 slots and get 2048,
    // enough for the thousandth to be added without growing.
    if (photos * 2 > slotCount_)
        rehash(photos * 2);
}

void PhotoSizes::rehash(std::size_t wanted)
{
    // The size stays a power of two so that size - 1 works as a bit mask; with 8 entries in 16
    // slots, the next call wants 18 and gets 32.
    std::size_t size = 16;
    while (size < wanted)
        size *= 2;
    static_assert(std::is_trivially_copyable_v<Slot>);
    LargeBuffer grown = allocateOrThrow(size * sizeof(Slot));
    std::memset(grown.get(), 0, size * sizeof(Slot));
    Slot* into = reinterpret_cast<Slot*>(grown.get());
    const std::size_t mask = size - 1;
    const std::hash<std::string_view> hashOf;
    for (std::size_t i = 0; i < slotCount_; ++i) {
        const Slot& slot = slotTable()[i];
        if (slot.entry == 0)
            continue;
        // A slot keeps only the upper half of the hash, but its position comes from the lower
        // bits, so the path is hashed again.
        std::size_t at = hashOf(entry(slot.entry - 1).path) & mask;
        while (into[at].entry != 0)
            at = (at + 1) & mask;
        into[at] = slot;
    }
    slots_ = std::move(grown);
    slotCount_ = size;
}

PhotoSizes::Facts& PhotoSizes::factsOf(const std::string& path)
{
    // Growing comes before the mask and table pointer are taken, as it replaces both. At least
    // half the slots stay free, so the probe below always meets an empty one and ends.
    if ((entries_ + 1) * 2 > slotCount_)
        rehash((entries_ + 1) * 2);
    const std::size_t hash = std::hash<std::string_view>()(path);
    const auto part = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slotCount_ - 1;
    Slot* slot = slotTable();
    std::size_t at = hash & mask;
    for (; slot[at].entry != 0; at = (at + 1) & mask)
        if (slot[at].hash == part && entry(slot[at].entry - 1).path == path)
            return entry(slot[at].entry - 1).facts;
    // A slot holds the entry's number plus one in 32 bits, with 0 meaning free, so the count may
    // not pass the largest 32-bit value.
    if (entries_ >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many photos");
    if (entries_ % EntriesPerBlock<Entry> == 0)
        entryBlocks_.push_back(allocateOrThrow(EntriesPerBlock<Entry> * sizeof(Entry)));
    Entry* added = new (place(entries_)) Entry{keepPath(path), {}};
    ++entries_;
    // The slot is filled last: if an allocation above throws, the index does not point at an entry
    // that was never built.
    slot[at] = {part, static_cast<std::uint32_t>(entries_)};
    return added->facts;
}

const PhotoSize& PhotoSizes::pixelSize(const std::string& path)
{
    Facts& facts = factsOf(path);
    // A reader that throws leaves the fact empty, which is what makes the next call try again.
    if (!facts.pixels)
        facts.pixels = readPixelSize_(path);
    return *facts.pixels;
}

const PhotoFileFacts& PhotoSizes::fileFacts(const std::string& path)
{
    Facts& facts = factsOf(path);
    if (!facts.file)
        facts.file = readFileFacts_(path);
    return *facts.file;
}

PhotoSizes::FileAndPixels PhotoSizes::fileFactsAndPixelSize(const std::string& path)
{
    Facts& facts = factsOf(path);
    if (!facts.file)
        facts.file = readFileFacts_(path);
    if (!facts.pixels)
        facts.pixels = readPixelSize_(path);
    return {*facts.file, *facts.pixels};
}

} // namespace kelvara
