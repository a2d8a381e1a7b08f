// The print files made for slicers other than PrusaSlicer, checked the way those slicers read
// them: the plate packages for OrcaSlicer / Bambu Studio, and the spreadsheet-safe CSV.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "BoxMesh.h"
#include "SlicerLoaderView.h"
#include "ThreeMfFile.h"
#include "export/CsvText.h"
#include "export/PlatePackages.h"
#include "printfiles/ThreeMfWriter.h"
#include "printfiles/ZipEntryData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

ThreeMf::MeshRef ref(const libMesh::Mesh &mesh)
{
    return {&mesh.vertices, &mesh.indices};
}

// Tile i of an export: a block where it sits in the assembly, with one or two swaps.
struct Tile
{
    // Tile name as a slicer shows it, e.g. P_Tile_1 for index 0.
    QString name;
    libMesh::Mesh mesh;
    // Each swap holds its height in mm, a colour and a filament name; the first always sits at
    // 0.92 mm.
    QList<ThreeMf::ColourChange> changes;
};

// Lays tiles out in rows of eight cells of `size`; for example i = 10 with 50 x 50 cells gives
// column 10 % 8 = 2 and row 10 / 8 = 1, so a box from (100, 50) to (150, 100), 2 mm high, named
// P_Tile_11.
Tile tile(int i, const QSizeF &size)
{
    const float x = float((i % 8) * size.width());
    const float y = float((i / 8) * size.height());
    Tile t{QStringLiteral("P_Tile_%1").arg(i + 1),
           box(x, y, x + float(size.width()), y + float(size.height()), 2.0f),
           {{0.92, QStringLiteral("#808080"), QStringLiteral("Grey")}}};
    // Odd tiles get a second swap at 1.56 mm, so every run with two or more tiles covers both one
    // and two swaps per plate.
    if (i % 2)
        t.changes.append({1.56, QStringLiteral("#F0F0F0"), QStringLiteral("Weiß")});
    return t;
}

// Tile i with a strip of extra triangles, large enough for its model to span many chunks.
Tile largeTile(int i)
{
    // Starts from the plain tile on a 60 x 40 cell and appends a long triangle strip to it.
    Tile t = tile(i, QSizeF(60, 40));
    // The strip starts at the box's first stored vertex, so it stays over the tile's cell.
    const float x0 = t.mesh.vertices[0], y0 = t.mesh.vertices[1];
    // Index of the first appended vertex: three floats per vertex, so the float count divided by
    // three.
    const uint32_t first = uint32_t(t.mesh.vertices.size() / 3);
    // Tile i gets 70000 + 5000 * i extra vertices, e.g. 80000 for i = 2, in rows of 300 spaced 0.2
    // mm by 0.17 mm; z runs from 0.6 to 0.6 + 24 * 0.08 = 2.52 mm.
    for (int v = 0; v < 70000 + 5000 * i; ++v) {
        t.mesh.vertices.insert(t.mesh.vertices.end(),
                               {x0 + float(v % 300) * 0.2f, y0 + float(v / 300) * 0.17f,
                                0.6f + float((v * 7919) % 25) * 0.08f});
        // From the third vertex on, each vertex closes a triangle with the two before it, so n
        // vertices give n - 2 triangles.
        if (v >= 2)
            t.mesh.indices.insert(t.mesh.indices.end(),
                                  {first + uint32_t(v - 2), first + uint32_t(v - 1),
                                   first + uint32_t(v)});
    }
    return t;
}

// Builds the print setup shared by the tests: 0.08 mm layers over a 0.2 mm first layer, with
// `pause` choosing pauses instead of colour changes; other fields keep their defaults.
ThreeMf::PrintSetup setupFor(const QSizeF &bed, bool pause)
{
    ThreeMf::PrintSetup setup;
    setup.bedMm = bed;
    setup.layerMm = 0.08;
    setup.firstLayerMm = 0.2;
    setup.pause = pause;
    return setup;
}

// Points the temporary folder (TMPDIR) at `path` while it lives.
class TemporaryFolderAt
{
public:
    // Records whether TMPDIR was set and what it held before overwriting it, so the destructor can
    // put back exactly the earlier state.
    explicit TemporaryFolderAt(const QString &path)
        : m_wasSet(qEnvironmentVariableIsSet("TMPDIR")), m_previous(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TemporaryFolderAt()
    {
        // An unset variable is unset again instead of being set to an empty value, which would
        // differ from never having been set.
        if (m_wasSet)
            qputenv("TMPDIR", m_previous);
        else
            qunsetenv("TMPDIR");
    }

private:
    const bool m_wasSet;
    const QByteArray m_previous;
};

// Offsets of the zip's local and central headers, read from the end of central directory.
struct ZipHeaders
{
    // Two values per entry, in order: the version needed from its central header, then from its
    // local header.
    QList<int> versionsNeeded;
    // Count of ZIP64 extra fields over both the central and the local headers of all entries.
    int zip64Extras = 0;
    // Set only after the end record was found and every central header along the walk had the
    // right signature.
    bool ok = false;
};

// Reads the end of central directory record, then walks every central header in turn and follows
// each one's offset to its local header; all fields are little-endian.
ZipHeaders zipHeaders(const QByteArray &zip)
{
    ZipHeaders headers;
    auto u16 = [&zip](qsizetype at) {
        // Little-endian 16-bit read: low byte first, high byte shifted by 8.
        return int(uchar(zip[at])) | int(uchar(zip[at + 1])) << 8;
    };
    auto u32 = [&zip, &u16](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    // Searches from the end, since the end record comes last in the archive.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return headers;
    // The end record holds the total entry count at offset 10 and the central directory's offset
    // at 16.
    const int entries = u16(end + 10);
    qsizetype at = qsizetype(u32(end + 16));
    for (int e = 0; e < entries; ++e) {
        // A wrong signature leaves `ok` false, so a broken walk fails the test instead of giving
        // partial counts.
        if (zip.mid(at, 4) != QByteArray("PK\x01\x02", 4))
            return headers;
        // A central header is 46 fixed bytes followed by its name, extra field and comment, whose
        // lengths sit at offsets 28, 30 and 32.
        const int nameLength = u16(at + 28), extraLength = u16(at + 30);
        const int commentLength = u16(at + 32);
        headers.versionsNeeded.append(u16(at + 6));
        // The local header's offset is stored at offset 42 of the central header.
        const qsizetype local = qsizetype(u32(at + 42));
        headers.versionsNeeded.append(u16(local + 4));
        // Extra fields of both headers: a ZIP64 one has the id 0x0001.
        auto countZip64 = [&](qsizetype from, int length) {
            // Each extra field is a 2-byte id, a 2-byte size and that many data bytes; the walk
            // steps 4 + size and stops once fewer than 4 bytes remain.
            for (qsizetype x = from; x + 4 <= from + length; x += 4 + u16(x + 2))
                headers.zip64Extras += u16(x) == 0x0001;
        };
        countZip64(at + 46 + nameLength, extraLength);
        // A local header has 30 fixed bytes, with its name length at offset 26 and its extra
        // length at 28.
        countZip64(local + 30 + u16(local + 26), u16(local + 28));
        // Moves to the next central header, past this one's variable parts.
        at += 46 + nameLength + extraLength + commentLength;
    }
    headers.ok = true;
    return headers;
}


// Gives an empty array when the file cannot be opened, so comparisons against it fail instead of
// aborting the test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A zip of one stored entry written by hand with its sizes and offsets in ZIP64 records only,
// as a package above 4 GiB has them; the local header carries one more extra field than the
// central directory.
QByteArray zip64Archive(const QByteArray &name, const QByteArray &data)
{
    // Each value is appended little-endian over `width` bytes by `put`.
    QByteArray z;
    const auto put = [&z](uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            z.append(char((value >> (8 * i)) & 0xFF));
    };
    const uint32_t crc = uint32_t(
        crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    const uint64_t size = uint64_t(data.size());
    // Local header: version 45 needed, no flags, method 0 (stored), then the time and date fields.
    put(0x04034b50, 4);
    put(45, 2), put(0, 2), put(0, 2), put(0, 2), put(0x21, 2);
    // Both 32-bit sizes are 0xFFFFFFFF, so a reader has to take them from the ZIP64 extra field.
    put(crc, 4), put(0xFFFFFFFF, 4), put(0xFFFFFFFF, 4);
    // Extra length 28 is the ZIP64 field (4 + 16 bytes) plus the second field (4 + 4 bytes).
    put(uint64_t(name.size()), 2), put(20 + 8, 2);
    z.append(name);
    // ZIP64 extra field: uncompressed size, then compressed size, equal because the entry is
    // stored.
    put(0x0001, 2), put(16, 2), put(size, 8), put(size, 8);
    // The local header's one extra field that the central header lacks.
    put(0xCAFE, 2), put(4, 2), put(0, 4);
    z.append(data);
    // Offset where the central directory starts, needed by the ZIP64 end record.
    const uint64_t directory = uint64_t(z.size());
    put(0x02014b50, 4);
    put(45, 2), put(45, 2), put(0, 2), put(0, 2), put(0, 2), put(0x21, 2);
    put(crc, 4), put(0xFFFFFFFF, 4), put(0xFFFFFFFF, 4);
    // Extra length 28 here is the ZIP64 field alone: 4 header bytes plus three 8-byte values.
    put(uint64_t(name.size()), 2), put(28, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 4);
    // The local header offset is 0xFFFFFFFF too, so it also comes from the ZIP64 field, as its
    // third value (0).
    put(0xFFFFFFFF, 4);
    z.append(name);
    put(0x0001, 2), put(24, 2), put(size, 8), put(size, 8), put(0, 8);
    const uint64_t directorySize = uint64_t(z.size()) - directory;
    const uint64_t zip64End = uint64_t(z.size());
    // ZIP64 end record: 44 bytes follow its size field; one entry on this disk and in total, then
    // the directory's size and offset.
    put(0x06064b50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4);
    put(1, 8), put(1, 8), put(directorySize, 8), put(directory, 8);
    // ZIP64 end locator: points at the ZIP64 end record and gives one disk in total.
    put(0x07064b50, 4), put(0, 4), put(zip64End, 8), put(1, 4);
    // The classic end record comes last with its counts at 0xFFFF and size and offset at
    // 0xFFFFFFFF, which sends a reader to the ZIP64 records.
    put(0x06054b50, 4), put(0, 2), put(0, 2), put(0xFFFF, 2), put(0xFFFF, 2);
    put(0xFFFFFFFF, 4), put(0xFFFFFFFF, 4), put(0, 2);
    return z;
}

// A zip written by libzip with `name` stored between two deflated entries, and an archive
// comment when asked for.
bool libzipArchive(const QString &path, const QByteArray &name, const QByteArray &data,
                   bool comment)
{
    // ZIP_TRUNCATE replaces any earlier archive at `path` instead of adding to it.
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        return false;
    // 3000 identical bytes, so the two deflated neighbours are compressible filler around the
    // entry under test.
    const QByteArray other(3000, 'x');
    const auto add = [zip](const char *entry, const QByteArray &bytes, bool store) {
        zip_source_t *source =
            zip_source_buffer(zip, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        const zip_int64_t index = source ? zip_file_add(zip, entry, source, 0) : -1;
        // A source that zip_file_add did not take over is freed here before reporting failure.
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        // Only the entry under test is switched to stored; the neighbours keep libzip's default
        // method.
        return !store || zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0;
    };
    // Entries are added first, named, last, so the named entry's data lies between the other two;
    // 15 is the length of the comment text.
    const bool ok = add("first.txt", other, false) && add(name.constData(), data, true)
        && add("last.txt", other, false)
        && (!comment || zip_set_archive_comment(zip, "made for a test", 15) == 0);
    // On any failure zip_discard drops the archive without writing it.
    if (!ok) {
        zip_discard(zip);
        return false;
    }
    // zip_close is where libzip writes the file, so its result is the one that counts.
    return zip_close(zip) == 0;
}

} // namespace

class TestPlatePackages : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills the rows the slot of the same name runs once per row.
    void slicersLoadEveryPlateWithItsSwaps_data();
    void slicersLoadEveryPlateWithItsSwaps();
    void perTilePackagesStayThePrusaSlicerPath();
    void platesCopiedFromTilePackagesAreThoseMadeAgain();
    void changedTilePackageFailsThePlatePackage_data();
    void changedTilePackageFailsThePlatePackage();
    void entryDataIsFoundInPlace_data();
    void entryDataIsFoundInPlace();
    void tileThatCannotBeAddedIsReported();
    void earlierPackagesOfTheProjectOnlyAreRemoved();
    void namesXmlCannotHoldAreRefused_data();
    void namesXmlCannotHoldAreRefused();
    void smallPackagesArePlainZip();
    void csvFieldsAreSpreadsheetSafe_data();
    void csvFieldsAreSpreadsheetSafe();
    void csvDocumentHasByteOrderMark();
};

// Rows cover 1, 36, 37 and 70 tiles, around the 36 plates one package holds, each tried with
// colour changes and with pauses on several beds.
void TestPlatePackages::slicersLoadEveryPlateWithItsSwaps_data()
{
    QTest::addColumn<int>("tiles");
    QTest::addColumn<bool>("pause");
    QTest::addColumn<QSizeF>("bed");
    const struct
    {
        const char *name;
        int tiles;
        bool pause;
        QSizeF bed;
    } rows[] = {
        {"1 tile, colour change, 256 bed", 1, false, QSizeF(256, 256)},
        {"1 tile, pause, 180 bed", 1, true, QSizeF(180, 180)},
        {"36 tiles, colour change, 250 x 210 bed", 36, false, QSizeF(250, 210)},
        {"36 tiles, pause, 350 bed", 36, true, QSizeF(350, 350)},
        {"37 tiles, colour change, 180 bed", 37, false, QSizeF(180, 180)},
        {"37 tiles, pause, 256 bed", 37, true, QSizeF(256, 256)},
        {"70 tiles, colour change, 350 bed", 70, false, QSizeF(350, 350)},
        {"70 tiles, pause, 250 x 210 bed", 70, true, QSizeF(250, 210)},
    };
    for (const auto &r : rows)
        QTest::newRow(r.name) << r.tiles << r.pause << r.bed;
}

void TestPlatePackages::slicersLoadEveryPlateWithItsSwaps()
{
    QFETCH(int, tiles);
    QFETCH(bool, pause);
    QFETCH(QSizeF, bed);
    QTemporaryDir dir;
    // Tiles are 20 mm narrower and 30 mm shorter than the bed, so each fits one plate; a 256 bed
    // gives 236 x 226 tiles.
    const QSizeF tileSize(bed.width() - 20, bed.height() - 30);
    PlatePackages::Writer writer(setupFor(bed, pause), QStringLiteral("#101010"), dir.path(),
                                 QStringLiteral("P"), tiles);
    // Keeps every tile so the plates read back can be checked against their names, meshes and
    // swaps.
    QList<Tile> made;
    for (int i = 0; i < tiles; ++i) {
        made.append(tile(i, tileSize));
        writer.addPlate(ref(made.last().mesh), made.last().name, made.last().changes);
    }
    const PlatePackages::Writer::Outcome outcome = writer.finish();
    QVERIFY(outcome.failures.isEmpty());

    // Named for what they are, never like a PrusaSlicer print file; all tiles included.
    QStringList expected;
    for (const QString &name : PlatePackages::fileNames(QStringLiteral("P"), tiles))
        expected.append(QDir(dir.path()).filePath(name));
    QCOMPARE(outcome.written, expected);
    // One package per 36 tiles, rounded up: 36 gives 71 / 36 = 1, 37 gives 72 / 36 = 2, and 70
    // gives 105 / 36 = 2.
    QCOMPARE(outcome.written.size(), (tiles + 35) / 36);
    // A single package has the plain name; with several, the last is numbered with the count, e.g.
    // P.plates-2.3mf.
    if (tiles <= 36)
        QVERIFY(outcome.written.first().endsWith("/P.plates.3mf"));
    else
        QVERIFY(outcome.written.last().endsWith(
            QStringLiteral("/P.plates-%1.3mf").arg(outcome.written.size())));

    // Runs across all packages, so the plates of each later package map onto the tiles that follow
    // those of the earlier ones.
    int next = 0;
    for (const QString &path : outcome.written) {
        const SlicerLoaderView view = readAsSlicerLoader(path);
        QVERIFY2(view.error.isEmpty(), qPrintable(view.error));
        // Taken for their own, with the settings kept by both slicers' platers.
        QVERIFY2(view.ownPackage, qPrintable(view.application));
        QCOMPARE(view.formatVersion, QStringLiteral("1"));
        QVERIFY(view.bambuKeepsConfig(2));
        QVERIFY(view.orcaKeepsConfig());
        QVERIFY(!view.entries.contains("Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml"));
        // The first layer and the bed are print-wide settings.
        QCOMPARE(view.projectSettings.value("initial_layer_print_height").toString(), "0.2");
        QCOMPARE(view.projectSettings.value("layer_height").toString(), "0.08");
        const QJsonArray area = view.projectSettings.value("printable_area").toArray();
        QCOMPARE(area.size(), 4);
        // The third corner of the printable area is written as width x height, e.g. "256x256" for
        // the 256 bed.
        QCOMPARE(area[2].toString(), QStringLiteral("%1x%2").arg(bed.width()).arg(bed.height()));

        const int plates = int(view.plates.size());
        QVERIFY(plates >= 1 && plates <= 36);
        // Plates are numbered from 1, while slicerPlateOrigin below takes the 0-based position.
        for (int p = 1; p <= plates; ++p, ++next) {
            const Tile &t = made[next];
            const LoaderPlate plate = view.plates.value(p);
            QCOMPARE(plate.objectIds.size(), 1);
            const LoaderObject object = view.objects.value(plate.objectIds.first());
            QCOMPARE(object.name, t.name);
            QCOMPARE(plate.name, t.name);
            // The relief's layer height on every object.
            QCOMPARE(object.settings.value("layer_height"), QStringLiteral("0.08"));
            QCOMPARE(object.settings.value("extruder"), QStringLiteral("1"));
            // On its plate for the chosen bed, resting on it.
            const QPointF origin = slicerPlateOrigin(p - 1, plates, bed);
            const QRectF plateArea(origin, bed);
            QVERIFY2(plateArea.contains(object.footprint),
                     qPrintable(QStringLiteral("plate %1 at %2,%3; object at %4,%5")
                                    .arg(p)
                                    .arg(origin.x())
                                    .arg(origin.y())
                                    .arg(object.footprint.x())
                                    .arg(object.footprint.y())));
            // Resting on the bed means the lowest point is at z = 0 within 1e-6.
            QVERIFY(std::abs(object.minZ) < 1e-6);
            // Every change reaches the slicing, at its height, as asked for.
            for (int filaments : {1, 4}) {
                const QList<LoaderChange> applied = view.appliedChanges(p, filaments);
                // With colour changes and four filaments, only the count is checked, at the end of
                // the loop.
                if (!pause && filaments > 1)
                    continue; // colour changes of filament 1 are kept too, checked below
                QCOMPARE(applied.size(), t.changes.size());
                for (int c = 0; c < applied.size(); ++c) {
                    QCOMPARE(applied[c].topZ, t.changes[c].zMm);
                    // A pause reads back as type 1 and a colour change as type 0.
                    QCOMPARE(applied[c].type, pause ? 1 : 0);
                    QCOMPARE(applied[c].color, t.changes[c].color);
                    // A pause carries the filament name in its extra text, so the prompt names the
                    // filament to load.
                    if (pause)
                        QVERIFY(applied[c].extra.contains(t.changes[c].name));
                }
            }
            // With four filaments the number of swaps still matches, for pauses and colour changes
            // alike.
            QCOMPARE(view.appliedChanges(p, 4).size(), t.changes.size());
        }
        // Laid out for the chosen bed: on a bed 40 % narrower, the plates would not hold them.
        if (plates > 1) {
            // A bed at 60 % of the size puts plate 2 elsewhere; the second object must fall
            // outside that plate, so the layout follows the chosen bed.
            const QSizeF smaller(bed.width() * 0.6, bed.height() * 0.6);
            const LoaderObject second = view.objects.value(view.plates.value(2).objectIds.first());
            QVERIFY(!QRectF(slicerPlateOrigin(1, plates, smaller), smaller)
                         .contains(second.footprint));
        }
    }
    // Every tile was matched to exactly one plate across all packages.
    QCOMPARE(next, tiles);
}

void TestPlatePackages::perTilePackagesStayThePrusaSlicerPath()
{
    // The per-tile package keeps what PrusaSlicer reads (its settings and changes) and is not
    // taken by the other slicers for their own: those read its geometry only, as before.
    QTemporaryDir dir;
    const libMesh::Mesh mesh = box(0, 0, 20, 10, 2);
    const QString path = dir.filePath("tile.3mf");
    QString error;
    QVERIFY2(ThreeMf::writePart(path, ref(mesh), "tile",
                                {{0.92, QStringLiteral("#808080"), QStringLiteral("Grey")}},
                                setupFor(QSizeF(250, 210), false), &error),
             qPrintable(error));
    const SlicerLoaderView view = readAsSlicerLoader(path);
    // The package names this program as its application, so the other slicers do not read it as
    // one of theirs.
    QCOMPARE(view.application, QStringLiteral("Grandloom"));
    QVERIFY(!view.ownPackage);
    // Since the package is not taken as their own, the other slicers see no plates in it.
    QVERIFY(view.plates.isEmpty());
    QVERIFY(view.entries.contains("Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml"));
    QVERIFY(view.entries.contains("Metadata/Slic3r_PE.config"));
}

// A plate copied from a tile's own package (its mesh deflated once) gives the same package,
// byte for byte, as plates formatted and deflated for the plate package alone; the meshes are
// large enough to span many chunks.
void TestPlatePackages::platesCopiedFromTilePackagesAreThoseMadeAgain()
{
    QTemporaryDir dir;
    QList<Tile> tiles;
    for (int i = 0; i < 3; ++i)
        tiles.append(largeTile(i));
    const ThreeMf::PrintSetup setup = setupFor(QSizeF(256, 256), false);
    // Both writers get the same setup and names and differ only in where the mesh data of each
    // plate comes from.
    PlatePackages::Writer made(setup, QStringLiteral("#101010"), dir.filePath("made"),
                               QStringLiteral("P"), 3);
    PlatePackages::Writer copied(setup, QStringLiteral("#101010"), dir.filePath("copied"),
                                 QStringLiteral("P"), 3);
    // The two output folders are made before finish writes into them.
    QVERIFY(QDir(dir.path()).mkpath("made") && QDir(dir.path()).mkpath("copied"));
    // The tiles' packages are the only copy of their deflated meshes: nothing is kept in the
    // temporary folder meanwhile.
    QTemporaryDir temporary;
    for (const Tile &t : std::as_const(tiles)) {
        made.addPlate(ref(t.mesh), t.name, t.changes);
        // Filled by writePart with the deflated mesh it wrote into the tile's own package.
        std::shared_ptr<const ThreeMf::PackedMesh> packed;
        {
            // The scope keeps the redirected TMPDIR to the writePart call alone; the destructor
            // restores it.
            const TemporaryFolderAt redirected(temporary.path());
            QString error;
            QVERIFY2(ThreeMf::writePart(dir.filePath(t.name + ".3mf"), ref(t.mesh), t.name,
                                        t.changes, setup, &error, &packed),
                     qPrintable(error));
        }
        QVERIFY(packed);
        QVERIFY(QDir(temporary.path()).isEmpty());
        // This writer gets the plate from the packed mesh instead of formatting it again.
        copied.addPlate(packed, t.name, t.changes);
        // The tile's own package is whole too.
        const ThreeMfFile own = readThreeMf(dir.filePath(t.name + ".3mf"));
        QVERIFY2(own.ok, qPrintable(own.error));
        // The tile's package still holds its own mesh after its data was handed on for copying.
        QVERIFY(std::equal(own.objects.first().indices.begin(), own.objects.first().indices.end(),
                           t.mesh.indices.begin(), t.mesh.indices.end()));
    }
    const auto madeOutcome = made.finish();
    const auto copiedOutcome = copied.finish();
    QVERIFY(madeOutcome.failures.isEmpty() && copiedOutcome.failures.isEmpty());
    QCOMPARE(copiedOutcome.written.size(), 1);
    QFile a(madeOutcome.written.value(0)), b(copiedOutcome.written.value(0));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Byte-for-byte equal: copying the deflated mesh gives exactly the package that formatting it
    // again gives.
    QVERIFY(a.readAll() == b.readAll());
    const ThreeMfFile package = readThreeMf(b.fileName());
    QVERIFY2(package.ok, qPrintable(package.error));
    // All three tiles come back in order, each with its vertices and indices unchanged.
    QCOMPARE(int(package.objects.size()), 3);
    for (int i = 0; i < 3; ++i) {
        const ThreeMfObject &o = package.objects[i];
        const libMesh::Mesh &m = tiles[i].mesh;
        QVERIFY(std::equal(o.vertices.begin(), o.vertices.end(), m.vertices.begin(),
                           m.vertices.end()));
        QVERIFY(std::equal(o.indices.begin(), o.indices.end(), m.indices.begin(),
                           m.indices.end()));
    }
}

void TestPlatePackages::changedTilePackageFailsThePlatePackage_data()
{
    // The kind of change made to the last tile's package between addPlate and finish.
    QTest::addColumn<int>("change");
    QTest::newRow("removed") << 0;
    QTest::newRow("replaced by another package") << 1;
    QTest::newRow("grown") << 2;
    QTest::newRow("a byte of the mesh changed, size and time kept") << 3;
}

// A plate copies its mesh out of the tile's own package, so a package that is not what it was
// when written fails the plate package (named, with the tile's package) instead of giving it
// another mesh or broken data; nothing is left behind.
void TestPlatePackages::changedTilePackageFailsThePlatePackage()
{
    QFETCH(int, change);
    QTemporaryDir dir;
    const ThreeMf::PrintSetup setup = setupFor(QSizeF(256, 256), false);
    // An empty colour string is passed here, unlike the tests above.
    PlatePackages::Writer writer(setup, QString(), dir.path(), QStringLiteral("P"), 2);
    QString tilePath;
    for (int i = 0; i < 2; ++i) {
        const Tile t = largeTile(i);
        const QString path = dir.filePath(t.name + ".3mf");
        std::shared_ptr<const ThreeMf::PackedMesh> packed;
        QString error;
        QVERIFY2(ThreeMf::writePart(path, ref(t.mesh), t.name, t.changes, setup, &error,
                                    &packed),
                 qPrintable(error));
        QVERIFY(packed);
        writer.addPlate(packed, t.name, t.changes);
        tilePath = path; // the last tile's package is the one changed
    }
    const QString other = dir.filePath("other.3mf");
    // A larger mesh written under the second tile's name, so the package replacing it has the
    // right name but other data.
    const Tile t = largeTile(5);
    QVERIFY(ThreeMf::writePart(other, ref(t.mesh), "P_Tile_2", t.changes, setup));

    switch (change) {
    case 0:
        QVERIFY(QFile::remove(tilePath));
        break;
    case 1:
        // POSIX rename puts the other package at the tile's path in a single step.
        QVERIFY(std::rename(QFile::encodeName(other).constData(),
                            QFile::encodeName(tilePath).constData()) == 0);
        break;
    case 2: {
        QFile file(tilePath);
        QVERIFY(file.open(QIODevice::Append) && file.write("x", 1) == 1);
        break;
    }
    case 3: {
        // Flips one bit in the middle of the deflated model data in place, leaving the file's size
        // unchanged.
        const int fd = ::open(QFile::encodeName(tilePath).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        struct stat before{};
        ZipEntryData::Entry model;
        QVERIFY(::fstat(fd, &before) == 0 && ZipEntryData::find(fd, "3D/3dmodel.model", &model));
        const off_t at = off_t(model.dataOffset + model.compressedSize / 2);
        char byte = 0;
        QVERIFY(::pread(fd, &byte, 1, at) == 1);
        byte = char(byte ^ 0x20);
        QVERIFY(::pwrite(fd, &byte, 1, at) == 1);
        // Puts back the access and modification times read before the write, so size and time both
        // match the original and only the bytes differ.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::futimens(fd, times) == 0);
        ::close(fd);
        break;
    }
    }

    const PlatePackages::Writer::Outcome outcome = writer.finish();
    // Two tiles fit one package, so the only package is the unnumbered one.
    const QString platePath = dir.filePath("P.plates.3mf");
    QVERIFY(outcome.written.isEmpty());
    QCOMPARE(outcome.failures.size(), 1);
    QCOMPARE(outcome.failures.first().first, platePath);
    const QString reason = outcome.failures.first().second;
    QVERIFY2(reason.contains(tilePath), qPrintable(reason));
    // A removed package reads as "cannot read"; the other three cases report a change after
    // writing.
    QVERIFY2(reason.contains(change == 0 ? "cannot read" : "changed after it was written"),
             qPrintable(reason));
    QVERIFY(!QFileInfo::exists(platePath));
    // Hidden files count too, so no partial package file survives the failure.
    QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestPlatePackages::entryDataIsFoundInPlace_data()
{
    // Selects how the test archive is made; rows 3 to 5 must fail with `problem` in the message.
    QTest::addColumn<int>("archive");
    QTest::addColumn<QString>("problem"); // empty: the entry is found
    QTest::newRow("between other entries") << 0 << QString();
    QTest::newRow("behind an archive comment") << 1 << QString();
    QTest::newRow("ZIP64 records only") << 2 << QString();
    QTest::newRow("no such entry") << 3 << "no entry";
    QTest::newRow("not a zip file") << 4 << "no end record";
    QTest::newRow("cut short") << 5 << "no end record";
}

// Where an entry's stored bytes lie, found in zip files as libzip writes them (plain and with
// a comment) and as packages above 4 GiB have them (ZIP64); the bytes found are the entry's.
void TestPlatePackages::entryDataIsFoundInPlace()
{
    QFETCH(int, archive);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.zip");
    const QByteArray name = "3D/3dmodel.model";
    QByteArray data;
    // 500 short lines of text, about 12 KB, to serve as a stored entry's data.
    for (int i = 0; i < 500; ++i)
        data += "<vertex x=\"" + QByteArray::number(i * 7 % 113) + "\"/>\n";
    switch (archive) {
    case 0:
    case 1:
        QVERIFY(libzipArchive(path, name, data, archive == 1));
        break;
    case 2:
        QVERIFY(writeAll(path, zip64Archive(name, data)));
        break;
    case 3:
        QVERIFY(libzipArchive(path, "3D/other.model", data, false));
        break;
    case 4:
        // Bytes with no zip structure, so no end record is found.
        QVERIFY(writeAll(path, QByteArray(5000, 'P')));
        break;
    case 5: {
        QVERIFY(libzipArchive(path, name, data, false));
        const QByteArray whole = readAll(path);
        // Dropping the last 30 bytes removes the whole 22-byte end record, since this archive has
        // no comment.
        QVERIFY(writeAll(path, whole.left(whole.size() - 30)));
        break;
    }
    }
    // libzip reads each valid archive first, showing that it is a zip that others can read.
    if (archive <= 2) { // a reader of its own reads the entry as written
        int code = 0;
        zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
        QVERIFY(zip);
        zip_file_t *file = zip_fopen(zip, name.constData(), 0);
        // The buffer is 10 bytes larger than the data, so a read longer than expected would show
        // in the comparison.
        QByteArray read(data.size() + 10, '\0');
        const zip_int64_t n = file ? zip_fread(file, read.data(), zip_uint64_t(read.size())) : -1;
        if (file)
            zip_fclose(file);
        zip_discard(zip);
        QCOMPARE(read.left(int(n)), data);
    }

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    ZipEntryData::Entry entry;
    QString error;
    const bool found = ZipEntryData::find(fd, name, &entry, &error);
    ::close(fd);
    if (!problem.isEmpty()) {
        QVERIFY(!found);
        QVERIFY2(error.contains(problem), qPrintable(error));
        return;
    }
    QVERIFY2(found, qPrintable(error));
    // Method 0 means stored, so the compressed size equals the size.
    QCOMPARE(entry.method, uint16_t(0));
    QCOMPARE(entry.size, int64_t(data.size()));
    QCOMPARE(entry.compressedSize, int64_t(data.size()));
    QCOMPARE(entry.crc, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.constData()),
                                       uInt(data.size()))));
    // The data offset found points at the entry's own bytes in the file.
    QCOMPARE(readAll(path).mid(qsizetype(entry.dataOffset), data.size()), data);
}

void TestPlatePackages::tileThatCannotBeAddedIsReported()
{
    QTemporaryDir dir;
    PlatePackages::Writer writer(setupFor(QSizeF(256, 256), false), QString(), dir.path(),
                                 QStringLiteral("P"), 3);
    const Tile good1 = tile(0, QSizeF(50, 50));
    const Tile good2 = tile(2, QSizeF(50, 50));
    // A one-unit box with a triangle appended whose first index lies beyond the box's vertices.
    libMesh::Mesh broken = box(0, 0, 1, 1, 1);
    broken.indices.push_back(99); // refers past the vertices
    broken.indices.push_back(0);
    broken.indices.push_back(1);
    writer.addPlate(ref(good1.mesh), good1.name, good1.changes);
    // The broken tile sits between two good ones, so the plate after it must still be added.
    writer.addPlate(ref(broken), QStringLiteral("P_Tile_2"), {});
    writer.addPlate(ref(good2.mesh), good2.name, good2.changes);
    const PlatePackages::Writer::Outcome outcome = writer.finish();
    // The package is still written with the two good plates, and the failure is filed under its
    // path, naming the tile.
    QCOMPARE(outcome.written, QStringList{dir.filePath("P.plates.3mf")});
    QCOMPARE(outcome.failures.size(), 1);
    QCOMPARE(outcome.failures.first().first, dir.filePath("P.plates.3mf"));
    QVERIFY2(outcome.failures.first().second.contains("P_Tile_2"),
             qPrintable(outcome.failures.first().second));
    QCOMPARE(readAsSlicerLoader(outcome.written.first()).plates.size(), 2);
}

void TestPlatePackages::earlierPackagesOfTheProjectOnlyAreRemoved()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    // Only P.plates.3mf and P.plates-N.3mf with N of 1 or more match; other prefixes, a
    // non-numeric or zero suffix and other projects stay.
    const QStringList files{"P.plates.3mf",  "P.plates-1.3mf", "P.plates-12.3mf",
                            "PP.plates.3mf", "P.plates-x.3mf", "P.plates-0.3mf",
                            "P.3mf",         "Q.plates.3mf"};
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QFile target(elsewhere.filePath("keep.3mf"));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    // A link named like a package points outside the folder; it and its target must both survive.
    QVERIFY(QFile::link(target.fileName(), dir.filePath("P.plates-2.3mf")));
    // A folder with a package's name must not be removed either.
    QVERIFY(QDir(dir.path()).mkdir("P.plates-3.3mf"));

    const QStringList removed = PlatePackages::removeEarlier(dir.path(), "P");
    // Removed names come back sorted, with "-" before ".", so the numbered files precede
    // P.plates.3mf.
    QCOMPARE(removed, (QStringList{"P.plates-1.3mf", "P.plates-12.3mf", "P.plates.3mf"}));
    // System is included so that links are listed along with plain files and folders.
    const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System
                                                            | QDir::NoDotAndDotDot,
                                                        QDir::Name);
    QCOMPARE(left, (QStringList{"P.3mf", "P.plates-0.3mf", "P.plates-2.3mf", "P.plates-3.3mf",
                                "P.plates-x.3mf", "PP.plates.3mf", "Q.plates.3mf"}));
    QVERIFY(target.exists());
}

void TestPlatePackages::namesXmlCannotHoldAreRefused_data()
{
    QTest::addColumn<QString>("tileName");
    QTest::addColumn<QString>("filamentName");
    QTest::addColumn<QString>("problem");
    // A high surrogate with no low surrogate after it, which XML text cannot hold.
    const QString loneSurrogate = QStringLiteral("Wh") + QChar(0xD800) + QStringLiteral("ite");
    QTest::newRow("lone surrogate in a filament")
        << "tile" << loneSurrogate << "surrogate";
    QTest::newRow("control character in a tile name")
        << QStringLiteral("ti\x01le") << "Grey" << "U+0001";
    // U+FFFF is a noncharacter and is refused like the other two.
    QTest::newRow("U+FFFF in a filament") << "tile" << QString(QChar(0xFFFF)) << "U+FFFF";
}

void TestPlatePackages::namesXmlCannotHoldAreRefused()
{
    QFETCH(QString, tileName);
    QFETCH(QString, filamentName);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const libMesh::Mesh mesh = box(0, 0, 20, 10, 2);
    const QList<ThreeMf::ColourChange> changes{{0.92, QStringLiteral("#808080"), filamentName}};

    // A per-tile package fails, and an earlier file of that name stays as it was.
    const QString path = dir.filePath("tile.3mf");
    // An earlier file at the target path, which the failed write must leave intact.
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    QString error;
    QVERIFY(!ThreeMf::writePart(path, ref(mesh), tileName, changes, setupFor(QSizeF(250, 210),
                                                                             true),
                                &error));
    QVERIFY2(error.contains(problem), qPrintable(error));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    // Only the earlier file is left: the failed write left no partial file beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tile.3mf"});

    // In a plate package the tile is reported, never written broken.
    PlatePackages::Writer writer(setupFor(QSizeF(250, 210), true), QString(), dir.path(),
                                 QStringLiteral("P"), 1);
    writer.addPlate(ref(mesh), tileName, changes);
    const PlatePackages::Writer::Outcome outcome = writer.finish();
    // A package whose only tile is refused is not written at all.
    QVERIFY(outcome.written.isEmpty());
    QCOMPARE(outcome.failures.size(), 1);
    QVERIFY(!QFileInfo::exists(dir.filePath("P.plates.3mf")));

    // xmlTextProblem gives an empty string for acceptable text; non-ASCII letters, an emoji as a
    // surrogate pair and a tab all pass.
    QVERIFY(!ThreeMf::xmlTextProblem(tileName + filamentName).isEmpty());
    QVERIFY(ThreeMf::xmlTextProblem(QStringLiteral("Weiß 日本語 \U0001F600\ttab")).isEmpty());
}

// Small packages, both per-tile and plate, must use no ZIP64 extra fields and need no version
// above 20.
void TestPlatePackages::smallPackagesArePlainZip()
{
    QTemporaryDir dir;
    const libMesh::Mesh mesh = box(0, 0, 20, 10, 2);
    QString error;
    QVERIFY2(ThreeMf::writePart(dir.filePath("t.3mf"), ref(mesh), "t", {},
                                setupFor(QSizeF(250, 210), false), &error),
             qPrintable(error));
    PlatePackages::Writer writer(setupFor(QSizeF(250, 210), false), QString(), dir.path(),
                                 QStringLiteral("P"), 2);
    writer.addPlate(ref(mesh), "a", {});
    writer.addPlate(ref(mesh), "b", {});
    // Two plates fit one package.
    QCOMPARE(writer.finish().written.size(), 1);
    for (const QString &name : {QStringLiteral("t.3mf"), QStringLiteral("P.plates.3mf")}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const ZipHeaders headers = zipHeaders(file.readAll());
        QVERIFY(headers.ok);
        QCOMPARE(headers.zip64Extras, 0);
        for (int version : headers.versionsNeeded)
            QVERIFY2(version <= 20, qPrintable(QString::number(version)));
        QVERIFY(readThreeMf(dir.filePath(name)).ok);
    }
}

void TestPlatePackages::csvFieldsAreSpreadsheetSafe_data()
{
    // Each row gives a cell value and the exact CSV field it must produce.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("field");
    // A text starting with =, +, -, @ or a tab gets a leading apostrophe, so a spreadsheet shows
    // it as text.
    QTest::newRow("formula") << QVariant("=SUM(A1)") << "'=SUM(A1)";
    QTest::newRow("plus") << QVariant("+1") << "'+1";
    QTest::newRow("minus") << QVariant("-2+3") << "'-2+3";
    QTest::newRow("at") << QVariant("@cmd") << "'@cmd";
    QTest::newRow("tab") << QVariant("\tx") << "'\tx";
    // A carriage return is both prefixed and, like a comma, makes the field quoted.
    QTest::newRow("carriage return, then quoted") << QVariant("\rx") << "\"'\rx\"";
    QTest::newRow("formula with a comma") << QVariant("=A1,B1") << "\"'=A1,B1\"";
    // Inner quotes are doubled and the field is quoted.
    QTest::newRow("quote inside") << QVariant("say \"hi\"") << "\"say \"\"hi\"\"\"";
    QTest::newRow("non-ASCII untouched") << QVariant("Weiß 日本語") << "Weiß 日本語";
    QTest::newRow("equals later untouched") << QVariant("a=b") << "a=b";
    // Only text is prefixed: a negative number keeps its minus sign.
    QTest::newRow("negative number untouched") << QVariant(-0.5) << "-0.5";
    QTest::newRow("integer") << QVariant(12) << "12";
}

void TestPlatePackages::csvFieldsAreSpreadsheetSafe()
{
    QFETCH(QVariant, value);
    QFETCH(QString, field);
    // A row of one field is that field followed by a newline.
    QCOMPARE(CsvText::row({value}), field + QLatin1Char('\n'));
}

void TestPlatePackages::csvDocumentHasByteOrderMark()
{
    // The document starts with the UTF-8 byte order mark, then the header row, then each row with
    // the same escaping as single fields.
    const QByteArray csv = CsvText::document({"tile", "z_mm"}, {{"T1", 1.08}, {"=x", 0.6}});
    QCOMPARE(csv, QByteArray("\xEF\xBB\xBFtile,z_mm\nT1,1.08\n'=x,0.6\n"));
}

// Runs the tests with a core application only, without any GUI.
QTEST_GUILESS_MAIN(TestPlatePackages)
#include "tst_platepackages.moc"
