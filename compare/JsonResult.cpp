/*
 * Writes a comparison result as JSON text, reads it back with checks, and words times and totals
 * for display. One template writer feeds interchangeable sinks: a large result is measured with a
 * counting sink, then two threads write its halves into one string of the exact size, so both
 * passes must produce the same bytes. A slower route builds the same document with nlohmann's
 * library. Reading parses the whole text first, then checks the members it needs and throws
 * EResultFileError with the place of the first mistake. A path that is not valid UTF-8 is stored
 * twice, as readable text and as base64.
 */
#include "compare/JsonResult.h"

#include "platform/StringList.h"

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <exception>
#include <optional>
#include <sys/mman.h>
#include <thread>

namespace kelvara {
namespace {

using Json = nlohmann::ordered_json;

// A character's position is its six-bit value; encoding indexes the table and decoding searches
// it.
constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Each byte passes through unsigned char first, because a negative char would be widened
        // with its upper bits set and spoil the group.
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += Base64Digits[(group >> 18) & 63];
        out += Base64Digits[(group >> 12) & 63];
        // A last group that is short of bytes is filled up with '='. The two bytes "Ma" make the
        // group 0x4D6100, whose digits are T, W and E, so the text is "TWE=".
        out += i + 1 < bytes.size() ? Base64Digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? Base64Digits[group & 63] : '=';
    }
    return out;
}

// Accepts only whole groups of four digits with no spaces or line breaks. An empty text decodes to
// an empty string, which is different from the nullopt of a bad one.
std::optional<std::string> fromBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int digit = -1;
            // Padding may stand only in the last two places of the last group. Once one '=' is
            // seen no digit is accepted after it, so "QQ=A" is refused.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
                digit = 0;
            } else if (padding == 0) {
                // The length of 64 leaves out the array's closing NUL, so a NUL in the text is not
                // taken for a digit.
                const char* found = std::char_traits<char>::find(Base64Digits, 64, c);
                digit = found ? static_cast<int>(found - Base64Digits) : -1;
            }
            if (digit < 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        out += static_cast<char>((group >> 16) & 0xFF);
        // Each '=' stands for one byte less: one drops the last byte of the group, two drop the
        // last two.
        if (padding < 2)
            out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD; false in valid when
// there was one.
std::string lossyUtf8(std::string_view bytes, bool& valid)
{
    valid = true;
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // ICU's macro moves i past the sequence it reads and sets c negative when that is
        // ill-formed. It advances by at least one byte each time, so the loop ends.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            valid = false;
            out += "\xEF\xBF\xBD";
        } else {
            // Well-formed sequences are copied byte for byte, so a valid text comes back
            // unchanged. The bytes 'a', 0xFF, 'b' become five: the two letters around the three
            // bytes of U+FFFD.
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

// A path as "name" and, when it is no valid UTF-8, its bytes as "nameBytes".
void putPath(Json& object, const std::string& name, const std::string& path)
{
    bool valid = true;
    std::string text = lossyUtf8(path, valid);
    object[name] = std::move(text);
    // Written only when the text lost something; readPath takes a missing "Bytes" member to mean
    // that the text is the exact path.
    if (!valid)
        object[name + "Bytes"] = base64(path);
}

// The ordered JSON type keeps members in the order they are added, so this order must stay the
// same as in ResultWriter::photo. The hash and the damage mark are left out when there is nothing
// to say.
Json photoJson(const SetPhoto& photo)
{
    Json object = Json::object();
    putPath(object, "path", photo.path);
    object["width"] = photo.width;
    object["height"] = photo.height;
    object["bytes"] = photo.bytes;
    object["modified"] = utcTimeText(photo.modified);
    if (photo.content)
        object["xxh3"] = photo.content->hex();
    object["values"] = photo.values;
    if (photo.damaged)
        object["damaged"] = true;
    return object;
}

// The UTC date and time of seconds since 1970 on the proleptic Gregorian calendar, as
// gmtime_r gives them where it can.
struct CivilTime {
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

CivilTime civilTimeOf(std::int64_t seconds)
{
    constexpr std::int64_t Day = 86'400;
    std::int64_t days = seconds / Day;
    std::int64_t rest = seconds % Day;
    // Division rounds towards zero, so a time before 1970 is moved to the day it lies in: -1
    // second gives day 0 with rest -1, which becomes day -1 with rest 86,399, or 1969-12-31
    // 23:59:59.
    if (rest < 0) {
        rest += Day;
        --days;
    }
    // Days counted from 0000-03-01 in 400-year eras, so that a leap day ends each year.
    days += 719'468;
    // An era has 146,097 days; the shift for negative days makes the division round down. For
    // 1970-01-01 the day count is 719,468, which gives era 4 and day 135,080 of it.
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t dayOfEra = days - era * 146'097;
    // The leap days passed so far are taken out before dividing by 365, so that they do not push
    // the last days of a year into the next. Day 135,080 gives (135,080 - 92 + 3 - 0) / 365 = 369.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Counted from March, month lengths repeat as 31, 30, 31, 30, 31, which is 153 days for five
    // months. Day 306 gives (1,530 + 2) / 153 = 10, which is January, and the line for the day
    // below gives 306 - 306 + 1 = 1.
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilTime time;
    time.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    time.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    // January and February close the year that began in March, so they belong to the next calendar
    // year: 369 + 1,600 + 1 = 1970.
    time.year = yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0);
    time.hour = static_cast<int>(rest / 3'600);
    time.minute = static_cast<int>(rest / 60 % 60);
    time.second = static_cast<int>(rest % 60);
    return time;
}

// Where the writer's text goes: a string it grows, a count of its length, or memory that
// count has sized.
class StringSink {
public:
    // The string is borrowed, so the caller can reserve room in it between two writes.
    explicit StringSink(std::string& out) : out_(out) {}
    void put(std::string_view text) { out_.append(text); }
    void put(char c) { out_ += c; }
    void fill(std::size_t width) { out_.append(width, ' '); }

private:
    std::string& out_;
};

// Must count exactly what MemorySink writes for the same calls, because its totals decide where
// the second half and the closing text begin.
struct CountSink {
    std::size_t size = 0;
    void put(std::string_view text) { size += text.size(); }
    void put(char /*c*/) { ++size; }
    void fill(std::size_t width) { size += width; }
};

// Writes at a pointer that moves on with each call and checks no bounds; the room behind it must
// have been sized by CountSink.
struct MemorySink {
    char* at = nullptr;
    void put(std::string_view text)
    {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    void put(char c) { *at++ = c; }
    void fill(std::size_t width)
    {
        std::memset(at, ' ', width);
        at += width;
    }
};

// The text writer: what nlohmann's dump(2) writes for the document photoJson and
// comparisonResultJsonPlain build, written straight into the sink.
template <typename Sink> class ResultWriter {
public:
    explicit ResultWriter(Sink& out) : out_(out) {}

    void raw(std::string_view text) { out_.put(text); }
    void indent(std::size_t width) { out_.fill(width); }

    template <typename Integer> void number(Integer value)
    {
        // The longest 64-bit integer takes 20 characters, so to_chars has room enough and its
        // error code need not be looked at.
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        out_.put(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }

    // A valid UTF-8 text between quotes, escaped as nlohmann escapes it.
    void text(std::string_view text)
    {
        out_.put('"');
        // Start of the bytes not yet written. Plain stretches go out in one piece: for a"b the
        // writer puts a, then the escaped quote, then b after the loop.
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Bytes from 0x80 up pass unchanged, which is why the text must already be valid
            // UTF-8.
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            out_.put(text.substr(run, i - run));
            run = i + 1;
            switch (c) {
            case '"':
                out_.put(std::string_view("\\\""));
                break;
            case '\\':
                out_.put(std::string_view("\\\\"));
                break;
            case '\b':
                out_.put(std::string_view("\\b"));
                break;
            case '\f':
                out_.put(std::string_view("\\f"));
                break;
            case '\n':
                out_.put(std::string_view("\\n"));
                break;
            case '\r':
                out_.put(std::string_view("\\r"));
                break;
            case '\t':
                out_.put(std::string_view("\\t"));
                break;
            default: {
                constexpr char Hex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', Hex[c >> 4], Hex[c & 15]};
                out_.put(std::string_view(escaped, sizeof escaped));
            }
            }
        }
        out_.put(text.substr(run));
        out_.put('"');
    }

    // "name": "path", and when the path is no valid UTF-8, "nameBytes": its base64.
    void path(std::size_t width, std::string_view name, std::string_view path)
    {
        // Plain ASCII is valid UTF-8, so the usual path is written directly, without the slower
        // check and its copy of the text.
        const bool ascii =
            std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        bool valid = true;
        const std::string lossy = ascii ? std::string() : lossyUtf8(path, valid);
        indent(width);
        member(name);
        text(ascii ? path : std::string_view(lossy));
        if (valid)
            return;
        raw(",\n");
        indent(width);
        out_.put('"');
        raw(name);
        raw("Bytes\": ");
        text(base64(path));
    }

    // The name is not escaped, so it must hold no quote, backslash or control character.
    void member(std::string_view name)
    {
        out_.put('"');
        out_.put(name);
        raw("\": ");
    }

    // The photo's object at the indent width, and its difference when it is a copy.
    void photo(std::size_t width, const SetPhoto& photo, const int* difference)
    {
        const std::size_t inner = width + 2;
        // The brace goes where the writer stands, so the caller has already written the indent or
        // the member name before it.
        raw("{\n");
        path(inner, "path", photo.path);
        raw(",\n");
        indent(inner);
        member("width");
        number(photo.width);
        raw(",\n");
        indent(inner);
        member("height");
        number(photo.height);
        raw(",\n");
        indent(inner);
        member("bytes");
        number(photo.bytes);
        raw(",\n");
        indent(inner);
        member("modified");
        time(photo.modified);
        raw(",\n");
        // An optional member in the middle brings its own closing comma, since "values" must
        // follow. Those after "values" bring a leading comma instead, so the object ends without a
        // stray one whichever are present.
        if (photo.content) {
            indent(inner);
            member("xxh3");
            text(photo.content->hex());
            raw(",\n");
        }
        indent(inner);
        member("values");
        raw("[\n");
        for (std::size_t k = 0; k < photo.values.size(); ++k) {
            indent(inner + 2);
            number(photo.values[k]);
            raw(k + 1 < photo.values.size() ? ",\n" : "\n");
        }
        indent(inner);
        raw("]");
        if (photo.damaged) {
            raw(",\n");
            indent(inner);
            member("damaged");
            raw("true");
        }
        // A keeper passes null and gets no such member. For a copy it comes last, where
        // comparisonResultJsonPlain adds it too.
        if (difference) {
            raw(",\n");
            indent(inner);
            member("difference");
            number(*difference);
        }
        raw("\n");
        indent(width);
        raw("}");
    }

private:
    // utcTimeText between quotes, without its snprintf and gmtime_r (which takes a lock
    // the two writing threads would share) for the years it writes as four digits.
    void time(std::int64_t seconds)
    {
        const CivilTime utc = civilTimeOf(seconds);
        const auto year = static_cast<int>(utc.year);
        if (utc.year < 0 || utc.year > 9999) {
            out_.put('"');
            out_.put(utcTimeText(seconds));
            out_.put('"');
            return;
        }
        // Twenty characters of time and two quotes.
        std::array<char, 22> text{};
        const auto put = [&text](std::size_t at, int value, std::size_t digits) {
            // Fills the digits from the right, and places left over become zeros: month 5 in two
            // digits is "05".
            for (std::size_t i = digits; i-- > 0; value /= 10)
                text[at + i] = static_cast<char>('0' + value % 10);
        };
        text[0] = '"';
        put(1, year, 4);
        text[5] = '-';
        put(6, utc.month, 2);
        text[8] = '-';
        put(9, utc.day, 2);
        text[11] = 'T';
        put(12, utc.hour, 2);
        text[14] = ':';
        put(15, utc.minute, 2);
        text[17] = ':';
        put(18, utc.second, 2);
        text[20] = 'Z';
        text[21] = '"';
        out_.put(std::string_view(text.data(), text.size()));
    }

    Sink& out_;
};

// Asks for 2 MB pages under the text's reserved room, not yet written: a large result
// on 4 KB pages faults in page by page, which on some virtual machines costs more than
// writing it. Advice only.
void adviseLargePages(std::string& out)
{
    constexpr std::size_t HugePage = std::size_t{2} << 20;
    char* const room = out.data();
    // The distance to the next 2 MB boundary, where the advised range has to start; the outer
    // remainder makes it 0 when the room is already aligned. An address 4,096 bytes past a
    // boundary gives 2,093,056.
    const std::size_t skip = (HugePage - reinterpret_cast<std::uintptr_t>(room) % HugePage) % HugePage;
    // Without this test the unsigned subtraction below would wrap when the room ends before the
    // boundary.
    if (skip >= out.capacity())
        return;
    // Only whole large pages within the string's own room are advised: 5 MiB of capacity after a
    // skip of 1 MiB leaves two.
    const std::size_t length = (out.capacity() - skip) / HugePage * HugePage;
    if (length > 0)
        ::madvise(room + skip, length, MADV_HUGEPAGE);
}

// The reader's checks: each names where in the file it found what is wrong.
[[noreturn]] void wrong(const std::string& where, const std::string& what)
{
    throw EResultFileError("Not a comparison result: " + where + " " + what);
}

// The reference points into the object given, so that must outlive it. The type is tested first so
// that a wrong type is reported differently from a missing member.
const Json& member(const Json& object, const char* name, const std::string& where)
{
    if (!object.is_object())
        wrong(where, "is not an object");
    const auto found = object.find(name);
    if (found == object.end())
        wrong(where, std::string("has no \"") + name + "\"");
    return *found;
}

// Accepts only numbers the parser stored as whole ones, so 1.0 is refused. An unsigned type
// refuses -1 because the signed branch is not compiled for it.
template <typename Integer> Integer integerMember(const Json& object, const char* name, const std::string& where)
{
    const Json& value = member(object, name, where);
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // The limit is compared in 64 bits before narrowing; 3,000,000,000 is refused for a 32-bit
        // int instead of turning negative.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
            return static_cast<Integer>(number);
    } else if constexpr (std::numeric_limits<Integer>::is_signed) {
        // After the unsigned branch only negative numbers are left, so the lower limit is the only
        // one to test.
        if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (number >= std::numeric_limits<Integer>::min())
                return static_cast<Integer>(number);
        }
    }
    wrong(where + "." + name, "is not a whole number in range");
}

// Gives the decoded bytes when the "Bytes" member is present, otherwise the text itself. Either
// way the result is the path as the file system spells it, not the readable form with replaced
// characters.
std::string readPath(const Json& object, const std::string& name, const std::string& where)
{
    const Json& text = member(object, name.c_str(), where);
    if (!text.is_string())
        wrong(where + "." + name, "is not a text");
    const auto bytes = object.find(name + "Bytes");
    if (bytes == object.end())
        return text.get<std::string>();
    if (!bytes->is_string())
        wrong(where + "." + name + "Bytes", "is not a text");
    std::optional<std::string> decoded = fromBase64(bytes->get_ref<const std::string&>());
    if (!decoded)
        wrong(where + "." + name + "Bytes", "is not base64");
    // What a reader of the text sees must be the file that is acted on.
    bool valid = true;
    // Repeats the writer's conversion and asks for the same text. The bytes 'a', 0xFF must stand
    // beside an a followed by U+FFFD; beside any other name they are refused.
    if (lossyUtf8(*decoded, valid) != text.get_ref<const std::string&>())
        wrong(where + "." + name + "Bytes", "names another file than " + where + "." + name);
    return std::move(*decoded);
}

// A photo's path as the clean-up may act on it: absolute (nothing depends on the folder the
// reader runs in) and without a NUL (which the system would cut the name at).
std::string readPhotoPath(const Json& object, const std::string& where)
{
    std::string path = readPath(object, "path", where);
    if (path.empty() || path[0] != '/')
        wrong(where + ".path", "is not an absolute path");
    if (path.find('\0') != std::string::npos)
        wrong(where + ".path", "holds a NUL byte");
    return path;
}

SetPhoto readPhoto(const Json& object, const std::string& where)
{
    SetPhoto photo;
    photo.path = readPhotoPath(object, where);
    photo.width = integerMember<int>(object, "width", where);
    photo.height = integerMember<int>(object, "height", where);
    photo.bytes = integerMember<std::uint64_t>(object, "bytes", where);
    const Json& modified = member(object, "modified", where);
    // The type is tested first because get_ref throws the library's own error on another type, and
    // callers expect EResultFileError.
    if (!modified.is_string() || !parseUtcTimeText(modified.get_ref<const std::string&>(), photo.modified))
        wrong(where + ".modified", "is not a time as 2024-05-01T12:34:56Z");
    // A result without hashes is accepted and leaves content empty. When the member is there, a
    // wrong type and bad digits end in the same error, since both leave content unset.
    if (const auto content = object.find("xxh3"); content != object.end()) {
        if (content->is_string())
            photo.content = ContentHash::fromHex(content->get_ref<const std::string&>());
        if (!photo.content)
            wrong(where + ".xxh3", "is not 32 hex digits");
    }
    const Json& values = member(object, "values", where);
    // The exact length is required before the loop, which indexes both lists by the same k.
    if (!values.is_array() || values.size() != photo.values.size())
        wrong(where + ".values", "is not a list of twelve values");
    for (std::size_t k = 0; k < photo.values.size(); ++k) {
        if (!values[k].is_number_integer())
            wrong(where + ".values", "is not a list of twelve values");
        photo.values[k] = values[k].get<int>();
    }
    // A missing member means not damaged, as the writer leaves it out then.
    if (const auto damaged = object.find("damaged"); damaged != object.end()) {
        if (!damaged->is_boolean())
            wrong(where + ".damaged", "is not true or false");
        photo.damaged = damaged->get<bool>();
    }
    return photo;
}

} // namespace

std::string utcTimeText(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[64] = {};
    // The year is padded to four digits but not cut, so longer years keep all their digits.
    // ResultWriter::time relies on this for years outside 0 to 9999.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

bool parseUtcTimeText(std::string_view text, std::int64_t& seconds)
{
    // YYYY-MM-DDThh:mm:ssZ, nothing more and nothing less.
    static constexpr std::string_view Shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != Shape.size())
        return false;
    for (std::size_t i = 0; i < Shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (Shape[i] == 'd' ? !digit : text[i] != Shape[i])
            return false;
    }
    const auto number = [text](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    std::tm utc{};
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    utc.tm_hour = number(11, 2);
    utc.tm_min = number(14, 2);
    utc.tm_sec = number(17, 2);
    // Kept because timegm rewrites its argument to a normal date. 2023-02-30 comes back as
    // 2023-03-02, the month differs, and the text is refused; so is a second of 60.
    const std::tm asked = utc;
    // The result is stored before the date is confirmed, so a caller must go by the return value.
    seconds = static_cast<std::int64_t>(::timegm(&utc));
    // timegm carries an impossible date into the next month; such a text was not ours.
    return utc.tm_year == asked.tm_year && utc.tm_mon == asked.tm_mon && utc.tm_mday == asked.tm_mday &&
           utc.tm_hour == asked.tm_hour && utc.tm_min == asked.tm_min && utc.tm_sec == asked.tm_sec;
}

namespace {

// The photos of the sets, for the room their text takes.
std::size_t photoCount(std::span<const CopySet> sets)
{
    std::size_t photos = 0;
    for (const CopySet& set : sets)
        photos += 1 + set.copies.size();
    return photos;
}

// The sets' entries of the "sets" array; last tells whether its last set ends the array.
template <typename Sink> void writeSets(Sink& out, std::span<const CopySet> sets, bool last)
{
    ResultWriter writer(out);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const CopySet& set = sets[s];
        writer.raw("    {\n      \"keeper\": ");
        writer.photo(6, set.keeper, nullptr);
        writer.raw(",\n      \"copies\": ");
        // The library's dump writes an empty list as [] on one line, so this does too.
        if (set.copies.empty()) {
            writer.raw("[]");
        } else {
            writer.raw("[\n");
            for (std::size_t c = 0; c < set.copies.size(); ++c) {
                writer.indent(8);
                writer.photo(8, set.copies[c].photo, &set.copies[c].difference);
                writer.raw(c + 1 < set.copies.size() ? ",\n" : "\n");
            }
            writer.raw("      ]");
        }
        // The comma depends on what follows in the whole array, not in this span: the earlier half
        // is written with last false, so its final set still ends with a comma.
        writer.raw(last && s + 1 == sets.size() ? "\n    }\n" : "\n    },\n");
    }
}

// Runs beside on a second thread while here runs on this one; a failure of either is
// thrown here once both have ended.
template <typename Beside, typename Here> void runBoth(Beside beside, Here here)
{
    std::exception_ptr besideFailure;
    std::thread thread([&beside, &besideFailure] {
        try {
            beside();
        } catch (...) {
            // An exception that left the thread's function would end the program, so it is carried
            // over to the calling thread.
            besideFailure = std::current_exception();
        }
    });
    // Joins when here throws: destroying a running std::thread would end the program, and the
    // thread still uses variables of this call. In that case the failure of here is the one thrown
    // and that of beside is dropped.
    struct Join {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join{thread};
    here();
    // besideFailure may be read only after the join, since the other thread may still be writing
    // it.
    thread.join();
    if (besideFailure)
        std::rethrow_exception(besideFailure);
}

// Below this many photos the text is written on one thread: a second one would cost more
// than it saves.
constexpr std::size_t PhotosForTwoThreads = 20'000;

} // namespace

std::string comparisonResultJson(const ComparisonResult& result)
{
    return comparisonResultJson(result, photoCount(result.sets) >= PhotosForTwoThreads ? 2 : 1);
}

// The thread count changes the speed, not the text. 0 and 1 write on the calling thread, and any
// larger number means two threads.
std::string comparisonResultJson(const ComparisonResult& result, unsigned threads)
{
    std::string out;
    StringSink head(out);
    ResultWriter writer(head);
    writer.raw("{\n  \"version\": ");
    writer.number(result.version);
    writer.raw(",\n");
    writer.path(2, "workFile", result.workFile);
    writer.raw(",\n  \"maxDifference\": ");
    writer.number(result.maxDifference);
    writer.raw(",\n  \"pairs\": ");
    writer.number(result.pairs);
    writer.raw(",\n  \"sets\": ");
    const std::span<const CopySet> sets(result.sets);
    // Leaves early because the closing text below belongs to a list with line breaks.
    if (sets.empty()) {
        writer.raw("[]\n}\n");
        return out;
    }
    writer.raw("[\n");
    constexpr std::string_view End = "  ]\n}\n";
    if (threads < 2) {
        // Room enough for the usual photo, so a large text grows once or not at all.
        out.reserve(out.size() + photoCount(sets) * 640 + End.size());
        // Must follow the reserve, as it works on the room the string then has, and come before
        // the text fills that room.
        adviseLargePages(out);
        writeSets(head, sets, true);
        writer.raw(End);
        return out;
    }

    // Two halves, each measured and then written in its place in the one text: nothing
    // is copied and no room is left over.
    const std::span<const CopySet> earlier = sets.first(sets.size() / 2);
    const std::span<const CopySet> later = sets.subspan(earlier.size());
    std::size_t earlierSize = 0;
    std::size_t laterSize = 0;
    // Each thread measures with its own sink and stores into its own variable, so they need no
    // lock.
    runBoth(
        [&] {
            CountSink count;
            writeSets(count, later, true);
            laterSize = count.size;
        },
        [&] {
            CountSink count;
            writeSets(count, earlier, false);
            earlierSize = count.size;
        });
    const std::size_t start = out.size();
    out.reserve(start + earlierSize + laterSize + End.size());
    adviseLargePages(out);
    // The order matters: resize fills the new bytes with zeros and so touches the pages, which is
    // why the advice comes first. After it the bytes belong to the string and may be written
    // through a pointer, as long as nothing makes the string grow again.
    out.resize(start + earlierSize + laterSize + End.size());
    char* const room = out.data() + start;
    runBoth(
        [&] {
            // The halves are separate ranges of one buffer, so both threads can write at once.
            // With a start of 100 and sizes of 3,000 and 5,000, the later half begins at byte
            // 3,100 and the closing text at 8,100.
            MemorySink sink{room + earlierSize};
            writeSets(sink, later, true);
        },
        [&] {
            MemorySink sink{room};
            writeSets(sink, earlier, false);
        });
    std::memcpy(room + earlierSize + laterSize, End.data(), End.size());
    return out;
}

std::string comparisonResultJsonPlain(const ComparisonResult& result)
{
    Json object = Json::object();
    object["version"] = result.version;
    putPath(object, "workFile", result.workFile);
    object["maxDifference"] = result.maxDifference;
    object["pairs"] = result.pairs;
    Json sets = Json::array();
    for (const CopySet& set : result.sets) {
        Json copies = Json::array();
        for (const SetCopy& copy : set.copies) {
            Json photo = photoJson(copy.photo);
            // Added after photoJson has filled the object, which makes it the last member.
            photo["difference"] = copy.difference;
            copies.push_back(std::move(photo));
        }
        Json entry = Json::object();
        entry["keeper"] = photoJson(set.keeper);
        entry["copies"] = std::move(copies);
        sets.push_back(std::move(entry));
    }
    object["sets"] = std::move(sets);
    // The library's dump throws on invalid UTF-8; putPath has replaced such bytes in the paths, so
    // they do not stop it.
    return object.dump(2) + "\n";
}

// The whole text is built before the file is touched, so a failure while building it leaves the
// old contents alone.
void saveComparisonResult(const std::string& file, const ComparisonResult& result)
{
    replaceFileContents(file, comparisonResultJson(result));
}

// Looks up members by name, so their order does not matter and unknown ones are ignored. The first
// mistake ends the reading; no partial result is returned.
ComparisonResult parseComparisonResult(std::string_view text)
{
    Json object;
    try {
        object = Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw EResultFileError(std::string("Not a comparison result: ") + error.what());
    }
    ComparisonResult result;
    result.version = integerMember<int>(object, "version", "the object");
    // Checked before the other members, so a result of a newer version is refused for its version
    // and not for some member it lacks.
    if (result.version < 1 || result.version > ComparisonResultVersion)
        wrong("its version " + std::to_string(result.version),
              "is not one this program reads (1 to " + std::to_string(ComparisonResultVersion) + ")");
    result.workFile = readPath(object, "workFile", "the object");
    result.maxDifference = integerMember<int>(object, "maxDifference", "the object");
    result.pairs = integerMember<std::size_t>(object, "pairs", "the object");
    const Json& sets = member(object, "sets", "the object");
    if (!sets.is_array())
        wrong("sets", "is not a list");
    for (std::size_t s = 0; s < sets.size(); ++s) {
        // The place is built up as the reading goes deeper, so an error can name, for example,
        // sets[3].copies[0].width.
        const std::string where = "sets[" + std::to_string(s) + "]";
        CopySet set;
        set.keeper = readPhoto(member(sets[s], "keeper", where), where + ".keeper");
        const Json& copies = member(sets[s], "copies", where);
        if (!copies.is_array())
            wrong(where + ".copies", "is not a list");
        for (std::size_t c = 0; c < copies.size(); ++c) {
            const std::string copyWhere = where + ".copies[" + std::to_string(c) + "]";
            SetCopy copy;
            copy.photo = readPhoto(copies[c], copyWhere);
            copy.difference = integerMember<int>(copies[c], "difference", copyWhere);
            set.copies.push_back(std::move(copy));
        }
        result.sets.push_back(std::move(set));
    }
    return result;
}

ComparisonResult loadComparisonResult(const std::string& file, std::uint64_t maxBytes)
{
    std::string text;
    {
        std::FILE* stream = std::fopen(file.c_str(), "rb");
        if (!stream)
            throw EFOpenError(file, errno);
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
            // Checked as it grows: a device or a pipe has no size to look at first.
            if (text.size() + got > maxBytes) {
                std::fclose(stream);
                throw EResultFileError(file + ": more than " + std::to_string(maxBytes) +
                                       " bytes, the most a comparison result may hold");
            }
            text.append(buffer, got);
        }
        // fread gives 0 both at the end and on an error, and ferror tells them apart. errno is
        // saved before fclose, which may change it.
        const bool failed = std::ferror(stream) != 0;
        const int error = errno;
        std::fclose(stream);
        if (failed)
            throw EFOpenError(file, error);
    }
    try {
        return parseComparisonResult(text);
    } catch (const EResultFileError& error) {
        // The parser knows only places within the text, so the file's name is put in front here.
        throw EResultFileError(file + ": " + error.what());
    }
}

// Counts a megabyte as 1,000,000 bytes: 1,234,567 gives "1.2 MB".
std::string megabytesText(std::uint64_t bytes)
{
    char text[64] = {};
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Keepers are not in the totals. One set with copies of 3,000,000 and 2,000,000 bytes gives "1
// set, 2 copies, 5.0 MB that the copies take".
std::string copySetsSummary(std::span<const CopySet> sets)
{
    std::size_t copies = 0;
    std::uint64_t bytes = 0;
    for (const CopySet& set : sets) {
        copies += set.copies.size();
        for (const SetCopy& copy : set.copies)
            bytes += copy.photo.bytes;
    }
    return std::to_string(sets.size()) + (sets.size() == 1 ? " set, " : " sets, ") + std::to_string(copies) +
           (copies == 1 ? " copy, " : " copies, ") + megabytesText(bytes) + " that the copies take";
}

} // namespace kelvara
