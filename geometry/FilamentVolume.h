#pragma once

#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/// How much material each filament band of a printed relief tile takes, computed on the
/// solid exactly as the tile's mesh is built: the top has one vertex per pixel corner at the
/// mean height of the opaque pixels touching it (a pixel's own height where two pixels touch
/// only diagonally), each pixel is two triangles split from its lower left to its upper right
/// corner, bevels lower the top toward a neighbour down to the base, walls drop straight to
/// z = 0, and border bars stand around the footprint. It is printed in layers, as a slicer
/// makes them: each layer is the cross-section at its middle, the layer's thickness high. A
/// band is the slab between two layer boundaries: filaments are printed one after the other
/// from the bottom, so each owns the layers from its start height to the next filament's.
///
/// Plain values in and out; no Qt objects, safe on any thread.
namespace FilamentVolume {

/// Levels of one image (0 = transparent, no material; 1..n opaque) and their heights: a level
/// L > 0 stands baseMm + (L - 1) * layerMm tall.
struct Relief
{
    int width = 0;
    int height = 0;
    std::shared_ptr<const std::vector<uint16_t>> levels; ///< width * height, row 0 at the top
    double baseMm = 0.6;
    double layerMm = 0.08;
    /// The print's first layer; the others are layerMm thick.
    double firstLayerMm = 0.2;

    bool isValid() const;
    double heightMm(int level) const { return level > 0 ? baseMm + (level - 1) * layerMm : 0.0; }
};

/// The relief turned by 90 degrees clockwise, as a rotated checkerboard cuts it.
Relief rotated90(const Relief &relief);

/// How one tile of the relief is meshed.
struct TileShape
{
    QRect rectPx;               ///< the tile's pixels in the relief
    double pixelWidthMm = 0.2;  ///< footprint of one pixel (tiles may stretch it slightly)
    double pixelHeightMm = 0.2;
    /// Bevel widths in pixels toward each neighbour (0: none); "above" is the edge at row 0.
    double bevelLeftPx = 0;
    double bevelRightPx = 0;
    double bevelAbovePx = 0;
    double bevelBelowPx = 0;
    int borderMask = 0;         ///< 1 left, 2 right, 4 bottom, 8 top
    double borderWidthMm = 0;
    double borderHeightMm = 0;
};

/// Volumes per band of the relief part of a tile, and its highest level.
struct TileVolumes
{
    std::vector<double> bandsMm3; ///< one per band floor
    int maxLevel = 0;             ///< 0: no opaque pixel
};

/// Band floors must start at 0 and rise; band k reaches from floors[k] up to floors[k + 1],
/// the last one without a top.
bool validFloors(const std::vector<double> &floorsMm);

/// Volumes of the relief of one tile, computed pixel by pixel. Empty bands for unusable input.
TileVolumes reliefVolumes(const Relief &relief, const TileShape &tile,
                          const std::vector<double> &floorsMm);

/// Volumes per band of the tile's border bars (the frame meshed around its footprint), in
/// the layers of the print.
std::vector<double> frameVolumes(const TileShape &tile, const std::vector<double> &floorsMm,
                                 double firstLayerMm, double layerMm);

/// The relief's band volumes computed once, in blocks with prefix sums over them, so that any
/// tile's volumes come from a few sums plus the pixels along its edges, where the tile's own
/// mesh differs from the whole image's. Gives the same figures as reliefVolumes().
class Table
{
public:
    Table() = default;
    /// Builds the sums (uses up to `threads` threads).
    Table(const Relief &relief, const std::vector<double> &floorsMm, int threads = 8);

    bool isNull() const { return m_floors.empty(); }
    const Relief &relief() const { return m_relief; }
    const std::vector<double> &floors() const { return m_floors; }

    TileVolumes tile(const TileShape &shape) const;
    /// Every tile, spread over up to `threads` threads.
    std::vector<TileVolumes> tiles(const std::vector<TileShape> &shapes, int threads = 8) const;

    static constexpr int BlockPx = 4;

private:
    Relief m_relief;
    std::vector<double> m_floors;
    int m_blocksX = 0;
    int m_blocksY = 0;
    /// (m_blocksY + 1) x (m_blocksX + 1) x bands: sums of the blocks above and left of each.
    std::vector<double> m_sums;
    std::vector<uint16_t> m_blockMax; ///< highest level per block
};

/// Fills `out` with rows [first, first + count) of a relief's levels, width values per row.
/// Called from several threads at once, for different rows.
using RowSource = std::function<void(int first, int count, uint16_t *out)>;

/// Table(relief, floorsMm).tiles(shapes), to the last bit, made in one pass over the relief's
/// rows read band by band from `rows` (`relief.levels` is not read): neither the whole
/// relief's levels nor its block sums are held, only one band of about `bandRows` rows and the
/// pixels along the edges of the tiles not finished yet. Empty bands for unusable input, as
/// Table gives.
std::vector<TileVolumes> streamTiles(const Relief &relief, const RowSource &rows,
                                     const std::vector<double> &floorsMm,
                                     const std::vector<TileShape> &shapes, int threads = 8,
                                     int bandRows = 256);

} // namespace FilamentVolume
