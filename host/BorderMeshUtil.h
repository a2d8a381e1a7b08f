#pragma once

#include <cstdint>

#include "host/Mesh.h"

namespace libMesh {
namespace BorderMeshUtil {

/// Edge bits of the border mask.
enum BorderEdge : uint8_t { Left = 1, Right = 2, Bottom = 4, Top = 8 };

/// Closed frame bars `borderWidthMm` wide and `borderHeightMm` high outside the footprint
/// (`widthMm` x `heightMm` starting at the offsets) on the edges in `mask`, with the corner
/// pieces where two masked edges meet. The bars form one closed solid that keeps a 0.001 mm
/// gap to the footprint, so it never shares an edge with the relief. Empty when the mask is
/// 0 or a size is not positive.
Mesh generateRectPartial(float widthMm, float heightMm, float borderWidthMm,
                         float borderHeightMm, uint8_t mask, float xOffsetMm, float yOffsetMm);

} // namespace BorderMeshUtil
} // namespace libMesh
