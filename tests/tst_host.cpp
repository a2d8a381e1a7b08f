/*
 * Qt Test cases for the host runtime: each slot builds its own host, feeds it images or project
 * files made by the helpers at the top, and checks what comes out. The checks cover the published
 * mesh, height map, filaments, session settings, planned jobs, written STL files and saved project
 * files. Loads finish in the background when started from the test thread, so most cases call
 * waitForMesh() or waitForBackgroundWork() before reading results. The thread cases call
 * loadImage() from pool or plain threads and expect the load to be complete when it returns there.
 * Project round trips save from one host in an inner scope, sometimes edit the JSON, then open the
 * file in a fresh host.
 */
#include "runtime/TintavorHost.h"

#include "host/DualHeightMap.h"
#include "printfiles/Filaments.h"
#include "host/HeightMap.h"
#include "host/IOptionsSession.h"
#include "host/JsonStateSerializable.h"
#include "host/PipelineContext.h"
#include "runtime/ReliefShader.h"

#include "StlFile.h"
#include "TestImages.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>

namespace {

// A plug-in's persistent block, as small as it gets.
class FakeState : public QObject, public JsonStateSerializable
{
    Q_OBJECT
public:
    // Starts at 7, the same value restoreDefaults() writes, so a test that sets another value can
    // tell a restore from a load.
    int value = 7;
    // Set only by restoreDefaults(). The round-trip test expects it false when the saved block is
    // present, and the block-less test expects it true.
    bool defaultsRestored = false;

    // Name of this object's block in the project file. A file saved while no FakeState was
    // registered lacks it.
    QString jsonBlockName() const override { return QStringLiteral("FakeState"); }
    // Puts the field back to its start value and records that the host asked for defaults.
    void restoreDefaults() override
    {
        value = 7;
        defaultsRestored = true;
    }
    // Matches the "version" number that toJson() writes.
    int jsonVersion() const override { return 1; }
    // Writes {"version": 1, "data": {"value": value}}, the shape fromJson() reads back.
    QJsonObject toJson() const override
    {
        return {{QStringLiteral("version"), 1},
                {QStringLiteral("data"), QJsonObject{{QStringLiteral("value"), value}}}};
    }
    // Always reports success and never fills the error string, so any open failure in these tests
    // comes from the host itself.
    bool fromJson(const QJsonObject &obj, QString *) override
    {
        // A missing "data" or "value" key reads as 0, because QJsonValue::toInt() falls back to 0.
        value = obj.value(QStringLiteral("data")).toObject().value(QStringLiteral("value")).toInt();
        return true;
    }
};

// Gray ramp with a transparent hole in the middle.
QImage rampImage(int w, int h)
{
    // ARGB32 so that alpha can mark the hole as transparent.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Gray climbs linearly from 0 in the first column to 255 in the last. For w = 20,
            // column 10 gives 2550 / 19 = 134, and column 19 gives 255. qMax keeps a
            // one-pixel-wide image from dividing by zero.
            const int g = (x * 255) / qMax(1, w - 1);
            // Exactly one pixel, (w/2, h/2), is transparent. For 20x10 that is (10, 5), where the
            // height and shader tests expect level 0 or alpha 0.
            const bool hole = x == w / 2 && y == h / 2;
            // Alpha is 0 only at the hole and 255 everywhere else.
            image.setPixel(x, y, qRgba(g, g, g, hole ? 0 : 255));
        }
    }
    return image;
}

// Discovers with no parents, no defaults and a default policy; the callers only count how many
// sessions the patterns match.
QList<IOptionsSession *> sessionsById(TintavorHost &host, const QStringList &patterns)
{
    // The three nullptr arguments and the empty defaults object mean nothing is applied to the
    // found sessions.
    return host.discoverSessions(patterns, nullptr, nullptr, nullptr, QJsonObject(),
                                 SessionDiscoveryPolicy());
}

// The jobs the host plans for its two sessions, writing as project "Cat" into `folder`.
QList<LooseJob> planStlJob(TintavorHost &host, const QString &folder, QString *error)
{
    // The output folder and project name must both be set, or planJobs() reports a
    // misconfiguration instead of returning a job.
    host.outputSession()->settingsObject()->setProperty("outputFolder", folder);
    host.outputSession()->settingsObject()->setProperty("projectName", "Cat");
    // Plans with both the relief session and the output session, as the STL tests need. An empty
    // list comes back with the reason left in *error.
    return host.planJobs({host.reliefSession(), host.outputSession()}, nullptr, QString(), error);
}

} // namespace

// Each slot makes its own host, so no host state passes between cases. The global thread pool is
// shared, which is why the pool test restores its size.
class TestHost : public QObject
{
    Q_OBJECT

private slots:
    // The tile worker's way: a load from a pool thread is complete when loadImage() returns,
    // so the worker's first look finds the new mesh and no poll has to wait for it.
    void loadImage_fromPoolThread_isReadyWhenItReturns()
    {
        TintavorHost host;
        // The three events are reset first so that eventSeen() afterwards reflects only this load,
        // not anything the constructor did.
        const QStringList events = {QStringLiteral("MeshUpdated"),
                                    QStringLiteral("LuminanceUpdated"),
                                    QStringLiteral("MeshFullyLoaded")};
        for (const QString &e : events)
            host.resetEvent(e);
        // Kept so the worker and the checks below can tell that a new mesh was published.
        const quint64 before = host.currentMeshId();
        // Counts meshReady emissions. The spy is created before the load so the single emission
        // for this load is caught.
        QSignalSpy ready(&host, &TintavorHost::meshReady);

        // The lambda captures the host by reference, so the QTRY below must see the future finish
        // before the host goes out of scope.
        QFuture<bool> worker = QtConcurrent::run([&host, before, events] {
            // The size is in millimetres and the image in pixels: 40x20 mm from a 20x10 image.
            host.loadImage(QSizeF(40, 20), rampImage(20, 10));
            bool seen = true;
            for (const QString &e : events)
                seen = seen && host.eventSeen(e);
            // All checks run in the worker straight after loadImage() returns, with no wait or
            // poll; the test is only meaningful that way.
            return host.currentMeshId() != before && host.isMeshReady() && seen;
        });
        // QTRY spins the event loop while polling, so queued work the load posts to this thread
        // can still run within the 20 s limit.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 20000);
        QVERIFY(worker.result());

        QVERIFY(host.currentMeshId() != before);
        QVERIFY(host.currentMeshId() != 0);
        // Exactly one meshReady, and its argument is the id now current.
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.at(0).at(0).toULongLong(), host.currentMeshId());
        for (const QString &e : events)
            QVERIFY2(host.eventSeen(e), qPrintable(e));
        QCOMPARE(host.projectWidthMm(), 40.0);
        QCOMPARE(host.projectHeightMm(), 20.0);
        QVERIFY(host.heightMap());

        // Rows follow image height and columns follow width: 10 rows of 20.
        const auto grid = host.heightGrid();
        QCOMPARE(int(grid.size()), 10);
        QCOMPARE(int(grid[0].size()), 20);
        // Indexed [y][x]: row 5, column 10 is the transparent pixel, which gets level 0.
        QCOMPARE(grid[5][10], 0);              // the hole
        // Column 0 has gray 0 yet must get at least level 1, so only transparency, not darkness,
        // leaves a cell empty.
        QVERIFY(grid[0][0] >= 1);              // opaque pixels are printable
        // Column 19 (gray 255) must stand above column 0 (gray 0).
        QVERIFY(grid[0][19] > grid[0][0]);     // brighter is higher
    }

    void loadImage_notReadyUntilPublished_andLatestWins()
    {
        TintavorHost host;
        // The first load is awaited so the checks below see only the two later loads.
        host.loadImage(QSizeF(10, 10), rampImage(10, 10));
        QVERIFY(host.waitForMesh());
        const quint64 first = host.currentMeshId();

        QSignalSpy ready(&host, &TintavorHost::meshReady);
        // Reset so that the check after the next load refers to that load alone.
        host.resetEvent(QStringLiteral("MeshFullyLoaded"));
        host.loadImage(QSizeF(30, 10), rampImage(30, 10));
        // Unlike a pool-thread load, a load from the test thread returns before the mesh is
        // published.
        QVERIFY(!host.isMeshReady());
        QVERIFY(!host.eventSeen(QStringLiteral("MeshFullyLoaded")));
        // The third load arrives while the second is still building; only this one may become the
        // current mesh.
        host.loadImage(QSizeF(8, 4), rampImage(8, 4));
        QVERIFY(host.waitForMesh());
        // The 50 ms wait gives a superseded rebuild time to publish, if it wrongly would.
        QTest::qWait(50); // a stale rebuild must not publish after the latest

        // One emission since the spy was made: the 30x10 load never published.
        QCOMPARE(ready.count(), 1);
        QVERIFY(host.currentMeshId() > first);
        // Width 8 and 8 mm both come from the last load, not the 30-wide one.
        QCOMPARE(host.heightMap()->width(), 8);
        QCOMPARE(host.projectWidthMm(), 8.0);
    }

    // Levels depend on the pixels and the relief settings only: the image given back after an
    // export (a deep copy) and a tile that is the whole image reuse the project's height map;
    // other pixels or other settings do not.
    void loadImage_reusesTheProjectHeightMapOnlyForTheSamePixels()
    {
        TintavorHost host;
        const QImage image = rampImage(30, 20);
        host.loadImage(QSizeF(30, 20), image);
        QVERIFY(host.waitForMesh());
        // The shared pointer is kept so that later checks compare identity, not just equal
        // contents.
        const std::shared_ptr<HeightMap> project = host.heightMap();

        // In tile mode the loads below stand in for export tiles.
        host.setTileModeEnabled(true);
        QImage other = image.copy();
        // One pixel changed, so the levels differ and the map must be rebuilt.
        other.setPixel(2, 2, qRgba(255, 255, 255, 255));
        // Another thread, as the tile worker loads (a plain thread: waiting for a pool task
        // that has not started runs it on the waiting thread).
        const auto loadElsewhere = [&host](const QImage &tile) {
            // join() returns only after loadImage() has returned on that thread, so heightMap()
            // can be read at once with no wait.
            std::thread([&host, tile] { host.loadImage(QSizeF(30, 20), tile); }).join();
        };
        loadElsewhere(other);
        // Different pixels give a new map object.
        QVERIFY(host.heightMap() != project);
        loadElsewhere(image.copy());
        // A deep copy with identical pixels hands back the very same map object.
        QCOMPARE(host.heightMap(), project);
        host.setTileModeEnabled(false);

        // Back out of tile mode, a main-thread load of a copy reuses the map too, once the load
        // has settled.
        host.loadImage(QSizeF(30, 20), image.copy());
        QVERIFY(host.waitForMesh());
        QCOMPARE(host.heightMap(), project);

        ReliefSettings relief = host.reliefSettings();
        // A settings change alone, with the same pixels, must produce a new map carrying levels =
        // 7.
        relief.levels = 7;
        host.setReliefSettings(relief);
        QVERIFY(host.waitForMesh());
        QVERIFY(host.heightMap() != project);
        QCOMPARE(host.heightMap()->settings().levels, 7);
    }

    void loadImage_nullImageClearsTheMesh()
    {
        TintavorHost host;
        host.loadImage(QSizeF(10, 10), rampImage(10, 10));
        QVERIFY(host.waitForMesh());
        // No wait here: clearing happens before loadImage() returns.
        host.loadImage(QSizeF(10, 10), QImage());
        // Id 0 means no mesh, the same value the first test expects never to see after a real
        // load.
        QCOMPARE(host.currentMeshId(), quint64(0));
        QVERIFY(!host.isMeshReady());
        QVERIFY(!host.heightMap());
        QVERIFY(host.heightGrid().empty());
    }

    void loadImage_worksWhileTheWorkerHoldsTheWholeGlobalPool()
    {
        TintavorHost host;
        // Given back however the test ends: the pool is shared with every later test.
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        const auto restore = qScopeGuard(
            [threads] { QThreadPool::globalInstance()->setMaxThreadCount(threads); });
        // With one pool thread and the worker below occupying it, any load step that waits for a
        // free pool thread would never start.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QFuture<bool> worker = QtConcurrent::run([&host] {
            host.loadImage(QSizeF(4, 4), rampImage(4, 4));
            // Polls for up to 2000 × 5 ms = 10 s, inside the outer 20 s limit.
            for (int i = 0; i < 2000 && !host.isMeshReady(); ++i)
                QThread::msleep(5);
            return host.isMeshReady();
        });
        QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 20000);
        QVERIFY(worker.result());
    }

    void reliefShader_showsHeightAndHoles()
    {
        // Built straight from the image with default settings; no host is involved.
        const auto map = HeightMap::fromImage(rampImage(20, 10), ReliefSettings());
        const QImage shaded = ReliefShader::render(*map, 0.2);
        // Without a width limit that bites, the output has the map's 20x10 size.
        QCOMPARE(shaded.size(), QSize(20, 10));
        // The transparent hole stays transparent in the shaded image; opaque pixels come out fully
        // opaque.
        QCOMPARE(qAlpha(shaded.pixel(10, 5)), 0);                       // the hole
        QCOMPARE(qAlpha(shaded.pixel(0, 0)), 255);
        // Column 18 sits higher on the ramp than column 1, so it must be lighter.
        QVERIFY(qGray(shaded.pixel(18, 2)) > qGray(shaded.pixel(1, 2))); // higher is lighter
        // Big maps are sampled down for the screen.
        const auto wide = HeightMap::fromImage(rampImage(400, 10), ReliefSettings());
        // With 100 as the third argument, a 400-wide map is rendered 100 wide.
        QCOMPARE(ReliefShader::render(*wide, 0.2, 100).width(), 100);
    }

    void reliefShader_drawsFilamentColours()
    {
        // Levels 1..25 left to right; filaments switch at level 10 from blue to red.
        const auto map = HeightMap::fromImage(rampImage(20, 10), ReliefSettings());
        // Each filament is {name, colour, start level}: blue from level 1, red from level 10.
        const QList<Filament> filaments{{QStringLiteral("Blue"), QStringLiteral("#0000FF"), 1},
                                        {QStringLiteral("Red"), QStringLiteral("#FF0000"), 10}};
        // 1600 is wider than the 20-pixel map, so no sampling down takes place and pixel positions
        // match the map.
        const QImage shaded = ReliefShader::render(*map, 0.2, 1600, filaments);
        const QColor low = shaded.pixelColor(1, 2);
        const QColor high = shaded.pixelColor(18, 2);
        // Each side must show only its own filament's hue: no red on the blue side and no blue on
        // the red side.
        QVERIFY2(low.blue() > 100 && low.red() == 0, qPrintable(low.name()));
        QVERIFY2(high.red() > 100 && high.blue() == 0, qPrintable(high.name()));
    }

    void filaments_followTheImageUntilEdited()
    {
        TintavorHost host;
        // 4x2 mm from a 20x10 image: the physical size is independent of the pixel count.
        host.loadImage(QSizeF(4, 2), rampImage(20, 10));
        QVERIFY(host.waitForMesh());
        QVERIFY(host.filamentsAreDefault());
        // With no edits, the list equals what Filaments::defaults gives for the loaded map.
        QCOMPARE(host.filaments(), Filaments::defaults(host.heightMap().get(), 25));
        // Four entries for this ramp with default settings.
        QCOMPARE(host.filaments().size(), 4);

        // Tiles shown during an export never change the project's defaults.
        const QList<Filament> projectDefaults = host.filaments();
        host.setTileModeEnabled(true);
        QImage dark(10, 10, QImage::Format_ARGB32);
        dark.fill(qRgb(20, 20, 20));
        // A uniformly dark tile would give other defaults, so an unchanged list shows tile loads
        // leave the project's list alone.
        host.loadImage(QSizeF(2, 2), dark);
        QVERIFY(host.waitForMesh());
        QCOMPARE(host.filaments(), projectDefaults);
        host.setTileModeEnabled(false);

        // An edited list stays, whatever the image; a reset goes back to the image's defaults.
        const QList<Filament> mine{{QStringLiteral("Ink"), QStringLiteral("#111111"), 1},
                                   {QStringLiteral("Paper"), QStringLiteral("#EEEEEE"), 20}};
        // An explicit list marks the filaments as edited.
        host.setFilaments(mine);
        QVERIFY(!host.filamentsAreDefault());
        // Reloading the same ramp must not replace the edited list.
        host.loadImage(QSizeF(4, 2), rampImage(20, 10));
        QVERIFY(host.waitForMesh());
        QCOMPARE(host.filaments(), mine);
        // The reset returns to the ramp's defaults, not to those of the dark tile seen earlier.
        host.resetFilaments();
        QVERIFY(host.filamentsAreDefault());
        QCOMPARE(host.filaments(), projectDefaults);
    }

    void filaments_inTheProjectFile_data()
    {
        // Variant 0 leaves the saved list alone, 1 deletes the key, and 2 replaces it with a list
        // the host must refuse.
        QTest::addColumn<int>("variant"); // 0 stored, 1 no key (older project), 2 unusable
        QTest::addColumn<bool>("restored");
        QTest::newRow("stored list comes back") << 0 << true;
        QTest::newRow("older project gets the defaults") << 1 << false;
        QTest::newRow("unusable list gets the defaults") << 2 << false;
    }

    void filaments_inTheProjectFile()
    {
        QFETCH(int, variant);
        QFETCH(bool, restored);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.tvp"));
        const QList<Filament> mine{{QStringLiteral("Ink"), QStringLiteral("#111111"), 1},
                                   {QStringLiteral("Paper"), QStringLiteral("#EEEEEE"), 20}};
        {
            TintavorHost host;
            host.loadImage(QSizeF(4, 2), rampImage(20, 10));
            QVERIFY(host.waitForMesh());
            host.setFilaments(mine);
            QVERIFY(host.saveProject(path, QJsonObject()));
        }
        QFile file(path);
        // ReadWrite, because the file is rewritten in place after parsing.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
        QJsonObject project = doc.value(QStringLiteral("project")).toObject();
        // The saved list sits under project.filaments in Filaments::toJson form, so the edits
        // below hit the right key.
        QCOMPARE(project.value(QStringLiteral("filaments")), QJsonValue(Filaments::toJson(mine)));
        if (variant == 1)
            project.remove(QStringLiteral("filaments"));
        if (variant == 2)
            project.insert(QStringLiteral("filaments"),
                           QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("X")},
                                                  {QStringLiteral("color"), QStringLiteral("red")},
                                                  {QStringLiteral("startLevel"), 1}}});
        doc.insert(QStringLiteral("project"), project);
        // Truncate before writing, so no tail of the old text remains when the new JSON is
        // shorter.
        file.resize(0);
        file.write(QJsonDocument(doc).toJson());
        file.close();

        TintavorHost host;
        // The spy is connected before opening, so any report made during the open is counted.
        QSignalSpy log(&host, &TintavorHost::logged);
        QString error;
        QVERIFY2(host.openProject(path, &error), qPrintable(error));
        QVERIFY(host.waitForMesh());
        if (restored) {
            QCOMPARE(host.filaments(), mine);
            QVERIFY(!host.filamentsAreDefault());
        } else {
            QVERIFY(host.filamentsAreDefault());
            QCOMPARE(host.filaments(), Filaments::defaults(host.heightMap().get(), 25));
        }
        // Only the unusable list is logged; a missing key is treated as an older project and
        // passes silently.
        QCOMPARE(log.count() > 0, variant == 2); // an unusable list is reported
    }

    void reliefSession_drivesTheHostScalars()
    {
        TintavorHost host;
        QObject *settings = host.reliefSession()->settingsObject();
        // QObject::setProperty() returns true only for declared properties, so this also checks
        // that the names exist.
        QVERIFY(settings->setProperty("layerMm", 0.12));
        QVERIFY(settings->setProperty("baseMm", 1.0));
        // layerMm feeds meshBuilderScalar() and baseMm feeds meshOptionsScalar(), both as floats.
        QCOMPARE(host.meshBuilderScalar(), 0.12f);
        QCOMPARE(host.meshOptionsScalar(), 1.0f);
        // Not checked with QVERIFY; the value is accepted, then clamped.
        settings->setProperty("levels", 0);
        QCOMPARE(host.reliefSettings().levels, 1); // kept in range
    }

    void discoverSessions_matchesPatternsAndAppliesDefaultsOnce()
    {
        TintavorHost host;
        // The defaults key save_in_folder lands on the property saveProjectInFolder.
        const QJsonObject defaults{{QStringLiteral("save_in_folder"), true}};
        SessionDiscoveryPolicy policy;
        QList<IOptionsSession *> all = host.discoverSessions(
            {QStringLiteral("mesh.*"), QStringLiteral("output.*")}, this, this, nullptr,
            defaults, policy);
        // Found in order mesh.relief, then output.stl.
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0)->id(), QStringLiteral("mesh.relief"));
        QCOMPARE(all.at(1)->id(), QStringLiteral("output.stl"));
        QObject *out = all.at(1)->settingsObject();
        QCOMPARE(out->property("saveProjectInFolder").toBool(), true);
        // The session's JSON carries outputFolder even though it was never set.
        QVERIFY(all.at(1)->toJson().contains(QStringLiteral("outputFolder")));

        // The user's choice sticks on the next discovery.
        out->setProperty("saveProjectInFolder", false);
        // The same defaults are offered again but must not overwrite the user's false.
        host.discoverSessions({QStringLiteral("output.*")}, this, this, nullptr, defaults,
                              policy);
        QCOMPARE(out->property("saveProjectInFolder").toBool(), false);

        QCOMPARE(sessionsById(host, {QStringLiteral("output.stl")}).size(), 1);
        // "mesh" alone matches nothing, so a pattern has to cover the whole id.
        QCOMPARE(sessionsById(host, {QStringLiteral("mesh")}).size(), 0);
        // "meshXrelief" matches nothing, so the dot in ids is a literal character.
        QCOMPARE(sessionsById(host, {QStringLiteral("meshXrelief")}).size(), 0);
        // "*" would match both sessions; the excluded id leaves one.
        policy.excludedIds = {QStringLiteral("mesh.relief")};
        QCOMPARE(host.discoverSessions({QStringLiteral("*")}, this, this, nullptr, defaults,
                                       policy).size(), 1);
    }

    void planJobs_reportsMisconfiguredSessions_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty folder") << "" << "Cat" << "Output folder is empty.";
        // A folder of blanks counts as empty.
        QTest::newRow("blank folder") << "  " << "Cat" << "Output folder is empty.";
        QTest::newRow("empty name") << "/tmp/out" << "" << "Project name is empty.";
        // Names containing a slash, or made of "..", are refused; the message continues after the
        // quoted name.
        QTest::newRow("name with slash") << "/tmp/out" << "../Cat"
                                         << "Project name \"../Cat\" cannot be used";
        QTest::newRow("dot-dot name") << "/tmp/out" << ".."
                                      << "Project name \"..\" cannot be used";
    }

    void planJobs_reportsMisconfiguredSessions()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, error);
        TintavorHost host;
        QObject *out = host.outputSession()->settingsObject();
        out->setProperty("outputFolder", folder);
        out->setProperty("projectName", name);
        QString message;
        const QList<LooseJob> jobs = host.planJobs(
            {host.reliefSession(), host.outputSession()}, nullptr,
            QStringLiteral("GrandloomPlugin"), &message);
        // Any misconfiguration yields no jobs at all, only the message.
        QVERIFY(jobs.isEmpty());
        // startsWith, because the message may carry more text after the part checked.
        QVERIFY2(message.startsWith(error), qPrintable(message));
    }

    void planJobs_oneStlJobCarryingTheReliefSettings()
    {
        TintavorHost host;
        QObject *out = host.outputSession()->settingsObject();
        out->setProperty("outputFolder", QStringLiteral("/tmp/out"));
        out->setProperty("projectName", QStringLiteral("Cat"));
        host.reliefSession()->settingsObject()->setProperty("layerMm", 0.1);
        // Preset to a non-empty value to show that a successful plan clears the error.
        QString error = QStringLiteral("stale");
        QList<LooseJob> jobs = host.planJobs({host.reliefSession(), host.outputSession()},
                                             nullptr, QStringLiteral("GrandloomPlugin"), &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.at(0).name, QStringLiteral("stl.write"));
        // The relief layerMm of 0.1 travels on the job as layer_mm.
        QCOMPARE(jobs.at(0).params.value(QStringLiteral("layer_mm")).toDouble(), 0.1);

        // Only mesh settings: nothing to write, and that is not an error.
        jobs = host.planJobs({host.reliefSession()}, nullptr, QString(), &error);
        QVERIFY(jobs.isEmpty());
        QVERIFY(error.isEmpty());

        // With planning off, even an output session yields no job and no error.
        host.setPlanningEnabled(false);
        jobs = host.planJobs({host.outputSession()}, nullptr, QString(), &error);
        QVERIFY(jobs.isEmpty());
        QVERIFY(error.isEmpty());
    }

    void runPlan_errorsAreReported_data()
    {
        QTest::addColumn<bool>("withMap");
        QTest::addColumn<QString>("outputFile");
        QTest::addColumn<QString>("error");
        // The context has no map, so this row fails before any file is written.
        QTest::newRow("no height map") << false << "/tmp/x" << "No height map";
        QTest::newRow("no output file") << true << "" << "The job has no output file.";
        // The path carries no extension; the message shows the ".stl" the host appends.
        QTest::newRow("unwritable folder") << true << "/nonexistent-dir/sub/tile"
                                           << "Could not write /nonexistent-dir/sub/tile.stl";
    }

    void runPlan_errorsAreReported()
    {
        QFETCH(bool, withMap);
        QFETCH(QString, outputFile);
        QFETCH(QString, error);
        TintavorHost host;
        PipelineContext context;
        // Only the rows that must get past the map check receive a 4x4 map.
        if (withMap)
            context.setHeightmap(HeightMap::fromImage(rampImage(4, 4), ReliefSettings()));
        LooseJob job;
        job.name = QStringLiteral("stl.write");
        // An empty path gives the "no output file" row.
        job.params.insert(QStringLiteral("output_file"), outputFile);
        QString message;
        QVERIFY(!host.runPlan({job}, &context, &message));
        QVERIFY2(message.startsWith(error), qPrintable(message));
    }

    void runPlan_writesAClosedStlWhereTheJobSays_data()
    {
        QTest::addColumn<bool>("border");
        QTest::addColumn<int>("edges");
        QTest::newRow("no border") << false << 5;
        QTest::newRow("border left and bottom") << true << 5;
        // With edges 0, no bar is expected even with the border switched on.
        QTest::newRow("border on, no masked edge") << true << 0;
    }

    void runPlan_writesAClosedStlWhereTheJobSays()
    {
        QFETCH(bool, border);
        QFETCH(int, edges);
        QTemporaryDir dir;
        TintavorHost host;
        // 0.5 mm per pixel: the 6x4 tile below becomes 3x2 mm.
        host.setDetailMm(0.5);
        // A 3 mm wide border, the width the expected minimum X and Y use below.
        host.setBorder(border, 3.0f, 1.0f);
        QString error;
        QList<LooseJob> jobs = planStlJob(host, dir.path(), &error);
        QCOMPARE(jobs.size(), 1);

        // What the tile step does: the tile's context and its keys on top of the job.
        auto context = std::make_shared<PipelineContext>();
        const auto map = HeightMap::fromImage(rampImage(6, 4), host.reliefSettings());
        context->setHeightmap(map);
        // Preset to 3 so the run can be checked for raising it and never lowering it.
        context->setProperty("globalMaxLevel", 3);
        jobs[0].context = context;
        // No extension here; the file read back below has ".stl" appended.
        jobs[0].params.insert(QStringLiteral("output_file"), dir.filePath("Cat_Row_1_Col_1_3x2"));
        // The offsets place the tile at X 10 mm, Y 20 mm, so every extent below is shifted by
        // them.
        jobs[0].params.insert(QStringLiteral("x_offset"), 10.0);
        jobs[0].params.insert(QStringLiteral("y_offset"), 20.0);
        jobs[0].params.insert(QStringLiteral("border_edges"), edges);
        QVERIFY2(host.runPlan(jobs, context.get(), &error), qPrintable(error));

        const StlFile stl = readStl(dir.filePath("Cat_Row_1_Col_1_3x2.stl"));
        QVERIFY(stl.ok);
        QVERIFY(stl.count > 0);
        // Bars appear only when the border is on and the job names at least one edge.
        const bool bars = border && edges != 0;
        // The mesh must be closed: no edge problems reported.
        const QString problem = edgeProblems(stl, true);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        const float minX = stl.minOf(0), maxX = stl.maxOf(0);
        const float minY = stl.minOf(1), maxY = stl.maxOf(1), minZ = stl.minOf(2);
        const float frame = bars ? 3.0f : 0.0f;
        // With bars, min X = 10 − 3 = 7 mm; without them, the relief's own 10 mm.
        QVERIFY(std::abs(minX - (10.0f - frame)) < 0.01f); // left bar (a hair off the relief)
        QVERIFY(std::abs(minY - (20.0f - frame)) < 0.01f); // bottom bar
        // 10 + 6 px × 0.5 mm = 13 mm.
        QVERIFY(std::abs(maxX - 13.0f) < 0.01f); // 6 px x 0.5 mm, no right bar
        // 20 + 4 px × 0.5 mm = 22 mm.
        QVERIFY(std::abs(maxY - 22.0f) < 0.01f); // 4 px x 0.5 mm, no top bar
        // The print sits flat on z = 0 in every row.
        QCOMPARE(minZ, 0.0f);

        // The tile's levels never lower the run's level.
        QCOMPARE(context->property("globalMaxLevel").toInt(), std::max(3, map->maxLevel()));
    }

    // The tile step puts the bevel toward each neighbour on the context; the host's STL job
    // lowers the top to the base at exactly those edges.
    void runPlan_bevelsTheEdgesTheContextNames()
    {
        QTemporaryDir dir;
        TintavorHost host;
        // 1 mm per pixel, so the 8x8 map spans x = 0 to 8 mm.
        host.setDetailMm(1.0);
        QString error;
        QList<LooseJob> jobs = planStlJob(host, dir.path(), &error);
        QCOMPARE(jobs.size(), 1);
        // All white, so every cell stands at full height and only a bevel can lower an edge.
        QImage white(8, 8, QImage::Format_ARGB32);
        white.fill(Qt::white);
        auto context = std::make_shared<PipelineContext>();
        context->setHeightmap(HeightMap::fromImage(white, host.reliefSettings()));
        // Only the first of the four insets is non-zero; the checks below expect the bevel at x =
        // 0 and none at x = 8.
        context->setProperty("bevelInsets", QVariantList{2.0f, 0.0f, 0.0f, 0.0f});
        jobs[0].context = context;
        jobs[0].params.insert(QStringLiteral("output_file"), dir.filePath("Cat_Row_1_Col_2"));
        QVERIFY2(host.runPlan(jobs, context.get(), &error), qPrintable(error));

        const StlFile stl = readStl(dir.filePath("Cat_Row_1_Col_2.stl"));
        QVERIFY(stl.ok);
        QVERIFY2(edgeProblems(stl).isEmpty(), qPrintable(edgeProblems(stl)));
        const ReliefSettings relief = host.reliefSettings();
        // Full height is the base plus (levels − 1) layers.
        const float top = float(relief.baseMm + (relief.levels - 1) * relief.layerMm);
        const QList<float> left = stl.zAtX(0.0f);
        const QList<float> right = stl.zAtX(8.0f);
        // The last z at the left edge must be the base height itself.
        QCOMPARE(left.last(), float(relief.baseMm)); // bevelled down to the base
        QVERIFY(std::abs(right.last() - top) < 1e-4f); // no neighbour on the right
    }

    void saveProject_thenOpen_restoresHostAndBlocks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Cat.tvp"));
        {
            TintavorHost host;
            FakeState state;
            // invokeMethod by name succeeds only if registerProjectJsonState is a slot or
            // invokable, which this checks alongside the direct call used later.
            QVERIFY(QMetaObject::invokeMethod(&host, "registerProjectJsonState",
                                              Q_ARG(QObject *, &state)));
            // Set after registering: the value saved is the one at save time.
            state.value = 42;
            host.setDetailMm(0.25);
            host.setBorder(true, 4.5f, 1.5f);
            // The host's project name "Cat" and the output session's "Cat tiles" are separate and
            // must both come back.
            host.setProjectName(QStringLiteral("Cat"));
            // The STL output as the user set it in the export's output settings.
            QObject *output = host.outputSession()->settingsObject();
            output->setProperty("outputFolder", dir.filePath(QStringLiteral("prints")));
            output->setProperty("projectName", QStringLiteral("Cat tiles"));
            output->setProperty("saveProjectInFolder", true);
            // No waitForMesh before saving; the save must still hold this image.
            host.loadImage(QSizeF(5, 2.5), rampImage(20, 10));
            // One extra key is new and must be kept; the other collides with the host's "project"
            // key and must not replace it.
            QJsonObject extra{{QStringLiteral("grandloom_info"), QStringLiteral("hello")},
                              {QStringLiteral("project"), QStringLiteral("clobber")}};
            QVERIFY(host.saveProject(path, extra));
        }

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(doc.value(QStringLiteral("grandloom_info")).toString(), QStringLiteral("hello"));
        QVERIFY(doc.value(QStringLiteral("project")).isObject()); // host data is not replaced

        TintavorHost host;
        FakeState state;
        host.registerProjectJsonState(&state);
        QString error;
        // The block is found, so fromJson restores 42 and restoreDefaults is never called.
        QVERIFY2(host.openProject(path, &error), qPrintable(error));
        QCOMPARE(state.value, 42);
        QVERIFY(!state.defaultsRestored);
        QCOMPARE(host.detailMm(), 0.25f);
        QVERIFY(host.borderEnabled());
        QCOMPARE(host.borderWidthMm(), 4.5f);
        QCOMPARE(host.borderHeightMm(), 1.5f);
        QCOMPARE(host.projectName(), QStringLiteral("Cat"));
        const QObject *output = host.outputSession()->settingsObject();
        QCOMPARE(output->property("outputFolder").toString(), dir.filePath("prints"));
        QCOMPARE(output->property("projectName").toString(), QStringLiteral("Cat tiles"));
        QCOMPARE(output->property("saveProjectInFolder").toBool(), true);
        // The host's outputFolder() reports the value from the output session.
        QCOMPARE(host.outputFolder(), dir.filePath("prints"));
        QCOMPARE(host.projectWidthMm(), 5.0);
        QCOMPARE(host.currentImage().size(), QSize(20, 10));
        // The hole pixel matches, so alpha survived the save.
        QCOMPARE(host.currentImage().pixel(10, 5), rampImage(20, 10).pixel(10, 5));
        QVERIFY(host.waitForMesh());

        // Saved again without extras, the kept keys of the opened project survive.
        const QString again = dir.filePath(QStringLiteral("again.tvp"));
        // Saved with no extras, the extra key read from the opened file is kept.
        QVERIFY(host.saveProject(again, QJsonObject()));
        QFile second(again);
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(second.readAll()).object()
                     .value(QStringLiteral("grandloom_info")).toString(),
                 QStringLiteral("hello"));
    }

    // The project image is encoded in the background after a load; a save must still store
    // the image the host shows at that moment, never an earlier one.
    void saveProject_storesTheCurrentImage_data()
    {
        QTest::addColumn<bool>("waitBetweenLoads");
        QTest::addColumn<bool>("tileModeForSecond");
        // The second load is saved while the first may still be encoding.
        QTest::newRow("second load still encoding") << false << false;
        // The first image's encoding is finished before the second load.
        QTest::newRow("second load encoded") << true << false;
        // The second image is loaded as a tile, yet it is still the image shown and the one saved.
        QTest::newRow("second load shown as a tile") << true << true;
    }

    void saveProject_storesTheCurrentImage()
    {
        QFETCH(bool, waitBetweenLoads);
        QFETCH(bool, tileModeForSecond);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Cat.tvp"));
        const QImage first = rampImage(40, 20);
        QImage second = rampImage(30, 30);
        second.setPixel(3, 3, qRgba(10, 200, 30, 255));
        {
            TintavorHost host;
            host.loadImage(QSizeF(8, 4), first);
            if (waitBetweenLoads)
                host.waitForBackgroundWork();
            host.setTileModeEnabled(tileModeForSecond);
            host.loadImage(QSizeF(6, 6), second);
            // Saved at once, with no wait for the second image's encoding.
            QVERIFY(host.saveProject(path, QJsonObject()));
            host.setTileModeEnabled(false);
            // The image given back after an export (a deep copy) is saved as well.
            host.loadImage(QSizeF(8, 4), first.copy());
            host.waitForBackgroundWork();
            QVERIFY(host.saveProject(dir.filePath(QStringLiteral("back.tvp")), QJsonObject()));
        }
        TintavorHost host;
        QString error;
        QVERIFY2(host.openProject(path, &error), qPrintable(error));
        // Both sides are converted to ARGB32 because a decoded image need not keep the loaded
        // format.
        QCOMPARE(host.currentImage().convertToFormat(QImage::Format_ARGB32),
                 second.convertToFormat(QImage::Format_ARGB32));
        QVERIFY2(host.openProject(dir.filePath(QStringLiteral("back.tvp")), &error),
                 qPrintable(error));
        QCOMPARE(host.currentImage().convertToFormat(QImage::Format_ARGB32),
                 first.convertToFormat(QImage::Format_ARGB32));
    }

    // A PNG opened from a file goes into the project file byte for byte: no second
    // compression of a large image, and the same image when the project is opened.
    void openImage_pngBytesGoIntoTheProjectFile()
    {
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("Fox.png"));
        // A quality argument of 0 makes the file's bytes differ from what the host would write
        // itself.
        QVERIFY(rampImage(64, 48).save(png, "PNG", 0)); // a compression this host would not use
        QFile file(png);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QString project = dir.filePath(QStringLiteral("Fox.tvp"));
        {
            TintavorHost host;
            QVERIFY(host.openImage(png));
            QVERIFY(host.waitForMesh());
            QVERIFY(host.saveProject(project, QJsonObject()));
        }
        QFile saved(project);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonObject image = QJsonDocument::fromJson(saved.readAll())
                                          .object()
                                          .value(QStringLiteral("project"))
                                          .toObject()
                                          .value(QStringLiteral("image"))
                                          .toObject();
        // The base64 text under project.image.data decodes to the exact bytes read from the file.
        QCOMPARE(QByteArray::fromBase64(image.value(QStringLiteral("data")).toString().toLatin1()),
                 bytes);
        TintavorHost host;
        // The error pointer is left out; only success is checked.
        QVERIFY(host.openProject(project));
        QCOMPARE(host.currentImage().convertToFormat(QImage::Format_ARGB32),
                 rampImage(64, 48).convertToFormat(QImage::Format_ARGB32));
    }

    void fullResolutionSetting_isKeptInTheProjectAndReachesTheMesh()
    {
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("Full.tvp"));
        {
            TintavorHost host;
            ReliefSettings relief = host.reliefSettings();
            relief.fullResolution = true;
            host.setReliefSettings(relief);
            host.loadImage(QSizeF(8, 8), rampImage(8, 8));
            QVERIFY(host.waitForMesh());
            // The flag reaches the dual height map of layer 0.
            QVERIFY(host.heightMap()->getDualHeightMapForLayer(0)->fullResolution);
            QVERIFY(host.saveProject(project, QJsonObject()));
        }
        TintavorHost host;
        // Opened in a fresh host: the flag comes back from the file, not from the defaults.
        QVERIFY(host.openProject(project));
        QVERIFY(host.reliefSettings().fullResolution);
        QVERIFY(host.waitForMesh());
        // The rebuilt map also carries the flag, so opening re-applies the setting.
        QVERIFY(host.heightMap()->getDualHeightMapForLayer(0)->fullResolution);
    }

    void openImage_sizeFollowsTheDetail()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Owl.png"));
        // Saved in PNG with default quality.
        QVERIFY(rampImage(320, 220).save(path));
        TintavorHost host;
        host.setDetailMm(0.2);
        QString error;
        // An empty size makes the host derive it from pixels × detail.
        QVERIFY2(host.openImage(path, QSizeF(), &error), qPrintable(error));
        // 320 px × 0.2 mm = 64 mm.
        QCOMPARE(host.projectWidthMm(), 64.0);  // exactly: no float noise in project files
        // 220 px × 0.2 mm = 44 mm.
        QCOMPARE(host.projectHeightMm(), 44.0);
        // The project name comes from the file's base name.
        QCOMPARE(host.projectName(), QStringLiteral("Owl"));
        QVERIFY(!host.openImage(dir.filePath(QStringLiteral("missing.png")), QSizeF(), &error));
        // The message names the file that could not be opened.
        QVERIFY2(error.contains(QStringLiteral("missing.png")), qPrintable(error));
        QCOMPARE(host.projectName(), QStringLiteral("Owl")); // a failed open changes nothing
    }

    void openProject_withoutTheBlock_restoresDefaults()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain.tvp"));
        {
            TintavorHost host;
            host.loadImage(QSizeF(2, 2), rampImage(4, 4));
            // Saved while no FakeState is registered, so the file has no FakeState block.
            QVERIFY(host.saveProject(path, QJsonObject()));
        }
        TintavorHost host;
        FakeState state;
        // Set to a value other than 7 so the restore can be seen.
        state.value = 3;
        host.registerProjectJsonState(&state);
        QVERIFY(host.openProject(path));
        QVERIFY(state.defaultsRestored);
        // restoreDefaults put back 7.
        QCOMPARE(state.value, 7);
    }

    void openProject_badFilesFailWithAReason_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        // Rows cover bytes that are not JSON at all, JSON without the project key, and a format
        // number beyond what the host reads.
        QTest::newRow("not json") << QByteArray("hello") << "is not a valid project file";
        QTest::newRow("foreign json") << QByteArray("{\"a\":1}") << "is not a Tintavor project";
        QTest::newRow("newer format") << QByteArray("{\"tintavorProject\":99}")
                                      << "was written by a newer Tintavor";
        // The stored data does not decode as a PNG, so the message names the stored image.
        QTest::newRow("broken image")
            << QByteArray("{\"tintavorProject\":1,\"project\":{\"image\":{\"format\":\"png\","
                          "\"encoding\":\"base64\",\"data\":\"AAAA\"}}}")
            << "The image stored in";
        // An image no machine could decode is refused from its header, before decoding.
        QTest::newRow("image too large")
            << QByteArray("{\"tintavorProject\":1,\"project\":{\"image\":{\"format\":\"png\","
                          "\"encoding\":\"base64\",\"data\":\"")
                   + pngHeaderOnly(900000, 900000).toBase64() + "\"}}}"
            << "the image is too large: 900000 x 900000 pixels";
        // A real PNG cut short; decoding fails and the error names the stored image.
        QTest::newRow("truncated image")
            << QByteArray("{\"tintavorProject\":1,\"project\":{\"image\":{\"format\":\"png\","
                          "\"encoding\":\"base64\",\"data\":\"")
                   + truncatedImage(rampImage(40, 30), "png").toBase64() + "\"}}}"
            << "The image stored in";
    }

    void openProject_badFilesFailWithAReason()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.tvp"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        TintavorHost host;
        // A mesh is in place before the failing open, so the id check below proves nothing was
        // replaced.
        host.loadImage(QSizeF(2, 2), rampImage(4, 4));
        QVERIFY(host.waitForMesh());
        const quint64 id = host.currentMeshId();
        QString message;
        // Every row fails, and each message holds its row's text.
        QVERIFY(!host.openProject(path, &message));
        QVERIFY2(message.contains(error), qPrintable(message));
        QCOMPARE(host.currentMeshId(), id); // the open project is untouched
    }

    void registerProjectJsonState_rejectsOtherObjects()
    {
        TintavorHost host;
        QObject plain;
        // A plain QObject does not derive from JsonStateSerializable, so it is not registered.
        host.registerProjectJsonState(&plain);
        QVERIFY(host.registeredStates().isEmpty());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed; QSignalSpy, QTRY and
// QtConcurrent still get their event loop.
QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
