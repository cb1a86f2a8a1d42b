// An ordered list of text lines with the load, save and sort rules every list of
// the program relies on (photo list, work lines, key list, report lines).
#pragma once

#include "platform/Collation.h"
#include "platform/FileReplacement.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class TStringList {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

    void add(std::string line) { lines_.push_back(std::move(line)); }
    void addStrings(const TStringList& other);
    void clear() { lines_.clear(); }
    [[nodiscard]] std::size_t count() const { return lines_.size(); }
    [[nodiscard]] bool empty() const { return lines_.empty(); }
    [[nodiscard]] const std::string& operator[](std::size_t index) const { return lines_.at(index); }
    [[nodiscard]] std::string& operator[](std::size_t index) { return lines_.at(index); }

    [[nodiscard]] auto begin() const { return lines_.begin(); }
    [[nodiscard]] auto end() const { return lines_.end(); }
    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
    [[nodiscard]] std::vector<std::string>& lines() { return lines_; }

    // Ascending in the collator's order; lines that collate equal keep their list order.
    void sort(const Collator& collator = Collator());

    // Every line followed by CR LF; an empty list gives an empty file. The old file is
    // replaced only once the new one is complete. Throws EFCreateError.
    void saveToFile(const std::string& path) const;

    // Replaces the lines with the file's: breaks at CR LF, lone CR and lone LF, a last
    // line without a break counts, a NUL ends the text. Throws EFOpenError.
    void loadFromFile(const std::string& path);

    // The text split by the same rules as loadFromFile.
    void setText(std::string_view text);
    // The text saveToFile writes.
    [[nodiscard]] std::string text() const;

private:
    std::vector<std::string> lines_;
};

} // namespace kelvara
