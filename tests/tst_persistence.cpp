// The settings block in the host project: what is written, how it is read back through the
// setters' rules, and that hostile project files can neither crash the model nor push a value
// outside its limits.
#include "state/ImageTilerState.h"

#include "host/JsonUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// Returns the settings object nested under "data" in a full block. If that key is missing or is
// not an object, toObject yields an empty object, so comparisons against it fail rather than
// crash.
QJsonObject dataOf(const ImageTilerState &s)
{
    return s.toJson().value("data").toObject();
}

// Gives the model an image of a known pixel size. Only the size matters to these tests, and the
// fill just keeps the pixels defined.
QImage imageOfSize(int w, int h)
{
    // ARGB32 with an explicit fill. A QImage constructed this way has uninitialised pixel data
    // until it is filled.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

// A model in which every field differs from its default.
void changeEverything(ImageTilerState &s)
{
    // Differs from the fresh defaults checked in freshBlock (600 x 300 overall, 200 x 200 pieces).
    // A restored value that silently fell back to a default would then show up as a mismatch.
    s.setOverallSizeMm({512.5, 256.25});
    s.setPieceSizeMm({101.5, 120});
    s.setRows(2);
    s.setCols(3);
    s.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
    s.setDetailMm(0.1 + 0.2); // not exactly representable: must survive the text round trip
    s.setDetailLocked(false);
    s.setSaveImageParts(true);
    s.setBevelEnabled(false);
    s.setBevelUnits(2.75);
    s.setUseManualSplits(true);
    // Deliberately unsorted. roundTrip expects {300, 100, 200} back in this order, so reading
    // keeps the list exactly as written.
    s.setManualVerticalSplitsPx({300, 100, 200});
    s.setManualHorizontalSplitsPx({50});
    s.setManualMirrorVertical(true);
    s.setManualMirrorHorizontal(true);
    // X and Y spacing get different values, so a reader that swapped or merged the two keys would
    // be caught.
    s.setTileSpacingMm(1.5, 2.5);
    s.setDestructiveSpacing(true);
    s.setCheckerMaxPerRow(5);
    s.setCheckerTotalTiles(12);
    s.setCheckerSkipFirst(true);
    s.setCheckerRotate90(true);
    s.setCheckerBordersEnabled(false);
    // 9 is the value the offset keeps in hostileValue when a replacement is unreadable, for
    // example an object.
    s.setCheckerImageOffset(9);
    // A preset name together with its size. bedKeys shows that a name without a usable size never
    // selects a bed.
    s.setBed(QStringLiteral("i3-250x210"), {250, 210});
    s.setBedMarginMm(7.5);
    s.setOutputFormat(ImageTilerState::OutputFormat::Both);
    s.setProjectPackage(true);
    s.setPauseForColourSwaps(true);
    s.setUndersideLabels(true);
    s.setLabelDepthMm(0.6);
    s.setMountingPockets(UndersidePocket::Kind::Keyhole);
    s.setPocketDiameterMm(9.5);
    s.setPocketDepthMm(4);
    // 2 is an accepted pocket count. hostileValue shows that 3 is refused and this 2 stays.
    s.setPocketCount(2);
    // Enum settings like this one and the pocket kind are written as lowercase strings
    // ("butterfly", "keyhole"), not as numbers.
    s.setSeamKeys(SeamKeys::Shape::Butterfly);
    s.setMinTileSizeMm(35.5);
}

// Serialises the block to JSON text and parses it back, so round trips also cover number
// formatting. The 0.1 + 0.2 detail must come back bit-exact. If the text did not parse to an
// object, the result would be an empty object.
QJsonObject throughText(const QJsonObject &block)
{
    return QJsonDocument::fromJson(QJsonDocument(block).toJson()).object();
}

} // namespace

// Each xxx_data slot fills a table, and QTest runs the matching slot once per row using QFETCH.
class TestPersistence : public QObject
{
    Q_OBJECT

private slots:
    void blockIdentity();
    void freshBlock();
    void roundTrip_data();
    void roundTrip();
    void emptyObjectClearsSplitsSourceAndBed_data();
    void emptyObjectClearsSplitsSourceAndBed();
    void hostileValue_data();
    void hostileValue();
    void hugeSplitArrays();
    void readingFollowsTheLock();
    void readingEmitsLikeTheSetters();
    void sourceSizeFallsBackToTheImage();
    void restoreDefaults();
    void bedKeys_data();
    void bedKeys();
    void filamentKeys_data();
    void filamentKeys();
    void filamentMaterialKeys();
};

// Checks the material settings: their defaults, that a repeated value emits
// filamentMaterialChanged only once, and that a refused value emits nothing. Hence exactly one
// emission from the three calls.
void TestPersistence::filamentMaterialKeys()
{
    ImageTilerState s;
    QCOMPARE(s.filamentDiameterMm(), 1.75);
    QCOMPARE(s.purgeMmPerSwap(), 50.0);
    QSignalSpy spy(&s, &ImageTilerState::filamentMaterialChanged);
    s.setFilamentDiameterMm(2.85);
    s.setFilamentDiameterMm(2.85);
    // A negative purge length is refused by the setter, so the purge stays at its default of 50.
    s.setPurgeMmPerSwap(-1); // refused
    QCOMPARE(spy.count(), 1);

    // Saved and read back; unusable values keep what is set.
    ImageTilerState t;
    // Wraps a bare data object in a version-1 block, because fromJson expects the block form.
    const auto load = [&t](const QJsonObject &data) {
        QVERIFY(t.fromJson(QJsonObject{{"version", 1}, {"data", data}}));
    };
    load(s.toJson().value("data").toObject());
    QCOMPARE(t.filamentDiameterMm(), 2.85);
    // A diameter of 0.2 and a purge given as text are both unusable. Each key keeps its current
    // value: 2.85 from the previous load, and 50 from the defaults that s carried.
    load(QJsonObject{{"filamentDiameterMm", 0.2}, {"purgeMmPerSwap", "lots"}});
    QCOMPARE(t.filamentDiameterMm(), 2.85);
    QCOMPARE(t.purgeMmPerSwap(), 50.0);
    // Valid values replace the current ones, including a return to the 1.75 default.
    load(QJsonObject{{"filamentDiameterMm", 1.75}, {"purgeMmPerSwap", 120}});
    QCOMPARE(t.filamentDiameterMm(), 1.75);
    QCOMPARE(t.purgeMmPerSwap(), 120.0);
}

// The block is identified by its name and version 1. The legacy reader refuses the input and must
// not apply any of it: rows stay at the default of 1 even though the object carries rows = 3.
void TestPersistence::blockIdentity()
{
    ImageTilerState s;
    QCOMPARE(s.jsonBlockName(), QStringLiteral("GrandloomState"));
    QCOMPARE(s.jsonVersion(), 1);
    QVERIFY(!s.fromLegacyProject(QJsonObject{{"rows", 3}}));
    QCOMPARE(s.rows(), 1);
}

// Pins the exact set of keys a fresh model writes, and the default value of each key that has one.
void TestPersistence::freshBlock()
{
    ImageTilerState s;
    const QJsonObject block = s.toJson();
    QCOMPARE(block.value("version"), QJsonValue(1));
    const QJsonObject data = block.value("data").toObject();

    // The filament list is absent from this set. filamentKeys shows it is written only when the
    // project has a non-empty list of its own.
    const QStringList keys{
        "overallSizeMm", "pieceSizeMm", "rows", "cols", "splitMode", "detailMm",
        "detailLocked", "saveImageParts", "bevelEnabled", "bevelUnits", "useManualSplits",
        "manualVerticalSplitsPx", "manualHorizontalSplitsPx", "manualMirrorVertical",
        "manualMirrorHorizontal", "minTileSizeMm", "tileSpacingXmm", "tileSpacingYmm",
        "destructiveSpacing",
        "checkerMaxPerRow", "checkerTotalTiles", "checkerSkipFirst", "checkerRotate90",
        "checkerBordersEnabled", "checkerImageOffset", "sourceImageWidthPx",
        "sourceImageHeightPx", "outputFormat", "projectPackage", "pauseForColourSwaps",
        "undersideLabels", "labelDepthMm", "mountingPockets", "pocketDiameterMm",
        "pocketDepthMm", "pocketCount", "seamKeys", "bedName", "bedSizeMm", "bedMarginMm",
        "filamentDiameterMm", "purgeMmPerSwap"};
    QStringList sorted = keys;
    sorted.sort();
    // QJsonObject::keys returns its keys in sorted order, so the expected list is sorted before
    // comparing. The comparison fails on any extra key as well as any missing one.
    QCOMPARE(data.keys(), sorted);

    QCOMPARE(data.value("rows"), QJsonValue(1));
    QCOMPARE(data.value("cols"), QJsonValue(1));
    QCOMPARE(data.value("splitMode"), QJsonValue(0));
    QCOMPARE(data.value("detailMm"), QJsonValue(0.2));
    QCOMPARE(data.value("detailLocked"), QJsonValue(true));
    QCOMPARE(data.value("bevelUnits"), QJsonValue(1.5));
    QCOMPARE(data.value("undersideLabels"), QJsonValue(false));
    QCOMPARE(data.value("labelDepthMm"), QJsonValue(0.4));
    QCOMPARE(data.value("mountingPockets"), QJsonValue("none"));
    QCOMPARE(data.value("pocketCount"), QJsonValue(4));
    QCOMPARE(data.value("seamKeys"), QJsonValue("off"));
    QCOMPARE(data.value("minTileSizeMm"), QJsonValue(20));
    QCOMPARE(data.value("checkerMaxPerRow"), QJsonValue(4));
    QCOMPARE(data.value("checkerTotalTiles"), QJsonValue(32));
    QCOMPARE(data.value("checkerBordersEnabled"), QJsonValue(true));
    QCOMPARE(data.value("manualVerticalSplitsPx"), QJsonValue(QJsonArray()));
    QCOMPARE(data.value("manualHorizontalSplitsPx"), QJsonValue(QJsonArray()));
    // With no image and no loaded size, the source size is written as 0 x 0.
    QCOMPARE(data.value("sourceImageWidthPx"), QJsonValue(0));
    QCOMPARE(data.value("sourceImageHeightPx"), QJsonValue(0));
    QCOMPARE(data.value("bedName"), QJsonValue(""));
    QCOMPARE(data.value("bedMarginMm"), QJsonValue(5));

    QSizeF size;
    // Sizes are stored as nested objects through JsonUtils. A bed size of 0 x 0 is how "no bed" is
    // written.
    QVERIFY(JsonUtils::get(data, "bedSizeMm", size));
    QCOMPARE(size, QSizeF(0, 0)); // no bed
    QVERIFY(JsonUtils::get(data, "overallSizeMm", size));
    QCOMPARE(size, QSizeF(600, 300));
    QVERIFY(JsonUtils::get(data, "pieceSizeMm", size));
    QCOMPARE(size, QSizeF(200, 200));
}

void TestPersistence::roundTrip_data()
{
    QTest::addColumn<bool>("embedded");
    QTest::newRow("block") << false;
    QTest::newRow("embedded data object") << true;
}

// Saves a fully changed model and restores it into a fresh one. This runs through either the full
// block or just its data object (the embedded form).
void TestPersistence::roundTrip()
{
    QFETCH(bool, embedded);

    ImageTilerState saved;
    // The image's 640 x 480 is later expected back as sourceImageSizePx, even though no source
    // size is set explicitly.
    saved.setImage(imageOfSize(640, 480), false); // becomes the splits' reference size
    changeEverything(saved);

    ImageTilerState restored;
    // A sentinel string. A successful read must leave the error untouched, and the check on the
    // next line proves it wrote nothing there.
    QString error = QStringLiteral("untouched");
    if (embedded) {
        // The data object taken from the text round trip must equal what toEmbeddedJson gives
        // directly. fromEmbeddedJson then reads the bare object without the surrounding block.
        const QJsonObject data = throughText(saved.toJson()).value("data").toObject();
        QCOMPARE(data, saved.toEmbeddedJson());
        QVERIFY(restored.fromEmbeddedJson(data, &error));
    } else {
        QVERIFY(restored.fromJson(throughText(saved.toJson()), &error));
    }
    QCOMPARE(error, QStringLiteral("untouched"));
    // Any successful read sets this flag, whichever entry point was used.
    QVERIFY(restored.hasLoadedProjectState());

    // Compares the whole written form first. The field checks after it catch a getter that
    // disagrees with what toJson writes.
    QCOMPARE(restored.toJson(), saved.toJson());
    // The fields themselves, not just their JSON form.
    QCOMPARE(restored.overallSizeMm(), saved.overallSizeMm());
    QCOMPARE(restored.pieceSizeMm(), saved.pieceSizeMm());
    QCOMPARE(restored.splitMode(), ImageTilerState::SplitMode::ByGridCount);
    QCOMPARE(restored.detailMm(), 0.1 + 0.2);
    QVERIFY(!restored.detailLocked());
    QVERIFY(restored.useManualSplits());
    QCOMPARE(restored.manualVerticalSplitsPx(), (QList<int>{300, 100, 200}));
    QCOMPARE(restored.tileSpacingYmm(), 2.5);
    QCOMPARE(restored.checkerImageOffset(), 9);
    QCOMPARE(restored.sourceImageSizePx(), QSize(640, 480));
    QCOMPARE(restored.bedName(), QStringLiteral("i3-250x210"));
    QCOMPARE(restored.bedSizeMm(), QSizeF(250, 210));
    QCOMPARE(restored.bedMarginMm(), 7.5);
    QCOMPARE(restored.outputFormat(), ImageTilerState::OutputFormat::Both);
    QVERIFY(restored.projectPackage());
    QVERIFY(restored.pauseForColourSwaps());
    QVERIFY(restored.undersideLabels());
    QCOMPARE(restored.labelDepthMm(), 0.6);
    QCOMPARE(restored.mountingPockets(), UndersidePocket::Kind::Keyhole);
    QCOMPARE(restored.pocketDiameterMm(), 9.5);
    QCOMPARE(restored.pocketDepthMm(), 4.0);
    QCOMPARE(restored.pocketCount(), 2);
    QCOMPARE(restored.seamKeys(), SeamKeys::Shape::Butterfly);
    QCOMPARE(restored.minTileSizeMm(), 35.5);
}

// Every row is input that carries no usable settings. The last row also has an unknown version and
// an unknown key. Each is still accepted as a successful read.
void TestPersistence::emptyObjectClearsSplitsSourceAndBed_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::newRow("empty object") << QJsonObject();
    QTest::newRow("data is a number") << QJsonObject{{"data", 5}};
    QTest::newRow("data is an array") << QJsonObject{{"data", QJsonArray{1, 2}}};
    QTest::newRow("empty data object") << QJsonObject{{"version", 1}, {"data", QJsonObject()}};
    QTest::newRow("unknown keys only") << QJsonObject{{"version", 99}, {"mystery", "x"}};
}

// A read that carries none of the keys leaves every setting as it was except three. The manual
// split lists are emptied, the source size drops to 0 x 0, and the bed is cleared. The margin
// stays.
void TestPersistence::emptyObjectClearsSplitsSourceAndBed()
{
    QFETCH(QJsonObject, input);

    ImageTilerState s;
    s.setImage(imageOfSize(640, 480), false);
    changeEverything(s);
    // Captured before the read, so only the three cleared groups need to be patched into the
    // expectation.
    QJsonObject expected = dataOf(s);

    QString error = QStringLiteral("untouched");
    QVERIFY(s.fromJson(input, &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QVERIFY(s.hasLoadedProjectState());
    QVERIFY(s.manualVerticalSplitsPx().isEmpty());
    QVERIFY(s.manualHorizontalSplitsPx().isEmpty());
    QCOMPARE(s.sourceImageSizePx(), QSize(0, 0));

    expected.insert("manualVerticalSplitsPx", QJsonArray());
    expected.insert("manualHorizontalSplitsPx", QJsonArray());
    // A block without a bed has none (the margin, like every other key, stays).
    QVERIFY(!s.hasBed());
    expected.insert("bedName", QString());
    expected.insert("bedSizeMm", JsonUtils::toJson(QSizeF(0, 0)));
    // An empty source size is written as the current image's size.
    QCOMPARE(dataOf(s), expected);
}

// Each row reads one key with an odd value into a model prepared by changeEverything. It records
// what toJson then writes for that key, which is either the clamped value or the value that was
// kept.
void TestPersistence::hostileValue_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QJsonValue>("expected"); // the key's value in the next toJson()

    const auto size = [](double w, double h) { return JsonUtils::toJson(QSizeF(w, h)); };
    const QJsonValue baseOverall = size(512.5, 256.25);
    const QJsonValue basePiece = size(101.5, 120);

    // Integers: fractions, strings, out-of-range numbers keep the current value.
    QTest::newRow("rows 0 raised to 1") << "rows" << QJsonValue(0) << QJsonValue(1);
    QTest::newRow("rows 7") << "rows" << QJsonValue(7) << QJsonValue(7);
    // Text is never converted, so the 2 set by changeEverything stays.
    QTest::newRow("rows as string") << "rows" << QJsonValue("7") << QJsonValue(2);
    QTest::newRow("rows fraction") << "rows" << QJsonValue(2.5) << QJsonValue(2);
    // 1e12 does not fit an int, so it is treated like any other unreadable value and kept out. It
    // is not clamped.
    QTest::newRow("rows beyond int") << "rows" << QJsonValue(1e12) << QJsonValue(2);
    QTest::newRow("rows huge") << "rows" << QJsonValue(1e300) << QJsonValue(2);
    QTest::newRow("rows null") << "rows" << QJsonValue(QJsonValue::Null) << QJsonValue(2);
    // A readable integer below the minimum is clamped to 1. Compare this with text or bool, which
    // leave the current 3 in place.
    QTest::newRow("cols negative") << "cols" << QJsonValue(-4) << QJsonValue(1);
    QTest::newRow("cols bool") << "cols" << QJsonValue(true) << QJsonValue(3);
    // A number that names no mode keeps the current one: the dialog and the export would
    // otherwise read it differently.
    QTest::newRow("splitMode 7 kept out") << "splitMode" << QJsonValue(7) << QJsonValue(1);
    QTest::newRow("splitMode -1 kept out") << "splitMode" << QJsonValue(-1) << QJsonValue(1);
    QTest::newRow("splitMode as string") << "splitMode" << QJsonValue("2") << QJsonValue(1);
    QTest::newRow("per row 0") << "checkerMaxPerRow" << QJsonValue(0) << QJsonValue(1);
    // 2147483648 is one past the largest 32-bit int, so it is kept out and the total stays 12.
    QTest::newRow("total tiles past int") << "checkerTotalTiles" << QJsonValue(2147483648.0)
                                          << QJsonValue(12);
    // The image offset is clamped at 0 from below.
    QTest::newRow("offset -5") << "checkerImageOffset" << QJsonValue(-5) << QJsonValue(0);
    QTest::newRow("offset object") << "checkerImageOffset" << QJsonValue(QJsonObject())
                                   << QJsonValue(9);
    QTest::newRow("format 3mf") << "outputFormat" << QJsonValue(1) << QJsonValue(1);
    // Both is written as 2, so an unknown format number leaves that 2 in place.
    QTest::newRow("unknown format kept") << "outputFormat" << QJsonValue(7) << QJsonValue(2);
    QTest::newRow("format as string") << "outputFormat" << QJsonValue("1") << QJsonValue(2);
    QTest::newRow("project package as number") << "projectPackage" << QJsonValue(0)
                                               << QJsonValue(true);
    QTest::newRow("labels as string") << "undersideLabels" << QJsonValue("true")
                                      << QJsonValue(true);
    // The label depth is clamped into 0.2 to 2.0: 0.05 becomes 0.2 and 9 becomes 2.0. Text leaves
    // the 0.6 set earlier.
    QTest::newRow("label depth clamped up") << "labelDepthMm" << QJsonValue(0.05)
                                            << QJsonValue(0.2);
    QTest::newRow("label depth clamped down") << "labelDepthMm" << QJsonValue(9)
                                              << QJsonValue(2.0);
    QTest::newRow("label depth as string") << "labelDepthMm" << QJsonValue("1")
                                           << QJsonValue(0.6);
    // An unrecognised string for the pocket kind reads as "none" rather than keeping keyhole. A
    // value that is not a string does keep keyhole, as the next row shows.
    QTest::newRow("unknown pocket kind: none") << "mountingPockets" << QJsonValue("nails")
                                               << QJsonValue("none");
    QTest::newRow("pocket kind as number kept") << "mountingPockets" << QJsonValue(2)
                                                << QJsonValue("keyhole");
    QTest::newRow("unknown key shape: off") << "seamKeys" << QJsonValue("dowel")
                                            << QJsonValue("off");
    // Shape names match regardless of case and are written back in lowercase.
    QTest::newRow("key shape in capitals") << "seamKeys" << QJsonValue("STRAIGHT")
                                           << QJsonValue("straight");
    QTest::newRow("key shape as number kept") << "seamKeys" << QJsonValue(1)
                                              << QJsonValue("butterfly");
    QTest::newRow("pocket count 3 kept out") << "pocketCount" << QJsonValue(3) << QJsonValue(2);
    // The pocket diameter is clamped at 30 and the pocket depth at 1.0 from below.
    QTest::newRow("pocket diameter clamped") << "pocketDiameterMm" << QJsonValue(500)
                                             << QJsonValue(30.0);
    QTest::newRow("pocket depth clamped") << "pocketDepthMm" << QJsonValue(0.1)
                                          << QJsonValue(1.0);
    // The minimum tile size is clamped into 0 to 1000. 0 is allowed, and negatives become 0.
    QTest::newRow("min tile size 0 turns the warning off") << "minTileSizeMm" << QJsonValue(0)
                                                           << QJsonValue(0);
    QTest::newRow("min tile size negative clamps") << "minTileSizeMm" << QJsonValue(-4)
                                                   << QJsonValue(0);
    QTest::newRow("min tile size clamped down") << "minTileSizeMm" << QJsonValue(5000)
                                                << QJsonValue(1000);
    QTest::newRow("min tile size as string") << "minTileSizeMm" << QJsonValue("12")
                                             << QJsonValue(35.5);

    // Numbers.
    QTest::newRow("detail 0 ignored") << "detailMm" << QJsonValue(0) << QJsonValue(0.1 + 0.2);
    QTest::newRow("detail negative ignored") << "detailMm" << QJsonValue(-1)
                                             << QJsonValue(0.1 + 0.2);
    QTest::newRow("detail as string") << "detailMm" << QJsonValue("0.5")
                                      << QJsonValue(0.1 + 0.2);
    QTest::newRow("detail 0.5") << "detailMm" << QJsonValue(0.5) << QJsonValue(0.5);
    // A negative bevel is clamped to 0, while an array is unreadable and keeps 2.75. Negative
    // spacing likewise becomes 0.
    QTest::newRow("bevel negative") << "bevelUnits" << QJsonValue(-3) << QJsonValue(0);
    QTest::newRow("bevel array") << "bevelUnits" << QJsonValue(QJsonArray{1}) << QJsonValue(2.75);
    QTest::newRow("spacing x negative") << "tileSpacingXmm" << QJsonValue(-2) << QJsonValue(0);
    QTest::newRow("spacing y as bool") << "tileSpacingYmm" << QJsonValue(true) << QJsonValue(2.5);

    // Booleans accept only JSON booleans.
    QTest::newRow("locked as number") << "detailLocked" << QJsonValue(1) << QJsonValue(false);
    QTest::newRow("locked true") << "detailLocked" << QJsonValue(true) << QJsonValue(true);
    QTest::newRow("save parts as string") << "saveImageParts" << QJsonValue("false")
                                          << QJsonValue(true);
    QTest::newRow("manual splits flag as number") << "useManualSplits" << QJsonValue(0)
                                                  << QJsonValue(true);

    // Sizes go through the host helper and then the setter's refusal.
    QTest::newRow("overall negative width") << "overallSizeMm" << size(-5, 10) << baseOverall;
    QTest::newRow("overall as text") << "overallSizeMm" << QJsonValue("600x300") << baseOverall;
    QTest::newRow("overall missing height")
        << "overallSizeMm" << QJsonValue(QJsonObject{{"width", 100}}) << baseOverall;
    QTest::newRow("overall width as text")
        << "overallSizeMm" << QJsonValue(QJsonObject{{"width", "1"}, {"height", 2}})
        << baseOverall;
    QTest::newRow("overall valid") << "overallSizeMm" << size(800, 400) << size(800, 400);
    QTest::newRow("piece zero height") << "pieceSizeMm" << size(10, 0) << basePiece;
    QTest::newRow("piece array") << "pieceSizeMm" << QJsonValue(QJsonArray{10, 10}) << basePiece;

    // Split lists: any array is read element by element, keeping the whole numbers only (as 0
    // they would become lines on the image's edge); anything else clears the list.
    QTest::newRow("splits mixed elements")
        << "manualVerticalSplitsPx"
        << QJsonValue(QJsonArray{1, "x", 2.5, QJsonValue::Null, 1e20, -4, QJsonArray{3}, 8})
        << QJsonValue(QJsonArray{1, -4, 8});
    QTest::newRow("splits beyond int dropped")
        << "manualHorizontalSplitsPx" << QJsonValue(QJsonArray{1e12, 3.5, 12})
        << QJsonValue(QJsonArray{12});
    // Anything other than an array clears the list, unlike the scalar keys, which keep their
    // value.
    QTest::newRow("splits as object") << "manualVerticalSplitsPx" << QJsonValue(QJsonObject())
                                      << QJsonValue(QJsonArray());
    QTest::newRow("splits as number") << "manualHorizontalSplitsPx" << QJsonValue(5)
                                      << QJsonValue(QJsonArray());

    // The bed: only a usable size chooses one; anything else reads as no bed (written as
    // 0 x 0), never as the bed chosen before. The name never comes without a size.
    const QJsonValue baseBed = size(0, 0);
    // Any bed size that is not usable (non-positive, absurdly large, text or a bare number) is
    // written as 0 x 0. The bed chosen by changeEverything is not kept.
    QTest::newRow("bed negative side") << "bedSizeMm" << size(-250, 210) << baseBed;
    QTest::newRow("bed one side zero") << "bedSizeMm" << size(0, 210) << baseBed;
    QTest::newRow("bed absurd side") << "bedSizeMm" << size(250, 1e12) << baseBed;
    QTest::newRow("bed as text") << "bedSizeMm" << QJsonValue("250x210") << baseBed;
    QTest::newRow("bed as number") << "bedSizeMm" << QJsonValue(250) << baseBed;
    // A name with no size in the same read leaves the name empty too.
    QTest::newRow("bed name alone") << "bedName" << QJsonValue("corexy-256") << QJsonValue("");
    QTest::newRow("bed name as object") << "bedName" << QJsonValue(QJsonObject())
                                        << QJsonValue("");
    // A margin of 0 is accepted. Negative, huge or text margins keep 7.5.
    QTest::newRow("margin 0") << "bedMarginMm" << QJsonValue(0) << QJsonValue(0);
    QTest::newRow("margin negative") << "bedMarginMm" << QJsonValue(-1) << QJsonValue(7.5);
    QTest::newRow("margin huge") << "bedMarginMm" << QJsonValue(1e300) << QJsonValue(7.5);
    QTest::newRow("margin as text") << "bedMarginMm" << QJsonValue("3") << QJsonValue(7.5);

    // The source size: unreadable values give 0.
    QTest::newRow("source width as text") << "sourceImageWidthPx" << QJsonValue("800")
                                          << QJsonValue(0);
    QTest::newRow("source width negative") << "sourceImageWidthPx" << QJsonValue(-5)
                                           << QJsonValue(0);
}

// Compares the one key against its expected value, then every other key against a model that read
// an empty block. The side effects of a read, which clear the splits, bed and source size, are
// therefore not mistaken for damage done by the hostile value.
void TestPersistence::hostileValue()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QJsonValue, expected);

    // What every other key looks like after a read in which it was absent.
    ImageTilerState reference;
    changeEverything(reference);
    // Brings the reference through the same absent-key clearing that the single-key read applies
    // to s.
    reference.fromJson(QJsonObject());

    ImageTilerState s;
    changeEverything(s);
    QVERIFY(s.fromJson(QJsonObject{{"version", 1}, {"data", QJsonObject{{key, value}}}}));

    QJsonObject actual = dataOf(s);
    QCOMPARE(actual.value(key), expected);
    QJsonObject others = reference.toJson().value("data").toObject();
    others.remove(key);
    actual.remove(key);
    QCOMPARE(actual, others);
}

void TestPersistence::hugeSplitArrays()
{
    // A damaged or hostile project may carry enormous arrays; reading and the next rescale
    // must cope without crashing.
    constexpr int n = 1000000;
    // A million entries per list. The vertical list holds 0 to 999999; every horizontal entry is
    // text.
    QJsonArray numbers;
    QJsonArray strings;
    for (int i = 0; i < n; ++i) {
        numbers.append(i);
        strings.append(QStringLiteral("s"));
    }
    // The source width equals n, so every vertical position lies within the recorded reference
    // width.
    const QJsonObject data{{"manualVerticalSplitsPx", numbers},
                           {"manualHorizontalSplitsPx", strings},
                           {"sourceImageWidthPx", n},
                           {"sourceImageHeightPx", 10}};

    ImageTilerState s;
    QSignalSpy spy(&s, &ImageTilerState::manualSplitsChanged);
    QVERIFY(s.fromJson(data));
    QCOMPARE(s.manualVerticalSplitsPx().size(), n);
    QCOMPARE(s.manualVerticalSplitsPx().last(), n - 1);
    // No text entry is a position, so the horizontal list reads as empty.
    QVERIFY(s.manualHorizontalSplitsPx().isEmpty()); // no entry is a position
    // Filling one list and emptying the other gives a single manualSplitsChanged, not one per
    // list.
    QCOMPARE(spy.count(), 1);

    // Rescaling a million positions onto 100 pixels thins them to every other pixel.
    s.setImage(imageOfSize(100, 20), false);
    QCOMPARE(s.manualVerticalSplitsPx().size(), 50);
    QCOMPARE(s.manualVerticalSplitsPx().first(), 1);
    QCOMPARE(s.manualVerticalSplitsPx().last(), 99);
    QVERIFY(s.manualHorizontalSplitsPx().isEmpty());
}

// A fresh model has the detail locked. With an image of 1000 x 500, reading detail 0.5 (which
// differs from the 0.2 default) recomputes the overall size as 1000 x 0.5 by 500 x 0.5, giving 500
// x 250. This overrides the stored 400 x 200.
void TestPersistence::readingFollowsTheLock()
{
    // The size is applied under the lock the model has before reading; a later detail that
    // differs then recomputes the size from the image.
    ImageTilerState s;
    s.setImage(imageOfSize(1000, 500), false);
    const QJsonObject data{{"overallSizeMm", JsonUtils::toJson(QSizeF(400, 200))},
                           {"detailMm", 0.5}};
    QVERIFY(s.fromJson(data));
    QCOMPARE(s.detailMm(), 0.5);
    QCOMPARE(s.overallSizeMm(), QSizeF(500, 250));

    // Without an image the lock has nothing to act on: both values are kept as written.
    ImageTilerState noImage;
    // With no image there is nothing to derive a size from, so 400 x 200 is kept as written.
    QVERIFY(noImage.fromJson(data));
    QCOMPARE(noImage.detailMm(), 0.5);
    QCOMPARE(noImage.overallSizeMm(), QSizeF(400, 200));
}

// Reading must emit the same change signals the setters would, and must not emit for values equal
// to the current ones.
void TestPersistence::readingEmitsLikeTheSetters()
{
    ImageTilerState s;
    // Gives the vertical list a value, so that clearing it on read is a real change the spy can
    // count.
    s.setManualVerticalSplitsPx({4});
    QSignalSpy rowsCols(&s, &ImageTilerState::rowsColsChanged);
    QSignalSpy checker(&s, &ImageTilerState::checkerboardChanged);
    QSignalSpy splits(&s, &ImageTilerState::manualSplitsChanged);
    QSignalSpy spacing(&s, &ImageTilerState::tileSpacingXChanged);
    QSignalSpy detail(&s, &ImageTilerState::detailMmChanged);

    const QJsonObject data{{"rows", 3}, {"checkerTotalTiles", 5}, {"tileSpacingXmm", 2},
                           {"useManualSplits", true}, {"detailMm", 0.2}};
    QVERIFY(s.fromJson(data));
    // Reading this block is expected to emit rowsColsChanged exactly twice.
    QCOMPARE(rowsCols.count(), 2);
    QCOMPARE(checker.count(), 1);
    QCOMPARE(splits.count(), 1); // the absent vertical list was cleared
    QCOMPARE(spacing.count(), 1);
    // The first argument of the first emission carries the new X spacing.
    QCOMPARE(spacing.first().first().toDouble(), 2.0);
    // 0.2 equals the default detail, so no signal is emitted.
    QCOMPARE(detail.count(), 0); // equal to the current detail
    QVERIFY(s.useManualSplits());
}

// With no source size in the block, the model records 0 x 0 but writes the current image's 640 x
// 480.
void TestPersistence::sourceSizeFallsBackToTheImage()
{
    ImageTilerState s;
    s.setImage(imageOfSize(640, 480), false);
    s.fromJson(QJsonObject{{"manualVerticalSplitsPx", QJsonArray{320}}});
    QCOMPARE(s.sourceImageSizePx(), QSize(0, 0));
    QCOMPARE(dataOf(s).value("sourceImageWidthPx"), QJsonValue(640));
    QCOMPARE(dataOf(s).value("sourceImageHeightPx"), QJsonValue(480));

    // The next image is adopted as the reference without moving the splits.
    s.setImage(imageOfSize(1280, 960), false);
    QCOMPARE(s.manualVerticalSplitsPx(), QList<int>{320});
    QCOMPARE(s.sourceImageSizePx(), QSize(1280, 960));
}

// restoreDefaults returns every setting to its fresh value without emitting rowsColsChanged or
// imageChanged. It drops the image and the loaded flag, but keeps the source size and the host
// project size.
void TestPersistence::restoreDefaults()
{
    ImageTilerState s;
    s.setImage(imageOfSize(640, 480), false);
    changeEverything(s);
    s.setHostProjectSizeMm({70, 80});
    // Reading the model's own block only serves to set hasLoadedProjectState, so that its reset
    // can be checked.
    s.fromJson(s.toJson());
    QVERIFY(s.hasLoadedProjectState());

    QSignalSpy anySignal(&s, &ImageTilerState::rowsColsChanged);
    QSignalSpy imageSpy(&s, &ImageTilerState::imageChanged);
    s.restoreDefaults();
    QCOMPARE(anySignal.count(), 0);
    QCOMPARE(imageSpy.count(), 0);

    // The image is dropped even though imageChanged stays silent.
    QVERIFY(s.image().isNull());
    QVERIFY(!s.hasLoadedProjectState());
    QCOMPARE(s.sourceImageSizePx(), QSize(640, 480));
    QCOMPARE(s.hostProjectSizeMm(), QSizeF(70, 80));

    ImageTilerState fresh;
    QJsonObject expected = dataOf(fresh);
    // The written form equals a fresh model's, except that the kept 640 x 480 source size is
    // written in place of 0 x 0.
    expected.insert("sourceImageWidthPx", 640);
    expected.insert("sourceImageHeightPx", 480);
    QCOMPARE(dataOf(s), expected);
}

// Each row gives a data object, the expected bed name and size, and how many times bedChanged
// should fire. The model starts with the i3-220 preset at 220 x 220.
void TestPersistence::bedKeys_data()
{
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSizeF>("size"); // invalid: no bed
    QTest::addColumn<int>("emitted");

    const auto size = [](double w, double h) { return JsonUtils::toJson(QSizeF(w, h)); };
    // A project saved before beds existed has no bed: the one of the project read before
    // does not carry over.
    QTest::newRow("older block without bed keys has no bed")
        << QJsonObject{{"rows", 2}} << "" << QSizeF() << 1;
    QTest::newRow("a name without a size is no bed")
        << QJsonObject{{"bedName", "corexy-256"}} << "" << QSizeF() << 1;
    QTest::newRow("an unusable size is no bed")
        << QJsonObject{{"bedName", "corexy-256"}, {"bedSizeMm", size(-1, 256)}} << ""
        << QSizeF() << 1;
    // An explicit empty name with a 0 x 0 size also clears the starting bed.
    QTest::newRow("no bed clears it") << QJsonObject{{"bedName", ""}, {"bedSizeMm", size(0, 0)}}
                                      << "" << QSizeF() << 1;
    QTest::newRow("another preset")
        << QJsonObject{{"bedName", "corexy-256"}, {"bedSizeMm", size(256, 256)}}
        << "corexy-256" << QSizeF(256, 256) << 1;
    // A usable size alone selects a bed with an empty name. A name that is not a string is treated
    // as empty.
    QTest::newRow("size without a name") << QJsonObject{{"bedSizeMm", size(300, 200)}} << ""
                                         << QSizeF(300, 200) << 1;
    QTest::newRow("size with a name that is no text")
        << QJsonObject{{"bedName", 42}, {"bedSizeMm", size(300, 200)}} << "" << QSizeF(300, 200)
        << 1;
    // Same name, same size and the fresh margin of 5 as before the read, so nothing changes and
    // bedChanged does not fire.
    QTest::newRow("same bed again is silent")
        << QJsonObject{{"bedName", "i3-220"}, {"bedSizeMm", size(220, 220)},
                       {"bedMarginMm", 5}}
        << "i3-220" << QSizeF(220, 220) << 0;
}

void TestPersistence::bedKeys()
{
    QFETCH(QJsonObject, data);
    QFETCH(QString, name);
    QFETCH(QSizeF, size);
    QFETCH(int, emitted);

    ImageTilerState s;
    s.setBed(QStringLiteral("i3-220"), {220, 220});
    QSignalSpy spy(&s, &ImageTilerState::bedChanged);
    QVERIFY(s.fromJson(QJsonObject{{"version", 1}, {"data", data}}));
    QCOMPARE(s.bedName(), name);
    // An invalid expected size means no bed, so the size is compared only when a bed exists.
    QCOMPARE(s.hasBed(), size.isValid());
    if (size.isValid())
        QCOMPARE(s.bedSizeMm(), size);
    QCOMPARE(spy.count(), emitted);

    // Whatever was read survives the next save and load.
    ImageTilerState again;
    // Starts from a different bed, so the reload must override it, including with "no bed".
    again.setBed(QStringLiteral("large-360"), {360, 360});
    again.fromJson(s.toJson());
    QCOMPARE(again.bedName(), s.bedName());
    QCOMPARE(again.hasBed(), s.hasBed());
    QCOMPARE(again.bedSizeMm(), s.bedSizeMm());
}

// An undefined value means the key is left out of the block. An empty name list means no filament
// list is expected after the read.
void TestPersistence::filamentKeys_data()
{
    QTest::addColumn<QJsonValue>("filaments"); // undefined: the key is absent
    QTest::addColumn<QStringList>("names");    // empty: the project has no list of its own

    const QJsonArray two{
        QJsonObject{{"name", "Ink"}, {"color", "#111111"}, {"startLevel", 1}},
        QJsonObject{{"name", "Paper"}, {"color", "#eeeeee"}, {"startLevel", 12}}};
    QTest::newRow("older block: none of its own") << QJsonValue() << QStringList();
    QTest::newRow("a list of its own") << QJsonValue(two) << QStringList{"Ink", "Paper"};
    QTest::newRow("not a list") << QJsonValue("Ink") << QStringList();
    // The list is rejected whole when its first filament does not start at level 1, or when a
    // colour is not in #RRGGBB form.
    QTest::newRow("first not at the base")
        << QJsonValue(QJsonArray{
               QJsonObject{{"name", "Ink"}, {"color", "#111111"}, {"startLevel", 3}}})
        << QStringList();
    QTest::newRow("colour not #RRGGBB")
        << QJsonValue(QJsonArray{
               QJsonObject{{"name", "Ink"}, {"color", "black"}, {"startLevel", 1}}})
        << QStringList();
}

void TestPersistence::filamentKeys()
{
    QFETCH(QJsonValue, filaments);
    QFETCH(QStringList, names);

    // A list from before is replaced by what the block says (none, for an unusable one).
    ImageTilerState s;
    // A list that exists before the read must be replaced, or emptied when the block's list is
    // absent or unusable.
    s.setFilaments({{QStringLiteral("Old"), QStringLiteral("#000000"), 1}});
    QJsonObject data{{"rows", 2}};
    if (!filaments.isUndefined())
        data.insert("filaments", filaments);
    QVERIFY(s.fromJson(QJsonObject{{"version", 1}, {"data", data}}));
    QStringList read;
    for (const Filament &f : s.filaments())
        read << f.name;
    QCOMPARE(read, names);
    // Colours are stored in upper case, so "#eeeeee" from the block is read as "#EEEEEE".
    for (const Filament &f : s.filaments())
        QCOMPARE(f.color, f.color.toUpper());

    ImageTilerState again;
    again.fromJson(s.toJson());
    QCOMPARE(again.filaments(), s.filaments());
    // The filaments key is written only when the list is not empty.
    QCOMPARE(s.toJson().value("data").toObject().contains("filaments"), !names.isEmpty());
}

// Builds a main that uses a QCoreApplication, with no GUI application, and runs every private
// slot.
QTEST_GUILESS_MAIN(TestPersistence)
#include "tst_persistence.moc"
