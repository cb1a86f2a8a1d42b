/*
 * Builds the lines of a comma-separated text file, and splits such a line back into fields. The
 * builders return lines without a line break, and WorkLineFields undoes the doubled quotes that
 * quotedPath writes. Splitting rejects nothing: a badly quoted field is read as plain text
 * instead.
 */
#include "photoid/WorkFile.h"

namespace kelvara {
namespace {

bool isBlank(char c)
{
    // Without the cast, bytes above 127, as in UTF-8 names, would be negative where char is signed
    // and count as blanks.
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The path between its quotes: inner quotes doubled, line breaks shown as "?".
std::string quotedPath(std::string_view path)
{
    std::string out;
    out.reserve(path.size() + 2);
    out += '"';
    for (const char c : path) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\r' || c == '\n')
            out += '?';
        else
            out += c;
    }
    out += '"';
    return out;
}

} // namespace

std::string workFileTitleLine(std::string_view appTitle)
{
    std::string line = "\"";
    line.append(appTitle).append("\",\"100\"");
    return line;
}

std::string workFileHeaderLine()
{
    return "\"FileName\",\"JPG_OK\",\"Cube1R\",\"Cube1G\",\"Cube1B\",\"Cube2R\",\"Cube2G\",\"Cube2B\","
           "\"Cube3R\",\"Cube3G\",\"Cube3B\",\"Cube4R\",\"Cube4G\",\"Cube4B\"";
}

std::string workFileDataLine(std::string_view path, const PhotoId& values)
{
    std::string line = quotedPath(path);
    line += ",1";
    for (const int value : values) {
        line += ',';
        line += std::to_string(value);
    }
    return line;
}

std::string workFileFailureLine(std::string_view path)
{
    // The 0 for JPG_OK and twelve more for the cubes, so the line has the header's 14 fields.
    return quotedPath(path) + ",0,0,0,0,0,0,0,0,0,0,0,0,0";
}

bool pathFitsWorkFile(std::string_view path)
{
    // quotedPath writes a line break as "?", so such a path could not be read back.
    return path.find_first_of("\r\n") == std::string_view::npos;
}

WorkLineFields::WorkLineFields(std::string_view line)
{
    std::size_t i = 0;
    for (;;) {
        std::size_t start = i;
        while (start < line.size() && isBlank(line[start]))
            ++start;
        if (start < line.size() && line[start] == '"') {
            // Quoted: runs to a quote that is followed, past blanks, by a comma or the end.
            std::string value;
            std::size_t j = start + 1;
            bool closed = false;
            while (j < line.size()) {
                if (line[j] == '"') {
                    // Tested before the closing quote, so "a""b" reads as a"b.
                    if (j + 1 < line.size() && line[j + 1] == '"') {
                        value += '"';
                        j += 2;
                        continue;
                    }
                    std::size_t after = j + 1;
                    while (after < line.size() && isBlank(line[after]))
                        ++after;
                    // A lone quote before other text belongs to the value: "a"b",1 gives a"b and
                    // 1.
                    if (after == line.size() || line[after] == ',') {
                        closed = true;
                        i = after;
                        break;
                    }
                }
                value += line[j];
                ++j;
            }
            if (closed) {
                fields_.push_back(std::move(value));
                if (i == line.size())
                    return;
                // After a trailing comma the loop runs once more and adds an empty last field.
                ++i; // the comma
                continue;
            }
            // No closing quote: read it as a plain field from its opening quote.
        }
        // i still marks the field's beginning here, so an unclosed "a,b is split at its comma into
        // a and b.
        const std::size_t comma = line.find(',', start);
        std::string_view raw =
            trimmed(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!raw.empty() && raw.front() == '"')
            raw.remove_prefix(1);
        if (!raw.empty() && raw.back() == '"')
            raw.remove_suffix(1);
        fields_.emplace_back(raw);
        if (comma == std::string_view::npos)
            return;
        i = comma + 1;
    }
}

// Counts from 1. 0 reads the first field and a number past the end the last, so field(9) of three
// is the third. back() is valid because even an empty line yields one field.
const std::string& WorkLineFields::field(std::size_t n) const
{
    if (n < 1)
        n = 1;
    return n <= fields_.size() ? fields_[n - 1] : fields_.back();
}

} // namespace kelvara
