#pragma once

#include <QList>
#include <QString>

#include "geometry/BedFit.h"
#include "geometry/GridLayout.h"

class ImageTilerState;

/// The printer bed applied to the tiling settings: the fit for the settings' grid, applying it,
/// the tiles of a cut that do not fit, and the texts the dialog and the command line show.
/// `hostBorderMm` is the width of the host's border bar when the host's border is on, else 0.
namespace BedCheck {

/// Where the mesh step puts the border bars in the settings' mode.
BedFit::BorderEdges borderEdges(const ImageTilerState &state, double hostBorderMm);

/// The settings' grid cut as the fit sees it.
BedFit::GridInput gridInput(const ImageTilerState &state, double hostBorderMm);

/// The fewest equal tiles of the settings' image and size that fit the settings' bed. Not ok
/// in checkerboard mode (its tiles are sized by hand) and without a bed.
BedFit::GridFit fit(const ImageTilerState &state, double hostBorderMm,
                    int maxTiles = BedFit::DefaultMaxTiles);

/// Makes the settings cut `fit`'s grid: rows and columns in grid-count mode, the piece size
/// that gives them in piece-size mode. Hand-placed lines stay stored but are no longer cut
/// along. False (nothing changed) for a fit that is not ok or in checkerboard mode.
bool apply(ImageTilerState *state, const BedFit::GridFit &fit);

/// "6 tiles, 2 rows × 3 columns, each 196.7 x 140.0 mm, fits 250 x 210 with 5 mm margin".
QString fitSummary(const ImageTilerState &state, const BedFit::GridFit &fit);

/// What the settings' bed makes of a cut of the settings: "6 tiles, 2 rows × 3 columns, each
/// 196.7 x 140.0 mm, fits 250 x 210 with 5 mm margin" when every tile fits ("largest" for
/// unequal tiles), or
/// "2 of 6 tiles do not fit 250 x 210 with 5 mm margin". Empty without a bed or tiles.
QString cutSummary(const ImageTilerState &state, const QList<GridLayout::TileInfo> &tiles,
                   double hostBorderMm);

/// The tiles of `tiles` (a cut of the settings) that do not fit the settings' bed.
QList<BedFit::Oversize> oversize(const ImageTilerState &state,
                                 const QList<GridLayout::TileInfo> &tiles, double hostBorderMm);

/// "Row 2, Col 3", or "Tile 5 (row 1, col 2)" in checkerboard mode, as the files are named.
QString tileLabel(const ImageTilerState &state, const BedFit::Oversize &tile);

/// "Row 1, Col 1: 262.0 x 150.0 mm with border, 22.0 mm too wide for the usable
/// 240 x 200 mm".
QString oversizeText(const ImageTilerState &state, const BedFit::Oversize &tile,
                     double hostBorderMm);

/// "250 x 210" for the settings' bed, with its name in front when it has one.
QString bedText(const ImageTilerState &state);

} // namespace BedCheck
