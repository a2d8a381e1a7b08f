/*
 * Turns a cut plan and relief volumes into filament estimates. tileShapes() derives each tile's
 * mesh shape from the plan: pixel size from the tile's millimetres, bevels only toward inner
 * neighbours, and border edges as a bit mask. compute() takes per-band relief volumes from a
 * FilamentVolume table, or ready-made, and adds border-bar volume to each spool the tile changes
 * to. It also counts swaps and print layers per spool. Usage's accessors sum those tiles and
 * convert volume to grams and metres, adding a purge allowance for each swap.
 */
#include "geometry/FilamentUsage.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace FilamentUsage {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Print layers needed to reach `z`: the first layer, then one per layer height (the relief's
// levels end on layers; a border bar may end inside one, which is then printed whole).
int layersTo(double z, const Layers &layers)
{
    // The negated test also sends NaN to 0 layers, not only heights at or below zero.
    if (!(z > 1e-9))
        return 0;
    if (z <= layers.firstLayerMm + 1e-6 || !(layers.layerMm > 0))
        return 1;
    // The 1e-6 keeps a height that ends exactly on a layer from counting one more. Example: first
    // 0.2, layer 0.08, z 0.68 gives (0.48 / 0.08) = 6, ceil 6, so 7 layers.
    return 1 + int(std::ceil((z - layers.firstLayerMm) / layers.layerMm - 1e-6));
}

} // namespace

FilamentVolume::TileShape tileShape(const GridLayout::CutPlan &plan,
                                    const GridLayout::TileInfo &tile,
                                    const MeshSettings &settings)
{
    FilamentVolume::TileShape shape;
    shape.rectPx = tile.sourceRectPx;
    // The mesh spans exactly the tile's size, whatever the detail says.
    const int w = tile.sourceRectPx.width(), h = tile.sourceRectPx.height();
    // A tile with no pixel columns or rows gets 0 here, which FilamentVolume's shape checks
    // refuse, so it yields no volume.
    shape.pixelWidthMm = w > 0 ? tile.sizeMm.width() / w : 0.0;
    shape.pixelHeightMm = h > 0 ? tile.sizeMm.height() / h : 0.0;

    const bool checkerboard = plan.kind == GridLayout::CutKind::Checkerboard;
    // Checkerboard tiles stand alone: nothing to bevel toward.
    if (!checkerboard && settings.bevelEnabled) {
        const double bevel = double(float(settings.bevelPx)); // the mesh takes it as a float
        // Bevels only face a neighbouring tile. A tile in column 0 has no left bevel; one in the
        // last column has no right bevel.
        shape.bevelLeftPx = tile.col > 0 ? bevel : 0.0;
        shape.bevelRightPx = tile.col < plan.cols - 1 ? bevel : 0.0;
        shape.bevelBelowPx = tile.row < plan.rows - 1 ? bevel : 0.0;
        shape.bevelAbovePx = tile.row > 0 ? bevel : 0.0;
    }
    if (settings.borderEnabled) {
        if (checkerboard) {
            // Bits are 1 left, 2 right, 4 bottom, 8 top, as frameVolumes() reads them; 15 frames
            // all four sides. In a 1 x 1 grid the one tile also sums to 15.
            shape.borderMask = settings.checkerBordersEnabled ? 15 : 0;
        } else {
            // Only the outer edges of the assembled print are framed.
            shape.borderMask = (tile.col == 0 ? 1 : 0) + (tile.col == plan.cols - 1 ? 2 : 0)
                + (tile.row == plan.rows - 1 ? 4 : 0) + (tile.row == 0 ? 8 : 0);
        }
        shape.borderWidthMm = double(float(settings.borderWidthMm));
        shape.borderHeightMm = double(float(settings.borderHeightMm));
    }
    return shape;
}

std::vector<double> bandFloors(const QList<Spool> &spools, double baseMm, double layerMm)
{
    std::vector<double> floors;
    for (int i = 0; i < spools.size(); ++i)
        floors.push_back(i == 0 ? 0.0 : baseMm + (spools[i].startLevel - 2) * layerMm);
    return floors;
}

double Usage::filamentAreaMm2() const
{
    const double d = material.diameterMm;
    // Example: 1.75 mm gives about 2.405 mm². A non-positive or non-finite diameter gives 0, which
    // makes metres() return 0 rather than divide.
    return d > 0 && std::isfinite(d) ? Pi * d * d / 4.0 : 0.0;
}

double Usage::grams(double volumeMm3, int spool) const
{
    if (spool < 0 || spool >= spools.size())
        return 0.0;
    // Volume is in mm³ and density in g/cm³, hence the division by 1000. Example: 1000 mm³ at 1.24
    // gives 1.24 g.
    return volumeMm3 * spools[spool].densityGcm3 / 1000.0;
}

double Usage::metres(double volumeMm3) const
{
    const double area = filamentAreaMm2();
    return area > 0 ? volumeMm3 / area / 1000.0 : 0.0;
}

double Usage::partVolumeMm3(int spool) const
{
    double sum = 0;
    for (const TileUsage &t : tiles)
        sum += spool >= 0 && size_t(spool) < t.volumeMm3.size() ? t.volumeMm3[size_t(spool)] : 0;
    return sum;
}

int Usage::swaps(int spool) const
{
    int sum = 0;
    for (const TileUsage &t : tiles)
        sum += spool >= 0 && size_t(spool) < t.swaps.size() ? t.swaps[size_t(spool)] : 0;
    return sum;
}

int Usage::layers(int spool) const
{
    int sum = 0;
    for (const TileUsage &t : tiles)
        sum += spool >= 0 && size_t(spool) < t.layers.size() ? t.layers[size_t(spool)] : 0;
    return sum;
}

double Usage::wasteMm3(int spool) const
{
    // A negative or NaN purge length counts as no purge. Example: 2 swaps x 50 mm x 2.405 mm² is
    // about 240.5 mm³.
    const double purge = std::isfinite(material.purgeMmPerSwap)
        ? std::max(0.0, material.purgeMmPerSwap)
        : 0.0;
    return swaps(spool) * purge * filamentAreaMm2();
}

double Usage::totalGrams(int spool) const
{
    return grams(partVolumeMm3(spool) + wasteMm3(spool), spool);
}

double Usage::totalMetres(int spool) const
{
    return metres(partVolumeMm3(spool) + wasteMm3(spool));
}

std::vector<FilamentVolume::TileShape> tileShapes(const GridLayout::CutPlan &plan,
                                                  const MeshSettings &settings)
{
    std::vector<FilamentVolume::TileShape> shapes;
    shapes.reserve(size_t(plan.tiles.size()));
    for (const GridLayout::TileInfo &tile : plan.tiles)
        shapes.push_back(tileShape(plan, tile, settings));
    return shapes;
}

Usage compute(const FilamentVolume::Table &table, const GridLayout::CutPlan &plan,
              const MeshSettings &settings, const QList<Spool> &spools, const Layers &layers,
              const Material &material, int threads)
{
    // Without a usable table the result has no tiles but keeps spools and material. totalLines()
    // then still lists each spool, at 0 g.
    if (spools.isEmpty() || table.isNull() || table.floors().size() != size_t(spools.size())) {
        Usage usage;
        usage.spools = spools;
        usage.material = material;
        return usage;
    }
    const std::vector<FilamentVolume::TileShape> shapes = tileShapes(plan, settings);
    // The table's tiles() spreads the tiles over up to `threads` threads; the results stay in
    // shape order.
    return compute(table.tiles(shapes, threads), table.relief(), table.floors(), shapes, spools,
                   layers, material);
}

Usage compute(const std::vector<FilamentVolume::TileVolumes> &relief,
              const FilamentVolume::Relief &r, const std::vector<double> &floors,
              const std::vector<FilamentVolume::TileShape> &shapes, const QList<Spool> &spools,
              const Layers &layers, const Material &material)
{
    Usage usage;
    usage.spools = spools;
    usage.material = material;
    const size_t n = size_t(spools.size());
    // Relief volumes and shapes must match index for index, and there must be one floor per spool.
    if (n == 0 || floors.size() != n || relief.size() != shapes.size())
        return usage;

    usage.tiles.resize(shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        TileUsage &t = usage.tiles[i];
        t.volumeMm3.assign(n, 0.0);
        t.swaps.assign(n, 0);
        t.layers.assign(n, 0);
        t.maxLevel = relief[i].maxLevel;
        // A tile without an opaque pixel is skipped by the export: no part, no frame.
        if (t.maxLevel == 0)
            continue;
        for (size_t k = 0; k < n; ++k)
            t.volumeMm3[k] = relief[i].bandsMm3[k];

        // The tile swaps only to filaments that start at or below its top level; the frame
        // above the last swap is printed in the filament loaded then.
        std::vector<size_t> active{0};
        // The first spool is always loaded at floor 0 and never counts as a swap.
        std::vector<double> activeFloors{0.0};
        for (size_t k = 1; k < n; ++k) {
            // Floors rise with start level, so the kept floors stay ascending, as frameVolumes()
            // requires.
            if (spools[int(k)].startLevel <= t.maxLevel) {
                active.push_back(k);
                activeFloors.push_back(floors[k]);
                t.swaps[k] = 1;
            }
        }
        const std::vector<double> frame =
            FilamentVolume::frameVolumes(shapes[i], activeFloors, r.firstLayerMm, r.layerMm);
        // A tile whose frame has no volume keeps its relief height as its top; the border height
        // counts only when bars are printed.
        const bool framed = std::any_of(frame.begin(), frame.end(), [](double v) { return v > 0; });
        for (size_t a = 0; a < active.size(); ++a)
            t.volumeMm3[active[a]] += frame[a];

        const double top = std::max(r.heightMm(t.maxLevel),
                                    framed ? shapes[i].borderHeightMm : 0.0);
        for (size_t a = 0; a < active.size(); ++a) {
            const double lo = activeFloors[a];
            // Each active spool runs from its floor to the next active floor, the last one to the
            // top. Example: first 0.2, layer 0.08, floors 0 and 0.68, top 1.0 give 7 layers for
            // the first spool and 11 - 7 = 4 for the second.
            const double hi = a + 1 < active.size() ? activeFloors[a + 1] : top;
            // A spool whose floor is at or above the top gets no layers.
            if (lo < top)
                t.layers[active[a]] = layersTo(std::min(hi, top), layers) - layersTo(lo, layers);
        }
    }
    return usage;
}

QStringList totalLines(const Usage &usage)
{
    QStringList lines;
    for (int k = 0; k < usage.spools.size(); ++k) {
        // Grams are shown with one decimal and metres with two; both include the purge.
        lines << QCoreApplication::translate("FilamentUsage", "%1: %2 g, %3 m")
                     .arg(usage.spools[k].name)
                     .arg(usage.totalGrams(k), 0, 'f', 1)
                     .arg(usage.totalMetres(k), 0, 'f', 2);
    }
    return lines;
}

QString purgeReason()
{
    return QCoreApplication::translate(
        "FilamentUsage",
        "Each colour change pushes the old colour out of the nozzle before the new one prints "
        "clean, and that filament is lost. 50 mm is the purge of a common firmware's filament "
        "change; raise it if your printer purges more.");
}

} // namespace FilamentUsage
