// End to end through build/bin/grandloom: exit codes, the files it writes, and the geometry
// of the STLs (closed, where the layout says, seams at equal heights).

#include <QDir>
#include <QDirIterator>
#include <QLockFile>
#include <QMap>
#include <QThread>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/resource.h>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "geometry/GridLayout.h"
#include "printfiles/UndersidePocket.h"

#include "OuterTools.h"
#include "StlFile.h"
#include "FolderSnapshot.h"
#include "SlicerLoaderView.h"
#include "TestImages.h"
#include "ThreeMfFile.h"

namespace {

// Drives the built grandloom program as a child process and checks its exit code, its stderr text,
// the files it leaves in a temporary output folder, and the meshes it writes. Exit 0 means
// success, 1 means some tiles or files were lost, 2 means refused before writing, and 130 means
// stopped by an interrupt. Each test makes its own input image and folder, runs the program
// through grandloom() or a QProcess, and reads the results back with readStl, readThreeMf and
// snapshot. Data-driven tests pair a _data slot that adds rows with a body that QFETCHes them.
// initTestCase must run first because it writes the shared images. admesh and prusa-slicer add
// checks only when they are found on PATH.
const QString kExe = QStringLiteral(GRANDLOOM_BINARY_DIR "/bin/grandloom");

struct Run
{
    // Stays -1 unless the process exited normally, so a crash or a kill never compares equal to 0,
    // 1, 2 or 130.
    int exitCode = -1;
    QString err;
};

// Runs the program with args in env and waits up to timeoutMs (60 s by default). On a timeout the
// child is killed and waited for, and the Run keeps exitCode -1 with err "timed out", so the
// caller's exit-code check fails instead of hanging. Only stderr is kept; stdout is never read
// here.
Run grandloom(const QStringList &args, int timeoutMs = 60000,
              const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kExe, args);
    Run run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("timed out");
        return run;
    }
    // exitCode() carries no meaning after a crash, so CrashExit is mapped to -1 rather than to
    // whatever number QProcess holds.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}


// Walks folder recursively, hidden files included, and returns paths relative to folder, sorted so
// that two listings compare equal whatever order the iterator found them in. A folder that does
// not exist yields an empty list.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Makes an opaque w x h gradient: red rises from 60 on the left, green falls from 220 at the top,
// and blue stays at 120. For a 60 x 40 image, x = 30 gives red 60 + 30*190/60 = 155, and y = 20
// gives green 220 - 20*150/40 = 145. Neighbouring pixels differ, so every tile of a cut gets its
// own relief. tilesLieAtTheirLayoutPlace calls it again to rebuild the program's layout from the
// same pixels.
QImage field(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(60 + (x * 190) / w, 220 - (y * 150) / h, 120, 255));
    return image;
}

// The snapshot without what an export holds while it runs (its lock) and what a killed one
// leaves for the next to clear (its staging folder).
QMap<QString, QByteArray> setIn(const QString &folder)
{
    QMap<QString, QByteArray> files = snapshot(folder);
    // keys() returns a copy of the key list, so removing entries from files inside the loop does
    // not disturb the iteration.
    for (const QString &key : files.keys()) {
        // Keys are paths relative to folder, as in "STLs/...". startsWith therefore drops the
        // staging folder and every file below it, whatever suffix its name carries.
        if (key == ".grandloom.lock" || key.startsWith(".grandloom-staging"))
            files.remove(key);
    }
    return files;
}

// Fills the file system of `path` until a write fails.
void fillDisk(const QString &path)
{
    QFile filler(path);
    // When the file cannot be created, nothing is filled and the caller's fault never happens.
    if (!filler.open(QIODevice::WriteOnly))
        return;
    // Full 64 KiB blocks are written first and then single bytes, so the last free bytes below one
    // block are taken too. Flushing after each write makes the failure show up in that round
    // rather than stay hidden in QFile's buffer.
    const QByteArray block(64 * 1024, 'f');
    while (filler.write(block) > 0 && filler.flush()) {
    }
    while (filler.write("f", 1) == 1 && filler.flush()) {
    }
}

// Starts an export and waits until its progress shows `marker` on stderr (or its lock file
// names its owner, for an empty marker). False when it ended or took too long.
bool startUntil(QProcess &process, const QStringList &args, const QString &lockPath,
                const QByteArray &marker, QByteArray *err)
{
    process.start(kExe, args);
    if (!process.waitForStarted())
        return false;
    QElapsedTimer clock;
    clock.start();
    // Polls for at most 60 s, and only while the child still runs. With an empty marker, the check
    // looks at the lock file's size every 1 ms; an empty lock counts as not yet carrying its
    // owner. Otherwise it waits up to 20 ms per round for stderr.
    while (clock.elapsed() < 60000 && process.state() == QProcess::Running) {
        if (marker.isEmpty() ? QFileInfo(lockPath).size() > 0 : err->contains(marker))
            return true;
        // err accumulates across rounds, so a marker split over two reads is still found on the
        // next check. The caller also gets the full text to print when it fails.
        process.waitForReadyRead(marker.isEmpty() ? 1 : 20);
        *err += process.readAllStandardError();
    }
    // Reached when the child ended before the marker appeared or the minute ran out. lockPath is
    // read only when marker is empty, so callers pass QString() otherwise.
    return false;
}

// Figures of a tile whose relief is one level: its volume, its top height, the area of its top
// face (the footprint) and the area of the facets lying at `floorZ` (recess floors; none when
// floorZ is 0), and whether any of those faces up.
struct SlabFigures
{
    double volume = 0, top = 0, footprint = 0, floorArea = 0;
    // True when any facet at floorZ is wound counter-clockwise seen from above, meaning its normal
    // points up. The roof of a recess cut into the underside must face down.
    bool floorFacesUp = false;
};

// The volume is the sum, over every facet, of the signed tetrahedron it spans with the origin. For
// a closed, outward-wound mesh this is the enclosed volume wherever the mesh sits. The first pass
// also finds the highest z and the facets lying exactly at floorZ; the second pass needs that
// final top to find the top face. Example: a closed 10 x 10 x 2 box gives volume 200, top 2 and
// footprint 100.
SlabFigures slabFigures(const StlFile &stl, double floorZ)
{
    SlabFigures s;
    // Exact float equality: a facet counts only when all three corners lie at that height. This
    // suits the flat, single-level slabs these tests make.
    const auto at = [](const float *a, const float *b, const float *c, float z) {
        return a[2] == z && b[2] == z && c[2] == z;
    };
    // z component of (b - a) x (c - a), which is twice the facet's area projected on the xy plane.
    // It is positive when a, b, c run counter-clockwise seen from above. Example: (0,0), (1,0),
    // (0,1) gives 1, an area of 0.5.
    const auto cross = [](const float *a, const float *b, const float *c) {
        return (double(b[0]) - a[0]) * (double(c[1]) - a[1])
            - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
    };
    for (const auto &f : stl.facets) {
        const float *a = &f[3], *b = &f[6], *c = &f[9];
        // a · (b x c) / 6 is the signed volume of the tetrahedron origin-a-b-c. It is computed in
        // double from the float corners to keep rounding small over thousands of facets.
        s.volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1])
                     - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0])
                     + double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]))
            / 6.0;
        // top starts at 0, so it never reports a height below the bed.
        s.top = std::max({s.top, double(a[2]), double(b[2]), double(c[2])});
        // floorZ 0 is where the tile's bottom face lies; the > 0 test keeps that whole face out of
        // floorArea.
        if (floorZ > 0 && at(a, b, c, float(floorZ))) {
            s.floorFacesUp = s.floorFacesUp || cross(a, b, c) >= 0;
            // Subtracting the signed area makes down-facing floors, which are clockwise from
            // above, add positive area. An up-facing one would shrink the sum and has already set
            // floorFacesUp.
            s.floorArea -= cross(a, b, c) / 2;
        }
    }
    // A second pass, because the top height is known only once every facet has been seen.
    for (const auto &f : stl.facets) {
        const float *a = &f[3], *b = &f[6], *c = &f[9];
        // float(s.top) turns the height back into the exact float it came from, so the equality in
        // at() still holds. Top-face facets face up, so their cross products add positive area.
        if (at(a, b, c, float(s.top)))
            s.footprint += cross(a, b, c) / 2;
    }
    return s;
}

// The bottom filament's volume in a Filaments.csv (its tiles' rows, without the purge).
double bottomFilamentMm3(const QString &csvPath)
{
    // Returns -1 when the file cannot be opened, which callers reject with their before > 0 &&
    // after > 0 check.
    QFile csv(csvPath);
    if (!csv.open(QIODevice::ReadOnly))
        return -1.0;
    double metres = 0;
    for (const QByteArray &line : csv.readAll().split('\n')) {
        const QList<QByteArray> cells = line.split(',');
        // A tile row has seven cells: tile, filament, colour, grams, metres, swaps, layers. Total
        // rows begin with "total", and the header's second cell is "filament". So only the tiles'
        // Black rows add their metres, and the bottom filament must be named Black for this to
        // find it.
        if (cells.size() == 7 && !line.startsWith("total") && cells[1] == "Black")
            metres += cells[4].toDouble();
    }
    const double radius = 1.75 / 2;
    // Converts metres to mm³ as metres × 1000 mm × π r² for 1.75 mm filament. For example, 1 m
    // gives 1000 × π × 0.875² ≈ 2405 mm³.
    return metres * 1000 * 3.14159265358979 * radius * radius;
}

// The facets of a slot roof (at `z`, facing down) within `reach` of the line `coord` = `edge`
// (coord 0: x, 1: y): their area and bounding box.
struct Roof
{
    double area = 0;
    // The bounds start inverted so the first corner sets them. A roof with no facets keeps them
    // with area 0, which mirrors() rejects through ra.area > 0.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
};

// Keeps facets with all corners exactly at z whose centroid along coord lies within reach of edge.
// Their area is summed with the sign flipped, so down-facing roof facets count positive, and the
// box grows over their corners. With edge at a seam and reach at the slot's length, only roof
// facets near that seam count.
Roof roofNear(const StlFile &stl, float z, int coord, double edge, double reach)
{
    Roof r;
    for (const auto &f : stl.facets) {
        const float *a = &f[3], *b = &f[6], *c = &f[9];
        if (a[2] != z || b[2] != z || c[2] != z)
            continue;
        if (std::abs((a[coord] + b[coord] + c[coord]) / 3 - edge) > reach)
            continue;
        r.area -= ((double(b[0]) - a[0]) * (double(c[1]) - a[1])
                   - (double(b[1]) - a[1]) * (double(c[0]) - a[0]))
            / 2;
        for (const float *p : {a, b, c}) {
            r.x0 = std::min(r.x0, double(p[0]));
            r.y0 = std::min(r.y0, double(p[1]));
            r.x1 = std::max(r.x1, double(p[0]));
            r.y1 = std::max(r.y1, double(p[1]));
        }
    }
    return r;
}

} // namespace

// QtTest runs the private slots in declaration order after initTestCase, and a slot with a _data
// twin runs once per row added there. The members keep a temporary folder for the whole run and
// the three input images that initTestCase writes into it, which many tests share.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badInputWritesNothing_data();
    void badInputWritesNothing();
    void helpAndVersion();
    void tilesLieAtTheirLayoutPlace_data();
    void tilesLieAtTheirLayoutPlace();
    void chessBoardFromTwoExports();
    void seamsMeetAtEqualHeights_data();
    void seamsMeetAtEqualHeights();
    void meshSettingsReachTheStl_data();
    void meshSettingsReachTheStl();
    void skippedTileExitsOne();
    void logOutputFollowsCategories_data();
    void logOutputFollowsCategories();
    void settingsFromProjectFile_data();
    void settingsFromProjectFile();
    void hostileProjectNameStaysInside_data();
    void hostileProjectNameStaysInside();
    void interruptCancelsCleanly();
    void outputPathsInTheWayAreRefused_data();
    void outputPathsInTheWayAreRefused();
    void cleaningKeepsNeighbourProjects();
    void secondExportIntoTheSameFolderStops();
    void longNamesLeaveRoomForEachWritersTemporaryName_data();
    void longNamesLeaveRoomForEachWritersTemporaryName();
    void fullDiskIsReportedAndLeavesNoPartialFiles();
    void printerBed_data();
    void printerBed();
    void manyTilesMakeSeveralPlatePackages();
    void threeMfTilesCarryTheirSwaps_data();
    void threeMfTilesCarryTheirSwaps();
    void threeMfIsTheSameWhateverElseIsWritten();
    void undersideLabels_data();
    void undersideLabels();
    void mountingPockets_data();
    void mountingPockets();
    void seamKeys_data();
    void seamKeys();
    void seamKeysRefusedOrLeftOff_data();
    void seamKeysRefusedOrLeftOff();
    void interruptedExportLeavesThePreviousSet_data();
    void interruptedExportLeavesThePreviousSet();
    void tooLittleSpaceIsRefusedUpFront();
    void keptPartialSetResumes();
    void filamentEstimateAddsUp();
    void filamentEstimateMatchesTheSlicer_data();
    void filamentEstimateMatchesTheSlicer();

private:
    // Removed with everything in it when the test object is destroyed. badInputWritesNothing lists
    // it before and after each run, so inputs written here by a _data slot are already present
    // when that listing is taken.
    QTemporaryDir m_dir;
    QString m_image;   // 60 x 40 px colour field, opaque
    QString m_uniform; // 60 x 40 px of one colour
    QString m_large;   // 6000 x 6000 px, 144 MB as loaded
};

// A missing binary fails initTestCase, which stops every test and prints the expected path. The
// large image is filled with a single colour and decodes to 6000 × 6000 × 4 = 144,000,000 bytes.
void TestCli::initTestCase()
{
    QVERIFY2(QFileInfo::exists(kExe), qPrintable(kExe));
    m_image = m_dir.filePath("field.png");
    QVERIFY(field(60, 40).save(m_image));
    QImage uniform(60, 40, QImage::Format_ARGB32);
    uniform.fill(qRgb(150, 90, 200));
    m_uniform = m_dir.filePath("uniform.png");
    QVERIFY(uniform.save(m_uniform));
    QImage large(6000, 6000, QImage::Format_RGB32);
    large.fill(qRgb(90, 140, 200));
    m_large = m_dir.filePath("large.png");
    QVERIFY(large.save(m_large));
}

// Each row pairs an argument list with a fragment that the single error line must contain. Input
// files for the rows are written into m_dir here, before the body takes its listing, so they are
// not counted as written by the program.
void TestCli::badInputWritesNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");

    // Text content under a .png name: the extension alone must not make it pass as an image.
    QFile text(m_dir.filePath("notes.png"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    QFile notJson(m_dir.filePath("settings.json"));
    QVERIFY(notJson.open(QIODevice::WriteOnly));
    // Cut-off JSON with an unquoted key, so the settings file fails to parse.
    notJson.write("{ rows: 2 ");
    notJson.close();
    const QString out = "OUT"; // replaced by a fresh path per row
    // Filament lists, each in a file of its own.
    const auto filamentFile = [this](const char *name, const QByteArray &json) {
        QFile file(m_dir.filePath(QLatin1String(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(json);
        return file.fileName();
    };
    // Each file breaks one rule in turn: a colour word instead of #RRGGBB, start levels 1, 12, 6
    // out of ascending order, a level written as a string, a level 12 above --levels 10, an object
    // in place of an array, and JSON cut off mid-object.
    const QString badColour = filamentFile(
        "bad-colour.json", R"([{"name":"Black","color":"black","startLevel":1}])");
    const QString outOfOrder = filamentFile(
        "out-of-order.json", R"([{"name":"A","color":"#000000","startLevel":1},
                                 {"name":"B","color":"#808080","startLevel":12},
                                 {"name":"C","color":"#FFFFFF","startLevel":6}])");
    const QString levelAsText = filamentFile(
        "level-text.json", R"([{"name":"A","color":"#000000","startLevel":"1"}])");
    const QString aboveLevels = filamentFile(
        "above-levels.json", R"([{"name":"A","color":"#000000","startLevel":1},
                                 {"name":"B","color":"#FFFFFF","startLevel":12}])");
    const QString notAList = filamentFile("not-a-list.json", R"({"name":"A"})");
    const QString truncated = filamentFile("truncated.json", R"([{"name":"A",)");

    // Expected texts are fragments, so wording around them can change freely, while the body still
    // demands one line prefixed "grandloom: ".
    QTest::newRow("no arguments") << QStringList() << "missing IMAGE";
    QTest::newRow("no output folder") << QStringList{m_image} << "missing output folder";
    QTest::newRow("missing image") << QStringList{m_dir.filePath("nope.png"), "-o", out}
                                   << "cannot read image";
    QTest::newRow("unreadable image") << QStringList{text.fileName(), "-o", out}
                                      << "cannot read image";
    QTest::newRow("malformed number") << QStringList{m_image, "-o", out, "--rows", "2x"}
                                      << "--rows '2x': not a whole number";
    QTest::newRow("malformed size") << QStringList{m_image, "-o", out, "--size", "20xabc"}
                                    << "--size '20xabc'";
    QTest::newRow("zero detail") << QStringList{m_image, "-o", out, "--detail", "0"}
                                 << "--detail '0': must be between 0.001 and 10";
    QTest::newRow("unknown mode") << QStringList{m_image, "-o", out, "--mode", "hexagon"}
                                  << "--mode 'hexagon'";
    QTest::newRow("unknown option") << QStringList{m_image, "-o", out, "--colour"}
                                    << "Unknown option";
    QTest::newRow("settings not JSON")
        << QStringList{m_image, "-o", out, "--settings", notJson.fileName()}
        << "is not a valid";
    QTest::newRow("settings file missing")
        << QStringList{m_image, "-o", out, "--settings", m_dir.filePath("none.json")}
        << "--settings";
    // The image is 60 px wide, so valid split lines lie between 1 and 59; 60 falls on the edge.
    QTest::newRow("split outside the image")
        << QStringList{m_image, "-o", out, "--split-x", "20,60"} << "outside the image";
    QTest::newRow("unknown pocket kind")
        << QStringList{m_image, "-o", out, "--pockets", "nails"}
        << "--pockets 'nails': expected magnet or keyhole";
    // Only 4, 2 or 1 pockets per tile are accepted, and the message lists them.
    QTest::newRow("three pockets") << QStringList{m_image, "-o", out, "--pockets", "magnet",
                                                  "--pocket-count", "3"}
                                   << "expected 4, 2 or 1";
    QTest::newRow("pocket size without pockets")
        << QStringList{m_image, "-o", out, "--pocket-depth", "2"} << "need --pockets";
    QTest::newRow("keyhole too small")
        << QStringList{m_image, "-o", out, "--pockets", "keyhole", "--pocket-diameter", "3"}
        << "a keyhole needs a head of at least 5 mm";
    // Cuts with a tile of no pixels of its own, or more tiles than any export writes.
    QJsonObject bigGrid{{"splitMode", 1}, {"rows", 60}, {"cols", 60}};
    // The 60 x 60 grid asks for 3600 tiles, above the 2500 limit. Given through a settings file,
    // it shows that the limit also holds there.
    QFile bigSettings(m_dir.filePath("big-grid.json"));
    QVERIFY(bigSettings.open(QIODevice::WriteOnly));
    bigSettings.write(QJsonDocument(bigGrid).toJson());
    bigSettings.close();
    // 61 columns on 60 pixels leave at least one column with no pixel of its own.
    QTest::newRow("more columns than pixels")
        << QStringList{m_image, "-o", out, "--mode", "grid", "--cols", "61"} << "61 columns";
    // Repeating x = 10 would make tiles of zero width between equal lines; the message names the
    // repeated position.
    QTest::newRow("duplicate split lines")
        << QStringList{m_image, "-o", out, "--split-x", "10,10,10"} << "x = 10";
    // 1000 rows and 1000 columns are each within their own range of 1 to 1000, but together they
    // make 1,000,000 tiles, far above 2500.
    QTest::newRow("a million tiles")
        << QStringList{m_image, "-o", out, "--mode", "grid", "--rows", "1000", "--cols", "1000"}
        << "at most 2500 tiles";
    QTest::newRow("too many tiles from a settings file")
        << QStringList{m_image, "-o", out, "--settings", bigSettings.fileName()}
        << "at most 2500 tiles";
    QTest::newRow("quiet and verbose")
        << QStringList{m_image, "-o", out, "--quiet", "--verbose"} << "--quiet and --verbose";
    QTest::newRow("unknown bed") << QStringList{m_image, "-o", out, "--bed", "my-printer"}
                                 << "--bed 'my-printer': unknown bed (known: mini-180";
    QTest::newRow("bed margin beyond the limit")
        << QStringList{m_image, "-o", out, "--bed", "i3-220", "--bed-margin", "150"}
        << "--bed-margin '150': must be between 0 and 100";
    QTest::newRow("strict bed without a bed") << QStringList{m_image, "-o", out, "--strict-bed"}
                                              << "--strict-bed needs a bed";
    // A 5 mm margin on each side of a 10 x 10 bed leaves 10 - 2 × 5 = 0 mm each way, so no tile
    // can fit.
    QTest::newRow("no grid fits the bed")
        << QStringList{m_image, "-o", out, "--bed", "10x10", "--bed-margin", "5"}
        << "no room on the bed";
    // m_image is a file, so no folder can be made below it; only the word "output" is demanded.
    QTest::newRow("output folder below a file")
        << QStringList{m_image, "-o", m_image + "/out"} << "output";

    // Every number has a range; the message names the option and the range.
    const struct
    {
        const char *option;
        const char *value;
        const char *range;
    } ranges[] = {
        {"detail", "1e308", "must be between 0.001 and 10"},
        {"detail", "0.0000001", "must be between 0.001 and 10"},
        {"spacing", "1e38", "each value must be between 0 and 100 mm"},
        {"spacing", "-1", "each value must be between 0 and 100 mm"},
        {"bevel", "1e308", "must be between 0 and 10"},
        {"border", "1e308x1e308", "each value must be between 0.1 and 1000 mm"},
        {"base-mm", "1e308", "must be between 0.01 and 1000"},
        {"layer-mm", "1e308", "must be between 0.01 and 1000"},
        {"size", "1e308x10", "each value must be between 0.1 and 100000 mm"},
        {"size", "0.01x10", "each value must be between 0.1 and 100000 mm"},
        {"piece", "10x1e20", "each value must be between 0.1 and 100000 mm"},
        {"checker-per-row", "101", "must be between 1 and 100"},
        {"checker-total", "2501", "must be between 1 and 2500"},
        {"rows", "1001", "must be between 1 and 1000"},
    };
    // Each expected message is the whole "--option 'value': range" text, so the option, the value
    // exactly as typed and the range must appear together. Rows cover values above the top, up to
    // the largest floats and doubles (1e38, 1e308), and values just under the bottom, such as
    // 0.0000001 for --detail and 0.01 for a --size side.
    for (const auto &r : ranges) {
        QTest::addRow("--%s %s", r.option, r.value)
            << QStringList{m_image, "-o", out, QStringLiteral("--") + r.option, r.value}
            << QStringLiteral("--%1 '%2': %3").arg(r.option, r.value, r.range);
    }

    // The same ranges hold for what a settings file brings.
    const struct
    {
        const char *name;
        const char *json;
        const char *reason;
    } settings[] = {
        {"detail", R"({"detailMm": 1e308})", R"("detailMm" 1e+308: must be between 0.001 and 10)"},
        {"rows as text", R"({"data": {"rows": "x"}})", R"("rows" "x": expected a whole number)"},
        {"fractional cols", R"({"cols": 2.5})", R"("cols" 2.5: expected a whole number)"},
        {"huge grid", R"({"rows": 1000000})", R"("rows" 1000000: must be between 1 and 1000)"},
        {"spacing", R"({"GrandloomState": {"data": {"tileSpacingXmm": 1e38}}})",
         R"("tileSpacingXmm" 1e+38: must be between 0 and 100)"},
        {"size", R"({"overallSizeMm": {"width": 1e38, "height": 10}})",
         R"("overallSizeMm" {"height":10,"width":1e+38}: each value must be between 0.1)"},
        {"checker total", R"({"checkerTotalTiles": 100000})",
         R"("checkerTotalTiles" 100000: must be between 1 and 2500)"},
    };
    // Files are named after their row, so each row has its own. Each file is closed when it leaves
    // scope at the end of its iteration, before any row runs. The reason quotes the key and its
    // value as JSON prints it: 1e308 becomes 1e+308, and object keys come sorted, height before
    // width.
    for (const auto &r : settings) {
        const QString path = m_dir.filePath(QStringLiteral("settings-%1.json").arg(r.name));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(r.json);
        QTest::addRow("settings: %s", r.name)
            << QStringList{m_image, "-o", out, "--settings", path}
            << QStringLiteral("--settings '%1': %2").arg(path, QString::fromUtf8(r.reason));
    }
    // /dev/zero never ends. The program must stop reading at some size and report it; a run that
    // kept reading would hit the 60 s timeout and give exit -1 instead of 2.
    QTest::newRow("settings from an endless device")
        << QStringList{m_image, "-o", out, "--settings", "/dev/zero"} << "too large";

    // Images: a folder, one too large for this machine, one larger than Qt's default limit.
    QTest::newRow("image is a folder") << QStringList{m_dir.path(), "-o", out}
                                       << "is a folder, not an image file";
    QFile huge(m_dir.filePath("huge.png"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // The file describes 900000 x 900000 pixels, 8.1 × 10¹¹ in all, and the message must name both
    // dimensions.
    huge.write(pngHeaderOnly(900000, 900000));
    huge.close();
    QTest::newRow("image too large") << QStringList{huge.fileName(), "-o", out}
                                     << "the image is too large: 900000 x 900000 pixels";
    // Damaged images that Qt's readers would hand back in part.
    const auto damaged = [this](const char *name, const char *format, int keepPercent) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Busy enough that the damage falls into coded data.
        QImage busy(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < busy.height(); ++y)
            for (int x = 0; x < busy.width(); ++x)
                busy.setPixel(x, y, qRgb((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256));
        // Encodes the busy image in the named format into memory, which gives the truncation below
        // real coded data to cut into.
        busy.save(&buffer, format);
        // Keeps keepPercent of the encoded bytes by integer division; a 10,000-byte JPEG at 60
        // keeps 6,000. The path is returned even if writing fails.
        bytes.truncate(bytes.size() * keepPercent / 100);
        QFile file(m_dir.filePath(QLatin1String(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return file.fileName();
    };
    // The JPEG loses 40 % of its coded data, and the BMP loses 10 % of its rows while its header
    // stays whole. Both must be refused rather than returned in part.
    QTest::newRow("truncated jpeg") << QStringList{damaged("cut.jpg", "jpeg", 60), "-o",
                                                   out}
                                    << "the image is truncated or damaged: Corrupt JPEG data";
    QTest::newRow("truncated bmp") << QStringList{damaged("cut.bmp", "bmp", 90), "-o",
                                                  out}
                                   << "shorter than its rows";
    // 144 MB is above the limit the overview comment names, yet the expected error concerns the
    // split, not the image. The range 1 to 5999 comes from the image's width, which proves the
    // image was read.
    QTest::newRow("image above 128 MB is read")
        << QStringList{m_large, "-o", out, "--split-x", "6000"}
        << "split 6000 is outside the image (1 to 5999)";

    // Tile file names longer than the file system allows (255 bytes here).
    QTest::newRow("project name too long")
        << QStringList{m_image, "-o", out, "--name", QString(240, 'n')}
        << "The project name is too long";
    // 120 × U+00FC takes 240 bytes in UTF-8, so the limit is counted in bytes, not characters,
    // just like the 240 ASCII 'n's above.
    QTest::newRow("project name too long in bytes")
        << QStringList{m_image, "-o", out, "--name", QString(120, QChar(0xfc))}
        << "The project name is too long";
    QTest::newRow("unknown format") << QStringList{m_image, "-o", out, "--format", "obj"}
                                    << "--format 'obj'";
    // --project-3mf writes 3MF plate packages, so combining it with --format stl is refused.
    QTest::newRow("plates without 3mf")
        << QStringList{m_image, "-o", out, "--format", "stl", "--project-3mf"} << "--format 3mf";
    QTest::newRow("filament colour not #RRGGBB")
        << QStringList{m_image, "-o", out, "--filaments", badColour} << "is not #RRGGBB";
    QTest::newRow("filaments out of order")
        << QStringList{m_image, "-o", out, "--filaments", outOfOrder} << "must be above";
    QTest::newRow("filament level as text")
        << QStringList{m_image, "-o", out, "--filaments", levelAsText} << "whole number";
    QTest::newRow("filament above the levels")
        << QStringList{m_image, "-o", out, "--levels", "10", "--filaments", aboveLevels}
        << "outside 1 to 10";
    QTest::newRow("filaments not a list")
        << QStringList{m_image, "-o", out, "--filaments", notAList} << "JSON array";
    QTest::newRow("filaments not JSON")
        << QStringList{m_image, "-o", out, "--filaments", truncated} << "not JSON";
    // 100 mm of spacing is wider than any cell of a 4 x 4 cut of this small image, so cropping it
    // away would leave nothing.
    QTest::newRow("cropped spacing wider than the cells")
        << QStringList{m_image, "-o", out, "--rows", "4", "--cols", "4", "--spacing", "100",
                       "--crop-spacing"}
        << "Cropping the spacing";
    const QString unwritable = filamentFile(
        "unwritable.json", R"([{"name":"Wh\ud800ite","color":"#000000","startLevel":1}])");
    QTest::newRow("filament name XML cannot hold")
        << QStringList{m_image, "-o", out, "--format", "3mf", "--filaments", unwritable}
        << "holds U+D800";
    QTest::newRow("filaments file missing")
        << QStringList{m_image, "-o", out, "--filaments", m_dir.filePath("none.json")}
        << "--filaments";
}

// Expects exit 2 and exactly one stderr line that starts with "grandloom: " and contains the row's
// reason. count('\n') == 1 means one line ending in a newline and nothing after it.
void TestCli::badInputWritesNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);

    QTemporaryDir parent;
    const QString out = parent.filePath("out");
    // The anchored pattern replaces only arguments that are exactly OUT.
    args.replaceInStrings(QRegularExpression("^OUT$"), out);
    // Listing m_dir as well catches a run that writes next to its inputs instead of into the
    // output folder.
    const QStringList before = filesBelow(m_dir.path());

    const Run run = grandloom(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("grandloom: ") && run.err.count('\n') == 1, qPrintable(run.err));
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    // out's parent exists, so the absence of out shows the program created nothing, not even the
    // folder.
    QVERIFY(!QFileInfo::exists(out));
    QCOMPARE(filesBelow(m_dir.path()), before);
}

// --help and --version both exit 0 and write to stdout. The help must name a few options and the
// 2500-tile limit that the bad-input rows rely on.
void TestCli::helpAndVersion()
{
    QProcess help;
    help.start(kExe, {"--help"});
    QVERIFY(help.waitForFinished());
    QCOMPARE(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char *option : {"--settings", "--checker-total", "--no-plan", "--levels"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
    QVERIFY(text.contains("at most 2500 tiles (a 50 x 50 grid)"));

    QProcess version;
    version.start(kExe, {"--version"});
    QVERIFY(version.waitForFinished());
    QCOMPARE(version.exitCode(), 0);
    QVERIFY(version.readAllStandardOutput().startsWith("grandloom "));
}

void TestCli::tilesLieAtTheirLayoutPlace_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<double>("spacing");

    // The planned row uses the default spacing of 0. The fallback row passes --spacing 3 and
    // repeats 3.0 in the spacing column, which the body hands to GridLayout.
    QTest::newRow("grid 2x3, planned") << QStringList{"--rows", "2", "--cols", "3"} << 2 << 3
                                       << 0.0;
    QTest::newRow("grid 2x2 with gaps, fallback")
        << QStringList{"--rows", "2", "--cols", "2", "--spacing", "3", "--no-plan"} << 2 << 2
        << 3.0;
}

// Loaded together in a slicer, the tiles rebuild the layout: each STL's footprint is its
// tile's rectangle at its offsets.
void TestCli::tilesLieAtTheirLayoutPlace()
{
    QFETCH(QStringList, args);
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(double, spacing);

    QTemporaryDir out;
    const Run run = grandloom(QStringList{m_image, "-o", out.path(), "--name", "F",
                                          "--detail", "0.5", "--quiet"} + args);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());

    // Recomputes the cut with the library's own GridLayout from the same 60 x 40 field, at 30 x 20
    // mm and the row's rows, cols and spacing. The tile offsets and sizes the program used must
    // match these.
    const QList<GridLayout::TileInfo> tiles = GridLayout::splitImageForOutput(
        field(60, 40), rows, cols, QSizeF(30, 20), true, spacing, spacing, false, 0.5);
    const QString admesh = QStandardPaths::findExecutable("admesh");
    for (const GridLayout::TileInfo &tile : tiles) {
        // Row and column are 1-based in file names, and the size is rounded to whole mm by
        // toSize(). For example, a 2 x 3 cut of 30 x 20 mm without gaps gives
        // F_Row_1_Col_1_10x10.stl.
        const QString path = out.filePath(QStringLiteral("STLs/F_Row_%1_Col_%2_%3x%4.stl")
                                              .arg(tile.row + 1).arg(tile.col + 1)
                                              .arg(tile.sizeMm.toSize().width())
                                              .arg(tile.sizeMm.toSize().height()));
        const StlFile stl = readStl(path);
        QVERIFY2(stl.ok, qPrintable(path));
        const QString why = edgeProblems(stl);
        QVERIFY2(why.isEmpty(), qPrintable(path + ": " + why));
        // Comparing qRound(value × 1000) on both sides checks agreement to the micrometre without
        // demanding exact float equality.
        QCOMPARE(qRound(stl.minOf(0) * 1000), qRound(tile.xOffsetMm * 1000));
        QCOMPARE(qRound(stl.maxOf(0) * 1000), qRound((tile.xOffsetMm + tile.sizeMm.width()) * 1000));
        QCOMPARE(qRound(stl.minOf(1) * 1000), qRound(tile.yOffsetMm * 1000));
        QCOMPARE(qRound(stl.maxOf(1) * 1000),
                 qRound((tile.yOffsetMm + tile.sizeMm.height()) * 1000));
        // Every tile stands on the bed: its lowest point is exactly z = 0.
        QCOMPARE(stl.minOf(2), 0.0f);
        // admesh runs only when it is installed. Its report must show zero edges fixed and zero
        // facets reversed, meaning the mesh needed no repair.
        if (!admesh.isEmpty()) {
            QProcess check;
            check.start(admesh, {path});
            QVERIFY(check.waitForFinished());
            const QString report = QString::fromUtf8(check.readAllStandardOutput());
            QVERIFY2(report.contains(QRegularExpression("Edges fixed\\s*:\\s*0\\b"))
                         && report.contains(QRegularExpression("Facets reversed\\s*:\\s*0\\b")),
                     qPrintable(report));
        }
    }
    // Exactly rows × cols files: no stray or duplicated STL.
    QCOMPARE(int(QDir(out.filePath("STLs")).entryList(QDir::Files).size()), rows * cols);
    // The 1200 x 800 diagram with the filament legend below it.
    const QImage diagram(out.filePath("GridLayout.png"));
    QCOMPARE(diagram.width(), 1200);
    QVERIFY2(diagram.height() > 800, qPrintable(QString::number(diagram.height())));
    QVERIFY(QFileInfo::exists(out.filePath("F.tvp")));
    // Reported after all other checks, so they still count when admesh is missing.
    if (admesh.isEmpty())
        GRANDLOOM_MISSING_TOOL("admesh");
}

// The guide's chess board: 32 tiles in rows of 4, exported once as set and once with the
// first position skipped, at spacing 0. Together the STLs cover an 8 x 8 board of 4 mm
// squares, each square exactly once.
void TestCli::chessBoardFromTwoExports()
{
    QMap<QPair<int, int>, QStringList> squares; // (column, row) -> the STLs standing there
    // The second run skips the first position and so must fill the squares the first run left
    // empty.
    for (bool skipFirst : {false, true}) {
        QTemporaryDir out;
        QStringList args{m_image, "-o", out.path(), "--name", "Board", "--mode", "checkerboard",
                         "--checker-total", "32", "--checker-per-row", "4", "--size", "4x4",
                         "--detail", "0.5", "--spacing", "0", "--quiet"};
        if (skipFirst)
            args << "--checker-skip-first";
        const Run run = grandloom(args);
        QCOMPARE(run.exitCode, 0);
        const QDir stls(out.filePath("STLs"));
        const QStringList files = stls.entryList({"*.stl"}, QDir::Files);
        QCOMPARE(files.size(), 32);
        for (const QString &name : files) {
            const StlFile stl = readStl(stls.filePath(name));
            QVERIFY2(stl.ok, qPrintable(name));
            const QRectF footprint(QPointF(stl.minOf(0), stl.minOf(1)),
                                   QPointF(stl.maxOf(0), stl.maxOf(1)));
            QVERIFY2(qAbs(footprint.width() - 4) < 1e-3 && qAbs(footprint.height() - 4) < 1e-3,
                     qPrintable(name));
            // Dividing the footprint's corner by the 4 mm square size gives its board column and
            // row, which must be whole numbers within 1e-3.
            const double col = footprint.x() / 4;
            const double row = footprint.y() / 4;
            QVERIFY2(qAbs(col - std::round(col)) < 1e-3 && qAbs(row - std::round(row)) < 1e-3,
                     qPrintable(name));
            // Keyed by (column, row). Names from the second run get "skip/" so that equal file
            // names from the two runs stay apart in a failure message.
            squares[qMakePair(int(std::lround(col)), int(std::lround(row)))]
                << (skipFirst ? "skip/" : "") + name;
        }
    }
    // 2 × 32 tiles on 64 squares, with each square's list holding one STL below: any overlap or
    // gap fails.
    QCOMPARE(squares.size(), 64);
    for (auto it = squares.cbegin(); it != squares.cend(); ++it) {
        QVERIFY(it.key().first >= 0 && it.key().first < 8);
        QVERIFY(it.key().second >= 0 && it.key().second < 8);
        QVERIFY2(it.value().size() == 1, qPrintable(it.value().join(", ")));
    }
}

void TestCli::seamsMeetAtEqualHeights_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("planned, bevelled") << QStringList();
    QTest::newRow("fallback, bevelled") << QStringList{"--no-plan"};
    QTest::newRow("fallback, no bevel") << QStringList{"--no-plan", "--no-bevel"};
}

// One colour everywhere: both sides of a seam stand at the same heights, and the tiles have
// the same top.
void TestCli::seamsMeetAtEqualHeights()
{
    QFETCH(QStringList, args);
    QTemporaryDir out;
    // Two columns of the uniform 60 x 40 image at 0.5 mm give two 15 x 20 mm tiles that meet at x
    // = 15.
    const Run run = grandloom(QStringList{m_uniform, "-o", out.path(), "--name", "U",
                                          "--detail", "0.5", "--cols", "2", "--quiet"} + args);
    QCOMPARE(run.exitCode, 0);

    const StlFile left = readStl(out.filePath("STLs/U_Row_1_Col_1_15x20.stl"));
    const StlFile right = readStl(out.filePath("STLs/U_Row_1_Col_2_15x20.stl"));
    QVERIFY(left.ok && right.ok);
    // One colour everywhere gives both tiles exactly the same top height.
    QCOMPARE(left.maxOf(2), right.maxOf(2));
    // Rules out a flat result at or below 0.6 mm.
    QVERIFY(left.maxOf(2) > 0.6f);
    // The left tile's heights at the seam must be non-empty, so the comparison with the right
    // tile's list cannot pass on two empty lists.
    const QList<float> seamLeft = left.zAtX(15);
    QVERIFY(!seamLeft.isEmpty());
    QCOMPARE(seamLeft, right.zAtX(15));
}

void TestCli::meshSettingsReachTheStl_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("planned") << QStringList();
    QTest::newRow("fallback") << QStringList{"--no-plan"};
}

// One level only: every printed pixel stands at exactly the base thickness asked for.
void TestCli::meshSettingsReachTheStl()
{
    QFETCH(QStringList, args);
    QTemporaryDir out;
    const Run run = grandloom(QStringList{m_image, "-o", out.path(), "--name", "M", "--quiet",
                                          "--detail", "0.5", "--levels", "1", "--base-mm",
                                          "2.5", "--layer-mm", "0.3"} + args);
    QCOMPARE(run.exitCode, 0);
    // With --levels 1, the top must be exactly the 2.5 mm base; the 0.3 mm layer height adds
    // nothing above it. 2.5 is exact in float, so QCOMPARE can demand equality.
    const StlFile stl = readStl(out.filePath("STLs/M_Row_1_Col_1_30x20.stl"));
    QVERIFY(stl.ok);
    QCOMPARE(stl.minOf(2), 0.0f);
    QCOMPARE(stl.maxOf(2), 2.5f);
}

void TestCli::skippedTileExitsOne()
{
    QImage image = field(60, 40);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Source composition writes the transparent colour itself instead of blending it over the
    // image, which would leave the pixels unchanged. The right half, x 30 to 59, then has no pixel
    // to print.
    painter.fillRect(QRect(30, 0, 30, 40), Qt::transparent);
    painter.end();
    const QString path = m_dir.filePath("half.png");
    QVERIFY(image.save(path));

    QTemporaryDir out;
    const Run run = grandloom({path, "-o", out.path(), "--name", "H", "--cols", "2"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Tiles written: 1 of 2"), qPrintable(run.err));
    QVERIFY2(run.err.contains("skipped H_Row_1_Col_2: fully transparent"), qPrintable(run.err));
    QVERIFY2(run.err.contains("Output folder: " + out.path()), qPrintable(run.err));
    QCOMPARE(QDir(out.filePath("STLs")).entryList(QDir::Files).size(), 1);
}

// The export's info line (a skipped tile) and debug line (old files cleaned away) are shown or
// not by their category, also when the usual Qt logging rules change what a category lets out.
void TestCli::logOutputFollowsCategories_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("rules"); // QT_LOGGING_RULES; empty: not set
    QTest::addColumn<bool>("infoShown");
    QTest::addColumn<bool>("debugShown");

    // By default the info line shows and the debug line does not. --verbose shows both and --quiet
    // neither. Logging rules can switch either line, but a rule for the geometry category leaves
    // the export's lines alone.
    QTest::newRow("default") << QStringList() << QString() << true << false;
    QTest::newRow("verbose") << QStringList{"--verbose"} << QString() << true << true;
    QTest::newRow("quiet") << QStringList{"--quiet"} << QString() << false << false;
    QTest::newRow("export info switched off")
        << QStringList() << "grandloom.export.info=false" << false << false;
    QTest::newRow("export debug switched on")
        << QStringList() << "grandloom.export.debug=true" << true << true;
    QTest::newRow("verbose, geometry debug switched off")
        << QStringList{"--verbose"} << "grandloom.geometry.debug=false" << true << true;
}

void TestCli::logOutputFollowsCategories()
{
    QFETCH(QStringList, flags);
    QFETCH(QString, rules);
    QFETCH(bool, infoShown);
    QFETCH(bool, debugShown);

    QImage image = field(60, 40);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(30, 0, 30, 40), Qt::transparent);
    painter.end();
    const QString path = m_dir.filePath("half-for-log.png");
    QVERIFY(image.save(path));

    QTemporaryDir out;
    const QStringList args{path, "-o", out.path(), "--name", "L", "--cols", "2"};
    // A first, quiet run leaves L's tiles in the folder, so the second run has old files to clean
    // away and can print its debug line. Both runs skip the transparent right tile and exit 1.
    QCOMPARE(grandloom(args + QStringList{"--quiet"}).exitCode, 1);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The inherited QT_LOGGING_RULES is removed so the host's environment cannot change the
    // outcome of a row.
    env.remove("QT_LOGGING_RULES");
    if (!rules.isEmpty())
        env.insert("QT_LOGGING_RULES", rules);
    const Run run = grandloom(args + flags, 60000, env);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err.contains("Grandloom: skipping empty tile"), infoShown);
    QCOMPARE(run.err.contains("Grandloom: Removed"), debugShown);
}

void TestCli::settingsFromProjectFile_data()
{
    QTest::addColumn<int>("form"); // 0 whole project file, 1 the block, 2 its bare data
    QTest::newRow("project file") << 0;
    QTest::newRow("GrandloomState block") << 1;
    QTest::newRow("bare data object") << 2;
}

// The project file of one run carries the tiling settings; a later run can start from it,
// from its block or from the block's data alone, and flags still override them.
void TestCli::settingsFromProjectFile()
{
    QFETCH(int, form);
    QTemporaryDir first;
    // The first run sets 2 rows and leaves columns at their default; its project file A.tvp must
    // hold rows = 2 inside GrandloomState.data.
    QCOMPARE(grandloom({m_image, "-o", first.path(), "--name", "A", "--rows", "2", "--quiet",
                        "--detail", "0.5"})
                 .exitCode,
             0);
    QFile project(first.filePath("A.tvp"));
    QVERIFY(project.open(QIODevice::ReadOnly));
    const QJsonObject whole = QJsonDocument::fromJson(project.readAll()).object();
    const QJsonObject block = whole.value("GrandloomState").toObject();
    QCOMPARE(block.value("data").toObject().value("rows").toInt(), 2);

    // Form 0 passes the whole project object, form 1 only its GrandloomState block, and form 2
    // only that block's data object.
    const QJsonObject settings =
        form == 0 ? whole : form == 1 ? block : block.value("data").toObject();
    const QString settingsPath = first.filePath("settings.json");
    QFile file(settingsPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(settings).toJson());
    file.close();

    QTemporaryDir second;
    // The second run gives only --cols 2. Four 15 x 10 mm tiles (30 x 20 mm cut 2 × 2) show that
    // the rows come from the file while the flag adds the columns, at the size the first run's
    // --detail 0.5 gives.
    QCOMPARE(grandloom({m_image, "-o", second.path(), "--name", "B", "--quiet", "--settings",
                        settingsPath, "--cols", "2"})
                 .exitCode,
             0);
    QCOMPARE(QDir(second.filePath("STLs")).entryList(QDir::Files),
             (QStringList{"B_Row_1_Col_1_15x10.stl", "B_Row_1_Col_2_15x10.stl",
                          "B_Row_2_Col_1_15x10.stl", "B_Row_2_Col_2_15x10.stl"}));
}

void TestCli::hostileProjectNameStaysInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("safeName");

    QTest::newRow("parent path") << "../../evil" << QStringList() << ".._.._evil";
    QTest::newRow("parent path, fallback") << "../x" << QStringList{"--no-plan"} << ".._x";
    QTest::newRow("backslashes") << "..\\..\\evil" << QStringList() << ".._.._evil";
    QTest::newRow("only dots") << ".." << QStringList() << "__";
    QTest::newRow("control character") << "a\x01" "b" << QStringList() << "a_b";
}

void TestCli::hostileProjectNameStaysInside()
{
    QFETCH(QString, name);
    QFETCH(QStringList, extra);
    QFETCH(QString, safeName);

    QTemporaryDir root;
    // out lies two levels below a fresh root and does not exist yet. Every file under root must
    // lie inside a/b/out, so a name that climbs upward would show up here.
    const QString out = root.filePath("a/b/out");
    const Run run = grandloom(QStringList{m_image, "-o", out, "--name", name, "--quiet",
                                          "--detail", "0.5"} + extra);
    QCOMPARE(run.exitCode, 0);
    for (const QString &file : filesBelow(root.path()))
        QVERIFY2(file.startsWith("a/b/out/"), qPrintable(file));
    QVERIFY(QFileInfo::exists(out + "/" + safeName + ".tvp"));
    QVERIFY(QFileInfo::exists(out + "/STLs/" + safeName + "_Row_1_Col_1_30x20.stl"));
}

// Ctrl-C: the tile being made is finished, then the run stops; with --keep-partial the
// finished tiles are kept, every one of them complete.
void TestCli::interruptCancelsCleanly()
{
    // Tiles follow each other without idle time: enough of them that the run is still going
    // when the interrupt arrives.
    QTemporaryDir out;
    // 1200 x 800 px cut 40 × 40 gives 1600 tiles, so the run is still busy when the signal comes.
    const QString image = out.filePath("large.png");
    QVERIFY(field(1200, 800).save(image));
    QProcess process;
    process.start(kExe, {image, "-o", out.path(), "--name", "C", "--rows", "40", "--cols",
                         "40", "--detail", "0.5", "--keep-partial"});
    QVERIFY(process.waitForStarted());
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    // Waits up to 30 s for the progress text of the first finished tile before interrupting.
    while (!err.contains("[1/1600]") && clock.elapsed() < 30000) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    QVERIFY2(err.contains("[1/1600]"), err.constData());
    ::kill(pid_t(process.processId()), SIGINT);
    // The signal is the one Ctrl-C sends. The run must then exit normally rather than crash.
    QVERIFY(process.waitForFinished(30000));
    err += process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus SIGINT's number 2, the usual shell code for a run ended by Ctrl-C.
    QCOMPARE(process.exitCode(), 130);
    QVERIFY2(err.contains("(cancelled)"), err.constData());

    // Hidden files are listed too, so a leftover temporary dot-file would fail the .stl ending
    // check. Every kept file must read as a whole STL.
    const QStringList files = QDir(out.filePath("STLs")).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(!files.isEmpty());
    QVERIFY2(files.size() < 1600, qPrintable(QString::number(files.size())));
    for (const QString &file : files) {
        QVERIFY2(file.endsWith(".stl"), qPrintable(file));
        QVERIFY2(readStl(out.filePath("STLs/" + file)).ok, qPrintable(file));
    }
}

void TestCli::outputPathsInTheWayAreRefused_data()
{
    QTest::addColumn<QString>("path");    // below the output folder
    QTest::addColumn<QString>("kind");    // what is there: link-dir, link-file, dangling, file,
                                          // folder
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("reason");  // empty: the export runs

    // Image_Tiles is written only with --save-image-tiles, so the rows about it pass that flag.
    const QStringList images{"--save-image-tiles"};
    QTest::newRow("STLs links out") << "STLs" << "link-dir" << QStringList() << "symbolic link";
    QTest::newRow("Image_Tiles links out") << "Image_Tiles" << "link-dir" << images
                                           << "symbolic link";
    QTest::newRow("project file links out") << "S.tvp" << "link-file" << QStringList()
                                            << "symbolic link";
    QTest::newRow("diagram links out") << "GridLayout.png" << "link-file" << QStringList()
                                       << "symbolic link";
    QTest::newRow("diagram is a dangling link") << "GridLayout.png" << "dangling"
                                                << QStringList() << "symbolic link";
    QTest::newRow("image tile links out") << "Image_Tiles/S_Row_1_Col_1.png" << "link-file"
                                          << images << "symbolic link";
    QTest::newRow("tile STL links out") << "STLs/S_Row_1_Col_2_15x20.stl" << "link-file"
                                        << QStringList() << "symbolic link";
    QTest::newRow("Image_Tiles is a file") << "Image_Tiles" << "file" << images
                                           << "must be a folder";
    QTest::newRow("STLs is a file") << "STLs" << "file" << QStringList() << "must be a folder";
    QTest::newRow("diagram is a folder") << "GridLayout.png" << "folder" << QStringList()
                                         << "is not a file";
    QTest::newRow("project file is a folder") << "S.tvp" << "folder" << QStringList()
                                              << "is not a file";
    // The lock: anything but a file there is named; a pipe must not block the export.
    QTest::newRow("lock is a named pipe") << ".grandloom.lock" << "fifo" << QStringList()
                                          << "is a named pipe, not a lock file";
    QTest::newRow("lock is a folder") << ".grandloom.lock" << "folder" << QStringList()
                                      << "is a folder, not a lock file";
    QTest::newRow("lock is a link") << ".grandloom.lock" << "link-file" << QStringList()
                                    << "is a symbolic link, not a lock file";
    // Not written while image tiles are off, so not in the way.
    QTest::newRow("Image_Tiles link, image tiles off") << "Image_Tiles" << "link-dir"
                                                       << QStringList() << QString();
    // Another project's link is none of this export's business.
    QTest::newRow("link with another project's name") << "STLs/T_Row_1_Col_1_15x20.stl"
                                                      << "link-file" << QStringList()
                                                      << QString();
}

// Nothing outside the output folder is written or deleted: a folder or file of the export
// that is a link (or of the wrong kind) stops it with exit 2 before anything is written.
void TestCli::outputPathsInTheWayAreRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QFETCH(QStringList, extra);
    QFETCH(QString, reason);

    QTemporaryDir out;
    QTemporaryDir outside;
    // Creates the parent folders of path inside out, for example STLs for a tile path, so that the
    // link, file, pipe or folder can be placed there.
    QVERIFY(QDir().mkpath(QFileInfo(out.filePath(path)).path()));
    const auto write = [](const QString &file, const QByteArray &content) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    };
    // outside holds files that a redirected export might overwrite or delete: one that matches
    // this project's tile pattern, one with the exact name a tile would get, and the link target
    // "file".
    QVERIFY(write(outside.filePath("S_Row_1_Col_1_precious.stl"), "precious"));
    QVERIFY(write(outside.filePath("S_Row_1_Col_1_15x20.stl"), "an older tile, elsewhere"));
    QVERIFY(write(outside.filePath("file"), "precious"));
    // kind selects what stands at path: a link to the outside folder, a link to its file, a link
    // to nothing, a plain file, a named pipe, or otherwise a folder.
    if (kind == "link-dir")
        QVERIFY(QFile::link(outside.path(), out.filePath(path)));
    else if (kind == "link-file")
        QVERIFY(QFile::link(outside.filePath("file"), out.filePath(path)));
    else if (kind == "dangling")
        QVERIFY(QFile::link(outside.filePath("missing"), out.filePath(path)));
    else if (kind == "file")
        QVERIFY(write(out.filePath(path), "mine"));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(out.filePath(path)).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(out.filePath(path)));

    const QMap<QString, QByteArray> outsideBefore = snapshot(outside.path());
    const QMap<QString, QByteArray> outBefore = snapshot(out.path());
    const Run run = grandloom(QStringList{m_image, "-o", out.path(), "--name", "S", "--cols",
                                          "2", "--detail", "0.5", "--quiet"} + extra);
    // The outside folder must be unchanged in every row, the successful ones included.
    QCOMPARE(snapshot(outside.path()), outsideBefore);
    if (reason.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFileInfo::exists(out.filePath("STLs/S_Row_1_Col_2_15x20.stl")));
        return;
    }
    QCOMPARE(run.exitCode, 2);
    // Exactly one line, which must also name the offending path in native separators, so the user
    // can find it.
    QVERIFY2(run.err.contains(reason) && run.err.count('\n') == 1, qPrintable(run.err));
    QVERIFY2(run.err.contains(QDir::toNativeSeparators(out.filePath(path))), qPrintable(run.err));
    // The output folder is byte for byte as before: the refusal came before any write.
    QCOMPARE(snapshot(out.path()), outBefore);
}

// Projects whose names begin with this project's name and a tile word keep their tiles when
// this project is exported into the same folder; this project's older tiles go.
void TestCli::cleaningKeepsNeighbourProjects()
{
    QTemporaryDir out;
    const auto exportAs = [&](const QString &name, const QString &cols) {
        return grandloom({m_image, "-o", out.path(), "--name", name, "--cols", cols,
                          "--detail", "0.5", "--quiet", "--save-image-tiles"})
            .exitCode;
    };
    // P is first cut into three 10 x 20 mm tiles, then two projects whose names begin with P_Row_
    // and P_Tile_ each add two tiles, and P is exported again as one tile. The listing must show
    // P's three old tiles replaced by P_Row_1_Col_1_30x20.stl while all four neighbour tiles stay,
    // in both folders.
    QCOMPARE(exportAs("P", "3"), 0);
    QCOMPARE(exportAs("P_Row_9", "2"), 0);
    QCOMPARE(exportAs("P_Tile_set", "2"), 0);
    QCOMPARE(exportAs("P", "1"), 0);
    QCOMPARE(QDir(out.filePath("STLs")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"P_Row_1_Col_1_30x20.stl", "P_Row_9_Row_1_Col_1_15x20.stl",
                          "P_Row_9_Row_1_Col_2_15x20.stl", "P_Tile_set_Row_1_Col_1_15x20.stl",
                          "P_Tile_set_Row_1_Col_2_15x20.stl"}));
    QCOMPARE(QDir(out.filePath("Image_Tiles")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"P_Row_1_Col_1.png", "P_Row_9_Row_1_Col_1.png",
                          "P_Row_9_Row_1_Col_2.png", "P_Tile_set_Row_1_Col_1.png",
                          "P_Tile_set_Row_1_Col_2.png"}));
}

// Two exports into one folder would mix their tiles: the second stops at once.
void TestCli::secondExportIntoTheSameFolderStops()
{
    QTemporaryDir out;
    const QString lockPath = out.filePath(".grandloom.lock");
    {
        // Held the way a running export holds it.
        QLockFile running(lockPath);
        // tryLock(0) takes the lock at once or fails, so the test never waits. The lock is held
        // for the rest of this block while the second run tries.
        QVERIFY(running.tryLock(0));
        const Run second = grandloom({m_image, "-o", out.path(), "--name", "B", "--cols", "2",
                                      "--detail", "0.5"});
        QCOMPARE(second.exitCode, 2);
        QVERIFY2(second.err.contains("Another export is writing into " + out.path())
                     && second.err.count('\n') == 1,
                 qPrintable(second.err));
        // The refused run leaves only the lock that the test itself holds.
        QCOMPARE(snapshot(out.path()).keys(), QStringList{".grandloom.lock"});
    }

    // Killed outright, an export leaves its lock file behind ...
    QProcess first;
    // 20 × 20 = 400 tiles keep the first run busy long enough to kill it mid-export.
    first.start(kExe, {m_image, "-o", out.path(), "--name", "A", "--rows", "20", "--cols", "20",
                       "--detail", "0.5", "--quiet"});
    QVERIFY(first.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Killed once the lock file carries its owner (not in the instant it is being created).
    while (QFileInfo(lockPath).size() == 0 && clock.elapsed() < 30000)
        QThread::msleep(1);
    ::kill(pid_t(first.processId()), SIGKILL);
    // SIGKILL leaves the process no chance to clean up, so its lock file stays behind, as the next
    // check shows.
    QVERIFY(first.waitForFinished(30000));
    QVERIFY(QFileInfo::exists(lockPath));

    // ... which does not block the folder, however old it is.
    const Run third = grandloom({m_image, "-o", out.path(), "--name", "B", "--cols", "2",
                                 "--detail", "0.5", "--quiet"});
    // The third run takes over the abandoned lock, completes, and removes the lock when it is
    // done.
    QCOMPARE(third.exitCode, 0);
    QVERIFY(QFileInfo::exists(out.filePath("B.tvp")));
    QVERIFY(!QFileInfo::exists(lockPath));
}

void TestCli::longNamesLeaveRoomForEachWritersTemporaryName_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("shorter"); // bytes below the longest name an STL export takes
    QTest::addColumn<int>("exitCode");

    // At the STL limit, the STL export passes (exit 0). A 3MF needs 7 more bytes, so at that
    // length it is refused with exit 2 and succeeds only 7 bytes shorter.
    QTest::newRow("stl at its limit") << "stl" << 0 << 0;
    // A package is zipped into a temporary file of the zip library's own beside the
    // package's temporary file: 7 bytes more.
    QTest::newRow("3mf at the stl limit") << "3mf" << 0 << 2;
    QTest::newRow("both at the stl limit") << "both" << 0 << 2;
    QTest::newRow("3mf at its limit") << "3mf" << 7 << 0;
}

// Every file an export writes, through every writer's temporary names, fits the file system's
// name limit, or the export stops before it writes anything.
void TestCli::longNamesLeaveRoomForEachWritersTemporaryName()
{
    QFETCH(QString, format);
    QFETCH(int, shorter);
    QFETCH(int, exitCode);

    // The tile name's part after the project name, from a short export.
    QTemporaryDir probe;
    QCOMPARE(grandloom({m_image, "-o", probe.path(), "--name", "P", "--quiet"}).exitCode, 0);
    const QStringList stls = QDir(probe.filePath("STLs")).entryList(QDir::Files);
    QCOMPARE(stls.size(), 1);
    // The probe's project name P is one byte, so suffix is the rest of the tile file name. For a
    // 23-byte file name, suffix is 22.
    const int suffix = int(stls.first().size()) - 1;
    // ".<name>.XXXXXX.part" is written first.
    const long nameMax = ::pathconf(QFile::encodeName(probe.path()).constData(), _PC_NAME_MAX);
    // 13 bytes are the leading dot, the dot before XXXXXX, six X and ".part". With NAME_MAX 255
    // and suffix 22, shorter 0 gives a 220-byte name, so the STL writer's temporary name comes to
    // exactly 255 bytes.
    const QString name(int(nameMax) - 13 - suffix - shorter, QLatin1Char('n'));

    QTemporaryDir out;
    const Run run = grandloom({m_image, "-o", out.path(), "--name", name, "--format", format,
                               "--quiet"});
    // A refused run must exit 2 before writing: no file and no lock in out.
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        return;
    }
    QVERIFY2(run.err.contains("The project name is too long") && run.err.contains("Choose a "
                                                                                  "name shorter"),
             qPrintable(run.err));
    QCOMPARE(snapshot(out.path()).keys(), QStringList());
}

// A full disk (here: a file size limit) fails some writes. Each lost file is named, the run
// exits 1, and the folder is left as it was: no file of the unfinished set, no partial file.
void TestCli::fullDiskIsReportedAndLeavesNoPartialFiles()
{
    QTemporaryDir out;
    QProcess process;
    // The modifier runs in the child between fork and exec. It caps every file the program writes
    // at 48 KiB, so writes of larger files fail partway while small ones succeed.
    process.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        const rlimit limit{48 * 1024, 48 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    // --no-plan and image tiles give a mix of files, some below the cap and some above it.
    process.start(kExe, {m_image, "-o", out.path(), "--name", "D", "--cols", "2", "--detail",
                         "0.5", "--save-image-tiles", "--no-plan"});
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    // Either wording of the loss is accepted, as long as a loss is reported.
    QVERIFY2(err.contains("Files not written: ") || err.contains("failed: "), qPrintable(err));
    QVERIFY2(err.contains("Nothing in " + out.path() + " was changed."), qPrintable(err));
    // The summary names the lost files where they would have been, not in the staging folder.
    const QString summary = err.mid(err.indexOf("Tiles written:"));
    QVERIFY2(summary.contains(out.path() + "/STLs/D_Row_1_Col_1_15x20.stl")
                 && !summary.contains(".grandloom-staging"),
             qPrintable(summary));
    // out was empty before and must stay empty: no staging folder, lock or partial file is left.
    QCOMPARE(filesBelow(out.path()), QStringList());
}

void TestCli::printerBed_data()
{
    // Each row gives the bed arguments, the usable area the body measures against, the expected
    // STL count, and stderr lines that must appear whole. The first row's 30 x 20 mm print fits a
    // 20 x 15 bed only as two 15 x 20 tiles turned by 90°. With border bars, 19 x 14 mm tiles
    // leave 1 mm each way.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QSizeF>("usable");    // the bed less its margin
    QTest::addColumn<int>("tiles");        // STLs written; -1: refused, nothing written
    QTest::addColumn<QStringList>("lines"); // expected among the messages

    // 60 x 40 px at 0.5 mm: a 30 x 20 mm print.
    QTest::newRow("fits turned tiles")
        << QStringList{"--bed", "20x15", "--bed-margin", "0"} << QSizeF(20, 15) << 2
        << QStringList{"Fit to bed 20 x 15: 2 tiles, 1 row × 2 columns, each 15.0 x 20.0 mm, "
                       "fits 20 x 15 (tiles turned by 90\u00b0)"};
    // The border bars sit on the outer edges and count: 2 x 1 tiles of 15 x 20 mm no longer
    // fit, 2 x 2 of 15 x 10 mm with their bars do.
    QTest::newRow("border bars count")
        << QStringList{"--bed", "20x15", "--bed-margin", "0", "--border", "4x1", "--mode",
                       "grid"}
        << QSizeF(20, 15) << 4
        << QStringList{"Fit to bed 20 x 15: 4 tiles, 2 rows × 2 columns, each 15.0 x 10.0 mm "
                       "(19.0 x 14.0 mm with border), fits 20 x 15"};
    // The grid given here is kept and checked; each tile that is too big is named.
    QTest::newRow("grid given, tiles too big")
        << QStringList{"--bed", "20x15", "--bed-margin", "0", "--rows", "2"} << QSizeF(20, 15)
        << 2
        << QStringList{"Bed 20 x 15: 2 of 2 tiles do not fit 20 x 15",
                       "grandloom: warning: Row 1, Col 1: 30.0 x 10.0 mm, 10.0 mm too wide for "
                       "the usable 20 x 15 mm",
                       "grandloom: warning: Row 2, Col 1: 30.0 x 10.0 mm, 10.0 mm too wide for "
                       "the usable 20 x 15 mm"};
    // The same too-big grid with --strict-bed is refused: exit 2, warnings printed, and no output
    // folder.
    QTest::newRow("strict: refused before writing")
        << QStringList{"--bed", "20x15", "--bed-margin", "0", "--rows", "2", "--strict-bed"}
        << QSizeF(20, 15) << -1
        << QStringList{"grandloom: warning: Row 2, Col 1: 30.0 x 10.0 mm, 10.0 mm too wide for "
                       "the usable 20 x 15 mm",
                       "grandloom: --strict-bed: 2 of 2 tiles do not fit the bed; nothing was "
                       "written"};
    // 12 mm checkerboard squares grow to 16 x 16 mm with their border and overshoot the 15 x 15
    // bed by 1 mm each way. They are checked and warned about, not re-cut to fit.
    QTest::newRow("checkerboard tiles are checked, not fitted")
        << QStringList{"--mode", "checkerboard", "--size", "12x12", "--checker-total", "3",
                       "--border", "2x1", "--bed", "15x15", "--bed-margin", "0"}
        << QSizeF(15, 15) << 3
        << QStringList{"Bed 15 x 15: 3 of 3 tiles do not fit 15 x 15",
                       "grandloom: warning: Tile 3 (row 2, col 1): 16.0 x 16.0 mm with border, "
                       "1.0 mm too wide and 1.0 mm too tall for the usable 15 x 15 mm"};
    // A bed from the settings is checked; only --bed asks for a fit.
    QFile settings(m_dir.filePath("bed-settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"bedName": "", "bedSizeMm": {"width": 20, "height": 15},
                       "bedMarginMm": 0})");
    settings.close();
    // The settings' 20 x 15 bed with zero margin is checked against the single 30 x 20 mm tile: 10
    // mm too wide and 5 mm too tall.
    QTest::newRow("bed from the settings")
        << QStringList{"--settings", settings.fileName()} << QSizeF(20, 15) << 1
        << QStringList{"grandloom: warning: Row 1, Col 1: 30.0 x 20.0 mm, 10.0 mm too wide and "
                       "5.0 mm too tall for the usable 20 x 15 mm"};
    // mini-180 with its default 5 mm margin leaves 180 - 2 × 5 = 170 mm each way, which the one 30
    // x 20 mm tile fits.
    QTest::newRow("preset with the default margin")
        << QStringList{"--bed", "mini-180"} << QSizeF(170, 170) << 1
        << QStringList{"Fit to bed Mini printer, 180 x 180: 1 tile, 1 row × 1 column, each "
                       "30.0 x 20.0 mm, fits 180 x 180 with 5 mm margin"};
}

// Every tile written lies on the bed either way round: measured on the STL itself, border
// bars included.
void TestCli::printerBed()
{
    QFETCH(QStringList, args);
    QFETCH(QSizeF, usable);
    QFETCH(int, tiles);
    QFETCH(QStringList, lines);

    QTemporaryDir parent;
    const QString out = parent.filePath("out");
    // --detail 0.5 is added only when the row has no --size, which sets the print size itself.
    QStringList all{m_image, "-o", out, "--name", "B"};
    if (!args.contains("--size"))
        all << "--detail" << "0.5";
    // Each expected line must appear followed by a newline, so it is the end of a line and not a
    // fragment in the middle.
    const Run run = grandloom(all + args);
    for (const QString &line : lines)
        QVERIFY2(run.err.contains(line + QLatin1Char('\n')), qPrintable(run.err));
    if (tiles < 0) {
        QCOMPARE(run.exitCode, 2);
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    QCOMPARE(run.exitCode, 0); // too big is a warning, not a failure
    const QStringList stls = QDir(out + "/STLs").entryList({"*.stl"}, QDir::Files);
    QCOMPARE(int(stls.size()), tiles);
    bool allFit = true;
    for (const QString &name : stls) {
        const StlFile stl = readStl(out + "/STLs/" + name);
        QVERIFY(stl.ok);
        const double w = stl.maxOf(0) - stl.minOf(0);
        const double h = stl.maxOf(1) - stl.minOf(1);
        // The border solid keeps a 0.001 mm gap to the relief.
        const double u = usable.width() + 0.01;
        const double v = usable.height() + 0.01;
        // A tile fits when its xy extent lies within the usable area in either orientation.
        allFit = allFit && ((w <= u && h <= v) || (w <= v && h <= u));
    }
    // The run warns exactly when some written tile does not fit by its measured geometry, which
    // ties the warnings to the real meshes.
    QCOMPARE(allFit, !run.err.contains("grandloom: warning:"));
}

// A tile's package and the plate package hold the same model whether the host's STL was
// written beside them (and read back) or the tiles were meshed for the 3MF alone.
void TestCli::threeMfIsTheSameWhateverElseIsWritten()
{
    // Levels, a hole and a diagonal pinch; bevels and a frame where tiles meet.
    QImage image(48, 36, QImage::Format_ARGB32);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 48; ++x) {
            // Greys step through nine values from 40 to 232, in a diagonal pattern that gives
            // neighbouring pixels different levels.
            const int grey = 40 + ((x * 7 + y * 13) % 9) * 24;
            image.setPixel(x, y, qRgba(grey, grey, grey, 255));
        }
    // A 6 x 6 transparent hole at x 8 to 13, y 10 to 15. The two pixels below it continue
    // diagonally from its corner at (13, 15) to (14, 16) and (15, 17), touching only at corners.
    for (int y = 10; y < 16; ++y)
        for (int x = 8; x < 14; ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, 0));
    image.setPixel(14, 16, qRgba(0, 0, 0, 0));
    image.setPixel(15, 17, qRgba(0, 0, 0, 0));
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("Same.png");
    QVERIFY(image.save(imagePath));

    // "format/file" -> the package's objects as facets (the read-back STL numbers the
    // vertices in another order, the triangles and their corners are the same)
    QMap<QString, QList<StlFile>> solids;
    // With "both", the STLs are written as well, which the overview comment says are read back for
    // the 3MF. With "3mf", the tiles are meshed for the packages alone.
    for (const QString format : {"both", "3mf"}) {
        const QString out = dir.filePath(format);
        const Run run = grandloom({imagePath, "-o", out, "--rows", "2", "--cols", "2",
                                   "--detail", "0.5", "--bevel", "2", "--border", "3x2",
                                   "--format", format, "--project-3mf"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The plate package plus four tile packages from the 2 × 2 cut: five files.
        QStringList files{"Same.plates.3mf"};
        for (const QString &name : QDir(out + "/3MFs").entryList(QDir::Files, QDir::Name))
            files.append("3MFs/" + name);
        QCOMPARE(int(files.size()), 5);
        for (const QString &file : files) {
            const ThreeMfFile package = readThreeMf(out + "/" + file);
            QVERIFY2(package.ok, qPrintable(file + ": " + package.error));
            // Each tile package holds one object and the plate package holds all four.
            QCOMPARE(int(package.objects.size()), file.startsWith("3MFs/") ? 1 : 4);
            QList<StlFile> objects;
            for (int i = 0; i < package.objects.size(); ++i) {
                objects.append(package.asStl(i));
                QVERIFY(objects.last().count > 0);
                QCOMPARE(edgeProblems(objects.last()), QString());
            }
            solids.insert(format + "/" + file, objects);
        }
    }
    // Every package is compared facet for facet with its counterpart under "both/"; the "both/"
    // entries match themselves.
    for (auto it = solids.constBegin(); it != solids.constEnd(); ++it) {
        const QList<StlFile> &both = solids.value("both/" + it.key().section('/', 1));
        QCOMPARE(it.value().size(), both.size());
        for (int i = 0; i < both.size(); ++i)
            QVERIFY2(it.value()[i].facets == both[i].facets, qPrintable(it.key()));
    }
}

void TestCli::threeMfTilesCarryTheirSwaps_data()
{
    QTest::addColumn<bool>("planned");
    QTest::newRow("planned") << true;
    QTest::newRow("fallback") << false;
}

void TestCli::threeMfTilesCarryTheirSwaps()
{
    QFETCH(bool, planned);

    // Left half dark (up to level 10 of 25), right half bright (level 24): the left tile
    // needs only the first swap, the right one all three.
    QImage image(60, 40, QImage::Format_ARGB32);
    // Left half reds from 60 to 89, right half a near-white 240 grey.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            image.setPixel(x, y, x < 30 ? qRgb(60 + x, 100, 100) : qRgb(240, 240, 240));
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("Duo.png");
    QVERIFY(image.save(imagePath));
    QFile filaments(dir.filePath("filaments.json"));
    QVERIFY(filaments.open(QIODevice::WriteOnly));
    // Start levels 1, 7, 13 and 19, six levels apart. One name contains a comma to test quoting in
    // Swaps.csv.
    filaments.write(R"([{"name": "Black", "color": "#101010", "startLevel": 1},
                        {"name": "Grey, warm", "color": "#808070", "startLevel": 7},
                        {"name": "Sand", "color": "#D0C090", "startLevel": 13},
                        {"name": "White", "color": "#F0F0F0", "startLevel": 19}])");
    filaments.close();

    const QString out = dir.filePath("out");
    QStringList args{imagePath, "-o", out, "--rows", "1", "--cols", "2", "--detail", "0.5",
                     "--format", "both", "--project-3mf", "--filaments", filaments.fileName()};
    if (!planned)
        args << "--no-plan";
    const Run run = grandloom(args);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    // Swaps.csv: a byte-order mark, then one row per swap of each tile; a name with a comma
    // is quoted.
    QFile csv(out + "/Swaps.csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray csvBytes = csv.readAll();
    QVERIFY(csvBytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines =
        QString::fromUtf8(csvBytes.mid(3)).split('\n', Qt::SkipEmptyParts);
    // Swap heights climb by 6 × 0.08 mm per step: 1.08, then 1.08 + 0.48 = 1.56, then 2.04, at
    // layers 12, 18 and 24. The dark tile needs only the first swap.
    const QStringList expected{
        "tile,z_mm,layer,filament,color",
        "Duo_Row_1_Col_1,1.08,12,\"Grey, warm\",#808070",
        "Duo_Row_1_Col_2,1.08,12,\"Grey, warm\",#808070",
        "Duo_Row_1_Col_2,1.56,18,Sand,#D0C090",
        "Duo_Row_1_Col_2,2.04,24,White,#F0F0F0"};
    QCOMPARE(lines, expected);
    QFile project(out + "/Duo.tvp");
    QVERIFY(project.open(QIODevice::ReadOnly));
    const QString info = QJsonDocument::fromJson(project.readAll()).object()
                             .value("grandloom_info").toString();
    // The project file's info text lists each swap on a tab-indented line that ends with a
    // newline.
    QVERIFY2(info.contains("\tDuo_Row_1_Col_1: Grey, warm at 1.08 mm (layer 12)\n"),
             qPrintable(info));

    const QMap<QString, QList<double>> swaps{{"Duo_Row_1_Col_1", {1.08}},
                                             {"Duo_Row_1_Col_2", {1.08, 1.56, 2.04}}};
    const QStringList packages = QDir(out + "/3MFs").entryList(QDir::Files, QDir::Name);
    QCOMPARE(packages, (QStringList{"Duo_Row_1_Col_1_15x20.3mf", "Duo_Row_1_Col_2_15x20.3mf"}));
    const QString slicer = QStandardPaths::findExecutable("prusa-slicer");
    for (const QString &name : packages) {
        // section('_', 0, 4) keeps the first five parts, for example Duo_Row_1_Col_1 from
        // Duo_Row_1_Col_1_15x20.3mf.
        const QString tile = name.section('_', 0, 4);
        const ThreeMfFile file = readThreeMf(out + "/3MFs/" + name);
        QVERIFY2(file.ok, qPrintable(file.error));
        // The same triangles as the tile's STL, closed and outward.
        const StlFile stl = readStl(out + "/STLs/" + QString(name).replace(".3mf", ".stl"));
        const StlFile fromPackage = file.asStl(0);
        QCOMPARE(fromPackage.count, stl.count);
        // Values 3 to 11 of each facet are its three corners, the same ones the other helpers
        // read; the first three are left out of the comparison.
        for (size_t i = 0; i < stl.facets.size(); ++i)
            for (size_t k = 3; k < 12; ++k)
                QCOMPARE(fromPackage.facets[i][k], stl.facets[i][k]);
        QCOMPARE(edgeProblems(fromPackage), QString());
        // One <code> element per swap in the package's PrusaSlicer per-height G-code metadata.
        const auto codes = xmlElements(
            file.entries.value("Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml"), "code");
        QCOMPARE(int(codes.size()), int(swaps.value(tile).size()));

        if (slicer.isEmpty())
            continue;
        // The slicer changes colour after exactly the layers of the tile's swaps.
        QProcess slice;
        slice.setProcessChannelMode(QProcess::MergedChannels);
        const QString gcode = dir.filePath(tile + ".gcode");
        // The bed is given as four corners of a 250 x 210 mm rectangle.
        slice.start(slicer, {"--export-gcode", "--bed-shape", "0x0,250x0,250x210,0x210",
                             "--output", gcode, out + "/3MFs/" + name});
        QVERIFY(slice.waitForFinished(300000));
        QVERIFY2(slice.exitCode() == 0, slice.readAll().constData());
        QFile g(gcode);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QList<double> changes;
        double z = 0;
        // Tracks the last ";Z:" comment and records that height at each ";COLOR_CHANGE", which
        // gives the height the change happens at.
        while (!g.atEnd()) {
            const QByteArray line = g.readLine();
            if (line.startsWith(";Z:"))
                z = line.mid(3).trimmed().toDouble();
            else if (line.startsWith(";COLOR_CHANGE"))
                changes.append(z);
        }
        // The slicer must change colour as often as the tile has swaps, each at its listed height
        // within 1e-6 mm.
        QCOMPARE(changes.size(), swaps.value(tile).size());
        for (int i = 0; i < changes.size(); ++i)
            QVERIFY2(qAbs(changes[i] - swaps.value(tile)[i]) < 1e-6,
                     qPrintable(QString::number(changes[i])));
    }

    // The plate package: both tiles, one plate each, named for the slicers it is for, and
    // the summary says so.
    QVERIFY(!QFileInfo::exists(out + "/Duo.3mf"));
    // No single-model Duo.3mf is written; the plates go into Duo.plates.3mf, which the summary
    // names.
    QVERIFY2(run.err.contains("Plate packages for OrcaSlicer and Bambu Studio")
                 && run.err.contains("250 x 210 mm bed") && run.err.contains("Duo.plates.3mf"),
             qPrintable(run.err));
    const ThreeMfFile all = readThreeMf(out + "/Duo.plates.3mf");
    QVERIFY2(all.ok, qPrintable(all.error));
    QCOMPARE(all.objects.size(), 2);
    // Two plates, one per tile, and four layer entries: one swap for the dark tile plus three for
    // the bright one.
    QCOMPARE(xmlElements(all.entries.value("Metadata/model_settings.config"), "plate").size(), 2);
    QCOMPARE(xmlElements(all.entries.value("Metadata/custom_gcode_per_layer.xml"), "layer").size(),
             4);
    if (slicer.isEmpty())
        GRANDLOOM_MISSING_TOOL("prusa-slicer");
}

void TestCli::undersideLabels_data()
{
    QTest::addColumn<bool>("planned");
    QTest::addColumn<QString>("baseMm");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("depth"); // 0: every tile left without a label
    QTest::addColumn<QString>("format");
    // The label depth follows the base: 0.4 mm under a 1.5 mm base, 0.3 mm under 0.6 mm, and none
    // under 0.4 mm, where the summary must name the tiles.
    QTest::newRow("planned, thick") << true << "1.5" << "grid" << 0.4 << "both";
    QTest::newRow("fallback, thick") << false << "1.5" << "grid" << 0.4 << "both";
    QTest::newRow("planned, thin: shallower") << true << "0.6" << "grid" << 0.3 << "both";
    QTest::newRow("fallback, too thin: none") << false << "0.4" << "grid" << 0.0 << "both";
    QTest::newRow("checkerboard numbers") << true << "1.5" << "checkerboard" << 0.4 << "both";
    // An STL alone is cut in its file.
    QTest::newRow("planned, STL alone") << true << "1.5" << "grid" << 0.4 << "stl";
    QTest::newRow("fallback, STL alone") << false << "0.6" << "grid" << 0.3 << "stl";
}

// Labelled tiles from either mesh path are closed solids that lose exactly the recess: the
// recess floors (down-facing, at the label's depth) times the depth; the 3MF holds the same
// mesh; tiles too thin for a label are named in the summary.
void TestCli::undersideLabels()
{
    QFETCH(bool, planned);
    QFETCH(QString, baseMm);
    QFETCH(QString, mode);
    QFETCH(double, depth);
    QFETCH(QString, format);

    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    const QString image = dir.filePath("wide.png");
    // 240 x 120 px at 0.5 mm: a 120 x 60 mm print cut into two tiles.
    QVERIFY(field(240, 120).save(image));
    QStringList args{image, "-o", out, "--name", "L", "--detail", "0.5", "--levels", "1",
                     "--base-mm", baseMm, "--format", format, "--underside-labels"};
    if (mode == QLatin1String("checkerboard"))
        args << "--mode" << "checkerboard" << "--checker-total" << "2";
    else
        args << "--rows" << "1" << "--cols" << "2";
    if (!planned)
        args << "--no-plan";
    const Run run = grandloom(args);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QStringList stls = QDir(out + "/STLs").entryList({"*.stl"}, QDir::Files, QDir::Name);
    QVERIFY(!stls.isEmpty());
    for (const QString &name : stls) {
        const StlFile stl = readStl(out + "/STLs/" + name);
        QVERIFY(stl.ok);
        QCOMPARE(edgeProblems(stl), QString());
        // The relief is one level: a flat slab of its footprint, less the recess.
        const SlabFigures slab = slabFigures(stl, depth);
        QVERIFY2(!slab.floorFacesUp, "a recess floor faces up");
        const double volume = slab.volume, top = slab.top, footprint = slab.footprint,
                     floorArea = slab.floorArea;
        QVERIFY(footprint > 0);
        // More than 5 mm² of floor when a label is expected, so an almost empty recess cannot
        // pass.
        if (depth > 0)
            QVERIFY2(floorArea > 5, qPrintable(name));
        // A slab that has lost a recess of floor area A and depth d holds footprint × top - A × d.
        // For example, 60 × 60 × 1.5 = 5400 mm³ less a 20 mm² label at 0.4 mm leaves 5392 mm³. The
        // tolerance is 1e-4 of the volume.
        QVERIFY2(std::fabs(footprint * top - floorArea * depth - volume) < 1e-4 * volume,
                 qPrintable(QStringLiteral("%1: %2 - %3 * %4 != %5").arg(name)
                                .arg(footprint * top).arg(floorArea).arg(depth).arg(volume)));

        if (format == QLatin1String("stl"))
            continue;
        const ThreeMfFile package =
            readThreeMf(out + "/3MFs/" + QString(name).replace(".stl", ".3mf"));
        QVERIFY2(package.ok, qPrintable(package.error));
        const StlFile fromPackage = package.asStl(0);
        // The package's mesh has as many facets as the STL.
        QCOMPARE(fromPackage.count, stl.count);
    }
    // The summary names tiles without a label exactly in the rows where no depth is expected.
    QCOMPARE(run.err.contains("no underside label on"), depth == 0);
}

void TestCli::mountingPockets_data()
{
    QTest::addColumn<bool>("planned");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("baseMm");
    QTest::addColumn<int>("count"); // per tile; 0: every tile named without pockets
    // Magnets take four pockets, keyholes two. A single magnet comes with a label, and a 2 mm base
    // is too thin for any pocket.
    QTest::newRow("planned, magnets") << true << "magnet" << "4.5" << 4;
    QTest::newRow("fallback, keyholes") << false << "keyhole" << "4.5" << 2;
    QTest::newRow("fallback, one magnet with a label") << false << "magnet" << "4.5" << 1;
    QTest::newRow("planned, too thin: refused") << true << "magnet" << "2" << 0;
}

// Pocketed tiles from either mesh path are closed solids that lose exactly their pockets (and
// label); the 3MF holds the same mesh; tiles too thin for them are named in the summary.
void TestCli::mountingPockets()
{
    QFETCH(bool, planned);
    QFETCH(QString, kind);
    QFETCH(QString, baseMm);
    QFETCH(int, count);

    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    const QString image = dir.filePath("wide.png");
    QVERIFY(field(240, 120).save(image));
    QStringList args{image, "-o", out, "--name", "P", "--detail", "0.5", "--levels", "1",
                     "--base-mm", baseMm, "--format", "both", "--rows", "1", "--cols", "2",
                     "--pockets", kind};
    // The too-thin row still asks for the default four pockets; only rows asking for fewer pass
    // --pocket-count.
    const int asked = count == 0 ? 4 : count;
    if (asked != 4)
        args << "--pocket-count" << QString::number(asked);
    // A single pocket runs with an underside label, which the checks below account for.
    const bool label = asked == 1;
    if (label)
        args << "--underside-labels";
    if (!planned)
        args << "--no-plan";
    const Run run = grandloom(args);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    UndersidePocket::Settings settings;
    settings.kind = UndersidePocket::kindFromName(kind);
    // The volume one pocket removes, taken from the library's own pocket shape at its default
    // settings plus the kind. The run passes no size flags either.
    const double pocketVolume = UndersidePocket::shape(settings, 0, 0).recess.volumeMm3();
    const QStringList stls = QDir(out + "/STLs").entryList({"*.stl"}, QDir::Files, QDir::Name);
    QCOMPARE(stls.size(), 2);
    double labelVolume = 0;
    for (const QString &name : stls) {
        const StlFile stl = readStl(out + "/STLs/" + name);
        QVERIFY(stl.ok);
        QCOMPARE(edgeProblems(stl), QString());
        // The label recess is taken to be 0.4 mm deep under the 4.5 mm base.
        const SlabFigures slab = slabFigures(stl, label ? 0.4 : 0);
        const double volume = slab.volume, top = slab.top, footprint = slab.footprint,
                     labelFloors = slab.floorArea;
        // What the tile lost beyond its label is its full slab less its volume less the label's
        // floor × 0.4. This must equal count pockets.
        const double taken = footprint * top - volume - labelFloors * 0.4;
        // Tolerance is 0.1 % of the pockets plus 0.01 % of the tile's volume, covering float
        // rounding over many facets.
        QVERIFY2(std::fabs(taken - count * pocketVolume) < 1e-3 * pocketVolume + 1e-4 * volume,
                 qPrintable(QStringLiteral("%1: %2 taken, %3 pockets of %4").arg(name)
                                .arg(taken).arg(count).arg(pocketVolume)));
        if (label)
            QVERIFY(labelFloors > 5);
        labelVolume += labelFloors * 0.4;

        const ThreeMfFile package =
            readThreeMf(out + "/3MFs/" + QString(name).replace(".stl", ".3mf"));
        QVERIFY2(package.ok, qPrintable(package.error));
        QCOMPARE(package.asStl(0).count, stl.count);
    }
    QCOMPARE(run.err.count("no mounting pockets on"), count == 0 ? 2 : 0);
    // Two tiles, each named once when refused, and the message gives 4.0 mm as the thickness
    // needed.
    if (count == 0)
        QVERIFY2(run.err.contains("nowhere 4.0 mm thick"), qPrintable(run.err));

    // The filament estimate leaves the pockets (and the label) out: against the same export
    // without them, the bottom filament's metres fall by their volume.
    const QString plain = dir.filePath("plain");
    // Everything before --pockets: pockets, count, label and --no-plan are dropped together. The
    // out path is then swapped, and --no-plan is added back.
    QStringList plainArgs = args.mid(0, args.indexOf("--pockets"));
    plainArgs[plainArgs.indexOf(out)] = plain;
    if (!planned)
        plainArgs << "--no-plan";
    const Run without = grandloom(plainArgs);
    QVERIFY2(without.exitCode == 0, qPrintable(without.err));
    const double before = bottomFilamentMm3(plain + "/Filaments.csv");
    const double after = bottomFilamentMm3(out + "/Filaments.csv");
    QVERIFY(before > 0 && after > 0);
    // Two tiles times count pockets plus the labels' recesses. The estimate may differ by 5 % plus
    // 5 mm³.
    const double taken = 2 * count * pocketVolume + labelVolume;
    QVERIFY2(std::fabs(before - after - taken) < 0.05 * taken + 5,
             qPrintable(QStringLiteral("%1 mm3 less, the tiles lost %2 mm3").arg(before - after)
                            .arg(taken)));
}

void TestCli::seamKeys_data()
{
    QTest::addColumn<bool>("planned");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("spacing");
    QTest::addColumn<bool>("labels");
    QTest::addColumn<bool>("border");
    // Rows vary the mesh path, the key shape, the formats, gaps of 2 x 3 mm, labels with pockets,
    // and a border on the host.
    QTest::newRow("planned, butterfly, STL") << true << "butterfly" << "stl" << "0" << false
                                             << false;
    QTest::newRow("fallback, straight, STL and 3MF") << false << "straight" << "both" << "0"
                                                     << false << false;
    QTest::newRow("planned, butterfly, gaps, 3MF and STL") << true << "butterfly" << "both"
                                                           << "2x3" << false << false;
    QTest::newRow("fallback, butterfly with labels and pockets") << false << "butterfly"
                                                                 << "stl" << "0" << true << false;
    // The host's frame runs along the outer edges only, never along a seam.
    QTest::newRow("planned, straight, host border") << true << "straight" << "stl" << "0"
                                                    << false << true;
}

// Keyed tiles from either mesh path are closed solids that lose exactly their slots; the two
// slots of every key are mirror images across its seam; the 3MF holds the same mesh; a key
// piece of the size is written in the tiles' formats; the summary and the project file count
// the keys, and the filament estimate leaves the slots out.
void TestCli::seamKeys()
{
    QFETCH(bool, planned);
    QFETCH(QString, shape);
    QFETCH(QString, format);
    QFETCH(QString, spacing);
    QFETCH(bool, labels);
    QFETCH(bool, border);

    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    const QString image = dir.filePath("wide.png");
    QVERIFY(field(320, 160).save(image));
    // 160 x 80 mm in 2 x 2 tiles of 80 x 40 mm, one level: flat slabs 2 mm thick.
    QStringList args{image, "-o", out, "--name", "P", "--detail", "0.5", "--levels", "1",
                     "--base-mm", "2", "--format", format, "--rows", "2", "--cols", "2",
                     "--spacing", spacing};
    if (border)
        args << "--border" << "4x3";
    QStringList keyed = args;
    keyed << "--seam-keys" << shape;
    if (labels)
        keyed << "--underside-labels" << "--pockets" << "magnet" << "--pocket-depth" << "1.2"
              << "--pocket-diameter" << "4";
    if (!planned) {
        args << "--no-plan";
        keyed << "--no-plan";
    }
    const Run run = grandloom(keyed);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Four keys: one on each of the four seams of a 2 x 2 grid.
    QVERIFY2(run.err.contains("Seam keys: 4 to print"), qPrintable(run.err));
    QVERIFY2(run.err.contains("Seam key pieces (any one filament): 0."), qPrintable(run.err));
    QVERIFY2(!run.err.contains("no seam key slots"), qPrintable(run.err));
    // The label and the pockets found room beside the slots.
    QVERIFY2(!run.err.contains("no mounting pockets on") && !run.err.contains("no underside label"),
             qPrintable(run.err));

    // Base 2 mm: slots 1 mm deep, 6 mm wide, reaching 6 mm into each tile.
    const double depth = 1, width = 6, waist = shape == "butterfly" ? 3 : 6, reach = 6;
    // A slot's roof is a trapezoid: (6 + 3) / 2 × 6 = 27 mm² for a butterfly and (6 + 6) / 2 × 6 =
    // 36 mm² for a straight key.
    const double slotArea = (width + waist) / 2 * reach;
    // Gaps only in the 2x3 spacing row: 2 mm across vertical seams and 3 mm across horizontal
    // ones.
    const double gapX = spacing == "0" ? 0 : 2, gapY = spacing == "0" ? 0 : 3;
    // Prints one decimal and drops a trailing ".0", so 14.0 becomes "14".
    const auto number = [](double mm) { return QString::number(mm, 'f', 1).remove(".0"); };
    const QString stem = QStringLiteral("P_SeamKey_%1_%2x6x1").arg(shape);
    // A key piece spans both slots plus the gap: 12 + 2 = 14 mm across vertical seams and 12 + 3 =
    // 15 across horizontal ones, giving names like P_SeamKey_butterfly_14x6x1. Without gaps, both
    // names are the same 12x6x1.
    const QStringList pieces{stem.arg(number(12 + gapX)), stem.arg(number(12 + gapY))};
    // Key pieces are written as STL unless only 3MF is asked for, and as 3MF unless only STL is.
    const bool stl = format != "3mf";
    for (const QString &piece : pieces) {
        QVERIFY2(run.err.contains(piece), qPrintable(run.err));
        if (stl) {
            const StlFile key = readStl(out + "/STLs/" + piece + ".stl");
            QVERIFY2(key.ok, qPrintable(piece));
            QCOMPARE(edgeProblems(key), QString());
        }
        if (format != "stl") {
            const ThreeMfFile package = readThreeMf(out + "/3MFs/" + piece + ".3mf");
            QVERIFY2(package.ok, qPrintable(package.error));
        }
    }
    QFile project(out + "/P.tvp");
    QVERIFY(project.open(QIODevice::ReadOnly));
    QVERIFY(project.readAll().contains("Seam keys: 4 to print"));

    // Tiles by row and column; each corner tile of the 2 x 2 grid has two slots.
    std::map<std::pair<int, int>, StlFile> tiles;
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 2; ++c) {
            const QString name = QStringLiteral("P_Row_%1_Col_%2_80x40").arg(r).arg(c);
            const StlFile tile = readStl(out + "/STLs/" + name + ".stl");
            QVERIFY2(tile.ok, qPrintable(name));
            QCOMPARE(edgeProblems(tile), QString());
            // Labels, pockets or a border change the slab, so the exact volume check runs only on
            // plain keyed tiles.
            if (!labels && !border) {
                const SlabFigures slab = slabFigures(tile, depth);
                QVERIFY2(!slab.floorFacesUp, "a slot roof faces up");
                const double taken = slab.footprint * slab.top - slab.volume;
                // Two slots per corner tile: for a butterfly, 2 × 27 × 1 = 54 mm³ taken, within
                // 0.1 % of a slot's area plus a little of the volume.
                QVERIFY2(std::abs(taken - 2 * slotArea * depth)
                             < 1e-3 * slotArea + 1e-5 * slab.volume,
                         qPrintable(QStringLiteral("%1: %2 taken").arg(name).arg(taken)));
                QVERIFY(std::abs(slab.floorArea - 2 * slotArea) < 1e-3);
            }
            if (format == "both") {
                const ThreeMfFile package = readThreeMf(out + "/3MFs/" + name + ".3mf");
                QVERIFY2(package.ok, qPrintable(package.error));
                QCOMPARE(package.asStl(0).count, tile.count);
            }
            tiles.emplace(std::pair{r, c}, tile);
        }
    }
    // Across each vertical seam (x) and horizontal seam (y), the two roofs mirror each other.
    const auto mirrors = [&](const StlFile &a, const StlFile &b, int coord, double edgeA,
                             double edgeB) {
        // Each tile's roofs are looked for within one slot length of its own edge at the seam.
        const Roof ra = roofNear(a, float(depth), coord, edgeA, reach);
        const Roof rb = roofNear(b, float(depth), coord, edgeB, reach);
        const double mid = (edgeA + edgeB) / 2;
        const auto near = [](double p, double q) { return std::abs(p - q) < 1e-4; };
        // Mirrored across the seam means each pair of facing bounds adds up to twice the midpoint,
        // with the other axis's bounds equal. For a seam at 80 without gaps, roofs spanning [74,
        // 80] and [80, 86] give 80 + 80 = 74 + 86 = 160.
        const bool across = coord == 0
            ? near(2 * mid, ra.x1 + rb.x0) && near(2 * mid, ra.x0 + rb.x1) && near(ra.y0, rb.y0)
                && near(ra.y1, rb.y1)
            : near(2 * mid, ra.y1 + rb.y0) && near(2 * mid, ra.y0 + rb.y1) && near(ra.x0, rb.x0)
                && near(ra.x1, rb.x1);
        // The first roof must be one slot's area, and the second must match it.
        const bool ok = ra.area > 0 && std::abs(ra.area - slotArea) < 1e-3
            && near(rb.area, ra.area) && across;
        return ok ? QString()
                  : QStringLiteral("roofs %1 [%2 %3 %4 %5] and %6 [%7 %8 %9 %10]")
                        .arg(ra.area).arg(ra.x0).arg(ra.y0).arg(ra.x1).arg(ra.y1)
                        .arg(rb.area).arg(rb.x0).arg(rb.y0).arg(rb.x1).arg(rb.y1);
    };
    const StlFile &r1c1 = tiles.at({1, 1}), &r1c2 = tiles.at({1, 2}), &r2c1 = tiles.at({2, 1});
    // Row 1 is the upper row; the layout's y grows upward.
    QCOMPARE(mirrors(r1c1, r1c2, 0, r1c1.maxOf(0), r1c2.minOf(0)), QString());
    // r2c1's upper edge faces r1c1's lower edge across the horizontal seam.
    QCOMPARE(mirrors(r2c1, r1c1, 1, r2c1.maxOf(1), r1c1.minOf(1)), QString());

    // The filament estimate leaves the slots out: against the export without keys, the
    // bottom filament falls by the slots' volume (labels and pockets on both sides).
    if (labels)
        args << "--underside-labels" << "--pockets" << "magnet" << "--pocket-depth" << "1.2"
             << "--pocket-diameter" << "4";
    // The plain run also gets labels and pockets when the keyed one had them, so the two runs
    // differ only in the keys.
    const QString plain = dir.filePath("plain");
    args[args.indexOf(out)] = plain;
    const Run without = grandloom(args);
    QVERIFY2(without.exitCode == 0, qPrintable(without.err));
    // Four tiles with two slots each: 8 × 27 × 1 = 216 mm³ for butterfly keys.
    const double taken = 8 * slotArea * depth;
    const double fell = bottomFilamentMm3(plain + "/Filaments.csv")
        - bottomFilamentMm3(out + "/Filaments.csv");
    QVERIFY2(std::abs(fell - taken) < 0.05 * taken + 1,
             qPrintable(QStringLiteral("%1 mm3 less, the slots took %2 mm3").arg(fell).arg(taken)));
}

void TestCli::seamKeysRefusedOrLeftOff_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Checkerboard keys given as a flag are refused (exit 2), while the same setting from a
    // settings file only leaves keys off with a message.
    QTest::newRow("checkerboard refused")
        << QStringList{"--mode", "checkerboard", "--size", "40x40", "--checker-total", "4",
                       "--base-mm", "2", "--seam-keys", "butterfly"}
        << 2 << "--seam-keys butterfly: checkerboard tiles stand alone";
    // A 1 mm base is below the 1.6 mm minimum the message states, and the message also prints the
    // base used.
    QTest::newRow("thin base refused")
        << QStringList{"--rows", "2", "--cols", "2", "--base-mm", "1", "--seam-keys", "straight"}
        << 2 << "at least 1.6 mm; this relief's base is 1.00 mm";
    QTest::newRow("unknown shape") << QStringList{"--seam-keys", "dowel"} << 2
                                   << "expected straight, butterfly or off";
    // "off" exits 0. An empty message is contained in any stderr, so no text is demanded.
    QTest::newRow("off") << QStringList{"--rows", "2", "--seam-keys", "off"} << 0 << "";
    // A transparent band down the middle: the vertical seams lose their keys.
    QTest::newRow("hole along a seam")
        << QStringList{"--rows", "2", "--cols", "2", "--base-mm", "2", "--seam-keys",
                       "butterfly", "band"}
        << 0 << "R1C1-R1C2: 1 of 1 keys left off";
    // Kept in a project's settings for a checkerboard, keys are left off with a word.
    QTest::newRow("checkerboard from the settings")
        << QStringList{"--settings", "keys.json", "--mode", "checkerboard", "--size", "40x40",
                       "--checker-total", "4", "--base-mm", "2"}
        << 0 << "No seam keys: checkerboard tiles stand alone";
}

void TestCli::seamKeysRefusedOrLeftOff()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QImage picture = field(320, 160);
    // removeAll returns how many "band" markers it dropped, so the stripe is painted only for that
    // row. Transparent columns 156 to 163 straddle the middle of the 320 px image, where the
    // vertical seams fall.
    if (args.removeAll("band")) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 156; x < 164; ++x)
                picture.setPixel(x, y, qRgba(0, 0, 0, 0));
    }
    const QString image = dir.filePath("p.png");
    QVERIFY(picture.save(image));
    QFile settings(dir.filePath("keys.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"seamKeys": "butterfly"})");
    settings.close();
    // Swaps the keys.json placeholder for the file's real path, in the row that uses it.
    const int at = int(args.indexOf("keys.json"));
    if (at >= 0)
        args[at] = settings.fileName();
    const Run run = grandloom(QStringList{image, "-o", dir.filePath("out"), "--detail", "0.5",
                                          "--no-plan"}
                              + args);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // A refused run leaves no STLs folder behind.
    if (exitCode != 0)
        QVERIFY(!QFileInfo::exists(dir.filePath("out/STLs")));
}

void TestCli::manyTilesMakeSeveralPlatePackages()
{
    // 37 tiles: two plate packages, every tile in one of them, both named in the summary; a
    // package left by an earlier, larger export of the project is gone.
    QImage image(370, 10, QImage::Format_ARGB32);
    // 370 x 10 px at 0.5 mm is 185 x 5 mm, cut into 37 tiles of 5 x 5 mm.
    image.fill(qRgb(200, 200, 200));
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("Many.png");
    QVERIFY(image.save(imagePath));
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    // A third plate package left from an earlier export must be gone afterwards, because this set
    // needs only two.
    QFile stale(out + "/Many.plates-3.3mf");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    const Run run = grandloom({imagePath, "-o", out, "--rows", "1", "--cols", "37", "--detail",
                               "0.5", "--format", "3mf", "--project-3mf", "--no-plan", "--bed",
                               "300x300"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(!stale.exists());
    int plates = 0;
    for (const QString name : {"Many.plates-1.3mf", "Many.plates-2.3mf"}) {
        QVERIFY2(run.err.contains(name), qPrintable(run.err));
        const SlicerLoaderView view = readAsSlicerLoader(out + "/" + name);
        QVERIFY2(view.error.isEmpty(), qPrintable(view.error));
        QVERIFY(view.ownPackage && view.orcaKeepsConfig() && view.bambuKeepsConfig(2));
        plates += int(view.plates.size());
    }
    // The two packages hold 37 plates between them, one per tile.
    QCOMPARE(plates, 37);
    QVERIFY2(run.err.contains("for OrcaSlicer and Bambu Studio")
                 && run.err.contains("300 x 300 mm bed"),
             qPrintable(run.err));
}

// A folder holding a complete set keeps it byte for byte when the next export into it is
// interrupted: Ctrl-C, kill -9 at several points, or a disk that fills up half-way. The next
// export after a kill clears what the killed one left and completes.
void TestCli::interruptedExportLeavesThePreviousSet_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("marker"); // progress seen before the fault; empty: lock held
    // Faults land at different points: before the first tile (the lock owned), early, late, or
    // mid-run after two tiles.
    QTest::newRow("ctrl-c after tile 3") << "interrupt" << QByteArray("[3/100]");
    QTest::newRow("kill -9 before the first tile") << "kill" << QByteArray();
    QTest::newRow("kill -9 after tile 1") << "kill" << QByteArray("[1/100]");
    QTest::newRow("kill -9 after tile 40") << "kill" << QByteArray("[40/100]");
    QTest::newRow("disk full after tile 2") << "disk full" << QByteArray("[2/100]");
}

void TestCli::interruptedExportLeavesThePreviousSet()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, marker);
    QTemporaryDir dir;
    std::unique_ptr<SmallDisk> disk;
    QString out = dir.filePath("out");
    if (fault == "disk full") {
        // Room for the whole set by the up-front estimate; filled up half-way.
        disk = std::make_unique<SmallDisk>(dir.filePath("disk"), 320 * 1024);
        if (!disk->mounted)
            QSKIP(qPrintable("NOT TESTED: cannot mount a small tmpfs here (" + disk->why
                             + "); a full disk needs root"));
        out = dir.filePath("disk/out");
    }
    const QString image = dir.filePath("medium.png");
    QVERIFY(field(400, 300).save(image));
    // The first, complete set, whose bytes must survive the faulted run.
    const Run first = grandloom({image, "-o", out, "--name", "P", "--cols", "2", "--detail",
                                 "0.5", "--save-image-tiles", "--quiet"});
    QCOMPARE(first.exitCode, 0);
    const QMap<QString, QByteArray> before = snapshot(out);
    QVERIFY(before.contains("STLs/P_Row_1_Col_1_100x150.stl"));
    QVERIFY(before.contains("Image_Tiles/P_Row_1_Col_2.png"));

    // Large, full-resolution 3MF tiles: the run lasts long enough (seconds) for the fault to
    // land in the middle of it, however fast the machine.
    const QString large = dir.filePath("large.png");
    // 1600 x 1200 px cut into 10 × 10 tiles with both formats: 100 tiles.
    QVERIFY(field(1600, 1200).save(large));
    QProcess second;
    QByteArray err;
    QVERIFY2(startUntil(second, {large, "-o", out, "--name", "P", "--rows", "10", "--cols", "10",
                                 "--detail", "0.5", "--save-image-tiles", "--format", "both",
                                 "--full-resolution"},
                        out + "/.grandloom.lock", marker, &err),
             err.constData());
    // A kill lets the program do nothing more, an interrupt lets it stop cleanly, and a filled
    // disk makes its next writes fail.
    if (fault == "kill")
        ::kill(pid_t(second.processId()), SIGKILL);
    else if (fault == "interrupt")
        ::kill(pid_t(second.processId()), SIGINT);
    else
        fillDisk(dir.filePath("disk/filler"));
    QVERIFY(second.waitForFinished(60000));
    err += second.readAllStandardError();
    // The filler is removed so the third export has room again.
    QFile::remove(dir.filePath("disk/filler"));
    // After SIGKILL, there is no exit code or message to check, only the folder.
    if (fault == "kill") {
        QCOMPARE(second.exitStatus(), QProcess::CrashExit);
    } else {
        // 130 after an interrupt, 1 after the disk filled. Both must report the folder unchanged
        // and leave no staging folder.
        QCOMPARE(second.exitCode(), fault == "interrupt" ? 130 : 1);
        QVERIFY2(err.contains(("Nothing in " + out + " was changed.").toUtf8()),
                 err.constData());
        QVERIFY(!QFileInfo::exists(out + "/.grandloom-staging"));
    }
    // The lock and staging leftovers a kill may leave are ignored; everything else must equal the
    // first set byte for byte.
    const QMap<QString, QByteArray> after = setIn(out);
    QVERIFY2(after == before, qPrintable(difference(before, after)));

    // The next export goes ahead, and its set replaces the previous one.
    const Run third = grandloom({image, "-o", out, "--name", "P", "--rows", "2", "--cols", "2",
                                 "--detail", "0.5"});
    // The third run cleans up what the killed run left and completes.
    QCOMPARE(third.exitCode, 0);
    QCOMPARE(QDir(out + "/STLs").entryList(QDir::Files).size(), 4);
    QVERIFY(!QFileInfo::exists(out + "/.grandloom-staging"));
    // The third run saves no image tiles, yet the old ones are gone: its set replaces the whole
    // previous set, including files it does not write itself.
    QVERIFY(!QFileInfo::exists(out + "/Image_Tiles/P_Row_1_Col_1.png"));
}

// An export that cannot fit on its disk stops before it writes anything, saying how much it
// needs.
void TestCli::tooLittleSpaceIsRefusedUpFront()
{
    QTemporaryDir dir;
    // A 1 KiB disk is far too small for any set, so the up-front check must refuse.
    SmallDisk disk(dir.filePath("disk"), 1024);
    if (!disk.mounted)
        QSKIP(qPrintable("NOT TESTED: cannot mount a small tmpfs here (" + disk.why
                         + "); a full disk needs root"));
    const QString out = dir.filePath("disk/out");
    const QString image = dir.filePath("medium.png");
    QVERIFY(field(400, 300).save(image));
    const Run run = grandloom({image, "-o", out, "--name", "P", "--cols", "2", "--detail",
                               "0.5", "--full-resolution"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("Not enough free space in " + out + ": the export needs about ")
                 && run.err.count('\n') == 1,
             qPrintable(run.err));
    // setIn over an out folder that may not exist: nothing but a lock or staging leftover may be
    // there.
    QCOMPARE(setIn(out).keys(), QStringList());
}

// Kept after Ctrl-C, the finished tiles are a partial set; --resume makes the rest, and the
// folder then holds exactly what one whole export writes. Other settings start over.
void TestCli::keptPartialSetResumes()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    // Large, full-resolution 3MF tiles: Ctrl-C lands in the middle of the run on any machine.
    const QString image = dir.filePath("large.png");
    // The same cut run once whole gives the reference snapshot; the folder is then removed for the
    // partial run.
    QVERIFY(field(1600, 1200).save(image));
    const QStringList args{image, "-o", out, "--name", "P", "--rows", "10", "--cols", "10",
                           "--detail", "0.5", "--save-image-tiles", "--format", "both",
                           "--full-resolution"};
    QCOMPARE(grandloom(args + QStringList{"--quiet"}).exitCode, 0);
    const QMap<QString, QByteArray> whole = snapshot(out);
    QVERIFY(QDir(out).removeRecursively());

    QProcess partial;
    QByteArray err;
    // The marker is given, so startUntil never reads the lock path and an empty one is passed.
    QVERIFY2(startUntil(partial, args + QStringList{"--keep-partial"}, QString(), "[5/100]",
                        &err),
             err.constData());
    ::kill(pid_t(partial.processId()), SIGINT);
    QVERIFY(partial.waitForFinished(60000));
    err += partial.readAllStandardError();
    QCOMPARE(partial.exitCode(), 130);
    QVERIFY2(err.contains("finished tiles were kept in " + out.toUtf8())
                 && err.contains("--resume"),
             err.constData());
    // At least five tiles were done before the interrupt, and fewer than all 100.
    const int kept = int(QDir(out + "/STLs").entryList(QDir::Files).size());
    QVERIFY2(kept >= 5 && kept < 100, qPrintable(QString::number(kept)));
    // The partial set's record, which --resume reads and a finished run removes.
    QVERIFY(QFileInfo::exists(out + "/.grandloom-partial.json"));

    const Run resumed = grandloom(args + QStringList{"--resume"});
    QCOMPARE(resumed.exitCode, 0);
    // The summary counts the tiles taken over from the partial set, which equals the number kept.
    QVERIFY2(resumed.err.contains(QStringLiteral("(%1 from the partial set)").arg(kept)),
             qPrintable(resumed.err));
    const QMap<QString, QByteArray> after = snapshot(out);
    QVERIFY2(after == whole, qPrintable(difference(whole, after)));

    // A resume with another cut makes the whole set, and says why.
    QVERIFY(QDir(out).removeRecursively());
    QProcess again;
    err.clear();
    QVERIFY(startUntil(again, args + QStringList{"--keep-partial"}, QString(), "[3/100]", &err));
    ::kill(pid_t(again.processId()), SIGINT);
    QVERIFY(again.waitForFinished(60000));
    // A 2 x 2 cut differs from the kept 10 x 10 set, so --resume starts over, says why, and leaves
    // only the four new tiles and no partial record.
    const Run other = grandloom({image, "-o", out, "--name", "P", "--rows", "2", "--cols", "2",
                                 "--detail", "0.5", "--resume"});
    QCOMPARE(other.exitCode, 0);
    QVERIFY2(other.err.contains("The settings differ from those of the partial set"),
             qPrintable(other.err));
    QCOMPARE(QDir(out + "/STLs").entryList(QDir::Files).size(), 4);
    QVERIFY(!QFileInfo::exists(out + "/.grandloom-partial.json"));
}

namespace {

// Rows of Filaments.csv (after its byte-order mark), split at the commas (the test's names
// have none).
QList<QStringList> filamentRows(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QList<QStringList> rows;
    // Without the byte-order mark, the list is empty and the caller reports the file as missing or
    // unmarked.
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return rows;
    for (const QString &line : QString::fromUtf8(bytes.mid(3)).split('\n', Qt::SkipEmptyParts))
        rows << line.split(',');
    return rows;
}

// Always writes filaments.json in dir, so a second call in the same folder overwrites the first.
QString writeFilaments(const QTemporaryDir &dir, const QByteArray &json)
{
    QFile file(dir.filePath("filaments.json"));
    file.open(QIODevice::WriteOnly);
    file.write(json);
    return file.fileName();
}

// Picture-like reliefs: smooth shading with a few sharp shapes.
QImage estimateImage(const QString &kind, int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v = 0;
            if (kind == "gradient") {
                // Rises from 0 at x = 0 to 255 at x = w - 1; w must be above 1.
                v = 255 * x / (w - 1);
            } else if (kind == "rings") {
                // Brightness follows the cosine of the distance from (0.45 w, 0.55 h), giving
                // rings about 2π / 0.12 ≈ 52 px apart.
                const double r = std::hypot(x - w * 0.45, y - h * 0.55);
                v = int(127.5 + 127.5 * std::cos(r * 0.12));
            } else { // "hills"
                // 127.5 ± 120 keeps v between 7 and 247.
                v = int(127.5 + 60 * std::sin(x * 0.09) + 60 * std::cos(y * 0.07 + x * 0.02));
            }
            image.setPixel(x, y, qRgb(v, v, v));
        }
    }
    return image;
}

} // namespace

void TestCli::filamentEstimateAddsUp()
{
    // A bright right half and a dark left half, a border, and a project name a spreadsheet
    // would run as a formula.
    QImage image(60, 40, QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            image.setPixel(x, y, x < 30 ? qRgb(50, 50, 50) : qRgb(250, 250, 250));
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("p.png");
    QVERIFY(image.save(imagePath));
    // White sets its density to 1.27. Black sets none, and the check below uses 1.24 for it.
    const QString filaments = writeFilaments(dir, R"([
        {"name": "Black", "color": "#101010", "startLevel": 1},
        {"name": "White", "color": "#F0F0F0", "startLevel": 12, "density": 1.27}])");
    const QString out = dir.filePath("out");
    // The 2.85 mm filament and 100 mm purge per change feed the totals checked below.
    const Run run = grandloom({imagePath, "-o", out, "--name", "=2+3", "--rows", "1", "--cols",
                               "2", "--detail", "0.5", "--border", "3x1", "--filaments",
                               filaments, "--filament-diameter", "2.85", "--purge-mm", "100"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QList<QStringList> rows = filamentRows(out + "/Filaments.csv");
    QVERIFY2(!rows.isEmpty(), "Filaments.csv is missing or has no byte-order mark");
    QCOMPARE(rows[0], (QStringList{"tile", "filament", "color", "grams", "metres", "swaps",
                                   "layers"}));
    // The dark tile is all black (frame included: it never swaps); the bright one both.
    QCOMPARE(rows.size(), 1 + 3 + 2);
    // The leading apostrophe makes a spreadsheet read "=2+3" as text, not a formula.
    QCOMPARE(rows[1].mid(0, 3), (QStringList{"'=2+3_Row_1_Col_1", "Black", "#101010"}));
    QCOMPARE(rows[1][5], QString("0"));
    QCOMPARE(rows[3].mid(0, 3), (QStringList{"'=2+3_Row_1_Col_2", "White", "#F0F0F0"}));
    QCOMPARE(rows[3][5], QString("1"));
    // The bright tile stands 0.6 + 24 x 0.08 = 2.52 mm: a 0.2 mm first layer and 29 more.
    QCOMPARE(rows[2][6].toInt() + rows[3][6].toInt(), 1 + 29);

    // Totals: the tiles' figures plus 100 mm of 2.85 mm filament per change to White.
    const double area = M_PI * 2.85 * 2.85 / 4;
    double blackGrams = 0, whiteGrams = 0, whiteMetres = 0;
    for (int i = 1; i <= 3; ++i) {
        (rows[i][1] == "Black" ? blackGrams : whiteGrams) += rows[i][3].toDouble();
        if (rows[i][1] == "White")
            whiteMetres += rows[i][4].toDouble();
        // Grams and metres describe the same volume.
        const double density = rows[i][1] == "White" ? 1.27 : 1.24;
        // Grams ÷ density (g/cm³) × 1000 and metres × 1000 × area both give mm³. They must agree
        // within the rounding of two decimals of grams and three of metres.
        QVERIFY(std::abs(rows[i][3].toDouble() / density * 1000
                         - rows[i][4].toDouble() * 1000 * area)
                < 0.01 / density * 1000 + 0.001 * 1000 * area);
    }
    QCOMPARE(rows[4].mid(0, 2), (QStringList{"total", "Black"}));
    QCOMPARE(rows[5].mid(0, 2), (QStringList{"total", "White"}));
    QVERIFY(std::abs(rows[4][3].toDouble() - blackGrams) <= 0.02);
    // The purge adds 100 mm × 6.379 mm² ≈ 638 mm³ of White, × 1.27 / 1000 ≈ 0.81 g.
    QVERIFY(std::abs(rows[5][3].toDouble() - (whiteGrams + 100 * area * 1.27 / 1000)) <= 0.02);
    // The 100 mm purge is 0.1 m, added to White's metres.
    QVERIFY(std::abs(rows[5][4].toDouble() - (whiteMetres + 0.1)) <= 0.002);
    QCOMPARE(rows[5][5], QString("1"));

    // The summary names what to have on hand; the diagram's legend got taller for it.
    QVERIFY2(run.err.contains("Filament to have on hand (2.85 mm filament, 100 mm purged per "
                              "colour change):"),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("  White (#F0F0F0): %1 g")
                                  .arg(rows[5][3].toDouble(), 0, 'f', 1)),
             qPrintable(run.err));
}

void TestCli::filamentEstimateMatchesTheSlicer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("filaments");
    QTest::addColumn<QStringList>("cut");

    QTest::newRow("gradient, four filaments, 1 x 2")
        << "gradient"
        << QByteArray(R"([{"name": "K", "color": "#101010", "startLevel": 1},
                          {"name": "D", "color": "#606060", "startLevel": 7},
                          {"name": "L", "color": "#B0B0B0", "startLevel": 13},
                          {"name": "W", "color": "#F0F0F0", "startLevel": 19}])")
        << QStringList{"--rows", "1", "--cols", "2"};
    // Three images with different reliefs, filament counts and cuts, including a border and a 6 mm
    // bevel.
    QTest::newRow("rings, three filaments, 2 x 2, border")
        << "rings"
        << QByteArray(R"([{"name": "K", "color": "#101010", "startLevel": 1},
                          {"name": "R", "color": "#C03020", "startLevel": 9},
                          {"name": "W", "color": "#F0F0F0", "startLevel": 17}])")
        << QStringList{"--rows", "2", "--cols", "2", "--border", "4x1.5"};
    QTest::newRow("hills, two filaments, 3 x 1, wide bevel")
        << "hills"
        << QByteArray(R"([{"name": "K", "color": "#101010", "startLevel": 1},
                          {"name": "W", "color": "#F0F0F0", "startLevel": 11}])")
        << QStringList{"--rows", "3", "--cols", "1", "--bevel", "6"};
}

void TestCli::filamentEstimateMatchesTheSlicer()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, filaments);
    QFETCH(QStringList, cut);
    // The whole test needs the slicer and is skipped without it.
    const QString slicer = QStandardPaths::findExecutable("prusa-slicer");
    if (slicer.isEmpty())
        QSKIP("prusa-slicer is not installed");

    QTemporaryDir dir;
    const QString imagePath = dir.filePath("Est.png");
    QVERIFY(estimateImage(kind, 120, 90).save(imagePath));
    const QString out = dir.filePath("out");
    // --detail 0.4 on a 120 x 90 px image. Only 3MF packages are written, and those are what the
    // slicer reads.
    const Run run = grandloom(QStringList{imagePath, "-o", out, "--detail", "0.4", "--format",
                                          "3mf", "--filaments", writeFilaments(dir, filaments)}
                              + cut);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QList<QStringList> rows = filamentRows(out + "/Filaments.csv");
    QVERIFY(rows.size() > 1);

    const QStringList packages = QDir(out + "/3MFs").entryList(QDir::Files, QDir::Name);
    QVERIFY(!packages.isEmpty());
    for (const QString &package : packages) {
        const QString tile = package.section('_', 0, 4);
        // Our metres per filament of this tile, by colour.
        QMap<QString, double> ours;
        // Our estimate per colour for this tile, converted from metres to mm.
        for (const QStringList &row : rows) {
            if (row[0] == tile)
                ours[row[2]] = row[4].toDouble() * 1000.0;
        }
        QVERIFY2(!ours.isEmpty(), qPrintable(tile));

        // All solid, nothing printed beside the part.
        const QString gcode = dir.filePath(tile + ".gcode");
        QProcess slice;
        slice.setProcessChannelMode(QProcess::MergedChannels);
        // 100 % rectilinear fill and no skirt, so the slicer feeds filament only for the solid
        // part, as the estimate assumes.
        slice.start(slicer, {"--export-gcode", "--fill-density", "100%", "--fill-pattern",
                             "rectilinear", "--skirts", "0",
                             "--bed-shape", "0x0,250x0,250x210,0x210", "--output", gcode,
                             out + "/3MFs/" + package});
        QVERIFY(slice.waitForFinished(300000));
        QVERIFY2(slice.exitCode() == 0, slice.readAll().constData());

        // Filament fed between colour changes, following G92 resets and the E mode; each
        // stretch belongs to the colour the change before it names (the first filament's
        // before the first change).
        QFile g(gcode);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QMap<QString, double> fed;
        // The first data row's colour is taken as the colour loaded before any change.
        QString colour = rows[1][2];
        bool relative = false;
        double e = 0;
        while (!g.atEnd()) {
            const QByteArray raw = g.readLine().trimmed();
            if (raw.startsWith(";COLOR_CHANGE")) {
                // The third comma-separated field of the change line, upper-cased to match the
                // #RRGGBB form in Filaments.csv.
                colour = QString::fromLatin1(raw.split(',').value(2)).toUpper();
                continue;
            }
            // The comment after ';' is dropped before the command is matched.
            const QByteArray line = raw.split(';').first().trimmed();
            if (line == "M83") {
                relative = true;
            } else if (line == "M82") {
                relative = false;
            } else if (line.startsWith("G92")) {
                for (const QByteArray &word : line.split(' '))
                    if (word.startsWith('E'))
                        e = word.mid(1).toDouble();
            } else if (line.startsWith("G1 ") || line.startsWith("G0 ")) {
                for (const QByteArray &word : line.split(' ')) {
                    if (!word.startsWith('E'))
                        continue;
                    const double value = word.mid(1).toDouble();
                    // In relative mode (M83), each E value is the amount fed. In absolute mode, it
                    // is the difference to the last E, after which the new position is kept.
                    // Retractions count negative and cancel when the filament is pushed back.
                    fed[colour] += relative ? value : value - e;
                    e = relative ? e : value;
                }
            }
        }
        QCOMPARE(fed.keys(), ours.keys());
        for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
            // The slicer's feed over our estimate per colour must lie within 10 %.
            const double ratio = fed.value(it.key()) / it.value();
            // The printed percentage is estimate / slicer - 1, positive when the estimate is too
            // high.
            qInfo("%s %s: slicer %.1f mm, estimate %.1f mm (%+.1f %%)", qPrintable(tile),
                  qPrintable(it.key()), fed.value(it.key()), it.value(), (1 / ratio - 1) * 100);
            QVERIFY2(std::abs(ratio - 1) <= 0.10,
                     qPrintable(QStringLiteral("%1 %2: slicer %3 mm, estimate %4 mm")
                                    .arg(tile, it.key()).arg(fed.value(it.key()))
                                    .arg(it.value())));
        }
    }
}

// Builds main() with a QCoreApplication, with no GUI application, and runs every slot of TestCli.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
