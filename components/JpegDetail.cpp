#include "components/JpegDetail.h"

#include "components/JpegGuard.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cmath>

namespace kelvara {
namespace {

// Sides within this factor count as the same size: a crop or a border makes no upscale.
constexpr double SameSizeFactor = 1.1;
// A smaller photo with less of its energy than this in its upper half is too smooth to judge by.
constexpr double LeastUpperShare = 0.005;
// The larger photo holds nothing of its own beyond the smaller's limit when its share there is
// below both of these: against its own octave below the limit (an upscale's spectrum falls off a
// cliff at its source's limit), and against the smaller's own upper half (a smooth filter lets
// through a little of what lies near the source's limit). It holds more when above both; where
// the two disagree the verdict is Unknown. Smooth 2x and 1.5x upscales measure at most 0.134
// and 0.115 (the tests' fixtures and the photos of bench/keeper_figures.sh); real originals
// over their half-size copies at least 0.103 and 0.215, never both below.
constexpr double CliffRatio = 0.15;
constexpr double LeakRatio = 0.16;

double pixelsOf(const JpegDetail& detail)
{
    return static_cast<double>(detail.width) * static_cast<double>(detail.height);
}

struct CoefficientInput {
    const std::uint8_t* bytes;
    unsigned long size;
    // Sums of squared dequantized coefficients of the first component, in natural order.
    double energy[DCTSIZE2];
    bool implausible;
};

// Owns nothing with a destructor: libjpeg may leave it by longjmp.
void readCoefficients(JpegDecompressor& jpeg, void* context)
{
    auto& input = *static_cast<CoefficientInput*>(context);
    jpeg_decompress_struct& c = jpeg.cinfo;
    readJpegHeader(c, input.bytes, input.size);
    if (!implausibleJpeg(c, input.size).empty()) {
        input.implausible = true;
        return;
    }
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&c);
    const jpeg_component_info& component = c.comp_info[0];
    const JQUANT_TBL* table = component.quant_table;
    if (table == nullptr)
        return;
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
        JBLOCKARRAY blocks =
            (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), coefficients[0], row, 1, FALSE);
        for (JDIMENSION column = 0; column < component.width_in_blocks; ++column) {
            const JCOEF* block = blocks[0][column];
            for (int k = 0; k < DCTSIZE2; ++k) {
                const double value = static_cast<double>(block[k]) * table->quantval[k];
                input.energy[k] += value * value;
            }
        }
    }
    jpeg_finish_decompress(&c);
}

} // namespace

JpegDetail measureJpegDetail(std::span<const std::uint8_t> jpeg)
{
    const JpegDecompressorPtr decompressor = makeJpegDecompressor();
    CoefficientInput input{jpeg.data(), static_cast<unsigned long>(jpeg.size()), {}, false};
    if (!runGuarded(*decompressor, readCoefficients, &input))
        throwJpegFailure(*decompressor, "Cannot read the JPEG coefficients. ");
    if (input.implausible)
        throw EJpegError(implausibleJpeg(decompressor->cinfo, jpeg.size()));

    JpegDetail detail;
    detail.width = static_cast<int>(decompressor->cinfo.image_width);
    detail.height = static_cast<int>(decompressor->cinfo.image_height);
    std::array<double, 8> ringSum{};
    for (int v = 0; v < DCTSIZE; ++v)
        for (int u = 0; u < DCTSIZE; ++u)
            if (u + v > 0)
                ringSum[static_cast<std::size_t>(std::max(u, v))] += input.energy[v * DCTSIZE + u];
    double ac = 0;
    for (const double sum : ringSum)
        ac += sum;
    if (ac > 0)
        for (std::size_t r = 1; r < ringSum.size(); ++r)
            detail.ringShare[r] = ringSum[r] / ac;
    return detail;
}

bool JpegDetail::hasDetail() const
{
    return std::any_of(ringShare.begin(), ringShare.end(), [](double share) { return share > 0; });
}

double JpegDetail::shareBeyond(double ring) const
{
    const double from = std::clamp(ring, 1.0, 8.0);
    const auto whole = static_cast<std::size_t>(from);
    double share = 0;
    for (std::size_t r = whole + 1; r < ringShare.size(); ++r)
        share += ringShare[r];
    if (whole < ringShare.size())
        share += ringShare[whole] * (1 - (from - static_cast<double>(whole)));
    return share;
}

DetailVerdict compareDetail(const JpegDetail& larger, const JpegDetail& smaller)
{
    if (!larger.hasDetail() || !smaller.hasDetail() || smaller.upperShare() < LeastUpperShare ||
        pixelsOf(larger) < pixelsOf(smaller) * SameSizeFactor * SameSizeFactor)
        return DetailVerdict::Unknown;
    // The smaller's Nyquist frequency in the larger's rings, where 8 is the larger's own.
    const double limit = 8 * std::sqrt(pixelsOf(smaller) / pixelsOf(larger));
    const double beyond = larger.shareBeyond(limit);
    const double octaveBelow = larger.shareBeyond(limit / 2) - beyond;
    const bool belowCliff = beyond < CliffRatio * octaveBelow;
    const bool belowLeak = beyond < LeakRatio * smaller.upperShare();
    if (belowCliff && belowLeak)
        return DetailVerdict::NoMore;
    return belowCliff || belowLeak ? DetailVerdict::Unknown : DetailVerdict::More;
}

} // namespace kelvara
