#pragma once

#include <QJsonObject>
#include <QList>
#include <QSizeF>
#include <QString>

#include "geometry/CutPlan.h"
#include "geometry/GridLayout.h"
#include "host/Filaments.h"
#include "host/ThreeMfWriter.h"

class PluginHostInterface;
class QImage;
struct TileExportSettings;

/// The print files of an export beside the plain STLs: per-tile 3MF packages with their
/// filament swaps, the plate packages, the swap table (Swaps.csv) and the swap lines of
/// the printing instructions.
namespace PrintFiles {

/// Bed used when the project names none.
inline QSizeF defaultBedMm()
{
    return QSizeF(250, 210);
}

/// Relief heights and filaments of one export, read from the host once before the tiles load.
struct Colours
{
    double baseMm = 0;
    double layerMm = 0;
    int levels = 0;
    QList<Filament> filaments;
};

/// The host's relief and filaments (the filaments only when they fit the relief).
Colours coloursOf(PluginHostInterface &host);

/// outputFolder/3MFs/name_WxH (whole millimetres), without extension.
QString threeMfBasePath(const QString &outputFolder, const QString &tileName,
                        const GridLayout::TileInfo &tile);

/// Slicer settings and bed for the packages of this export.
ThreeMf::PrintSetup printSetup(const TileExportSettings &settings, const Colours &colours);

QList<ThreeMf::ColourChange> changesFor(const QList<ColourSwap> &swaps);

/// Keys that ask the host's mesh job for print files beside (or instead of) the STL:
/// "output_formats" (["stl"], ["3mf"] or both), and for 3MF "output_file_3mf", "bed_mm",
/// "layer_height", "first_layer_height", "pause" and "colour_changes" ([{z, color, name}]).
QJsonObject planKeys(const TileExportSettings &settings, const Colours &colours,
                     const QString &threeMfBase, const QList<ColourSwap> &swaps);

/// The swaps of one tile.
struct TileSwaps
{
    QString name;
    int maxLevel = 0; ///< 0: nothing printable
    QList<ColourSwap> swaps;
};

/// Highest level of the pixels of `image` inside `rectPx` under a relief of `levels` levels
/// (0 when they are all transparent).
int maxLevelOf(const QImage &image, const QRect &rectPx, int levels);

/// Every tile of the cut `plan` of `settings` with its swaps.
QList<TileSwaps> tileSwaps(const TileExportSettings &settings, const GridLayout::CutPlan &plan,
                           const QString &projectName, const Colours &colours);

/// The printing instructions' swap part: the filaments, then one line per tile.
QString instructionLines(const QList<TileSwaps> &tiles, const Colours &colours);

/// Swaps.csv: a header, then one row per swap of each tile (tile, z mm, layer, filament,
/// colour). False with the reason when it cannot be written.
bool writeSwapsCsv(const QString &path, const QList<TileSwaps> &tiles, QString *error);

} // namespace PrintFiles
