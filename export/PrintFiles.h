#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QSizeF>
#include <QString>

#include "geometry/CutPlan.h"
#include "geometry/GridLayout.h"
#include "printfiles/Filaments.h"
#include "printfiles/ThreeMfWriter.h"

class HeightMap;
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

/// The filaments the host tells for its project, through its invokable "projectFilaments()"
/// (a list of {"name", "color", "startLevel"} maps, bottom to top); empty for a host without
/// that operation or with a list that does not fit a relief of `levels` levels.
QList<Filament> hostFilaments(PluginHostInterface &host, int levels);

/// The host's relief and the filaments of the export: the tiling project's own list when it
/// has one, else the host's, else the default shades spread over the relief's levels. A list
/// whose first filament does not start at level 1 gives no swaps.
Colours coloursOf(PluginHostInterface &host, const QList<Filament> &projectFilaments = {});

/// The level of one non-premultiplied pixel under a relief of `levels` levels, as the host's
/// height maps make it: alpha below 128 gives 0, else 1 + round(Y * (levels - 1) / 255) with
/// Y = (299 R + 587 G + 114 B) / 1000, halves rounded up.
int levelOfPixel(QRgb pixel, int levels);

/// Highest level of `map` (0 for an empty or fully transparent map).
int highestLevel(const HeightMap &map);

/// True when some pixel of `map` has material (a level above 0).
bool hasMaterial(const HeightMap &map);

/// outputFolder/3MFs/name_WxH (whole millimetres), without extension.
QString threeMfBasePath(const QString &outputFolder, const QString &tileName,
                        const GridLayout::TileInfo &tile);

/// Slicer settings and bed for the packages of this export.
ThreeMf::PrintSetup printSetup(const TileExportSettings &settings, const Colours &colours);

QList<ThreeMf::ColourChange> changesFor(const QList<ColourSwap> &swaps);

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
