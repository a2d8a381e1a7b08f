#pragma once

#include <QImage>
#include <QSizeF>

#include "geometry/CutPlan.h"
#include "printfiles/SeamKeys.h"
#include "printfiles/UndersidePocket.h"

class ImageTilerState;

/// The settings one export reads, copied from the settings model when the export starts, on
/// the model's own thread. The worker and the mesh step read only this copy, never the live
/// model from the pool thread.
struct TileExportSettings
{
    TileExportSettings() = default;
    /// Takes the snapshot. Implicit, so that an export job is built from the model directly
    /// (the copy is made right there).
    TileExportSettings(const ImageTilerState &state); // NOLINT(google-explicit-constructor)
    /// As above; a null model gives settings that are not `valid`.
    TileExportSettings(const ImageTilerState *state); // NOLINT(google-explicit-constructor)

    bool valid = false;           ///< made from a model
    GridLayout::CutSettings cut;  ///< what the cut depends on
    QImage image;                 ///< the source image (shared, not deep-copied)
    double detailMm = 0.2;
    bool saveImageParts = false;
    bool bevelEnabled = true;
    double bevelUnits = 1.5;
    bool checkerBordersEnabled = true;
    bool writesStl = true;        ///< print files: STL and/or 3MF per tile
    bool writesThreeMf = false;
    bool projectPackage = false;  ///< one more 3MF with every tile on a plate
    bool pauseForColourSwaps = false;
    bool undersideLabels = false; ///< tile names debossed into the bottom faces
    double labelDepthMm = 0.4;
    UndersidePocket::Settings pockets; ///< mounting pockets on the backs (kind None: none)
    SeamKeys::Shape seamKeys = SeamKeys::Shape::None; ///< keys across the seams (None: none)
    QSizeF bedMm;                 ///< the chosen printer bed; invalid when none is chosen
    double filamentDiameterMm = 1.75; ///< for the filament estimate
    double purgeMmPerSwap = 50.0;     ///< filament purged per colour change

    bool checkerboard() const { return cut.mode == GridLayout::CutMode::Checkerboard; }
};
