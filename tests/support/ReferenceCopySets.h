// The sets of copies built from every pair held in memory, as the program built them before
// it learnt to let the pairs go. Kept as the reference that the sets built without the
// pairs are tested against: the same input must give the same sets, byte for byte.
#pragma once

#include "compare/CopySets.h"

#include <string>
#include <vector>

namespace kelvara {

struct CompareData;
class PhotoSizes;
class TStringList;

namespace test {

// The sets of data.pairs, with buildCopySets's keeper order, hard links, warnings and
// preferred folders.
CopySets referenceCopySets(const CompareData& data, const TStringList& workLines,
                           const std::vector<std::string>& preferFolders, PhotoSizes& photos);

} // namespace test
} // namespace kelvara
