#include "platform/StringList.h"

#include "platform/Collation.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

void TStringList::addStrings(const TStringList& other)
{
    // Copy first: other may be this list.
    std::vector<std::string> copy = other.lines_;
    lines_.insert(lines_.end(), std::make_move_iterator(copy.begin()), std::make_move_iterator(copy.end()));
}

void TStringList::sort(const Collator& collator)
{
    std::vector<std::string> keys;
    keys.reserve(lines_.size());
    for (const std::string& line : lines_)
        keys.push_back(collator.sortKey(line));
    std::vector<std::size_t> order(lines_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> sorted;
    sorted.reserve(lines_.size());
    for (std::size_t index : order)
        sorted.push_back(std::move(lines_[index]));
    lines_ = std::move(sorted);
}

void TStringList::setText(std::string_view text)
{
    lines_.clear();
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines_.emplace_back(text.substr(start, i - start));
            // Only CR LF is one break; LF CR is two.
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines_.emplace_back(text.substr(start));
}

std::string TStringList::text() const
{
    std::size_t size = 0;
    for (const std::string& line : lines_)
        size += line.size() + 2;
    std::string out;
    out.reserve(size);
    for (const std::string& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

void TStringList::loadFromFile(const std::string& path)
{
    struct stat info {};
    const FileDescriptor fd = openForReading(path, info);
    // Split as the bytes come in, so the whole file is never held beside its lines.
    std::vector<std::string> lines;
    std::string partial;  // the start of a line that goes on in the next read
    bool crAtEnd = false; // the last read ended in CR: an LF next belongs to its break
    bool nulSeen = false;
    char buffer[1 << 16];
    while (!nulSeen) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw EFOpenError(path, errno);
        }
        if (got == 0)
            break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        std::size_t i = 0;
        if (crAtEnd && chunk[0] == '\n')
            i = 1;
        crAtEnd = false;
        std::size_t start = i;
        for (; i < chunk.size(); ++i) {
            const char c = chunk[i];
            if (c == '\0') {
                nulSeen = true;
                break;
            }
            if (c != '\r' && c != '\n')
                continue;
            if (partial.empty()) {
                lines.emplace_back(chunk.substr(start, i - start));
            } else {
                partial.append(chunk.substr(start, i - start));
                lines.emplace_back(partial);
                partial.clear();
            }
            // Only CR LF is one break; LF CR is two.
            if (c == '\r') {
                if (i + 1 < chunk.size())
                    i += chunk[i + 1] == '\n' ? 1 : 0;
                else
                    crAtEnd = true;
            }
            start = i + 1;
        }
        partial.append(chunk.substr(start, i - start));
    }
    if (!partial.empty())
        lines.emplace_back(partial);
    lines_ = std::move(lines);
}

void TStringList::saveToFile(const std::string& path) const
{
    // Line by line through the replacement's buffer: the text of a million lines is never
    // built whole, whose fresh memory costs more to fault in than writing the file.
    FileReplacement replacement(path);
    for (const std::string& line : lines_) {
        replacement.write(line);
        replacement.write("\r\n");
    }
    replacement.commit();
}

} // namespace kelvara
