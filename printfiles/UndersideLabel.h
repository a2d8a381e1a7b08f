#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "host/Mesh.h"

/// A tile's name and an arrow toward the top of the picture, debossed into the tile's bottom
/// face so that the pieces of a large print can be told apart and turned the right way.
///
/// The label is a raster of square dots in the bottom plane, mirrored so that it reads when
/// the tile lies face down. It is placed where the relief above is thick enough and cut into
/// a finished, closed mesh: the bottom triangles under it are replaced by a constrained
/// triangulation of the same outline with the recesses in it, so the mesh stays closed and
/// the rest of it is untouched, whichever mesher made it.
namespace UndersideLabel {

/// How deep and how large labels are made.
struct Settings
{
    double depthMm = 0.4;      ///< the recess depth where the relief allows it
    double clearanceMm = 0.3;  ///< material left between the recess and the top
    double minDepthMm = 0.2;   ///< shallower than this the label is left off
    double minTextMm = 3.5;    ///< smallest legible character height
    double maxTextMm = 15.0;   ///< characters are never made taller than this
    double marginMm = 2.0;     ///< distance kept from the tile's edges
};

/// The tile's relief as the mesh is made from it: one level per pixel (0 = empty), row 0 at
/// the top of the picture (the largest y), pixel (i, j) spanning x from xOffset + i * pitchX
/// and y from yOffset + (height - j - 1) * pitchY, each one pitch wide.
struct Relief
{
    int width = 0;
    int height = 0;
    const uint16_t *levels = nullptr;
    double baseMm = 0;
    double layerMm = 0;
    double xOffsetMm = 0;
    double yOffsetMm = 0;
    double pitchXmm = 0;
    double pitchYmm = 0;
    int stride = 0; ///< levels from one row to the next (0: width), to read a part of a picture

    size_t rowStride() const { return size_t(stride > 0 ? stride : width); }
};

/// A box the label keeps out of (a pocket's place), in the mesh's millimetres.
struct KeepOut
{
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/// Where and how a label is cut. `cells` holds cols x rows dots, row 0 at the top (largest
/// y), column 0 at the smallest x; it is already mirrored.
struct Label
{
    bool placed = false;
    QString reason;       ///< why the label was left off
    double depthMm = 0;
    double dotMm = 0;     ///< side of one dot
    double leftMm = 0;    ///< smallest x of the raster
    double topMm = 0;     ///< largest y of the raster
    int cols = 0;
    int rows = 0;
    std::vector<uint8_t> cells;

    bool recessed(int col, int row) const
    {
        return col >= 0 && row >= 0 && col < cols && row < rows
            && cells[size_t(row) * size_t(cols) + size_t(col)] != 0;
    }
    /// Area of the recess in square millimetres.
    double areaMm2() const;
};

/// The relief read in blocks of about half a millimetre a side: placement looks at these
/// instead of single pixels. A very large tile (over kMaxBlocks such blocks) gets larger
/// blocks, whole pixels still, so that placing stays quick.
struct BlockGrid
{
    int bx = 1, by = 1;      // pixels per block
    int cw = 0, ch = 0;      // blocks across and down
    double wMm = 0, hMm = 0; // block size
};
static constexpr int64_t kMaxBlocks = int64_t(1) << 21;
BlockGrid halfMillimetreBlocks(const Relief &relief);

/// The block grid of a relief with the lowest level of each block (blockMinimum()): read
/// once for a tile and shared by the label's and the pockets' placement.
struct BlockMinima : BlockGrid
{
    std::vector<uint16_t> lowest;
    uint16_t highest = 0; ///< the largest of `lowest`
};
BlockMinima blockMinima(const Relief &relief);

/// Blocks [c0, c1) x [r0, r1).
struct BlockRange
{
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
};

/// For each block, how many blocks from it downward (itself included, at most 65535) are thick
/// enough: `thick[level]` for their lowest level (levels past its end are not), and not within
/// one of `cleared`. A box of blocks is all thick enough where the runs down from its top row
/// all reach its height.
std::vector<uint16_t> runsDown(const BlockMinima &blocks, const std::vector<uint8_t> &thick,
                               const std::vector<BlockRange> &cleared = {});

/// For one row of runsDown(): how many blocks from each rightward (itself included) have runs
/// down of at least `height`, into `across` (cw + 1 values, the last 0).
void runsAcross(const uint16_t *down, int cw, int height, std::vector<uint16_t> *across);

/// The lowest level of each block of bx x by pixels of the relief (0 where any pixel is
/// empty), blocks row by row from the top; blocks at the right and bottom edges may be cut
/// short.
std::vector<uint16_t> blockMinimum(const Relief &relief, int bx, int by);

/// The dots of `text` followed by an upward arrow, as read from the front (not mirrored):
/// rows x cols, row 0 at the top. Characters the font lacks are drawn as a box.
std::vector<uint8_t> rasterise(const QString &text, int *cols, int *rows);

/// Finds the largest label for `tileName` that fits the tile with a margin, placed nearest the
/// tile's centre where the relief is at least depth + clearance thick; where no place is that
/// thick, a shallower label where one of at least the minimum depth fits. Not placed (with the
/// reason) when the tile is too small for legible text or nowhere thick enough. The label
/// keeps out of the `keepOut` boxes.
Label place(const QString &tileName, const Relief &relief, const Settings &settings = {},
            const std::vector<KeepOut> &keepOut = {});
/// The same with the relief's blocks already read (blockMinima(relief)).
Label place(const QString &tileName, const Relief &relief, const BlockMinima &blocks,
            const Settings &settings = {}, const std::vector<KeepOut> &keepOut = {});

/// Cuts `label` into the bottom face (the triangles at the mesh's lowest z facing down) of the
/// closed mesh `mesh`. False with the reason, and the mesh unchanged, when the label does not
/// lie wholly on the bottom face or the mesh cannot be cut.
bool deboss(libMesh::Mesh &mesh, const Label &label, QString *error = nullptr);

} // namespace UndersideLabel
