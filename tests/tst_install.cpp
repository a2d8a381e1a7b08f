// The installed programs as a user gets them: from `cmake --install` into a prefix that is then
// moved, and from the Debian package unpacked anywhere or installed into a clean system. Both
// must find their libraries and the plug-in relative to themselves; the package must be one a
// Debian packager accepts, and the app must answer its command-line questions without a display.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// How a program is started: on the offscreen platform, or as from a shell with no display at
// all (nothing says which platform to use).
enum class Screen { Offscreen, None };

// Runs `program` with the libraries it finds by itself: no LD_LIBRARY_PATH.
Run run(const QString &program, const QStringList &args, const QString &workDir = QString(),
        Screen screen = Screen::Offscreen, const QStringList &extraEnv = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    if (screen == Screen::Offscreen) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
    }
    for (const QString &assignment : extraEnv)
        env.insert(assignment.section(QLatin1Char('='), 0, 0),
                   assignment.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("timed out or could not start: ") + program;
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The run paths of one ELF file, as readelf shows them.
QStringList runPaths(const QString &file)
{
    const Run r = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
    QStringList paths;
    static const QRegularExpression entry(QStringLiteral("\\((?:RPATH|RUNPATH)\\).*\\[(.*)\\]"));
    for (const QString &line : r.out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = entry.match(line);
        if (m.hasMatch())
            paths += m.captured(1).split(QLatin1Char(':'));
    }
    return paths;
}

QString gunzip(const QString &file)
{
    return run(QStringLiteral("gzip"), {QStringLiteral("-dc"), file}).out;
}

QString readText(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool haveProgram(const char *name)
{
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty();
}

// A package made from an instrumented build is not one to ship: it needs the sanitizer's
// run-time libraries, which no package depends on.
constexpr bool kInstrumented =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

const QString kLibDir = QStringLiteral(GRANDLOOM_INSTALL_LIB_DIR);
const QString kPluginDir = QStringLiteral(GRANDLOOM_INSTALL_PLUGIN_DIR);

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void movedPrefixWorks();
    void debianPackage();
    void lintianAcceptsPackage();
    void cleanDebianRoot();
    void appAnswersWithoutDisplay_data();
    void appAnswersWithoutDisplay();

private:
    void checkInstalledTree(const QString &prefix);
    void checkDesktopFiles(const QString &prefix);

    QTemporaryDir m_packageDir;
    QString m_deb;
};

// The package is made once; several checks read it.
void TestInstall::initTestCase()
{
    QVERIFY(m_packageDir.isValid());
    const Run packed = run(QStringLiteral(GRANDLOOM_CPACK),
                           {QStringLiteral("-G"), QStringLiteral("DEB"),
                            QStringLiteral("--config"),
                            QStringLiteral(GRANDLOOM_BINARY_DIR "/CPackConfig.cmake"),
                            QStringLiteral("-B"), m_packageDir.path()},
                           m_packageDir.path());
    QVERIFY2(packed.exitCode == 0, qPrintable(packed.out + packed.err));
    const QStringList debs =
        QDir(m_packageDir.path()).entryList({QStringLiteral("grandloom_*.deb")});
    QCOMPARE(debs.size(), 1);
    QVERIFY2(debs.first().startsWith(QStringLiteral("grandloom_" GRANDLOOM_VERSION "_")),
             qPrintable(debs.first()));
    m_deb = m_packageDir.filePath(debs.first());
}

// Everything a user runs must work from `prefix` alone: the tool exports the bundled sample
// and the app loads the plug-in from the prefix's plug-in folder, with no display.
void TestInstall::checkInstalledTree(const QString &prefix)
{
    const QDir root(prefix);
    for (const QString &file :
         {QStringLiteral("bin/grandloom"), QStringLiteral("bin/tintavor"),
          kPluginDir + QStringLiteral("/libgrandloom.so"),
          QStringLiteral("share/grandloom/sample.png"),
          QStringLiteral("share/grandloom/help_checkerboard.html"),
          QStringLiteral("share/doc/grandloom/copyright")}) {
        QVERIFY2(QFileInfo::exists(root.filePath(file)), qPrintable(file));
    }

    // The host's libraries are the app's own: in its private folder, none where the system's
    // linker or ldconfig would find it.
    for (const QString &library :
         QStringLiteral(GRANDLOOM_HOST_LIBRARIES).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QVERIFY2(QFileInfo::exists(root.filePath(kLibDir + QLatin1Char('/') + library)),
                 qPrintable(library));
    }
    for (const QString &publicDir : {QStringLiteral("lib"), QFileInfo(kLibDir).path()}) {
        const QStringList exposed = QDir(root.filePath(publicDir))
                                        .entryList({QStringLiteral("*.so*")}, QDir::Files);
        QVERIFY2(exposed.isEmpty(), qPrintable(publicDir + ": " + exposed.join(u' ')));
    }

    // A run path into the build tree would hide a broken installation.
    QDirIterator binaries(prefix, {QStringLiteral("*.so"), QStringLiteral("grandloom"),
                                   QStringLiteral("tintavor")},
                          QDir::Files, QDirIterator::Subdirectories);
    while (binaries.hasNext()) {
        const QString file = binaries.next();
        for (const QString &path : runPaths(file))
            QVERIFY2(path.startsWith(QLatin1String("$ORIGIN")), qPrintable(file + ": " + path));
    }

    // The manual pages are made from the programs' own help: each names their options.
    const struct
    {
        const char *page;
        const char *option;
    } pages[] = {{"grandloom.1.gz", "\\-\\-output"}, {"tintavor.1.gz", "\\-\\-list\\-plugins"}};
    for (const auto &page : pages) {
        const QString text = gunzip(root.filePath(QStringLiteral("share/man/man1/")
                                                  + QLatin1String(page.page)));
        QVERIFY2(text.contains(QLatin1String(page.option)), qPrintable(page.page + text));
    }

    const Run version = run(root.filePath("bin/grandloom"), {QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("grandloom " GRANDLOOM_VERSION "\n"));

    QTemporaryDir out;
    const Run exported = run(root.filePath("bin/grandloom"),
                             {root.filePath("share/grandloom/sample.png"), QStringLiteral("-o"),
                              out.path(), QStringLiteral("--name"), QStringLiteral("S"),
                              QStringLiteral("--rows"), QStringLiteral("2"),
                              QStringLiteral("--cols"), QStringLiteral("3"),
                              QStringLiteral("--quiet")},
                             QString(), Screen::None);
    QVERIFY2(exported.exitCode == 0, qPrintable(exported.err));
    QCOMPARE(QDir(out.filePath("STLs")).entryList({QStringLiteral("*.stl")}).size(), 6);
    QVERIFY(QFileInfo::exists(out.filePath("GridLayout.png")));

    const Run listed = run(root.filePath("bin/tintavor"), {QStringLiteral("--list-plugins")},
                           QString(), Screen::None);
    QVERIFY2(listed.exitCode == 0, qPrintable(listed.out + listed.err));
    QVERIFY2(listed.out.contains(QStringLiteral("Plug-in folder: ")
                                 + QDir::cleanPath(root.filePath(kPluginDir))),
             qPrintable(listed.out));
    QVERIFY2(listed.out.contains(QStringLiteral("Grandloom: Grandloom (Tiled Prints)")),
             qPrintable(listed.out));

    checkDesktopFiles(prefix);
}

// The desktop entry passes the desktop's own validator, and the project files' MIME type is
// one that the desktop's MIME database takes in and that the entry says the app opens.
void TestInstall::checkDesktopFiles(const QString &prefix)
{
    const QDir root(prefix);
    const QString entry = root.filePath(QStringLiteral("share/applications/tintavor.desktop"));
    const QString mimeXml = root.filePath(QStringLiteral("share/mime/packages/tintavor.xml"));
    QVERIFY(QFileInfo::exists(entry));
    QVERIFY(QFileInfo::exists(mimeXml));
    QVERIFY(QFileInfo::exists(root.filePath(
        QStringLiteral("share/icons/hicolor/scalable/apps/tintavor.svg"))));
    QVERIFY(QFileInfo::exists(root.filePath(
        QStringLiteral("share/icons/hicolor/48x48/apps/tintavor.png"))));

    static const QRegularExpression mimeLine(QStringLiteral("^MimeType=(.*)$"),
                                             QRegularExpression::MultilineOption);
    const QStringList opens = mimeLine.match(readText(entry)).captured(1).split(u';');
    for (const char *type : {"application/x-tintavor-project", "image/png", "image/jpeg"})
        QVERIFY2(opens.contains(QLatin1String(type)), type);

    if (haveProgram("desktop-file-validate")) {
        const Run valid = run(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(valid.exitCode == 0 && valid.out.isEmpty() && valid.err.isEmpty(),
                 qPrintable(valid.out + valid.err));
    } else {
        qWarning("desktop-file-validate is not installed: the desktop entry is not validated");
    }

    if (haveProgram("update-mime-database")) {
        QTemporaryDir mime;
        QVERIFY(QDir().mkpath(mime.filePath(QStringLiteral("packages"))));
        QVERIFY(QFile::copy(mimeXml, mime.filePath(QStringLiteral("packages/tintavor.xml"))));
        const Run built = run(QStringLiteral("update-mime-database"), {mime.path()});
        QVERIFY2(built.exitCode == 0, qPrintable(built.err));
        QVERIFY2(readText(mime.filePath(QStringLiteral("globs2")))
                     .contains(QStringLiteral("application/x-tintavor-project:*.tvp")),
                 qPrintable(readText(mime.filePath(QStringLiteral("globs2")))));
    }
}

void TestInstall::movedPrefixWorks()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first"));
    const Run installed = run(QStringLiteral(GRANDLOOM_CMAKE),
                              {QStringLiteral("--install"), QStringLiteral(GRANDLOOM_BINARY_DIR),
                               QStringLiteral("--prefix"), first});
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.out + installed.err));

    const QString moved = dir.filePath(QStringLiteral("elsewhere/moved"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    QVERIFY(QDir().rename(first, moved));
    checkInstalledTree(moved);
}

void TestInstall::debianPackage()
{
    // The libraries it links and what it loads come from Debian.
    const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb,
                                                         QStringLiteral("Depends")});
    QCOMPARE(depends.exitCode, 0);
    for (const char *package : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "qt6-qpa-plugins",
                                "fonts-dejavu-core", "libstdc++6"}) {
        QVERIFY2(depends.out.contains(QLatin1String(package)), qPrintable(depends.out));
    }

    // No maintainer scripts: nothing of the package needs ldconfig or any other set-up.
    QTemporaryDir control;
    const Run extracted = run(QStringLiteral("dpkg-deb"),
                              {QStringLiteral("-e"), m_deb, control.filePath("DEBIAN")});
    QVERIFY2(extracted.exitCode == 0, qPrintable(extracted.err));
    for (const char *script : {"preinst", "postinst", "prerm", "postrm"})
        QVERIFY2(!QFileInfo::exists(control.filePath("DEBIAN/") + QLatin1String(script)), script);

    const QString root = m_packageDir.filePath(QStringLiteral("unpacked"));
    const Run unpacked = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, root});
    QVERIFY2(unpacked.exitCode == 0, qPrintable(unpacked.err));

    // The changelog's newest entry is this version.
    const QString changelog =
        gunzip(root + QStringLiteral("/usr/share/doc/grandloom/changelog.gz"));
    QVERIFY2(changelog.startsWith(QStringLiteral("grandloom (" GRANDLOOM_VERSION ") ")),
             qPrintable(changelog.left(200)));

    checkInstalledTree(root + QStringLiteral("/usr"));
}

// Checked as a Debian packager would: no error and no warning. Informational notes are shown.
void TestInstall::lintianAcceptsPackage()
{
    if (kInstrumented)
        QSKIP("the package of an instrumented build is not one to ship");
    if (!haveProgram("lintian"))
        QSKIP("lintian is not installed");
    const Run lint = run(QStringLiteral("lintian"),
                         {QStringLiteral("--fail-on"), QStringLiteral("error,warning"),
                          QStringLiteral("--display-info"), QStringLiteral("--pedantic"), m_deb});
    qInfo().noquote() << "lintian:" << (lint.out + lint.err).trimmed();
    QVERIFY2(lint.exitCode == 0, qPrintable(lint.out + lint.err));
    static const QRegularExpression problem(QStringLiteral("^[EW]: "),
                                            QRegularExpression::MultilineOption);
    QVERIFY2(!lint.out.contains(problem), qPrintable(lint.out));
}

// Installed with apt into a clean Debian 12 system, the package pulls in what it needs and
// its programs work there; removed, it leaves nothing. The system is made once with
// debootstrap and kept (packaging/clean-root.sh says where).
void TestInstall::cleanDebianRoot()
{
    if (kInstrumented)
        QSKIP("the package of an instrumented build is not one to ship");
    const Run checked = run(QStringLiteral("bash"),
                            {QStringLiteral(GRANDLOOM_SOURCE_DIR "/packaging/clean-root.sh"),
                             m_deb});
    qInfo().noquote() << (checked.out + checked.err).trimmed();
    if (checked.exitCode == 77)
        QSKIP(qPrintable(QStringLiteral("no clean root: ") + checked.err.trimmed()));
    QVERIFY2(checked.exitCode == 0, qPrintable(checked.out + checked.err));
}

// The app's answers need no window, so they come without a display and whatever platform
// QT_QPA_PLATFORM names; only opening the window needs one, and its absence is said plainly.
void TestInstall::appAnswersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    const QStringList xcb{QStringLiteral("QT_QPA_PLATFORM=xcb")};
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << none << 0
                             << QStringLiteral("Tintavor " GRANDLOOM_VERSION);
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << none << 0
                          << QStringLiteral("--list-plugins");
    QTest::newRow("help with Qt's options") << QStringList{QStringLiteral("--help-all")} << none
                                            << 0 << QStringLiteral("-platform");
    QTest::newRow("list plug-ins") << QStringList{QStringLiteral("--list-plugins")} << none << 0
                                   << QStringLiteral("Grandloom: Grandloom (Tiled Prints)");
    QTest::newRow("version, X11 asked for") << QStringList{QStringLiteral("--version")} << xcb
                                            << 0 << QStringLiteral("Tintavor " GRANDLOOM_VERSION);
    QTest::newRow("list plug-ins, X11 asked for")
        << QStringList{QStringLiteral("--list-plugins")} << xcb << 0
        << QStringLiteral("Grandloom: Grandloom (Tiled Prints)");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << none << 1
                                    << QStringLiteral("Unknown option 'bogus'");
    QTest::newRow("window") << QStringList{QStringLiteral(GRANDLOOM_SOURCE_DIR
                                                          "/samples/sample.png")}
                            << none << 1 << QStringLiteral("no display");
}

void TestInstall::appAnswersWithoutDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);

    const Run r = run(QStringLiteral(GRANDLOOM_BINARY_DIR "/bin/tintavor"), args, QString(),
                      Screen::None, env);
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString::number(r.exitCode) + r.out + r.err));
    QVERIFY2((r.out + r.err).contains(expected), qPrintable(r.out + r.err));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
