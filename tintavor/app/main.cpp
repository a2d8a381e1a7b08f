#include "MainWindow.h"
#include "PluginManager.h"

#include "runtime/TintavorHost.h"
#include "runtime/HostLogging.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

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

} // namespace

int main(int argc, char *argv[])
{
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
        QStringLiteral("Load plug-ins from DIR (default: ../plugins next to the program)."),
        QStringLiteral("DIR"));
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        QStringLiteral("Save a screenshot to FILE once the relief is shown, then quit."),
        QStringLiteral("FILE"));
    parser.addOption(pluginsOption);
    parser.addOption(screenshotOption);
    parser.process(app);

    TintavorHost host;
    MainWindow window(&host);
    host.setMainWindow(&window);

    // Plug-ins come first: they register their project blocks before a project is read.
    const QString pluginDir = parser.isSet(pluginsOption)
                                  ? parser.value(pluginsOption)
                                  : QDir(QCoreApplication::applicationDirPath())
                                        .absoluteFilePath(QStringLiteral("../plugins"));
    PluginManager plugins;
    plugins.loadFrom(pluginDir, &host);
    for (const QString &problem : plugins.errors())
        qCWarning(lcHost).noquote() << "Tintavor:" << problem;
    window.setPluginProblems(plugins.errors());

    window.show();
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty())
        window.openFile(files.first());
    if (parser.isSet(screenshotOption))
        scheduleScreenshot(&window, &host, parser.value(screenshotOption));
    return app.exec();
}
