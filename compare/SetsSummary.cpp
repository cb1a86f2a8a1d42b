/*
 * Words the totals of the sets of copies as one line of text.
 */
#include "compare/JsonResult.h"

#include <cstdio>

namespace kelvara {

std::string megabytesText(std::uint64_t bytes)
{
    char text[64] = {};
    // Decimal megabytes: 2,345,678 bytes give "2.3 MB".
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string copySetsSummary(std::span<const CopySet> sets)
{
    std::size_t copies = 0;
    std::uint64_t bytes = 0;
    for (const CopySet& set : sets) {
        // Only copies are counted: one set with two copies of 1,500,000 bytes gives "1 set, 2
        // copies, 3.0 MB that the copies take".
        copies += set.copies.size();
        for (const SetCopy& copy : set.copies)
            bytes += copy.photo.bytes;
    }
    return std::to_string(sets.size()) + (sets.size() == 1 ? " set, " : " sets, ") + std::to_string(copies) +
           (copies == 1 ? " copy, " : " copies, ") + megabytesText(bytes) + " that the copies take";
}

} // namespace kelvara
