// Level areas of the top merged into larger pieces, on an image of a few flat grey levels (the
// usual relief print): triangle count, volume and admesh's verdict against the full-resolution
// mesh of the same image. Then a noisy image, where merging cannot pay and is skipped: the
// default mesh against the full-resolution one, time and triangles.
// Usage: bench_flatmesh [WIDTH HEIGHT [IMAGE.png]]   (default 4000 x 3000)
// With IMAGE.png the generated image is also saved there (for whole-program runs).

#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "host/StlWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kTriangleGoal = 2.6e6; // half a lossless peer's count on 4000 x 3000
constexpr double kVolumeGoal = 1e-6;    // relative

// Eight grey levels over smooth shapes with ragged borders, as a posterised photo gives.
QImage flatLevelImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            uint32_t hash = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
            hash ^= hash >> 13;
            hash *= 0x5bd1e995u;
            hash ^= hash >> 15;
            const double noise = (double(hash & 0xffff) / 65535.0 - 0.5) * 0.0015;
            const double v = 0.5 + 0.2 * std::sin(x / 97.0 + 0.3 * std::sin(y / 41.0))
                    + 0.15 * std::cos(y / 73.0 + x / 211.0) + 0.1 * std::sin((x + y) / 43.0)
                    + noise;
            const int q = std::clamp(int(v * 8), 0, 7);
            const int grey = q * 255 / 7;
            line[x] = qRgba(grey, grey, grey, 255);
        }
    }
    return image;
}

double volumeOf(const libMesh::Mesh &mesh)
{
    double volume = 0;
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        const float *a = mesh.vertices.data() + size_t(mesh.indices[3 * t]) * 3;
        const float *b = mesh.vertices.data() + size_t(mesh.indices[3 * t + 1]) * 3;
        const float *c = mesh.vertices.data() + size_t(mesh.indices[3 * t + 2]) * 3;
        volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1])
                   - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0])
                   + double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]))
                / 6.0;
    }
    return volume;
}

// admesh's counts of what it had to repair, or -1 when it did not run.
int admeshRepairs(const QString &path, QString *summary)
{
    const QString admesh = QStandardPaths::findExecutable("admesh");
    if (admesh.isEmpty()) {
        *summary = "admesh not installed";
        return -1;
    }
    QProcess p;
    p.start(admesh, {path});
    if (!p.waitForFinished(600000))
        return -1;
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const auto number = [&out](const QString &label) {
        const QRegularExpression re(QRegularExpression::escape(label) + R"(\s*:\s*(\d+))");
        const auto m = re.match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const int edges = number("Edges fixed");
    int facets = 0;
    for (const char *label : {"Facets removed", "Facets added", "Facets reversed",
                              "Normals fixed", "Degenerate facets"})
        facets += number(label);
    *summary = QString("edges fixed %1, facets changed %2 (goal 0 and 0), backwards edges %3")
                       .arg(edges)
                       .arg(facets)
                       .arg(number("Backwards edges"));
    return edges + facets;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int w = args.size() > 2 ? args.at(1).toInt() : 4000;
    const int h = args.size() > 2 ? args.at(2).toInt() : 3000;
    if (w <= 0 || h <= 0) {
        std::fprintf(stderr, "usage: bench_flatmesh [WIDTH HEIGHT [IMAGE.png]]\n");
        return 2;
    }
    const QImage image = flatLevelImage(w, h);
    if (args.size() > 3 && !image.save(args.at(3))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args.at(3)));
        return 2;
    }
    const auto map = HeightMap::fromImage(image, ReliefSettings());
    const auto dual = map->getDualHeightMapForLayer(0);

    MeshBuilder::Options merged, full;
    full.fullResolution = true;
    QElapsedTimer t;
    t.start();
    const libMesh::Mesh a = MeshBuilder(dual, 0, 0, 1, 1, 0, merged).generateMesh();
    const double mergedS = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    libMesh::Mesh b = MeshBuilder(dual, 0, 0, 1, 1, 0, full).generateMesh();
    const double fullS = double(t.nsecsElapsed()) / 1e9;

    const double va = volumeOf(a), vb = volumeOf(b);
    const double rel = std::fabs(va - vb) / vb;
    const double triangles = double(a.triangleCount());
    // Share of top cells whose four corners are level (all nine pixels around them equal).
    size_t levelCells = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool same = true;
            for (int dy = -1; dy <= 1 && same; ++dy)
                for (int dx = -1; dx <= 1 && same; ++dx) {
                    const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                    same = map->level(xx, yy) == map->level(x, y);
                }
            levelCells += same;
        }
    }
    std::printf("%d x %d px, 8 grey levels, 1 mm per pixel, %.1f %% of the top cells level\n",
                w, h, 100.0 * double(levelCells) / double(w) / double(h));
    std::printf("full resolution: %.2f M triangles, meshed in %.3f s\n",
                double(b.triangleCount()) / 1e6, fullS);
    b = libMesh::Mesh();
    std::printf("merged:          %.2f M triangles, meshed in %.3f s\n", triangles / 1e6,
                mergedS);
    std::printf("BAR triangles %.3f M, goal <= %.1f M: %s\n", triangles / 1e6,
                kTriangleGoal / 1e6, triangles <= kTriangleGoal ? "met" : "MISSED");
    std::printf("BAR volume %.6f vs full %.6f mm3, relative difference %.2e, goal <= %.0e: %s\n",
                va, vb, rel, kVolumeGoal, rel <= kVolumeGoal ? "met" : "MISSED");

    QTemporaryDir dir;
    const QString path = dir.filePath("flat.stl");
    QString error;
    if (!writeBinarySTL(path, a.vertices, a.indices, &error)) {
        std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("STL %.1f MB\n", double(QFileInfo(path).size()) / 1e6);
    QString summary;
    const int repairs = admeshRepairs(path, &summary);
    std::printf("BAR admesh: %s: %s\n", qPrintable(summary),
                repairs == 0 ? "met" : repairs < 0 ? "NOT RUN" : "MISSED");

    // Terraces with noise on top: hardly a pixel is level.
    QImage noisy(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(noisy.scanLine(y));
        for (int x = 0; x < w; ++x) {
            uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
            n ^= n >> 13;
            n *= 0x5bd1e995u;
            n ^= n >> 15;
            const double v = 0.5 + 0.25 * std::sin(x / 151.0) + 0.2 * std::cos(y / 97.0);
            const int grey = std::clamp(std::clamp(int(v * 8), 0, 7) * 32 + int(n % 48) - 24,
                                        0, 255);
            line[x] = qRgba(grey, grey, grey, 255);
        }
    }
    const auto noisyDual =
            HeightMap::fromImage(noisy, ReliefSettings())->getDualHeightMapForLayer(0);
    // Interleaved rounds, the best of each: the first touch of the arrays' memory and other
    // work on the machine would otherwise decide the figures.
    size_t noisyDefault = 0, noisyFull = 0;
    double noisyDefaultS = 1e9, noisyFullS = 1e9;
    for (int round = 0; round < 3; ++round) {
        t.restart();
        noisyFull = MeshBuilder(noisyDual, 0, 0, 1, 1, 0, full).generateMesh().triangleCount();
        noisyFullS = std::min(noisyFullS, double(t.nsecsElapsed()) / 1e9);
        t.restart();
        noisyDefault = MeshBuilder(noisyDual, 0, 0, 1, 1, 0, merged).generateMesh().triangleCount();
        noisyDefaultS = std::min(noisyDefaultS, double(t.nsecsElapsed()) / 1e9);
    }
    std::printf("noisy %d x %d px: default %.2f M triangles in %.3f s, full resolution %.2f M "
                "in %.3f s (best of 3; merging %s)\n", w, h, double(noisyDefault) / 1e6,
                noisyDefaultS, double(noisyFull) / 1e6, noisyFullS,
                noisyDefault == noisyFull ? "skipped" : "done");
    return 0;
}
