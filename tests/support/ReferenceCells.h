// The cells of every orientation of a bitmap worked out the plain way, one AverageCell per cell
// in the order the photo-ID cache and its readers rely on, for tests of the faster ways.
#pragma once

#include "platform/BitmapView.h"
#include "photoid/OrientationCells.h"

namespace kelvara::test {

[[nodiscard]] OrientationCells referenceCellsOf(const BitmapView& bitmap);

} // namespace kelvara::test
