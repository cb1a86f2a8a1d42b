#include "compare/ResultReport.h"

#include "compare/ComparisonKey.h"
#include "compare/KeyList.h"
#include "platform/Paths.h"

#include <cmath>

namespace kelvara {
namespace {

// Text made safe inside HTML text and quoted attributes.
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

// "file://" and the path with every byte outside A-Z a-z 0-9 - . _ ~ / written as %XX.
std::string fileAddress(std::string_view path)
{
    return "file://" + percentEncodedPath(path);
}

// The thumbnail's height for a width of 150; 0 when the header gives no width.
int thumbnailHeight(PhotoSize size)
{
    if (size.width == 0)
        return 0;
    // Round to nearest, halves to even: 112.5 gives 112, 37.5 gives 38.
    return static_cast<int>(std::nearbyint(static_cast<double>(size.height * 150) / size.width));
}

// The report line that shows one photo (the cell that its values line closes).
std::string photoCell(std::string_view path, PhotoSize size)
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

// "12,34,5 - 200,0,99 - 255,7,18 - 64,128,3" for the key's twelve values.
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

void addLine(std::string& page, std::string_view line)
{
    page += line;
    page += "\r\n";
}

void addPhoto(std::string& page, const std::string& key, PhotoSizes& sizes)
{
    const std::string path(KeyPath(KeyPathPosition, key));
    addLine(page, photoCell(path, sizes.pixelSize(path)));
}

} // namespace

std::string resultPageHead(std::string_view appTitle)
{
    std::string text;
    const std::string title = htmlEscaped(appTitle);
    addLine(text, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
    addLine(text, "<HTML><HEAD><TITLE>" + title + "</TITLE>");
    // The paths are held in UTF-8 here, so that is what the page declares.
    addLine(text, "<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">");
    addLine(text, "<BODY><FONT face=Arial size=3>");
    addLine(text, title + "<br><br>");
    addLine(text, "<TABLE cellSpacing=0 cellPadding=0 width=\"100%\" border=1>");
    addLine(text, "  <TBODY>");
    return text;
}

void appendResultRow(std::string& text, std::size_t row, const KeyList& keys, AlikePair pair, PhotoSizes& sizes)
{
    const std::string head = keys[pair.head];
    const std::string other = keys[pair.other];
    addLine(text, "  <TR><TD>" + std::to_string(row) + "</TD>");
    addPhoto(text, head, sizes);
    addLine(text, "          " + valuesText(head) + "</FONT></TD>");
    addPhoto(text, other, sizes);
    addLine(text, "          " + valuesText(other) + "</FONT></TD></TR>");
    addLine(text, "");
}

std::string_view resultPageClosing()
{
    return "  </TBODY></TABLE></FONT></BODY></HTML>\r\n";
}

void writeResultPage(std::string_view appTitle, const KeyList& keys, std::span<const AlikePair> pairs,
                     PhotoSizes& sizes, const std::function<void(std::string_view)>& out)
{
    out(resultPageHead(appTitle));
    // One row at a time through the same buffer, so a page of millions of rows never
    // has to fit in memory.
    std::string text;
    std::size_t row = 0;
    for (const AlikePair& pair : pairs) {
        text.clear();
        appendResultRow(text, ++row, keys, pair, sizes);
        out(text);
    }
    out(resultPageClosing());
}

std::string resultPage(std::string_view appTitle, const KeyList& keys, std::span<const AlikePair> pairs,
                       PhotoSizes& sizes)
{
    std::string page;
    writeResultPage(appTitle, keys, pairs, sizes, [&page](std::string_view text) { page += text; });
    return page;
}

} // namespace kelvara
