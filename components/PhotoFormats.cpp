/*
 * Answers questions about photo formats from one table of file name extensions: the format of a
 * name, the list of known extensions and the selection a user typed. PhotoSelection::parse turns a
 * comma-separated list into extensions, which matches then compares with names and applyTo hands
 * to a TFindFile. Results follow the table's order, not the order typed.
 */
#include "components/PhotoFormats.h"

#include "components/FindFile.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kelvara {
namespace {

// Extensions are in lower case without a dot; parse compares lowered words with them for equality,
// so an entry with a capital would never be found there.
struct ExtensionFormat {
    std::string_view extension;
    PhotoFormat format;
};

// In the order users see them listed.
constexpr std::array<ExtensionFormat, 10> Extensions{{
    {"jpg", PhotoFormat::Jpeg},
    {"jpeg", PhotoFormat::Jpeg},
    {"jpe", PhotoFormat::Jpeg},
    {"png", PhotoFormat::Png},
    {"webp", PhotoFormat::WebP},
    {"heic", PhotoFormat::Heif},
    {"heif", PhotoFormat::Heif},
    {"avif", PhotoFormat::Avif},
    {"tif", PhotoFormat::Tiff},
    {"tiff", PhotoFormat::Tiff},
}};

// Changes only A to Z, whatever the locale, and leaves the bytes of other characters as they are.
std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Removes spaces only, not tabs. A word of nothing but spaces becomes empty, and the result still
// points into the caller's text.
std::string_view trimmedSpaces(std::string_view word)
{
    while (!word.empty() && word.front() == ' ')
        word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ')
        word.remove_suffix(1);
    return word;
}

// "jpg, jpeg, ..., tif and tiff"
std::string extensionWords()
{
    std::string words;
    for (std::size_t i = 0; i < Extensions.size(); ++i)
        words += (i == 0 ? "" : i + 1 == Extensions.size() ? " and " : ", ") + std::string(Extensions[i].extension);
    return words;
}

} // namespace

std::string_view photoFormatName(PhotoFormat format)
{
    switch (format) {
    case PhotoFormat::Jpeg:
        return "JPEG";
    case PhotoFormat::Png:
        return "PNG";
    case PhotoFormat::WebP:
        return "WebP";
    case PhotoFormat::Heif:
        return "HEIF";
    case PhotoFormat::Avif:
        return "AVIF";
    case PhotoFormat::Tiff:
        return "TIFF";
    }
    return "";
}

const std::vector<std::string>& knownPhotoExtensions()
{
    // Built on the first call, which the language makes safe across threads, and kept from then
    // on, so the reference returned stays valid.
    static const std::vector<std::string> known = [] {
        std::vector<std::string> extensions;
        extensions.reserve(Extensions.size());
        for (const ExtensionFormat& entry : Extensions)
            extensions.emplace_back(entry.extension);
        return extensions;
    }();
    return known;
}

std::optional<PhotoFormat> photoFormatOf(std::string_view path)
{
    for (const ExtensionFormat& entry : Extensions) {
        if (nameHasExtension(path, entry.extension))
            return entry.format;
    }
    // No default is chosen here; photoCodecOf, for one, turns this into JPEG.
    return std::nullopt;
}

EUnknownPhotoFormat::EUnknownPhotoFormat(const std::string& word)
    : EKelvaraError("'" + word + "' is not a photo format Kelvara reads: the formats are " + extensionWords() +
                    ", or all"),
      word_(word)
{
}

PhotoSelection PhotoSelection::allFormats()
{
    return PhotoSelection(knownPhotoExtensions());
}

// Marks table rows instead of collecting words, so repeats vanish and the order is the table's:
// "tif, JPG,tif" gives jpg and tif.
PhotoSelection PhotoSelection::parse(std::string_view list)
{
    std::vector<bool> chosen(Extensions.size(), false);
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string word = asciiLower(trimmedSpaces(list.substr(0, comma)));
        if (word == "all") {
            // The loop goes on after "all", so a wrong word behind it is still refused.
            chosen.assign(Extensions.size(), true);
        } else {
            const auto known = std::find_if(Extensions.begin(), Extensions.end(),
                                            [&](const ExtensionFormat& entry) { return entry.extension == word; });
            // An empty word, as in "jpg," or an empty list, is not in the table and ends here too.
            // The error shows the word trimmed but in the case it was typed.
            if (known == Extensions.end())
                throw EUnknownPhotoFormat(std::string(trimmedSpaces(list.substr(0, comma))));
            chosen[static_cast<std::size_t>(known - Extensions.begin())] = true;
        }
        // Must come before the removal below: npos + 1 is 0, which would remove nothing and repeat
        // the last word for ever.
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    std::vector<std::string> extensions;
    for (std::size_t i = 0; i < Extensions.size(); ++i) {
        if (chosen[i])
            extensions.emplace_back(Extensions[i].extension);
    }
    // Never empty, as each word has either marked a row or thrown.
    return PhotoSelection(std::move(extensions));
}

bool PhotoSelection::matches(std::string_view name) const
{
    return std::any_of(extensions_.begin(), extensions_.end(),
                       [&](const std::string& extension) { return nameHasExtension(name, extension); });
}

void PhotoSelection::applyTo(TFindFile& finder) const
{
    // "*.jpg" alone goes through the wildcard search exactly as it always has.
    if (isJpgOnly()) {
        // Both branches set both fields, so a finder used before keeps nothing of its earlier
        // selection.
        finder.Filter = "*.jpg";
        finder.Extensions.clear();
    } else {
        finder.Filter = "*.*";
        finder.Extensions = extensions_;
    }
}

bool PhotoSelection::isJpgOnly() const
{
    // "jpeg" or "jpe" alone does not count, although they name the same format.
    return extensions_.size() == 1 && extensions_.front() == "jpg";
}

} // namespace kelvara
