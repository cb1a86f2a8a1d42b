/*
 * Writes and reads a tree of nodes that each begin with their own length. buildVersionBlock fills
 * a tree of Node values and writeNode turns it into bytes, depth first. For reading, findBlock
 * searches a mapped file for the root key in its wide form, while parseNode and findChild step
 * through the bytes under the same header and alignment rules, so a change of layout has to be
 * made in both halves. Offsets in the reader count from the root node's header, and
 * queryVersionValue expects a view that begins there.
 */
#include "platform/VersionResource.h"

#include "platform/FileDescriptor.h"
#include "platform/MappedFile.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvara {
namespace {

constexpr std::uint32_t FixedInfoSignature = 0xFEEF04BD;
// The thirteen 32-bit values that buildVersionBlock puts in the root; adding or dropping one there
// must change this too.
constexpr std::size_t FixedInfoSize = 52;
constexpr std::size_t HeaderSize = 6; // wLength, wValueLength, wType

// Kept as plain text so the wide form below exists only where a real block is.
constexpr const char* RootKey = "VS_VERSION_INFO";

// Low byte first whatever the host's own order: 0x1234 is stored as 34 12.
void putWord(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void putDword(std::string& out, std::uint32_t value)
{
    putWord(out, static_cast<std::uint16_t>(value & 0xFFFF));
    putWord(out, static_cast<std::uint16_t>(value >> 16));
}

// The index is unchecked, so the caller must know that offset + 1 lies within bytes. The casts
// keep a byte of 0x80 or more from being sign-extended into the high half.
std::uint16_t wordAt(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::uint32_t dwordAt(std::string_view bytes, std::size_t offset)
{
    return wordAt(bytes, offset) | (static_cast<std::uint32_t>(wordAt(bytes, offset + 2)) << 16);
}

void alignTo4(std::string& out)
{
    while (out.size() % 4 != 0)
        out += '\0';
}

// Rounds up to a multiple of four: 38 gives 40, and 40 stays 40.
std::size_t aligned4(std::size_t offset)
{
    return (offset + 3) & ~std::size_t{3};
}

std::u16string utf16From(std::string_view utf8)
{
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t code = lead;
        std::size_t length = 1;
        // Each branch first makes sure the whole sequence fits in the input. A lead byte that is
        // the last byte matches none of them and becomes one unit of its own value.
        if (lead >= 0xF0 && i + 3 < utf8.size()) {
            code = ((lead & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
                   (utf8[i + 3] & 0x3Fu);
            length = 4;
        } else if (lead >= 0xE0 && i + 2 < utf8.size()) {
            code = ((lead & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
            length = 3;
        } else if (lead >= 0xC0 && i + 1 < utf8.size()) {
            code = ((lead & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
            length = 2;
        }
        // Code points past 16 bits take a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // splits into 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

// The thresholds are the largest ranges that 7, 11 and 16 payload bits can hold. 0x20AC falls in
// the third and becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void putWide(std::string& out, std::string_view utf8)
{
    for (const char16_t unit : utf16From(utf8))
        putWord(out, unit);
    putWord(out, 0);
}

// One node: header, key, value, children; wLength patched once the children are in.
struct Node {
    std::string key;
    std::uint16_t type = 1; // 1 text, 0 binary
    std::string value;      // raw bytes of the value
    // UTF-16 units including the NUL for text, bytes for binary; parseNode relies on the same
    // rule.
    std::uint16_t valueLength = 0;
    std::vector<Node> children;
};

void writeNode(std::string& out, const Node& node)
{
    // Padding goes in before start is taken, so the gap between two siblings counts towards the
    // parent's length and not towards either child's. Alignment is measured from the beginning of
    // out, which therefore has to be the beginning of the block.
    alignTo4(out);
    const std::size_t start = out.size();
    putWord(out, 0);
    putWord(out, node.valueLength);
    putWord(out, node.type);
    putWide(out, node.key);
    alignTo4(out);
    out += node.value;
    for (const Node& child : node.children)
        writeNode(out, child);
    // With key "A" and text "xy" the header and key take 10 bytes, padded to 12, and the value 6,
    // so the length is 18 and a following sibling starts at 20.
    const std::size_t length = out.size() - start;
    out[start] = static_cast<char>(length & 0xFF);
    out[start + 1] = static_cast<char>((length >> 8) & 0xFF);
}

// Apart from the key, holds only offsets into the block it was parsed from, so it is of use only
// together with that same block.
struct ParsedNode {
    std::size_t start = 0;
    std::size_t length = 0;
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::string key; // UTF-8
    std::size_t valueOffset = 0;
    std::size_t childrenOffset = 0;
};

// Stops after a NUL or when fewer than two bytes remain before end. The offset where reading
// stopped goes to after, which may be null when the caller has no use for it.
std::string utf8FromWide(std::string_view bytes, std::size_t offset, std::size_t end, std::size_t* after)
{
    std::string out;
    std::size_t i = offset;
    while (i + 1 < end) {
        std::uint32_t unit = wordAt(bytes, i);
        i += 2;
        if (unit == 0)
            break;
        // Joins a high surrogate with the low one behind it. If no low one follows, the next unit
        // is not consumed and the loop reads it in its own right.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < end) {
            const std::uint32_t low = wordAt(bytes, i);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        appendUtf8(out, unit);
    }
    if (after)
        *after = i;
    return out;
}

std::optional<ParsedNode> parseNode(std::string_view block, std::size_t start, std::size_t limit)
{
    if (start + HeaderSize > limit)
        return std::nullopt;
    ParsedNode node;
    node.start = start;
    node.length = wordAt(block, start);
    node.valueLength = wordAt(block, start + 2);
    node.type = wordAt(block, start + 4);
    // A length shorter than the header is refused because findChild advances by it: a zero would
    // keep it on the same node forever.
    if (node.length < HeaderSize || start + node.length > limit)
        return std::nullopt;
    const std::size_t end = start + node.length;
    std::size_t afterKey = 0;
    node.key = utf8FromWide(block, start + HeaderSize, end, &afterKey);
    node.valueOffset = aligned4(afterKey);
    const std::size_t valueBytes = node.type == 1 ? node.valueLength * std::size_t{2} : node.valueLength;
    // The last child's length leaves out any padding after it, so rounding up can pass the end;
    // the clamp then leaves no children to visit. valueOffset is not clamped, so whoever reads the
    // value must check it against the node's end.
    node.childrenOffset = std::min(end, aligned4(node.valueOffset + valueBytes));
    return node;
}

// Compares keys exactly, case included, and returns the first match. A malformed child ends the
// search, since without its length the next sibling cannot be located.
std::optional<ParsedNode> findChild(std::string_view block, const ParsedNode& parent, std::string_view key)
{
    const std::size_t end = parent.start + parent.length;
    std::size_t offset = parent.childrenOffset;
    while (offset < end) {
        std::optional<ParsedNode> child = parseNode(block, offset, end);
        if (!child)
            return std::nullopt;
        if (child->key == key)
            return child;
        offset = aligned4(child->start + child->length);
    }
    return std::nullopt;
}

// putWide adds the NUL, so a longer key that merely starts with this text does not match.
std::string wideKeyPattern()
{
    std::string pattern;
    putWide(pattern, RootKey);
    return pattern;
}

// Offset of the first well-formed root block in the bytes, if any.
std::optional<std::size_t> findBlock(std::string_view bytes)
{
    const std::string pattern = wideKeyPattern();
    // A root key has a full header in front of it, so no hit before this offset could be one.
    std::size_t from = HeaderSize;
    while (from < bytes.size()) {
        const void* hit = ::memmem(bytes.data() + from, bytes.size() - from, pattern.data(), pattern.size());
        if (!hit)
            return std::nullopt;
        const std::size_t keyOffset = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
        // Moves on before the checks below, so that each continue resumes one byte past the
        // rejected hit.
        from = keyOffset + 1;
        if (keyOffset < HeaderSize)
            continue;
        const std::size_t start = keyOffset - HeaderSize;
        // Alignment inside a block counts from the block's own start.
        const std::string_view block = bytes.substr(start);
        const std::optional<ParsedNode> root = parseNode(block, 0, block.size());
        if (!root || root->key != RootKey || root->valueLength != FixedInfoSize)
            continue;
        // dwordAt does no bounds check, so the fixed info must be known to lie inside the node
        // before its signature is read.
        if (root->valueOffset + FixedInfoSize > root->length)
            continue;
        if (dwordAt(block, root->valueOffset) == FixedInfoSignature)
            return start;
    }
    return std::nullopt;
}

// The file's bytes, mapped read-only; nothing when the file cannot be read.
MappedFile mapWholeFile(const std::string& fileName)
{
    MappedFile mapping;
    const FileDescriptor fd = openFile(fileName.c_str(), O_RDONLY);
    struct stat info {};
    // Size and type come from the open descriptor, not from the name, so they belong to the very
    // file being mapped. Empty files are left out because mmap refuses a length of zero.
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        if (!mapping.map(fd.get(), static_cast<std::size_t>(info.st_size)))
            return {};
    }
    return mapping;
}

// The view borrows the mapping's memory and must not outlive it.
std::string_view bytesOf(const MappedFile& mapping)
{
    return {reinterpret_cast<const char*>(mapping.data()), mapping.size()};
}

} // namespace

std::string buildVersionBlock(const VersionResourceDescription& d)
{
    Node root;
    root.key = RootKey;
    root.type = 0;
    root.valueLength = FixedInfoSize;
    putDword(root.value, FixedInfoSignature);
    putDword(root.value, 0x00010000);
    putDword(root.value, (std::uint32_t{d.fileVersion[0]} << 16) | d.fileVersion[1]);
    putDword(root.value, (std::uint32_t{d.fileVersion[2]} << 16) | d.fileVersion[3]);
    putDword(root.value, (std::uint32_t{d.productVersion[0]} << 16) | d.productVersion[1]);
    putDword(root.value, (std::uint32_t{d.productVersion[2]} << 16) | d.productVersion[3]);
    putDword(root.value, 0x3F);    // flags mask
    putDword(root.value, 0);       // flags
    putDword(root.value, 0x40004); // operating system: 32-bit Windows NT
    putDword(root.value, 1);       // file type: application
    putDword(root.value, 0);       // subtype
    putDword(root.value, 0);       // date, high
    putDword(root.value, 0);       // date, low

    Node stringInfo;
    stringInfo.key = "StringFileInfo";
    for (const VersionStringTable& table : d.stringTables) {
        Node tableNode;
        tableNode.key = table.name;
        for (const auto& [name, text] : table.strings) {
            Node entry;
            entry.key = name;
            putWide(entry.value, text);
            // Counted on the converted text, as UTF-8 bytes would give another number: "1.0"
            // counts 4 with its NUL and fills 8 bytes.
            entry.valueLength = static_cast<std::uint16_t>(utf16From(text).size() + 1);
            tableNode.children.push_back(std::move(entry));
        }
        stringInfo.children.push_back(std::move(tableNode));
    }
    root.children.push_back(std::move(stringInfo));

    Node varInfo;
    varInfo.key = "VarFileInfo";
    Node translation;
    translation.key = "Translation";
    translation.type = 0;
    for (const auto& [language, codePage] : d.translations) {
        putWord(translation.value, language);
        putWord(translation.value, codePage);
    }
    // Binary, so counted in bytes: four for each language and code page pair.
    translation.valueLength = static_cast<std::uint16_t>(translation.value.size());
    varInfo.children.push_back(std::move(translation));
    root.children.push_back(std::move(varInfo));

    std::string out;
    writeNode(out, root);
    return out;
}

std::uint32_t fileVersionInfoSize(const std::string& fileName)
{
    const MappedFile file = mapWholeFile(fileName);
    const std::optional<std::size_t> start = findBlock(bytesOf(file));
    // The block's first word is the root's total length, children included.
    return start ? wordAt(bytesOf(file), *start) : 0;
}

std::string fileVersionInfo(const std::string& fileName, std::uint32_t size)
{
    const MappedFile file = mapWholeFile(fileName);
    const std::string_view bytes = bytesOf(file);
    const std::optional<std::size_t> start = findBlock(bytes);
    if (!start)
        return {};
    // A larger size is cut at the end of the file, a smaller one truncates the block. The bytes
    // are copied because the mapping ends with this call.
    return std::string(bytes.substr(*start, std::min<std::size_t>(size, bytes.size() - *start)));
}

std::optional<std::string> queryVersionValue(std::string_view block, std::string_view path)
{
    std::optional<ParsedNode> node = parseNode(block, 0, block.size());
    if (!node || node->key != RootKey)
        return std::nullopt;
    std::size_t position = 0;
    while (position < path.size()) {
        // Separators are skipped one at a time, so leading, doubled and trailing ones make no
        // difference. A path of nothing else stays on the root and yields its fixed info.
        if (path[position] == '\\') {
            ++position;
            continue;
        }
        const std::size_t next = path.find('\\', position);
        const std::string_view name = path.substr(position, next == std::string_view::npos ? next : next - position);
        node = findChild(block, *node, name);
        if (!node)
            return std::nullopt;
        position = next == std::string_view::npos ? path.size() : next;
    }
    const std::size_t end = node->start + node->length;
    // The value is cut at the node's end if its stated length runs past it. A node without a
    // value, such as StringFileInfo, gives an empty string rather than nullopt.
    if (node->type == 1)
        return utf8FromWide(block, node->valueOffset,
                            std::min(end, node->valueOffset + node->valueLength * std::size_t{2}), nullptr);
    // A binary value that overruns its node is refused whole, not shortened as text is.
    if (node->valueOffset + node->valueLength > end)
        return std::nullopt;
    return std::string(block.substr(node->valueOffset, node->valueLength));
}

} // namespace kelvara
