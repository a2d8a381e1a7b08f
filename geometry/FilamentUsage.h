#pragma once

#include <QList>
#include <QString>

#include <vector>

#include "geometry/CutPlan.h"
#include "geometry/FilamentVolume.h"

/// Filament to have on hand for a cut: per tile and filament the volume in the part, and from
/// it grams and metres for the filament's density and diameter; per filament the total with a
/// purge allowance for every colour change. Plain values, any thread.
namespace FilamentUsage {

/// Diameters filament is sold in.
constexpr double DefaultDiameterMm = 1.75;
constexpr double LargeDiameterMm = 2.85;
/// PLA.
constexpr double DefaultDensityGcm3 = 1.24;
/// Filament pushed through the nozzle at a colour change before the new colour runs clean
/// (Marlin's filament-change purge is 50 mm).
constexpr double DefaultPurgeMm = 50.0;

/// One filament as far as the estimate needs it.
struct Spool
{
    QString name;
    QString color;
    int startLevel = 1;
    double densityGcm3 = DefaultDensityGcm3;
};

/// What is bought: the filament's diameter and what each colour change purges.
struct Material
{
    double diameterMm = DefaultDiameterMm;
    double purgeMmPerSwap = DefaultPurgeMm; ///< filament length per colour change
};

/// How the tiles of a cut are meshed.
struct MeshSettings
{
    bool bevelEnabled = true;
    double bevelPx = 1.5;
    bool borderEnabled = false;        ///< the host's border frame is on
    double borderWidthMm = 0;
    double borderHeightMm = 0;
    bool checkerBordersEnabled = true; ///< checkerboard tiles each get the whole frame
};

/// The shape of `tile` of `plan` as its mesh is built: its pixels and their size, the bevels
/// toward its neighbours (none in the checkerboard) and the border edges it is framed on.
FilamentVolume::TileShape tileShape(const GridLayout::CutPlan &plan,
                                    const GridLayout::TileInfo &tile,
                                    const MeshSettings &settings);

/// Heights where each spool's band starts: 0 for the first, and the top of the level below
/// its start level for the others. `spools` must start at level 1 and rise.
std::vector<double> bandFloors(const QList<Spool> &spools, double baseMm, double layerMm);

/// One tile's share.
struct TileUsage
{
    int maxLevel = 0;                ///< 0: nothing printable
    std::vector<double> volumeMm3;   ///< per spool: relief and border bars
    std::vector<int> swaps;          ///< per spool: 1 when the tile changes to it
    std::vector<int> layers;         ///< per spool: print layers in it
};

/// Volumes and counts of every tile of a cut.
struct Usage
{
    QList<Spool> spools;
    Material material;
    std::vector<TileUsage> tiles; ///< in cut order

    bool isEmpty() const { return spools.isEmpty(); }
    /// Cross-section of the filament in mm².
    double filamentAreaMm2() const;
    double grams(double volumeMm3, int spool) const;
    double metres(double volumeMm3) const;

    /// Per spool over all tiles: volume in the parts, colour changes to it, layers.
    double partVolumeMm3(int spool) const;
    int swaps(int spool) const;
    int layers(int spool) const;
    /// The purge of every change to the spool.
    double wasteMm3(int spool) const;
    /// What to have on hand: parts plus purge.
    double totalGrams(int spool) const;
    double totalMetres(int spool) const;
};

/// Layer heights of the print: the first layer's thickness and the layer height after it.
struct Layers
{
    double firstLayerMm = 0.2;
    double layerMm = 0.08;
};

/// tileShape() of every tile of `plan`, in cut order.
std::vector<FilamentVolume::TileShape> tileShapes(const GridLayout::CutPlan &plan,
                                                  const MeshSettings &settings);

/// Usage of every tile of `plan`, its relief volumes read from `table` (built for
/// bandFloors(spools, ...) over the plan's cut image).
Usage compute(const FilamentVolume::Table &table, const GridLayout::CutPlan &plan,
              const MeshSettings &settings, const QList<Spool> &spools, const Layers &layers,
              const Material &material, int threads = 8);

/// The same from the relief volumes of the tiles of `shapes` (tileShapes() of the plan), as
/// Table::tiles() or FilamentVolume::streamTiles() give them for `relief` and `floors`.
Usage compute(const std::vector<FilamentVolume::TileVolumes> &relief,
              const FilamentVolume::Relief &r, const std::vector<double> &floors,
              const std::vector<FilamentVolume::TileShape> &shapes, const QList<Spool> &spools,
              const Layers &layers, const Material &material);

/// "Black 12.3 g (4.12 m)" style lines, one per spool, totals with the purge; empty without
/// spools.
QStringList totalLines(const Usage &usage);

/// Why the purge allowance is there, for tool tips and the README's words.
QString purgeReason();

} // namespace FilamentUsage
