#include "platform/Collation.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <unicode/uiter.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

namespace kelvara {
namespace {

struct CollatorDeleter {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

// The POSIX locale ("C", what a bare shell or CI gives) maps to en_US_POSIX, whose
// tailoring orders by code point and so tells capitals from small letters at the
// primary level. A person sorting names expects the root order there.
std::string effectiveLocale()
{
    const char* name = uloc_getDefault();
    std::string locale = name ? name : "";
    if (locale.empty() || locale == "c" || locale == "C" || locale.rfind("en_US_POSIX", 0) == 0)
        return "";
    return locale;
}

UCollator* sharedCollator()
{
    static std::once_flag once;
    static std::unique_ptr<UCollator, CollatorDeleter> collator;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(ucol_open(effectiveLocale().c_str(), &status));
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collator.reset(ucol_open("", &status));
        }
        if (U_FAILURE(status))
            throw std::runtime_error("cannot open the ICU collator");
        ucol_setStrength(collator.get(), UCOL_SECONDARY);
    });
    return collator.get();
}

} // namespace

int collateCompare(std::string_view a, std::string_view b)
{
    UErrorCode status = U_ZERO_ERROR;
    // ucol_strcollUTF8 is const on the collator and safe to share between threads.
    const UCollationResult result = ucol_strcollUTF8(sharedCollator(), a.data(), static_cast<int32_t>(a.size()),
                                                     b.data(), static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status))
        return a.compare(b);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

std::string collationSortKey(std::string_view text)
{
    UCollator* collator = sharedCollator();
    UCharIterator iterator;
    uiter_setUTF8(&iterator, text.data(), static_cast<int32_t>(text.size()));
    std::string key;
    uint32_t state[2] = {0, 0};
    char chunk[256];
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = ucol_nextSortKeyPart(collator, &iterator, state,
                                                     reinterpret_cast<uint8_t*>(chunk), sizeof chunk, &status);
        if (U_FAILURE(status))
            throw std::runtime_error("cannot build a collation key");
        key.append(chunk, static_cast<size_t>(written));
        if (written < static_cast<int32_t>(sizeof chunk))
            break;
    }
    return key;
}

} // namespace kelvara
