#pragma once

#include <cstdint>
#include <memory>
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
    /// Per pixel, row 0 at the top of the image; 0 = no material. Shared with the height map
    /// it was made from (never copied: a 12 MP map holds 24 MB of levels).
    std::shared_ptr<const std::vector<uint16_t>> levels;
    double baseMm = 0.6;          ///< height of level 1
    double layerMm = 0.08;        ///< height added per level above 1
    /// Mesh every pixel as two triangles instead of merging level areas (same surface,
    /// many more triangles).
    bool fullResolution = false;
};
