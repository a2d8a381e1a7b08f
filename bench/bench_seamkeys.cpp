// Seam keys on a 12 MP tile in the middle of a grid (a seam on each side): the time to place
// the keys on the whole cut and to cut the tile's tileSlots, against the time to mesh the tile,
// and the triangles the slots add.
#include "geometry/CutPlan.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "printfiles/SeamKeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A 3 x 3 grid of 4000 x 3000 px tiles at 0.1 mm: the middle one is 400 x 300 mm.
    const int tw = 4000, th = 3000, w = 3 * tw, h = 3 * th;
    // The whole 12000 x 9000 picture is held at once: 108 million levels, about 216 MB.
    std::vector<uint16_t> levels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) // rings of levels with transparent spots
            levels[size_t(y) * size_t(w) + size_t(x)] =
                ((x / 97) * 7 + (y / 89) * 3) % 41 == 0 ? 0
                                                         : uint16_t(1 + ((x / 13 + y / 11) % 25));
    ReliefSettings reliefSettings;
    reliefSettings.baseMm = 4.0;

    GridLayout::CutSettings cut;
    cut.imageSizePx = QSize(w, h);
    cut.mode = GridLayout::CutMode::ByGridCount;
    cut.rows = cut.cols = 3;
    cut.detailMm = 0.1;
    cut.overallSizeMm = QSizeF(w * 0.1, h * 0.1);
    // Index 4 is the centre of a 3 x 3 grid whether the plan lists tiles by row or by column.
    const GridLayout::CutPlan plan = GridLayout::planCut(cut);
    const int middle = 4;
    const GridLayout::TileInfo &tile = plan.tiles[middle];
    std::vector<uint16_t> own(size_t(tw) * size_t(th));
    // Copies the middle tile's pixels row by row out of the full picture, starting at the tile's
    // source rectangle. Rows are tw long because 12000 splits into three 4000 px columns.
    for (int y = 0; y < th; ++y)
        std::copy_n(levels.begin() + std::ptrdiff_t(size_t(tile.sourceRectPx.top() + y) * size_t(w)
                                                     + size_t(tile.sourceRectPx.left())),
                    tw, own.begin() + std::ptrdiff_t(size_t(y) * size_t(tw)));
    const auto dual = HeightMap(tw, th, own, reliefSettings).getDualHeightMapForLayer(0);
    // `image` keeps a pointer into `levels`, which must outlive every call to SeamKeys::place.
    const SeamKeys::ImageRelief image{w, h, levels.data(), reliefSettings.baseMm,
                                      reliefSettings.layerMm};

    for (const auto shape : {SeamKeys::Shape::Straight, SeamKeys::Shape::Butterfly}) {
        // Three runs per shape show how much the timings vary. The mesh is rebuilt on each run
        // because cut() changes it.
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            clock.start();
            MeshBuilder::Options options;
            options.insetLeft = options.insetAbove = 1.5f;
            options.insetRight = options.insetBelow = -1.5f;
            libMesh::Mesh mesh = MeshBuilder(dual, float(tile.xOffsetMm), float(tile.yOffsetMm),
                                             0.1f, 0.1f, 0, options)
                                     .generateMesh();
            const qint64 meshMs = clock.elapsed();
            const size_t before = mesh.triangleCount();

            clock.restart();
            // Keys are placed on every seam of the plan, so placeMs covers the whole cut and not
            // only the middle tile.
            const SeamKeys::Layout layout =
                SeamKeys::place(shape, plan, reliefSettings.baseMm, &image);
            const qint64 placeMs = clock.elapsed();
            clock.restart();
            // Only the middle tile's slots are cut, so `layout.keys.size()` and `result.cutSlots`
            // count different things.
            const std::vector<SeamKeys::Slot> tileSlots = layout.slotsOf(middle);
            SeamKeys::CutResult result;
            QString error;
            const bool done = SeamKeys::cut(mesh, tileSlots, &result, &error);
            const qint64 cutMs = clock.elapsed();
            // Cut time is given as a percentage of mesh time. max(meshMs, 1) keeps a mesh faster
            // than 1 ms from dividing by zero. The last figure is the triangle count after the cut
            // minus before, and may be negative.
            std::printf("%s keys: mesh %lld ms, %zu triangles; place %lld ms (%zu keys on the "
                        "cut), cut %lld ms (+%.1f %%) %s, %d slots, %+lld triangles\n",
                        qPrintable(SeamKeys::shapeName(shape)), static_cast<long long>(meshMs),
                        before, static_cast<long long>(placeMs), layout.keys.size(),
                        static_cast<long long>(cutMs),
                        100.0 * double(cutMs) / double(std::max<qint64>(meshMs, 1)),
                        done ? "ok" : qPrintable(error), result.cutSlots,
                        static_cast<long long>(mesh.triangleCount())
                            - static_cast<long long>(before));
        }
    }
    return 0;
}
