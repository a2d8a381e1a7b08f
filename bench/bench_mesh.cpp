// Meshing and STL writing of a large relief, against a plain buffered write of the same bytes.
// Usage: bench_mesh [WIDTH HEIGHT [FOLDER]]   (default 4000 x 3000, output in the build tree)

#include "BenchRelief.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "host/StlWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Peak resident memory in bytes since the last resetPeak(), from VmHWM; falls back to the
// process's lifetime peak where the counter cannot be reset.
bool g_peakResettable = false;

// Returns the number that follows `field` in /proc/self/status, in kB as the kernel prints it, or
// -1 when the file cannot be opened or no line starts with `field`.
long readStatusKb(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof(line), f)) {
        if (std::strncmp(line, field, n) == 0) {
            // Skips the one character after the field name. atol then skips the blanks and stops
            // at " kB", so "VmHWM:\t  123456 kB" gives 123456.
            kb = std::atol(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

void resetPeak()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    // Writing "5" to clear_refs resets the kernel's peak resident size (VmHWM) to the current
    // resident size. The flag is set only when the file opened and the write was accepted, so
    // peakBytes() knows which counter it may trust.
    g_peakResettable = f && std::fputs("5", f) >= 0;
    if (f)
        std::fclose(f);
}

// With a resettable counter this is the peak since the last resetPeak(). Otherwise it is
// ru_maxrss, which Linux reports in kilobytes and which never goes down, so later rounds may
// report an earlier round's peak.
double peakBytes()
{
    if (g_peakResettable)
        return double(readStatusKb("VmHWM:")) * 1024.0;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) * 1024.0;
}

double currentBytes()
{
    // Current resident size, taken before resetPeak() so that a round's figure is peak minus
    // start.
    return double(readStatusKb("VmRSS:")) * 1024.0;
}

using BenchRelief::makeMap;
using BenchRelief::seconds;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Width and height are read only when both are given, since args[0] is the program. A single
    // argument falls back to 4000 x 3000, and a non-number becomes 0, which the check below
    // rejects.
    const int w = args.size() > 2 ? args.at(1).toInt() : 4000;
    const int h = args.size() > 2 ? args.at(2).toInt() : 3000;
    const QString folder = args.size() > 3 ? args.at(3) : QDir::currentPath();
    // QTemporaryDir fills in the XXXXXX and deletes the folder with its files when main returns.
    QTemporaryDir dir(folder + "/bench_mesh-XXXXXX");
    if (w <= 0 || h <= 0 || !dir.isValid()) {
        std::fprintf(stderr, "usage: bench_mesh [WIDTH HEIGHT [FOLDER]]\n");
        return 2;
    }

    // A 300 x 300 tile, the size of a typical export tile.
    {
        // Only generateMesh() is timed here. Building the map and its dual height map happens
        // before the clock starts.
        const auto dual = makeMap(300, 300)->getDualHeightMapForLayer(0);
        QElapsedTimer t;
        t.start();
        const libMesh::Mesh mesh =
                MeshBuilder(dual, 0, 0, 0.2f, 0.2f, 0, MeshBuilder::Options()).generateMesh();
        std::printf("300 x 300 tile: %zu triangles meshed in %.1f ms\n", mesh.triangleCount(),
                    seconds(t) * 1e3);
    }

    // The same number of bytes through one plain buffered stdio stream, without and with the
    // flush to disk that the STL writer does before its rename.
    const auto plainWrite = [&dir](qint64 bytes, bool sync) {
        const QByteArray path = dir.filePath("plain.bin").toLocal8Bit();
        // A 1 MiB block is written repeatedly. For 2.5 MB that is two full blocks and a final
        // partial one.
        std::vector<char> block(1 << 20, 'x');
        QElapsedTimer pt;
        pt.start();
        FILE *f = std::fopen(path.constData(), "wb");
        // A file that cannot be opened yields -1 s, not an error.
        if (!f)
            return -1.0;
        for (qint64 left = bytes; left > 0;) {
            const size_t n = size_t(std::min<qint64>(left, qint64(block.size())));
            std::fwrite(block.data(), 1, n, f);
            left -= qint64(n);
        }
        // fflush moves stdio's buffer into the kernel first. Without it, fsync would not cover the
        // buffered tail.
        std::fflush(f);
        if (sync)
            ::fsync(fileno(f));
        std::fclose(f);
        const double s = seconds(pt);
        // The file is removed after the clock is read, so deleting it is not part of the figure.
        std::remove(path.constData());
        return s;
    };
    // Memory and page cache that this process touches for the first time are slow to hand out
    // on some machines (virtual machines above all), and other work on the machine disturbs
    // single runs: a throw-away round first, then several rounds, each figure's best and
    // median printed.
    const auto dual = makeMap(w, h)->getDualHeightMapForLayer(0);
    // One builder serves every round, so each round times generateMesh() alone and not the
    // builder's construction.
    const MeshBuilder builder(dual, 0, 0, 0.2f, 0.2f, 0, MeshBuilder::Options());
    {
        const libMesh::Mesh warm = builder.generateMesh();
        // A binary STL is an 80-byte header plus a 4-byte count, then 50 bytes per triangle. One
        // million triangles is 50,000,084 bytes, the same size the real write will produce.
        plainWrite(qint64(84 + 50 * warm.triangleCount()), false);
    }

    const int rounds = 5;
    std::vector<double> buildS, writeS, totalS, plainS, plainSyncS, ratio, ratioSync, peakRatio;
    std::vector<double> streamS, streamRatio;
    double streamPeak = 0;
    size_t vertices = 0, triangles = 0;
    qint64 bytes = 0;
    double arrays = 0, peakAbove = 0;
    for (int round = 0; round < rounds; ++round) {
        // Read before the reset, so `above` below is how far the peak rose over what was resident
        // when the round began.
        const double rssBefore = currentBytes();
        resetPeak();
        QElapsedTimer t;
        t.start();
        libMesh::Mesh mesh = builder.generateMesh();
        const double b = seconds(t);
        const QString stlPath = dir.filePath("relief.stl");
        QString error;
        t.restart();
        if (!writeBinarySTL(stlPath, mesh.vertices, mesh.indices, &error)) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
            return 1;
        }
        const double wr = seconds(t);
        // This covers the mesh arrays together with whatever generateMesh() and writeBinarySTL()
        // held at their peak.
        const double above = peakBytes() - rssBefore;
        // The real file size drives the plain writes and the check on the streamed file.
        bytes = QFileInfo(stlPath).size();
        QFile::remove(stlPath);
        vertices = mesh.vertexCount();
        triangles = mesh.triangleCount();
        // Capacity rather than size, at four bytes per element, so the figure counts the slack the
        // vectors reserved.
        arrays = double(mesh.vertices.capacity() + mesh.indices.capacity()) * 4.0;
        // The mesh is replaced before the streamed pass measures its start, so the whole mesh does
        // not count toward that pass's resident memory.
        mesh = libMesh::Mesh();

        // The same file streamed band by band, as the host's STL jobs write it.
        const double rssBeforeStream = currentBytes();
        resetPeak();
        t.restart();
        if (!builder.streamBinarySTL(stlPath, libMesh::Mesh(), &error)) {
            std::fprintf(stderr, "streamed write failed: %s\n", qPrintable(error));
            return 1;
        }
        const double st = seconds(t);
        // The largest peak over all rounds is kept.
        streamPeak = std::max(streamPeak, peakBytes() - rssBeforeStream);
        // Only the byte count is compared, not the contents.
        if (QFileInfo(stlPath).size() != bytes) {
            std::fprintf(stderr, "the streamed STL has another size\n");
            return 1;
        }
        QFile::remove(stlPath);

        const double p = plainWrite(bytes, false);
        const double ps = plainWrite(bytes, true);
        streamS.push_back(st);
        // Both streamed ratios are taken against the unsynced plain write of the same round.
        streamRatio.push_back(st / p);
        buildS.push_back(b);
        writeS.push_back(wr);
        totalS.push_back(b + wr);
        plainS.push_back(p);
        plainSyncS.push_back(ps);
        ratio.push_back((b + wr) / p);
        ratioSync.push_back((b + wr) / ps);
        peakRatio.push_back(above / arrays);
        peakAbove = std::max(peakAbove, above);
        std::printf("round %d: build %.3f s, STL write %.3f s, streamed %.3f s, plain %.3f s, "
                    "plain + fsync %.3f s\n", round + 1, b, wr, st, p, ps);
    }

    // Both lambdas take the vector by copy, so sorting for the median leaves the per-round order
    // intact. With 5 rounds the median is element 2. For an even count it would be the upper
    // middle element.
    const auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double mb = double(bytes) / 1e6;
    std::printf("\nheight map %d x %d: %zu vertices, %zu triangles, STL %.1f MB\n", w, h,
                vertices, triangles, mb);
    std::printf("                          best      median\n");
    std::printf("mesh build            %7.3f s  %7.3f s  = %.1f M triangles/s (best)\n",
                best(buildS), median(buildS), double(triangles) / best(buildS) / 1e6);
    std::printf("STL write             %7.3f s  %7.3f s  = %.0f MB/s (best; temporary file "
                "renamed into place)\n", best(writeS), median(writeS), mb / best(writeS));
    std::printf("plain write           %7.3f s  %7.3f s  = %.0f MB/s (best; not flushed)\n",
                best(plainS), median(plainS), mb / best(plainS));
    std::printf("plain write + fsync   %7.3f s  %7.3f s  = %.0f MB/s (best)\n",
                best(plainSyncS), median(plainSyncS), mb / best(plainSyncS));
    // Two views of the ratio: the best and median of the per-round ratios, and in parentheses the
    // best total divided by the best plain write, which may come from different rounds.
    std::printf("ratio (build + STL write) / plain write          %5.2f     %5.2f  "
                "(goal <= 2.0; best totals / best plain: %.2f)\n",
                best(ratio), median(ratio), best(totalS) / best(plainS));
    std::printf("ratio (build + STL write) / (plain write + fsync) %5.2f     %5.2f  "
                "(best totals / best plain: %.2f)\n",
                best(ratioSync), median(ratioSync), best(totalS) / best(plainSyncS));
    std::printf("streamed mesh + STL   %7.3f s  %7.3f s  = %.2f x plain write (median of the "
                "rounds' ratios; goal <= 2.0: %s)\n",
                best(streamS), median(streamS), median(streamRatio),
                median(streamRatio) <= 2.0 ? "met" : "MISSED");
    std::printf("streamed: peak memory above the start %.1f MB (%s; no mesh arrays)\n",
                streamPeak / 1e6, g_peakResettable ? "VmHWM" : "ru_maxrss");
    // The largest peak over all rounds is divided by the last round's arrays. The meshes are the
    // same each round, so their arrays should be too.
    std::printf("mesh arrays %.1f MB; peak memory above the start of a round %.1f MB (%s) = "
                "%.2f x the arrays (goal <= 1.3)\n",
                arrays / 1e6, peakAbove / 1e6, g_peakResettable ? "VmHWM" : "ru_maxrss",
                peakAbove / arrays);
    return 0;
}
