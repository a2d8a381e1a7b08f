#include "MainWindow.h"
#include "PluginManager.h"

#include "runtime/TintavorHost.h"
#include "runtime/HostLogging.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <cstdio>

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

// Without --plugins, the installed layout comes first (<prefix>/bin next to
// <prefix>/lib/tintavor/plugins), then the build tree's (build/bin next to build/plugins).
QString defaultPluginDir()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    const QStringList candidates{bin.absoluteFilePath(QStringLiteral("../lib/tintavor/plugins")),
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

} // namespace

int main(int argc, char *argv[])
{
    // Log lines show as they are written ("Grandloom: ...", "Tintavor: ..."), without their
    // category; QT_MESSAGE_PATTERN still overrides this.
    qSetMessagePattern(QStringLiteral("%{message}"));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brindlecote"));
    QCoreApplication::setApplicationName(QStringLiteral("Tintavor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRANDLOOM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tintavor: turns an image into a layered relief print."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("An image or a project (.tvp) to open."),
                                 QStringLiteral("[IMAGE|PROJECT]"));
    const QCommandLineOption pluginsOption(
        QStringLiteral("plugins"),
        QStringLiteral("Load plug-ins from DIR (default: ../lib/tintavor/plugins next to the "
                       "program, else ../plugins)."),
        QStringLiteral("DIR"));
    const QCommandLineOption listPluginsOption(
        QStringLiteral("list-plugins"),
        QStringLiteral("Load the plug-ins, print their menu entries and quit; exits with 1 "
                       "when none loads."));
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        QStringLiteral("Save a screenshot to FILE once the relief is shown, then quit."),
        QStringLiteral("FILE"));
    parser.addOption(pluginsOption);
    parser.addOption(screenshotOption);
    parser.addOption(listPluginsOption);
    parser.process(app);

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
