#include "compare/ResultReport.h"

#include "compare/ComparisonKey.h"
#include "platform/Paths.h"

#include <cmath>

namespace kelvara {

std::string htmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string fileAddress(std::string_view path)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path.size() * 3);
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                           byte == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += Hex[byte >> 4];
            out += Hex[byte & 0xF];
        }
    }
    return out;
}

int thumbnailHeight(PhotoSize size)
{
    if (size.width == 0)
        return 0;
    // Round to nearest, halves to even: 112.5 gives 112, 37.5 gives 38.
    return static_cast<int>(std::nearbyint(static_cast<double>(size.height * 150) / size.width));
}

std::string PhotoCell(std::string_view path, PhotoSize size)
{
    const std::string address = fileAddress(path);
    std::string line = "      <TD><FONT size=2><A href=\"";
    line += address;
    line += "\"><IMG width=150 height=";
    line += std::to_string(thumbnailHeight(size));
    line += " src=\"";
    line += address;
    line += "\"><BR>";
    line += htmlEscaped(fileNamePart(path));
    line += "</A> [";
    line += std::to_string(size.width);
    line += 'x';
    line += std::to_string(size.height);
    line += "]<BR>";
    return line;
}

std::string PhotoCell(const std::string& path)
{
    return PhotoCell(path, readJpegHeaderSize(path));
}

std::string valuesText(std::string_view key)
{
    std::string text;
    for (int k = 0; k < KeyValueCount; ++k) {
        if (k > 0)
            text += k % 3 == 0 ? " - " : ",";
        text += std::to_string(KeyValue(keyValuePosition(k), key));
    }
    return text;
}

ResultReport::ResultReport(std::string_view appTitle, PhotoSizeReader photoSize) : photoSize_(std::move(photoSize))
{
    const std::string title = htmlEscaped(appTitle);
    addLine("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
    addLine("<HTML><HEAD><TITLE>" + title + "</TITLE>");
    // The paths are held in UTF-8 here, so that is what the page declares.
    addLine("<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">");
    addLine("<BODY><FONT face=Arial size=3>");
    addLine(title + "<br><br>");
    addLine("<TABLE cellSpacing=0 cellPadding=0 width=\"100%\" border=1>");
    addLine("  <TBODY>");
}

std::string ResultReport::photoCell(std::string_view path)
{
    std::string key(path);
    auto known = sizes_.find(key);
    if (known == sizes_.end())
        known = sizes_.emplace(key, photoSize_(key)).first;
    return PhotoCell(path, known->second);
}

void ResultReport::addPair(std::string_view headKey, std::string_view otherKey)
{
    ++PairCount;
    addLine("  <TR><TD>" + std::to_string(PairCount) + "</TD>");
    addLine(photoCell(KeyPath(KeyPathPosition, headKey)));
    addLine("          " + valuesText(headKey) + "</FONT></TD>");
    addLine(photoCell(KeyPath(KeyPathPosition, otherKey)));
    addLine("          " + valuesText(otherKey) + "</FONT></TD></TR>");
    addLine("");
}

} // namespace kelvara
