/*
 * Turns bytes into base64 and back, replaces ill-formed UTF-8, and turns counts of seconds since
 * 1970 into UTC text and back. The functions share constants but no changing state, so calls on
 * several threads do not affect each other's results. Base64 in both directions uses one digit
 * table. utcTimeText tries utcTimeTextOf first and turns to the C library only for years that are
 * not four digits wide; parseUtcTimeText reads the four-digit form alone, so those wider texts do
 * not read back.
 */
#include "compare/JsonText.h"

#include <unicode/utf8.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kelvara {
namespace {

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since 1970.
constexpr std::int64_t FirstFourDigitSecond = -62'167'219'200;
constexpr std::int64_t LastFourDigitSecond = 253'402'300'799;

} // namespace

std::string base64Text(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups of three, as padding fills the last one: 4 bytes take (4 + 2) / 3
    // * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Goes through unsigned char because a plain char of 0x80 or more may be negative, and its
        // sign bits would spill over the whole group. The single byte 0x41 gives 0x410000, whose
        // digits 16 and 16 are written "QQ==".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += Base64Digits[(group >> 18) & 63];
        out += Base64Digits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? Base64Digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? Base64Digits[group & 63] : '=';
    }
    return out;
}

std::optional<std::string> bytesOfBase64(std::string_view text)
{
    // Empty text passes and gives an empty string, which is a result and differs from nullopt.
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
            // '=' counts only in the last two places of the last group. Once one is seen, any
            // other character keeps digit at -1, so "QQ=Q" is refused.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
                digit = 0;
            } else if (padding == 0) {
                // The length of 64 leaves out the array's closing null, which would otherwise
                // match a null character in the text as digit 64.
                const char* found = std::char_traits<char>::find(Base64Digits, 64, c);
                digit = found ? static_cast<int>(found - Base64Digits) : -1;
            }
            if (digit < 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        // Padding went in as zero bits, so the first byte is there in any case and each '=' drops
        // one byte from the end: "QQ==" gives 0x41 alone.
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2)
            out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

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
        // Moves i past one character or one ill-formed sequence, so the loop always advances; c is
        // negative for the ill-formed.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            valid = false;
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

bool utcTimeTextOf(std::int64_t seconds, std::array<char, 20>& text)
{
    using namespace std::chrono;
    // The year is written into exactly four places and higher digits would be lost, so other years
    // are refused here, with text left untouched.
    if (seconds < FirstFourDigitSecond || seconds > LastFourDigitSecond)
        return false;
    const sys_seconds time{std::chrono::seconds{seconds}};
    // floor rounds down before 1970 too: -1 second falls on day -1, leaving 23:59:59 of
    // 1969-12-31. Truncation would give day 0 and a negative clock.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    // Fills from the last digit backwards, so short numbers get leading zeros: put(5, 3, 2) writes
    // "03" at 5 and 6.
    const auto put = [&text](std::size_t at, long value, std::size_t digits) {
        for (std::size_t i = digits; i-- > 0; value /= 10)
            text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<int>(date.year()), 4);
    text[4] = '-';
    put(5, static_cast<unsigned>(date.month()), 2);
    text[7] = '-';
    put(8, static_cast<unsigned>(date.day()), 2);
    text[10] = 'T';
    put(11, clock.hours().count(), 2);
    text[13] = ':';
    put(14, clock.minutes().count(), 2);
    text[16] = ':';
    put(17, static_cast<long>(clock.seconds().count()), 2);
    text[19] = 'Z';
    return true;
}

std::string utcTimeText(std::int64_t seconds)
{
    std::array<char, 20> text{};
    if (utcTimeTextOf(seconds, text))
        return std::string(text.data(), text.size());
    // Years of other widths, as the C library writes them.
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char wide[64] = {};
    std::snprintf(wide, sizeof wide, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return wide;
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
    // Needs no check of its own, since the loop above has proved that these places hold digits.
    const auto number = [text](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    using namespace std::chrono;
    const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                              day{static_cast<unsigned>(number(8, 2))}};
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    // date.ok() knows the length of months and leap years, so 2023-02-29 is refused; so is a leap
    // second written as 60. On every refusal seconds keeps its old value.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return false;
    // "1970-01-02T00:00:01Z" gives one day and one second, 86401.
    seconds =
        (sys_days{date}.time_since_epoch() + hours{hour} + minutes{minute} + std::chrono::seconds{second}).count();
    return true;
}

} // namespace kelvara
