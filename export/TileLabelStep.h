#pragma once

#include <QSizeF>
#include <QString>

#include "export/TileExportSettings.h"
#include "geometry/GridLayout.h"
#include "host/Mesh.h"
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

/// Cuts the tile's label into `mesh`. True when the label is in; false with the reason the
/// tile goes without one in `note` (the mesh is then unchanged).
bool apply(libMesh::Mesh &mesh, const TileExportSettings &settings, const QString &text,
           const UndersideLabel::Relief &relief, QString *note);

} // namespace TileLabelStep
