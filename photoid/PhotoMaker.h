// How a Make worker turns a path into a MadePhoto. Every worker makes its own maker once and
// keeps it for the whole run, so a maker may own what must not be shared, such as its bitmap
// file.
#pragma once

#include "photoid/MadePhoto.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace kelvara {

class MemoryGate;

class PhotoMaker {
public:
    virtual ~PhotoMaker() = default;
    // A failure of the photo itself is its line (see makePhoto). Throws EStopped when stop
    // abandons the photo; anything else it throws ends the run.
    virtual MadePhoto make(const std::string& path, std::stop_token stop) = 0;
};

// What the engine hands the maker of each worker.
struct PhotoMakerSetup {
    std::string tempDir;           // ends with a separator
    std::uint64_t memoryLimit = 0; // for one photo; see TJpegToBmp::MemoryLimit
    MemoryGate* gate = nullptr;    // shared by all workers of the run, outlives the maker
};

using PhotoMakerFactory = std::function<std::unique_ptr<PhotoMaker>(const PhotoMakerSetup&)>;

// TempDir + "tmp_$67-<process>-<n>.bmp", n new for every call in the process: a bitmap file
// name unique to the process and worker, for makePhoto's named way. The makers of a run use no
// name at all.
[[nodiscard]] std::string workerBitmapFile(const std::string& tempDir);

// makePhoto through a bitmap file of the maker's own, unnamed in the setup's tempDir (see
// createUnnamedFile): made at its first photo, kept for the run, gone with the maker.
[[nodiscard]] std::unique_ptr<PhotoMaker> makeDecodingPhotoMaker(const PhotoMakerSetup& setup);

} // namespace kelvara
