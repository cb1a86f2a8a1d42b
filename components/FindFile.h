// Lists the entries of one folder, or of a folder tree walked breadth-first, whose names
// match a wildcard pattern and whose kind fits a chosen set. Knows nothing of photos.
#pragma once

#include "platform/StringList.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

enum TAttrOption { ffReadOnly, ffHidden, ffSystem, ffVolumeID, ffDirectory, ffArchive };

// A set of TAttrOption; value() is the search mask, option n adding 2 to the power n.
class TAttrOptions {
public:
    constexpr TAttrOptions() = default;
    constexpr TAttrOptions(std::initializer_list<TAttrOption> options)
    {
        for (TAttrOption option : options)
            include(option);
    }

    constexpr void include(TAttrOption option) { bits_ |= bit(option); }
    constexpr void exclude(TAttrOption option) { bits_ &= static_cast<std::uint8_t>(~bit(option)); }
    [[nodiscard]] constexpr bool contains(TAttrOption option) const { return (bits_ & bit(option)) != 0; }
    [[nodiscard]] constexpr int value() const { return bits_; }

    friend constexpr bool operator==(TAttrOptions, TAttrOptions) = default;

private:
    static constexpr std::uint8_t bit(TAttrOption option) { return static_cast<std::uint8_t>(1U << option); }
    std::uint8_t bits_ = 0;
};

inline constexpr TAttrOptions DefaultAttributes{ffReadOnly, ffHidden, ffSystem, ffArchive};
static_assert(DefaultAttributes.value() == 39);

class TFindFile;
using TNotifyEvent = std::function<void(TFindFile& sender)>;
// Called for every folder just before its entries are listed; setting abort ends the search.
using TNewPathEvent = std::function<void(TFindFile& sender, const std::string& newPath, bool& abort)>;
// Called for a folder whose entries cannot be listed (errorNumber says why); the search goes
// on without them.
using TUnreadableFolderEvent = std::function<void(TFindFile& sender, const std::string& folder, int errorNumber)>;

class TFindFile {
public:
    TFindFile() = default;
    virtual ~TFindFile() = default;
    TFindFile(const TFindFile&) = delete;
    TFindFile& operator=(const TFindFile&) = delete;

    bool Recurse = false;
    // With or without a trailing separator; empty searches nothing.
    std::string Directory;
    std::string Filter = "*.*";
    // When not empty, a name that fits Filter must also end in a dot and one of these
    // (see nameHasExtension); folders are still walked whatever their names.
    std::vector<std::string> Extensions;
    // The result of the last search: one full path per entry. Assigning copies the lines
    // into the finder's own list.
    TStringList Files;
    TAttrOptions Attributes = DefaultAttributes;

    TNotifyEvent BeforeExecute; // after Files has been emptied
    TNotifyEvent AfterExecute;  // also after an empty or aborted search
    TNewPathEvent OnNewPath;
    TUnreadableFolderEvent OnUnreadableFolder;

    // Runs one search with the current properties. Exceptions from the handlers pass out.
    virtual void Execute();

protected:
    struct TreeWalk;

    void SearchFolder(const std::string& folder);
    void SearchTree(const std::string& root);
    void CollectSubfolders(const std::string& folder, TreeWalk& walk);

private:
    // Set and cleared only by OnNewPath handlers; a new search keeps it.
    bool abort_ = false;
    int searchMask_ = DefaultAttributes.value();
};

// The directory search's name test: '*' any run of characters, '?' one character,
// letters compared without regard to case; "*.*" matches every name.
bool wildcardMatches(std::string_view pattern, std::string_view name);

// Whether name ends in a dot followed by extension, ASCII letters compared without regard to
// case and every other byte as itself. ".jpg" has the extension "jpg", as "*.jpg" matches it.
bool nameHasExtension(std::string_view name, std::string_view extension);

} // namespace kelvara
