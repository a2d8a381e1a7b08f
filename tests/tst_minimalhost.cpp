// The plug-in in a host that has nothing but the platform: a host written against the
// plug-in framework, the mesh library, the file utilities and the dialog library alone, with
// no operation beyond them (no filaments, no export report, no row detail of its own). It
// loads the built module through QPluginLoader, opens the tiling dialog from the menu action,
// accepts it and checks every file of the export. This test links none of the plug-in's own
// code: what the module needs beyond these libraries it must carry itself.
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/IOptionsSession.h"
#include "host/JobRegistry.h"
#include "host/MeshBuilder.h"
#include "host/PipelineContext.h"
#include "host/PluginContext.h"
#include "host/PluginHostInterface.h"
#include "host/PluginInterface.h"
#include "host/ProgressCenter.h"
#include "host/StlWriter.h"

#include "StlFile.h"
#include "ThreeMfFile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPluginLoader>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <mutex>
#include <set>

namespace {

// Path of the built module, under the build directory the macro supplies; the test loads it at run
// time instead of linking it.
const QString kModulePath = QStringLiteral(GRANDLOOM_BINARY_DIR "/plugins/libgrandloom.so");

// The host's one output generator: where the files go and under which name.
class OutputSession final : public IOptionsSession
{
public:
    // Stores the folder, name and save flag as dynamic properties of the settings object; with a
    // session the test expects files named after this projectName.
    explicit OutputSession(const QString &folder)
    {
        settings.setProperty("outputFolder", folder);
        settings.setProperty("projectName", QStringLiteral("Session"));
        settings.setProperty("saveProjectInFolder", false);
    }
    QString id() const override { return QStringLiteral("output.stl"); }
    QString displayName() const override { return QStringLiteral("STL output"); }
    QObject *settingsObject() const override { return &settings; }
    // The test finds this key in the saved project file only when a session exists.
    QJsonObject toJson() const override { return {{QStringLiteral("stl_output"), true}}; }

    // Mutable because settingsObject is const yet hands out a writable pointer.
    mutable QObject settings;
};

// Everything the platform's host interface offers, done the plain way: image loads mesh
// at once, the job runner writes one STL per job from the context's height map.
class MinimalHost final : public QObject, public PluginHostInterface
{
    Q_OBJECT
public:
    // m_progress is parented to m_window, which is declared before it and so already built. The
    // image is loaded at 5 mm per pixel, so 60 x 20 pixels give 300 x 100 mm.
    MinimalHost(const QImage &image, const QString &folder, bool withSession)
        : m_folder(folder), m_progress(&m_window)
    {
        if (withSession)
            m_session = std::make_unique<OutputSession>(folder);
        loadImage(QSizeF(image.width() * 5.0, image.height() * 5.0), image);
    }

    // Actions the plug-in adds; the test triggers the first and deletes them all before unloading.
    QList<QPointer<QAction>> actions;
    QList<QPointer<QObject>> states;
    // One count per runPlan call from the plug-in.
    int planRuns = 0;
    // The test requires both flags to be cleared again after the export.
    bool exportRunning = false;
    bool batchRunning = false;
    QStringList log;

    // Q_INVOKABLE, so it can be called by name through the meta-object system; the test expects
    // exactly one state after initialize.
    Q_INVOKABLE void registerProjectJsonState(QObject *state) { states << state; }

    void logMessage(const QString &message) override { log << message; }
    void addMenuAction(QAction *action, const QString &) override { actions << action; }
    std::vector<std::vector<int>> heightGrid() const override
    {
        // Readers take m_mutex because loadImage replaces the map, image, size, id and events
        // together.
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_map ? m_map->grid() : std::vector<std::vector<int>>();
    }
    std::shared_ptr<HeightMap> heightMap() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_map;
    }
    // Ready as soon as the first loadImage has raised the id above 0.
    bool isMeshReady() const override { return currentMeshId() != 0; }
    quint64 currentMeshId() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_meshId;
    }
    QWidget *mainWindow() const override { return &m_window; }
    float detailMm() const override { return float(m_detail); }
    float meshOptionsScalar() const override { return float(m_relief.baseMm); }
    float meshBuilderScalar() const override { return float(m_relief.layerMm); }
    QImage currentImage() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_image;
    }
    void loadImage(const QSizeF &sizeMm, const QImage &image) override
    {
        // The height map is built before the lock is taken. The image, size, map and a new mesh id
        // are then swapped in together, and the three events are marked seen at once.
        const std::shared_ptr<HeightMap> map = HeightMap::fromImage(image, m_relief);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_image = image;
        m_sizeMm = sizeMm;
        m_map = map;
        ++m_meshId;
        m_events = {QStringLiteral("MeshUpdated"), QStringLiteral("LuminanceUpdated"),
                    QStringLiteral("MeshFullyLoaded")};
    }
    double projectHeightMm() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizeMm.height();
    }
    void setDetailMm(double mm) override { m_detail = mm; }
    double projectWidthMm() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizeMm.width();
    }
    QString projectName() const override { return QStringLiteral("Minimal"); }
    QString outputFolder() const override { return m_folder; }
    void setExportRunning(bool running) override { exportRunning = running; }
    bool eventSeen(const QString &event) const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // An event stays seen until resetEvent removes it or the next loadImage sets all three
        // again.
        return m_events.count(event) > 0;
    }
    void resetEvent(const QString &event) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.erase(event);
    }
    bool saveProject(const QString &path, const QJsonObject &extra) override
    {
        // Writes only the extra JSON; the test reads grandloom_info and stl_output back from this
        // file.
        QFile file(path);
        return file.open(QIODevice::WriteOnly)
            && file.write(QJsonDocument(extra).toJson()) > 0;
    }
    // The mutable members let these const getters hand out non-const pointers.
    PluginCore::PluginContext *pluginContext() const override { return &m_context; }
    PluginCore::JobRegistry *jobRegistry() const override { return &m_registry; }
    ProgressCenter *progressCenter() const override { return &m_progress; }
    QList<IOptionsSession *> discoverSessions(const QStringList &, QObject *, QObject *,
                                              PipelineContext *, const QJsonObject &,
                                              const SessionDiscoveryPolicy &) override
    {
        // Without a session the plug-in gets no host jobs and meshes every tile itself.
        if (!m_session)
            return {};
        return {m_session.get()};
    }
    QList<LooseJob> planJobs(const QList<IOptionsSession *> &sessions, PipelineContext *,
                             const QString &, QString *) override
    {
        // One job named stl per session, with the session id as both session and capability.
        QList<LooseJob> jobs;
        for (IOptionsSession *session : sessions) {
            LooseJob job;
            job.name = QStringLiteral("stl");
            job.sessionId = session->id();
            job.capability = session->id();
            jobs << job;
        }
        return jobs;
    }
    bool runPlan(const QList<LooseJob> &jobs, PipelineContext *context, QString *error) override
    {
        // Each job writes one STL from its own context's height map, or the plan's when it has
        // none; a missing map or output_file fails the whole plan with an error.
        ++planRuns;
        for (const LooseJob &job : jobs) {
            PipelineContext *ctx = job.context ? job.context.get() : context;
            const std::shared_ptr<HeightMap> map = ctx ? ctx->heightmap() : nullptr;
            const QString output = job.params.value(QStringLiteral("output_file")).toString();
            if (!map || output.isEmpty()) {
                *error = QStringLiteral("no height map or no output file");
                return false;
            }
            const std::shared_ptr<DualHeightMap> dual = map->getDualHeightMapForLayer(0);
            QSizeF size;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // The size is copied under the lock. Grid points are spaced evenly over it at size
                // divided by count minus one, e.g. 150 mm over 31 points gives 5 mm.
                size = m_sizeMm;
            }
            MeshBuilder::Options options;
            options.optionsScalar = float(m_relief.baseMm);
            // x_offset and y_offset come from the job params; a missing key reads as 0.
            const MeshBuilder builder(
                dual, float(job.params.value(QStringLiteral("x_offset")).toDouble()),
                float(job.params.value(QStringLiteral("y_offset")).toDouble()),
                float(size.width() / double(dual->xCount - 1)),
                float(size.height() / double(dual->yCount - 1)), float(m_relief.layerMm),
                options);
            const libMesh::Mesh mesh = builder.generateMesh();
            // .stl is appended, so output_file is expected without an extension.
            if (!writeBinarySTL(output + QStringLiteral(".stl"), mesh.vertices, mesh.indices,
                                error))
                return false;
        }
        return true;
    }
    // Border, tile mode and adjustments are fixed off, so the export sees only the platform's
    // plain behaviour.
    bool borderEnabled() const override { return false; }
    float borderWidthMm() const override { return 0; }
    float borderHeightMm() const override { return 0; }
    bool tileModeEnabled() const override { return false; }
    void setTileModeEnabled(bool) override {}
    bool hasPixmendAdjustments() const override { return false; }
    void setBatchRunning(bool running) override { batchRunning = running; }

private:
    // Guards the fields loadImage replaces and the event set.
    mutable std::mutex m_mutex;
    QString m_folder;
    QImage m_image;
    QSizeF m_sizeMm;
    double m_detail = 5.0;
    ReliefSettings m_relief;
    std::shared_ptr<HeightMap> m_map;
    quint64 m_meshId = 0;
    std::set<QString> m_events;
    std::unique_ptr<OutputSession> m_session;
    mutable QWidget m_window;
    mutable PluginCore::PluginContext m_context;
    mutable PluginCore::JobRegistry m_registry;
    mutable ProgressCenter m_progress;
};

// 60 x 20 pixels: a gradient over every level, with a transparent notch, printed 300 x 100 mm
// (two tiles of the default 200 mm pieces).
QImage reliefImage()
{
    // Grey rises from 0 at x = 0 to 255 at x = 59; x 26 to 29 in rows 0 to 4 are fully
    // transparent.
    QImage image(60, 20, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int v = (x * 255) / (image.width() - 1);
            image.setPixel(x, y, (x > 25 && x < 30 && y < 5) ? qRgba(0, 0, 0, 0)
                                                              : qRgb(v, v, v));
        }
    }
    return image;
}

} // namespace

class TestMinimalHost : public QObject
{
    Q_OBJECT

private slots:
    void export_writesEveryFile_data();
    void export_writesEveryFile();
};

void TestMinimalHost::export_writesEveryFile_data()
{
    QTest::addColumn<bool>("withSession");
    QTest::addColumn<int>("formatIndex"); // 1: 3MF only, 2: STL and 3MF
    QTest::addColumn<QString>("projectName");

    // Without a session the file names come from the host's projectName, Minimal; with one, from
    // the session's, Session.
    QTest::newRow("no session: the plug-in meshes each tile") << false << 2 << "Minimal";
    QTest::newRow("output session: the host's job writes the STL") << true << 2 << "Session";
    QTest::newRow("output session, 3MF only") << true << 1 << "Session";
}

void TestMinimalHost::export_writesEveryFile()
{
    QFETCH(bool, withSession);
    QFETCH(int, formatIndex);
    QFETCH(QString, projectName);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.path();
    const QImage image = reliefImage();

    QPluginLoader loader(kModulePath);
    // A module that fails to resolve its symbols fails here, with the loader's message.
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    auto *plugin = qobject_cast<PluginInterface *>(loader.instance());
    QVERIFY(plugin);

    MinimalHost host(image, out, withSession);
    // initialize must add exactly one menu action and register exactly one state object.
    plugin->initialize(&host);
    QCOMPARE(host.actions.size(), 1);
    QCOMPARE(host.states.size(), 1);

    // The dialog is modal: it is driven from timers while the action's slot waits in exec().
    QStringList boxes;
    bool accepted = false;
    QTimer driver;
    driver.setInterval(50);
    // Each tick accepts any message box and keeps its text. Otherwise, once the tiling dialog and
    // its widgets exist, it picks the format, ticks the project package and clicks OK only when
    // enabled; accepted stops a second click.
    connect(&driver, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes << box->text();
            box->accept();
            return;
        }
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (accepted || !dialog || dialog->objectName() != QLatin1String("ImageTilerDialog"))
            return;
        auto *format = dialog->findChild<QComboBox *>(QStringLiteral("formatCombo"));
        auto *package = dialog->findChild<QCheckBox *>(QStringLiteral("projectPackageCheck"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
        if (!format || !package || !buttons)
            return;
        format->setCurrentIndex(formatIndex);
        package->setChecked(true);
        // OK waits for the project name check, which looks a few times a second.
        QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
        if (!ok->isEnabled())
            return;
        accepted = true;
        ok->click();
    });
    driver.start();
    // trigger() runs the slot synchronously and returns only after the modal dialog and its export
    // have ended.
    host.actions.first()->trigger();
    driver.stop();

    QVERIFY2(accepted, "the tiling dialog could not be accepted");
    // Any message box shown counts as a failure and is listed with its text.
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
    // Only the STL comes from the host's job: a tile wanted as 3MF alone is meshed in the
    // plug-in with the platform's mesh builder.
    QCOMPARE(host.planRuns, withSession && formatIndex != 1 ? 2 : 0);
    QVERIFY(!host.exportRunning);
    QVERIFY(!host.batchRunning);
    QCOMPARE(host.currentImage(), image); // the host has its own project back

    const QStringList tiles{projectName + "_Row_1_Col_1_150x100",
                            projectName + "_Row_1_Col_2_150x100"};
    // STL listing is checked against the format choice: none for 3MF only, both tiles otherwise.
    QStringList stlFiles = QDir(out + "/STLs").entryList(QDir::Files);
    if (formatIndex == 1) {
        QCOMPARE(stlFiles, QStringList()); // only the 3MFs were asked for
    } else {
        QCOMPARE(stlFiles, QStringList({tiles[0] + ".stl", tiles[1] + ".stl"}));
    }
    QCOMPARE(QDir(out + "/3MFs").entryList(QDir::Files),
             QStringList({tiles[0] + ".3mf", tiles[1] + ".3mf"}));
    for (const QString &tile : tiles) {
        const ThreeMfFile package = readThreeMf(out + "/3MFs/" + tile + ".3mf");
        QVERIFY2(package.ok, qPrintable(tile + ": " + package.error));
        QCOMPARE(package.objects.size(), 1);
        const StlFile fromPackage = package.asStl(0);
        QVERIFY2(edgeProblems(fromPackage).isEmpty(), qPrintable(edgeProblems(fromPackage)));
        if (formatIndex == 2) {
            // The package holds the STL's mesh: the same triangles, the same distinct corners.
            const StlFile stl = readStl(out + "/STLs/" + tile + ".stl");
            QVERIFY(stl.ok);
            QCOMPARE(fromPackage.count, stl.count);
            std::set<std::array<float, 3>> corners;
            for (const auto &f : stl.facets)
                for (int c = 0; c < 3; ++c)
                    corners.insert({f[size_t(3 + 3 * c)], f[size_t(4 + 3 * c)],
                                    f[size_t(5 + 3 * c)]});
            // Three floats per vertex, so the package holds exactly one vertex per distinct STL
            // corner.
            QCOMPARE(package.objects[0].vertices.size(), corners.size() * 3);
        }
        // The tile's colour changes: the default shades above the base.
        const QByteArray changes =
            package.entries.value("Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml");
        QVERIFY2(changes.contains("print_z"), changes.constData());
    }

    // One plate package for the project holds both tiles as objects.
    const ThreeMfFile project = readThreeMf(out + "/" + projectName + ".plates.3mf");
    QVERIFY2(project.ok, qPrintable(project.error));
    QCOMPARE(project.objects.size(), 2);

    QFile swaps(out + "/Swaps.csv");
    QVERIFY(swaps.open(QIODevice::ReadOnly));
    // A header line, then more than one data line.
    const QList<QByteArray> lines = swaps.readAll().trimmed().split('\n');
    QCOMPARE(lines.first(), QByteArray("\xEF\xBB\xBFtile,z_mm,layer,filament,color"));
    QVERIFY(lines.size() > 2);

    QVERIFY(!QImage(out + "/GridLayout.png").isNull());
    QFile projectFile(out + "/" + projectName + ".tvp");
    QVERIFY(projectFile.open(QIODevice::ReadOnly));
    const QJsonObject extra = QJsonDocument::fromJson(projectFile.readAll()).object();
    QVERIFY(extra.value("grandloom_info").toString().contains("Colour swaps per tile"));
    QCOMPARE(extra.contains("stl_output"), withSession);

    // The actions are deleted while the module that created them is still loaded.
    for (const QPointer<QAction> &action : std::as_const(host.actions))
        delete action.data();
    loader.unload(); // the next case starts from a fresh plug-in object
}

QTEST_MAIN(TestMinimalHost)
#include "tst_minimalhost.moc"
