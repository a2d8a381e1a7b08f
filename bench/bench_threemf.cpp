// Writing a large tile as a 3MF package against writing it as a binary STL.
// Usage: bench_threemf [both|stl|3mf|streamed|streamed-3mf|records] [WIDTH HEIGHT [FOLDER]]
// (default both, 4000 x 3000)
// "both" meshes once and times several rounds of each writer; "stl" and "3mf" mesh and write
// once, for timing the whole process from outside. "streamed" times the tile as a command-line
// export of a noisy picture writes it, with no whole mesh: the STL streamed band by band
// against the 3MF package made from the host's mesh records, in interleaved rounds, wall and
// processor time of each; "streamed-3mf" writes that package once, for profiling.
// "records" times the host's mesh records alone on the noisy picture, as a package writer
// takes them (ranges of 32768 vertices, then of 32768 triangles, from several threads): the
// processor time of the first pass and of the ranges, next to the STL's bands meshed alone.

#include "BenchRelief.h"
#include "export/TileMeshStep.h"
#include "host/MeshRecords.h"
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
#include <atomic>
#include <cmath>
#include <thread>
#include <cstdio>
#include <vector>

namespace {

using BenchRelief::makeMap;
using BenchRelief::seconds;

// Sorts a copy and returns its middle element, the upper one of two for an even count.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// User plus system time of the whole process, summed over all its threads. With several threads it
// can exceed the wall time of the same work.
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
    // idealThreadCount() may report less than 1, so at least one thread is used.
    options.threads = std::max(1, QThread::idealThreadCount());
    const MeshBuilder builder(map->getDualHeightMapForLayer(0), 0, 0, 1.0f, 1.0f, 0, options);
    ThreeMf::PrintSetup setup;
    const QString stlPath = folder + "/tile.stl", packagePath = folder + "/tile.3mf";
    QString error;
    const auto writeStl = [&] { return builder.streamBinarySTL(stlPath, {}, &error); };
    double scanS = 0; // the records' first pass, part of the package's time
    // The first pass over the records is timed apart into scanS. It stays inside the package's own
    // time `p`, since the caller's clock runs around the whole lambda.
    const auto writePackage = [&] {
        QElapsedTimer t;
        t.start();
        const std::unique_ptr<ThreeMf::MeshSource> source =
                TileMeshStep::streamedMesh(builder, {}, int(options.threads));
        scanS = seconds(t);
        // A null source means the host hands out no records. `error` is set here because the
        // failure check after the loop looks only at whether `error` is empty.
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
    // Six runs; round 0 is dropped. Each round times the STL first, then the package, so a drift
    // in machine speed affects both.
    for (int round = 0; round <= rounds; ++round) { // round 0 warms up
        QFile::remove(stlPath);
        QFile::remove(packagePath);
        QElapsedTimer t;
        double cpu = processorSeconds();
        t.start();
        // A failed write ends the loop. The failing writer's message in `error` is reported after
        // the loop.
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
        // Per-round difference, so the printed figure is the median of differences rather than the
        // difference of medians.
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

// The records' processor time: the first pass, then every range in the order a package
// writer asks for them, taken by `threads` threads in turn.
int records(int w, int h)
{
    const std::shared_ptr<HeightMap> map = BenchRelief::noisyMap(w, h);
    MeshBuilder::Options options;
    const int threads = std::max(1, QThread::idealThreadCount());
    options.threads = threads;
    const MeshBuilder builder(map->getDualHeightMapForLayer(0), 0, 0, 1.0f, 1.0f, 0, options);
    const libMesh::MeshRecordsFunction make = TileMeshStep::hostMeshRecords();
    if (!make) {
        std::fprintf(stderr, "the host's mesh library hands out no records\n");
        return 1;
    }
    // Ranges of 32768 (1 << 15) vertices or triangles.
    constexpr uint64_t Step = 1 << 15;
    const int rounds = 7;
    std::vector<double> scanCpu, rangeCpu, totalCpu, totalS;
    uint64_t checksum = 0;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms up
        QElapsedTimer t;
        t.start();
        const double cpu0 = processorSeconds();
        QString error;
        // make() runs the first pass, so cpu1 - cpu0 is its processor time. The range reads after
        // it make up the rest.
        const std::unique_ptr<libMesh::MeshRecords> r(make(&builder, threads, &error));
        if (!r) {
            std::fprintf(stderr, "no records: %s\n", qPrintable(error));
            return 1;
        }
        const double cpu1 = processorSeconds();
        // Ceiling division. 100000 vertices give (100000 + 32767) / 32768 = 4 ranges: three full
        // ones and one of 1696. Range numbers run through the vertex ranges first, then the
        // triangle ranges.
        const uint64_t vertexRanges = (r->vertexCount() + Step - 1) / Step;
        const uint64_t ranges = vertexRanges + (r->triangleCount() + Step - 1) / Step;
        std::atomic<uint64_t> next{0}, sum{0};
        // Each thread claims the next range number from the shared counter until all are taken, so
        // ranges go out in ascending order across the threads.
        const auto work = [&] {
            // Each thread has its own buffers, sized for a full range: three floats per vertex,
            // three indices per triangle.
            std::vector<float> v(Step * 3);
            std::vector<uint32_t> idx(Step * 3);
            uint64_t own = 0;
            for (uint64_t k = next++; k < ranges; k = next++) {
                if (k < vertexRanges) {
                    const uint64_t first = k * Step;
                    const uint64_t n = std::min(Step, r->vertexCount() - first);
                    r->vertices(first, n, v.data());
                    // The first and last values of each range are folded into a checksum, so the
                    // reads produce a result that rounds can compare. Addition does not care which
                    // thread took which range, so the sum does not depend on scheduling.
                    own += uint64_t(v[0] * 16) + uint64_t(v[n * 3 - 1] * 16);
                } else {
                    const uint64_t first = (k - vertexRanges) * Step;
                    const uint64_t n = std::min(Step, r->triangleCount() - first);
                    r->triangles(first, n, idx.data());
                    own += idx[0] + idx[n * 3 - 1];
                }
            }
            sum += own;
        };
        std::vector<std::thread> helpers;
        // threads - 1 helpers plus the calling thread, so `threads` workers take ranges in all.
        for (int k = 1; k < threads; ++k)
            helpers.emplace_back(work);
        work();
        for (std::thread &th : helpers)
            th.join();
        const double cpu2 = processorSeconds();
        if (round == 0) {
            // Round 0 sets the reference sum, and each later round must reproduce it exactly.
            checksum = sum;
            continue;
        }
        if (sum != checksum) {
            std::fprintf(stderr, "the records differ from one round to the next\n");
            return 1;
        }
        scanCpu.push_back(cpu1 - cpu0);
        rangeCpu.push_back(cpu2 - cpu1);
        totalCpu.push_back(cpu2 - cpu0);
        totalS.push_back(seconds(t));
    }
    // The STL's bands of the same map, meshed and written, for scale.
    QTemporaryDir dir;
    std::vector<double> stlCpu;
    // Four runs with the first dropped. If the temporary folder is invalid or a write fails, the
    // list stays empty and 0 is printed instead of a median.
    for (int round = 0; round <= 3 && dir.isValid(); ++round) {
        const double cpu0 = processorSeconds();
        QString error;
        if (!builder.streamBinarySTL(dir.filePath("tile.stl"), {}, &error))
            break;
        if (round > 0)
            stlCpu.push_back(processorSeconds() - cpu0);
        QFile::remove(dir.filePath("tile.stl"));
    }
    std::printf("noisy %d x %d px mesh records, %d threads, ranges of %llu: first pass cpu "
                "%.3f s, ranges cpu %.3f s, total cpu %.3f s in %.3f s (medians of %d); STL "
                "bands meshed and written cpu %.3f s\n",
                w, h, threads, (unsigned long long)Step, median(scanCpu), median(rangeCpu),
                median(totalCpu), median(totalS), rounds,
                stlCpu.empty() ? 0.0 : median(stlCpu));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // Drops the program name so the remaining arguments can be read from index 0.
    args.removeFirst();
    QString mode = QStringLiteral("both");
    // The mode is taken only when the first argument names one, so "bench_threemf 800 600" keeps
    // the default "both" and reads the sizes.
    if (!args.isEmpty() && (args.first() == "both" || args.first() == "stl"
                            || args.first() == "3mf" || args.first() == "streamed"
                            || args.first() == "streamed-3mf" || args.first() == "records"))
        mode = args.takeFirst();
    const int w = args.size() >= 2 ? args.at(0).toInt() : 4000;
    const int h = args.size() >= 2 ? args.at(1).toInt() : 3000;
    const QString folder = args.size() >= 3 ? args.at(2) : QDir::currentPath();
    QTemporaryDir dir(folder + "/bench_threemf-XXXXXX");
    if (w <= 0 || h <= 0 || !dir.isValid()
        || (mode != "both" && mode != "stl" && mode != "3mf" && mode != "streamed"
            && mode != "streamed-3mf" && mode != "records")) {
        std::fprintf(stderr, "usage: bench_threemf [both|stl|3mf|streamed|streamed-3mf|records] "
                             "[WIDTH HEIGHT [FOLDER]]\n");
        return 2;
    }
    // The records mode never writes into the temporary folder. The streamed modes write into it.
    if (mode == "records")
        return records(w, h);
    if (mode.startsWith("streamed"))
        return streamed(w, h, dir.path(), mode == "streamed-3mf");

    const std::shared_ptr<HeightMap> map = makeMap(w, h);
    const libMesh::Mesh mesh = MeshBuilder(map->getDualHeightMapForLayer(0), 0, 0, 0.2f, 0.2f, 0,
                                           MeshBuilder::Options())
                                   .generateMesh();
    // The colour changes in the package come from the filament swaps, each giving a height with
    // its filament's colour and name.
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
    // Both writers share `error` through the reference capture. Whichever fails last leaves its
    // message there.
    const auto writeStl = [&] { return writeBinarySTL(stlPath, mesh.vertices, mesh.indices, &error); };
    const auto writePackage = [&] {
        return ThreeMf::writePart(packagePath, {&mesh.vertices, &mesh.indices}, "tile", changes,
                                  setup, &error);
    };

    // For "stl" and "3mf" the mesh is built before the clock starts, so only the single write is
    // timed.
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
        // Return values are not checked in the timed rounds. The warm-up round above has already
        // shown that both writers succeed.
        writeStl();
        const double s = seconds(t);
        t.restart();
        writePackage();
        const double p = seconds(t);
        stlS.push_back(s);
        packageS.push_back(p);
        // The verdict uses the median of the per-round ratios, each pairing an STL write with the
        // package write that follows it.
        ratio.push_back(p / s);
        std::printf("round %d: STL %.3f s, 3MF %.3f s\n", round + 1, s, p);
    }
    std::printf("\n%d x %d px tile: %zu vertices, %zu triangles\n", w, h, mesh.vertexCount(),
                mesh.triangleCount());
    // File sizes are read from the last round's outputs, which stay until the temporary folder is
    // deleted.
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
