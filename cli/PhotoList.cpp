/*
 * Reads a photo list in fixed-size pieces and turns its entries into full, normalised paths.
 * photosFromList opens the source and hands it to a ListReader, which cuts each piece at the
 * separator and carries an unfinished entry over in line_ to the next piece. Errors leave as
 * exceptions, so a list that fails part way yields no paths at all.
 */
#include "cli/PhotoList.h"

#include "platform/Errors.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace kelvara::cli {
namespace {

// The longest path the system takes, in bytes, its closing NUL left out.
constexpr std::size_t LongestPath = PATH_MAX - 1;

class ListReader {
public:
    ListReader(const std::string& listFile, bool nulSeparated)
        : name_(listFile == "-" ? std::string("standard input") : listFile), separator_(nulSeparated ? '\0' : '\n'),
          nulSeparated_(nulSeparated)
    {
    }

    void read(std::FILE* in, TStringList& photos)
    {
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            std::string_view rest(buffer, got);
            for (std::size_t end; (end = rest.find(separator_)) != std::string_view::npos;) {
                take(rest.substr(0, end));
                finishLine(photos);
                rest.remove_prefix(end + 1);
            }
            take(rest);
        }
        // fread returns 0 both at the end and on failure; without this test a half-read list would
        // pass as a whole one.
        if (std::ferror(in) != 0)
            throw EFOpenError(name_, errno);
        // Adds a last entry that no separator ends. After a closing separator line_ is empty and
        // nothing is added.
        finishLine(photos);
    }

private:
    void take(std::string_view piece)
    {
        line_.append(piece);
        // One byte more than a path for the CR of a CR LF line.
        if (line_.size() > LongestPath + (nulSeparated_ ? 0 : 1))
            throw EKelvaraError("The photo list \"" + name_ + "\" has a line longer than " +
                                std::to_string(LongestPath) + " bytes, the longest path the system takes (line " +
                                std::to_string(lineNumber_ + 1) + ")");
    }

    void finishLine(TStringList& photos)
    {
        ++lineNumber_;
        if (!nulSeparated_ && !line_.empty() && line_.back() == '\r')
            line_.pop_back();
        // take lets one extra byte through for a CR. With PATH_MAX at 4096, a line of 4096 bytes
        // ending in CR shrinks to 4095 and passes, while one without the CR is refused here.
        if (line_.size() > LongestPath)
            throw EKelvaraError("The photo list \"" + name_ + "\" has a line longer than " +
                                std::to_string(LongestPath) + " bytes, the longest path the system takes (line " +
                                std::to_string(lineNumber_) + ")");
        if (!line_.empty())
            photos.add(searchedForm(line_));
        line_.clear();
    }

    std::string name_;
    char separator_;
    bool nulSeparated_;
    std::string line_;
    std::size_t lineNumber_ = 0;
};

} // namespace

std::string searchedForm(const std::string& path)
{
    // Works on the text and the current folder alone: in /p, "b/../a.jpg" becomes "/p/a.jpg".
    // Links are not resolved and the file need not exist.
    return std::filesystem::absolute(path).lexically_normal().string();
}

TStringList photosFromList(const std::string& listFile, bool nulSeparated)
{
    const bool standardInput = listFile == "-";
    std::FILE* in = standardInput ? stdin : std::fopen(listFile.c_str(), "rb");
    if (in == nullptr)
        throw EFOpenError(listFile, errno);
    TStringList photos;
    ListReader reader(listFile, nulSeparated);
    try {
        reader.read(in, photos);
    } catch (...) {
        // Only a file opened here is closed here; standard input stays open.
        if (!standardInput)
            std::fclose(in);
        throw;
    }
    if (!standardInput)
        std::fclose(in);
    return photos;
}

} // namespace kelvara::cli
