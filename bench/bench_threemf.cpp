// Writing a large tile as a 3MF package against writing it as a binary STL.
// Usage: bench_threemf [both|stl|3mf|streamed|streamed-3mf] [WIDTH HEIGHT [FOLDER]]
// (default both, 4000 x 3000)
// "both" meshes once and times several rounds of each writer; "stl" and "3mf" mesh and write
// once, for timing the whole process from outside. "streamed" times the tile as a command-line
// export of a noisy picture writes it, with no whole mesh: the STL streamed band by band
// against the 3MF package made from the host's mesh records, in interleaved rounds, wall and
// processor time of each; "streamed-3mf" writes that package once, for profiling.

#include "BenchRelief.h"
#include "export/TileMeshStep.h"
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
#include <QThread>

#include <sys/resource.h>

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

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int streamed(int w, int h, const QString &folder, bool once)
{
    const std::shared_ptr<HeightMap> map = BenchRelief::noisyMap(w, h);
    MeshBuilder::Options options;
    options.threads = std::max(1, QThread::idealThreadCount());
    const MeshBuilder builder(map->getDualHeightMapForLayer(0), 0, 0, 1.0f, 1.0f, 0, options);
    ThreeMf::PrintSetup setup;
    const QString stlPath = folder + "/tile.stl", packagePath = folder + "/tile.3mf";
    QString error;
    const auto writeStl = [&] { return builder.streamBinarySTL(stlPath, {}, &error); };
    double scanS = 0; // the records' first pass, part of the package's time
    const auto writePackage = [&] {
        QElapsedTimer t;
        t.start();
        const std::unique_ptr<ThreeMf::MeshSource> source =
                TileMeshStep::streamedMesh(builder, {}, int(options.threads));
        scanS = seconds(t);
        if (!source) {
            error = "the host's mesh library hands out no records";
            return false;
        }
        return ThreeMf::writePart(packagePath, *source, "tile", {}, setup, &error);
    };
    if (once) {
        QElapsedTimer t;
        t.start();
        if (!writePackage()) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("3MF written in %.3f s (records ready after %.3f s)\n", seconds(t), scanS);
        return 0;
    }
    const int rounds = 5;
    std::vector<double> stlS, stlCpu, packageS, packageCpu, extra, scans;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms up
        QFile::remove(stlPath);
        QFile::remove(packagePath);
        QElapsedTimer t;
        double cpu = processorSeconds();
        t.start();
        if (!writeStl())
            break;
        const double s = seconds(t), sc = processorSeconds() - cpu;
        QFile::remove(stlPath);
        cpu = processorSeconds();
        t.restart();
        if (!writePackage())
            break;
        const double p = seconds(t), pc = processorSeconds() - cpu;
        if (round == 0)
            continue;
        stlS.push_back(s);
        stlCpu.push_back(sc);
        packageS.push_back(p);
        packageCpu.push_back(pc);
        extra.push_back(p - s);
        scans.push_back(scanS);
        std::printf("round %d: STL %.3f s (cpu %.2f s), 3MF %.3f s (cpu %.2f s; records "
                    "ready after %.3f s)\n", round, s, sc, p, pc, scanS);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("\nnoisy %d x %d px, streamed, %d threads: STL median %.3f s (cpu %.2f s), "
                "3MF median %.3f s (cpu %.2f s, %.1f MB; records ready after %.3f s); "
                "3MF - STL %.3f s (median of the rounds)\n",
                w, h, int(options.threads), median(stlS), median(stlCpu), median(packageS),
                median(packageCpu), double(QFileInfo(packagePath).size()) / 1e6, median(scans),
                median(extra));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    QString mode = QStringLiteral("both");
    if (!args.isEmpty() && (args.first() == "both" || args.first() == "stl"
                            || args.first() == "3mf" || args.first() == "streamed"
                            || args.first() == "streamed-3mf"))
        mode = args.takeFirst();
    const int w = args.size() >= 2 ? args.at(0).toInt() : 4000;
    const int h = args.size() >= 2 ? args.at(1).toInt() : 3000;
    const QString folder = args.size() >= 3 ? args.at(2) : QDir::currentPath();
    QTemporaryDir dir(folder + "/bench_threemf-XXXXXX");
    if (w <= 0 || h <= 0 || !dir.isValid()
        || (mode != "both" && mode != "stl" && mode != "3mf" && mode != "streamed"
            && mode != "streamed-3mf")) {
        std::fprintf(stderr, "usage: bench_threemf [both|stl|3mf|streamed|streamed-3mf] "
                             "[WIDTH HEIGHT [FOLDER]]\n");
        return 2;
    }
    if (mode.startsWith("streamed"))
        return streamed(w, h, dir.path(), mode == "streamed-3mf");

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
