#include "platform/StringList.h"

#include "platform/Collation.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <numeric>
#include <sys/random.h>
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
    replaceFileContents(path, text());
}

namespace {

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Eight letters from the kernel's random source added to name; false, errno set, when it
// has none.
bool appendRandomLetters(std::string& name)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[8] = {};
    for (std::size_t got = 0; got < sizeof noise;) {
        const ssize_t read = ::getrandom(noise + got, sizeof noise - got, 0);
        if (read < 0 && errno != EINTR)
            return false;
        got += read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    for (const unsigned char byte : noise)
        name += Letters[byte % (sizeof Letters - 1)];
    return true;
}

// A new file beside the target, hidden and named at random, that this save alone created
// (O_EXCL, never through a link); removed again unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(const std::filesystem::path& folder, const std::string& targetName, const std::string& reportedPath)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "." + targetName + ".";
            if (!appendRandomLetters(name))
                throw EFCreateError(reportedPath, errno);
            std::string candidate = (folder / name).string();
            fd_ = openFile(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0666);
            if (fd_) {
                path_ = std::move(candidate);
                return;
            }
            if (errno != EEXIST)
                throw EFCreateError(reportedPath, errno);
        }
        throw EFCreateError(reportedPath, EEXIST);
    }
    ~TemporaryFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    [[nodiscard]] FileDescriptor& fd() { return fd_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    // Renamed into place: nothing is left to remove.
    void keep() { path_.clear(); }

private:
    FileDescriptor fd_;
    std::string path_;
};

} // namespace

void replaceFileContents(const std::string& path, std::string_view bytes)
{
    namespace fs = std::filesystem;
    if (path.empty())
        throw EFCreateError(path, ENOENT);

    // Write through a link to the file it names, as an in-place write would.
    std::string target = path;
    std::error_code error;
    if (fs::is_symlink(fs::path(path), error)) {
        const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
        if (!error)
            target = resolved.string();
    }

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throw EFCreateError(path, EISDIR);
    // A file we may not write stays as it is, as it would with an in-place write.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        throw EFCreateError(path, errno);

    const fs::path targetPath(target);
    const fs::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : fs::path(".");
    TemporaryFile temporary(folder, targetPath.filename().string(), path);
    // A new file gets 0666 less the umask from the kernel: reading the umask means setting
    // it, and that would reach the files every other thread creates meanwhile.
    if (exists) {
        // A file system without modes refuses this; the contents are what the save is for.
        ::fchmod(temporary.fd().get(), existing.st_mode & 07777);
    }

    if (!writeAll(temporary.fd().get(), bytes))
        throw EFCreateError(path, errno);
    if (const int closeError = temporary.fd().close(); closeError != 0)
        throw EFCreateError(path, closeError);
    if (::rename(temporary.path().c_str(), target.c_str()) != 0)
        throw EFCreateError(path, errno);
    temporary.keep();
}

} // namespace kelvara
