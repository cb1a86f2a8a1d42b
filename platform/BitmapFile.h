// A bitmap file as the converter writes it, mapped into memory rather than read: averaging
// touches only the rows of the four cells, so only those pages are ever read from the file.
#pragma once

#include "platform/BitmapView.h"
#include "platform/MappedFile.h"

#include <cstddef>
#include <string>

struct stat;

namespace kelvara {

class BitmapFile {
public:
    // Throws EFOpenError when the file cannot be opened or mapped, EBitmapError when it is not
    // a 24-bit uncompressed bitmap file. The file may be deleted while the mapping lives, but it
    // must not be shortened or rewritten in place.
    explicit BitmapFile(const std::string& path);
    // The bitmap file open at fd, mapped through that descriptor, so it is never looked up by a
    // name another user could have replaced; fd may be closed afterwards. name only names the
    // file in the errors, which are those above.
    BitmapFile(int fd, const std::string& name);
    ~BitmapFile() = default;
    BitmapFile(BitmapFile&& other) noexcept;
    BitmapFile& operator=(BitmapFile&& other) noexcept;
    BitmapFile(const BitmapFile&) = delete;
    BitmapFile& operator=(const BitmapFile&) = delete;

    [[nodiscard]] const BitmapView& view() const { return view_; }
    [[nodiscard]] int width() const { return view_.width(); }
    [[nodiscard]] int height() const { return view_.height(); }

private:
    static MappedFile map(int fd, const struct stat& status, const std::string& name);

    MappedFile mapping_; // before view_, which points into it
    BitmapView view_;
};

} // namespace kelvara
