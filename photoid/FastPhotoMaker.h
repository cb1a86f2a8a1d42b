// Makers that take a photo the fast way (fastPhotoIdOf: only the cells decoded, no bitmap file)
// and hand it to the full route where that way declines. A photo taken the fast way has its
// line, size and photo-ID, but no preview: for front ends that show none.
#pragma once

#include "photoid/PhotoMaker.h"

namespace kelvara {

// fullRoute's makers (makeDecodingPhotoMaker when empty) behind the fast way. Every photo gets
// the work line, size and identity fullRoute would give it.
[[nodiscard]] PhotoMakerFactory fastPhotoMakers(PhotoMakerFactory fullRoute = {});

} // namespace kelvara
