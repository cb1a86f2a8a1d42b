/*
 * Keeps the list of trashed files as lines of text that can be read back after a restart. A
 * clean-up writes its plan with begin, which also opens the descriptor that recordMove and sync
 * use; an undo reads moves and hands what is left to keepOnly. Reading opens the file afresh by
 * name, so it works without begin, while appending throws until begin has run.
 */
#include "app/CleanUpJournal.h"

#include "platform/Errors.h"
#include "platform/FileReplacement.h"
#include "platform/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <utility>
#include <sstream>
#include <unistd.h>

namespace kelvara {
namespace {

constexpr const char* Header = "kelvara clean-up 1";
constexpr std::size_t MovesPerSync = 32;

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

// The inverse of percentEncodedPath; false for text it could not have written.
bool percentDecoded(const std::string& text, std::string& bytes)
{
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // Both digits must be there: %4 at the end of the text is refused, while %41 gives 4 * 16
        // + 1 = 65, the letter A.
        if (i + 2 >= text.size())
            return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // An empty result is refused, so a record with a field missing fails here.
    return !bytes.empty();
}

std::string movedLine(const JournalEntry& entry)
{
    return "moved " + percentEncodedPath(entry.original) + ' ' + percentEncodedPath(entry.trashed.infoFile) + ' ' +
           percentEncodedPath(entry.trashed.trashedFile) + '\n';
}

} // namespace

std::string defaultCleanUpJournalFile()
{
    return userDataFolder() + "kelvara/last-clean-up";
}

CleanUpJournal::CleanUpJournal(std::string file) : file_(std::move(file)) {}

void CleanUpJournal::begin(const std::vector<std::string>& planned)
{
    // Closed first: if a step below throws, append refuses to write instead of adding to the
    // earlier journal.
    appending_.reset();
    std::string text = std::string(Header) + '\n';
    for (const std::string& path : planned)
        text += "plan " + percentEncodedPath(path) + '\n';
    forceFolders(folderPart(file_));
    replaceFileContents(file_, text); // synced and renamed into place
    // Opened only after the rename, since a descriptor from before it would still point at the
    // replaced file.
    appending_.reset(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!appending_)
        throw EFCreateError(file_, errno);
    unsynced_ = 0;
}

void CleanUpJournal::append(const std::string& line)
{
    if (!appending_)
        throw EFCreateError(file_, EBADF);
    // write may take only part of the line, so done counts the bytes accepted and the rest is
    // offered again.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(appending_.get(), line.data() + done, line.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            throw EFCreateError(file_, errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
}

void CleanUpJournal::recordMove(const std::string& original, const TrashedFile& trashed)
{
    append(movedLine({original, trashed}));
    // sync sets the count back to 0, so a long run reaches the disk in batches of at most 32
    // moves.
    if (++unsynced_ >= MovesPerSync)
        sync();
}

void CleanUpJournal::sync()
{
    if (appending_ && unsynced_ > 0 && ::fdatasync(appending_.get()) != 0)
        throw EFCreateError(file_, errno);
    unsynced_ = 0;
}

std::vector<JournalEntry> CleanUpJournal::moves() const
{
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        if (!fileExists(file_))
            return {};
        throw EFOpenError(file_, errno);
    }
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    std::vector<JournalEntry> entries;
    std::size_t start = 0;
    bool first = true;
    // A tail without a line break is never found by this loop, which is how a half-written record
    // drops out.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            first = false;
            if (line != Header)
                return {}; // not a journal this program can read: nothing to undo
            continue;
        }
        std::istringstream fields(line);
        std::string kind;
        std::string original;
        std::string info;
        std::string trashed;
        fields >> kind >> original >> info >> trashed;
        JournalEntry entry;
        // A plan line stops at the first test; a moved line counts only when its three paths all
        // decode.
        if (kind == "moved" && percentDecoded(original, entry.original) &&
            percentDecoded(info, entry.trashed.infoFile) && percentDecoded(trashed, entry.trashed.trashedFile))
            entries.push_back(std::move(entry));
    }
    return entries;
}

void CleanUpJournal::keepOnly(const std::vector<JournalEntry>& moves)
{
    // Leaves nothing open, so another recordMove needs begin first.
    appending_.reset();
    if (moves.empty()) {
        // An absent file is already the wanted result.
        if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
            throw EFCreateError(file_, errno);
        return;
    }
    std::string text = std::string(Header) + '\n';
    for (const JournalEntry& entry : moves)
        text += movedLine(entry);
    replaceFileContents(file_, text);
}

} // namespace kelvara
