/*
 * Gathers what an export's print files need besides the meshes and writes the colour-swap outputs.
 * coloursOf() settles the relief's base, layer height, level count and filament list. printSetup()
 * turns those into the setup for 3MF packages. tileSwaps() works out each tile's highest level
 * from the source image and the swaps that follow from it. Its list feeds instructionLines(),
 * writeSwapsCsv() and, through changesFor(), the colour changes written into packages.
 */
#include "export/PrintFiles.h"

#include "printfiles/OutputFiles.h"

#include <QJsonArray>
#include <QSaveFile>

#include "export/CsvText.h"
#include "export/TileWorker.h"
#include "host/HeightMap.h"
#include "host/PluginHostInterface.h"
#include "export/TileExportSettings.h"
#include "export/ExportLogging.h"

#include <QMetaObject>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace PrintFiles {

// The method is found by name at run time, so a host object without projectFilaments(), a failed
// call or a list that does not parse all give an empty list, which coloursOf() treats as "try the
// next source".
QList<Filament> hostFilaments(PluginHostInterface &host, int levels)
{
    auto *object = dynamic_cast<QObject *>(&host);
    if (!object || object->metaObject()->indexOfMethod("projectFilaments()") < 0)
        return {};
    QVariantList list;
    if (!QMetaObject::invokeMethod(object, "projectFilaments", Qt::DirectConnection,
                                   Q_RETURN_ARG(QVariantList, list)))
        return {};
    QList<Filament> filaments;
    QString error;
    // The level count passed on is at least 1, even when the caller has no relief levels (0 or
    // less).
    if (!Filaments::fromJson(QJsonArray::fromVariantList(list), std::max(levels, 1), &filaments,
                             &error)) {
        qCWarning(lcExport).noquote() << "Grandloom: the host's filaments are not used:" << error;
        return {};
    }
    return filaments;
}

namespace {

// The level of an opaque pixel of luminance `y1000` (times 1000: 0..255000), rounded onto
// 0..steps with halves up, in integers: the same level as the host's map on every platform.
int levelOfLuminance(int64_t y1000, int levels)
{
    // Level 0 is kept for transparent pixels, so opaque ones run 1..levels. With 4 levels: black
    // (0) gives (0+127500)/255000 = 0, so level 1; white (255000) gives 892500/255000 = 3, so
    // level 4; with 1 level every opaque pixel is level 1.
    const int steps = std::clamp(levels, 1, 65535) - 1;
    return 1 + int((y1000 * steps + 127500) / 255000);
}

} // namespace

int levelOfPixel(QRgb pixel, int levels)
{
    // Pixels less than half opaque count as empty and print nothing.
    if (qAlpha(pixel) < 128)
        return 0;
    return levelOfLuminance(299 * qRed(pixel) + 587 * qGreen(pixel) + 114 * qBlue(pixel),
                            levels);
}

int highestLevel(const HeightMap &map)
{
    if (map.isNull())
        return 0;
    const std::vector<uint16_t> &levels = map.levels();
    // A null map or one without levels reports 0, the same as "nothing to print".
    return levels.empty() ? 0 : int(*std::max_element(levels.cbegin(), levels.cend()));
}

bool hasMaterial(const HeightMap &map)
{
    if (map.isNull())
        return false;
    const std::vector<uint16_t> &levels = map.levels();
    return std::any_of(levels.cbegin(), levels.cend(), [](uint16_t level) { return level > 0; });
}

Colours coloursOf(PluginHostInterface &host, const QList<Filament> &projectFilaments)
{
    Colours colours;
    const std::shared_ptr<HeightMap> map = host.heightMap();
    // Without a height map the base and layer height come from the host's scalars, and the level
    // count keeps its default from Colours.
    if (map) {
        colours.baseMm = map->settings().baseMm;
        colours.layerMm = map->settings().layerMm;
        colours.levels = map->settings().levels;
    } else {
        colours.baseMm = host.meshOptionsScalar();
        colours.layerMm = host.meshBuilderScalar();
    }
    // Sources in order: the list passed in, then the host's own list, then defaults built from the
    // map.
    QList<Filament> filaments = projectFilaments;
    if (filaments.isEmpty())
        filaments = hostFilaments(host, colours.levels);
    if (filaments.isEmpty())
        filaments = Filaments::defaults(map.get(), std::max(colours.levels, 1));
    // A list that does not fit the relief (levels lowered after it was made) still gives the
    // swaps that exist; start levels above the relief are simply never reached.
    if (!filaments.isEmpty() && filaments.first().startLevel == 1)
        colours.filaments = filaments;
    return colours;
}

QString threeMfBasePath(const QString &outputFolder, const QString &tileName,
                        const GridLayout::TileInfo &tile)
{
    // Sizes are rounded to whole millimetres for the name, e.g. 180.4 x 240.6 mm gives "_180x241".
    const QSize mm = tile.sizeMm.toSize();
    return outputFolder + QStringLiteral("/3MFs/") + tileName
        + QStringLiteral("_%1x%2").arg(mm.width()).arg(mm.height());
}

ThreeMf::PrintSetup printSetup(const TileExportSettings &settings, const Colours &colours)
{
    ThreeMf::PrintSetup setup;
    // Tiles are centred on the printer the user chose; without one, on a mid-size bed.
    setup.bedMm = settings.bedMm.isValid() && !settings.bedMm.isEmpty() ? settings.bedMm
                                                                         : defaultBedMm();
    const ReliefLayers layers = Filaments::reliefLayers(colours.baseMm, colours.layerMm);
    setup.layerMm = layers.layerMm;
    setup.firstLayerMm = layers.firstLayerMm;
    setup.pause = settings.pauseForColourSwaps;
    return setup;
}

QList<ThreeMf::ColourChange> changesFor(const QList<ColourSwap> &swaps)
{
    QList<ThreeMf::ColourChange> changes;
    for (const ColourSwap &s : swaps)
        changes.append({s.zMm, s.filament.color, s.filament.name});
    return changes;
}

int maxLevelOf(const QImage &image, const QRect &rectPx, int levels)
{
    const QRect rect = rectPx.intersected(image.rect());
    if (rect.isEmpty() || levels < 1)
        return 0;
    // An ARGB32 image is scanned in place from the rectangle's corner; any other format has only
    // the rectangle copied and converted, so scanning starts at (0,0).
    const QImage argb = image.format() == QImage::Format_ARGB32
        ? image
        : image.copy(rect).convertToFormat(QImage::Format_ARGB32);
    const QPoint origin = image.format() == QImage::Format_ARGB32 ? rect.topLeft() : QPoint();
    // The level grows with the luminance: the brightest opaque pixel has the highest one.
    int brightest = -1;
    for (int y = 0; y < rect.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(origin.y() + y));
        for (int x = 0; x < rect.width(); ++x) {
            const QRgb pixel = line[origin.x() + x];
            const int y1000 = 299 * qRed(pixel) + 587 * qGreen(pixel) + 114 * qBlue(pixel);
            // Transparent pixels count as -1, so a tile with no opaque pixel keeps -1 and reports
            // level 0.
            brightest = std::max(brightest, qAlpha(pixel) < 128 ? -1 : y1000);
        }
    }
    // Only the brightest luminance is turned into a level, since the level never falls as
    // luminance rises.
    return brightest < 0 ? 0 : levelOfLuminance(brightest, levels);
}

QList<TileSwaps> tileSwaps(const TileExportSettings &settings, const GridLayout::CutPlan &plan,
                           const QString &projectName, const Colours &colours)
{
    QList<TileSwaps> list;
    // A cut plan that failed yields no tiles and so no swaps.
    if (!plan.ok)
        return list;
    // Levels depend on the pixel alone, so a tile's highest level is read off the source.
    const QImage cutImage = GridLayout::checkerboardSource(settings.image, plan.rotated);
    int index = 0;
    for (const GridLayout::TileInfo &tile : plan.tiles) {
        TileSwaps t;
        // Tiles are numbered from 1 in the plan's order, the same numbering the tile files use.
        t.name = TileWorker::tileName(settings, projectName, tile, ++index);
        t.maxLevel = maxLevelOf(cutImage, tile.sourceRectPx, colours.levels);
        t.swaps = Filaments::swaps(colours.filaments, colours.baseMm, colours.layerMm,
                                   t.maxLevel);
        list.append(t);
    }
    return list;
}

QString instructionLines(const QList<TileSwaps> &tiles, const Colours &colours)
{
    if (colours.filaments.isEmpty())
        return QString();
    QString text = QStringLiteral("Filaments (bottom to top):\n");
    for (const Filament &f : colours.filaments) {
        // The first filament starts on the bed; a later one starts where its level begins, e.g.
        // base 0.6 mm, layer 0.2 mm, level 3: 0.6 + 2 × 0.2 = 1.0 mm.
        const double z = f.startLevel <= 1
            ? 0.0
            : colours.baseMm + (f.startLevel - 1) * colours.layerMm;
        text += QStringLiteral("\t%1 (%2) from level %3, %4 mm\n")
                    .arg(f.name, f.color)
                    .arg(f.startLevel)
                    .arg(Filaments::mmText(z));
    }
    const ReliefLayers layers = Filaments::reliefLayers(colours.baseMm, colours.layerMm);
    text += QStringLiteral("Colour swaps per tile (first layer %1 mm, then %2 mm layers):\n")
                .arg(Filaments::mmText(layers.firstLayerMm), Filaments::mmText(layers.layerMm));
    for (const TileSwaps &t : tiles) {
        QStringList parts;
        for (const ColourSwap &s : t.swaps)
            parts.append(QStringLiteral("%1 at %2 mm (layer %3)")
                             .arg(s.filament.name, Filaments::mmText(s.zMm))
                             .arg(s.layer));
        // A tile with level 0 prints nothing; one with levels but no swaps prints entirely in the
        // first filament.
        const QString what = t.maxLevel == 0 ? QStringLiteral("nothing to print")
            : parts.isEmpty()
            ? QStringLiteral("no swaps, all %1").arg(colours.filaments.first().name)
            : parts.join(QStringLiteral(", "));
        text += QStringLiteral("\t%1: %2\n").arg(t.name, what);
    }
    return text;
}

bool writeSwapsCsv(const QString &path, const QList<TileSwaps> &tiles, QString *error)
{
    QList<QList<QVariant>> rows;
    for (const TileSwaps &t : tiles) {
        for (const ColourSwap &s : t.swaps) {
            // Heights as the instructions print them, but as numbers for the spreadsheet.
            rows.append({t.name, Filaments::mmText(s.zMm).toDouble(), s.layer,
                         s.filament.name, s.filament.color});
        }
    }
    const QByteArray text = CsvText::document(
        {QStringLiteral("tile"), QStringLiteral("z_mm"), QStringLiteral("layer"),
         QStringLiteral("filament"), QStringLiteral("color")},
        rows);
    // Through a temporary file renamed into place, never through a link.
    return writeFileAtomically(path, text, error);
}

} // namespace PrintFiles
