#include "components/FindFile.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kelvara {
namespace {

constexpr int HiddenBit = 1 << ffHidden;
constexpr int DirectoryBit = 1 << ffDirectory;
constexpr int EveryKind = 63;

// Names are compared character by character after simple Unicode case folding, so "É"
// matches "é" as the Windows code pages would have it. A byte that is not part of valid
// UTF-8 stands for itself and matches only the same byte.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern)
        : everything_(pattern == "*.*"), pattern_(foldedCharacters(pattern))
    {
    }

    [[nodiscard]] bool matches(std::string_view name) const
    {
        return everything_ || matchesFolded(foldedCharacters(name));
    }

private:
    static std::vector<UChar32> foldedCharacters(std::string_view text)
    {
        std::vector<UChar32> characters;
        characters.reserve(text.size());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto length = static_cast<std::int32_t>(text.size());
        std::int32_t index = 0;
        while (index < length) {
            const std::int32_t start = index;
            UChar32 character = 0;
            U8_NEXT(bytes, index, length, character);
            if (character < 0) {
                character = UCHAR_MAX_VALUE + 1 + bytes[start];
                index = start + 1;
            } else {
                character = u_foldCase(character, U_FOLD_CASE_DEFAULT);
            }
            characters.push_back(character);
        }
        return characters;
    }

    // Greedy with a return to the last '*': linear in practice, quadratic at worst.
    [[nodiscard]] bool matchesFolded(const std::vector<UChar32>& name) const
    {
        constexpr std::size_t none = static_cast<std::size_t>(-1);
        std::size_t p = 0;
        std::size_t n = 0;
        std::size_t star = none;
        std::size_t starName = 0;
        while (n < name.size()) {
            if (p < pattern_.size() && pattern_[p] == '*') {
                star = p++;
                starName = n;
            } else if (p < pattern_.size() && (pattern_[p] == '?' || pattern_[p] == name[n])) {
                ++p;
                ++n;
            } else if (star != none) {
                p = star + 1;
                n = ++starName;
            } else {
                return false;
            }
        }
        while (p < pattern_.size() && pattern_[p] == '*')
            ++p;
        return p == pattern_.size();
    }

    bool everything_;
    std::vector<UChar32> pattern_;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A link to a folder counts as a folder; a dangling link is an ordinary entry.
bool isDirectory(const std::string& path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool hasAnyExtension(std::string_view name, const std::vector<std::string>& extensions)
{
    for (const std::string& extension : extensions) {
        if (nameHasExtension(name, extension))
            return true;
    }
    return false;
}

// Stands in for the system's directory search: the folder part of pattern is read in the
// order the file system gives, its last part is matched against each name (and, when there
// are any, the name must have one of extensions), and an entry
// is passed over when it is hidden (a leading dot) or a folder and mask lacks that bit.
// "." and ".." never come out. A folder that cannot be read gives nothing more; the
// result is 0, or the errno of the failure that ended the listing.
template <typename Found>
int enumerateFolder(const std::string& pattern, const std::vector<std::string>& extensions, int mask, Found&& found)
{
    const std::string folder = folderPart(pattern);
    const WildcardPattern names(fileNamePart(pattern));
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return errno;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr)
            return errno;
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !names.matches(name))
            continue;
        if (!extensions.empty() && !hasAnyExtension(name, extensions))
            continue;
        if (name.front() == '.' && (mask & HiddenBit) == 0)
            continue;
        const bool directory = isDirectory(folder + std::string(name), entry->d_type);
        if (directory && (mask & DirectoryBit) == 0)
            continue;
        found(name, directory);
    }
}

} // namespace

struct TFindFile::TreeWalk {
    std::deque<std::string> queue;
    std::set<std::pair<dev_t, ino_t>> queued;

    // False for a folder this walk has met before under any name, so that a link back
    // to a folder above cannot make the walk endless.
    bool firstMeeting(const std::string& folder)
    {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0)
            return true; // cannot be entered either, so it cannot lead anywhere
        return queued.emplace(info.st_dev, info.st_ino).second;
    }
};

void TFindFile::Execute()
{
    searchMask_ = Attributes.value();
    Files.clear();
    if (BeforeExecute)
        BeforeExecute(*this);
    if (!Directory.empty()) {
        if (Recurse)
            SearchTree(Directory);
        else
            SearchFolder(Directory);
    }
    if (AfterExecute)
        AfterExecute(*this);
}

void TFindFile::SearchFolder(const std::string& folder)
{
    const std::string path = includeTrailingSeparator(folder);
    if (OnNewPath)
        OnNewPath(*this, path, abort_);
    if (abort_)
        return;
    const int error = enumerateFolder(path + Filter, Extensions, searchMask_,
                                      [&](std::string_view name, bool) { Files.add(path + std::string(name)); });
    if (error != 0 && OnUnreadableFolder)
        OnUnreadableFolder(*this, path, error);
}

void TFindFile::SearchTree(const std::string& root)
{
    TreeWalk walk;
    const std::string rootPath = includeTrailingSeparator(root);
    walk.firstMeeting(rootPath);
    walk.queue.push_back(rootPath);
    while (!walk.queue.empty()) {
        const std::string head = walk.queue.front();
        CollectSubfolders(head, walk);
        SearchFolder(head);
        walk.queue.pop_front();
        if (abort_)
            break;
    }
}

void TFindFile::CollectSubfolders(const std::string& folder, TreeWalk& walk)
{
    const std::string path = includeTrailingSeparator(folder);
    // A folder that cannot be read is reported once, by the search of its own entries.
    (void)enumerateFolder(path + "*.*", {}, EveryKind, [&](std::string_view name, bool directory) {
        if (!directory)
            return;
        std::string subfolder = path + std::string(name);
        if (walk.firstMeeting(subfolder))
            walk.queue.push_back(std::move(subfolder));
    });
}

bool wildcardMatches(std::string_view pattern, std::string_view name)
{
    return WildcardPattern(pattern).matches(name);
}

bool nameHasExtension(std::string_view name, std::string_view extension)
{
    if (name.size() <= extension.size())
        return false;
    const std::string_view tail = name.substr(name.size() - extension.size());
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return name[name.size() - extension.size() - 1] == '.' &&
           std::equal(tail.begin(), tail.end(), extension.begin(), extension.end(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

} // namespace kelvara
