// What a plate package costs on top of a tile's own 3MF package, timed inside one process so
// that meshing and the machine's start-up noise stay out of the figure: a noisy 4000 x 3000 px
// tile written as its package (with and without noting where its mesh lies for the plate
// package), then the plate package copied from that package, and the plate package made by
// deflating the mesh again (as it is without a tile package).
// Usage: bench_platepackage [ROUNDS [WIDTH HEIGHT [FOLDER]]]   (default 5, 4000 x 3000)

#include "BenchRelief.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "printfiles/ThreeMfWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using BenchRelief::seconds;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5;
    const int w = args.size() > 3 ? args.at(2).toInt() : 4000;
    const int h = args.size() > 3 ? args.at(3).toInt() : 3000;
    const QString folder = args.size() > 4 ? args.at(4) : QDir::currentPath();
    QTemporaryDir dir(folder + "/bench_platepackage-XXXXXX");
    if (w <= 0 || h <= 0 || !dir.isValid()) {
        std::fprintf(stderr, "usage: bench_platepackage [ROUNDS [WIDTH HEIGHT [FOLDER]]]\n");
        return 2;
    }

    const std::shared_ptr<HeightMap> map = BenchRelief::noisyMap(w, h);
    const libMesh::Mesh mesh = MeshBuilder(map->getDualHeightMapForLayer(0), 0, 0, 1.0f, 1.0f, 0,
                                           MeshBuilder::Options())
                                   .generateMesh();
    const ThreeMf::MeshRef ref{&mesh.vertices, &mesh.indices};
    const QList<ThreeMf::ColourChange> changes{{1.0, "#808080", "Grey"}};
    ThreeMf::PrintSetup setup;
    setup.layerMm = 0.08;
    setup.firstLayerMm = 0.2;
    const QString tilePath = dir.filePath("tile.3mf");
    const QString platePath = dir.filePath("plates.3mf");

    bool ok = true;
    QString error;
    // Each figure in turn, every round: a drift of the machine's speed hits all alike.
    std::vector<double> tileS, notedS, copiedS, madeS;
    for (int round = 0; round <= rounds && ok; ++round) {
        QElapsedTimer t;
        t.start();
        ok = ThreeMf::writePart(tilePath, ref, "tile", changes, setup, &error);
        const double tile = seconds(t);

        std::shared_ptr<const ThreeMf::PackedMesh> packed;
        t.restart();
        ok = ok && ThreeMf::writePart(tilePath, ref, "tile", changes, setup, &error, &packed);
        const double noted = seconds(t);

        t.restart();
        ThreeMf::ProjectWriter copied(setup);
        ok = ok && copied.addPlate(packed, "tile", changes, &error)
            && copied.finish(platePath, &error);
        const double copy = seconds(t);
        const qint64 copiedSize = QFileInfo(platePath).size();

        t.restart();
        ThreeMf::ProjectWriter made(setup);
        ok = ok && made.addPlate(ref, "tile", changes, &error) && made.finish(platePath, &error);
        const double make = seconds(t);
        // The two are the same package, byte for byte, where deflating is repeatable.
        if (ok && QFileInfo(platePath).size() != copiedSize)
            std::fprintf(stderr, "round %d: the plate package made again has %lld bytes, the "
                                 "copied one %lld\n",
                         round, qlonglong(QFileInfo(platePath).size()), qlonglong(copiedSize));
        if (round == 0)
            continue; // a throw-away round first: fresh memory and page cache are slow
        tileS.push_back(tile);
        notedS.push_back(noted);
        copiedS.push_back(copy);
        madeS.push_back(make);
        std::printf("round %d: tile package %.3f s (mesh noted %.3f s), plate package copied "
                    "%.3f s, made again %.3f s\n",
                    round, tile, noted, copy, make);
    }
    if (!ok) {
        std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("\n%d x %d px noisy tile: %zu triangles, package %.1f MB, plate package %.1f MB\n",
                w, h, mesh.triangleCount(), double(QFileInfo(tilePath).size()) / 1e6,
                double(QFileInfo(platePath).size()) / 1e6);
    std::printf("medians: tile package %.3f s, with its mesh noted %.3f s; plate package copied "
                "from it %.3f s (%.2f x the tile package), made again %.3f s (%.2f x)\n",
                median(tileS), median(notedS), median(copiedS),
                median(copiedS) / median(tileS), median(madeS), median(madeS) / median(tileS));
    return 0;
}
