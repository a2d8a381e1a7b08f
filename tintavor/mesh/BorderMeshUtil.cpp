#include "host/BorderMeshUtil.h"

#include "tintavor/mesh/GridMesher.h"

#include <array>
#include <cmath>

namespace libMesh {
namespace BorderMeshUtil {

namespace {

// Keeps the frame off the relief's outer walls so that the two solids share no edge.
constexpr double FrameGapMm = 0.001;

// The frame as a 3 x 3 grid around the footprint: the middle cell is the tile, the four
// side cells the bars, the corner cells the corner pieces.
class FrameSource
{
public:
    std::array<std::array<uint8_t, 3>, 3> cells{}; // [row][column], row 0 at the top
    std::array<float, 4> xs{};
    std::array<float, 4> ys{}; // line 0 at the top (largest y)
    float heightMm = 0;

    int width() const { return 3; }
    int height() const { return 3; }
    void row(int y, uint8_t *filled, float *height) const
    {
        for (int x = 0; x < 3; ++x) {
            filled[x + 1] = cells[size_t(y)][size_t(x)];
            height[x + 1] = heightMm;
        }
    }
    float x(int i) const { return xs[size_t(i)]; }
    float y(int j) const { return ys[size_t(j)]; }
    float adjust(int, int, float h) const { return h; }
};

} // namespace

Mesh generateRectPartial(float widthMm, float heightMm, float borderWidthMm,
                         float borderHeightMm, uint8_t mask, float xOffsetMm, float yOffsetMm)
{
    Mesh mesh;
    const float sizes[] = {widthMm, heightMm, borderWidthMm, borderHeightMm};
    for (float s : sizes) {
        if (!(s > 0) || !std::isfinite(s))
            return mesh;
    }
    if (!std::isfinite(xOffsetMm) || !std::isfinite(yOffsetMm) || (mask & 15) == 0)
        return mesh;

    const bool left = mask & Left, right = mask & Right;
    const bool bottom = mask & Bottom, top = mask & Top;
    FrameSource src;
    src.heightMm = borderHeightMm;
    src.cells[0] = {uint8_t(top && left), uint8_t(top), uint8_t(top && right)};
    src.cells[1] = {uint8_t(left), 0, uint8_t(right)};
    src.cells[2] = {uint8_t(bottom && left), uint8_t(bottom), uint8_t(bottom && right)};
    const double x0 = xOffsetMm, x1 = x0 + double(widthMm);
    const double y0 = yOffsetMm, y1 = y0 + double(heightMm);
    const double g = FrameGapMm, bw = borderWidthMm;
    src.xs = {float(x0 - g - bw), float(x0 - g), float(x1 + g), float(x1 + g + bw)};
    src.ys = {float(y1 + g + bw), float(y1 + g), float(y0 - g), float(y0 - g - bw)};

    detail::GridMesher<FrameSource> mesher(src, detail::GridParts(), 0.0f);
    const detail::GridCounts counts = mesher.count();
    mesh.vertices.resize(size_t(counts.vertices) * 3);
    mesh.indices.resize(size_t(counts.triangles) * 3);
    mesher.fill(mesh.vertices.data(), mesh.indices.data(), 0);
    return mesh;
}

} // namespace BorderMeshUtil
} // namespace libMesh
