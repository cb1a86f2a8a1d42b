// The comparison keys of one run, held compactly (a million keys is an ordinary run).
#pragma once

#include "photoid/LargeBuffer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class TStringList;

class KeyList {
  public:
    KeyList() = default;
    KeyList(std::initializer_list<std::string_view> keys);
    KeyList(KeyList&&) noexcept = default;
    KeyList& operator=(KeyList&&) noexcept = default;

    void reserve(std::size_t keys) { keys_.reserve(keys); }
    void add(std::string_view key);
    [[nodiscard]] std::size_t count() const { return keys_.size(); }
    [[nodiscard]] bool empty() const { return keys_.empty(); }
    [[nodiscard]] std::string_view operator[](std::size_t index) const;

    // The order TStringList::sort gives the same lines (keys that collate equal keep
    // their list order). Keys of Make's layout are ordered by their twelve values and
    // only keys with equal values are collated; anything else is collated whole.
    void sort();
    // The plain way: every key collated whole.
    void sortByCollation();

    // The bytes and the failure a TStringList of these keys would give.
    void saveToFile(const std::string& path) const;
    [[nodiscard]] std::string text() const;
    [[nodiscard]] TStringList toStringList() const;

  private:
    void permute(const std::vector<std::size_t>& order);

    // Each key is stored as its length (4 bytes) and its bytes, in blocks that never move.
    std::vector<LargeBuffer> blocks_;
    std::size_t blockUsed_ = 0;
    std::size_t blockSize_ = 0;
    std::vector<const char*> keys_;
};

} // namespace kelvara
