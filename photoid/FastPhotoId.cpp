#include "photoid/FastPhotoId.h"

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
        for (std::size_t i = 0; i < OrientationGridCells.size(); ++i) {
            const CellAverage& cell = cells_[i];
            if (y < cell.YStart || y >= cell.YEnd)
                continue;
            Sum& sum = sums_[i];
            const std::uint8_t* pixel = bgr + static_cast<std::ptrdiff_t>(cell.XStart - left_) * 3;
            const std::uint8_t* end = bgr + static_cast<std::ptrdiff_t>(cell.XEnd - left_) * 3;
            for (; pixel != end; pixel += 3) {
                sum.b += pixel[0];
                sum.g += pixel[1];
                sum.r += pixel[2];
            }
        }
    }

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    [[nodiscard]] std::optional<OrientationCells> cells() const
    {
        if (width_ <= PhotoIdGrid || height_ <= PhotoIdGrid)
            return std::nullopt;
        OrientationCells means{};
        for (std::size_t i = 0; i < OrientationGridCells.size(); ++i) {
            const CellAverage& cell = cells_[i];
            const std::uint64_t count = static_cast<std::uint64_t>(cell.XEnd - cell.XStart) *
                                        static_cast<std::uint64_t>(cell.YEnd - cell.YStart);
            means[3 * i] = static_cast<std::uint8_t>(sums_[i].r / count);
            means[3 * i + 1] = static_cast<std::uint8_t>(sums_[i].g / count);
            means[3 * i + 2] = static_cast<std::uint8_t>(sums_[i].b / count);
        }
        return means;
    }

private:
    struct Sum {
        std::uint64_t r = 0;
        std::uint64_t g = 0;
        std::uint64_t b = 0;
    };

    std::array<CellAverage, OrientationCellCount> cells_{};
    std::array<Sum, OrientationCellCount> sums_{};
    int width_ = 0;
    int height_ = 0;
    int left_ = 0;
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
        if (!decodeJpegRegion(data.get(), *size, memoryLimit, sums, control))
            return std::nullopt;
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
