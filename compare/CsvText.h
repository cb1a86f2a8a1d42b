// The two small text routines the comparison keys are made with.
#pragma once

#include <string>
#include <string_view>

namespace kelvara {

// Field n (from 1) of a line divided by a one-character separator. The split ignores
// quotes; the field is trimmed of codes 0-32, then loses one leading and one trailing
// quote character. Past the last field it gives the last field. Kept for anyone who
// needs the historic split; the keys themselves are read with WorkLineFields.
std::string CsvField(std::string_view text, int n, char separator, char quote);

// Mode "L" pads on the right, "R" on the left, with whole copies of fill (empty fill
// counts as " "); "V" repeats text width times; any other mode gives "". A width of
// exactly 1 cuts the result to its first character.
std::string PadText(std::string_view mode, std::string_view text, int width, std::string_view fill);

} // namespace kelvara
