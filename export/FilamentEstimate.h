#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "export/PrintFiles.h"
#include "geometry/FilamentUsage.h"
#include "printfiles/Filaments.h"

class HeightMap;
class ImageTilerState;
struct TileExportSettings;

/// The filament estimate of an export: what each tile takes of each filament and what to have
/// on hand in total, written as Filaments.csv and shown in the summaries.
namespace FilamentEstimate {

/// The filaments as the estimate reads them.
QList<FilamentUsage::Spool> spoolsOf(const QList<Filament> &filaments);

/// The relief of `image` (levels as the host makes them) under the export's heights.
FilamentVolume::Relief reliefOf(const QImage &image, const PrintFiles::Colours &colours);

/// The host's relief as it is, sharing its levels.
FilamentVolume::Relief reliefOf(const HeightMap &map);

/// Layer heights of the print files of this relief.
FilamentUsage::Layers layersOf(const PrintFiles::Colours &colours);

/// The host's border as the tiles' meshes get it.
struct Border
{
    bool enabled = false;
    double widthMm = 0;
    double heightMm = 0;
};

/// Usage of every tile of `plan` for the settings and filaments of an export; empty (no
/// spools) without filaments.
FilamentUsage::Usage estimate(const TileExportSettings &settings, const GridLayout::CutPlan &plan,
                              const PrintFiles::Colours &colours, const Border &border);

/// Takes each tile's underside labels, mounting pockets and seam key slots out of the bands
/// they are cut into,
/// placed as the export places them on `relief` (the relief `plan` cuts, turned as it is;
/// `floors` its bands' floors). Nothing when the settings cut nothing into the backs.
void subtractRecesses(FilamentUsage::Usage &usage, const TileExportSettings &settings,
                      const GridLayout::CutPlan &plan, const FilamentVolume::Relief &relief,
                      const std::vector<double> &floors);

/// subtractRecesses() with the settings as `state` holds them when it is called: for the
/// dialog's live estimate, so that it leaves out what the export leaves out.
std::function<void(FilamentUsage::Usage &, const GridLayout::CutPlan &,
                   const FilamentVolume::Relief &, const std::vector<double> &)>
liveRecesses(const ImageTilerState *state);

/// Filaments.csv: `tile,filament,color,grams,metres,swaps,layers`, one row per tile and
/// filament in that tile, then one `total` row per filament with the purge included. UTF-8
/// with a byte-order mark; text cells that a spreadsheet would run as a formula are prefixed
/// with '. False with the reason when it cannot be written.
bool writeCsv(const QString &path, const FilamentUsage::Usage &usage,
              const QStringList &tileNames, QString *error);

/// The CSV's bytes (see writeCsv()).
QByteArray csvText(const FilamentUsage::Usage &usage, const QStringList &tileNames);

/// "Filament to have on hand (...):" followed by one line per filament; empty without spools.
QStringList summaryLines(const FilamentUsage::Usage &usage);

/// Per filament "12.3 g, 4.12 m" (totals with the purge), for the diagram's legend.
QStringList legendAmounts(const FilamentUsage::Usage &usage);

} // namespace FilamentEstimate
