/*
 * Estimates the libjpeg quality setting a JPEG was written with by comparing its quantization
 * tables with the standard ones scaled to every quality from 100 down to 1. readJpegQuality reads
 * just the header, notes colour space and progressive mode, and passes the tables it finds to
 * estimateJpegQuality, which keeps the closest match. The standard tables come from a short-lived
 * libjpeg compressor and are then shared by all later calls. That compressor has its own setjmp
 * guard, while header reading goes through runGuarded.
 */
#include "components/JpegQuality.h"

#include "components/JpegGuard.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <new>

namespace kelvara {
namespace {

struct BaseTables {
    QuantTable luminance{};
    QuantTable chrominance{};
};

// A compressor only for its tables: libjpeg's own copy of the standard's, at quality 50
// (scaling by 100 %).
struct TableCompressor {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errorManager;
    std::jmp_buf jump;
};

// Formats no message, since the caller reports this failure as std::bad_alloc.
[[noreturn]] void compressorErrorExit(j_common_ptr cinfo)
{
    std::longjmp(static_cast<TableCompressor*>(cinfo->client_data)->jump, 1);
}

// Owns nothing with a destructor: libjpeg may leave it by longjmp.
bool readBaseTables(TableCompressor& c, BaseTables& tables)
{
    if (setjmp(c.jump) != 0)
        return false;
    jpeg_create_compress(&c.cinfo);
    // At quality 50 an entry v becomes (v * 100 + 50) / 100 = v, so the tables are read unscaled.
    // Slot 0 holds luminance and slot 1 chrominance.
    jpeg_set_quality(&c.cinfo, 50, TRUE);
    for (std::size_t i = 0; i < 64; ++i) {
        tables.luminance[i] = c.cinfo.quant_tbl_ptrs[0]->quantval[i];
        tables.chrominance[i] = c.cinfo.quant_tbl_ptrs[1]->quantval[i];
    }
    return true;
}

const BaseTables& baseTables()
{
    // Built on first use, and the language makes concurrent first calls wait for one another. If
    // the lambda throws, nothing is stored and the next call tries again.
    static const BaseTables tables = [] {
        auto* c = new TableCompressor{};
        c->cinfo.err = jpeg_std_error(&c->errorManager);
        c->errorManager.error_exit = compressorErrorExit;
        c->cinfo.client_data = c;
        BaseTables read;
        const bool ok = readBaseTables(*c, read);
        // Runs before ok is looked at, so success and failure both free the compressor. The zeroed
        // cinfo makes this harmless even if creation failed early.
        jpeg_destroy_compress(&c->cinfo);
        delete c;
        // Creating a compressor fails only when its first allocation does.
        if (!ok)
            throw std::bad_alloc();
        return read;
    }();
    return tables;
}

// Sum of absolute differences over the 64 entries; 0 means the tables are identical.
long tableDistance(const QuantTable& table, bool chrominance, int quality, bool baseline)
{
    const QuantTable scaled = scaledStandardTable(chrominance, quality, baseline);
    long distance = 0;
    for (std::size_t i = 0; i < table.size(); ++i)
        distance += std::labs(long{table[i]} - long{scaled[i]});
    return distance;
}

JpegColourSpace colourSpaceOf(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_GRAYSCALE:
        return JpegColourSpace::Grey;
    case JCS_YCbCr:
        return JpegColourSpace::YCbCr;
    case JCS_RGB:
        return JpegColourSpace::Rgb;
    case JCS_CMYK:
        return JpegColourSpace::Cmyk;
    case JCS_YCCK:
        return JpegColourSpace::Ycck;
    default:
        return JpegColourSpace::Unknown;
    }
}

struct HeaderInput {
    const std::uint8_t* bytes;
    unsigned long size;
};

void readHeader(JpegDecompressor& jpeg, void* context)
{
    const auto& input = *static_cast<const HeaderInput*>(context);
    readJpegHeader(jpeg.cinfo, input.bytes, input.size);
}

// Gives nothing when the component names an impossible slot or one that no table had filled by the
// end of the header. Otherwise the table is copied, so it does not depend on the decompressor's
// lifetime.
std::optional<QuantTable> tableOf(const jpeg_decompress_struct& c, int component)
{
    const int number = c.comp_info[component].quant_tbl_no;
    if (number < 0 || number >= NUM_QUANT_TBLS || c.quant_tbl_ptrs[number] == nullptr)
        return std::nullopt;
    QuantTable table{};
    std::copy(std::begin(c.quant_tbl_ptrs[number]->quantval), std::end(c.quant_tbl_ptrs[number]->quantval),
              table.begin());
    return table;
}

} // namespace

QuantTable scaledStandardTable(bool chrominance, int quality, bool baseline)
{
    const BaseTables& base = baseTables();
    const QuantTable& table = chrominance ? base.chrominance : base.luminance;
    // Repeats libjpeg's own integer rounding, so that a file it wrote can match exactly. Quality
    // 75 scales by 50 %, turning 16 into (16 * 50 + 50) / 100 = 8. Quality 100 scales by 0, and
    // the lower clamp lifts every entry to 1, as a quantizer must not be 0.
    const long scale = jpeg_quality_scaling(std::clamp(quality, 1, 100));
    const long most = baseline ? 255 : 32767;
    QuantTable scaled{};
    for (std::size_t i = 0; i < table.size(); ++i)
        scaled[i] = static_cast<std::uint16_t>(std::clamp((table[i] * scale + 50) / 100, 1L, most));
    return scaled;
}

QualityEstimate estimateJpegQuality(const QuantTable& luminance, const std::optional<QuantTable>& chrominance)
{
    // Values above 255 only come from a writer that did not keep to 8-bit tables.
    const auto over8Bits = [](const QuantTable& t) { return *std::max_element(t.begin(), t.end()) > 255; };
    // One large value in either table lifts the 255 cap for both, because the candidates must be
    // capped the way the writer capped its own.
    const bool baseline = !over8Bits(luminance) && !(chrominance && over8Bits(*chrominance));
    QualityEstimate best;
    long bestDistance = 0;
    // From the top, so that of qualities with the same tables the highest is named.
    for (int quality = 100; quality >= 1; --quality) {
        long distance = tableDistance(luminance, false, quality, baseline);
        if (chrominance)
            distance += tableDistance(*chrominance, true, quality, baseline);
        // Quality 0 is never a candidate, so it marks that nothing has been chosen yet and admits
        // the first one at any distance. The strict comparison then keeps the earlier, higher
        // quality on a tie.
        if (best.quality == 0 || distance < bestDistance) {
            best.quality = quality;
            bestDistance = distance;
        }
    }
    // A single entry off by 1 is enough to make this false; the quality is then only the nearest
    // fit.
    best.standardTables = bestDistance == 0;
    return best;
}

JpegQuality readJpegQuality(std::span<const std::uint8_t> jpeg)
{
    const JpegDecompressorPtr decompressor = makeJpegDecompressor();
    HeaderInput input{jpeg.data(), static_cast<unsigned long>(jpeg.size())};
    if (!runGuarded(*decompressor, readHeader, &input))
        throwJpegFailure(*decompressor, "Cannot read the JPEG header. ");
    const jpeg_decompress_struct& c = decompressor->cinfo;

    JpegQuality quality;
    quality.colourSpace = colourSpaceOf(c.jpeg_color_space);
    quality.progressive = c.progressive_mode != FALSE;
    const std::optional<QuantTable> luminance = tableOf(c, 0);
    // Without a first table the estimate keeps its initial value, while colour space and
    // progressive mode are still reported. When both components share one slot, luminance alone is
    // judged, so that table is not also measured against the chrominance standard.
    if (luminance) {
        std::optional<QuantTable> chrominance;
        // Only a colour picture's own second table is the chrominance one; an RGB or CMYK
        // file's components all stand for colours of their own.
        if ((quality.colourSpace == JpegColourSpace::YCbCr || quality.colourSpace == JpegColourSpace::Ycck) &&
            c.num_components >= 2 && c.comp_info[1].quant_tbl_no != c.comp_info[0].quant_tbl_no)
            chrominance = tableOf(c, 1);
        quality.estimate = estimateJpegQuality(*luminance, chrominance);
    }
    return quality;
}

} // namespace kelvara
