// The cut plan: which cuts it refuses and why, and that everything the user sees (preview
// lines, dialog texts) and everything the export writes (STL extents, file names) agree with
// its tiles.

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <vector>

#include "dialog/ImagePreviewWidget.h"
#include "dialog/ImageTilerDialog.h"
#include "export/ExportRoutine.h"
#include "geometry/CutPlan.h"
#include "host/IOptionsSession.h"
#include "runtime/TintavorHost.h"
#include "state/ImageTilerState.h"

#include "StlFile.h"

using GridLayout::CutKind;
using GridLayout::CutPlan;
using GridLayout::TileInfo;
using Mode = ImageTilerState::SplitMode;

namespace {

constexpr int kImageW = 240;
constexpr int kImageH = 160;

// One colour: the preview's lines are told apart from the picture by their exact colours,
// and the host still finds printable heights everywhere.
QImage uniform(int w = kImageW, int h = kImageH)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(qRgb(150, 90, 200));
    return image;
}

// A field in which every pixel differs, to follow pixels through a rotation.
QImage numbered(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x, y, (x * 7 + y * 13) % 256, 255));
    return image;
}

GridLayout::CutSettings gridSettings(int rows, int cols)
{
    GridLayout::CutSettings s;
    s.imageSizePx = QSize(kImageW, kImageH);
    s.mode = GridLayout::CutMode::ByGridCount;
    s.overallSizeMm = QSizeF(60, 40);
    s.rows = rows;
    s.cols = cols;
    s.detailMm = 0.25;
    return s;
}

/// Centres of runs of pixels of `color` along a scan (x along a row, or y along a column),
/// over several neighbouring scan lines (dashed lines have gaps).
QList<double> lineCentres(const QImage &shot, bool vertical, int from, int count,
                          const QColor &color)
{
    const int length = vertical ? shot.width() : shot.height();
    QList<bool> hit(length, false);
    for (int k = 0; k < count; ++k) {
        for (int i = 0; i < length; ++i) {
            const QPoint p = vertical ? QPoint(i, from + k) : QPoint(from + k, i);
            if (shot.rect().contains(p) && shot.pixelColor(p) == color)
                hit[i] = true;
        }
    }
    QList<double> centres;
    for (int i = 0; i < length;) {
        if (!hit[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < length && (hit[j + 1] || (j + 2 < length && hit[j + 2])))
            ++j;
        centres << (i + j) / 2.0;
        i = j + 1;
    }
    return centres;
}

/// Tile edges a preview line must mark along a scan at `at` (image pixels): every edge inside
/// the image for the grid cuts (their lines cross the whole picture), only the edges of the
/// cells the scan crosses on a checkerboard.
QList<int> expectedEdges(const CutPlan &plan, bool vertical, int at)
{
    QList<int> edges;
    const int extent = vertical ? kImageW : kImageH;
    for (const TileInfo &tile : plan.tiles) {
        const QRect r = GridLayout::rectInImage(plan, tile.sourceRectPx);
        if (plan.kind == CutKind::Checkerboard) {
            const bool crosses = vertical ? (at >= r.top() && at <= r.bottom())
                                          : (at >= r.left() && at <= r.right());
            if (!crosses)
                continue;
        }
        const int a = vertical ? r.left() : r.top();
        const int b = vertical ? r.left() + r.width() : r.top() + r.height();
        for (int e : {a, b}) {
            if (e > 0 && e < extent)
                edges << e;
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

QRectF boundingBox(const QList<TileInfo> &tiles)
{
    QRectF box;
    for (const TileInfo &t : tiles) {
        const QRectF r(t.xOffsetMm, t.yOffsetMm, t.sizeMm.width(), t.sizeMm.height());
        box = box.isNull() ? r : box.united(r);
    }
    return box;
}

QString mm(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

/// Settings a user can reach, as the agreement table's rows.
struct Setup
{
    const char *name;
    Mode mode;
    bool locked;
    double detail;
    QSizeF size;             ///< overall size, or one tile on a checkerboard
    QSizeF piece;
    int rows;
    int cols;
    QSizeF spacing;
    bool crop;
    double border;           ///< the host's border width; 0 = off
    QList<int> splitsX;
    QList<int> splitsY;
    bool useSplits;
    int checkerTotal;
    bool rotate;
    bool skipFirst;
    bool planned;            ///< the host's own STL job writes the tiles, else the fallback
};

const Setup kSetups[] = {
    {"piece size, lock on", Mode::ByPieceSize, true, 0.25, {60, 40}, {25, 25}, 1, 1, {}, false,
     0, {}, {}, false, 6, false, false, true},
    {"grid, lock off, size and detail disagree", Mode::ByGridCount, false, 0.5, {500, 333},
     {200, 200}, 1, 2, {}, false, 0, {}, {}, false, 6, false, false, true},
    {"grid with gaps, fallback", Mode::ByGridCount, true, 0.25, {60, 40}, {200, 200}, 2, 3,
     {3, 2}, false, 0, {}, {}, false, 6, false, false, false},
    {"grid, crop rounded to the detail", Mode::ByGridCount, false, 0.3, {120, 80}, {200, 200},
     2, 3, {4.2, 4.2}, true, 0, {}, {}, false, 6, false, false, true},
    {"grid with a border, fallback", Mode::ByGridCount, true, 0.25, {60, 40}, {200, 200}, 2, 2,
     {}, false, 3, {}, {}, false, 6, false, false, false},
    {"manual lines, lock off, gaps", Mode::ByGridCount, false, 0.3, {100, 80}, {200, 200}, 1,
     1, {2, 2}, false, 0, {60, 110}, {100}, true, 6, false, false, true},
    {"manual lines, crop and border", Mode::ByPieceSize, true, 0.25, {60, 40}, {200, 200}, 1,
     1, {2, 2}, true, 2, {120}, {60}, true, 6, false, false, true},
    {"checkerboard with lines left over", Mode::Checkerboard, false, 0.3, {8, 8}, {200, 200},
     1, 1, {}, false, 0, {40, 40}, {}, true, 6, false, false, true},
    {"checkerboard rotated, first skipped, gaps", Mode::Checkerboard, false, 0.2, {10, 6},
     {200, 200}, 1, 1, {1.5, 1.5}, false, 0, {}, {}, false, 5, true, true, false},
    {"checkerboard with tile borders", Mode::Checkerboard, false, 0.25, {10, 10}, {200, 200},
     1, 1, {}, false, 2, {}, {}, false, 4, false, false, true},
};

void applySetup(ImageTilerState &state, const Setup &s)
{
    state.setImage(uniform(), false);
    state.setDetailLocked(s.locked);
    state.setSplitMode(s.mode);
    state.setDetailMm(s.detail);
    state.setOverallSizeMm(s.size);
    state.setPieceSizeMm(s.piece);
    state.setRows(s.rows);
    state.setCols(s.cols);
    state.setTileSpacingMm(s.spacing.width(), s.spacing.height());
    state.setDestructiveSpacing(s.crop);
    state.setManualVerticalSplitsPx(s.splitsX);
    state.setManualHorizontalSplitsPx(s.splitsY);
    state.setUseManualSplits(s.useSplits);
    state.setCheckerTotalTiles(s.checkerTotal);
    state.setCheckerRotate90(s.rotate);
    state.setCheckerSkipFirst(s.skipFirst);
}

/// Runs the export with the stand-in host into `folder`, project "P".
bool exportWithHost(ImageTilerState &state, const Setup &s, const QString &folder,
                    TileExportReport *report)
{
    TintavorHost host;
    host.setDetailMm(s.detail);
    host.loadImage(QSizeF(kImageW * s.detail, kImageH * s.detail), state.image());
    if (!host.waitForMesh())
        return false;
    host.setBorder(s.border > 0, float(s.border), 1.0f);
    host.setPlanningEnabled(s.planned);

    QObject owner;
    const QList<IOptionsSession *> sessions =
        host.discoverSessions({"mesh.*", "output.*"}, &owner, &owner, nullptr,
                              QJsonObject{{"save_in_folder", true}}, SessionDiscoveryPolicy());
    for (IOptionsSession *session : sessions) {
        if (session->id() != "output.stl")
            continue;
        session->settingsObject()->setProperty("outputFolder", folder);
        session->settingsObject()->setProperty("projectName", "P");
        session->settingsObject()->setProperty("saveProjectInFolder", false);
    }
    ExportRoutine::Request request;
    request.host = &host;
    request.state = &state;
    request.activeSessions = sessions;
    request.hostImage = state.image();
    request.hostSizeMm = QSizeF(kImageW * s.detail, kImageH * s.detail);
    request.hostDetailMm = float(s.detail);
    request.report = report;
    request.waits.meshIdPollMs = request.waits.readyPollMs = request.waits.loadedPollMs = 2;
    bool ok = ExportRoutine::run(request);
    ok = host.waitForMesh() && ok;
    return ok;
}

} // namespace

class TestCutPlan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void refusesCutsWithoutPixels_data();
    void refusesCutsWithoutPixels();
    void tileLimitIsAFiftyByFiftyGrid();
    void rotatedRectanglesMapBackToTheImage();
    void croppedBandsAreRemoved();

    void everythingShownAgreesWithTheExport_data();
    void everythingShownAgreesWithTheExport();
};

void TestCutPlan::refusesCutsWithoutPixels_data()
{
    using Change = std::function<void(GridLayout::CutSettings &)>;
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("cause"); // empty: the cut is usable

    const auto splits = [](QList<int> x, QList<int> y) {
        return Change([x, y](GridLayout::CutSettings &s) {
            s.useManualSplits = true;
            s.verticalSplitsPx = x;
            s.horizontalSplitsPx = y;
        });
    };
    QTest::newRow("usable grid") << Change([](auto &) {}) << QString();
    QTest::newRow("no image") << Change([](auto &s) { s.imageSizePx = QSize(); })
                              << "no image";
    QTest::newRow("more columns than pixels")
        << Change([](auto &s) { s.cols = kImageW + 1; }) << "241 columns";
    QTest::newRow("more rows than pixels")
        << Change([](auto &s) { s.rows = kImageH + 1; }) << "161 rows";
    QTest::newRow("one column per pixel is usable")
        << Change([](auto &s) { s.cols = 10; s.imageSizePx = QSize(10, 10); }) << QString();
    QTest::newRow("duplicate vertical lines") << splits({10, 10, 10}, {}) << "x = 10";
    QTest::newRow("duplicate horizontal lines") << splits({}, {30, 50, 30}) << "y = 30";
    QTest::newRow("line at 0") << splits({0}, {}) << "edge";
    QTest::newRow("line at the image's edge") << splits({}, {kImageH}) << "edge";
    QTest::newRow("line outside the image") << splits({-5, 100}, {}) << "outside the image";
    QTest::newRow("lines in any order") << splits({200, 40, 120}, {90}) << QString();
    QTest::newRow("unused lines do not count")
        << Change([](auto &s) { s.verticalSplitsPx = {0, 0}; }) << QString();
    QTest::newRow("checkerboard ignores left-over lines")
        << Change([](auto &s) {
               s.mode = GridLayout::CutMode::Checkerboard;
               s.overallSizeMm = QSizeF(10, 10);
               s.useManualSplits = true;
               s.verticalSplitsPx = {5, 5};
           })
        << QString();
    QTest::newRow("checkerboard cells of no pixels")
        << Change([](auto &s) {
               s.mode = GridLayout::CutMode::Checkerboard;
               s.imageSizePx = QSize(3, 3);
               s.checkerTotalTiles = 32;
           })
        << "checkerboard cells";
    // 240 x 160 pixels at 0.25 mm each, 3 columns and 2 rows of 80 pixels: a spacing of
    // 2 x h mm crops h / 0.25 pixels from each side of an inner seam.
    const auto cropped = [](double x, double y) {
        return Change([x, y](GridLayout::CutSettings &s) {
            s.destructiveSpacing = true;
            s.detailMm = 0.25;
            s.tileSpacingXmm = x;
            s.tileSpacingYmm = y;
        });
    };
    QTest::newRow("crop wider than the columns") << cropped(40, 0) << "column 1 is only 80";
    QTest::newRow("crop that leaves the middle column 2 pixels") << cropped(19.5, 0)
                                                                  << QString();
    QTest::newRow("crop that leaves it nothing") << cropped(20, 0) << "column 2 is only 80";
    QTest::newRow("crop taller than the rows") << cropped(0, 40) << "row 1 is only 80";
    QTest::newRow("crop wider than a cell between split lines")
        << Change([](GridLayout::CutSettings &s) {
               s.useManualSplits = true;
               s.verticalSplitsPx = {20, 200};
               s.destructiveSpacing = true;
               s.detailMm = 0.25;
               s.tileSpacingXmm = 12.5; // 25 pixels from each side of a seam
           })
        << "column 1 is only 20";
    QTest::newRow("gaps as wide are no problem")
        << Change([](auto &s) { s.tileSpacingXmm = 40; s.tileSpacingYmm = 40; }) << QString();
    QTest::newRow("piece size far too small")
        << Change([](auto &s) {
               s.mode = GridLayout::CutMode::ByPieceSize;
               s.pieceSizeMm = QSizeF(0.001, 0.001);
           })
        << "at most 2500 tiles";
}

// A cut with a tile that has no pixels of its own is refused, and the message names the cause.
void TestCutPlan::refusesCutsWithoutPixels()
{
    using Change = std::function<void(GridLayout::CutSettings &)>;
    QFETCH(Change, change);
    QFETCH(QString, cause);
    GridLayout::CutSettings settings = gridSettings(2, 3);
    change(settings);
    const CutPlan plan = GridLayout::planCut(settings);
    QCOMPARE(plan.ok, cause.isEmpty());
    if (!cause.isEmpty())
        QVERIFY2(plan.error.contains(cause, Qt::CaseInsensitive), qPrintable(plan.error));
    if (plan.ok) {
        for (const TileInfo &t : plan.tiles) {
            const QRect inside = QRect(QPoint(), settings.imageSizePx);
            const QRect r = GridLayout::rectInImage(plan, t.sourceRectPx);
            QVERIFY(!r.isEmpty() && inside.contains(r));
        }
    }
}

void TestCutPlan::tileLimitIsAFiftyByFiftyGrid()
{
    GridLayout::CutSettings settings = gridSettings(50, 50);
    QVERIFY(GridLayout::planCut(settings).ok);
    QCOMPARE(GridLayout::planCut(settings).tiles.size(), 2500);

    using Change = std::function<void(GridLayout::CutSettings &)>;
    const std::vector<Change> overLimit = {
        [](auto &s) { s.cols = 51; },
        [](auto &s) { s.rows = 1000; s.cols = 1000; },
        [](auto &s) {
            s.mode = GridLayout::CutMode::Checkerboard;
            s.checkerTotalTiles = 2501;
        },
        [](auto &s) {
            s.useManualSplits = true;
            for (int x = 1; x <= 51; ++x)
                s.verticalSplitsPx << x;
            for (int y = 1; y <= 49; ++y)
                s.horizontalSplitsPx << y;
        }};
    for (const Change &change : overLimit) {
        GridLayout::CutSettings over = gridSettings(50, 50);
        change(over);
        const CutPlan plan = GridLayout::planCut(over);
        QVERIFY(!plan.ok);
        QVERIFY(plan.tiles.isEmpty()); // nothing is laid out for a refused count
        QVERIFY2(plan.error.contains("2500"), qPrintable(plan.error));
    }
}

// The preview draws a rotated board on the unrotated picture: every cell maps back onto the
// pixels it was cut from.
void TestCutPlan::rotatedRectanglesMapBackToTheImage()
{
    const QImage image = numbered(30, 20);
    GridLayout::CutSettings s;
    s.imageSizePx = image.size();
    s.mode = GridLayout::CutMode::Checkerboard;
    s.overallSizeMm = QSizeF(3, 2);
    s.checkerTotalTiles = 4;
    s.checkerRotate90 = true;
    const CutPlan plan = GridLayout::planCut(s);
    QVERIFY(plan.ok && plan.rotated);
    const QImage rotated = GridLayout::checkerboardSource(image, true);
    for (const TileInfo &t : plan.tiles) {
        const QRect r = t.sourceRectPx;
        const QRect back = GridLayout::rectInImage(plan, r);
        QCOMPARE(back.size(), r.size().transposed());
        // The rotated image's top-left pixel of the cell is the source's bottom-left one.
        QCOMPARE(rotated.pixel(r.topLeft()), image.pixel(back.bottomLeft()));
        QCOMPARE(rotated.pixel(r.bottomRight()), image.pixel(back.topRight()));
    }
}

// A destructive spacing names the bands it removes; the layout packs the remaining tiles edge
// to edge, whatever the crop rounded to.
void TestCutPlan::croppedBandsAreRemoved()
{
    GridLayout::CutSettings s = gridSettings(2, 2);
    s.overallSizeMm = QSizeF(120, 80); // 0.5 mm per pixel
    s.detailMm = 0.3;                  // half of 4.2 mm is 7 steps of 0.3: 2.1 mm, 4 px
    s.tileSpacingXmm = s.tileSpacingYmm = 4.2;
    s.destructiveSpacing = true;
    const CutPlan plan = GridLayout::planCut(s);
    QVERIFY(plan.ok);
    QCOMPARE(plan.removedPx,
             (QList<QRect>{QRect(116, 0, 8, kImageH), QRect(0, 76, kImageW, 8)}));
    QCOMPARE(plan.tiles[1].xOffsetMm, plan.tiles[0].sizeMm.width());
    QCOMPARE(plan.tiles[0].yOffsetMm, plan.tiles[2].sizeMm.height());
    QCOMPARE(plan.assemblySizeMm, QSizeF((kImageW - 8) * 0.5, (kImageH - 8) * 0.5));
}

void TestCutPlan::everythingShownAgreesWithTheExport_data()
{
    QTest::addColumn<int>("setup");
    for (int i = 0; i < int(std::size(kSetups)); ++i)
        QTest::newRow(kSetups[i].name) << i;
}

// For settings a user can reach, the preview's lines, the dialog's texts, the STL files' names
// and their real extents all show the cut's tiles.
void TestCutPlan::everythingShownAgreesWithTheExport()
{
    QFETCH(int, setup);
    const Setup &s = kSetups[setup];
    ImageTilerState state;
    applySetup(state, s);

    // The dialog first: opening it may bring values into line (the aspect rule).
    ImageTilerDialog dialog(&state);
    dialog.setBorderInfo(s.border > 0, float(s.border), 1.0f);
    GridLayout::CutSettings settings = state.cutSettings();
    settings.borderMm = s.border;
    const CutPlan plan = GridLayout::planCut(settings);
    QVERIFY2(plan.ok, qPrintable(plan.error));
    QCOMPARE(plan.kind == CutKind::Checkerboard, s.mode == Mode::Checkerboard);
    const QList<TileInfo> &tiles = plan.tiles;

    // Texts: the assembly is the tiles' bounding box, plus the border around it.
    const QRectF box = boundingBox(tiles);
    const double border = (s.mode == Mode::Checkerboard && !state.checkerBordersEnabled())
        ? 0.0
        : s.border;
    const QString finalText = dialog.findChild<QLabel *>("finalSizeLabel")->text();
    QVERIFY2(finalText.startsWith(QStringLiteral("%1 x %2 mm").arg(
                 mm(box.width() + 2 * border, 1), mm(box.height() + 2 * border, 1))),
             qPrintable(finalText));
    const QString pieces = dialog.findChild<QLabel *>("piecesLabel")->text();
    if (s.mode == Mode::Checkerboard) {
        const QSizeF tile = tiles.first().sizeMm;
        QVERIFY2(pieces.startsWith(QStringLiteral("Tile: %1 x %2 mm").arg(
                     mm(tile.width(), 2), mm(tile.height(), 2))),
                 qPrintable(pieces));
        QVERIFY2(pieces.endsWith(QStringLiteral("Assembly: %1 x %2 mm").arg(
                     mm(box.width(), 1), mm(box.height(), 1))),
                 qPrintable(pieces));
    } else {
        double w = 0;
        double h = 0;
        for (const TileInfo &t : tiles) {
            w = std::max(w, t.sizeMm.width());
            h = std::max(h, t.sizeMm.height());
        }
        QVERIFY2(pieces.endsWith(QStringLiteral("Actual per-piece: %1 x %2 mm").arg(
                     mm(w, 2), mm(h, 2))),
                 qPrintable(pieces));
    }

    // Preview, one image pixel per widget pixel: a line at every tile edge and nowhere else.
    ImagePreviewWidget preview;
    preview.setState(&state);
    preview.resize(kImageW + 16, kImageH + 16);
    const QImage shot = preview.grab().toImage();
    const bool manual = plan.kind == CutKind::ManualSplits;
    const QColor lineColor = manual ? QColor(Qt::white) : QColor(Qt::black);
    const QRect first = GridLayout::rectInImage(plan, tiles.first().sourceRectPx);
    const QRect last = GridLayout::rectInImage(plan, tiles.last().sourceRectPx);
    const struct
    {
        bool vertical;
        int at;        ///< first scan line, image pixels
        int extent;
    } scans[] = {{true, first.top() + 3, kImageW},
                 {false, manual ? last.right() - 12 : first.left() + 3, kImageH}};
    for (const auto &scan : scans) {
        // Lines within 2 px of the picture's outline cannot be told from it.
        QList<double> found;
        for (double c : lineCentres(shot, scan.vertical, 8 + scan.at, 6, lineColor)) {
            if (c >= 8 + 2 && c <= 8 + scan.extent - 2)
                found << c - 8;
        }
        QList<int> expected = expectedEdges(plan, scan.vertical, scan.at);
        expected.removeIf([&scan](int e) { return e < 2 || e > scan.extent - 2; });
        QCOMPARE(found.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(qAbs(found[i] - expected[i]) <= 1.0,
                     qPrintable(QStringLiteral("line at %1, edge at %2").arg(found[i])
                                    .arg(expected[i])));
    }
    for (const QRect &band : plan.removedPx) {
        const QPoint centre = band.center() + QPoint(8, 8);
        QVERIFY(shot.pixelColor(centre) != uniform().pixelColor(0, 0)); // shaded
    }

    // The export: one STL per tile, named after its size, spanning exactly that size at its
    // place (plus the border frame on its outer edges).
    QTemporaryDir dir;
    TileExportReport report;
    QVERIFY(exportWithHost(state, s, dir.path(), &report));
    QCOMPARE(report.count(TileOutcome::Status::Written), int(tiles.size()));
    QVERIFY(QFileInfo::exists(dir.filePath("GridLayout.png")));
    int index = 0;
    for (const TileInfo &t : tiles) {
        ++index;
        const QSize rounded = t.sizeMm.toSize();
        const QString name = s.mode == Mode::Checkerboard
            ? QStringLiteral("P_Tile_%1_R%2C%3").arg(index).arg(t.row + 1).arg(t.col + 1)
            : QStringLiteral("P_Row_%1_Col_%2").arg(t.row + 1).arg(t.col + 1);
        const QString path = dir.filePath(QStringLiteral("STLs/%1_%2x%3.stl")
                                              .arg(name)
                                              .arg(rounded.width())
                                              .arg(rounded.height()));
        const StlFile stl = readStl(path);
        QVERIFY2(stl.ok, qPrintable(path));

        const bool allEdges = s.mode == Mode::Checkerboard;
        const double left = (allEdges || t.col == 0) ? border : 0.0;
        const double right = (allEdges || t.col == plan.cols - 1) ? border : 0.0;
        const double bottom = (allEdges || t.row == plan.rows - 1) ? border : 0.0;
        const double top = (allEdges || t.row == 0) ? border : 0.0;
        const double expected[4] = {t.xOffsetMm - left, t.xOffsetMm + t.sizeMm.width() + right,
                                    t.yOffsetMm - bottom,
                                    t.yOffsetMm + t.sizeMm.height() + top};
        const double actual[4] = {stl.minOf(0), stl.maxOf(0), stl.minOf(1), stl.maxOf(1)};
        for (int k = 0; k < 4; ++k)
            QVERIFY2(qAbs(actual[k] - expected[k]) <= 0.01,
                     qPrintable(QStringLiteral("%1: %2 where %3 was promised")
                                    .arg(path).arg(actual[k]).arg(expected[k])));
    }
}

QTEST_MAIN(TestCutPlan)
#include "tst_cutplan.moc"
