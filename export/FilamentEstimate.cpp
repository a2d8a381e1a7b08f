/*
 * Estimates how much of each filament every tile of a cut uses, then reports it as CSV rows,
 * translated summary lines and per-spool legend amounts. estimate() gathers spools, band floors,
 * mesh and material settings, then takes one of two paths. When underside labels, pockets or seam
 * keys are wanted, it builds the whole relief's levels so their recesses can be subtracted.
 * Otherwise it streams the image band by band. subtract() places each tile's recess slabs across
 * all cores and removes their volume from every filament band they overlap. liveRecesses() keeps a
 * RecessCache between calls so tiles whose placement did not change are not placed again.
 */
#include "export/FilamentEstimate.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "export/TileExportSettings.h"
#include "export/TileLabelStep.h"
#include "host/DualHeightMap.h"
#include "host/FileUtils.h"
#include "host/HeightMap.h"
#include "printfiles/OutputFiles.h"
#include "state/ImageTilerState.h"

namespace FilamentEstimate {

namespace {

// A cell that a spreadsheet would take for a formula is kept as text. Numbers never need it.
// TODO(#21): fold into the shared spreadsheet-safety helper once it lands.
QString csvText(const QString &text)
{
    // A cell starting with a formula character gains a leading apostrophe, e.g. "=1+1" becomes
    // "'=1+1"; a leading "\r" also forces quoting below.
    QString cell = text;
    if (!cell.isEmpty()
        && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    // Quoting is needed only for separators, quotes or line breaks; doubling inner quotes turns
    // a,"b into "a,""b".
    if (!cell.contains(QLatin1Char(',')) && !cell.contains(QLatin1Char('"'))
        && !cell.contains(QLatin1Char('\n')) && !cell.contains(QLatin1Char('\r')))
        return cell;
    cell.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

// Fixed notation, never exponent form: number(2.5, 2) gives "2.50".
QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

int threadCount()
{
    // hardware_concurrency() may report 0 when unknown, so the count is at least 1.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

QList<FilamentUsage::Spool> spoolsOf(const QList<Filament> &filaments)
{
    // One spool per filament in the same order, so spool index k always refers to filament k.
    QList<FilamentUsage::Spool> spools;
    for (const Filament &f : filaments)
        spools.append({f.name, f.color, f.startLevel, f.densityGcm3});
    return spools;
}

namespace {

// The relief of `image` under the export's heights, without its levels.
FilamentVolume::Relief heightsOf(const QImage &image, const PrintFiles::Colours &colours)
{
    // Levels stay null; reliefOf() fills them in one pass, while estimate() streams them through
    // levelRows() instead.
    FilamentVolume::Relief relief;
    relief.width = image.width();
    relief.height = image.height();
    relief.baseMm = colours.baseMm;
    relief.layerMm = colours.layerMm;
    relief.firstLayerMm = layersOf(colours).firstLayerMm;
    return relief;
}

// Levels of rows of `image` as the host maps them: they depend on the pixel alone. The
// image must outlive the source.
FilamentVolume::RowSource levelRows(const QImage &image, const PrintFiles::Colours &colours)
{
    // A non-positive level count falls back to the default ReliefSettings count.
    const int levels = colours.levels > 0 ? colours.levels : ReliefSettings().levels;
    // The lambda captures `image` by reference, which is why the image must outlive it; it fills
    // `count` rows starting at row `first`, `w` values per row, row-major into `out`.
    return [&image, levels](int first, int count, uint16_t *out) {
        // Opaque 32-bit pixels read as they are; other formats are converted a few rows at a
        // time.
        const bool direct = image.format() == QImage::Format_ARGB32
            || image.format() == QImage::Format_RGB32;
        const QImage rows = direct ? image
                                   : image.copy(0, first, image.width(), count)
                                         .convertToFormat(QImage::Format_ARGB32);
        // The direct path reads the original image at its own row numbers, while the converted
        // copy starts at row 0.
        const int from = direct ? first : 0;
        const int w = image.width();
        for (int y = 0; y < count; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(rows.constScanLine(from + y));
            uint16_t *row = out + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x)
                row[x] = uint16_t(PrintFiles::levelOfPixel(line[x], levels));
        }
    };
}

// Rows per band when the estimate reads the image band by band: about a million pixels.
int bandRowsFor(int width)
{
    // E.g. width 4096 gives 1048576 / 4096 = 256 rows, while very wide images still get at least 4
    // rows; a zero width is treated as 1.
    return std::max(4, (1 << 20) / std::max(width, 1));
}

} // namespace

FilamentVolume::Relief reliefOf(const QImage &image, const PrintFiles::Colours &colours)
{
    // Reads every row in one call, so the whole image's levels are held in memory; an image with
    // no rows skips the call.
    FilamentVolume::Relief relief = heightsOf(image, colours);
    std::vector<uint16_t> values(size_t(relief.width) * size_t(relief.height));
    if (relief.height > 0)
        levelRows(image, colours)(0, relief.height, values.data());
    relief.levels = std::make_shared<const std::vector<uint16_t>>(std::move(values));
    return relief;
}

FilamentVolume::Relief reliefOf(const HeightMap &map)
{
    FilamentVolume::Relief relief;
    // Only layer 0's dual map is used; without one, levels stay null.
    const std::shared_ptr<DualHeightMap> dual = map.getDualHeightMapForLayer(0);
    relief.width = map.width();
    relief.height = map.height();
    relief.levels = dual ? dual->levels : nullptr;
    relief.baseMm = map.settings().baseMm;
    relief.layerMm = map.settings().layerMm;
    // The first layer height is derived from base and layer heights the same way layersOf()
    // derives it for colours.
    relief.firstLayerMm =
        Filaments::reliefLayers(relief.baseMm, relief.layerMm).firstLayerMm;
    return relief;
}

FilamentUsage::Layers layersOf(const PrintFiles::Colours &colours)
{
    const ReliefLayers layers = Filaments::reliefLayers(colours.baseMm, colours.layerMm);
    return {layers.firstLayerMm, layers.layerMm};
}

namespace {

// What a tile's placement depends on besides the settings and the relief: its place in the
// picture, its size, its name and the seam key slots on its edges (which follow its
// neighbours too).
struct TileKey
{
    QRect px;
    QSizeF sizeMm;
    double xOffsetMm = 0, yOffsetMm = 0;
    QString text;
    std::vector<SeamKeys::Slot> seamSlots;

    // Seam slots compare only by outline and depth, and lists of different lengths are unequal
    // through the four-iterator std::equal.
    bool operator==(const TileKey &o) const
    {
        return px == o.px && sizeMm == o.sizeMm && xOffsetMm == o.xOffsetMm
            && yOffsetMm == o.yOffsetMm && text == o.text
            && std::equal(seamSlots.begin(), seamSlots.end(), o.seamSlots.begin(), o.seamSlots.end(),
                          [](const SeamKeys::Slot &a, const SeamKeys::Slot &b) {
                              return a.outline == b.outline && a.depthMm == b.depthMm;
                          });
    }
};

// The slabs of the tiles of the last cut, for the settings and relief they were placed with:
// a change that leaves them (a bevel, a border, the material, another tile of a manual split)
// does not place them again.
struct RecessCache
{
    // Holds the settings of the last call; only the fields checked by sameBacks() decide whether
    // its slabs are reused.
    TileExportSettings settings;
    // A weak pointer, so the cache does not keep an old relief alive; reuse compares buffer
    // identity via lock(), not contents.
    std::weak_ptr<const std::vector<uint16_t>> levels;
    int width = 0, height = 0;
    double baseMm = 0, layerMm = 0;
    std::vector<std::pair<TileKey, std::vector<TileLabelStep::Slab>>> tiles;

    // Only the settings that shape tile backs (labels, checkerboard, pockets, seam keys)
    // invalidate the cache; bevels, borders and material do not.
    bool sameBacks(const TileExportSettings &s) const
    {
        return s.undersideLabels == settings.undersideLabels
            && s.labelDepthMm == settings.labelDepthMm && s.checkerboard() == settings.checkerboard()
            && s.pockets.kind == settings.pockets.kind
            && s.pockets.diameterMm == settings.pockets.diameterMm
            && s.pockets.depthMm == settings.pockets.depthMm
            && s.pockets.layout == settings.pockets.layout
            && s.pockets.roofMm == settings.pockets.roofMm
            && s.pockets.edgeMm == settings.pockets.edgeMm
            && s.pockets.segments == settings.pockets.segments
            && s.seamKeys == settings.seamKeys;
    }
};

void subtract(FilamentUsage::Usage &usage, const TileExportSettings &settings,
              const GridLayout::CutPlan &plan, const FilamentVolume::Relief &relief,
              const std::vector<double> &floors, RecessCache *cache)
{
    // With nothing to cut into the backs, or no valid relief, usage is left untouched.
    if (!TileLabelStep::wanted(settings) || !relief.isValid())
        return;
    // The seam keys are placed on the whole cut, as the export places them.
    SeamKeys::Layout seamKeys;
    if (settings.seamKeys != SeamKeys::Shape::None) {
        const SeamKeys::ImageRelief whole{relief.width, relief.height, relief.levels->data(),
                                          relief.baseMm, relief.layerMm};
        seamKeys = SeamKeys::place(settings.seamKeys, plan, relief.baseMm, &whole);
    }
    // Only tiles present in both the plan and the usage are handled.
    const int count = int(std::min(size_t(plan.tiles.size()), usage.tiles.size()));
    std::vector<TileKey> keys(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const GridLayout::TileInfo &tile = plan.tiles[i];
        // The source rect is clipped to the relief so later pointer arithmetic stays inside the
        // level buffer.
        keys[size_t(i)] = {tile.sourceRectPx.intersected(QRect(0, 0, relief.width, relief.height)),
                           tile.sizeMm, tile.xOffsetMm, tile.yOffsetMm,
                           TileLabelStep::labelText(settings, tile, i + 1),
                           seamKeys.ok ? seamKeys.slotsOf(i) : std::vector<SeamKeys::Slot>()};
    }
    // Reuse requires the same level buffer object, the same dimensions and heights, and matching
    // back settings.
    const bool cacheUsable = cache && cache->sameBacks(settings)
        && cache->levels.lock() == relief.levels && cache->width == relief.width
        && cache->height == relief.height && cache->baseMm == relief.baseMm
        && cache->layerMm == relief.layerMm;
    std::vector<std::vector<TileLabelStep::Slab>> slabs(keys.size());
    std::vector<int> todo;
    for (int i = 0; i < count; ++i) {
        bool known = false;
        if (cacheUsable) {
            // A linear search over cached tiles; the first equal key supplies the slabs.
            for (const auto &[key, cached] : cache->tiles) {
                if (key == keys[size_t(i)]) {
                    slabs[size_t(i)] = cached;
                    known = true;
                    break;
                }
            }
        }
        if (!known)
            todo.push_back(i);
    }

    // Tiles placed on every core, each reading its part of the relief where it lies.
    const uint16_t *levels = relief.levels->data();
    // Each call writes only its own slabs entry, so the threads need no lock; keys and plan are
    // only read.
    const auto placeTile = [&](int i) {
        const GridLayout::TileInfo &tile = plan.tiles[i];
        const QRect &px = keys[size_t(i)].px;
        // The negated comparisons also reject NaN sizes; such tiles keep no slabs.
        if (px.isEmpty() || !(tile.sizeMm.width() > 0) || !(tile.sizeMm.height() > 0))
            return;
        UndersideLabel::Relief r;
        r.width = px.width();
        r.height = px.height();
        // Points at the tile's top-left level inside the whole relief, with the full relief width
        // as stride.
        r.levels = levels + size_t(px.top()) * size_t(relief.width) + size_t(px.left());
        r.stride = relief.width;
        r.baseMm = relief.baseMm;
        r.layerMm = relief.layerMm;
        r.xOffsetMm = tile.xOffsetMm;
        r.yOffsetMm = tile.yOffsetMm;
        // Millimetres per pixel, e.g. a 100 mm tile over 500 px gives 0.2 mm.
        r.pitchXmm = tile.sizeMm.width() / px.width();
        r.pitchYmm = tile.sizeMm.height() / px.height();
        slabs[size_t(i)] =
            TileLabelStep::plan(settings, keys[size_t(i)].text, r, keys[size_t(i)].seamSlots).slabs();
    };
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k = next++; k < todo.size(); k = next++)
            placeTile(todo[k]);
    };
    // The calling thread is one of the workers, so only workers - 1 threads start; with nothing to
    // place, none start.
    const size_t workers = std::min(todo.size(), size_t(threadCount()));
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();

    for (int i = 0; i < count; ++i) {
        std::vector<double> &volumes = usage.tiles[size_t(i)].volumeMm3;
        for (const TileLabelStep::Slab &slab : slabs[size_t(i)]) {
            // Band k runs from floors[k] to floors[k+1], and the last band reaches the slab top.
            // E.g. floors {0, 0.6, 1.2} with a 10 mm² slab from 0.4 to 1.0 mm removes 2 mm³ from
            // band 0, 4 mm³ from band 1, nothing from band 2.
            for (size_t k = 0; k < volumes.size() && k < floors.size(); ++k) {
                const double bottom = floors[k];
                const double top = k + 1 < floors.size() ? floors[k + 1] : slab.z1Mm;
                const double overlap =
                    std::min(top, slab.z1Mm) - std::max(bottom, slab.z0Mm);
                // Volumes are clamped at zero so overlapping recesses cannot make a band negative.
                if (overlap > 0)
                    volumes[k] = std::max(0.0, volumes[k] - slab.areaMm2 * overlap);
            }
        }
    }
    // The cache is refreshed only after subtraction, because the slabs are moved into it and no
    // longer usable here.
    if (cache) {
        cache->settings = settings;
        cache->levels = relief.levels;
        cache->width = relief.width;
        cache->height = relief.height;
        cache->baseMm = relief.baseMm;
        cache->layerMm = relief.layerMm;
        cache->tiles.clear();
        for (int i = 0; i < count; ++i)
            cache->tiles.emplace_back(keys[size_t(i)], std::move(slabs[size_t(i)]));
    }
}

} // namespace

void subtractRecesses(FilamentUsage::Usage &usage, const TileExportSettings &settings,
                      const GridLayout::CutPlan &plan, const FilamentVolume::Relief &relief,
                      const std::vector<double> &floors)
{
    // One-off subtraction without a cache, so every tile is placed anew.
    subtract(usage, settings, plan, relief, floors, nullptr);
}

std::function<void(FilamentUsage::Usage &, const GridLayout::CutPlan &,
                   const FilamentVolume::Relief &, const std::vector<double> &)>
liveRecesses(const ImageTilerState *state)
{
    // A QPointer turns the returned function into a no-op once the state is destroyed; settings
    // are read from the state on each call.
    const QPointer<const ImageTilerState> model(state);
    // Shared by every copy of the returned function, so they all reuse the same placed slabs.
    const auto cache = std::make_shared<RecessCache>();
    return [model, cache](FilamentUsage::Usage &usage, const GridLayout::CutPlan &plan,
                          const FilamentVolume::Relief &relief, const std::vector<double> &floors) {
        if (model)
            subtract(usage, TileExportSettings(model.data()), plan, relief, floors, cache.get());
    };
}

FilamentUsage::Usage estimate(const TileExportSettings &settings, const GridLayout::CutPlan &plan,
                              const PrintFiles::Colours &colours, const Border &border)
{
    FilamentUsage::Usage empty;
    // No filaments or a failed plan gives an empty usage.
    if (colours.filaments.isEmpty() || !plan.ok)
        return empty;
    const QList<FilamentUsage::Spool> spools = spoolsOf(colours.filaments);
    // Image sampled the same way as the cut, rotated when the plan is.
    const QImage image = GridLayout::checkerboardSource(settings.image, plan.rotated);
    const std::vector<double> floors =
        FilamentUsage::bandFloors(spools, colours.baseMm, colours.layerMm);
    FilamentUsage::MeshSettings mesh;
    mesh.bevelEnabled = settings.bevelEnabled;
    mesh.bevelPx = settings.bevelUnits;
    mesh.borderEnabled = border.enabled;
    mesh.borderWidthMm = border.widthMm;
    mesh.borderHeightMm = border.heightMm;
    mesh.checkerBordersEnabled = settings.checkerBordersEnabled;
    FilamentUsage::Material material;
    material.diameterMm = settings.filamentDiameterMm;
    material.purgeMmPerSwap = settings.purgeMmPerSwap;
    if (TileLabelStep::wanted(settings)) {
        // The labels and pockets are placed on the whole relief.
        const FilamentVolume::Relief relief = reliefOf(image, colours);
        const FilamentVolume::Table table(relief, floors, threadCount());
        FilamentUsage::Usage usage = FilamentUsage::compute(
            table, plan, mesh, spools, layersOf(colours), material, threadCount());
        // Uses the table's floors so subtraction follows the same bands the volumes were summed
        // over.
        subtractRecesses(usage, settings, plan, relief, table.floors());
        return usage;
    }
    // The same figures from the image read band by band: no copy of the whole relief's
    // levels, no sums over all of it.
    const FilamentVolume::Relief heights = heightsOf(image, colours);
    const std::vector<FilamentVolume::TileShape> shapes = FilamentUsage::tileShapes(plan, mesh);
    // Tile shapes are computed once and shared between streaming and the final totals.
    return FilamentUsage::compute(
        FilamentVolume::streamTiles(heights, levelRows(image, colours), floors, shapes,
                                    threadCount(), bandRowsFor(image.width())),
        heights, floors, shapes, spools, layersOf(colours), material);
}

QByteArray csvText(const FilamentUsage::Usage &usage, const QStringList &tileNames)
{
    // The byte-order mark makes spreadsheets read the names as UTF-8.
    QByteArray text = "\xEF\xBB\xBF" "tile,filament,color,grams,metres,swaps,layers\n";
    const auto row = [&text](const QString &tile, const FilamentUsage::Spool &spool,
                             double grams, double metres, int swaps, int layers) {
        text += QStringList{csvText(tile), csvText(spool.name), csvText(spool.color),
                            number(grams, 2), number(metres, 3), QString::number(swaps),
                            QString::number(layers)}
                    .join(QLatin1Char(','))
                    .toUtf8()
            + '\n';
    };
    for (size_t i = 0; i < usage.tiles.size(); ++i) {
        const FilamentUsage::TileUsage &t = usage.tiles[i];
        // Tiles without a given name fall back to their 1-based number.
        const QString name = int(i) < tileNames.size() ? tileNames[int(i)]
                                                       : QString::number(i + 1);
        for (int k = 0; k < usage.spools.size(); ++k) {
            const double volume = t.volumeMm3[size_t(k)];
            // Only the filaments that end up in the part.
            if (!(volume > 0))
                continue;
            row(name, usage.spools[k], usage.grams(volume, k), usage.metres(volume),
                t.swaps[size_t(k)], t.layers[size_t(k)]);
        }
    }
    // A total row is written for every spool, even when no tile uses it.
    for (int k = 0; k < usage.spools.size(); ++k)
        row(QStringLiteral("total"), usage.spools[k], usage.totalGrams(k),
            usage.totalMetres(k), usage.swaps(k), usage.layers(k));
    return text;
}

bool writeCsv(const QString &path, const FilamentUsage::Usage &usage,
              const QStringList &tileNames, QString *error)
{
    // The result and any error come straight from writeFileAtomically().
    return writeFileAtomically(path, csvText(usage, tileNames), error);
}

QStringList summaryLines(const FilamentUsage::Usage &usage)
{
    // No spools gives no lines, not even the heading.
    if (usage.spools.isEmpty())
        return {};
    QStringList lines;
    // Heading first, then one line per spool in spool order.
    lines << QCoreApplication::translate(
                 "FilamentEstimate",
                 "Filament to have on hand (%1 mm filament, %2 mm purged per colour change):")
                 .arg(usage.material.diameterMm, 0, 'f', 2)
                 .arg(usage.material.purgeMmPerSwap, 0, 'f', 0);
    for (int k = 0; k < usage.spools.size(); ++k) {
        lines << QCoreApplication::translate("FilamentEstimate",
                                             "  %1 (%2): %3 g, %4 m, %5 colour change(s)")
                     .arg(usage.spools[k].name, usage.spools[k].color)
                     .arg(usage.totalGrams(k), 0, 'f', 1)
                     .arg(usage.totalMetres(k), 0, 'f', 2)
                     .arg(usage.swaps(k));
    }
    return lines;
}

QStringList legendAmounts(const FilamentUsage::Usage &usage)
{
    // One untranslated entry per spool in spool order, e.g. "12.3 g, 4.10 m".
    QStringList amounts;
    for (int k = 0; k < usage.spools.size(); ++k)
        amounts << QStringLiteral("%1 g, %2 m")
                       .arg(usage.totalGrams(k), 0, 'f', 1)
                       .arg(usage.totalMetres(k), 0, 'f', 2);
    return amounts;
}

} // namespace FilamentEstimate
