// Case-insensitive, locale-aware text order: the order the string-list sort and
// the comparison keys use. Text is UTF-8, as the file system gives names here.
#pragma once

#include <string>
#include <string_view>

namespace kelvara {

// <0, 0 or >0 as a sorts before, with or after b under the user's default locale,
// ignoring letter case (collation strength "secondary").
int collateCompare(std::string_view a, std::string_view b);

// A byte string whose plain memcmp order equals collateCompare's order. Building it
// once per line is far cheaper than collating on every comparison of a sort.
std::string collationSortKey(std::string_view text);

} // namespace kelvara
