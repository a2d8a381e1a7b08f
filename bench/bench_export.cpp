// Tiled export against one whole-image mesh: a 3000 x 1500 image at 0.2 mm/px, cut 3 x 2 and
// written through the worker's own meshing (no planned jobs), compared with meshing and
// writing the whole image as one STL. Each measurement runs in its own process so that the
// peak memory figures are its own.
//
//   bench_export            runs both, prints times, peak memory and the ratios
//   bench_export single     one whole-image mesh (prints "time_ms peak_kb")
//   bench_export tiled      the tiled export (prints "time_ms peak_kb tiles_written")

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>

#include "export/ExportRoutine.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "host/StlWriter.h"
#include "runtime/TintavorHost.h"
#include "state/ImageTilerState.h"

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 1500;
constexpr double kDetailMm = 0.2;
constexpr int kRows = 2;
constexpr int kCols = 3;
constexpr double kPollPerTileS = 0.15;

// A busy relief: colour sweeps and luminance waves, so the mesh has many levels to follow.
QImage benchImage()
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double wave = 0.5 + 0.25 * std::sin(x / 37.0) * std::cos(y / 53.0)
                + 0.2 * std::cos(std::hypot(x - 1100.0, y - 700.0) / 29.0);
            const int v = std::clamp(int(wave * 255), 0, 255);
            line[x] = qRgba(v, (v + x / 12) % 256, (255 - v + y / 6) % 256, 255);
        }
    }
    return image;
}

long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int runSingle()
{
    const QImage image = benchImage();
    QTemporaryDir dir;
    const ReliefSettings relief;

    QElapsedTimer clock;
    clock.start();
    const auto heightMap = HeightMap::fromImage(image, relief);
    MeshBuilder::Options options;
    options.optionsScalar = float(relief.baseMm);
    const MeshBuilder builder(heightMap->getDualHeightMapForLayer(0), 0, 0, float(kDetailMm),
                              float(kDetailMm), float(relief.layerMm), options);
    const libMesh::Mesh mesh = builder.generateMesh();
    QString error;
    if (!writeBinarySTL(dir.filePath("whole.stl"), mesh.vertices, mesh.indices, &error)) {
        std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%lld %ld\n", clock.elapsed(), peakKb());
    return 0;
}

int runTiled()
{
    const QImage image = benchImage();
    QTemporaryDir dir;
    const QSizeF sizeMm(kWidth * kDetailMm, kHeight * kDetailMm);

    TintavorHost host;
    host.setPlanningEnabled(false); // every tile takes the worker's own meshing
    host.setProjectName(QStringLiteral("Bench"));
    host.setOutputFolder(dir.path());
    host.setDetailMm(kDetailMm);
    host.loadImage(sizeMm, image);
    if (!host.waitForMesh(120000))
        return 1;
    // As after a user has loaded a project and set up the export: the host is idle.
    host.waitForBackgroundWork();

    ImageTilerState state;
    state.setImage(image, false);
    state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
    state.setRows(kRows);
    state.setCols(kCols);
    state.setOverallSizeMm(sizeMm);

    TileExportReport report;
    ExportRoutine::Request request;
    request.host = &host;
    request.state = &state;
    request.hostImage = image;
    request.hostSizeMm = sizeMm;
    request.hostDetailMm = float(kDetailMm);
    request.report = &report;

    QElapsedTimer clock;
    clock.start();
    ExportRoutine::run(request);
    const qint64 ms = clock.elapsed();
    host.waitForMesh(120000);

    // The host's own project write (it embeds the image, encoded in the background after a
    // load), timed alone after the export, to show its share of the export.
    QElapsedTimer projectClock;
    projectClock.start();
    host.saveProject(dir.filePath(QStringLiteral("probe.tvp")), QJsonObject());
    const qint64 projectMs = projectClock.elapsed();
    QFile::remove(dir.filePath(QStringLiteral("probe.tvp")));
    std::printf("%lld %ld %d %lld\n", ms, peakKb(), report.count(TileOutcome::Status::Written),
                projectMs);
    return 0;
}

bool measure(const QString &mode, QList<double> *figures)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed\n", qPrintable(mode));
        return false;
    }
    figures->clear();
    for (const QByteArray &part : child.readAllStandardOutput().simplified().split(' '))
        figures->append(part.toDouble());
    return figures->size() >= 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.info=false");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1 && args[1] == QLatin1String("single"))
        return runSingle();
    if (args.size() > 1 && args[1] == QLatin1String("tiled"))
        return runTiled();

    // Best of three for time; memory of the same runs (it hardly varies).
    double singleMs = 1e300, tiledMs = 1e300, singleKb = 0, tiledKb = 0, written = 0;
    double projectMs = 0;
    for (int i = 0; i < 3; ++i) {
        QList<double> single, tiled;
        if (!measure(QStringLiteral("single"), &single) || !measure(QStringLiteral("tiled"), &tiled))
            return 1;
        singleMs = std::min(singleMs, single[0]);
        singleKb = std::max(singleKb, single[1]);
        if (tiled[0] < tiledMs)
            projectMs = tiled.value(3);
        tiledMs = std::min(tiledMs, tiled[0]);
        tiledKb = std::max(tiledKb, tiled[1]);
        written = tiled.value(2);
    }

    const int tiles = kRows * kCols;
    const double allowedMs = 1.25 * singleMs + kPollPerTileS * 1000 * tiles;
    std::printf("Image %d x %d px at %.1f mm/px, %d x %d tiles (%d of %d written), fallback\n",
                kWidth, kHeight, kDetailMm, kCols, kRows, int(written), tiles);
    std::printf("whole image, one STL : %8.0f ms   peak %7.1f MB\n", singleMs, singleKb / 1024);
    std::printf("tiled export         : %8.0f ms   peak %7.1f MB\n", tiledMs, tiledKb / 1024);
    std::printf("time   : tiled / whole = %.2f; allowed %.0f ms (1.25 x whole + %.2f s x %d "
                "tiles), used %.0f%% -> %s\n",
                tiledMs / singleMs, allowedMs, kPollPerTileS, tiles,
                100.0 * tiledMs / allowedMs, tiledMs <= allowedMs ? "ok" : "OVER");
    std::printf("         of which the host's project file write (image embedded): about %.0f ms; "
                "without it %.0f ms, used %.0f%%\n",
                projectMs, tiledMs - projectMs, 100.0 * (tiledMs - projectMs) / allowedMs);
    std::printf("memory : tiled / whole = %.2f (limit 1.50) -> %s\n", tiledKb / singleKb,
                tiledKb <= 1.5 * singleKb ? "ok" : "OVER");
    return 0;
}
