#pragma once

#include <QSizeF>
#include <QString>

#include "export/TileExportSettings.h"
#include "geometry/GridLayout.h"
#include "host/Mesh.h"
#include "printfiles/SeamKeys.h"
#include "printfiles/UndersideLabel.h"

class DualHeightMap;

/// Underside labels in the export: the text a tile carries and the cut into its mesh, the
/// same for the host's STL read back and for the mesh made here.
namespace TileLabelStep {

/// The tile's name as the assembly diagram shows it: "R2C3", or the tile's number on a
/// checkerboard.
QString labelText(const TileExportSettings &settings, const GridLayout::TileInfo &tile,
                  int tileIndex);

/// The relief the tile's mesh is made from, at the mesh's scale and place; the heights as the
/// mesh builder takes them (its scalars where set, else the height map's own).
UndersideLabel::Relief reliefOf(const DualHeightMap &dual, const GridLayout::TileInfo &tile,
                                const QSizeF &scaleMm, float builderScalar,
                                float optionsScalar);

/// Whether the export cuts anything into the tiles' bottoms (labels, pockets or seam keys'
/// slots).
bool wanted(const TileExportSettings &settings);

/// A slab of material a recess takes out: its area over a height range from the bottom.
struct Slab
{
    double areaMm2 = 0;
    double z0Mm = 0;
    double z1Mm = 0;
};

/// Where a tile's label and pockets go, before anything is cut.
struct Plan
{
    UndersideLabel::Label label;
    UndersidePocket::Placement pockets;
    std::vector<SeamKeys::Slot> slotList; ///< the seam keys' slots in this tile
    QString labelNote;     ///< why a label that was asked for has no place
    QString pocketNote;    ///< why pockets that were asked for have no place

    /// The material they take out, as slabs over the bottom.
    std::vector<Slab> slabs() const;
};

/// Places the tile's label and mounting pockets as the settings ask (the label keeps clear of
/// the pockets; a tile that cannot take every pocket gets none). Both keep clear of the seam
/// keys' `slotList`, which are placed already (they must meet their neighbours').
Plan plan(const TileExportSettings &settings, const QString &text,
          const UndersideLabel::Relief &relief, const std::vector<SeamKeys::Slot> &slotList = {});

/// What the underside step did to one tile.
struct Outcome
{
    bool changed = false;  ///< the mesh has a label or pockets cut into it
    bool labelled = false;
    int pockets = 0;
    int slotCount = 0;     ///< seam key slots cut
    double volumeMm3 = 0;  ///< taken out of the tile
    QString labelNote;     ///< why a label that was asked for is not there
    QString pocketNote;    ///< why the pockets that were asked for are not there
    QString slotNote;      ///< why the seam keys' slots are not there
    QString fileError;     ///< applyToStl(): the file could not be read or written
};

/// Cuts the tile's label and mounting pockets, as the settings ask, into `mesh`; the label
/// keeps clear of the pockets. A tile that cannot take every pocket gets none (the reason in
/// pocketNote); one without room for its label goes without (labelNote). The seam keys'
/// `slotList` are cut first; a tile whose slots cannot be cut goes without them (slotNote).
Outcome apply(libMesh::Mesh &mesh, const TileExportSettings &settings, const QString &text,
              const UndersideLabel::Relief &relief,
              const std::vector<SeamKeys::Slot> &slotList = {});

/// apply() made in the tile's binary STL at `path` in place, for a tile without seam key
/// slots (their cut opens the side walls too, which needs the whole mesh): only the facets
/// that change are written. `written`, when given, is the mesh the file was just written from (it spares
/// reading the file); it is not changed. With `fileError` set the tile's STL is not sound
/// (or is gone) and the tile failed.
Outcome applyToStl(const QString &path, const libMesh::Mesh *written,
                   const TileExportSettings &settings, const QString &text,
                   const UndersideLabel::Relief &relief);

} // namespace TileLabelStep
