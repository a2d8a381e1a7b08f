// Filament estimate figures for a 12 MP relief (4000 x 3000 px).
//
// Times the first computation (the relief's block sums, once per relief and filament set) and
// then the per-cut sums the tiling dialog makes on every change of the cut, for several cuts
// and bevels (goal: under 50 ms per cut after the first computation). Also times the
// pixel-by-pixel computation of one cut, for comparison.
//
// On a busy machine the figures above wander; for whole-process figures run
//   farm-bench --vs 'build/bin/bench_filaments --cuts 50 50 1.5 0'
//       -- build/bin/bench_filaments --cuts 50 50 1.5 20
// (the table alone, then with 20 cuts of 50 x 50 tiles): the difference of the medians over 20
// is the time of one cut. "--cuts 1 1 0 20 backs" takes labels and magnet pockets out of each
// cut as well.

#include "BenchRelief.h"

#include "export/FilamentEstimate.h"
#include "export/TileExportSettings.h"
#include "geometry/CutPlan.h"
#include "geometry/FilamentUsage.h"
#include "geometry/FilamentVolume.h"
#include "host/DualHeightMap.h"
#include "state/ImageTilerState.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

GridLayout::CutPlan gridPlan(int rows, int cols)
{
    GridLayout::CutSettings cut;
    cut.imageSizePx = QSize(4000, 3000);
    cut.mode = GridLayout::CutMode::ByGridCount;
    cut.rows = rows;
    cut.cols = cols;
    cut.overallSizeMm = QSizeF(800, 600);
    cut.detailMm = 0.2;
    return GridLayout::planCut(cut);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    const QStringList args = app.arguments();
    const auto map = BenchRelief::makeMap(4000, 3000);
    FilamentVolume::Relief relief;
    relief.width = map->width();
    relief.height = map->height();
    relief.levels = map->getDualHeightMapForLayer(0)->levels;
    relief.baseMm = map->settings().baseMm;
    relief.layerMm = map->settings().layerMm;
    const QList<FilamentUsage::Spool> spools{{"Black", "#101010", 1, 1.24},
                                             {"Dark Grey", "#606060", 7, 1.24},
                                             {"Light Grey", "#B0B0B0", 13, 1.24},
                                             {"White", "#F0F0F0", 19, 1.24}};
    const std::vector<double> floors =
        FilamentUsage::bandFloors(spools, relief.baseMm, relief.layerMm);

    QElapsedTimer clock;
    clock.start();

    // --cuts ROWS COLS BEVEL N [backs]: the table, then N cuts (with "backs" each also taking
    // out labels and magnet pockets), nothing printed (for timing whole processes).
    if ((args.size() == 6 || args.size() == 7) && args[1] == QLatin1String("--cuts")) {
        const FilamentVolume::Table table(relief, floors, threads);
        const GridLayout::CutPlan plan = gridPlan(args[2].toInt(), args[3].toInt());
        FilamentUsage::MeshSettings mesh;
        mesh.bevelPx = args[4].toDouble();
        mesh.bevelEnabled = mesh.bevelPx > 0;
        TileExportSettings backs;
        backs.undersideLabels = args.size() == 7 && args[6] == QLatin1String("backs");
        backs.pockets.kind =
            backs.undersideLabels ? UndersidePocket::Kind::Magnet : UndersidePocket::Kind::None;
        double grams = 0;
        for (int i = 0; i < args[5].toInt(); ++i) {
            FilamentUsage::Usage usage = FilamentUsage::compute(
                table, plan, mesh, spools, {0.2, 0.08}, FilamentUsage::Material(), threads);
            FilamentEstimate::subtractRecesses(usage, backs, plan, relief, floors);
            grams += usage.totalGrams(0);
        }
        return grams < 0 ? 1 : 0;
    }

    // --noisy [threads]: the export's estimate of one noisy 4000 x 3000 tile, read band by
    // band as the export reads it (the whole cost on noisy pictures is the per-pixel sums).
    if ((args.size() == 2 || args.size() == 3) && args[1] == QLatin1String("--noisy")) {
        const int use = args.size() == 3 ? std::max(1, args[2].toInt()) : threads;
        const auto noisy = BenchRelief::noisyMap(4000, 3000);
        FilamentVolume::Relief heights = relief;
        heights.levels = nullptr;
        const std::vector<uint16_t> &levels = *noisy->getDualHeightMapForLayer(0)->levels;
        const FilamentVolume::RowSource rows = [&levels](int first, int count, uint16_t *out) {
            std::copy_n(levels.data() + size_t(first) * 4000, size_t(count) * 4000, out);
        };
        FilamentVolume::TileShape whole;
        whole.rectPx = QRect(0, 0, 4000, 3000);
        double best = 1e9, total = 0;
        for (int run = 0; run < 5; ++run) {
            clock.restart();
            const auto tiles = FilamentVolume::streamTiles(heights, rows, floors, {whole}, use, 262);
            best = std::min(best, BenchRelief::seconds(clock) * 1000);
            total = 0;
            for (double b : tiles.front().bandsMm3)
                total += b;
        }
        std::printf("noisy 4000 x 3000, one tile, %d threads: %.1f ms (%.6f mm3)\n", use, best,
                    total);
        return 0;
    }

    std::printf("Filament estimate, 4000 x 3000 px relief, %d filaments, %d threads\n",
                int(spools.size()), threads);
    clock.restart();
    const FilamentVolume::Table table(relief, floors, threads);
    std::printf("first computation (block sums):          %8.1f ms\n",
                BenchRelief::seconds(clock) * 1000);

    struct Case
    {
        const char *name;
        int rows, cols;
        double bevel;
        bool border;
    };
    const Case cases[] = {{"1 x 1", 1, 1, 0, false},          {"3 x 4, bevel 1.5", 3, 4, 1.5, true},
                          {"10 x 10, bevel 1.5", 10, 10, 1.5, true},
                          {"10 x 10, bevel 8", 10, 10, 8, true},
                          {"50 x 50, bevel 1.5", 50, 50, 1.5, true}};
    double worst = 0;
    for (const Case &c : cases) {
        const GridLayout::CutPlan plan = gridPlan(c.rows, c.cols);
        FilamentUsage::MeshSettings mesh;
        mesh.bevelEnabled = c.bevel > 0;
        mesh.bevelPx = c.bevel;
        mesh.borderEnabled = c.border;
        mesh.borderWidthMm = 5;
        mesh.borderHeightMm = 1;
        double best = 1e9;
        FilamentUsage::Usage usage;
        for (int run = 0; run < 5; ++run) {
            clock.restart();
            usage = FilamentUsage::compute(table, plan, mesh, spools, {0.2, 0.08},
                                           FilamentUsage::Material(), threads);
            best = std::min(best, BenchRelief::seconds(clock) * 1000);
        }
        worst = std::max(worst, best);
        double grams = 0;
        for (int k = 0; k < spools.size(); ++k)
            grams += usage.totalGrams(k);
        std::printf("per cut %-22s (%4d tiles):    %8.2f ms  (%.1f g in total)\n", c.name,
                    int(plan.tiles.size()), best, grams);
    }
    // The dialog then takes the tiles' labels and magnet pockets out, placing them as the
    // export does.
    TileExportSettings backs;
    backs.undersideLabels = true;
    backs.pockets.kind = UndersidePocket::Kind::Magnet;
    for (const Case &c : cases) {
        const GridLayout::CutPlan plan = gridPlan(c.rows, c.cols);
        backs.cut.mode = GridLayout::CutMode::ByGridCount;
        FilamentUsage::MeshSettings mesh;
        mesh.bevelEnabled = c.bevel > 0;
        mesh.bevelPx = c.bevel;
        double best = 1e9, placing = 1e9;
        for (int run = 0; run < 3; ++run) {
            clock.restart();
            FilamentUsage::Usage usage = FilamentUsage::compute(
                table, plan, mesh, spools, {0.2, 0.08}, FilamentUsage::Material(), threads);
            const double summed = BenchRelief::seconds(clock) * 1000;
            FilamentEstimate::subtractRecesses(usage, backs, plan, relief, floors);
            const double total = BenchRelief::seconds(clock) * 1000;
            best = std::min(best, total);
            placing = std::min(placing, total - summed);
        }
        worst = std::max(worst, best);
        std::printf("per cut %-22s with labels, magnets: %8.2f ms  (placing them: %.2f ms)\n",
                    c.name, best, placing);
    }
    // The dialog keeps the last cut's placements: a change that leaves the tiles (here the
    // bevel) places nothing again.
    {
        const GridLayout::CutPlan plan = gridPlan(10, 10);
        TileExportSettings live;
        live.undersideLabels = true;
        live.pockets.kind = UndersidePocket::Kind::Magnet;
        ImageTilerState state;
        state.setUndersideLabels(true);
        state.setMountingPockets(UndersidePocket::Kind::Magnet);
        const auto recesses = FilamentEstimate::liveRecesses(&state);
        FilamentUsage::Usage usage = FilamentUsage::compute(
            table, plan, {}, spools, {0.2, 0.08}, FilamentUsage::Material(), threads);
        recesses(usage, plan, relief, floors);
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            clock.restart();
            recesses(usage, plan, relief, floors);
            best = std::min(best, BenchRelief::seconds(clock) * 1000);
        }
        std::printf("10 x 10 again, tiles unchanged (kept placements): %.2f ms\n", best);
    }
    std::printf("slowest cut: %.2f ms (goal: under 50 ms) - %s\n", worst,
                worst < 50 ? "met" : "NOT met");

    // The same 10 x 10 cut pixel by pixel, as without the sums.
    const GridLayout::CutPlan plan = gridPlan(10, 10);
    FilamentUsage::MeshSettings mesh;
    clock.restart();
    double total = 0;
    for (const GridLayout::TileInfo &tile : plan.tiles) {
        const auto v = FilamentVolume::reliefVolumes(
            relief, FilamentUsage::tileShape(plan, tile, mesh), floors);
        for (double b : v.bandsMm3)
            total += b;
    }
    std::printf("10 x 10 pixel by pixel, one thread:       %8.1f ms  (%.0f mm3)\n",
                BenchRelief::seconds(clock) * 1000, total);
    return 0;
}
