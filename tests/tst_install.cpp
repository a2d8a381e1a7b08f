// The installed programs as a user gets them: from `cmake --install` into a prefix that is then
// moved, and from the Debian package unpacked anywhere. Both must find their libraries and the
// plug-in relative to themselves.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `program` with the libraries it finds by itself: no LD_LIBRARY_PATH.
Run run(const QString &program, const QStringList &args, const QString &workDir = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("timed out: ") + program;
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

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void movedPrefixWorks();
    void debianPackage();

private:
    void checkInstalledTree(const QString &prefix);
};

// Everything a user runs must work from `prefix` alone: the tool exports the bundled sample
// and the app loads the plug-in from the prefix's plug-in folder.
void TestInstall::checkInstalledTree(const QString &prefix)
{
    const QDir root(prefix);
    for (const char *file :
         {"bin/grandloom", "bin/tintavor", "lib/tintavor/plugins/libgrandloom.so",
          "lib/libtintavor_runtime.so", "share/grandloom/sample.png",
          "share/grandloom/help_checkerboard.html"}) {
        QVERIFY2(QFileInfo::exists(root.filePath(QLatin1String(file))), file);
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

    const Run version = run(root.filePath("bin/grandloom"), {QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("grandloom " GRANDLOOM_VERSION "\n"));

    QTemporaryDir out;
    const Run exported = run(root.filePath("bin/grandloom"),
                             {root.filePath("share/grandloom/sample.png"), QStringLiteral("-o"),
                              out.path(), QStringLiteral("--name"), QStringLiteral("S"),
                              QStringLiteral("--rows"), QStringLiteral("2"),
                              QStringLiteral("--cols"), QStringLiteral("3"),
                              QStringLiteral("--quiet")});
    QVERIFY2(exported.exitCode == 0, qPrintable(exported.err));
    QCOMPARE(QDir(out.filePath("STLs")).entryList({QStringLiteral("*.stl")}).size(), 6);
    QVERIFY(QFileInfo::exists(out.filePath("GridLayout.png")));

    const Run listed = run(root.filePath("bin/tintavor"), {QStringLiteral("--list-plugins")});
    QVERIFY2(listed.exitCode == 0, qPrintable(listed.out + listed.err));
    QVERIFY2(listed.out.contains(QStringLiteral("Plug-in folder: ")
                                 + QDir::cleanPath(root.filePath("lib/tintavor/plugins"))),
             qPrintable(listed.out));
    QVERIFY2(listed.out.contains(QStringLiteral("Grandloom: Grandloom (Tiled Prints)")),
             qPrintable(listed.out));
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
    QTemporaryDir dir;
    const Run packed = run(QStringLiteral(GRANDLOOM_CPACK),
                           {QStringLiteral("-G"), QStringLiteral("DEB"),
                            QStringLiteral("--config"),
                            QStringLiteral(GRANDLOOM_BINARY_DIR "/CPackConfig.cmake"),
                            QStringLiteral("-B"), dir.path()},
                           dir.path());
    QVERIFY2(packed.exitCode == 0, qPrintable(packed.out + packed.err));
    const QStringList debs = QDir(dir.path()).entryList({QStringLiteral("grandloom_*.deb")});
    QCOMPARE(debs.size(), 1);
    const QString deb = dir.filePath(debs.first());
    QVERIFY2(debs.first().startsWith(QStringLiteral("grandloom_" GRANDLOOM_VERSION "_")),
             qPrintable(debs.first()));

    // The libraries it links and the platform plug-in it loads come from Debian.
    const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb,
                                                         QStringLiteral("Depends")});
    QCOMPARE(depends.exitCode, 0);
    for (const char *package : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "qt6-qpa-plugins",
                                "fonts-dejavu-core", "libstdc++6"}) {
        QVERIFY2(depends.out.contains(QLatin1String(package)), qPrintable(depends.out));
    }

    const QString root = dir.filePath(QStringLiteral("unpacked"));
    const Run unpacked = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
    QVERIFY2(unpacked.exitCode == 0, qPrintable(unpacked.err));
    checkInstalledTree(root + QStringLiteral("/usr"));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
