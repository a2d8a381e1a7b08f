// Underside labels and mounting pockets on a 12 MP tile: the time to place and cut them against
// the time to mesh the tile, and the triangles they add.
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "printfiles/UndersideCut.h"
#include "printfiles/UndersideLabel.h"
#include "printfiles/UndersidePocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

// With an argument ("mesh", "label" or "pockets") one mesh is made and cut once and nothing is
// printed, for timing whole runs against each other: farm-bench --vs 'bench_labels mesh' --
// bench_labels label.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int w = 4000, h = 3000; // 12 MP, 0.1 mm a pixel: a 400 x 300 mm tile
    std::vector<uint16_t> levels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) // rings of levels with transparent spots
            levels[size_t(y) * size_t(w) + size_t(x)] =
                ((x / 97) * 7 + (y / 89) * 3) % 41 == 0 ? 0 : uint16_t(1 + ((x / 13 + y / 11) % 25));
    ReliefSettings reliefSettings;
    reliefSettings.baseMm = 4.5; // room for magnet pockets
    const auto dual = HeightMap(w, h, levels, reliefSettings).getDualHeightMapForLayer(0);

    UndersideLabel::Relief relief;
    relief.width = w;
    relief.height = h;
    relief.levels = dual->levels->data();
    relief.baseMm = dual->baseMm;
    relief.layerMm = dual->layerMm;
    relief.pitchXmm = relief.pitchYmm = 0.1;

    if (!only.isEmpty()) {
        libMesh::Mesh mesh = MeshBuilder(dual, 0, 0, 0.1f, 0.1f, 0, {}).generateMesh();
        if (only == QLatin1String("mesh"))
            return mesh.triangleCount() > 0 ? 0 : 1;
        UndersidePocket::Placement placed;
        if (only == QLatin1String("pockets")) {
            UndersidePocket::Settings s;
            s.kind = UndersidePocket::Kind::Magnet;
            placed = UndersidePocket::place(s, relief);
        }
        const auto label =
            UndersideLabel::place(QStringLiteral("R12C34"), relief, {}, placed.keepOut());
        return label.placed && UndersideCut::cut(mesh, &label, placed.recesses()) ? 0 : 1;
    }
    for (const bool pockets : {false, true}) {
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            clock.start();
            libMesh::Mesh mesh = MeshBuilder(dual, 0, 0, 0.1f, 0.1f, 0, {}).generateMesh();
            const qint64 meshMs = clock.elapsed();
            const size_t before = mesh.triangleCount();

            clock.restart();
            UndersidePocket::Placement placed;
            if (pockets) {
                UndersidePocket::Settings s;
                s.kind = UndersidePocket::Kind::Magnet;
                placed = UndersidePocket::place(s, relief);
            }
            const auto label =
                UndersideLabel::place(QStringLiteral("R12C34"), relief, {}, placed.keepOut());
            const qint64 placeMs = clock.elapsed();
            clock.restart();
            const bool cut = label.placed
                && UndersideCut::cut(mesh, &label, placed.recesses());
            const qint64 cutMs = clock.elapsed();
            std::printf("%s: mesh %lld ms, %zu triangles; %s: place %lld ms, cut %lld ms "
                        "(+%.1f %%), +%zu triangles (%zu pockets), depth %.2f mm, text %.1f mm\n",
                        pockets ? "label + 4 magnet pockets" : "label",
                        static_cast<long long>(meshMs), before, cut ? "cut" : "left off",
                        static_cast<long long>(placeMs), static_cast<long long>(cutMs),
                        100.0 * double(placeMs + cutMs) / double(std::max<qint64>(meshMs, 1)),
                        mesh.triangleCount() - before, placed.pockets.size(), label.depthMm,
                        label.dotMm * label.rows);
        }
    }
    return 0;
}
