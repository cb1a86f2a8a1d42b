// The review window's "Not duplicates": remembered in the decisions file that
// `kelvara-cli compare --json` honours too, and applied to every computation of sets.
#pragma once

#include <string>

namespace kelvara {

class TReviewForm;

// Every photo of a set marked "Not duplicates" is held apart from the others of that set
// from then on; the decisions are read again for each computation, so a mark made here,
// or by another window, counts at once. file: the decisions file (created when needed).
void connectNotAlikeDecisions(TReviewForm& form, const std::string& file);

} // namespace kelvara
