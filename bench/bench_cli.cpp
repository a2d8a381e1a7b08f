// Whole runs of the command-line exporter, timed from outside like a user would see them:
//  - a noisy 4000 x 3000 image as one tile at 1 mm per pixel, against write_reference
//    writing the same number of bytes with 8 MiB write() calls (goal: at most 2 x);
//  - a flat-level 4000 x 3000 image as one tile: triangles, time and peak memory;
//  - a 100 x 100 image cut 50 x 50 against the same image as one tile (goal: at most 0.5 ms
//    more per tile);
//  - peak memory of the 12 MP single tiles (goal: not above 160 MB);
//  - the noisy tile as 3MF against the STL run (goal: at most 1.25 x), what the plate
//    package adds to the 3MF run (goal: at most 0.35 x of it), and the tile as both STL and
//    3MF (the 3MF made from the STL the host's job wrote, read back) against the STL run.
// Rounds are interleaved so that a drift of the machine's speed hits both sides alike; the
// medians are printed.
// Usage: bench_cli [ROUNDS [FOLDER]]   (default 5 rounds, folders below the current one)
//        bench_cli images FOLDER       only writes the three images there

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

extern char **environ;

namespace {

constexpr double kWriteRatioGoal = 2.0;
constexpr double kPerTileGoalMs = 0.5;
constexpr double kPeakGoalMb = 160.0;
constexpr double kThreeMfGoal = 1.25;   // 3MF run / STL run
constexpr double kPlateGoal = 0.35;     // (3MF + plate package run - 3MF run) / 3MF run
constexpr int kSmallCut = 50; // rows and columns of the small image's cut

struct Run
{
    double seconds = -1;
    double peakMb = 0;
    int exitCode = -1;
};

// Runs a program to its end; its wall time and its own peak resident memory.
Run runProgram(const QStringList &args)
{
    std::vector<QByteArray> bytes;
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.seconds = double(clock.nsecsElapsed()) / 1e9;
            run.peakMb = double(usage.ru_maxrss) * 1024.0 / 1e6; // ru_maxrss is in KiB
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

uint32_t hashOf(int x, int y)
{
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Terraces with noise on top: hardly a pixel has four level corners, merging cannot help.
QImage noisyImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double v = 0.5 + 0.25 * std::sin(x / 151.0) + 0.2 * std::cos(y / 97.0);
            const int terrace = std::clamp(int(v * 8), 0, 7) * 32;
            const int grey = std::clamp(terrace + int(hashOf(x, y) % 48) - 24, 0, 255);
            line[x] = qRgba(grey, grey, grey, 255);
        }
    }
    return image;
}

// Eight flat grey levels with clean borders, the usual relief print.
QImage flatImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double noise = (double(hashOf(x, y) & 0xffff) / 65535.0 - 0.5) * 0.0015;
            const double v = 0.5 + 0.2 * std::sin(x / 97.0 + 0.3 * std::sin(y / 41.0))
                    + 0.15 * std::cos(y / 73.0 + x / 211.0) + 0.1 * std::sin((x + y) / 43.0)
                    + noise;
            const int grey = std::clamp(int(v * 8), 0, 7) * 255 / 7;
            line[x] = qRgba(grey, grey, grey, 255);
        }
    }
    return image;
}

qint64 stlBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &f : QDir(folder + "/STLs").entryInfoList({"*.stl"}, QDir::Files))
        total += f.size();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == "images") {
        const QDir to(args.at(2));
        const bool ok = noisyImage(4000, 3000).save(to.filePath("noisy.png"))
                && flatImage(4000, 3000).save(to.filePath("flat.png"))
                && flatImage(100, 100).save(to.filePath("small.png"));
        return ok ? 0 : 1;
    }
    const int rounds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5;
    const QString folder = args.size() > 2 ? args.at(2) : QDir::currentPath();
    QTemporaryDir dir(folder + "/bench_cli-XXXXXX");
    const QString bin = QCoreApplication::applicationDirPath();
    const QString cli = bin + "/grandloom", reference = bin + "/write_reference";
    if (!dir.isValid() || !QFileInfo(cli).isExecutable() || !QFileInfo(reference).isExecutable()) {
        std::fprintf(stderr, "needs %s and %s, and a writable folder\n", qPrintable(cli),
                     qPrintable(reference));
        return 2;
    }
    const QString noisy = dir.filePath("noisy.png"), flat = dir.filePath("flat.png");
    const QString small = dir.filePath("small.png");
    if (!noisyImage(4000, 3000).save(noisy) || !flatImage(4000, 3000).save(flat)
        || !flatImage(100, 100).save(small)) {
        std::fprintf(stderr, "cannot write the images\n");
        return 2;
    }
    const auto export1 = [&](const QString &image, const QString &out, int rows, int cols,
                             double detail, const QStringList &more = {}) {
        QDir(out).removeRecursively();
        return runProgram(QStringList{cli, image, "-o", out, "--quiet", "--rows",
                                      QString::number(rows), "--cols", QString::number(cols),
                                      "--detail", QString::number(detail)}
                          + more);
    };
    const QString out = dir.filePath("out");

    // Noisy single tile against the plain writer of the same bytes.
    Run first = export1(noisy, out, 1, 1, 1.0);
    const qint64 bytes = stlBytes(out);
    if (first.exitCode != 0 || bytes == 0) {
        std::fprintf(stderr, "the export of the noisy image failed (exit %d)\n",
                     first.exitCode);
        return 1;
    }
    const QString plainFile = dir.filePath("plain.bin");
    std::vector<double> cliS, plainS, ratio, noisyPeak;
    for (int r = 0; r < rounds; ++r) {
        const Run a = export1(noisy, out, 1, 1, 1.0);
        const Run b = runProgram({reference, QString::number(bytes), plainFile});
        QFile::remove(plainFile);
        cliS.push_back(a.seconds);
        plainS.push_back(b.seconds);
        ratio.push_back(a.seconds / b.seconds);
        noisyPeak.push_back(a.peakMb);
        std::printf("noisy round %d: export %.3f s, plain write %.3f s\n", r + 1, a.seconds,
                    b.seconds);
    }
    QDir(out).removeRecursively();

    // The same tile as 3MF, and as 3MF with the plate package, against the STL run.
    std::vector<double> stlS, threeMfS, plateS, threeMfRatio, plateShare, threeMfPeak;
    std::vector<double> bothS, bothRatio, bothPeak;
    for (int r = 0; r < rounds; ++r) {
        const Run s = export1(noisy, out, 1, 1, 1.0, {"--format", "stl"});
        const Run t = export1(noisy, out, 1, 1, 1.0, {"--format", "3mf"});
        const Run p = export1(noisy, out, 1, 1, 1.0, {"--format", "3mf", "--project-3mf"});
        const Run b = export1(noisy, out, 1, 1, 1.0, {"--format", "both"});
        if (s.exitCode != 0 || t.exitCode != 0 || p.exitCode != 0 || b.exitCode != 0) {
            std::fprintf(stderr, "a 3MF export of the noisy image failed\n");
            return 1;
        }
        stlS.push_back(s.seconds);
        threeMfS.push_back(t.seconds);
        plateS.push_back(p.seconds);
        threeMfRatio.push_back(t.seconds / s.seconds);
        plateShare.push_back((p.seconds - t.seconds) / t.seconds);
        threeMfPeak.push_back(std::max(t.peakMb, p.peakMb));
        bothS.push_back(b.seconds);
        bothRatio.push_back(b.seconds / s.seconds);
        bothPeak.push_back(b.peakMb);
        std::printf("3MF round %d: STL %.3f s, 3MF %.3f s, 3MF + plate package %.3f s, both "
                    "%.3f s\n", r + 1, s.seconds, t.seconds, p.seconds, b.seconds);
    }
    qint64 packageBytes = 0;
    for (const QFileInfo &f : QDir(out + "/3MFs").entryInfoList({"*.3mf"}, QDir::Files))
        packageBytes += f.size();
    QDir(out).removeRecursively();

    // Flat-level single tile.
    std::vector<double> flatS, flatPeak;
    qint64 flatBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const Run a = export1(flat, out, 1, 1, 1.0);
        flatBytes = stlBytes(out);
        flatS.push_back(a.seconds);
        flatPeak.push_back(a.peakMb);
    }
    QDir(out).removeRecursively();

    // Per-tile cost: 50 x 50 tiles against one tile of the same small image.
    std::vector<double> oneS, hundredS;
    for (int r = 0; r < rounds; ++r) {
        oneS.push_back(export1(small, out, 1, 1, 1.0).seconds);
        hundredS.push_back(export1(small, out, kSmallCut, kSmallCut, 1.0).seconds);
    }
    QDir(out).removeRecursively();

    const int extraTiles = kSmallCut * kSmallCut - 1;
    const double perTileMs = (median(hundredS) - median(oneS)) / extraTiles * 1e3;
    const double peak = std::max(*std::max_element(noisyPeak.begin(), noisyPeak.end()),
                                 *std::max_element(flatPeak.begin(), flatPeak.end()));
    std::printf("\nmedians of %d interleaved rounds\n", rounds);
    std::printf("noisy 4000 x 3000, one tile: export %.3f s, STL %.1f MB; plain 8 MiB writes "
                "of the same bytes %.3f s\n", median(cliS), double(bytes) / 1e6,
                median(plainS));
    std::printf("BAR noisy export / plain write %.2f x (median of the pairs), goal <= %.1f: "
                "%s\n", median(ratio), kWriteRatioGoal,
                median(ratio) <= kWriteRatioGoal ? "met" : "MISSED");
    std::printf("noisy 4000 x 3000 as 3MF: STL run %.3f s, 3MF run %.3f s (package %.1f MB), "
                "3MF + plate package %.3f s, peak %.0f MB\n", median(stlS), median(threeMfS),
                double(packageBytes) / 1e6, median(plateS),
                *std::max_element(threeMfPeak.begin(), threeMfPeak.end()));
    std::printf("BAR 3MF run / STL run %.2f x (median of the rounds), goal <= %.2f: %s\n",
                median(threeMfRatio), kThreeMfGoal,
                median(threeMfRatio) <= kThreeMfGoal ? "met" : "MISSED");
    std::printf("BAR plate package adds %.2f x of the 3MF run (median of the rounds), goal <= "
                "%.2f: %s\n", median(plateShare), kPlateGoal,
                median(plateShare) <= kPlateGoal ? "met" : "MISSED");
    std::printf("both STL and 3MF: %.3f s, %.2f x the STL run (median of the rounds), peak "
                "%.0f MB (the STL read back, mapped)\n", median(bothS), median(bothRatio),
                *std::max_element(bothPeak.begin(), bothPeak.end()));
    std::printf("flat-level 4000 x 3000, one tile: export %.3f s, %.2f M triangles, STL "
                "%.1f MB\n", median(flatS), double(flatBytes - 84) / 50 / 1e6,
                double(flatBytes) / 1e6);
    std::printf("100 x 100 image: one tile %.1f ms, cut %d x %d %.1f ms\n", median(oneS) * 1e3,
                kSmallCut, kSmallCut, median(hundredS) * 1e3);
    std::printf("BAR extra time per tile %.2f ms ((%d x %d - one tile) / %d), goal <= %.1f: "
                "%s\n", perTileMs, kSmallCut, kSmallCut, extraTiles, kPerTileGoalMs,
                perTileMs <= kPerTileGoalMs ? "met" : "MISSED");
    std::printf("BAR peak memory of the 12 MP single tiles: noisy %.0f MB, flat %.0f MB "
                "(largest of the rounds), goal <= %.0f: %s\n",
                *std::max_element(noisyPeak.begin(), noisyPeak.end()),
                *std::max_element(flatPeak.begin(), flatPeak.end()), kPeakGoalMb,
                peak <= kPeakGoalMb ? "met" : "MISSED");
    return 0;
}
