// grandloom: the headless tiled exporter. Runs the stand-in host without a window, applies the
// command line's tiling settings and runs the same export as the plug-in's menu command.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "CliOptions.h"
#include "export/ExportRoutine.h"
#include "host/IOptionsSession.h"
#include "runtime/ImageFiles.h"
#include "runtime/TintavorHost.h"
#include "state/ImageTilerState.h"

namespace {

enum ExitCode { ExitOk = 0, ExitIncomplete = 1, ExitUsage = 2, ExitCancelled = 130 };

volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int)
{
    g_interrupted = 1;
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

void printErr(const QString &text)
{
    std::fputs(qPrintable(text), stderr);
    std::fflush(stderr);
}

// What is shown is chosen by log category: the export's and the host's lines (grandloom.*,
// tintavor.*) down to info, their debug output with --verbose, Qt's own categories only from
// warnings and only with --verbose; --quiet leaves errors. These are the weakest rules:
// QT_LOGGING_RULES and the other usual Qt logging settings override them.
QString logRules(const CliOptions &options)
{
    if (options.quiet)
        return QStringLiteral("*.debug=false\n*.info=false\n*.warning=false");
    if (options.verbose)
        return QStringLiteral("*.debug=false\n*.info=false\n"
                              "grandloom.*=true\ntintavor.*=true");
    return QStringLiteral("*.debug=false\n*.info=false\n*.warning=false\n"
                          "grandloom.*=true\ntintavor.*=true\n"
                          "grandloom.*.debug=false\ntintavor.*.debug=false");
}

// Every message that its category lets through is printed.
void messageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // On a terminal the line may hold the progress bar: clear it first.
    static const bool terminal = isatty(STDERR_FILENO);
    printErr((terminal ? QStringLiteral("\r\033[K") : QString()) + message + QLatin1Char('\n'));
}

int usageError(const QString &reason)
{
    printErr(QStringLiteral("grandloom: %1\n").arg(reason));
    return ExitUsage;
}

// Headless by default; a platform the user chose is kept.
void chooseHeadlessPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// `png` receives the file's bytes when they are a PNG of exactly the image read, so that the
// project file can carry them without compressing the image again.
bool loadImage(const QString &path, QImage *image, QByteArray *png, QString *error)
{
    // A folder, a missing file, an image too large for this machine, or a truncated or
    // damaged one is named plainly.
    QString reason;
    QByteArray bytes;
    QByteArray format;
    bool turned = false;
    if (!ImageFiles::read(path, image, &reason, &bytes, &format, &turned)) {
        *error = QStringLiteral("cannot read image '%1': %2").arg(path, reason);
        return false;
    }
    if (format == "png" && !turned)
        *png = std::move(bytes);
    return true;
}

// The output folder must be a folder, or creatable below the nearest one that exists. Nothing
// is created here: the export creates it once every check has passed.
bool checkOutputDir(const QString &path, QString *error)
{
    QFileInfo info(QDir(path).absolutePath());
    if (info.exists() && !info.isDir()) {
        *error = QStringLiteral("output '%1' exists and is not a folder").arg(path);
        return false;
    }
    while (!info.exists() && !info.isRoot())
        info.setFile(info.absolutePath());
    if (!info.isDir()) {
        *error = QStringLiteral("cannot create output folder '%1': %2 is not a folder")
                     .arg(path, info.filePath());
        return false;
    }
    if (!info.isWritable()) {
        *error = QStringLiteral("cannot write into output folder '%1'").arg(info.filePath());
        return false;
    }
    return true;
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

/// Prints the tiles as they end: a line each, or one live bar on a terminal.
class ProgressPrinter
{
public:
    explicit ProgressPrinter(bool terminal) : m_terminal(terminal) { m_clock.start(); }

    void tileDone(const TileOutcome &o, int total)
    {
        static const char *const kStatus[] = {"written", "skipped", "FAILED"};
        const QString status = QLatin1String(kStatus[int(o.status)])
            + (o.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(o.reason));
        if (!m_terminal) {
            printErr(QStringLiteral("[%1/%2] %3: %4, %5 (total %6)\n")
                         .arg(o.index).arg(total).arg(o.name, status, seconds(o.elapsedMs),
                                                      seconds(m_clock.elapsed())));
            return;
        }
        constexpr int kWidth = 30;
        const int filled = total > 0 ? o.index * kWidth / total : kWidth;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(kWidth - filled, '.');
        // Skips and failures stay on screen; the bar line is rewritten.
        if (o.status != TileOutcome::Status::Written)
            printErr(QStringLiteral("\r\033[K%1: %2\n").arg(o.name, status));
        printErr(QStringLiteral("\r\033[K[%1] %2/%3 %4 %5")
                     .arg(bar).arg(o.index).arg(total).arg(o.name, seconds(m_clock.elapsed())));
        if (o.index == total)
            printErr(QStringLiteral("\n"));
    }

private:
    bool m_terminal;
    QElapsedTimer m_clock;
};

void configureSessions(TintavorHost &host, QObject *owner, const CliOptions &options,
                       const QString &outputDir, QList<IOptionsSession *> *sessions)
{
    const QJsonObject defaults{{QStringLiteral("save_in_folder"), true}};
    *sessions = host.discoverSessions({QStringLiteral("mesh.*"), QStringLiteral("output.*")},
                                      owner, owner, nullptr, defaults, SessionDiscoveryPolicy());
    for (IOptionsSession *session : std::as_const(*sessions)) {
        QObject *settings = session->settingsObject();
        if (!settings || session->id() != QLatin1String("output.stl"))
            continue;
        settings->setProperty("outputFolder", outputDir);
        settings->setProperty("projectName", ExportRoutine::fileSafeProjectName(options.name));
        settings->setProperty("saveProjectInFolder", false);
    }
}

int runExport(const CliOptions &options, const QImage &image, const QByteArray &png)
{
    ImageTilerState state;
    Cli::applyToState(options, image, &state);

    const QString outputDir = QDir(options.outputDir).absolutePath();

    TintavorHost host;
    // The project file then carries the tiling settings, as it does from the app.
    host.registerProjectJsonState(&state);
    ReliefSettings relief = host.reliefSettings();
    if (options.baseMm)
        relief.baseMm = *options.baseMm;
    if (options.layerMm)
        relief.layerMm = *options.layerMm;
    if (options.levels)
        relief.levels = *options.levels;
    relief.fullResolution = options.fullResolution;
    host.setReliefSettings(relief);
    // Keys asked for here that this cut or relief cannot have are refused before anything is
    // made (kept in a project's settings, they are only left off, and the summary says why).
    if (options.seamKeys && SeamKeys::Shape(*options.seamKeys) != SeamKeys::Shape::None) {
        const SeamKeys::Shape shape = SeamKeys::Shape(*options.seamKeys);
        QString refusal;
        if (state.splitMode() == ImageTilerState::SplitMode::Checkerboard)
            refusal = QStringLiteral("checkerboard tiles stand alone; seam keys join the tiles "
                                     "of a grid or manual cut");
        else if (const SeamKeys::Sizing size = SeamKeys::sizeFor(shape, relief.baseMm); !size.ok)
            refusal = size.refusal;
        if (!refusal.isEmpty()) {
            printErr(QStringLiteral("grandloom: --seam-keys %1: %2\n")
                         .arg(SeamKeys::shapeName(shape), refusal));
            return ExitUsage;
        }
    }
    if (options.border)
        host.setBorder(true, float(options.border->width()), float(options.border->height()));
    host.setPlanningEnabled(!options.noPlan);
    host.setProjectName(options.name);
    host.setOutputFolder(outputDir);
    if (options.filaments)
        host.setFilaments(*options.filaments);

    // The host holds the whole image as its project first, as it would in the app.
    const QSizeF hostSize(image.width() * state.detailMm(), image.height() * state.detailMm());
    host.setDetailMm(state.detailMm());
    host.setImageEncoding(image, png);
    host.loadImage(hostSize, image);
    if (!host.waitForMesh()) {
        printErr(QStringLiteral("grandloom: the host did not build the image's mesh\n"));
        return ExitUsage;
    }
    state.setHostProjectSizeMm(hostSize);

    QObject owner;
    ExportRoutine::Request request;
    request.host = &host;
    request.state = &state;
    configureSessions(host, &owner, options, outputDir, &request.activeSessions);
    request.hostImage = host.currentImage();
    request.hostSizeMm = QSizeF(host.projectWidthMm(), host.projectHeightMm());
    request.hostDetailMm = host.detailMm();
    request.warn = [](const QString &title, const QString &text) {
        printErr(QStringLiteral("grandloom: %1: %2\n").arg(title, text));
    };

    TileExportReport report;
    ProgressPrinter printer(isatty(STDERR_FILENO));
    if (!options.quiet) {
        report.setListener([&report, &printer](const TileOutcome &o) {
            printer.tileDone(o, report.tileCount());
        });
    }
    request.report = &report;
    request.keepPartial = options.keepPartial;
    request.resume = options.resume;

    // Ctrl-C cancels the worker, which stops after the tile it is on.
    QFuture<bool> future;
    QTimer interruptPoll;
    interruptPoll.setInterval(50);
    QObject::connect(&interruptPoll, &QTimer::timeout, &interruptPoll, [&] {
        if (!g_interrupted)
            return;
        interruptPoll.stop();
        printErr(QStringLiteral("\ngrandloom: cancelling after the current tile...\n"));
        future.cancel();
    });
    request.started = [&](const QFuture<bool> &started) {
        future = started;
        interruptPoll.start();
        // Said only once every check has passed, so a refused export prints one line.
        if (!options.quiet)
            printErr(QStringLiteral("Exporting %1 (%2 x %3 px, %4 mm/px) to %5\n")
                         .arg(options.name).arg(image.width()).arg(image.height())
                         .arg(state.detailMm(), 0, 'f', 4).arg(outputDir));
    };
    std::signal(SIGINT, onInterrupt);

    const QString safeName = ExportRoutine::fileSafeProjectName(options.name);
    if (!options.quiet && safeName != options.name)
        printErr(QStringLiteral("Note: the project name is written as \"%1\" in file names\n")
                     .arg(safeName));

    ExportRoutine::Result result;
    const bool planned = ExportRoutine::run(request, &result);
    std::signal(SIGINT, SIG_DFL);
    host.waitForMesh();
    if (!planned)
        return ExitUsage;

    const int total = report.tileCount();
    const int written = report.count(TileOutcome::Status::Written);
    // Interrupted after the last tile, the set is whole and in place: not a cancelled run.
    const bool cancelled = (report.cancelled() || g_interrupted) && !result.complete;
    if (!options.quiet) {
        for (const QString &note : std::as_const(result.notes))
            printErr(QStringLiteral("Note: %1\n").arg(note));
        printErr(QStringLiteral("Tiles written: %1 of %2").arg(written).arg(total));
        if (result.resumedTiles > 0)
            printErr(QStringLiteral(" (%1 from the partial set)").arg(result.resumedTiles));
        printErr(QStringLiteral(", skipped: %1, failed: %2%3\n")
                     .arg(report.count(TileOutcome::Status::Skipped))
                     .arg(report.count(TileOutcome::Status::Failed))
                     .arg(cancelled ? QStringLiteral(" (cancelled)") : QString()));
        for (const TileOutcome &o : report.outcomes()) {
            if (o.status != TileOutcome::Status::Written)
                printErr(QStringLiteral("  %1 %2: %3\n")
                             .arg(o.status == TileOutcome::Status::Skipped
                                      ? QStringLiteral("skipped")
                                      : QStringLiteral("failed"),
                                  o.name, o.reason));
            if (o.status == TileOutcome::Status::Written && !o.labelNote.isEmpty())
                printErr(QStringLiteral("  no underside label on %1: %2\n").arg(o.name, o.labelNote));
            if (o.status == TileOutcome::Status::Written && !o.pocketNote.isEmpty())
                printErr(QStringLiteral("  no mounting pockets on %1: %2\n").arg(o.name, o.pocketNote));
            if (o.status == TileOutcome::Status::Written && !o.slotNote.isEmpty())
                printErr(QStringLiteral("  no seam key slots in %1: %2\n").arg(o.name, o.slotNote));
        }
        printErr(QStringLiteral("Output folder: %1\n").arg(result.outputFolder));
        if (!result.platePackagesText.isEmpty())
            printErr(result.platePackagesText + QLatin1Char('\n'));
        for (const QString &line : std::as_const(result.seamKeySummary))
            printErr(line + QLatin1Char('\n'));
        for (const QString &line : std::as_const(result.filamentSummary))
            printErr(line + QLatin1Char('\n'));
    }
    // Files that could not be written are named even with --quiet: the run did not succeed.
    const QList<FileFailure> lost = report.fileFailures();
    if (!lost.isEmpty()) {
        printErr(QStringLiteral("Files not written: %1\n").arg(lost.size()));
        for (const FileFailure &failure : lost)
            printErr(QStringLiteral("  %1: %2\n").arg(failure.path, failure.reason));
    }
    // How the folder was left is said even with --quiet when the set is not whole.
    if (!result.complete && !result.message.isEmpty())
        printErr(QStringLiteral("grandloom: %1\n").arg(result.message));
    if (result.keptPartial && !options.quiet)
        printErr(QStringLiteral("Run again with --resume to make the missing tiles.\n"));
    if (cancelled)
        return ExitCancelled;
    if (total == 0) {
        printErr(QStringLiteral("grandloom: the settings cut the image into no tiles\n"));
        return ExitIncomplete;
    }
    return written == total && lost.isEmpty() ? ExitOk : ExitIncomplete;
}

} // namespace

int main(int argc, char *argv[])
{
    // Until the options are read, only errors: Qt's start-up notes are not worth showing.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n"
                                                    "*.warning=false"));
    qInstallMessageHandler(messageHandler);
    chooseHeadlessPlatform();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("grandloom"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRANDLOOM_VERSION));

    CliOptions options;
    QString error;
    if (!Cli::parse(QCoreApplication::arguments(), &options, &error))
        return usageError(error);
    if (options.showHelp) {
        std::fputs(qPrintable(Cli::helpText()), stdout);
        return ExitOk;
    }
    if (options.showVersion) {
        std::printf("grandloom %s\n", GRANDLOOM_VERSION);
        return ExitOk;
    }
    QLoggingCategory::setFilterRules(logRules(options));

    QImage image;
    QByteArray png;
    if (!loadImage(options.imagePath, &image, &png, &error))
        return usageError(error);
    if (!Cli::checkAgainstImage(options, image, &error))
        return usageError(error);
    {
        // The cut is checked before the output folder is touched.
        ImageTilerState settings;
        Cli::applyToState(options, image, &settings);
        if (!Cli::checkState(settings, &error))
            return usageError(error);
        const GridLayout::CutPlan plan = settings.cutPlan();
        if (!plan.ok)
            return usageError(plan.error);
        // The bed is checked here too: --strict-bed stops before anything is written.
        const Cli::BedReport bed = Cli::bedReport(options, settings);
        if (!options.quiet || !bed.ok) {
            for (const QString &note : bed.notes)
                printErr(note + QLatin1Char('\n'));
            for (const QString &warning : bed.warnings)
                printErr(QStringLiteral("grandloom: warning: %1\n").arg(warning));
        }
        if (!bed.ok)
            return usageError(bed.error);
    }
    if (!checkOutputDir(options.outputDir, &error))
        return usageError(error);

    return runExport(options, image, png);
}
