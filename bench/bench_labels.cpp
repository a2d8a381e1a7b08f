// Underside labels and mounting pockets on a 12 MP tile: the time to place and cut them against
// the time to mesh the tile, and the triangles they add.
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "host/StlWriter.h"
#include "printfiles/UndersideCut.h"
#include "printfiles/UndersideLabel.h"
#include "printfiles/UndersidePocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Placed
{
    UndersideLabel::Label label;
    UndersidePocket::Placement pockets;
};

// The label (and four magnet pockets), placed as an export places them: the relief read once.
Placed place(const UndersideLabel::Relief &relief, bool pockets)
{
    Placed p;
    const UndersideLabel::BlockMinima blocks = UndersideLabel::blockMinima(relief);
    if (pockets) {
        UndersidePocket::Settings s;
        s.kind = UndersidePocket::Kind::Magnet;
        p.pockets = UndersidePocket::place(s, relief, blocks);
    }
    p.label = UndersideLabel::place(QStringLiteral("R12C34"), relief, blocks, {},
                                    p.pockets.keepOut());
    return p;
}

} // namespace

// With an argument ("mesh", "label" or "pockets") one mesh is made and cut once in memory and
// nothing is printed, for timing whole runs against each other (bench_labels mesh against
// bench_labels label).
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
        const Placed p = place(relief, only == QLatin1String("pockets"));
        return p.label.placed && UndersideCut::cut(mesh, &p.label, p.pockets.recesses()) ? 0 : 1;
    }
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_labels-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("tile.stl"));
    for (const bool pockets : {false, true}) {
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            clock.start();
            libMesh::Mesh mesh = MeshBuilder(dual, 0, 0, 0.1f, 0.1f, 0, {}).generateMesh();
            const qint64 meshMs = clock.elapsed();
            const size_t before = mesh.triangleCount();

            clock.restart();
            const Placed p = place(relief, pockets);
            const qint64 placeMs = clock.elapsed();
            // The cut worked out on the mesh, then made in an STL written from it, in place:
            // found from the mesh (the plug-in's own mesh path) or by reading the file (the
            // host's STL).
            clock.restart();
            UndersideCut::Patch patch;
            const bool planned = p.label.placed
                && UndersideCut::plan(mesh, &p.label, p.pockets.recesses(), &patch);
            const qint64 planMs = clock.elapsed();
            qint64 fromMeshMs = -1, fromFileMs = -1;
            if (planned && writeBinarySTL(path, mesh.vertices, mesh.indices)) {
                clock.restart();
                const bool a = UndersideCut::cutStl(path, &mesh, &p.label, p.pockets.recesses());
                fromMeshMs = a ? clock.elapsed() : -1;
                if (writeBinarySTL(path, mesh.vertices, mesh.indices)) {
                    clock.restart();
                    const bool b = UndersideCut::cutStl(path, nullptr, &p.label,
                                                        p.pockets.recesses());
                    fromFileMs = b ? clock.elapsed() : -1;
                }
                QFile::remove(path);
            }
            // And made in the mesh's own arrays (for 3MF packages), which grows them.
            clock.restart();
            if (planned)
                UndersideCut::apply(mesh, patch);
            const qint64 applyMs = clock.elapsed();
            const double base = double(std::max<qint64>(meshMs, 1));
            std::printf(
                "%s: mesh %lld ms, %zu triangles; place %lld ms, plan %lld ms; in the STL: "
                "%lld ms planned on the mesh (+%.1f %% with placing), %lld ms reading the file; "
                "in the arrays: "
                "%lld ms (+%.1f %%); +%zd triangles (%zu replaced), %zu pockets, depth %.2f mm, "
                "text %.1f mm\n",
                pockets ? "label + 4 magnet pockets" : "label", static_cast<long long>(meshMs),
                before, static_cast<long long>(placeMs), static_cast<long long>(planMs),
                static_cast<long long>(fromMeshMs),
                100.0 * double(placeMs + fromMeshMs) / base,
                static_cast<long long>(fromFileMs), static_cast<long long>(applyMs),
                100.0 * double(placeMs + planMs + applyMs) / base,
                ptrdiff_t(mesh.triangleCount()) - ptrdiff_t(before), patch.replaced.size(),
                p.pockets.pockets.size(), p.label.depthMm, p.label.dotMm * p.label.rows);
        }
    }
    return 0;
}
