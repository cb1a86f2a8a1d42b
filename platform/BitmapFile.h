// A bitmap file as the converter writes it, mapped into memory rather than read: averaging
// touches only the rows of the four cells, so only those pages are ever read from the file.
#pragma once

#include "platform/BitmapView.h"
#include "platform/MappedFile.h"

#include <cstddef>
#include <string>

namespace kelvara {

class BitmapFile {
public:
    // Throws EFOpenError when the file cannot be opened or mapped, EBitmapError when it is not
    // a 24-bit uncompressed bitmap file. The file may be deleted while the mapping lives, but it
    // must not be shortened or rewritten in place.
    explicit BitmapFile(const std::string& path);
    ~BitmapFile() = default;
    BitmapFile(BitmapFile&& other) noexcept;
    BitmapFile& operator=(BitmapFile&& other) noexcept;
    BitmapFile(const BitmapFile&) = delete;
    BitmapFile& operator=(const BitmapFile&) = delete;

    [[nodiscard]] const BitmapView& view() const { return view_; }
    [[nodiscard]] int width() const { return view_.width(); }
    [[nodiscard]] int height() const { return view_.height(); }

private:
    static MappedFile map(const std::string& path);

    MappedFile mapping_; // before view_, which points into it
    BitmapView view_;
};

} // namespace kelvara
