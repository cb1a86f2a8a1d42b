// How a JPEG file was encoded, from its header alone (nothing is decoded): the encoder's
// quality setting as estimated from its quantization tables, its colour space and whether it
// is progressive. A re-encode at a lower quality, or a re-save in CMYK, shows here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kelvara {

enum class JpegColourSpace { Unknown, Grey, YCbCr, Rgb, Cmyk, Ycck };

// A quantization table in natural (row by row) order, as libjpeg holds it.
using QuantTable = std::array<std::uint16_t, 64>;

struct QualityEstimate {
    // 1..100: the quality of the libjpeg (IJG) scaling of the standard tables that comes
    // nearest to the file's; 0 when the file has no table for its first component.
    int quality = 0;
    // The tables are exactly the standard ones scaled for that quality, as libjpeg and most
    // programs built on it write them. Cameras and some editors have tables of their own; their
    // estimate is the nearest quality only.
    bool standardTables = false;
    friend bool operator==(const QualityEstimate&, const QualityEstimate&) = default;
};

struct JpegQuality {
    QualityEstimate estimate;
    JpegColourSpace colourSpace = JpegColourSpace::Unknown;
    bool progressive = false;
    friend bool operator==(const JpegQuality&, const JpegQuality&) = default;
};

// The estimate for the luminance table and, when the file has one of its own, the chrominance
// table (that of its second component).
[[nodiscard]] QualityEstimate estimateJpegQuality(const QuantTable& luminance,
                                                  const std::optional<QuantTable>& chrominance);

// The standard tables scaled as libjpeg scales them for quality (1..100), limited to 8-bit
// values when baseline is set, as libjpeg's writer does by default.
[[nodiscard]] QuantTable scaledStandardTable(bool chrominance, int quality, bool baseline = true);

// Reads the header of the JPEG file's bytes. Throws EJpegError when libjpeg cannot read it.
[[nodiscard]] JpegQuality readJpegQuality(std::span<const std::uint8_t> jpeg);

} // namespace kelvara
