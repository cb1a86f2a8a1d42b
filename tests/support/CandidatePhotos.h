// Made-up photos for the copy candidates' tests and benchmark: photo-like IDs (a brightness per
// photo, a light per cell, a colour cast, noise), with turned, mirrored and grey copies of
// earlier photos planted among them.
#pragma once

#include "compare/CopyCandidates.h"
#include "photoid/Orientation.h"
#include "photoid/OrientationCells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvara::test {

// Sixteen cells of distinct colours, so that every turn of the ID differs.
inline OrientationCells distinctCells()
{
    OrientationCells cells{};
    for (std::size_t i = 0; i < OrientationCellCount; ++i) {
        cells[3 * i] = static_cast<std::uint8_t>(10 + 14 * i);
        cells[3 * i + 1] = static_cast<std::uint8_t>(240 - 9 * i);
        cells[3 * i + 2] = static_cast<std::uint8_t>((37 * i) % 200);
    }
    return cells;
}

// The sixteen cells of the picture turned by orientation: the ID they hold is
// orientedPhotoId(cells, orientation).
inline OrientationCells turnedCells(const OrientationCells& cells, Orientation orientation)
{
    const Orientation back = inverse(orientation);
    OrientationCells turned{};
    for (std::size_t to = 0; to < OrientationCellCount; ++to) {
        const GridCell source = orientedCell(back, OrientationGridCells[to], PhotoIdGrid);
        std::size_t from = 0;
        while (OrientationGridCells[from].row != source.row || OrientationGridCells[from].column != source.column)
            ++from;
        for (std::size_t channel = 0; channel < 3; ++channel)
            turned[3 * to + channel] = cells[3 * from + channel];
    }
    return turned;
}

struct CandidatePhotoMix {
    double spread = 1.0; // scales the light, cast and noise: lower packs the IDs closer
    double withoutCells = 0.1;
    double turnedCopies = 0.02;
    double greyCopies = 0.01;
    double greyPhotos = 0.01;
    double sameIds = 0.01;        // an earlier photo's values and cells again
    double edges = 0.02;          // photos so dark or so light that values sit at 0 or 255
    double repeatedNumbers = 0.0; // an earlier photo's caller number again
};

inline std::vector<CandidatePhoto> candidatePhotos(std::uint64_t seed, std::size_t count, const CandidatePhotoMix& mix)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    };
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto brightness = [](const std::uint8_t* rgb) { return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000; };

    std::vector<CandidatePhoto> photos;
    std::vector<OrientationCells> made; // every photo's cells, kept or not
    photos.reserve(count);
    made.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        OrientationCells cells{};
        const double pick = unit(random);
        if (!made.empty() && pick < mix.turnedCopies) {
            // Turned or mirrored, then resampled: each value a little off, by up to a few or by
            // nearly the candidate radius.
            const OrientationCells& source = made[below(made.size())];
            const std::size_t jitter = std::array<std::size_t, 3>{3, 12, 24}[below(3)];
            cells = turnedCells(source, AllOrientations[below(AllOrientations.size())]);
            for (std::uint8_t& v : cells)
                v = byte(static_cast<double>(v) + static_cast<double>(below(2 * jitter + 1)) -
                         static_cast<double>(jitter));
        } else if (!made.empty() && pick < mix.turnedCopies + mix.greyCopies) {
            const OrientationCells& source = made[below(made.size())];
            for (std::size_t c = 0; c < OrientationCellCount; ++c) {
                const std::uint8_t y = byte(brightness(&source[3 * c]) + 4.0 * normal(random));
                cells[3 * c] = cells[3 * c + 1] = cells[3 * c + 2] = y;
            }
        } else if (!made.empty() && pick < mix.turnedCopies + mix.greyCopies + mix.sameIds) {
            cells = made[below(made.size())];
        } else {
            const double kind = unit(random);
            const bool atEdge = kind < mix.edges;
            const bool grey = !atEdge && kind < mix.edges + mix.greyPhotos;
            const double base = atEdge ? (unit(random) < 0.5 ? -20.0 : 275.0) : 40.0 + 175.0 * unit(random);
            const double casts[3] = {15.0 * mix.spread * normal(random), 15.0 * mix.spread * normal(random),
                                     15.0 * mix.spread * normal(random)};
            for (std::size_t c = 0; c < OrientationCellCount; ++c) {
                const double light = base + 30.0 * mix.spread * normal(random);
                for (std::size_t channel = 0; channel < 3; ++channel)
                    cells[3 * c + channel] = byte(light + casts[channel] + 25.0 * mix.spread * normal(random));
                if (grey)
                    cells[3 * c + 1] = cells[3 * c + 2] = cells[3 * c];
            }
        }
        made.push_back(cells);

        CandidatePhoto photo;
        photo.id = !photos.empty() && unit(random) < mix.repeatedNumbers ? photos[below(photos.size())].id
                                                                         : static_cast<std::uint32_t>(i * 2654435761u);
        const PhotoId id = photoIdOfCells(cells);
        std::copy(id.begin(), id.end(), photo.values.begin());
        if (unit(random) >= mix.withoutCells)
            photo.cells = cells;
        photos.push_back(photo);
    }
    return photos;
}

} // namespace kelvara::test
