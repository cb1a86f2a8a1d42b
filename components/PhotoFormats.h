// The photo formats Kelvara reads, the file-name extensions that ask for each, and which of
// them a search takes. A file's format is told by its name: the searches never open a file.
#pragma once

#include "platform/Errors.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara {

class TFindFile;

enum class PhotoFormat { Jpeg, Png, WebP, Heif, Avif, Tiff };

// "JPEG", "PNG", "WebP", "HEIF", "AVIF", "TIFF".
std::string_view photoFormatName(PhotoFormat format);

// Every extension Kelvara reads, lower case and without the dot, in the order the formats
// are listed to users: jpg, jpeg, jpe, png, webp, heic, heif, avif, tif, tiff.
const std::vector<std::string>& knownPhotoExtensions();

// The format a path's extension asks for (letters of any case), or none when the extension
// is none of the known ones; a folder part plays no role.
std::optional<PhotoFormat> photoFormatOf(std::string_view path);

// A word of a format list that is no known extension; what() names it and the known ones.
class EUnknownPhotoFormat : public EKelvaraError {
public:
    explicit EUnknownPhotoFormat(const std::string& word);
    [[nodiscard]] const std::string& word() const noexcept { return word_; }

private:
    std::string word_;
};

// The extensions a search takes. The default is "*.jpg" alone, as it has always been.
class PhotoSelection {
public:
    PhotoSelection() = default;
    static PhotoSelection allFormats();
    // LIST: extensions separated by commas, or "all", letters of any case; spaces around a
    // word are left out. Throws EUnknownPhotoFormat for any other word, an empty one too.
    static PhotoSelection parse(std::string_view list);

    // Whether the name (or a path's last part) ends in a dot and one of the extensions.
    // Names are bytes: only ASCII letters are compared without regard to case.
    [[nodiscard]] bool matches(std::string_view name) const;
    // Sets finder's Filter and Extensions so that it lists exactly the names matches takes.
    void applyTo(TFindFile& finder) const;

    // Lower case, in the order of knownPhotoExtensions, each once.
    [[nodiscard]] const std::vector<std::string>& extensions() const { return extensions_; }
    [[nodiscard]] bool isJpgOnly() const;

    friend bool operator==(const PhotoSelection&, const PhotoSelection&) = default;

private:
    explicit PhotoSelection(std::vector<std::string> extensions) : extensions_(std::move(extensions)) {}

    std::vector<std::string> extensions_{"jpg"};
};

} // namespace kelvara
