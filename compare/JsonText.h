// The small text forms of the comparison result: paths as bytes in base64 and as UTF-8
// text, and times as "2024-05-01T12:34:56Z".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

[[nodiscard]] std::string base64Text(std::string_view bytes);
// The bytes base64Text wrote; nothing for any other text.
[[nodiscard]] std::optional<std::string> bytesOfBase64(std::string_view text);

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD; false in valid when
// there was one.
[[nodiscard]] std::string lossyUtf8(std::string_view bytes, bool& valid);

// "2024-05-01T12:34:56Z" for seconds since 1970, and back (nothing else is read).
[[nodiscard]] std::string utcTimeText(std::int64_t seconds);
bool parseUtcTimeText(std::string_view text, std::int64_t& seconds);
// utcTimeText into text, for the years 0 to 9999 (false for any other), with no lock and
// no allocation: the result's writer calls it on two threads.
bool utcTimeTextOf(std::int64_t seconds, std::array<char, 20>& text);

} // namespace kelvara
