// Filament lists, colour swaps and the 3MF packages made from them.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mman.h>
#include <sys/resource.h>

#include <pthread.h>

#include <cmath>
#include <csignal>

#include "BoxMesh.h"
#include "OuterTools.h"
#include "ThreeMfFile.h"
#include "host/DualHeightMap.h"
#include "printfiles/Filaments.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "printfiles/ThreeMfWriter.h"

namespace {

// Four filaments ordered dark to light, starting at levels 1, 7, 13 and 19. Tests use them as the
// usual list, as the list expected back from a round trip, and as the "before" state that a failed
// parse must leave unchanged.
QList<Filament> fourFilaments()
{
    return {{QStringLiteral("Black"), QStringLiteral("#101010"), 1},
            {QStringLiteral("Grey"), QStringLiteral("#808080"), 7},
            {QStringLiteral("Sand"), QStringLiteral("#D0C090"), 13},
            {QStringLiteral("White"), QStringLiteral("#F0F0F0"), 19}};
}


// A relief mesh from the host's own builder: levels rising left to right.
libMesh::Mesh relief(int width, int height, int levels, const ReliefSettings &settings)
{
    // Rows are stored one after another, so pixel (x, y) is at y*width + x. The sizes are widened
    // to size_t before multiplying, so large reliefs such as 800 x 600 are computed outside int
    // arithmetic.
    std::vector<uint16_t> data(size_t(width) * size_t(height));
    // The level is 1 + x*levels/width in integer division, so it runs from 1 up to exactly
    // `levels`. For width 60 and levels 15: x = 0 gives 1, and x = 59 gives 1 + 885/60 = 15.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data[size_t(y) * size_t(width) + size_t(x)] =
                uint16_t(1 + (x * levels) / width);
    // The height map takes the same settings as the caller. Its layer-0 dual map then feeds the
    // mesh builder with the settings' layer height.
    const HeightMap map(width, height, data, settings);
    // Two triangles per pixel: the package tests want many records of both kinds.
    MeshBuilder::Options options;
    options.fullResolution = true;
    const MeshBuilder builder(map.getDualHeightMapForLayer(0), 0, 0, 0.5f, 0.5f,
                              float(settings.layerMm), options);
    return builder.generateMesh();
}

// The MeshRef holds the addresses of the mesh's vertex and index arrays, so the mesh must outlive
// every use of the returned value.
ThreeMf::MeshRef ref(const libMesh::Mesh &mesh)
{
    return {&mesh.vertices, &mesh.indices};
}

// Turns each swap into a (height in mm, colour, name) change for the writer, keeping the swaps'
// order.
QList<ThreeMf::ColourChange> changesFor(const QList<ColourSwap> &swaps)
{
    QList<ThreeMf::ColourChange> changes;
    for (const ColourSwap &s : swaps)
        changes.append({s.zMm, s.filament.color, s.filament.name});
    return changes;
}

} // namespace

// Each private slot runs as one QtTest case. A slot ending in _data fills a table, and its
// matching slot runs once per row of that table.
class TestThreeMf : public QObject
{
    Q_OBJECT

private slots:
    void filamentsFromJson_data();
    void filamentsFromJson();
    void filamentsRoundTrip();
    void defaultsFollowTheLuminance_data();
    void defaultsFollowTheLuminance();
    void layersEndOnLevels_data();
    void layersEndOnLevels();
    void swapsUpToTheHighestLevel_data();
    void swapsUpToTheHighestLevel();

    void partPackageRoundTrip();
    void partPackageOfManyChunks_data();
    void partPackageOfManyChunks();
    void packageDoesNotDependOnTheStack();
    void pauseInsteadOfColourChange();
    void refusedMeshesLeaveEarlierFile_data();
    void refusedMeshesLeaveEarlierFile();
    void projectPackageHasOnePlatePerPart();
    void projectPackageLimitsPlates();

    void independentReaderAgrees();
    void prusaSlicerChangesColourAtTheSwaps();
};

// --- Filament lists ---------------------------------------------------------------------------

void TestThreeMf::filamentsFromJson_data()
{
    // "levels" is the relief's level count that start levels are checked against. "errorPart" is a
    // piece of the expected error message.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("errorPart"); // empty: valid

    // A lower-case colour is valid here; filamentsFromJson then checks that it comes back in upper
    // case.
    const QByteArray good = R"([{"name": "Black", "color": "#101010", "startLevel": 1},
                                {"name": "White", "color": "#f0f0f0", "startLevel": 12}])";
    QTest::newRow("valid, colour in lower case") << good << 25 << QString();
    QTest::newRow("one filament") << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1}])")
                                  << 1 << QString();
    // A density given in the JSON is kept. The test expects 1.27 back here and 1.24 for every
    // valid row without a density.
    QTest::newRow("with a density")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1,"density":1.27}])") << 25
        << QString();
    QTest::newRow("density is a text")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1,"density":"1.2"}])")
        << 25 << "\"density\"";
    // Zero is refused as a density, and the message quotes the bad value.
    QTest::newRow("density out of range")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1,"density":0}])") << 25
        << "density 0";
    // An object instead of an array is refused. filamentsFromJson passes objects through as they
    // are, so this check is made by Filaments::fromJson itself.
    QTest::newRow("not an array") << QByteArray(R"({"name":"A"})") << 25 << "JSON array";
    QTest::newRow("empty list") << QByteArray("[]") << 25 << "empty";
    QTest::newRow("entry not an object") << QByteArray(R"(["Black"])") << 25 << "not an object";
    // Only the full six-digit form is accepted, so short forms, names and forms with alpha all
    // fail with the same message.
    QTest::newRow("short colour")
        << QByteArray(R"([{"name":"A","color":"#FFF","startLevel":1}])") << 25 << "#RRGGBB";
    QTest::newRow("colour name")
        << QByteArray(R"([{"name":"A","color":"red","startLevel":1}])") << 25 << "#RRGGBB";
    QTest::newRow("colour with alpha")
        << QByteArray(R"([{"name":"A","color":"#FF000080","startLevel":1}])") << 25
        << "#RRGGBB";
    QTest::newRow("colour is a number")
        << QByteArray(R"([{"name":"A","color":1052688,"startLevel":1}])") << 25 << "\"color\"";
    // The start level must be a JSON number with no fractional part; a string, a fraction and a
    // missing key all give "whole number".
    QTest::newRow("level is a text")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":"1"}])") << 25
        << "whole number";
    QTest::newRow("level is a fraction")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1.5}])") << 25
        << "whole number";
    QTest::newRow("level missing")
        << QByteArray(R"([{"name":"A","color":"#000000"}])") << 25 << "whole number";
    QTest::newRow("name missing")
        << QByteArray(R"([{"color":"#000000","startLevel":1}])") << 25 << "\"name\"";
    QTest::newRow("empty name")
        << QByteArray(R"([{"name":" ","color":"#000000","startLevel":1}])") << 25 << "name";
    // A misspelled key ("colour") is refused rather than ignored, even though every other field is
    // valid.
    QTest::newRow("unknown key")
        << QByteArray(R"([{"name":"A","colour":"#000000","startLevel":1}])") << 25
        << "unknown key";
    // The first filament must start at level 1, so that every level has a colour.
    QTest::newRow("first above level 1")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":2}])") << 25 << "level 1";
    // Start levels must rise strictly. 9 followed by 5 fails, and the message names the previous
    // level, 9.
    QTest::newRow("out of order")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1},
                          {"name":"B","color":"#111111","startLevel":9},
                          {"name":"C","color":"#222222","startLevel":5}])")
        << 25 << "above the level 9";
    // Two filaments at the same level count as out of order, since each start level must lie above
    // the one before.
    QTest::newRow("same level twice")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1},
                          {"name":"B","color":"#111111","startLevel":1}])")
        << 25 << "above the level 1";
    // Start levels must lie within 1 to `levels`, so 26 with 25 levels fails, and so does a
    // negative level.
    QTest::newRow("above the relief's levels")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1},
                          {"name":"B","color":"#111111","startLevel":26}])")
        << 25 << "outside 1 to 25";
    QTest::newRow("negative level")
        << QByteArray(R"([{"name":"A","color":"#000000","startLevel":1},
                          {"name":"B","color":"#111111","startLevel":-3}])")
        << 25 << "outside 1 to 25";
}

void TestThreeMf::filamentsFromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(int, levels);
    QFETCH(QString, errorPart);

    // Every row is valid JSON, so any failure below comes from Filaments::fromJson and not from
    // the parser.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    // fromJson takes any JSON value, so an object document is passed on as it is, to test the "not
    // an array" refusal.
    const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    // The output list starts out filled, so a refused input can be checked for leaving it exactly
    // as it was.
    const QList<Filament> before = fourFilaments();
    QList<Filament> list = before;
    QString error;
    const bool ok = Filaments::fromJson(value, levels, &list, &error);
    if (errorPart.isEmpty()) {
        QVERIFY2(ok, qPrintable(error));
        for (const Filament &f : list)
            QCOMPARE(f.color, f.color.toUpper());
        // Only the "with a density" row contains that key, so every other valid row must get the
        // default 1.24.
        QCOMPARE(list.first().densityGcm3, json.contains("density") ? 1.27 : 1.24);
    } else {
        QVERIFY(!ok);
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        // fromJson writes the list only on success; a partly parsed list must never reach the
        // caller.
        QCOMPARE(list, before); // untouched on failure
    }
}

void TestThreeMf::filamentsRoundTrip()
{
    QList<Filament> back;
    QString error;
    // toJson's output must parse back, at 25 levels, into a list equal to the original.
    QVERIFY2(Filaments::fromJson(Filaments::toJson(fourFilaments()), 25, &back, &error),
             qPrintable(error));
    QCOMPARE(back, fourFilaments());
}

void TestThreeMf::defaultsFollowTheLuminance_data()
{
    // An empty list means no height map: the test passes nullptr and defaults must split the
    // levels evenly.
    QTest::addColumn<QList<int>>("pixelLevels"); // empty: no map
    QTest::addColumn<int>("levels");
    QTest::addColumn<QList<int>>("starts");

    // With no image, 25 levels are shared out as starts 1, 7, 14 and 20.
    QTest::newRow("no image: even split") << QList<int>() << 25 << QList<int>{1, 7, 14, 20};
    // Quarters of the pixels: 1 1 | 2 2 | 10 10 | 20 20.
    QTest::newRow("quarters of the pixels")
        << QList<int>{1, 1, 2, 2, 10, 10, 20, 20} << 25 << QList<int>{1, 2, 10, 20};
    // Most pixels at one level: the filaments above it still get a level each.
    QTest::newRow("crowded at the top")
        << QList<int>{25, 25, 25, 25, 25, 25, 25, 24} << 25 << QList<int>{1, 23, 24, 25};
    // With only three levels, defaults returns three filaments, one per level. The QCOMPARE on the
    // whole list checks the count as well as the values.
    QTest::newRow("fewer levels than filaments") << QList<int>{1, 2, 3} << 3
                                                 << QList<int>{1, 2, 3};
    // Pixels at level 0 only are treated like no image, giving the even split for 9 levels: 1, 3,
    // 6, 8.
    QTest::newRow("transparent image: even split") << QList<int>{0, 0} << 9
                                                   << QList<int>{1, 3, 6, 8};
}

void TestThreeMf::defaultsFollowTheLuminance()
{
    QFETCH(QList<int>, pixelLevels);
    QFETCH(int, levels);
    QFETCH(QList<int>, starts);

    std::vector<uint16_t> data(pixelLevels.cbegin(), pixelLevels.cend());
    ReliefSettings settings;
    settings.levels = levels;
    // The pixel levels form a single row of the map. With no pixels the height is 0 and the map is
    // not used.
    const HeightMap map(int(data.size()), data.empty() ? 0 : 1, data, settings);
    const QList<Filament> list = Filaments::defaults(data.empty() ? nullptr : &map, levels);

    QList<int> got;
    for (const Filament &f : list)
        got.append(f.startLevel);
    QCOMPARE(got, starts);
    QString error;
    // Defaults must themselves pass validate for the same level count.
    QVERIFY2(Filaments::validate(list, levels, &error), qPrintable(error));
    // Colours are "#RRGGBB" strings, so string order matches numeric order here, and each filament
    // must be lighter than the one before.
    for (int i = 1; i < list.size(); ++i)
        QVERIFY2(list[i].color > list[i - 1].color, "dark to light");
}

void TestThreeMf::layersEndOnLevels_data()
{
    QTest::addColumn<double>("base");
    QTest::addColumn<double>("layer");
    QTest::addColumn<double>("first");
    QTest::addColumn<int>("below");

    // 0.2 + 5 * 0.08 = 0.6. The first layer takes the remainder, so that whole layers end exactly
    // on the base.
    QTest::newRow("usual relief") << 0.6 << 0.08 << 0.2 << 5;
    // 0.28 = 0.2 + 1 * 0.08. The first layer stays at 0.2 instead of shrinking to 0.04.
    QTest::newRow("base just above a boundary") << 0.28 << 0.08 << 0.2 << 1;
    // A base thinner than 0.2 becomes a single first layer of the whole base, with no layers below
    // it.
    QTest::newRow("thin base stays whole") << 0.12 << 0.08 << 0.12 << 0;
    // With 0.3 mm layers: 0.3 + 1 * 0.3 = 0.6.
    QTest::newRow("thick layers") << 0.6 << 0.3 << 0.3 << 1;
    // 0.2 + 18 * 0.1 = 2.0.
    QTest::newRow("tall base") << 2.0 << 0.1 << 0.2 << 18;
}

void TestThreeMf::layersEndOnLevels()
{
    QFETCH(double, base);
    QFETCH(double, layer);
    QFETCH(double, first);
    QFETCH(int, below);

    const ReliefLayers layers = Filaments::reliefLayers(base, layer);
    QCOMPARE(layers.firstLayerMm, first);
    QCOMPARE(layers.layersBelowBase, below);
    // The first layer plus whole layers reach the base exactly.
    QVERIFY(std::abs(layers.firstLayerMm + below * layer - base) < 1e-9);
}

void TestThreeMf::swapsUpToTheHighestLevel_data()
{
    QTest::addColumn<int>("maxLevel");
    QTest::addColumn<QList<double>>("z");
    QTest::addColumn<QList<int>>("layer");
    QTest::addColumn<QStringList>("names");

    // Base 0.6, layer 0.08: first layer 0.2, so level L ends at layer 5 + L.
    QTest::newRow("all swaps") << 25 << QList<double>{1.08, 1.56, 2.04} << QList<int>{12, 18, 24}
                               << QStringList{"Grey", "Sand", "White"};
    // With the top at level 13, Sand's swap is still made, since it starts exactly at 13; White's,
    // at 19, is dropped.
    QTest::newRow("top at a start level") << 13 << QList<double>{1.08, 1.56}
                                          << QList<int>{12, 18} << QStringList{"Grey", "Sand"};
    // At 12 only Grey (start 7) is reached; Sand, starting at 13, gets no swap.
    QTest::newRow("just below a start level") << 12 << QList<double>{1.08} << QList<int>{12}
                                              << QStringList{"Grey"};
    // A top at level 6 lies below Grey's start at 7, so no swap is made at all.
    QTest::newRow("only the first filament") << 6 << QList<double>() << QList<int>()
                                             << QStringList();
}

void TestThreeMf::swapsUpToTheHighestLevel()
{
    QFETCH(int, maxLevel);
    QFETCH(QList<double>, z);
    QFETCH(QList<int>, layer);
    QFETCH(QStringList, names);

    // For a filament starting at level S, the swap is at layer 5 + S and z = 0.2 + (4 + S) * 0.08.
    // For Grey (S = 7) that is layer 12, z = 0.2 + 11 * 0.08 = 1.08.
    const QList<ColourSwap> swaps = Filaments::swaps(fourFilaments(), 0.6, 0.08, maxLevel);
    QCOMPARE(swaps.size(), z.size());
    const ReliefLayers layers = Filaments::reliefLayers(0.6, 0.08);
    for (int i = 0; i < swaps.size(); ++i) {
        QCOMPARE(swaps[i].zMm, z[i]);
        QCOMPARE(swaps[i].layer, layer[i]);
        QCOMPARE(swaps[i].filament.name, names[i]);
        // The swap's layer is the one whose top is the swap height.
        QVERIFY(std::abs(layers.firstLayerMm + (swaps[i].layer - 1) * layers.layerMm
                         - swaps[i].zMm) < 1e-9);
    }
}

// --- Packages ---------------------------------------------------------------------------------

void TestThreeMf::partPackageRoundTrip()
{
    QTemporaryDir dir;
    // Fractional corner values whose text form needs full float precision, so any rounding in the
    // written XML would show up in the bit-for-bit compare below.
    const libMesh::Mesh mesh = box(10.1f, 20.0f / 3.0f, 10.1f + 1e-3f * 7.0f + 40.0f, 60.3f,
                                   2.04f);
    ThreeMf::PrintSetup setup;
    setup.bedMm = QSizeF(180, 180);
    setup.layerMm = 0.08;
    setup.firstLayerMm = 0.2;
    const QList<ThreeMf::ColourChange> changes = {{1.08, "#808080", "Grey"},
                                                  {1.56, "#D0C090", "Sand"}};
    // XML and shell-special characters in both the file name and the object name check that the
    // name is escaped in the model and that the path is used as given.
    const QString path = dir.filePath("part & <one>.3mf");
    QString error;
    QVERIFY2(ThreeMf::writePart(path, ref(mesh), "Tile <1> & \"2\"", changes, setup, &error),
             qPrintable(error));

    const ThreeMfFile file = readThreeMf(path);
    QVERIFY2(file.ok, qPrintable(file.error));
    QCOMPARE(file.unit, QStringLiteral("millimeter"));
    QCOMPARE(file.modelNamespace,
             QStringLiteral("http://schemas.microsoft.com/3dmanufacturing/core/2015/02"));
    for (const char *name : {"[Content_Types].xml", "_rels/.rels", "Metadata/Slic3r_PE.config",
                             "Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml"})
        QVERIFY2(file.entries.contains(QLatin1String(name)), name);
    // The model entry must be stored compressed, not merely present.
    QVERIFY(file.deflated.value("3D/3dmodel.model"));

    // Every coordinate back bit for bit, every index as written.
    QCOMPARE(file.objects.size(), 1);
    QCOMPARE(file.objects[0].name, QStringLiteral("Tile <1> & \"2\""));
    QVERIFY(std::equal(file.objects[0].vertices.begin(), file.objects[0].vertices.end(),
                       mesh.vertices.begin(), mesh.vertices.end()));
    QVERIFY(std::equal(file.objects[0].indices.begin(), file.objects[0].indices.end(),
                       mesh.indices.begin(), mesh.indices.end()));

    // Centred on the 180 x 180 bed, resting on it.
    QCOMPARE(file.transforms.size(), 1);
    const StlFile placed = file.asStl(0, 0);
    QCOMPARE(edgeProblems(placed), QString());
    // The object's extent is halved around the bed centre (90, 90). The tolerance allows for float
    // sums of coordinates near 100.
    QVERIFY(std::abs((placed.minOf(0) + placed.maxOf(0)) / 2 - 90.0f) < 1e-3f);
    QVERIFY(std::abs((placed.minOf(1) + placed.maxOf(1)) / 2 - 90.0f) < 1e-3f);
    // Resting on the bed means the lowest point is exactly 0, not merely close to it.
    QCOMPARE(placed.minOf(2), 0.0f);

    const QByteArray config = file.entries.value("Metadata/Slic3r_PE.config");
    // The config is written as comment lines, each "; key = value".
    QVERIFY(config.startsWith("; "));
    QVERIFY(config.contains("\n; layer_height = 0.08\n"));
    QVERIFY(config.contains("\n; first_layer_height = 0.2\n"));

    const auto codes =
        xmlElements(file.entries.value("Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml"),
                    "code");
    QCOMPARE(codes.size(), 2);
    // Heights come out in their shortest decimal form: "1.08", not "1.080000".
    QCOMPARE(codes[0].value("print_z"), QStringLiteral("1.08"));
    QCOMPARE(codes[1].value("color"), QStringLiteral("#D0C090"));
    for (const auto &code : codes) {
        // Type 0 is a colour change here; the pause test expects 1 instead. All changes go to
        // extruder 1.
        QCOMPARE(code.value("type"), QStringLiteral("0"));
        QCOMPARE(code.value("extruder"), QStringLiteral("1"));
        QVERIFY(code.contains("extra"));
    }
    const auto modes = xmlElements(
        file.entries.value("Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml"), "mode");
    // A single-extruder mode tells the slicer that the changes are manual swaps on one nozzle.
    QCOMPARE(modes.size(), 1);
    QCOMPARE(modes[0].value("value"), QStringLiteral("SingleExtruder"));

    // No temporary file stays behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"part & <one>.3mf"});
}

void TestThreeMf::partPackageOfManyChunks_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Several chunks of both kinds, made on several threads.
    QTest::newRow("a few chunks") << 300 << 200;
    // Far more chunks than the workers make ahead of the reader: most are deflated into the
    // buffers of chunks read before, some of which are too small for them.
    QTest::newRow("chunks in reused buffers") << 700 << 500;
}

// Row sizes give 60,000 and 350,000 pixels at two triangles each, so the mesh is large enough to
// be split into many chunks.
void TestThreeMf::partPackageOfManyChunks()
{
    QFETCH(int, width);
    QFETCH(int, height);
    ReliefSettings settings;
    const libMesh::Mesh mesh = relief(width, height, 25, settings);
    // Guards the row sizes. A smaller mesh might be written in a single chunk and leave the
    // chunked path untested.
    QVERIFY(mesh.triangleCount() > 100000);
    QTemporaryDir dir;
    const QString path = dir.filePath("big.3mf");
    QString error;
    QVERIFY2(ThreeMf::writePart(path, ref(mesh), "big", {}, ThreeMf::PrintSetup(), &error),
             qPrintable(error));
    const ThreeMfFile file = readThreeMf(path);
    QVERIFY2(file.ok, qPrintable(file.error));
    QVERIFY(std::equal(file.objects[0].vertices.begin(), file.objects[0].vertices.end(),
                       mesh.vertices.begin(), mesh.vertices.end()));
    QVERIFY(std::equal(file.objects[0].indices.begin(), file.objects[0].indices.end(),
                       mesh.indices.begin(), mesh.indices.end()));
    // The read-back mesh must also form closed edges, not only match index for index.
    QCOMPARE(edgeProblems(file.asStl(0)), QString());
}

// ISA-L's level-1 matcher once hashed the third byte of each chunk from the address of the
// deflating thread's stream state instead of from the text, so where that thread's stack lay
// could change a package's bytes. A box's model is small enough to be made on the writing
// thread itself; it is written from threads whose stacks lie 64 KB apart, which moves that
// address through well over a thousand hash buckets, and every package is the first's.
void TestThreeMf::packageDoesNotDependOnTheStack()
{
    // The same small box, with one colour change, is written every time, so every package should
    // be identical byte for byte.
    const libMesh::Mesh mesh = box(0, 0, 30, 20, 5);
    QTemporaryDir dir;
    const QString path = dir.filePath("box.3mf");
    // Each thread gets a 2 MiB stack, and each try starts its stack 64 KiB further into one
    // mapping. 1500 tries need 2 MiB + 1500 * 64 KiB of address space.
    constexpr size_t StackSize = size_t(2) << 20, Step = size_t(64) << 10;
    constexpr int Tries = 1500;
    const size_t regionSize = StackSize + Step * Tries;
    // MAP_NORESERVE reserves the range without committing memory; only the pages the stacks touch
    // are backed.
    void *region = mmap(nullptr, regionSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    QVERIFY(region != MAP_FAILED);
    // The thread entry can only take a void pointer, so the mesh, the path and the result travel
    // in this struct.
    struct Job
    {
        const libMesh::Mesh *mesh;
        QString path;
        bool ok = false;
    } job{&mesh, path};
    // A lambda without captures converts to the plain function pointer that pthread_create needs.
    const auto write = [](void *arg) -> void * {
        auto *j = static_cast<Job *>(arg);
        QString error;
        j->ok = ThreeMf::writePart(j->path, ref(*j->mesh), "box", {{1.0, "#FF0000", "Red"}},
                                   ThreeMf::PrintSetup(), &error);
        return nullptr;
    };
    QByteArray first;
    int differing = 0;
    for (int i = 0; i < Tries; ++i) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // The stacks of successive tries overlap in the mapping. That is fine because each thread
        // is joined before the next one starts.
        pthread_attr_setstack(&attr, static_cast<char *>(region) + Step * size_t(i), StackSize);
        pthread_t thread;
        // Cleared before each run, so a run that fails shows as false rather than keeping the
        // earlier success.
        job.ok = false;
        const bool started = pthread_create(&thread, &attr, write, &job) == 0;
        pthread_attr_destroy(&attr);
        // Any failure stops the loop. The QVERIFY on job.ok below then reports it, unless only the
        // read failed.
        if (!started)
            break;
        pthread_join(thread, nullptr);
        QFile file(path);
        if (!job.ok || !file.open(QIODevice::ReadOnly))
            break;
        const QByteArray bytes = file.readAll();
        // The first successful package is the reference; every later one is compared with it.
        if (first.isEmpty())
            first = bytes;
        else if (bytes != first)
            ++differing;
    }
    // Unmapped before the checks, since a failing QVERIFY returns from the test at once.
    munmap(region, regionSize);
    QVERIFY(job.ok);
    QCOMPARE(differing, 0);
    const ThreeMfFile file = readThreeMf(path);
    QVERIFY2(file.ok, qPrintable(file.error));
    QCOMPARE(file.objects[0].indices.size(), mesh.indices.size());
}

void TestThreeMf::pauseInsteadOfColourChange()
{
    QTemporaryDir dir;
    const libMesh::Mesh mesh = box(0, 0, 10, 10, 2);
    ThreeMf::PrintSetup setup;
    // With pause set, each change becomes a pause (type 1) in both metadata files, and the
    // filament name goes into its extra text for the user.
    setup.pause = true;
    QString error;
    QVERIFY2(ThreeMf::writePart(dir.filePath("p.3mf"), ref(mesh), "p",
                                {{1.08, "#808080", "Grey"}}, setup, &error),
             qPrintable(error));
    const ThreeMfFile file = readThreeMf(dir.filePath("p.3mf"));
    QVERIFY2(file.ok, qPrintable(file.error));
    const auto prusa = xmlElements(
        file.entries.value("Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml"), "code");
    const auto orca = xmlElements(file.entries.value("Metadata/custom_gcode_per_layer.xml"),
                                  "layer");
    QCOMPARE(prusa.size(), 1);
    QCOMPARE(orca.size(), 1);
    for (const auto &code : {prusa[0], orca[0]}) {
        QCOMPARE(code.value("type"), QStringLiteral("1"));
        QVERIFY2(code.value("extra").contains("Grey"), qPrintable(code.value("extra")));
    }
    // The per-layer file carries the height as top_z rather than print_z.
    QCOMPARE(orca[0].value("top_z"), QStringLiteral("1.08"));
}

void TestThreeMf::refusedMeshesLeaveEarlierFile_data()
{
    // Each fault number picks one way of corrupting the mesh, the target or the output, as applied
    // below.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("no triangles") << 0 << "no triangles";
    QTest::newRow("index out of range") << 1 << "refers to vertex";
    QTest::newRow("not a number") << 2 << "not a number";
    QTest::newRow("missing folder") << 3 << "does not exist";
    // Writes that fail part way (the file may not grow past a limit): in a small package,
    // and in a large one whose blocks are written on a thread of their own.
    QTest::newRow("write fails, small package") << 4 << "Write error";
    QTest::newRow("write fails, large package") << 5 << "Write error";
}

void TestThreeMf::refusedMeshesLeaveEarlierFile()
{
    QFETCH(int, fault);
    QFETCH(QString, errorPart);

    QTemporaryDir dir;
    const QString path = dir.filePath("tile.3mf");
    {
        // An existing file at the target; every refused write must leave its contents and its name
        // as they were.
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    // A package of about 9 MB for the large one.
    libMesh::Mesh mesh =
        fault == 5 ? relief(800, 600, 25, ReliefSettings()) : box(0, 0, 10, 10, 2);
    QString target = path;
    if (fault == 0)
        mesh.indices.clear();
    else if (fault == 1)
        mesh.indices[4] = 8;
    else if (fault == 2)
        mesh.vertices[5] = std::nanf("");
    else if (fault == 3)
        target = dir.filePath("missing/tile.3mf");
    // The current file size limit is kept so that it can be restored, whatever the outcome.
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &limit) == 0);
    const rlimit unlimited = limit;
    if (fault >= 4) {
        // A write past the limit fails with EFBIG (its signal ignored).
        std::signal(SIGXFSZ, SIG_IGN);
        // 600 bytes stops the small package early; 3 << 20 = 3 MiB stops the large one part way
        // through.
        limit.rlim_cur = fault == 4 ? 600 : 3 << 20;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    QString error;
    const bool written =
        ThreeMf::writePart(target, ref(mesh), "t", {}, ThreeMf::PrintSetup(), &error);
    // The limit and the signal are restored before any check, since a failing QVERIFY returns at
    // once.
    QVERIFY(setrlimit(RLIMIT_FSIZE, &unlimited) == 0);
    std::signal(SIGXFSZ, SIG_DFL);
    QVERIFY(!written);
    QVERIFY2(error.contains(errorPart), qPrintable(error));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    // A failed write must also remove whatever it had written under another name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tile.3mf"});
}

void TestThreeMf::projectPackageHasOnePlatePerPart()
{
    QTemporaryDir dir;
    ThreeMf::PrintSetup setup;
    setup.bedMm = QSizeF(200, 100);
    // One writer gathers plates through addPlate and writes everything in a single finish call.
    ThreeMf::ProjectWriter writer(setup);
    const libMesh::Mesh meshes[3] = {box(0, 0, 10, 10, 2), box(10, 0, 30, 10, 3),
                                     box(0, 10, 10, 40, 1)};
    QString error;
    for (int i = 0; i < 3; ++i) {
        // Only the first plate gets a colour change, so exactly one layer entry is expected below.
        const QList<ThreeMf::ColourChange> changes =
            i == 0 ? QList<ThreeMf::ColourChange>{{1.08, "#808080", "Grey"}}
                   : QList<ThreeMf::ColourChange>();
        QVERIFY2(writer.addPlate(ref(meshes[i]), QStringLiteral("T%1").arg(i + 1), changes,
                                 &error),
                 qPrintable(error));
    }
    QCOMPARE(writer.plateCount(), 3);
    const QString path = dir.filePath("all.3mf");
    QVERIFY2(writer.finish(path, &error), qPrintable(error));

    const ThreeMfFile file = readThreeMf(path);
    QVERIFY2(file.ok, qPrintable(file.error));
    QCOMPARE(file.objects.size(), 3);
    QCOMPARE(file.transforms.size(), 3);
    // Two columns of plates, each 1.2 beds apart; every part centred on its own plate.
    const QPointF centres[3] = {{100, 50}, {340, 50}, {100, -70}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(file.objects[i].name, QStringLiteral("T%1").arg(i + 1));
        QVERIFY(std::equal(file.objects[i].vertices.begin(), file.objects[i].vertices.end(),
                           meshes[i].vertices.begin(), meshes[i].vertices.end()));
        // Object i is placed with transform i; each part must be centred on its own plate.
        const StlFile placed = file.asStl(i, i);
        QCOMPARE(edgeProblems(placed), QString());
        QVERIFY(std::abs((placed.minOf(0) + placed.maxOf(0)) / 2 - centres[i].x()) < 1e-3);
        QVERIFY(std::abs((placed.minOf(1) + placed.maxOf(1)) / 2 - centres[i].y()) < 1e-3);
    }
    const QByteArray settings = file.entries.value("Metadata/model_settings.config");
    QCOMPARE(xmlElements(settings, "plate").size(), 3);
    QCOMPARE(xmlElements(settings, "model_instance").size(), 3);
    // The last plate's id is 3, so plate ids count from 1.
    QVERIFY(settings.contains(R"(key="plater_id" value="3")"));
    const QByteArray layers = file.entries.value("Metadata/custom_gcode_per_layer.xml");
    // Each plate has its own plate_info block, even when it has no colour changes.
    QCOMPARE(xmlElements(layers, "plate_info").size(), 3);
    const auto changes = xmlElements(layers, "layer");
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0].value("top_z"), QStringLiteral("1.08"));
}

void TestThreeMf::projectPackageLimitsPlates()
{
    ThreeMf::ProjectWriter writer(ThreeMf::PrintSetup{});
    const libMesh::Mesh mesh = box(0, 0, 1, 1, 1);
    QString error;
    // Filling the writer up to MaxPlates must succeed; only the plate after that is refused.
    for (int i = 0; i < ThreeMf::MaxPlates; ++i)
        QVERIFY2(writer.addPlate(ref(mesh), "p", {}, &error), qPrintable(error));
    QVERIFY(!writer.addPlate(ref(mesh), "p", {}, &error));
    // The refusal message states the limit as a number.
    QVERIFY2(error.contains("36"), qPrintable(error));
    QTemporaryDir dir;
    // A refused plate does not spoil the writer: the plates already added are still written.
    QVERIFY2(writer.finish(dir.filePath("x.3mf"), &error), qPrintable(error));
    QCOMPARE(readThreeMf(dir.filePath("x.3mf")).objects.size(), ThreeMf::MaxPlates);
    // A writer finishes only once; a second finish fails.
    QVERIFY(!writer.finish(dir.filePath("y.3mf"), &error));
}

// --- Consumers --------------------------------------------------------------------------------

void TestThreeMf::independentReaderAgrees()
{
#ifndef GRANDLOOM_HAVE_LIB3MF
    // Without lib3mf the test is reported through the project's missing-tool macro instead of
    // being run.
    GRANDLOOM_MISSING_TOOL("lib3mf (apt-get install lib3mf-dev, then configure again)");
#else
    ReliefSettings settings;
    const libMesh::Mesh mesh = relief(40, 30, 25, settings);
    QTemporaryDir dir;
    const QString path = dir.filePath("r.3mf");
    QString error;
    QVERIFY2(ThreeMf::writePart(path, ref(mesh), "r", {}, ThreeMf::PrintSetup(), &error),
             qPrintable(error));
    QString problem;
    ThreeMfObject object;
    // lib3mf parses the package on its own, so agreement checks the format itself, not only this
    // project's own reader.
    QVERIFY2(readWithLib3mf(path, &object, &problem), qPrintable(problem));
    QCOMPARE(object.vertices.size(), mesh.vertices.size());
    QCOMPARE(object.indices.size(), mesh.indices.size());
    ThreeMfFile asRead;
    asRead.objects.append(object);
    // The lib3mf result is wrapped in a file with one object so that the same edge check can be
    // run on it.
    QCOMPARE(edgeProblems(asRead.asStl(0)), QString());
#endif
}

void TestThreeMf::prusaSlicerChangesColourAtTheSwaps()
{
    // The macro provides `slicer` as the path of prusa-slicer on this machine.
    GRANDLOOM_REQUIRE_TOOL(slicer, "prusa-slicer");

    // A relief up to level 15 of 25: the swaps at levels 7 and 13 are needed, the one at 19
    // is not.
    ReliefSettings settings;
    // With width 60 and 15 levels, the relief's columns reach exactly level 15 (see relief).
    const libMesh::Mesh mesh = relief(60, 20, 15, settings);
    // Grey (7) and Sand (13) start at or below 15; White (19) does not, hence two swaps.
    const QList<ColourSwap> swaps = Filaments::swaps(fourFilaments(), settings.baseMm,
                                                     settings.layerMm, 15);
    QCOMPARE(swaps.size(), 2);
    const ReliefLayers layers = Filaments::reliefLayers(settings.baseMm, settings.layerMm);
    ThreeMf::PrintSetup setup;
    setup.layerMm = layers.layerMm;
    setup.firstLayerMm = layers.firstLayerMm;

    QTemporaryDir dir;
    const QString path = dir.filePath("tile.3mf");
    QString error;
    QVERIFY2(ThreeMf::writePart(path, ref(mesh), "tile", changesFor(swaps), setup, &error),
             qPrintable(error));

    const QString gcode = dir.filePath("tile.gcode");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The bed shape is given on the command line, so that slicing does not depend on a stored
    // printer profile.
    process.start(slicer, {QStringLiteral("--export-gcode"), QStringLiteral("--bed-shape"),
                           QStringLiteral("0x0,250x0,250x210,0x210"), QStringLiteral("--output"),
                           gcode, path});
    // Slicing is given up to five minutes (300,000 ms).
    QVERIFY(process.waitForFinished(300000));
    const QByteArray log = process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             log.constData());

    QFile file(gcode);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The layer of each colour change: the last ";Z:" line before it.
    QList<double> changeZ;
    QList<double> layerZ;
    // Starts at -1, so a colour change before any layer line gives a height that matches no swap.
    double z = -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith(";Z:")) {
            z = line.mid(3).toDouble();
            layerZ.append(z);
        } else if (line.startsWith(";COLOR_CHANGE")) {
            changeZ.append(z);
        }
    }
    QVERIFY2(!layerZ.isEmpty(), "no layers in the G-code");
    // The slicer must use the first layer height from the package's config, or every swap height
    // would be shifted.
    QCOMPARE(layerZ.first(), layers.firstLayerMm);
    QCOMPARE(changeZ.size(), swaps.size());
    for (int i = 0; i < swaps.size(); ++i)
        QVERIFY2(std::abs(changeZ[i] - swaps[i].zMm) < 1e-6,
                 qPrintable(QStringLiteral("change at %1, swap at %2")
                                .arg(changeZ[i]).arg(swaps[i].zMm)));
    // The layer of each swap is where the count says.
    for (const ColourSwap &s : swaps)
        QVERIFY(std::abs(layerZ.value(s.layer - 1) - s.zMm) < 1e-6);
}

// Runs the tests with a core application, with no GUI; the .moc include provides the meta-object
// code for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestThreeMf)
#include "tst_threemf.moc"
