// How much fine detail a JPEG's picture carries, read from its DCT coefficients without an
// inverse transform. An upscaled copy has more pixels but no more detail than its source: the
// frequencies above its source's limit are all but empty.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kelvara {

struct JpegDetail {
    int width = 0;
    int height = 0;
    // The share of the luminance AC energy (dequantized coefficients squared, over the whole
    // picture) in each ring of the 8 x 8 block: ring r holds the coefficients (u, v) with
    // max(u, v) == r, about r / 16 cycles per pixel. Ring 0, the DC coefficient, is left out; all
    // zero for a picture without any AC energy (flat).
    std::array<double, 8> ringShare{};

    [[nodiscard]] bool hasDetail() const;
    // The share of the AC energy at ring `ring` and above, a ring counted in part for a
    // fractional one: what a copy whose limit lies there (8 x its width / this width) lacks.
    [[nodiscard]] double shareBeyond(double ring) const;
    // The share in the upper half of the frequencies (rings 4 to 7), the half that a 2x
    // upscale leaves empty.
    [[nodiscard]] double upperShare() const { return shareBeyond(4); }
    friend bool operator==(const JpegDetail&, const JpegDetail&) = default;
};

// What the larger of two photos of one picture holds beside the smaller: detail beyond the
// smaller's limit (More), next to none, as an upscale of it (NoMore), or Unknown when either
// has no measure, their sizes are within 10 % a side, the smaller has too little fine detail of
// its own to judge by, or the two measures of the .cpp disagree.
enum class DetailVerdict { Unknown, NoMore, More };
[[nodiscard]] DetailVerdict compareDetail(const JpegDetail& larger, const JpegDetail& smaller);

// Reads the coefficients of the JPEG file's bytes (entropy decoding only). Throws EJpegError
// when libjpeg cannot, and for a header that promises more than the file can hold.
[[nodiscard]] JpegDetail measureJpegDetail(std::span<const std::uint8_t> jpeg);

} // namespace kelvara
