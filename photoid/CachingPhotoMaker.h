// Makers that look each photo up in the photo-ID cache before decoding it, and keep what they
// decode there. A hit gives the photo's line, size and photo-ID without its preview.
#pragma once

#include "photoid/PhotoIdCache.h"
#include "photoid/PhotoMaker.h"

#include <memory>

namespace kelvara {

// inner's makers behind the cache (makeDecodingPhotoMaker when inner is empty); inner itself
// when there is no cache. A photo is looked up by the file its path leads to now (links
// followed, as the decoder opens it) and stored under the file the decoder read, so a file
// changed in between is never stored under the wrong key. A failure is stored only when the
// decoder itself refuses the file; one that came from elsewhere (the bitmap file, memory) is
// made again next time. Where cells are Wanted, a photo whose entry has a data line but no
// orientation cells (kept before they were) is decoded again, and then kept with them.
enum class CellsWanted { Yes, No };
[[nodiscard]] PhotoMakerFactory cachingPhotoMakers(PhotoMakerFactory inner, std::shared_ptr<PhotoIdCache> cache,
                                                   CellsWanted cells = CellsWanted::Yes);

} // namespace kelvara
