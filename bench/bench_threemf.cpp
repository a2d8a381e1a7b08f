// Writing a large tile as a 3MF package against writing it as a binary STL.
// Usage: bench_threemf [both|stl|3mf] [WIDTH HEIGHT [FOLDER]]   (default both, 4000 x 3000)
// "both" meshes once and times several rounds of each writer; "stl" and "3mf" mesh and write
// once, for timing the whole process from outside.

#include "BenchRelief.h"
#include "host/DualHeightMap.h"
#include "printfiles/Filaments.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "host/StlWriter.h"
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

using BenchRelief::makeMap;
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
    QStringList args = app.arguments();
    args.removeFirst();
    QString mode = QStringLiteral("both");
    if (!args.isEmpty() && (args.first() == "both" || args.first() == "stl"
                            || args.first() == "3mf"))
        mode = args.takeFirst();
    const int w = args.size() >= 2 ? args.at(0).toInt() : 4000;
    const int h = args.size() >= 2 ? args.at(1).toInt() : 3000;
    const QString folder = args.size() >= 3 ? args.at(2) : QDir::currentPath();
    QTemporaryDir dir(folder + "/bench_threemf-XXXXXX");
    if (w <= 0 || h <= 0 || !dir.isValid()
        || (mode != "both" && mode != "stl" && mode != "3mf")) {
        std::fprintf(stderr, "usage: bench_threemf [both|stl|3mf] [WIDTH HEIGHT [FOLDER]]\n");
        return 2;
    }

    const std::shared_ptr<HeightMap> map = makeMap(w, h);
    const libMesh::Mesh mesh = MeshBuilder(map->getDualHeightMapForLayer(0), 0, 0, 0.2f, 0.2f, 0,
                                           MeshBuilder::Options())
                                   .generateMesh();
    const QList<Filament> filaments = Filaments::defaults(map.get(), 25);
    QList<ThreeMf::ColourChange> changes;
    for (const ColourSwap &s : Filaments::swaps(filaments, 0.6, 0.08, map->maxLevel()))
        changes.append({s.zMm, s.filament.color, s.filament.name});
    ThreeMf::PrintSetup setup;
    const ReliefLayers layers = Filaments::reliefLayers(0.6, 0.08);
    setup.layerMm = layers.layerMm;
    setup.firstLayerMm = layers.firstLayerMm;

    const QString stlPath = dir.filePath("tile.stl");
    const QString packagePath = dir.filePath("tile.3mf");
    QString error;
    const auto writeStl = [&] { return writeBinarySTL(stlPath, mesh.vertices, mesh.indices, &error); };
    const auto writePackage = [&] {
        return ThreeMf::writePart(packagePath, {&mesh.vertices, &mesh.indices}, "tile", changes,
                                  setup, &error);
    };

    if (mode != "both") {
        QElapsedTimer t;
        t.start();
        if (!(mode == "stl" ? writeStl() : writePackage())) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s of %zu triangles written in %.3f s\n", qPrintable(mode),
                    mesh.triangleCount(), seconds(t));
        return 0;
    }

    // A throw-away round of each first: fresh memory and page cache are slow to hand out.
    if (!writeStl() || !writePackage()) {
        std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
        return 1;
    }
    const int rounds = 5;
    std::vector<double> stlS, packageS, ratio;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        writeStl();
        const double s = seconds(t);
        t.restart();
        writePackage();
        const double p = seconds(t);
        stlS.push_back(s);
        packageS.push_back(p);
        ratio.push_back(p / s);
        std::printf("round %d: STL %.3f s, 3MF %.3f s\n", round + 1, s, p);
    }
    std::printf("\n%d x %d px tile: %zu vertices, %zu triangles\n", w, h, mesh.vertexCount(),
                mesh.triangleCount());
    std::printf("binary STL: %.1f MB, median %.3f s (best %.3f s)\n",
                double(QFileInfo(stlPath).size()) / 1e6, median(stlS),
                *std::min_element(stlS.begin(), stlS.end()));
    std::printf("3MF:        %.1f MB, median %.3f s (best %.3f s)\n",
                double(QFileInfo(packagePath).size()) / 1e6, median(packageS),
                *std::min_element(packageS.begin(), packageS.end()));
    std::printf("3MF / STL time, median of the rounds: %.2f (goal: at most 1.5)\n",
                median(ratio));
    return 0;
}
