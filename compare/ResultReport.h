// The result page: one table row per pair of alike photos, each photo a linked
// thumbnail with its file name, pixel size and twelve values.
#pragma once

#include "compare/JpegHeader.h"
#include "platform/StringList.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvara {

// Text made safe inside HTML text and quoted attributes.
std::string htmlEscaped(std::string_view text);

// "file://" and the path with every byte outside A-Z a-z 0-9 - . _ ~ / written as %XX.
std::string fileAddress(std::string_view path);

// The thumbnail's height for a width of 150: H x 150 / W, halves to the even
// neighbour; 0 when the header gives no width.
int thumbnailHeight(PhotoSize size);

// The report line that shows one photo (the cell that its values line closes).
std::string PhotoCell(std::string_view path, PhotoSize size);
// The same, the size read from the photo's JPEG header.
std::string PhotoCell(const std::string& path);

// "12,34,5 - 200,0,99 - 255,7,18 - 64,128,3" for the key's twelve values.
std::string valuesText(std::string_view key);

inline constexpr const char* ReportClosingLine = "  </TBODY></TABLE></FONT></BODY></HTML>";

class ResultReport {
  public:
    // Starts ReportLines with the seven head lines.
    explicit ResultReport(std::string_view appTitle, PhotoSizeReader photoSize = readJpegHeaderSize);

    // Appends the six lines of the next pair, the head first. Each photo's size is
    // read once per report however many pairs it is in.
    void addPair(std::string_view headKey, std::string_view otherKey);
    void close() { addLine(ReportClosingLine); }
    // The lines as a string list saves them (CR LF after each), in one go.
    void saveToFile(const std::string& path) const { replaceFileContents(path, ReportLines); }

    [[nodiscard]] std::size_t pairCount() const { return PairCount; }
    [[nodiscard]] const std::string& text() const { return ReportLines; }

  private:
    std::string photoCell(std::string_view path);
    void addLine(std::string_view line)
    {
        ReportLines += line;
        ReportLines += "\r\n";
    }

    // The page's lines kept as the text that is saved: a report of many pairs would
    // otherwise be held twice while it is written.
    std::string ReportLines;
    std::size_t PairCount = 0;
    PhotoSizeReader photoSize_;
    std::unordered_map<std::string, PhotoSize> sizes_;
};

} // namespace kelvara
