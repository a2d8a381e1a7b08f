// Printer beds: the shipped presets, beds the user defines in the settings, and the ways a
// bed can be named on the command line.
#include "state/PrinterBeds.h"

#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Each call builds a fresh QSettings for the same organisation and application pair. init() clears
// this store and damagedSettingsAreSkipped writes raw rows into it, so these tests rely on
// PrinterBeds reading user beds from the same place.
QSettings grandloomSettings()
{
    return QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Grandloom"));
}

// Keeps the order userBeds() returns, so comparing against a QStringList checks order as well as
// content.
QStringList userBedNames()
{
    QStringList names;
    for (const PrinterBed &bed : PrinterBeds::userBeds())
        names.append(bed.name);
    return names;
}

} // namespace

class TestPrinterBeds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void presetsCoverTheCommonBeds();
    void brokenPresetTables_data();
    void brokenPresetTables();
    void userBedsAreKept();
    void userBedsRefused_data();
    void userBedsRefused();
    void damagedSettingsAreSkipped();
    void resolve_data();
    void resolve();
};

void TestPrinterBeds::initTestCase()
{
    // This must run before any settings are touched, so the writable standard locations point at
    // test directories and not at the user's real configuration.
    QStandardPaths::setTestModeEnabled(true);
}

void TestPrinterBeds::init()
{
    // QtTest runs init() before every test function and every data row, so each case starts with
    // no user beds. userBedsRefused and resolve depend on their own saved bed being the only one.
    grandloomSettings().clear();
}

void TestPrinterBeds::presetsCoverTheCommonBeds()
{
    const QList<PrinterBed> &presets = PrinterBeds::presets();
    QSet<QString> sizes;
    QSet<QString> ids;
    for (const PrinterBed &bed : presets) {
        // Sizes are gathered through sizeText(), so the required list below must match that
        // formatting, e.g. "250 x 210".
        sizes.insert(PrinterBeds::sizeText(bed.sizeMm));
        // Ids are lowered before insertion, so two ids that differ only in case collapse into one.
        // The size check after the loop then fails.
        ids.insert(bed.id.toLower());
        QVERIFY2(!bed.printerClass.isEmpty(), qPrintable(bed.id));
        QVERIFY(!bed.userDefined);
        // Usable on a command line without quoting.
        QVERIFY2(!bed.id.contains(QLatin1Char(' ')), qPrintable(bed.id));
    }
    QCOMPARE(ids.size(), presets.size());
    const QStringList required{"180 x 180", "220 x 220", "225 x 225", "250 x 210",
                               "256 x 256", "300 x 300", "350 x 350", "360 x 360"};
    for (const QString &size : required)
        QVERIFY2(sizes.contains(size), qPrintable(size));
}

void TestPrinterBeds::brokenPresetTables_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("{beds: [");
    QTest::newRow("no beds array") << QByteArray(R"({"version": 1})");
    QTest::newRow("beds not an array") << QByteArray(R"({"beds": {}})");
    QTest::newRow("entry without id")
        << QByteArray(R"({"beds": [{"name": "A", "widthMm": 200, "depthMm": 200}]})");
    QTest::newRow("negative side")
        << QByteArray(R"({"beds": [{"id": "a", "name": "A", "widthMm": -2, "depthMm": 200}]})");
    QTest::newRow("side as text")
        << QByteArray(R"({"beds": [{"id": "a", "name": "A", "widthMm": "200", "depthMm": 200}]})");
    QTest::newRow("side beyond any printer")
        << QByteArray(R"({"beds": [{"id": "a", "name": "A", "widthMm": 1e9, "depthMm": 200}]})");
    // The ids "a" and "A" differ only in case, yet the table must be refused as having a repeated
    // id.
    QTest::newRow("repeated id")
        << QByteArray(R"({"beds": [{"id": "a", "name": "A", "widthMm": 2, "depthMm": 2},)"
                      R"({"id": "A", "name": "B", "widthMm": 2, "depthMm": 2}]})");
}

void TestPrinterBeds::brokenPresetTables()
{
    QFETCH(QByteArray, json);
    // Starts with one default entry, so a failed parse that cleared or appended to the list would
    // change its size.
    QList<PrinterBed> beds{PrinterBed{}};
    QString error;
    QVERIFY(!PrinterBeds::parsePresets(json, &beds, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(beds.size(), 1); // untouched
}

void TestPrinterBeds::userBedsAreKept()
{
    QString error;
    // Leading, trailing and repeated inner spaces are expected to collapse, giving "Workshop big
    // one" in the comparison below.
    QVERIFY(PrinterBeds::saveUserBed(QStringLiteral("  Workshop   big one "), {400, 300},
                                     &error));
    QVERIFY(PrinterBeds::saveUserBed(QStringLiteral("Garage"), {210.5, 200}, &error));
    QCOMPARE(userBedNames(), (QStringList{"Workshop big one", "Garage"}));

    // The same name again (any case) replaces the bed in its place.
    QVERIFY(PrinterBeds::saveUserBed(QStringLiteral("workshop BIG one"), {410, 310}, &error));
    const QList<PrinterBed> beds = PrinterBeds::userBeds();
    QCOMPARE(beds.size(), 2);
    // first() is still the workshop bed: it was replaced in its own position and now measures 410
    // x 310.
    QCOMPARE(beds.first().sizeMm, QSizeF(410, 310));
    QVERIFY(beds.first().userDefined);

    // Listed after the presets and found by name.
    const QList<PrinterBed> all = PrinterBeds::allBeds();
    // allBeds() is the presets followed by the user beds, so "Garage", the last one saved, comes
    // last.
    QCOMPARE(all.size(), PrinterBeds::presets().size() + 2);
    QCOMPARE(all.last().name, QStringLiteral("Garage"));
    // find() matches names without regard to case.
    QCOMPARE(PrinterBeds::find(QStringLiteral("garage"))->sizeMm, QSizeF(210.5, 200));

    QVERIFY(PrinterBeds::removeUserBed(QStringLiteral("GARAGE")));
    // The bed is already gone, so a second removal reports false instead of succeeding again.
    QVERIFY(!PrinterBeds::removeUserBed(QStringLiteral("Garage")));
    // The replaced bed took the spelling of its latest save, not the first one.
    QCOMPARE(userBedNames(), QStringList{"workshop BIG one"});
}

void TestPrinterBeds::userBedsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("empty name") << "   " << QSizeF(200, 200);
    // One character beyond the limit, to check that the bound itself is enforced.
    QTest::newRow("name too long") << QString(PrinterBeds::MaxNameLength + 1, QLatin1Char('n'))
                                   << QSizeF(200, 200);
    QTest::newRow("a preset's id") << "I3-220" << QSizeF(200, 200);
    QTest::newRow("a preset's name") << PrinterBeds::presets().first().name << QSizeF(200, 200);
    QTest::newRow("zero side") << "Mine" << QSizeF(0, 200);
    // Every comparison with NaN is false, so a plain "side <= 0" test would let this through; the
    // row checks that it is still refused.
    QTest::newRow("NaN side") << "Mine" << QSizeF(qQNaN(), 200);
    QTest::newRow("side too large") << "Mine" << QSizeF(200, PrinterBeds::MaxSideMm + 1);
}

void TestPrinterBeds::userBedsRefused()
{
    QFETCH(QString, name);
    QFETCH(QSizeF, size);
    // A null error pointer is accepted here. The refused save that follows must leave exactly this
    // one bed.
    QVERIFY(PrinterBeds::saveUserBed(QStringLiteral("Kept"), {100, 100}, nullptr));
    QString error;
    QVERIFY(!PrinterBeds::saveUserBed(name, size, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(userBedNames(), QStringList{"Kept"});
}

void TestPrinterBeds::damagedSettingsAreSkipped()
{
    {
        QSettings settings = grandloomSettings();
        settings.beginWriteArray(QStringLiteral("Beds/user"));
        // Only "Good" and "Second" should survive. "Second" stores its width as the text "150.5",
        // which still converts to a number, unlike "wide". The rows with an empty name, a negative
        // side or a side of 1e12 are dropped.
        const QList<QList<QVariant>> rows{{"Good", 200, 180},   {"", 200, 180},
                                          {"Text", "wide", 180}, {"Negative", -5, 180},
                                          {"Huge", 1e12, 180},   {"Second", "150.5", 100}};
        for (int i = 0; i < rows.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue("name", rows[i][0]);
            settings.setValue("widthMm", rows[i][1]);
            settings.setValue("depthMm", rows[i][2]);
        }
        settings.endArray();
    }
    QCOMPARE(userBedNames(), (QStringList{"Good", "Second"}));
    QCOMPARE(PrinterBeds::userBeds().last().sizeMm, QSizeF(150.5, 100));
}

void TestPrinterBeds::resolve_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<bool>("userDefined");

    QTest::newRow("preset id") << "i3-250x210" << true << QSizeF(250, 210) << false;
    // Surrounding spaces and letter case are ignored when matching a preset id.
    QTest::newRow("preset id, other case") << " CoreXY-256 " << true << QSizeF(256, 256) << false;
    // This matches the "My Bed" saved in resolve(), again without regard to case.
    QTest::newRow("user bed") << "my bed" << true << QSizeF(123, 45) << true;
    QTest::newRow("size") << "250x210" << true << QSizeF(250, 210) << false;
    // An upper-case X, spaces around it and a trailing "mm" are all accepted in a size.
    QTest::newRow("size with spaces and unit") << "250.5 X 210 mm" << true << QSizeF(250.5, 210)
                                               << false;
    QTest::newRow("size with times sign") << QString::fromUtf8("300\u00d7200") << true
                                          << QSizeF(300, 200) << false;
    QTest::newRow("one side") << "250" << false << QSizeF() << false;
    QTest::newRow("zero side") << "0x210" << false << QSizeF() << false;
    QTest::newRow("negative side") << "-5x210" << false << QSizeF() << false;
    // The side is positive but still refused, so sizes have an upper bound as well.
    QTest::newRow("absurd side") << "99999x210" << false << QSizeF() << false;
    QTest::newRow("unknown name") << "my printer" << false << QSizeF() << false;
    QTest::newRow("empty") << "" << false << QSizeF() << false;
}

void TestPrinterBeds::resolve()
{
    QFETCH(QString, spec);
    QFETCH(bool, ok);
    QFETCH(QSizeF, size);
    QFETCH(bool, userDefined);
    // This is saved again for every row, because init() clears the settings before each one.
    QVERIFY(PrinterBeds::saveUserBed(QStringLiteral("My Bed"), {123, 45}, nullptr));

    PrinterBed bed;
    QString error;
    QCOMPARE(PrinterBeds::resolve(spec, &bed, &error), ok);
    if (!ok) {
        // The reason names what would have been understood.
        QVERIFY(error.contains(QLatin1String("i3-220")));
        QVERIFY(error.contains(QLatin1String("My Bed")));
        QVERIFY(error.contains(QLatin1String("XxY")));
        return;
    }
    QCOMPARE(bed.sizeMm, size);
    QCOMPARE(bed.userDefined, userDefined);
    // Even a bed given as a plain size must come back with a name.
    QVERIFY(!bed.name.isEmpty());
}

QTEST_GUILESS_MAIN(TestPrinterBeds)
#include "tst_printerbeds.moc"
