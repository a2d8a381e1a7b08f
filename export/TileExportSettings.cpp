/*
 * Builds the export's settings snapshot from the model. The reference constructor copies each
 * setting the export reads and marks the snapshot valid. The pointer constructor delegates to it,
 * or to the defaults (not valid) for a null model.
 */
#include "export/TileExportSettings.h"

#include "state/ImageTilerState.h"

TileExportSettings::TileExportSettings(const ImageTilerState &state)
    : valid(true)
    , cut(state.cutSettings())
    , image(state.image())
    , detailMm(state.detailMm())
    , saveImageParts(state.saveImageParts())
    , bevelEnabled(state.bevelEnabled())
    , bevelUnits(state.bevelUnits())
    , checkerBordersEnabled(state.checkerBordersEnabled())
    , writesStl(state.writesStl())
    , writesThreeMf(state.writesThreeMf())
    , projectPackage(state.writesThreeMf() && state.projectPackage())
    , pauseForColourSwaps(state.pauseForColourSwaps())
    , undersideLabels(state.undersideLabels())
    , labelDepthMm(state.labelDepthMm())
    , pockets(state.pocketSettings())
    , seamKeys(state.seamKeys())
    , bedMm(state.bedSizeMm())
    , filamentDiameterMm(state.filamentDiameterMm())
    , purgeMmPerSwap(state.purgeMmPerSwap())
{
}

TileExportSettings::TileExportSettings(const ImageTilerState *state)
    : TileExportSettings(state ? TileExportSettings(*state) : TileExportSettings())
{
}
