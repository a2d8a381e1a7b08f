#pragma once

// Inputs and timing shared by the mesh benchmarks.

#include "host/HeightMap.h"

#include <QElapsedTimer>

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

inline double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace BenchRelief
