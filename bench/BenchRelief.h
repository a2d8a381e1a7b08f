#pragma once

// Inputs and timing shared by the mesh benchmarks.

#include "host/HeightMap.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace BenchRelief {

/// A relief like a real picture: smooth gradients and a few transparent holes, so that walls,
/// pinch-free holes and bottom strips all take part.
inline std::shared_ptr<HeightMap> makeMap(int w, int h)
{
    std::vector<uint16_t> levels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v =
                    0.5 + 0.25 * std::sin(x * 0.013) + 0.25 * std::cos(y * 0.021 + x * 0.002);
            uint16_t level = uint16_t(1 + std::lround(v * 24));
            const double dx = x - w * 0.3, dy = y - h * 0.6;
            if (dx * dx + dy * dy < double(h) * h * 0.01 || (x % 97 == 5 && y % 89 < 30))
                level = 0;
            levels[size_t(y) * size_t(w) + size_t(x)] = level;
        }
    }
    return std::make_shared<HeightMap>(w, h, std::move(levels), ReliefSettings());
}

/// Terraces with noise on top, as bench_cli's noisy picture: hardly a pixel is level, so the
/// mesh is as large as a tile's mesh gets.
inline std::shared_ptr<HeightMap> noisyMap(int w, int h)
{
    std::vector<uint16_t> levels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t hash = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
            hash ^= hash >> 13;
            hash *= 0x5bd1e995u;
            hash ^= hash >> 15;
            const double v = 0.5 + 0.25 * std::sin(x / 151.0) + 0.2 * std::cos(y / 97.0);
            const int terrace = std::clamp(int(v * 8), 0, 7) * 32;
            const int grey = std::clamp(terrace + int(hash % 48) - 24, 0, 255);
            levels[size_t(y) * size_t(w) + size_t(x)] = uint16_t(1 + (grey * 24 + 127) / 255);
        }
    }
    return std::make_shared<HeightMap>(w, h, std::move(levels), ReliefSettings());
}

inline double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace BenchRelief
