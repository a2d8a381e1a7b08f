#include "MainWindow.h"
#include "PluginManager.h"

#include "runtime/TintavorHost.h"
#include "runtime/HostLogging.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// For documentation: once the relief is shown, open the Plug-ins menu, grab the screen and
// quit.
void scheduleScreenshot(MainWindow *window, TintavorHost *host, const QString &path)
{
    auto shoot = [window, path] {
        QMenu *menu = window->pluginsMenu();
        const QRect item = window->menuBar()->actionGeometry(menu->menuAction());
        menu->popup(window->menuBar()->mapToGlobal(item.bottomLeft()));
        QTimer::singleShot(700, window, [window, path] {
            QScreen *screen = window->screen();
            const bool saved = screen && screen->grabWindow(0).save(path);
            QCoreApplication::exit(saved ? 0 : 1);
        });
    };
    QObject::connect(host, &TintavorHost::meshReady, window,
                     [shoot] { QTimer::singleShot(500, shoot); });
    QTimer::singleShot(15000, window, shoot); // also without an image
}

// Without --plugins, the installed layout comes first (<prefix>/bin next to the plug-in folder
// below <prefix>/lib), then the build tree's (build/bin next to build/plugins).
QString defaultPluginDir()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    const QStringList candidates{
        bin.absoluteFilePath(QStringLiteral(TINTAVOR_PLUGIN_DIR_FROM_BIN)),
        bin.absoluteFilePath(QStringLiteral("../plugins"))};
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return QDir::cleanPath(candidates.first());
}

// For checking an installation: the folder, then every plug-in menu entry as "group: text".
void printPlugins(const QString &folder, const TintavorHost &host)
{
    std::printf("Plug-in folder: %s\n", qPrintable(QDir::toNativeSeparators(folder)));
    for (const auto &entry : host.menuActions()) {
        if (entry.first)
            std::printf("%s: %s\n", qPrintable(entry.second),
                        qPrintable(entry.first->text().remove(QLatin1Char('&'))));
    }
}

// The app's options, set up the same way for the early look at the arguments and for the run.
void addOptions(QCommandLineParser *parser)
{
    parser->setApplicationDescription(
        QStringLiteral("Tintavor: turns an image into a layered relief print."));
    parser->addHelpOption();
    parser->addVersionOption();
    parser->addPositionalArgument(QStringLiteral("file"),
                                  QStringLiteral("An image or a project (.tvp) to open."),
                                  QStringLiteral("[IMAGE|PROJECT]"));
    parser->addOption(QCommandLineOption(
        QStringLiteral("plugins"),
        QStringLiteral("Load plug-ins from DIR (default: %1 next to the program, else "
                       "../plugins).")
            .arg(QStringLiteral(TINTAVOR_PLUGIN_DIR_FROM_BIN)),
        QStringLiteral("DIR")));
    parser->addOption(QCommandLineOption(
        QStringLiteral("screenshot"),
        QStringLiteral("Save a screenshot to FILE once the relief is shown, then quit."),
        QStringLiteral("FILE")));
    parser->addOption(QCommandLineOption(
        QStringLiteral("list-plugins"),
        QStringLiteral("Load the plug-ins, print their menu entries and quit; exits with 1 "
                       "when none loads.")));
}

// --help, --version and --list-plugins answer and quit: they need no window, so they must
// work without a display too (over ssh, in a container, from help2man at build time).
bool answersWithoutWindow(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    addOptions(&parser);
    // Qt's own options (-platform, -style, ...) are unknown here; such a command line is
    // read again once the application has taken them out.
    if (!parser.parse(args))
        return false;
    for (const char *name : {"help", "help-all", "version", "list-plugins"}) {
        if (parser.isSet(QLatin1String(name)))
            return true;
    }
    return false;
}

bool platformArgument(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Log lines show as they are written ("Grandloom: ...", "Tintavor: ..."), without their
    // category; QT_MESSAGE_PATTERN still overrides this.
    qSetMessagePattern(QStringLiteral("%{message}"));

    // The answers run on the offscreen platform, whatever QT_QPA_PLATFORM says; a -platform
    // argument is the user's explicit choice and stays. Without any display and without a
    // chosen platform the window cannot open: the options are still read on the offscreen
    // platform, so that a wrong one is named, and then that is said plainly.
    const bool answerOnly = answersWithoutWindow(argc, argv);
    const bool platformChosen = platformArgument(argc, argv);
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!platformChosen && (answerOnly || noDisplay))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brindlecote"));
    QCoreApplication::setApplicationName(QStringLiteral("Tintavor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRANDLOOM_VERSION));
    // The desktop matches the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tintavor"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tintavor")));

    QCommandLineParser parser;
    addOptions(&parser);
    parser.process(app);
    const QString pluginsOption = QStringLiteral("plugins");
    const QString screenshotOption = QStringLiteral("screenshot");
    const QString listPluginsOption = QStringLiteral("list-plugins");
    if (!platformChosen && noDisplay && !parser.isSet(listPluginsOption)) {
        std::fputs("tintavor: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY "
                   "are not set); --help, --version and --list-plugins work without one\n",
                   stderr);
        return 1;
    }

    TintavorHost host;
    MainWindow window(&host);
    host.setMainWindow(&window);

    // Plug-ins come first: they register their project blocks before a project is read.
    const QString pluginDir = parser.isSet(pluginsOption) ? parser.value(pluginsOption)
                                                          : defaultPluginDir();
    PluginManager plugins;
    const int loaded = plugins.loadFrom(pluginDir, &host);
    for (const QString &problem : plugins.errors())
        qCWarning(lcHost).noquote() << "Tintavor:" << problem;
    if (parser.isSet(listPluginsOption)) {
        printPlugins(pluginDir, host);
        return loaded > 0 ? 0 : 1;
    }
    window.setPluginProblems(plugins.errors());

    window.show();
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty())
        window.openFile(files.first());
    if (parser.isSet(screenshotOption))
        scheduleScreenshot(&window, &host, parser.value(screenshotOption));
    return app.exec();
}
