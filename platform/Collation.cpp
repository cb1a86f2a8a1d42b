/*
 * Wraps an ICU collator to order UTF-8 text without regard to letter case. Opening maps POSIX-like
 * locale names to the root locale and falls back to root when the requested one fails. compare()
 * collates two strings directly, while sortKey() converts to UTF-16 once and lets ICU produce a
 * byte string that can be compared many times without the collator.
 */
#include "platform/Collation.h"

#include "platform/Errors.h"

#include <climits>
#include <cstdint>

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

namespace kelvara {
namespace {

bool isPosixLocale(const std::string& locale)
{
    return locale.empty() || locale == "c" || locale == "C" || locale == "POSIX" || locale.rfind("en_US_POSIX", 0) == 0;
}

std::string defaultLocale()
{
    const char* name = uloc_getDefault();
    return name ? name : "";
}

// ICU takes 32-bit signed lengths, and a negative one would mean NUL-terminated text, so longer
// input throws instead of being narrowed.
int32_t lengthOf(std::string_view text)
{
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        throw EKelvaraError("text too long to collate");
    return static_cast<int32_t>(text.size());
}

} // namespace

void Collator::Close::operator()(UCollator* collator) const noexcept
{
    ucol_close(collator);
}

Collator::Collator() : Collator(defaultLocale()) {}

Collator::Collator(const std::string& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(ucol_open(isPosixLocale(locale) ? "" : locale.c_str(), &status));
    if (U_FAILURE(status)) {
        // ICU calls return at once when handed a failed status, so it must be cleared or the
        // second open would do nothing.
        status = U_ZERO_ERROR;
        collator_.reset(ucol_open("", &status));
    }
    if (U_FAILURE(status))
        throw EKelvaraError("cannot open the ICU collator");
    ucol_setStrength(collator_.get(), UCOL_SECONDARY);
}

Collator::Collator(const Collator& other)
{
    UErrorCode status = U_ZERO_ERROR;
#if U_ICU_VERSION_MAJOR_NUM >= 71
    collator_.reset(ucol_clone(other.collator_.get(), &status));
#else
    collator_.reset(ucol_safeClone(other.collator_.get(), nullptr, nullptr, &status));
#endif
    if (U_FAILURE(status))
        throw EKelvaraError("cannot copy the ICU collator");
}

Collator& Collator::operator=(const Collator& other)
{
    // The copy is completed before the move assignment, so if cloning throws, this collator keeps
    // its old state.
    if (this != &other)
        *this = Collator(other);
    return *this;
}

Collator::~Collator() = default;

int Collator::compare(std::string_view a, std::string_view b) const
{
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(collator_.get(), a.data(), lengthOf(a), b.data(), lengthOf(b), &status);
    // An ICU failure falls back to plain byte order, still reported as -1, 0 or 1.
    if (U_FAILURE(status))
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

std::string Collator::sortKey(std::string_view text) const
{
    // One conversion and one pass of the collator: walking the UTF-8 piecewise (as the
    // incremental key does) starts over from the text's beginning for every piece.
    std::u16string wide(text.size(), u'\0'); // never more UTF-16 units than UTF-8 bytes
    int32_t wideLength = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Malformed UTF-8 becomes U+FFFD instead of failing, so odd file names still get a key.
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wideLength, text.data(), lengthOf(text),
                         0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        throw EKelvaraError("cannot build a collation key");

    // A key at secondary strength takes a few bytes per character; guess, and ask for the
    // exact size only when the guess falls short.
    std::string key(3 * static_cast<std::size_t>(wideLength) + 16, '\0');
    for (;;) {
        const int32_t capacity = key.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(key.size());
        const int32_t needed =
            ucol_getSortKey(collator_.get(), wide.data(), wideLength, reinterpret_cast<uint8_t*>(key.data()), capacity);
        if (needed <= 0)
            throw EKelvaraError("cannot build a collation key");
        // ICU returns the full size needed, closing NUL included, even when the buffer is too
        // small. For 10 units the guess is 46 bytes; if 60 are needed, the key grows to 60, the
        // next pass fits, and 59 bytes are returned.
        if (needed <= capacity) {
            key.resize(static_cast<std::size_t>(needed) - 1); // without its closing NUL
            return key;
        }
        key.assign(static_cast<std::size_t>(needed), '\0');
    }
}

} // namespace kelvara
