#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "export/ExportRoutine.h"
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
    FakeSession(const QString &id, const QVariantMap &properties, const QJsonObject &json = {})
        : m_id(id), m_json(json)
    {
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            m_settings.setProperty(it.key().toUtf8(), it.value());
    }
    QString id() const override { return m_id; }
    QString displayName() const override { return m_id; }
    QObject *settingsObject() const override { return &m_settings; }
    QJsonObject toJson() const override { return m_json; }

private:
    QString m_id;
    QJsonObject m_json;
    mutable QObject m_settings;
};

QImage field(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(60 + x, 200 - y, 120, 255));
    return image;
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace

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
    void packagesUseTheChosenBed_data();
    void packagesUseTheChosenBed();
};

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
    QTest::newRow("control characters") << QString("a\tb\nc\x7f") << "a_b_c_";
    QTest::newRow("unicode stays") << QString::fromUtf8("Katze_ü") << QString::fromUtf8("Katze_ü");
}

void TestExportRoutine::fileSafeName()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(ExportRoutine::fileSafeProjectName(name), safe);
    QCOMPARE(ExportRoutine::fileSafeProjectName(safe), safe);
}

void TestExportRoutine::projectExtraJoinsRepeatedKeys()
{
    FakeSession first("mesh.relief", {}, {{"shared", "a"}, {"levels", 25}});
    FakeSession second("output.stl", {}, {{"shared", "b"}, {"levels", "x"}, {"own", true}});
    const QJsonObject extra = ExportRoutine::projectExtra({&first, &second});

    QCOMPARE(extra.value("shared").toString(), QStringLiteral("a\nb"));
    QCOMPARE(extra.value("levels").toString(), QStringLiteral("\nx")); // a number joins as ""
    QCOMPARE(extra.value("own").toBool(), true);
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

void TestExportRoutine::outputFolderAndName_data()
{
    QTest::addColumn<QList<QVariantMap>>("outputs"); // "id" plus the settings' properties
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");

    QTest::newRow("no output session: the host's") << QList<QVariantMap>() << "/host/out"
                                                   << "HostCat";
    QTest::newRow("mesh session does not count")
        << QList<QVariantMap>{{{"id", "mesh.relief"}, {"outputFolder", "/m"}}} << "/host/out"
        << "HostCat";
    QTest::newRow("project in its own folder")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "D:/out"},
                               {"projectName", "Cat"}, {"saveProjectInFolder", true}}}
        << "D:/out/Cat" << "Cat";
    QTest::newRow("folder already named after the project")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "D:/out/Cat"},
                               {"projectName", "Cat"}, {"saveProjectInFolder", true}}}
        << "D:/out/Cat" << "Cat";
    QTest::newRow("own folder off")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "/o"},
                               {"projectName", "Cat"}, {"saveProjectInFolder", false}}}
        << "/o" << "Cat";
    QTest::newRow("later session wins")
        << QList<QVariantMap>{{{"id", "output.stl"}, {"outputFolder", "/a"}, {"projectName", "A"}},
                              {{"id", "output.png"}, {"outputFolder", "/b"}, {"projectName", "B"}}}
        << "/b" << "B";
    QTest::newRow("missing properties give empty texts")
        << QList<QVariantMap>{{{"id", "output.stl"}}} << "" << "";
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
    std::vector<std::unique_ptr<FakeSession>> owned;
    QList<IOptionsSession *> sessions;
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
    request.warn = [&warnings](const QString &title, const QString &text) {
        warnings << title << text;
    };
    ExportRoutine::Result result;
    QVERIFY(!ExportRoutine::run(request, &result));
    QVERIFY(!result.planned);
    QCOMPARE(warnings.value(0), QStringLiteral("Grandloom Planning Failed"));
    QVERIFY(!warnings.value(1).isEmpty());
    QCOMPARE(warnings.value(1), result.error);
    QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    QVERIFY(!host.exportRunning());
}

// No output session and no host folder: the files must not go to the file system's root.
void TestExportRoutine::missingOutputFolderWarnsAndWritesNothing()
{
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
    QCOMPARE(host.currentMeshId(), meshId); // no tile was loaded
}

// A whole run with the host's own sessions: folders prepared (earlier tiles of this project
// cleaned, other files kept), tiles and project file written, the host given back its own
// image and detail.
void TestExportRoutine::exportWritesCleansAndRestoresHost()
{
    const QImage hostImage = field(40, 20);
    TintavorHost host;
    host.setDetailMm(0.5);
    host.loadImage(QSizeF(20, 10), hostImage);
    QVERIFY(host.waitForMesh());

    QTemporaryDir dir;
    const QString out = dir.filePath("prints/Cat");
    QVERIFY(QDir().mkpath(out + "/STLs"));
    QVERIFY(touch(out + "/STLs/Cat_Row_9_Col_9_1x1.stl"));
    QVERIFY(touch(out + "/STLs/Catalog_Row_1_Col_1_1x1.stl"));

    QObject owner;
    QList<IOptionsSession *> sessions =
        host.discoverSessions({"mesh.*", "output.*"}, &owner, &owner, nullptr,
                              QJsonObject{{"save_in_folder", true}}, SessionDiscoveryPolicy());
    for (IOptionsSession *session : sessions) {
        if (session->id() == "output.stl") {
            session->settingsObject()->setProperty("outputFolder", dir.filePath("prints"));
            session->settingsObject()->setProperty("projectName", "Cat");
        }
    }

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
    request.waits.meshIdPollMs = request.waits.readyPollMs = request.waits.loadedPollMs = 2;
    request.started = [&started](const QFuture<bool> &future) { started = future.isStarted(); };
    request.warn = [](const QString &title, const QString &) { QFAIL(qPrintable(title)); };

    ExportRoutine::Result result;
    QVERIFY(ExportRoutine::run(request, &result));
    QVERIFY(started);
    QVERIFY(result.workerResult);
    QCOMPARE(result.outputFolder, out);
    QCOMPARE(result.projectName, QStringLiteral("Cat"));
    QCOMPARE(report.count(TileOutcome::Status::Written), 2);

    QCOMPARE(QDir(out + "/STLs").entryList(QDir::Files),
             (QStringList{"Cat_Row_1_Col_1_6x8.stl", "Cat_Row_1_Col_2_6x8.stl",
                          "Catalog_Row_1_Col_1_1x1.stl"}));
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
    QVERIFY(host.waitForMesh());
    QCOMPARE(host.currentImage(), hostImage);
    QCOMPARE(host.projectWidthMm(), 20.0);
}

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
    if (chosen.isValid())
        state.setBed(QString(), chosen);
    QCOMPARE(state.bedSizeMm().isValid(), chosen.isValid());
    const TileExportSettings settings(state);
    QCOMPARE(PrintFiles::printSetup(settings, PrintFiles::Colours()).bedMm, bed);
}

QTEST_MAIN(TestExportRoutine)
#include "tst_exportroutine.moc"
