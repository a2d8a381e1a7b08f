/*
 * Tests the export routine and the helpers around it: project-name sanitising, resolving the
 * output folder, merging session JSON into the project file, whole runs against a TintavorHost,
 * and the guards that stop a run before it writes (locks, links, free space). They also cover
 * interrupted runs, keeping and resuming partial sets, recovering a staging folder left by a
 * killed run, marking missing tiles on the grid diagram, and fingerprint stability. FakeSession
 * stands in for an options session, and SmallExport and GridExport each build a host with a loaded
 * image, an ImageTilerState and a ready ExportRoutine::Request. GridExport::run hands every run a
 * fresh report whose listeners inject faults at a chosen tile. snapshot() and difference() compare
 * folder contents byte for byte before and after a run.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <QProcess>
#include <QStorageInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "FolderSnapshot.h"
#include "export/ExportRoutine.h"
#include "export/OutputStaging.h"
#include "export/TileMeshStep.h"
#include "export/TileWorker.h"
#include "geometry/GridLayoutRenderer.h"
#include "export/PrintFiles.h"
#include "export/TileExportSettings.h"
#include "host/IOptionsSession.h"
#include "runtime/TintavorHost.h"
#include "state/ImageTilerState.h"

namespace {

// A session the test makes up: an id, settings as dynamic properties, a JSON object.
class FakeSession final : public IOptionsSession
{
public:
    // Each entry of `properties` becomes a dynamic property on the settings object, so code that
    // reads a setting by name through property() finds it; a name that was not given reads back as
    // an invalid QVariant.
    FakeSession(const QString &id, const QVariantMap &properties, const QJsonObject &json = {})
        : m_id(id), m_json(json)
    {
        // setProperty takes the name as const char*, hence the UTF-8 conversion of each key.
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            m_settings.setProperty(it.key().toUtf8(), it.value());
    }
    QString id() const override { return m_id; }
    QString displayName() const override { return m_id; }
    // Hands out a writable pointer from a const method, which is why m_settings is declared
    // mutable.
    QObject *settingsObject() const override { return &m_settings; }
    QJsonObject toJson() const override { return m_json; }

private:
    QString m_id;
    QJsonObject m_json;
    mutable QObject m_settings;
};

// Deterministic test picture: red grows with x, green falls with y, blue stays 120, all opaque.
// For example (0,0) is (60,200,120) and (39,19) is (99,181,120); for the sizes used here, up to 60
// x 40, every channel stays within 0..255.
QImage field(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(60 + x, 200 - y, 120, 255));
    return image;
}

// Creates or truncates the file and puts one byte in it; true only when both the open and that
// single write succeed. Used to plant stray tiles.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace

// QTest runs each private slot in declaration order; a slot ending in _data fills a table, and its
// namesake runs once for each row.
class TestExportRoutine : public QObject
{
    Q_OBJECT

private slots:
    void fileSafeName_data();
    void fileSafeName();
    void projectExtraJoinsRepeatedKeys();
    void outputFolderAndName_data();
    void outputFolderAndName();
    void planningFailureWarnsAndWritesNothing();
    void missingOutputFolderWarnsAndWritesNothing();
    void exportWritesCleansAndRestoresHost();
    void lockedFolderWarnsAndWritesNothing();
    void linkInTheOutputWarnsAndWritesNothing();
    void packagesUseTheChosenBed_data();
    void packagesUseTheChosenBed();
    void interruptedExportLeavesThePreviousSet_data();
    void interruptedExportLeavesThePreviousSet();
    void keptPartialSetResumesToTheWholeSet();
    void resumeWithOtherSettingsStartsOver();
    void leftoverStagingIsClearedOrFinished();
    void tooLittleSpaceWritesNothing();
    void missingTilesAreMarkedOnTheDiagram();
    void fingerprintsStayTheSame_data();
    void fingerprintsStayTheSame();
};

// Each slash or backslash becomes '_', a name made only of dots has each dot replaced, dots inside
// a longer name are kept, control characters become '_', and non-ASCII letters survive. For
// example "../../etc/cat" gives ".._.._etc_cat".
void TestExportRoutine::fileSafeName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");

    QTest::newRow("ordinary") << "Cat Print 2" << "Cat Print 2";
    QTest::newRow("dots inside stay") << "my..cat.v2" << "my..cat.v2";
    QTest::newRow("slashes") << "../../etc/cat" << ".._.._etc_cat";
    QTest::newRow("backslashes") << "..\\cat" << ".._cat";
    QTest::newRow("only dots") << ".." << "__";
    QTest::newRow("single dot") << "." << "_";
    // Tab, newline and 0x7f each become an underscore, which gives the three in "a_b_c_".
    QTest::newRow("control characters") << QString("a\tb\nc\x7f") << "a_b_c_";
    QTest::newRow("unicode stays") << QString::fromUtf8("Katze_ü") << QString::fromUtf8("Katze_ü");
}

void TestExportRoutine::fileSafeName()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(ExportRoutine::fileSafeProjectName(name), safe);
    // Idempotence: a name that is already safe comes back unchanged, so sanitising it a second
    // time on the way to a path cannot alter it.
    QCOMPARE(ExportRoutine::fileSafeProjectName(safe), safe);
}

// Sessions are merged in list order. A key that both give as strings is joined with a newline. A
// number takes part in the join as an empty text, so 25 followed by "x" gives "\nx". A key given
// once keeps its value and type, so "own" stays a bool. The fixed "grandloom_info" text is added
// to the result.
void TestExportRoutine::projectExtraJoinsRepeatedKeys()
{
    FakeSession first("mesh.relief", {}, {{"shared", "a"}, {"levels", 25}});
    FakeSession second("output.stl", {}, {{"shared", "b"}, {"levels", "x"}, {"own", true}});
    const QJsonObject extra = ExportRoutine::projectExtra({&first, &second});

    QCOMPARE(extra.value("shared").toString(), QStringLiteral("a\nb"));
    QCOMPARE(extra.value("levels").toString(), QStringLiteral("\nx")); // a number joins as ""
    QCOMPARE(extra.value("own").toBool(), true);
    // The text is compared character for character, tabs and wording included;
    // exportWritesCleansAndRestoresHost relies on the same text through printingInstructions().
    QCOMPARE(extra.value("grandloom_info").toString(),
             QStringLiteral(
                 "Tiled Printing Instructions:\n\tEach Tile is it's own STL file (all saved in "
                 "the STLs folder) with the correct Row and Column in the name.\n\tThe "
                 "GridLayout.png shows each section and it's size in mm to help visualize.\n\t"
                 "It is important to note that in tiled images, some tiles will not have all "
                 "of the color swaps and this is normal.\n\tIt might be possible to skip lower "
                 "swaps if they will never be seen and use a Height Range Modifier to print\n\t"
                 "the lower portions faster.  Your image and colors will determine this.\n"));
}

// Each row lists sessions as maps; the "id" entry is taken out as the session's id and the other
// entries become its settings properties.
void TestExportRoutine::outputFolderAndName_data()
{
    QTest::addColumn<QList<QVariantMap>>("outputs"); // "id" plus the settings' properties
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");

    // Without sessions the host's folder and project name are used, and a mesh session's
    // outputFolder is ignored in the same way.
    QTest::newRow("no output session: the host's") << QList<QVariantMap>() << "/host/out"
                                                   << "HostCat";
    QTest::newRow("mesh session does not count")
        << QList<QVariantMap>{{{"id", "mesh.relief"}, {"outputFolder", "/m"}}} << "/host/out"
        << "HostCat";
    // With saveProjectInFolder the project name is added as a subfolder unless the folder's last
    // part is already that name. "BigCats" only ends with "Cats", so it still gets "/Cats";
    // "/o/Cats/" counts as named, and its trailing slash is kept.
    QTest::newRow("project in its own folder")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "D:/out"},
                               {"projectName", "Cat"}, {"saveProjectInFolder", true}}}
        << "D:/out/Cat" << "Cat";
    QTest::newRow("folder already named after the project")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "D:/out/Cat"},
                               {"projectName", "Cat"}, {"saveProjectInFolder", true}}}
        << "D:/out/Cat" << "Cat";
    QTest::newRow("folder name merely ends with the project name")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "/o/BigCats"},
                               {"projectName", "Cats"}, {"saveProjectInFolder", true}}}
        << "/o/BigCats/Cats" << "Cats";
    QTest::newRow("project folder with a trailing slash")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "/o/Cats/"},
                               {"projectName", "Cats"}, {"saveProjectInFolder", true}}}
        << "/o/Cats/" << "Cats";
    QTest::newRow("own folder off")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "/o"},
                               {"projectName", "Cat"}, {"saveProjectInFolder", false}}}
        << "/o" << "Cat";
    // When two output sessions both set the values, the later one in list order wins.
    QTest::newRow("later session wins")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "/a"}, {"projectName", "A"}},
                              {{"id", "output.png"}, {"outputFolder", "/b"}, {"projectName", "B"}}}
        << "/b" << "B";
    // An output session without the properties gives empty texts; the host's values are not used
    // as a fallback in this case.
    QTest::newRow("missing properties give empty texts")
        << QList<QVariantMap>{{{"id", "output.stl"}}} << "" << "";
    // ".." is sanitised to "__" before it becomes a folder name, so the folder stays below "/o".
    QTest::newRow("hostile name as folder stays below")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "/o"},
                               {"projectName", ".."}, {"saveProjectInFolder", true}}}
        << "/o/__" << "__";
}

void TestExportRoutine::outputFolderAndName()
{
    QFETCH(QList<QVariantMap>, outputs);
    QFETCH(QString, folder);
    QFETCH(QString, name);

    TintavorHost host;
    host.setOutputFolder("/host/out");
    host.setProjectName("HostCat");
    // The list holds raw pointers, so `owned` keeps each FakeSession alive until resolveOutput has
    // returned.
    std::vector<std::unique_ptr<FakeSession>> owned;
    QList<IOptionsSession *> sessions;
    // The map is taken by value, so take("id") works on a copy and leaves the row's data as it
    // was.
    for (QVariantMap properties : outputs) {
        const QString id = properties.take("id").toString();
        owned.push_back(std::make_unique<FakeSession>(id, properties));
        sessions << owned.back().get();
    }
    QString resolvedFolder;
    QString resolvedName;
    ExportRoutine::resolveOutput(host, sessions, &resolvedFolder, &resolvedName);
    QCOMPARE(resolvedFolder, folder);
    QCOMPARE(resolvedName, name);
}

// With only a session of id "output.other" and no image in the host, run() stops at planning: it
// returns false, result.planned stays false, and the warning's text equals result.error.
void TestExportRoutine::planningFailureWarnsAndWritesNothing()
{
    QTemporaryDir dir;
    TintavorHost host;
    ImageTilerState state;
    state.setImage(field(40, 20), false);
    FakeSession stranger("output.other",
                         {{"outputFolder", dir.filePath("out")}, {"projectName", "P"}});

    QStringList warnings;
    ExportRoutine::Request request;
    request.host = &host;
    request.state = &state;
    request.activeSessions = {&stranger};
    // The callback appends the title and then the text, so value(0) is the title and value(1) the
    // text; value() returns an empty string when warn was never called, so the checks fail instead
    // of reading out of range.
    request.warn = [&warnings](const QString &title, const QString &text) {
        warnings << title << text;
    };
    ExportRoutine::Result result;
    QVERIFY(!ExportRoutine::run(request, &result));
    QVERIFY(!result.planned);
    QCOMPARE(warnings.value(0), QStringLiteral("Grandloom Planning Failed"));
    QVERIFY(!warnings.value(1).isEmpty());
    QCOMPARE(warnings.value(1), result.error);
    // The folder that the session names must not even be created.
    QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    QVERIFY(!host.exportRunning());
}

// No output session and no host folder: the files must not go to the file system's root.
void TestExportRoutine::missingOutputFolderWarnsAndWritesNothing()
{
    // Empty host folder and no output session: run() must refuse rather than resolve to a path at
    // the root of the file system.
    TintavorHost host;
    host.setOutputFolder(QString());
    host.setProjectName("P");
    host.loadImage(QSizeF(20, 10), field(40, 20));
    QVERIFY(host.waitForMesh());
    const quint64 meshId = host.currentMeshId();
    ImageTilerState state;
    state.setImage(field(40, 20), false);

    QStringList warnings;
    ExportRoutine::Request request;
    request.host = &host;
    request.state = &state;
    request.warn = [&warnings](const QString &title, const QString &text) {
        warnings << title << text;
    };
    QVERIFY(!ExportRoutine::run(request));
    QCOMPARE(warnings.value(0), QStringLiteral("Grandloom Export Failed"));
    QVERIFY(warnings.value(1).contains("output folder"));
    QVERIFY(!host.exportRunning());
    // An unchanged mesh id shows that no tile image ever reached the host.
    QCOMPARE(host.currentMeshId(), meshId); // no tile was loaded
}

// A whole run with the host's own sessions: folders prepared (earlier tiles of this project
// cleaned, other files kept), tiles and project file written, the host given back its own
// image and detail.
void TestExportRoutine::exportWritesCleansAndRestoresHost()
{
    // 40 px at 0.5 mm detail is 20 mm, matching the 20 x 10 mm project size that the host is
    // restored to at the end.
    const QImage hostImage = field(40, 20);
    TintavorHost host;
    host.setDetailMm(0.5);
    host.loadImage(QSizeF(20, 10), hostImage);
    QVERIFY(host.waitForMesh());

    QTemporaryDir dir;
    const QString out = dir.filePath("prints/Cat");
    QVERIFY(QDir().mkpath(out + "/STLs"));
    // Row_9_Col_9 belongs to this project and must be cleaned; "Catalog_..." starts with "Cat" but
    // belongs to another project and must survive, so the cleanup cannot match on a bare prefix.
    QVERIFY(touch(out + "/STLs/Cat_Row_9_Col_9_1x1.stl"));
    QVERIFY(touch(out + "/STLs/Catalog_Row_1_Col_1_1x1.stl"));

    QObject owner;
    // The sessions the host offers for the two id patterns, built with save_in_folder set in the
    // JSON passed in; the output.stl session is then pointed at prints/ with the name Cat, which
    // resolves to prints/Cat.
    QList<IOptionsSession *> sessions =
        host.discoverSessions({"mesh.*", "output.*"}, &owner, &owner, nullptr,
                              QJsonObject{{"save_in_folder", true}}, SessionDiscoveryPolicy());
    for (IOptionsSession *session : sessions) {
        if (session->id() == "output.stl") {
            session->settingsObject()->setProperty("outputFolder", dir.filePath("prints"));
            session->settingsObject()->setProperty("projectName", "Cat");
        }
    }

    // Grid of 2 columns over 12 x 8 mm: each tile is 12/2 = 6 mm wide and 8 mm high, hence the
    // "_6x8" in the tile names; only Row_1 names appear.
    ImageTilerState state;
    state.setImage(field(60, 40), false);
    state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
    state.setOverallSizeMm(QSizeF(12, 8));
    state.setCols(2);

    TileExportReport report;
    bool started = false;
    ExportRoutine::Request request;
    request.host = &host;
    request.state = &state;
    request.activeSessions = sessions;
    request.hostImage = hostImage;
    request.hostSizeMm = QSizeF(20, 10);
    request.hostDetailMm = 0.5f;
    request.report = &report;
    // Short poll intervals make the routine's waits on the host return quickly.
    request.waits.meshIdPollMs = request.waits.readyPollMs = request.waits.loadedPollMs = 2;
    // The routine hands over the worker's future; isStarted() being true proves the worker was
    // already running at that point.
    request.started = [&started](const QFuture<bool> &future) { started = future.isStarted(); };
    // Any warning in this run fails the test, with its title as the message.
    request.warn = [](const QString &title, const QString &) { QFAIL(qPrintable(title)); };

    ExportRoutine::Result result;
    QVERIFY(ExportRoutine::run(request, &result));
    QVERIFY(started);
    QVERIFY(result.workerResult);
    QCOMPARE(result.outputFolder, out);
    QCOMPARE(result.projectName, QStringLiteral("Cat"));
    QCOMPARE(report.count(TileOutcome::Status::Written), 2);

    // entryList sorts by name, so the two new tiles and the other project's file come in this
    // order; the old Row_9 tile is gone.
    QCOMPARE(QDir(out + "/STLs").entryList(QDir::Files),
             (QStringList{"Cat_Row_1_Col_1_6x8.stl", "Cat_Row_1_Col_2_6x8.stl",
                          "Catalog_Row_1_Col_1_1x1.stl"}));
    // The state never asked for image parts here, so no Image_Tiles folder appears;
    // keptPartialSetResumesToTheWholeSet turns them on and gets one.
    QVERIFY(!QFileInfo::exists(out + "/Image_Tiles"));
    QVERIFY(QFileInfo::exists(out + "/GridLayout.png"));
    QFile project(out + "/Cat.tvp");
    QVERIFY(project.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(project.readAll()).object();
    // The printing instructions, then the filaments and each tile's swaps.
    const QString info = doc.value("grandloom_info").toString();
    QVERIFY2(info.startsWith(ExportRoutine::printingInstructions()), qPrintable(info));
    QVERIFY2(info.contains("\tCat_Row_1_Col_1: "), qPrintable(info));
    QVERIFY2(info.contains("\tCat_Row_1_Col_2: "), qPrintable(info));
    QVERIFY(QFileInfo::exists(out + "/Swaps.csv"));
    QCOMPARE(doc.value("projectName").toString(), QStringLiteral("Cat"));

    QVERIFY(!host.exportRunning());
    QVERIFY(!host.batchRunning());
    QCOMPARE(host.detailMm(), 0.5f);
    // The restored image's mesh is awaited before the host's image and size are compared with the
    // originals.
    QVERIFY(host.waitForMesh());
    QCOMPARE(host.currentImage(), hostImage);
    QCOMPARE(host.projectWidthMm(), 20.0);
}

namespace {

// A host with a small project and the settings for a two-tile export into `folder`.
struct SmallExport
{
    // 40 x 20 px at 20 x 10 mm cut into two columns gives two 10 x 10 mm tiles; with no sessions
    // the files go straight into the host's folder under the name P.
    TintavorHost host;
    ImageTilerState state;
    QStringList warnings;
    ExportRoutine::Request request;

    explicit SmallExport(const QString &folder)
    {
        host.setDetailMm(0.5);
        host.setOutputFolder(folder);
        host.setProjectName("P");
        host.loadImage(QSizeF(20, 10), field(40, 20));
        host.waitForMesh();
        state.setImage(field(40, 20), false);
        state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
        state.setOverallSizeMm(QSizeF(20, 10));
        state.setCols(2);
        request.host = &host;
        request.state = &state;
        request.hostImage = field(40, 20);
        request.hostSizeMm = QSizeF(20, 10);
        request.hostDetailMm = 0.5f;
        request.waits.meshIdPollMs = request.waits.readyPollMs = request.waits.loadedPollMs = 2;
        // The lambda captures `this`, so a SmallExport must stay where it was built: a copy or
        // move would leave warn writing into the old object.
        request.warn = [this](const QString &title, const QString &text) {
            warnings << title << text;
        };
    }
};

// Unlike filesBelow-style listings, this one lists directories, hidden and system entries too, so
// lock files and links show up. Symlinks are not followed, so a linked folder appears as one entry
// without its contents.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

} // namespace

// While one export writes into a folder, a second one there stops with a warning (in the app
// a message box) and writes nothing; the host is left as it was.
void TestExportRoutine::lockedFolderWarnsAndWritesNothing()
{
    // A lock held by the test with tryLock(0), which does not wait, stands in for an export
    // already writing into the folder.
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QLockFile running(out + "/.grandloom.lock");
    QVERIFY(running.tryLock(0));

    SmallExport run(out);
    const quint64 meshId = run.host.currentMeshId();
    ExportRoutine::Result result;
    QVERIFY(!ExportRoutine::run(run.request, &result));
    QCOMPARE(run.warnings.value(0), QStringLiteral("Grandloom Export Failed"));
    QVERIFY2(run.warnings.value(1).contains("Another export is writing into"),
             qPrintable(run.warnings.value(1)));
    // Only the test's own lock is there: no staging folder, no tiles, no project file.
    QCOMPARE(entriesBelow(out), QStringList{".grandloom.lock"});
    QVERIFY(!run.host.exportRunning());
    QCOMPARE(run.host.currentMeshId(), meshId);

    // Once the first export has ended, the folder is free again, and no lock stays behind.
    running.unlock();
    QVERIFY(ExportRoutine::run(run.request, &result));
    QVERIFY(QFileInfo::exists(out + "/P.tvp"));
    QVERIFY(!QFileInfo::exists(out + "/.grandloom.lock"));
}

// The same checks guard the app: a link among the outputs stops the export before it writes.
void TestExportRoutine::linkInTheOutputWarnsAndWritesNothing()
{
    // STLs is a link to another folder that holds a file named like one of this project's tiles,
    // so a cleanup that went through the link would delete it. The run must refuse, leaving the
    // link and the outside file as they were.
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(touch(outside.filePath("P_Row_1_Col_1_10x10.stl")));
    QVERIFY(QFile::link(outside.path(), out + "/STLs"));

    SmallExport run(out);
    QVERIFY(!ExportRoutine::run(run.request));
    QCOMPARE(run.warnings.value(0), QStringLiteral("Grandloom Export Failed"));
    QVERIFY2(run.warnings.value(1).contains("symbolic link"), qPrintable(run.warnings.value(1)));
    QCOMPARE(entriesBelow(out), QStringList{"STLs"});
    QCOMPARE(entriesBelow(outside.path()), QStringList{"P_Row_1_Col_1_10x10.stl"});
    QVERIFY(!run.host.exportRunning());
}

// With no bed chosen the package uses 250 x 210 mm; a chosen bed size is used as it is.
void TestExportRoutine::packagesUseTheChosenBed_data()
{
    QTest::addColumn<QSizeF>("chosen");
    QTest::addColumn<QSizeF>("bed");
    QTest::newRow("no bed chosen: mid-size bed") << QSizeF() << QSizeF(250, 210);
    QTest::newRow("small square bed") << QSizeF(180, 180) << QSizeF(180, 180);
    QTest::newRow("large bed") << QSizeF(350, 350) << QSizeF(350, 350);
}

void TestExportRoutine::packagesUseTheChosenBed()
{
    QFETCH(QSizeF, chosen);
    QFETCH(QSizeF, bed);
    ImageTilerState state;
    // An empty bed name with a size; bedSizeMm() is valid only once a bed has been set.
    if (chosen.isValid())
        state.setBed(QString(), chosen);
    QCOMPARE(state.bedSizeMm().isValid(), chosen.isValid());
    const TileExportSettings settings(state);
    QCOMPARE(PrintFiles::printSetup(settings, PrintFiles::Colours()).bedMm, bed);
}

namespace {

// Fills the file system of `path` until a write fails; returns the filler's size.
qint64 fillDisk(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return -1;
    const QByteArray block(64 * 1024, 'f');
    qint64 total = 0;
    for (;;) {
        const qint64 n = filler.write(block);
        // write() returns -1 or 0 on failure, and flush() returns false when buffered bytes cannot
        // reach the disk; either one ends the block loop.
        if (n <= 0 || !filler.flush())
            break;
        total += n;
    }
    // The last bytes may sit in no block at all: a small write finds the very end.
    while (filler.write("f", 1) == 1 && filler.flush())
        ++total;
    return total;
}

// The settings the tests export with: a grid of `cols` x `rows` tiles of a 60 x 40 image.
void cutInto(ImageTilerState &state, int cols, int rows)
{
    state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
    state.setOverallSizeMm(QSizeF(30, 20));
    state.setCols(cols);
    state.setRows(rows);
}

struct GridExport
{
    TintavorHost host;
    ImageTilerState state;
    QStringList warnings;
    TileExportReport report;
    QFuture<bool> future;
    // Atomic because started sets it on the routine's side while cancel() reads it from the
    // worker's thread. The future is assigned before the flag is set, so once cancel() sees true,
    // the future it reads is the handed-over one.
    std::atomic<bool> haveFuture{false};
    ExportRoutine::Request request;

    explicit GridExport(const QString &folder)
    {
        host.setDetailMm(0.5);
        host.setOutputFolder(folder);
        host.setProjectName("P");
        host.loadImage(QSizeF(30, 20), field(60, 40));
        host.waitForMesh();
        state.setImage(field(60, 40), false);
        request.host = &host;
        request.state = &state;
        request.hostImage = field(60, 40);
        request.hostSizeMm = QSizeF(30, 20);
        request.hostDetailMm = 0.5f;
        request.waits.meshIdPollMs = request.waits.readyPollMs = request.waits.loadedPollMs = 2;
        request.report = &report;
        // Kept so that cancel() can reach the running worker.
        request.started = [this](const QFuture<bool> &f) {
            future = f;
            haveFuture = true;
        };
        request.warn = [this](const QString &title, const QString &text) {
            warnings << title << text;
        };
    }

    // Cancels the export from the worker's thread; the first tile may end before the export
    // has handed over its future.
    void cancel()
    {
        // The first tile may finish before the routine has handed over its future, so cancel()
        // waits for it, sleeping 1 ms between checks.
        while (!haveFuture)
            QThread::msleep(1);
        future.cancel();
    }

    // Runs with a fresh report, so that one fixture can export several times.
    ExportRoutine::Result run()
    {
        ExportRoutine::Result result;
        // Reset so that a cancel in this run waits for this run's future, not the previous one's.
        haveFuture = false;
        // A fresh report for each run, with onTile and onStart copied into it at that moment, so
        // listeners assigned between runs apply to the next run.
        TileExportReport fresh;
        request.report = &fresh;
        fresh.setListener(onTile);
        fresh.setStartListener(onStart);
        // On failure the collected warnings become result.error so that assertions can print them;
        // `warnings` keeps growing across runs.
        if (!ExportRoutine::run(request, &result))
            result.error = warnings.join(" / ");
        // The request points back at the member report, and the outcomes are copied out, since
        // `fresh` ends with this function.
        request.report = &report;
        outcomes = fresh.outcomes();
        return result;
    }

    // onTile receives each tile's outcome as it finishes; onStart receives a 1-based index and the
    // tile name as a tile begins. The tests use them to inject faults at a chosen tile.
    TileExportReport::Listener onTile;
    TileExportReport::StartListener onStart;
    QList<TileOutcome> outcomes;
};

} // namespace

// The previous set stays byte for byte when the next export into its folder is cancelled,
// loses a tile or finds the disk full half-way; the staging folder goes with it, and the host
// gets its project back.
void TestExportRoutine::interruptedExportLeavesThePreviousSet_data()
{
    // `atTile` is the 1-based index of the tile at which the fault is injected.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("atTile");
    QTest::newRow("cancel at the first tile") << "cancel" << 1;
    QTest::newRow("cancel at tile 4") << "cancel" << 4;
    QTest::newRow("tile 1 cannot be written") << "fail" << 1;
    QTest::newRow("tile 5 cannot be written") << "fail" << 5;
    QTest::newRow("disk full at tile 3") << "disk full" << 3;
}

void TestExportRoutine::interruptedExportLeavesThePreviousSet()
{
    QFETCH(QString, fault);
    QFETCH(int, atTile);
    QTemporaryDir dir;
    // The disk-full case needs its own small file system; without the mount the row is skipped,
    // not failed.
    std::unique_ptr<SmallDisk> disk;
    if (fault == "disk full") {
        QVERIFY(QDir().mkpath(dir.filePath("disk")));
        disk = std::make_unique<SmallDisk>(dir.filePath("disk"), 8192);
        if (!disk->mounted)
            QSKIP(qPrintable("NOT TESTED: cannot mount a small tmpfs here (" + disk->why
                             + "); a full disk needs root"));
    }
    // For disk full, the output and the filler share the small file system, so filling it starves
    // the export.
    const QString out = dir.filePath(fault == "disk full" ? "disk/out" : "out");

    GridExport run(out);
    cutInto(run.state, 2, 1);
    // The first run makes the previous set that the interrupted run must leave untouched.
    ExportRoutine::Result first = run.run();
    QVERIFY2(first.complete, qPrintable(first.error + first.message));
    const QMap<QString, QByteArray> before = snapshot(out);
    QVERIFY(before.contains("STLs/P_Row_1_Col_1_15x20.stl"));
    QVERIFY(before.contains("Swaps.csv"));

    // The next export cuts 3 x 2 tiles of other names and sizes.
    cutInto(run.state, 3, 2);
    // The plan of the second cut, taken before the run, gives the tile rectangles needed to build
    // the failing path.
    const GridLayout::CutPlan plan = run.state.cutPlan();
    run.onStart = [&](int index, int, const QString &name) {
        if (index != atTile)
            return;
        if (fault == "fail") {
            // A folder where the tile's STL goes: the write fails.
            const QString stl = TileMeshStep::outputBasePath(
                OutputStaging::stagingPath(out), name, plan.tiles.at(index - 1)) + ".stl";
            QDir().mkpath(stl);
        } else if (fault == "disk full") {
            // Filled when the tile starts, so that tile's write is the one that runs out of space.
            fillDisk(dir.filePath("disk/filler"));
        }
    };
    run.onTile = [&](const TileOutcome &o) {
        // Cancelled after tile atTile has finished, so the message reports "cancelled: atTile of
        // 6".
        if (fault == "cancel" && o.index == atTile)
            run.cancel();
    };
    const ExportRoutine::Result second = run.run();
    // The filler is removed before the checks, freeing the small disk; for the other faults there
    // is nothing to remove.
    QFile::remove(dir.filePath("disk/filler"));

    QVERIFY2(!second.complete, qPrintable(second.message));
    // Neither keepPartial nor onIncomplete is set, so the finished tiles are discarded.
    QVERIFY(!second.keptPartial);
    QVERIFY2(second.message.contains("Nothing in " + QDir::toNativeSeparators(out)
                                     + " was changed."),
             qPrintable(second.message));
    if (fault == "cancel")
        QVERIFY2(second.message.contains(QStringLiteral("cancelled: %1 of 6").arg(atTile)),
                 qPrintable(second.message));
    else
        QVERIFY2(second.message.contains("The export failed"), qPrintable(second.message));
    const QMap<QString, QByteArray> after = snapshot(out);
    // difference() names the entries that changed when the snapshots differ.
    QVERIFY2(after == before, qPrintable(difference(before, after)));
    QVERIFY(!run.host.exportRunning());
    QVERIFY(!run.host.batchRunning());
    QCOMPARE(run.host.detailMm(), 0.5f);
    QCOMPARE(run.host.currentImage(), field(60, 40));
}

// Kept after a cancel, the finished tiles replace the previous set and say what is missing;
// resumed, the export makes only those, and the folder ends as one whole export leaves it.
void TestExportRoutine::keptPartialSetResumesToTheWholeSet()
{
    // The whole 3 x 2 set with image parts is the reference that the resumed export must reproduce
    // exactly.
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    GridExport run(out);
    run.state.setSaveImageParts(true);
    cutInto(run.state, 3, 2);
    QVERIFY(run.run().complete);
    const QMap<QString, QByteArray> whole = snapshot(out);

    // The folder holds another set of the project when the interrupted export starts.
    QVERIFY(QDir(out).removeRecursively());
    cutInto(run.state, 2, 1);
    QVERIFY(run.run().complete);
    cutInto(run.state, 3, 2);
    int asked = 0;
    // Answers Keep only for exactly 2 of 6 tiles cancelled; any other situation answers Discard,
    // which the checks below would catch.
    run.request.onIncomplete = [&asked](const ExportRoutine::IncompleteExport &what) {
        ++asked;
        return what.finished == 2 && what.total == 6 && what.cancelled
            ? ExportRoutine::IncompleteChoice::Keep
            : ExportRoutine::IncompleteChoice::Discard;
    };
    run.onTile = [&](const TileOutcome &o) {
        if (o.index == 2)
            run.cancel();
    };
    const ExportRoutine::Result partial = run.run();
    QCOMPARE(asked, 1);
    QVERIFY2(partial.keptPartial, qPrintable(partial.message));
    QCOMPARE(partial.missingTiles, 4);
    // After a keep, the staging folder is gone as well.
    QVERIFY(!QFileInfo::exists(OutputStaging::stagingPath(out)));
    // The two finished tiles, no tile of the set before, and a note for resuming.
    QCOMPARE(QDir(out + "/STLs").entryList(QDir::Files),
             (QStringList{"P_Row_1_Col_1_10x10.stl", "P_Row_1_Col_2_10x10.stl"}));
    QCOMPARE(QDir(out + "/Image_Tiles").entryList(QDir::Files),
             (QStringList{"P_Row_1_Col_1.png", "P_Row_1_Col_2.png"}));
    // The partial note for project P records the planned tile count and the missing names in
    // row-major order.
    const OutputStaging::PartialSet note = OutputStaging::readPartial(out, "P");
    QVERIFY(note.present);
    QCOMPARE(note.tileCount, 6);
    QCOMPARE(note.missing, (QStringList{"P_Row_1_Col_3", "P_Row_2_Col_1", "P_Row_2_Col_2",
                                        "P_Row_2_Col_3"}));
    QFile swaps(out + "/Swaps.csv");
    QVERIFY(swaps.open(QIODevice::ReadOnly));
    const QByteArray csv = swaps.readAll();
    // Swaps.csv covers only the tiles that were made.
    QVERIFY(csv.contains("P_Row_1_Col_2,") && !csv.contains("P_Row_1_Col_3,"));
    QFile project(out + "/P.tvp");
    QVERIFY(project.open(QIODevice::ReadOnly));
    const QString info = QJsonDocument::fromJson(project.readAll())
                             .object().value("grandloom_info").toString();
    QVERIFY2(info.contains("4 of 6 tiles are missing") && info.contains("P_Row_2_Col_3"),
             qPrintable(info));
    // The diagram of the partial set differs from the whole set's, because the missing tiles are
    // marked on it.
    QVERIFY(whole.value("GridLayout.png") != snapshot(out).value("GridLayout.png"));

    // Resumed: tiles 1 and 2 are taken over, the four others made.
    run.onTile = nullptr;
    run.request.onIncomplete = nullptr;
    run.request.resume = true;
    // With resume and the same settings, the two kept tiles are taken over and reported with
    // `kept`.
    const ExportRoutine::Result resumed = run.run();
    QVERIFY2(resumed.complete, qPrintable(resumed.message));
    QCOMPARE(resumed.resumedTiles, 2);
    int kept = 0;
    for (const TileOutcome &o : run.outcomes)
        kept += o.kept ? 1 : 0;
    QCOMPARE(kept, 2);
    const QMap<QString, QByteArray> after = snapshot(out);
    // Equal to the whole set, so the resumed run also removed the partial note and wrote an
    // unmarked diagram.
    QVERIFY2(after == whole, qPrintable(difference(whole, after)));
}

// A partial set of other settings is not resumed: the whole set is made, and the user hears
// why. The app's question is asked only when there is something to resume; with a plate
// package the answer cannot be kept.
void TestExportRoutine::resumeWithOtherSettingsStartsOver()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    GridExport run(out);
    cutInto(run.state, 3, 2);
    // keepPartial keeps the finished tiles without asking anyone.
    run.request.keepPartial = true;
    run.onTile = [&](const TileOutcome &o) {
        if (o.index == 1)
            run.cancel();
    };
    QVERIFY(run.run().keptPartial);

    run.onTile = nullptr;
    run.request.keepPartial = false;
    int asked = 0;
    run.request.offerResume = [&asked](int, int) {
        ++asked;
        return true;
    };
    // With a different cut the fingerprint differs, so offerResume is never called, the whole set
    // is made, the note says why, and the old partial note is removed.
    cutInto(run.state, 2, 2); // another cut: other tiles
    const ExportRoutine::Result other = run.run();
    QCOMPARE(asked, 0);
    QVERIFY(other.complete);
    QCOMPARE(other.resumedTiles, 0);
    QVERIFY2(other.notes.join(' ').contains("settings differ"), qPrintable(other.notes.join(' ')));
    QCOMPARE(QDir(out + "/STLs").entryList(QDir::Files).size(), 4);
    QVERIFY(!QFileInfo::exists(out + "/" + OutputStaging::partialNoteName()));

    // The plate package needs every tile's mesh: a partial set with one is made again.
    run.state.setOutputFormat(ImageTilerState::OutputFormat::ThreeMf);
    run.state.setProjectPackage(true);
    run.request.keepPartial = true;
    run.onTile = [&](const TileOutcome &o) {
        if (o.index == 1)
            run.cancel();
    };
    QVERIFY(run.run().keptPartial);
    run.onTile = nullptr;
    run.request.keepPartial = false;
    const ExportRoutine::Result withPackage = run.run();
    QCOMPARE(asked, 1);
    QVERIFY(withPackage.complete);
    QCOMPARE(withPackage.resumedTiles, 0);
    QVERIFY2(withPackage.notes.join(' ').contains("plate package"),
             qPrintable(withPackage.notes.join(' ')));
    QVERIFY(QFileInfo::exists(out + "/P.plates.3mf"));
}

// What a killed export leaves: a staging folder without a journal is removed, one whose
// commit had begun is finished. A link in its place stops the export.
void TestExportRoutine::leftoverStagingIsClearedOrFinished()
{
    // A staging folder without a journal is removed along with its tiles, and nothing is moved
    // into the output.
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    const QString staging = OutputStaging::stagingPath(out);
    QVERIFY(QDir().mkpath(staging + "/STLs"));
    QVERIFY(touch(staging + "/STLs/P_Row_1_Col_1_1x1.stl"));
    QString note;
    QString error;
    QVERIFY(OutputStaging::clearLeftover(out, &note, &error));
    QVERIFY2(note.contains("removed"), qPrintable(note));
    QVERIFY(!QFileInfo::exists(staging));
    QVERIFY(!QFileInfo::exists(out + "/STLs"));

    // Killed in the middle of the moves: one file moved, one still staged, one old to remove.
    QVERIFY(QDir().mkpath(staging + "/STLs"));
    QVERIFY(QDir().mkpath(out + "/STLs"));
    // This move's source is already gone from staging, so finishing the commit must treat it as
    // done rather than fail.
    QVERIFY(touch(out + "/STLs/P_Row_1_Col_1_2x2.stl"));  // moved already
    QVERIFY(touch(staging + "/STLs/P_Row_1_Col_2_2x2.stl"));
    QVERIFY(touch(out + "/STLs/P_Row_9_Col_9_1x1.stl"));   // of the previous set
    QVERIFY(touch(out + "/STLs/Q_Row_1_Col_1_1x1.stl"));   // another project's
    QFile journal(staging + "/.commit.json");
    QVERIFY(journal.open(QIODevice::WriteOnly));
    // The journal also lists paths that lead outside the folder; the checks cover only the entries
    // inside it.
    journal.write(R"({"moves":["STLs/P_Row_1_Col_1_2x2.stl","STLs/P_Row_1_Col_2_2x2.stl",)"
                  R"("../escape.stl"],"removes":["STLs/P_Row_9_Col_9_1x1.stl","../x"]})");
    journal.close();
    QVERIFY(OutputStaging::clearLeftover(out, &note, &error));
    QVERIFY2(note.contains("finished"), qPrintable(note));
    QCOMPARE(QDir(out + "/STLs").entryList(QDir::Files),
             (QStringList{"P_Row_1_Col_1_2x2.stl", "P_Row_1_Col_2_2x2.stl",
                          "Q_Row_1_Col_1_1x1.stl"}));
    QVERIFY(!QFileInfo::exists(staging));

    // A link where the staging folder goes is never written through.
    QTemporaryDir outside;
    // The staging path is now a link to an outside folder; the run must fail, and neither the
    // output nor the outside folder may change.
    QVERIFY(QFile::link(outside.path(), staging));
    GridExport run(out);
    cutInto(run.state, 2, 1);
    const QMap<QString, QByteArray> before = snapshot(out);
    QVERIFY(!ExportRoutine::run(run.request));
    QVERIFY2(run.warnings.value(1).contains("symbolic link"), qPrintable(run.warnings.value(1)));
    QCOMPARE(snapshot(out), before);
    QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

// A set that cannot fit is refused before anything is written, with the sizes named.
void TestExportRoutine::tooLittleSpaceWritesNothing()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    GridExport run(out);
    cutInto(run.state, 3, 2);
    // The estimate for the six 10 x 10 mm tiles of the 3 x 2 cut.
    const qint64 needed =
        OutputStaging::estimatedBytes(TileExportSettings(run.state), run.state.cutPlan().tiles);
    // 6 tiles of 20 x 20 px: 2 x 400 top triangles and the walls, 50 bytes each, plus room
    // for the diagram and project file.
    QVERIFY2(needed > 6 * (84 + 50 * 800) && needed < 8 * 1024 * 1024,
             qPrintable(QString::number(needed)));
    // One byte short is refused, while exactly the estimate passes, so free space equal to the
    // need is enough.
    run.request.assumeFreeBytes = needed - 1;
    QVERIFY(!ExportRoutine::run(run.request));
    QCOMPARE(run.warnings.value(0), QStringLiteral("Grandloom Export Failed"));
    QVERIFY2(run.warnings.value(1).startsWith("Not enough free space in "),
             qPrintable(run.warnings.value(1)));
    // Nothing at all appears below the output folder.
    QCOMPARE(snapshot(out).keys(), QStringList());
    QVERIFY(!run.host.exportRunning());
    run.request.assumeFreeBytes = needed;
    QVERIFY(ExportRoutine::run(run.request));
}

void TestExportRoutine::missingTilesAreMarkedOnTheDiagram()
{
    ImageTilerState state;
    state.setImage(field(60, 40), false);
    cutInto(state, 3, 2);
    const GridLayout::CutPlan plan = state.cutPlan();
    // The diagram is rendered with 800 as the width argument; `scale` below is taken from the
    // rendered width rather than assumed.
    const QImage plain = GridLayoutRenderer::renderFromTiles(field(60, 40), plan.tiles, 800, true);
    QImage marked = plain;
    // Tiles 2 and 6 are marked; 99 lies outside the plan, and the diagram keeps its size and the
    // other tiles stay untouched.
    GridLayoutRenderer::markMissingTiles(marked, QSize(60, 40), plan.tiles, {2, 6, 99});
    QCOMPARE(marked.size(), plain.size());
    const double scale = double(plain.width()) / 60;
    const auto centre = [&](int number) {
        // The tile's pixel centre, scaled from image pixels to diagram pixels.
        return (plan.tiles.at(number - 1).sourceRectPx.center() * scale);
    };
    // Marked tiles are tinted toward red; the others are untouched.
    for (int number = 1; number <= 6; ++number) {
        // Each probe sits 40 diagram pixels above the tile's centre.
        const QPoint p(int(centre(number).x()), int(centre(number).y()) - 40);
        const bool missing = number == 2 || number == 6;
        QCOMPARE(marked.pixel(p) != plain.pixel(p), missing);
        if (missing)
            QVERIFY(qRed(marked.pixel(p)) - qGreen(marked.pixel(p))
                    > qRed(plain.pixel(p)) - qGreen(plain.pixel(p)));
    }
}

// Expands to a main() that creates the application and runs every private slot of
// TestExportRoutine.
QTEST_MAIN(TestExportRoutine)
#include "tst_exportroutine.moc"

void TestExportRoutine::fingerprintsStayTheSame_data()
{
    // A partial set is resumed only when the fingerprint it was written with comes out again:
    // these are the digests earlier versions stored. The pixels are hashed as 32-bit ARGB
    // rows without their padding, whatever format the picture has.
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QString>("digest");
    // A fixed pseudo-random picture: seeded with 12345, it gives the same pixels on every run.
    // Alpha is 60 wherever (x + y) % 5 is 0 and 255 elsewhere, and the picture is then converted
    // to the requested format, so each format hashes differently.
    const auto noisy = [](int w, int h, QImage::Format format) {
        QImage image(w, h, QImage::Format_ARGB32);
        quint32 state = 12345;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                state = state * 1664525u + 1013904223u;
                // Red is the top byte of the state, green bits 16 to 23, blue bits 8 to 15.
                image.setPixel(x, y, qRgba(int(state >> 24), int(state >> 16) & 0xFF,
                                           int(state >> 8) & 0xFF, (x + y) % 5 ? 255 : 60));
            }
        }
        return image.convertToFormat(format);
    };
    // 61 px wide: an ARGB32 row is 244 bytes, while a Grayscale8 row of 61 bytes is padded to 64
    // in the QImage; the padding must stay out of the hash.
    QTest::newRow("argb32")
        << noisy(61, 37, QImage::Format_ARGB32)
        << QString("8dcd09392c42ae0a6bb6dcf7ebe6b50deb9b967dd7eb1a7c5be31cfd29ca6613");
    QTest::newRow("rgb32")
        << noisy(61, 37, QImage::Format_RGB32)
        << QString("ec95b9f574e7efb352b09823c515543cca139c7689b71cc56866038f50b3f12c");
    QTest::newRow("grey")
        << noisy(61, 37, QImage::Format_Grayscale8)
        << QString("282c413ce20f7cb1db0d931744280dd7f63ae886d74daa27c3365128d48ab3eb");
    // 1531 px wide: the grey rows of 1531 bytes are padded to 1532, so padding is tested on a
    // large picture too.
    QTest::newRow("several megabytes")
        << noisy(1531, 1023, QImage::Format_ARGB32)
        << QString("54fe9994719e03080f76882055217b452543a2f126e48646c5280533b5f0c6d7");
    QTest::newRow("grey, several megabytes")
        << noisy(1531, 1023, QImage::Format_Grayscale8)
        << QString("7de4b3ec8bbf9a4c8f097a3ede463ebd64970faef014647c99ef144866196741");
}

void TestExportRoutine::fingerprintsStayTheSame()
{
    QFETCH(QImage, image);
    QFETCH(QString, digest);
    // The settings are filled in by hand instead of from a state; image, cut, bed and the extra
    // JSON all go into the fingerprint, so changing any of them here changes the digest.
    TileExportSettings settings;
    settings.image = image;
    settings.cut.imageSizePx = image.size();
    settings.cut.rows = 2;
    settings.cut.cols = 3;
    settings.cut.detailMm = 0.25;
    // Split positions in pixels.
    settings.cut.verticalSplitsPx = {20, 40};
    settings.bedMm = QSizeF(250, 210);
    const QJsonObject extra{{"project", "P"}, {"levels", 25}};
    QCOMPARE(OutputStaging::fingerprint(settings, extra), digest);
}
