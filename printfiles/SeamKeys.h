#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "geometry/CutPlan.h"
#include "host/Mesh.h"
#include "printfiles/UndersideCut.h"
#include "printfiles/UndersideLabel.h"

/// Keys that lock neighbouring tiles together: along every inner edge of a grid or manual cut,
/// slots cut into the bottoms of both neighbours, each half open at the seam, and a separate
/// key piece, printed flat, pressed into them across the seam.
///
/// Frames: the assembly's millimetres, x to the right and y up from the layout's bottom edge,
/// as the tiles' offsets give them (GridLayout::TileInfo::xOffsetMm / yOffsetMm). A tile's
/// mesh is made in this same frame, so a tile's slot outlines are in it too.
namespace SeamKeys {

/// The key's shape: a straight bar, or a butterfly (two dovetails, narrow at the seam) that
/// also holds the tiles together across the seam.
enum class Shape { None, Straight, Butterfly };

/// The settings' name of a shape: "off", "straight", "butterfly".
QString shapeName(Shape shape);
/// The shape of a name (case-insensitive); None for "off" and anything unknown, with `ok`
/// false for the unknown.
Shape shapeFromName(const QString &name, bool *ok = nullptr);

/// Clearance between the key piece and its slots, in the plane, per side.
constexpr double kClearanceMm = 0.15;
/// The key piece is this much thinner than the slots are deep (a bridged slot roof sags).
constexpr double kThicknessClearanceMm = 0.2;
/// The thinnest base keys are made for: the slots are half the base deep, at least 0.8 mm.
constexpr double kMinBaseMm = 1.6;
/// Relief kept over a slot, at the least.
constexpr double kMinRoofMm = 0.8;

/// A key's size and the size of the slots it fits.
struct Size
{
    Shape shape = Shape::None;
    double depthMm = 0;     ///< slot depth, up from the tile's bottom
    double widthMm = 0;     ///< the key's width (along the seam) at its ends
    double waistMm = 0;     ///< its width at the seam: half the width for a butterfly
    double reachMm = 0;     ///< how far each slot runs into its tile from the seam
    double gapMm = 0;       ///< the layout's gap between the two tiles, which the key spans
    double clearanceMm = kClearanceMm;
    double thicknessMm = 0; ///< of the key piece: depth less kThicknessClearanceMm

    /// The slots' length end to end across the seam: both reaches and the gap.
    double lengthMm() const { return 2 * reachMm + gapMm; }
    /// File name stem of the key piece, after the slots it fits (length x width x depth):
    /// "SeamKey_butterfly_24x12x2". The export writes it as
    /// STLs/<project>_SeamKey_butterfly_24x12x2.stl (and 3MFs/....3mf with 3MF output).
    QString fileStem() const;
    /// "butterfly 24 x 12 x 2 mm"
    QString text() const;
    bool operator==(const Size &o) const;
    bool operator!=(const Size &o) const { return !(*this == o); }
};

/// The key size for a base of `baseMm` (seam gap 0); `refusal` says why there is none.
struct Sizing
{
    bool ok = false;
    QString refusal;
    Size size;
};
Sizing sizeFor(Shape shape, double baseMm);

/// A seam between two neighbouring tiles.
struct Seam
{
    int first = -1;         ///< tile index in the plan: the left one, or the upper one
    int second = -1;        ///< the right one, or the lower one
    bool vertical = false;  ///< between two columns (the seam line runs along y)
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; ///< its line in the middle of the gap, assembly mm
    double gapMm = 0;       ///< the layout's gap between the two tiles
    /// Where the two tiles' edges are: x of `first`'s right and `second`'s left edge on a
    /// vertical seam, y of `first`'s bottom and `second`'s top edge otherwise.
    double firstEdgeMm = 0, secondEdgeMm = 0;
    QString name;           ///< "R1C1-R1C2", the tiles as the diagram names them
    int wanted = 0;         ///< keys its length asks for
    int placed = 0;         ///< keys it got
    QString note;           ///< why keys were left off (empty when it got them all)

    double lengthMm() const;
};

/// One key across a seam.
struct Key
{
    int seam = -1;          ///< into Layout::seams
    int size = -1;          ///< into Layout::sizes
    Shape shape = Shape::None;
    double cx = 0, cy = 0;  ///< centre, on the seam line in the middle of the gap (assembly mm)
    double dx = 0, dy = 0;  ///< unit direction across the seam, from `first` to `second`
    double shiftMm = 0;     ///< how far it was moved along the seam from its even place
};

/// One tile's half of a key: the slot cut into its bottom, open at its edge.
struct Slot
{
    int key = -1;           ///< into Layout::keys
    /// Which of the tile's edges it opens on.
    enum class Edge { Left, Right, Below, Above } edge = Edge::Left;
    /// Counter-clockwise from above, in the tile's (= assembly) mm; two of its corners lie on
    /// the tile's edge and the side between them is the opening.
    UndersideCut::Outline outline;
    double depthMm = 0;
    /// The coordinate of the tile's edge the slot opens on (x for Left/Right, y otherwise).
    double edgeMm = 0;
};

/// Every key of a cut and where its slots go.
struct Layout
{
    Shape shape = Shape::None;
    bool ok = false;        ///< keys can be made (shape set, a grid cut, a base thick enough)
    QString refusal;        ///< why not, when a shape was asked for
    std::vector<Size> sizes;  ///< the sizes used (one per seam gap)
    std::vector<Seam> seams;
    std::vector<Key> keys;

    /// Keys of each size, in `sizes` order.
    std::vector<int> countBySize() const;
    /// The slots of tile `tileIndex` (an index into the plan's tiles).
    std::vector<Slot> slotsOf(int tileIndex) const;
    /// Boxes around tile `tileIndex`'s slots that its label and pockets keep out of.
    std::vector<UndersideLabel::KeepOut> keepOut(int tileIndex) const;
    /// Seams that asked for keys and lost some or all, with the reason: "R1C1-R1C2: ...".
    QStringList notes() const;
    /// Summary lines: keys per size and in total (with the key pieces' files, named after
    /// `projectName` when given), then the notes.
    QStringList summaryLines(const QString &projectName = QString()) const;
    /// Volume the slots take out of tile `tileIndex`, in mm^3.
    double slotVolumeMm3(int tileIndex) const;
    /// Volume of all the key pieces to print, in mm^3.
    double pieceVolumeMm3() const;
};

/// Boxes around `slotList` that a label and pockets keep out of.
std::vector<UndersideLabel::KeepOut> keepOut(const std::vector<Slot> &slotList);

/// The relief of the cut's image (`plan.cutImageSizePx`): one level per pixel, row 0 at the
/// top, 0 where there is no material; heights as the mesh makes them.
struct ImageRelief
{
    int width = 0;
    int height = 0;
    const uint16_t *levels = nullptr;
    double baseMm = 0;      ///< thickness of level 1
    double layerMm = 0;     ///< added per level above 1
};

/// Places the keys of `shape` on the seams of `plan` for a relief base of `baseMm`: per seam,
/// one key per about 100 mm of its length (at least one), evenly spaced and clear of its ends;
/// with `relief`, a key whose slots would meet a hole or too thin a relief on either side is
/// moved along the seam, or left off (the seam's note says so). Not ok (with the refusal)
/// for a checkerboard (its tiles stand alone), a base thinner than kMinBaseMm, or no shape.
Layout place(Shape shape, const GridLayout::CutPlan &plan, double baseMm,
             const ImageRelief *relief = nullptr);

/// The outline of a key piece of `size`, lying flat, centred on the origin, its length along
/// x: the slots' outline with the clearance taken off every side. Counter-clockwise.
UndersideCut::Outline pieceOutline(const Size &size);

/// The closed key piece of `size`, lying on z = 0, `thicknessMm` high.
libMesh::Mesh pieceMesh(const Size &size);

/// What cutting slots into a mesh did.
struct CutResult
{
    int cutSlots = 0;       ///< slots cut
    double volumeMm3 = 0;   ///< taken out of the mesh
};

/// Cuts `slotList` into the closed mesh `mesh`: each slot takes its outline out of the bottom
/// face up to its depth and the same width out of the side wall it opens on, leaving a roof
/// and side walls, so that the mesh stays closed. False with the reason, and the mesh
/// unchanged, when a slot does not lie on the bottom at a flat side wall.
bool cut(libMesh::Mesh &mesh, const std::vector<Slot> &slotList, CutResult *result = nullptr,
         QString *error = nullptr);

} // namespace SeamKeys
