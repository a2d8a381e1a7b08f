#pragma once

#include <cstdint>
#include <vector>

/// The sample grid the mesh builder reads: one sample per pixel corner, so xCount = pixel
/// width + 1 and yCount = pixel height + 1; plus the per-pixel levels it was made from and
/// the millimetres of those levels (see HeightMap).
class DualHeightMap
{
public:
    uint64_t xCount = 0; ///< samples along x (pixel width + 1)
    uint64_t yCount = 0; ///< samples along y (pixel height + 1)
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::vector<uint16_t> levels; ///< per pixel, row 0 at the top of the image; 0 = no material
    double baseMm = 0.6;          ///< height of level 1
    double layerMm = 0.08;        ///< height added per level above 1
};
