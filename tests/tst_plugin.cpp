// The plug-in as the host sees it: the built module loaded through QPluginLoader, its metadata,
// its interfaces, initialize() against small test hosts, and the compiled-in help page.
#include "host/ICapabilityDescriptor.h"
#include "host/JobClient.h"
#include "host/JobRegistry.h"
#include "host/PluginContext.h"
#include "host/PluginHostInterface.h"
#include "host/PluginInterface.h"

#include "StubHost.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QResource>
#include <QTest>

namespace {

const QString kModulePath = QStringLiteral(GRANDLOOM_BINARY_DIR "/plugins/libgrandloom.so");
const QString kHelpPage = QStringLiteral(":/grandloom/help_checkerboard.html");

// A host that records what the plug-in asks of it; every other operation is inert.
class RecordingHost : public StubHost
{
public:
    mutable QStringList calls;
    QList<QPointer<QAction>> actions;
    mutable PluginCore::PluginContext context;
    mutable PluginCore::JobRegistry registry;

    ~RecordingHost() override
    {
        for (QAction *action : std::as_const(actions))
            delete action;
    }

    void logMessage(const QString &message) override { calls << "log: " + message; }
    void addMenuAction(QAction *action, const QString &group) override
    {
        calls << "addMenuAction: " + group;
        actions << action;
    }
    PluginCore::PluginContext *pluginContext() const override
    {
        calls << "pluginContext";
        return &context;
    }
    PluginCore::JobRegistry *jobRegistry() const override
    {
        calls << "jobRegistry";
        return &registry;
    }
};

// The usual host: also a QObject, offering the invokable registration of project blocks.
class QObjectHost final : public QObject, public RecordingHost
{
    Q_OBJECT
public:
    QList<QPointer<QObject>> registered;

    Q_INVOKABLE void registerProjectJsonState(QObject *state)
    {
        calls << "registerProjectJsonState";
        registered << state;
    }
};

} // namespace

class TestPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void metadata();
    void moduleExportsOnlyItsEntry();
    void interfaces();
    void instanceIsKept();
    void initializeWithQObjectHost();
    void initializeWithPlainHost();
    void initializeTwiceKeepsTheSettings();
    void initializeWithoutHost();
    void capabilityAnswer_data();
    void capabilityAnswer();
    void helpPage();

private:
    QPluginLoader *m_loader = nullptr;
    QObject *m_instance = nullptr;
};

void TestPlugin::initTestCase()
{
    // This executable carries its own copy of the resources (it links the plug-in's code).
    // Exercise the named pair on that copy, then drop it before the module is first loaded,
    // so that the page can only come from the module's own registration at load.
    QVERIFY(QFile::exists(kHelpPage));
    Q_CLEANUP_RESOURCE(grandloom_resources);
    QVERIFY(!QFile::exists(kHelpPage));
    Q_INIT_RESOURCE(grandloom_resources);
    QVERIFY(QFile::exists(kHelpPage));
    Q_CLEANUP_RESOURCE(grandloom_resources);
    QVERIFY(!QFile::exists(kHelpPage));

    QPluginLoader loader(kModulePath);
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    QVERIFY(QFile::exists(kHelpPage));
}

void TestPlugin::init()
{
    m_loader = new QPluginLoader(kModulePath, this);
    QVERIFY2(m_loader->load(), qPrintable(m_loader->errorString()));
    m_instance = m_loader->instance();
    QVERIFY(m_instance);
}

void TestPlugin::cleanup()
{
    // Hosts keep their plug-ins loaded; the instance is only reset between test functions.
    delete m_instance;
    m_instance = nullptr;
    delete m_loader;
    m_loader = nullptr;
}

void TestPlugin::metadata()
{
    const QJsonObject meta = m_loader->metaData();
    QCOMPARE(meta.value("IID").toString(), QStringLiteral(TINTAVOR_PLUGIN_INTERFACE_IID));
    QVERIFY(meta.value("IID").toString().endsWith(".PluginInterface/1.0"));
    QCOMPARE(meta.value("className").toString(), QStringLiteral("GrandloomPlugin"));

    const QJsonObject data = meta.value("MetaData").toObject();
    QCOMPARE(data.value("IID").toString(), QStringLiteral(TINTAVOR_PLUGIN_INTERFACE_IID));
    QCOMPARE(data.value("class").toString(), QStringLiteral("GrandloomPlugin"));
    QCOMPARE(data.value("creator").toString(), QStringLiteral("Tintavor"));
    QCOMPARE(data.value("description").toString(),
             QStringLiteral("Exports Tintavor prints in multiple tiles"));
    QVERIFY(data.value("minApiVersion").isDouble());
    QCOMPARE(data.value("minApiVersion").toInt(), 2);
    QCOMPARE(data.value("name").toString(), QStringLiteral("Tilewright"));
    QCOMPARE(data.value("version").toString(), QStringLiteral("1.1.3"));
    QCOMPARE(data.keys().size(), 7);
}

// The module's own code and the area libraries inside it stay private to it: a host sees the
// plug-in entry (and the resource pair), never a second copy of the plug-in's classes.
void TestPlugin::moduleExportsOnlyItsEntry()
{
    QLibrary module(kModulePath);
    QVERIFY2(module.load(), qPrintable(module.errorString()));
    QVERIFY(module.resolve("qt_plugin_instance"));
    QVERIFY(module.resolve("qt_plugin_query_metadata_v2"));
    for (const char *hidden : {"_ZN15GrandloomPlugin4nameEv", "_ZN15ImageTilerState7setRowsEi"})
        QVERIFY2(!module.resolve(hidden), hidden);
}

void TestPlugin::interfaces()
{
    auto *plugin = qobject_cast<PluginInterface *>(m_instance);
    QVERIFY(plugin);
    QCOMPARE(plugin->name(), QStringLiteral("GrandloomPlugin"));
    QVERIFY(qobject_cast<ICapabilityDescriptor *>(m_instance));

    // Casts by name, as a host built against other headers would ask.
    QCOMPARE(m_instance->metaObject()->className(), "GrandloomPlugin");
    QCOMPARE(m_instance->qt_metacast("GrandloomPlugin"), static_cast<void *>(m_instance));
    QCOMPARE(m_instance->qt_metacast("PluginInterface"), static_cast<void *>(plugin));
    QCOMPARE(m_instance->qt_metacast(TINTAVOR_CAPABILITY_INTERFACE_IID),
             static_cast<void *>(qobject_cast<ICapabilityDescriptor *>(m_instance)));
    QCOMPARE(m_instance->qt_metacast("QObject"), static_cast<void *>(m_instance));
    QVERIFY(!m_instance->qt_metacast("SomethingElse"));
    QCOMPARE(m_instance->metaObject()->propertyCount(),
             QObject::staticMetaObject.propertyCount());
    QVERIFY(m_instance->metaObject()->indexOfSlot("exportMultiPart_Print()") >= 0);
}

void TestPlugin::instanceIsKept()
{
    QCOMPARE(m_loader->instance(), m_instance);
    QPluginLoader second(kModulePath);
    QCOMPARE(second.instance(), m_instance);
}

void TestPlugin::initializeWithQObjectHost()
{
    QObjectHost host;
    qobject_cast<PluginInterface *>(m_instance)->initialize(&host);

    const QStringList expected{"registerProjectJsonState", "log: GrandloomPlugin initialized.",
                               "addMenuAction: Grandloom", "pluginContext", "jobRegistry"};
    QCOMPARE(host.calls, expected);

    // The settings block: a child of the plug-in that the host can read by name.
    QCOMPARE(host.registered.size(), 1);
    QObject *state = host.registered.first();
    QVERIFY(state);
    QCOMPARE(state->metaObject()->className(), "ImageTilerState");
    QCOMPARE(state->parent(), m_instance);
    QJsonObject block;
    QVERIFY(QMetaObject::invokeMethod(state, "toJson", Q_RETURN_ARG(QJsonObject, block)));
    QCOMPARE(block.value("version").toInt(), 1);
    QCOMPARE(block.value("data").toObject().value("rows").toInt(), 1);

    // The menu action belongs to the host, not to the plug-in.
    QCOMPARE(host.actions.size(), 1);
    QAction *action = host.actions.first();
    QCOMPARE(action->text(), QStringLiteral("Grandloom (Tiled Prints)"));
    QVERIFY(!action->parent());

    // The job client joined the host's registry and lives with the plug-in.
    QCOMPARE(host.registry.clients().size(), 1);
    PluginCore::JobClient *client = host.registry.clients().first();
    QCOMPARE(client->parent(), m_instance);
    QCOMPARE(client->context(), &host.context);

    // Destroying the plug-in takes its children along.
    delete m_instance;
    m_instance = nullptr;
    QVERIFY(host.registered.first().isNull());
    QVERIFY(host.registry.clients().isEmpty());
    QVERIFY(!host.actions.first().isNull());
}

void TestPlugin::initializeWithPlainHost()
{
    RecordingHost host;
    qobject_cast<PluginInterface *>(m_instance)->initialize(&host);
    const QStringList expected{"log: GrandloomPlugin initialized.", "addMenuAction: Grandloom",
                               "pluginContext", "jobRegistry"};
    QCOMPARE(host.calls, expected);
    QCOMPARE(host.actions.size(), 1);
    QCOMPARE(host.registry.clients().size(), 1);
    // The settings exist even though no host stores them.
    bool hasState = false;
    for (QObject *child : m_instance->children())
        hasState = hasState || QByteArray(child->metaObject()->className()) == "ImageTilerState";
    QVERIFY(hasState);
}

void TestPlugin::initializeTwiceKeepsTheSettings()
{
    QObjectHost host;
    auto *plugin = qobject_cast<PluginInterface *>(m_instance);
    plugin->initialize(&host);
    bool read = false;
    const QJsonObject fourRows{{"rows", 4}};
    QVERIFY(QMetaObject::invokeMethod(host.registered.first(), "fromJson",
                                      Q_RETURN_ARG(bool, read), Q_ARG(QJsonObject, fourRows)));
    QVERIFY(read);
    plugin->initialize(&host);
    QCOMPARE(host.registered.size(), 2);
    QCOMPARE(host.registered.at(1), host.registered.at(0));
    QJsonObject block;
    QVERIFY(QMetaObject::invokeMethod(host.registered.first(), "toJson",
                                      Q_RETURN_ARG(QJsonObject, block)));
    QCOMPARE(block.value("data").toObject().value("rows").toInt(), 4);
}

void TestPlugin::initializeWithoutHost()
{
    // A broken host that passes nothing must not take the application down; a later call
    // with a real host then sets up everything as usual.
    auto *plugin = qobject_cast<PluginInterface *>(m_instance);
    plugin->initialize(nullptr);
    QObjectHost host;
    plugin->initialize(&host);
    QCOMPARE(host.actions.size(), 1);
    QCOMPARE(host.registered.size(), 1);
    QCOMPARE(host.registry.clients().size(), 1);
}

void TestPlugin::capabilityAnswer_data()
{
    QTest::addColumn<QString>("capability");
    QTest::addColumn<bool>("known");
    QTest::newRow("mesh.tile") << "mesh.tile" << true;
    QTest::newRow("other letter case") << "Mesh.Tile" << false;
    QTest::newRow("upper case") << "MESH.TILE" << false;
    QTest::newRow("other capability") << "mesh.build" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPlugin::capabilityAnswer()
{
    QFETCH(QString, capability);
    QFETCH(bool, known);
    const CapabilityIO io = qobject_cast<ICapabilityDescriptor *>(m_instance)->ioFor(capability);
    if (known) {
        QCOMPARE(io.inputs, QStringList{"heightmap"});
        const QList<QStringList> groups{{"meshes"}, {"heightmap"}};
        QCOMPARE(io.outputGroups, groups);
    } else {
        QVERIFY(io.inputs.isEmpty());
        QVERIFY(io.outputGroups.isEmpty());
    }
    QVERIFY(!io.flag);
}

void TestPlugin::helpPage()
{
    QFile page(kHelpPage);
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    QVERIFY(html.contains("Grandloom Checkerboard Mode"));
    QCOMPARE(html.count("data:image/svg+xml"), 2);
    QCOMPARE(QResource(kHelpPage).compressionAlgorithm(), QResource::ZlibCompression);
}

QTEST_MAIN(TestPlugin)
#include "tst_plugin.moc"
