// The result page: one table row per pair of alike photos, each photo a linked
// thumbnail with its file name, pixel size and twelve values.
#pragma once

#include "compare/CompareRun.h"
#include "compare/PhotoSizes.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kelvara {

class KeyList;

// The page's text as the result file holds it (CR LF after each line): the head, a row
// per pair in the order given, and the closing line. Throws what sizes throws for a
// photo of a pair.
std::string resultPage(std::string_view appTitle, const KeyList& keys, std::span<const AlikePair> pairs,
                       PhotoSizes& sizes);

// The page in its three parts, for a writer that has the pairs one at a time: the head,
// then row number row (from 1) appended to text for each pair, then the closing line.
// appendResultRow throws what sizes throws for a photo of the pair.
std::string resultPageHead(std::string_view appTitle);
void appendResultRow(std::string& text, std::size_t row, const KeyList& keys, AlikePair pair, PhotoSizes& sizes);
std::string_view resultPageClosing();

// The same bytes handed to out piece by piece (the head, each row, the closing line), so
// the page is never held whole. Throws what sizes or out throws.
void writeResultPage(std::string_view appTitle, const KeyList& keys, std::span<const AlikePair> pairs,
                     PhotoSizes& sizes, const std::function<void(std::string_view)>& out);

} // namespace kelvara
