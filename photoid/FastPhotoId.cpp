#include "photoid/FastPhotoId.h"

#include "components/PhotoDecoder.h"
#include "components/RegionDecode.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/LargeBuffer.h"
#include "platform/Paths.h"
#include "photoid/CellAverage.h"
#include "photoid/OrientationCells.h"
#include "photoid/WorkFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <new>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

constexpr bool cellsFromTheTopDown()
{
    for (std::size_t i = 1; i < OrientationGridCells.size(); ++i) {
        if (OrientationGridCells[i].row < OrientationGridCells[i - 1].row)
            return false;
    }
    return true;
}
static_assert(cellsFromTheTopDown(), "the bands of rows are made in the cells' order");

// The orientation cells (and so the photo-ID's among them) summed row by row as the rows
// arrive, laid out as AverageCell lays them out.
class CellSums final : public RegionSink {
public:
    [[nodiscard]] PixelRegion regionFor(int width, int height) override
    {
        width_ = width;
        height_ = height;
        PixelRegion region;
        if (width <= PhotoIdGrid || height <= PhotoIdGrid)
            return region;
        const int cellWidth = width / PhotoIdGrid;
        const int cellHeight = height / PhotoIdGrid;
        region.left = width;
        for (std::size_t i = 0; i < OrientationGridCells.size(); ++i) {
            CellAverage& cell = cells_[i];
            cell.XStart = (OrientationGridCells[i].column - 1) * cellWidth;
            cell.XEnd = cell.XStart + cellWidth;
            cell.YStart = (OrientationGridCells[i].row - 1) * cellHeight;
            cell.YEnd = cell.YStart + cellHeight;
            region.left = std::min(region.left, cell.XStart);
            region.right = std::max(region.right, cell.XEnd);
            // Cells of one band of rows share it; the bands come in the cells' order.
            if (!region.bands.empty() && cell.YStart <= region.bands.back().bottom)
                region.bands.back().bottom = std::max(region.bands.back().bottom, cell.YEnd);
            else
                region.bands.push_back({cell.YStart, cell.YEnd});
        }
        left_ = region.left;
        return region;
    }

    void row(int y, const std::uint8_t* bgr) override
    {
        // The region's rows all lie in grid rows that hold cells; the cells of a grid row are
        // listed together.
        const int gridRow = y / (cells_[0].YEnd - cells_[0].YStart) + 1;
        for (std::size_t i = 0; i < OrientationGridCells.size(); ++i) {
            if (OrientationGridCells[i].row == gridRow)
                sums_[i].add(bgr + static_cast<std::ptrdiff_t>(cells_[i].XStart - left_) * 3,
                             static_cast<std::size_t>(cells_[i].XEnd - cells_[i].XStart));
        }
    }

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    [[nodiscard]] std::optional<OrientationCells> cells()
    {
        if (width_ <= PhotoIdGrid || height_ <= PhotoIdGrid)
            return std::nullopt;
        OrientationCells means{};
        for (std::size_t i = 0; i < OrientationGridCells.size(); ++i) {
            const CellAverage& cell = cells_[i];
            const std::uint64_t count = static_cast<std::uint64_t>(cell.XEnd - cell.XStart) *
                                        static_cast<std::uint64_t>(cell.YEnd - cell.YStart);
            Sum& sum = sums_[i];
            sum.fold();
            means[3 * i] = static_cast<std::uint8_t>(sum.total[2] / count);
            means[3 * i + 1] = static_cast<std::uint8_t>(sum.total[1] / count);
            means[3 * i + 2] = static_cast<std::uint8_t>(sum.total[0] / count);
        }
        return means;
    }

private:
    // The blue, green and red sums of one cell. Sixteen pixels at a time go into 48 narrow
    // lanes, which the compiler adds as vectors, and are folded into the wide totals before a
    // lane could overflow; the sums are those of adding pixel by pixel.
    struct Sum {
        static constexpr std::size_t LanePixels = 16;
        static constexpr std::size_t Lanes = 3 * LanePixels;
        static constexpr std::uint64_t LaneRoom = std::numeric_limits<std::uint32_t>::max() / 255;
        static_assert(std::numeric_limits<int>::max() / PhotoIdGrid / LanePixels <= LaneRoom,
                      "a row of any cell fits the lanes");

        std::array<std::uint32_t, Lanes> lane{};
        std::uint64_t addedPerLane = 0;
        std::array<std::uint64_t, 3> total{}; // blue, green, red

        void add(const std::uint8_t* bgr, std::size_t pixels)
        {
            const std::size_t groups = pixels / LanePixels;
            if (addedPerLane + groups > LaneRoom)
                fold();
            addedPerLane += groups;
            // A copy of its own, which the pixels cannot alias, lets the lanes stay in registers.
            std::array<std::uint32_t, Lanes> lanes = lane;
            for (std::size_t g = 0; g < groups; ++g, bgr += Lanes) {
                for (std::size_t k = 0; k < Lanes; ++k)
                    lanes[k] += bgr[k];
            }
            lane = lanes;
            for (std::size_t rest = pixels % LanePixels; rest > 0; --rest, bgr += 3) {
                total[0] += bgr[0];
                total[1] += bgr[1];
                total[2] += bgr[2];
            }
        }

        void fold()
        {
            for (std::size_t k = 0; k < Lanes; ++k)
                total[k % 3] += std::exchange(lane[k], 0);
            addedPerLane = 0;
        }
    };

    std::array<CellAverage, OrientationCellCount> cells_{};
    std::array<Sum, OrientationCellCount> sums_{};
    int width_ = 0;
    int height_ = 0;
    int left_ = 0;
};

// The rows of a photo of another format than JPEG, handed to the cell sums as they are decoded,
// whole rows from the top: only the rows the decoder may ask ahead are ever held. It counts the
// whole route's bitmap, so both routes refuse the same photos.
class StreamedCells final : public RowSink {
public:
    explicit StreamedCells(RegionSink& cells) : cells_(cells) {}

    [[nodiscard]] std::uint64_t bytesFor(int width, int height) const override
    {
        return bitmapSinkBytes(width, height);
    }

    void begin(int width, int height) override
    {
        region_ = cells_.regionFor(width, height);
        stride_ = static_cast<std::size_t>(width) * 3;
        rows_.resize(stride_ * MaxRowsAhead);
    }

    [[nodiscard]] std::uint8_t* row(int y) override
    {
        return rows_.data() + static_cast<std::size_t>(y % MaxRowsAhead) * stride_;
    }

    void rowsDone(int firstRow, int count) override
    {
        for (int y = firstRow; y < firstRow + count; ++y) {
            while (band_ < region_.bands.size() && region_.bands[band_].bottom <= y)
                ++band_;
            if (band_ < region_.bands.size() && region_.bands[band_].top <= y)
                cells_.row(y, row(y) + static_cast<std::ptrdiff_t>(region_.left) * 3);
        }
    }

private:
    RegionSink& cells_;
    PixelRegion region_;
    std::size_t band_ = 0;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> rows_;
};

// The file whole, as the converter reads it; nothing where the converter would fail.
std::optional<std::size_t> readWhole(const std::string& path, std::uint64_t memoryLimit, LargeBuffer& data,
                                     FileIdentity& identity)
{
    struct stat status {};
    FileDescriptor file = openForReading(path, status);
    identity = fileIdentityOf(status);
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize > memoryLimit || fileSize > std::numeric_limits<std::size_t>::max())
        return std::nullopt;
    data = allocateLarge(static_cast<std::size_t>(fileSize));
    if (!data)
        return std::nullopt;
    // A file shortened while we read decodes as far as it goes.
    const ssize_t bytesRead = readUpTo(file.get(), data.get(), static_cast<std::size_t>(fileSize));
    if (bytesRead < 0)
        return std::nullopt;
    return static_cast<std::size_t>(bytesRead);
}

} // namespace

std::optional<FastPhotoId> fastPhotoIdOf(const std::string& path, std::uint64_t memoryLimit,
                                         const DecodeControl& control)
{
    if (!fileExists(path) || !pathFitsWorkFile(path))
        return std::nullopt;
    // Whatever goes wrong here goes wrong again on the whole route, which gives it its line.
    try {
        FastPhotoId photo;
        LargeBuffer data;
        const std::optional<std::size_t> size = readWhole(path, memoryLimit, data, photo.identity);
        if (!size)
            return std::nullopt;
        photo.content = contentHashOf({reinterpret_cast<const std::byte*>(data.get()), *size});
        CellSums sums;
        if (const PhotoCodec codec = photoCodecOf(path); codec != PhotoCodec::Jpeg) {
            StreamedCells rows(sums);
            const MemoryGrant grant = decodePhotoInto(codec, data.get(), *size, memoryLimit, rows, control);
        } else if (!decodeJpegRegion(data.get(), *size, memoryLimit, sums, control)) {
            return std::nullopt;
        }
        photo.width = sums.width();
        photo.height = sums.height();
        photo.cells = sums.cells();
        if (photo.cells)
            photo.id = photoIdOfCells(*photo.cells);
        return photo;
    } catch (const EStopped&) {
        throw;
    } catch (const EKelvaraError&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace kelvara
