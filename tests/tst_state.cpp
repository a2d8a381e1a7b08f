// The tiling settings model: limits, equality guards, signal order, the detail lock,
// the effective grid and split rescaling.
#include "state/ImageTilerState.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <limits>

using Mode = ImageTilerState::SplitMode;

namespace {

// Non-finite inputs for the refusal cases. Every case that feeds one of these expects the stored
// value to stay as it was and no signal to fire.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Records every signal of the model, in emission order, with its argument where it has one.
class SignalLog final : public QObject
{
public:
    // Each connection uses this log as its context object, so the connections end when the log is
    // destroyed. The lambdas built by log ignore any signal arguments. The name they capture
    // points to a string literal, so it stays valid for the life of the connection.
    explicit SignalLog(ImageTilerState *s)
    {
        const auto log = [this](const char *name) {
            return [this, name] { events << QString::fromLatin1(name); };
        };
        connect(s, &ImageTilerState::imageChanged, this, log("image"));
        connect(s, &ImageTilerState::overallSizeMmChanged, this, log("overall"));
        connect(s, &ImageTilerState::pieceSizeMmChanged, this, log("piece"));
        connect(s, &ImageTilerState::rowsColsChanged, this, log("rowsCols"));
        connect(s, &ImageTilerState::splitModeChanged, this, log("splitMode"));
        connect(s, &ImageTilerState::detailMmChanged, this, log("detail"));
        connect(s, &ImageTilerState::detailLockedChanged, this, log("detailLocked"));
        connect(s, &ImageTilerState::saveImagePartsChanged, this, log("saveImageParts"));
        connect(s, &ImageTilerState::bevelEnabledChanged, this, log("bevelEnabled"));
        connect(s, &ImageTilerState::bevelUnitsChanged, this, log("bevelUnits"));
        connect(s, &ImageTilerState::manualSplitsChanged, this, log("manualSplits"));
        connect(s, &ImageTilerState::manualMirrorChanged, this, log("manualMirror"));
        connect(s, &ImageTilerState::checkerboardChanged, this, log("checkerboard"));
        connect(s, &ImageTilerState::bedChanged, this, log("bed"));
        // The spacing signals record the value they carry. A case can then check that the value
        // sent is the stored, clamped one, as with spacingX(0) after -2.
        connect(s, &ImageTilerState::tileSpacingXChanged, this,
                [this](double mm) { events << QStringLiteral("spacingX(%1)").arg(mm); });
        connect(s, &ImageTilerState::tileSpacingYChanged, this,
                [this](double mm) { events << QStringLiteral("spacingY(%1)").arg(mm); });
        // The flag is written out as text, so the expected list can tell on from off.
        connect(s, &ImageTilerState::destructiveSpacingChanged, this, [this](bool on) {
            events << QStringLiteral("destructive(%1)").arg(on ? "true" : "false");
        });
    }

    // Compared as a whole against the expected list. A missing signal, an extra signal or a
    // different order all fail the case.
    QStringList events;
};

// Returns a white ARGB32 image of the given pixel size. The tests read its dimensions and, where
// they set them, its dots-per-metre values.
QImage imageOfSize(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

// qFuzzyCompare on doubles is relative, so it accepts the 1e-13 drifts in the guard cases. The
// exact == fallback accepts identical values that it rejects, such as two equal infinities. Sizes
// get a fuzzy comparison per component. Every other type, including the int lists and the bed
// string, uses plain QVariant equality.
bool fuzzyVariantEqual(const QVariant &a, const QVariant &b)
{
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double)
        return qFuzzyCompare(a.toDouble(), b.toDouble()) || a.toDouble() == b.toDouble();
    if (a.typeId() == QMetaType::QSizeF && b.typeId() == QMetaType::QSizeF) {
        const QSizeF x = a.toSizeF(), y = b.toSizeF();
        return qFuzzyCompare(x.width(), y.width()) && qFuzzyCompare(x.height(), y.height());
    }
    return a == b;
}

using Action = std::function<void(ImageTilerState &)>;
using Reader = std::function<QVariant(const ImageTilerState &)>;

// One row of the setter table. The row runs on a fresh model and must end with read returning
// expected and with events matching the exact signal sequence that act emits.
struct SetterCase
{
    const char *name;
    Action prepare; // runs before the log starts
    Action act;
    Reader read;
    QVariant expected;
    QStringList events;
};

// The prepare step for cases that start from the model's defaults.
const Action nothing = [](ImageTilerState &) {};

Reader readRows = [](const ImageTilerState &s) { return QVariant(s.rows()); };
Reader readCols = [](const ImageTilerState &s) { return QVariant(s.cols()); };
Reader readOverall = [](const ImageTilerState &s) { return QVariant(s.overallSizeMm()); };
Reader readPiece = [](const ImageTilerState &s) { return QVariant(s.pieceSizeMm()); };
// Cast to int so the expected values can be plain numbers. In the cases below, 0 is ByPieceSize
// and 2 is Checkerboard.
Reader readMode = [](const ImageTilerState &s) { return QVariant(int(s.splitMode())); };
Reader readDetail = [](const ImageTilerState &s) { return QVariant(s.detailMm()); };
Reader readBevel = [](const ImageTilerState &s) { return QVariant(s.bevelUnits()); };
Reader readSpacingX = [](const ImageTilerState &s) { return QVariant(s.tileSpacingXmm()); };
Reader readSpacingY = [](const ImageTilerState &s) { return QVariant(s.tileSpacingYmm()); };
Reader readPerRow = [](const ImageTilerState &s) { return QVariant(s.checkerMaxPerRow()); };
Reader readTotal = [](const ImageTilerState &s) { return QVariant(s.checkerTotalTiles()); };
Reader readOffset = [](const ImageTilerState &s) { return QVariant(s.checkerImageOffset()); };
// fromValue wraps the QList<int>, so QVariant equality compares the lists element by element
// against expected values built the same way.
Reader readVSplits = [](const ImageTilerState &s) {
    return QVariant::fromValue(s.manualVerticalSplitsPx());
};
Reader readHSplits = [](const ImageTilerState &s) {
    return QVariant::fromValue(s.manualHorizontalSplitsPx());
};

// The chosen bed as "name|size|margin|usable area" ("none" for no bed).
Reader readBed = [](const ImageTilerState &s) {
    const QSizeF u = s.bedUsableAreaMm();
    const QString size = s.hasBed() ? QStringLiteral("%1x%2").arg(s.bedSizeMm().width())
                                          .arg(s.bedSizeMm().height())
                                    : QStringLiteral("none");
    const QString usable = u.isValid() ? QStringLiteral("%1x%2").arg(u.width()).arg(u.height())
                                       : QStringLiteral("none");
    return QVariant(QStringLiteral("%1|%2|%3|%4").arg(s.bedName(), size)
                        .arg(s.bedMarginMm()).arg(usable));
};
// Shared by prepare and act, so the same-bed case can check that repeating an identical choice is
// silent.
const Action chooseBed = [](ImageTilerState &s) { s.setBed(QStringLiteral("i3-220"), {220, 220}); };

// Out of order, with a duplicate and a negative entry, to show the list is stored exactly as
// given.
const QList<int> kUnsorted{500, 100, 100, -3};

// Each row starts from the defaults: 600 x 300 overall, 200 x 200 piece, detail 0.2, bevel 1.5,
// four per row and 32 tiles. This is why refused inputs read back those values. Clamping happens
// before the equality guard, so -2 spacing on a model already at 0 is silent. The fuzzy cases
// scale by 1 ± 1e-13, which is inside qFuzzyCompare's tolerance. A margin of 100 on a 220 bed
// leaves 20 x 20, while 100.5 is refused.
const SetterCase kSetterCases[] = {
    // rows / cols: raised to 1, equal value silent
    {"rows: new value", nothing, [](auto &s) { s.setRows(3); }, readRows, 3, {"rowsCols"}},
    {"rows: 1 on a fresh model", nothing, [](auto &s) { s.setRows(1); }, readRows, 1, {}},
    {"rows: 0 on a fresh model", nothing, [](auto &s) { s.setRows(0); }, readRows, 1, {}},
    {"rows: 0 after 3", [](auto &s) { s.setRows(3); }, [](auto &s) { s.setRows(0); }, readRows, 1,
     {"rowsCols"}},
    {"cols: new value", nothing, [](auto &s) { s.setCols(5); }, readCols, 5, {"rowsCols"}},
    {"cols: negative after 5", [](auto &s) { s.setCols(5); }, [](auto &s) { s.setCols(-7); },
     readCols, 1, {"rowsCols"}},

    // overall size: refused unless both components are positive finite numbers
    {"overall: new size", nothing, [](auto &s) { s.setOverallSizeMm({800, 400}); }, readOverall,
     QSizeF(800, 400), {"overall", "rowsCols"}},
    {"overall: zero width refused", nothing, [](auto &s) { s.setOverallSizeMm({0, 100}); },
     readOverall, QSizeF(600, 300), {}},
    {"overall: negative height refused", nothing, [](auto &s) { s.setOverallSizeMm({100, -1}); },
     readOverall, QSizeF(600, 300), {}},
    {"overall: NaN refused", nothing, [](auto &s) { s.setOverallSizeMm({kNaN, 100}); },
     readOverall, QSizeF(600, 300), {}},
    {"overall: infinity refused", nothing, [](auto &s) { s.setOverallSizeMm({100, kInf}); },
     readOverall, QSizeF(600, 300), {}},
    {"overall: fuzzy-equal silent", nothing,
     [](auto &s) { s.setOverallSizeMm({600 * (1 + 1e-13), 300 * (1 - 1e-13)}); }, readOverall,
     QSizeF(600, 300), {}},

    // piece size
    {"piece: new size", nothing, [](auto &s) { s.setPieceSizeMm({150, 100}); }, readPiece,
     QSizeF(150, 100), {"piece", "rowsCols"}},
    {"piece: zero refused", nothing, [](auto &s) { s.setPieceSizeMm({0, 5}); }, readPiece,
     QSizeF(200, 200), {}},
    {"piece: NaN refused", nothing, [](auto &s) { s.setPieceSizeMm({kNaN, kNaN}); }, readPiece,
     QSizeF(200, 200), {}},
    {"piece: fuzzy-equal silent", nothing,
     [](auto &s) { s.setPieceSizeMm({200 * (1 + 1e-13), 200}); }, readPiece, QSizeF(200, 200),
     {}},

    // split mode
    {"mode: checkerboard", nothing, [](auto &s) { s.setSplitMode(Mode::Checkerboard); },
     readMode, 2, {"splitMode", "rowsCols"}},
    {"mode: same mode silent", nothing, [](auto &s) { s.setSplitMode(Mode::ByPieceSize); },
     readMode, 0, {}},
    {"mode: out-of-range value keeps the mode", nothing,
     [](auto &s) { s.setSplitMode(Mode(7)); }, readMode, 0, {}},
    {"mode: negative value keeps the mode", nothing, [](auto &s) { s.setSplitMode(Mode(-1)); },
     readMode, 0, {}},

    // detail: refused unless a positive finite number
    {"detail: new value", nothing, [](auto &s) { s.setDetailMm(0.3); }, readDetail, 0.3,
     {"detail"}},
    {"detail: zero refused", nothing, [](auto &s) { s.setDetailMm(0); }, readDetail, 0.2, {}},
    {"detail: negative refused", nothing, [](auto &s) { s.setDetailMm(-0.1); }, readDetail, 0.2,
     {}},
    {"detail: NaN refused", nothing, [](auto &s) { s.setDetailMm(kNaN); }, readDetail, 0.2, {}},
    {"detail: infinity refused", nothing, [](auto &s) { s.setDetailMm(kInf); }, readDetail, 0.2,
     {}},
    {"detail: fuzzy-equal silent", nothing, [](auto &s) { s.setDetailMm(0.2 * (1 + 1e-13)); },
     readDetail, 0.2, {}},

    // plain flags
    {"detailLocked: off", nothing, [](auto &s) { s.setDetailLocked(false); },
     [](const auto &s) { return QVariant(s.detailLocked()); }, false, {"detailLocked"}},
    {"detailLocked: on again silent", nothing, [](auto &s) { s.setDetailLocked(true); },
     [](const auto &s) { return QVariant(s.detailLocked()); }, true, {}},
    {"saveImageParts: on", nothing, [](auto &s) { s.setSaveImageParts(true); },
     [](const auto &s) { return QVariant(s.saveImageParts()); }, true, {"saveImageParts"}},
    {"bevelEnabled: off", nothing, [](auto &s) { s.setBevelEnabled(false); },
     [](const auto &s) { return QVariant(s.bevelEnabled()); }, false, {"bevelEnabled"}},
    {"useManualSplits: stored without signal", nothing, [](auto &s) { s.setUseManualSplits(true); },
     [](const auto &s) { return QVariant(s.useManualSplits()); }, true, {}},
    {"mirror vertical: on", nothing, [](auto &s) { s.setManualMirrorVertical(true); },
     [](const auto &s) { return QVariant(s.manualMirrorVertical()); }, true, {"manualMirror"}},
    {"mirror horizontal: on", nothing, [](auto &s) { s.setManualMirrorHorizontal(true); },
     [](const auto &s) { return QVariant(s.manualMirrorHorizontal()); }, true, {"manualMirror"}},
    {"destructive spacing: on", nothing, [](auto &s) { s.setDestructiveSpacing(true); },
     [](const auto &s) { return QVariant(s.destructiveSpacing()); }, true,
     {"destructive(true)"}},
    {"host project size: stored without signal", nothing,
     [](auto &s) { s.setHostProjectSizeMm({10, 20}); },
     [](const auto &s) { return QVariant(s.hostProjectSizeMm()); }, QSizeF(10, 20), {}},

    // bevel: raised to 0, fuzzy guard
    {"bevel: new value", nothing, [](auto &s) { s.setBevelUnits(2.5); }, readBevel, 2.5,
     {"bevelUnits"}},
    {"bevel: negative becomes 0", nothing, [](auto &s) { s.setBevelUnits(-1); }, readBevel, 0.0,
     {"bevelUnits"}},
    {"bevel: same value silent", nothing, [](auto &s) { s.setBevelUnits(1.5); }, readBevel, 1.5,
     {}},
    {"bevel: NaN refused", nothing, [](auto &s) { s.setBevelUnits(kNaN); }, readBevel, 1.5, {}},

    // split lists: stored as given, element-wise guard
    {"vertical splits: stored unsorted", nothing,
     [](auto &s) { s.setManualVerticalSplitsPx(kUnsorted); }, readVSplits,
     QVariant::fromValue(kUnsorted), {"manualSplits"}},
    {"vertical splits: same list silent", [](auto &s) { s.setManualVerticalSplitsPx(kUnsorted); },
     [](auto &s) { s.setManualVerticalSplitsPx(kUnsorted); }, readVSplits,
     QVariant::fromValue(kUnsorted), {}},
    {"horizontal splits: stored", nothing,
     [](auto &s) { s.setManualHorizontalSplitsPx({40, 20}); }, readHSplits,
     QVariant::fromValue(QList<int>{40, 20}), {"manualSplits"}},

    // spacing: raised to 0, exact guard, signal carries the stored value
    {"spacing x: negative after 3", [](auto &s) { s.setTileSpacingXmm(3); },
     [](auto &s) { s.setTileSpacingXmm(-2); }, readSpacingX, 0.0, {"spacingX(0)"}},
    {"spacing x: negative while 0 silent", nothing, [](auto &s) { s.setTileSpacingXmm(-2); },
     readSpacingX, 0.0, {}},
    {"spacing x: NaN refused", [](auto &s) { s.setTileSpacingXmm(3); },
     [](auto &s) { s.setTileSpacingXmm(kNaN); }, readSpacingX, 3.0, {}},
    {"spacing y: new value", nothing, [](auto &s) { s.setTileSpacingYmm(4.5); }, readSpacingY,
     4.5, {"spacingY(4.5)"}},
    {"spacing both: x then y", nothing, [](auto &s) { s.setTileSpacingMm(1, 2); }, readSpacingY,
     2.0, {"spacingX(1)", "spacingY(2)"}},

    // checkerboard
    {"per row: 0 becomes 1", nothing, [](auto &s) { s.setCheckerMaxPerRow(0); }, readPerRow, 1,
     {"checkerboard", "rowsCols"}},
    {"per row: same silent", nothing, [](auto &s) { s.setCheckerMaxPerRow(4); }, readPerRow, 4,
     {}},
    {"total tiles: new value", nothing, [](auto &s) { s.setCheckerTotalTiles(10); }, readTotal,
     10, {"checkerboard", "rowsCols"}},
    {"total tiles: negative becomes 1", nothing, [](auto &s) { s.setCheckerTotalTiles(-3); },
     readTotal, 1, {"checkerboard", "rowsCols"}},
    {"skip first: on", nothing, [](auto &s) { s.setCheckerSkipFirst(true); },
     [](const auto &s) { return QVariant(s.checkerSkipFirst()); }, true, {"checkerboard"}},
    {"rotate 90: on", nothing, [](auto &s) { s.setCheckerRotate90(true); },
     [](const auto &s) { return QVariant(s.checkerRotate90()); }, true, {"checkerboard"}},
    {"borders: on again silent", nothing, [](auto &s) { s.setCheckerBordersEnabled(true); },
     [](const auto &s) { return QVariant(s.checkerBordersEnabled()); }, true, {}},
    {"image offset: new value", nothing, [](auto &s) { s.setCheckerImageOffset(7); }, readOffset,
     7, {"checkerboard"}},
    {"image offset: negative while 0 silent", nothing,
     [](auto &s) { s.setCheckerImageOffset(-5); }, readOffset, 0, {}},
    {"image offset: negative after 7", [](auto &s) { s.setCheckerImageOffset(7); },
     [](auto &s) { s.setCheckerImageOffset(-1); }, readOffset, 0, {"checkerboard"}},

    // printer bed: sizes and margins outside their limits are refused
    {"bed: chosen", nothing, chooseBed, readBed, "i3-220|220x220|5|210x210", {"bed"}},
    {"bed: same again silent", chooseBed, chooseBed, readBed, "i3-220|220x220|5|210x210", {}},
    {"bed: name tidied", nothing,
     [](auto &s) { s.setBed(QStringLiteral("  my \n bed "), {250, 210}); }, readBed,
     "my bed|250x210|5|240x200", {"bed"}},
    {"bed: zero side refused", chooseBed, [](auto &s) { s.setBed(QString(), {0, 210}); },
     readBed, "i3-220|220x220|5|210x210", {}},
    {"bed: NaN side refused", chooseBed, [](auto &s) { s.setBed(QString(), {kNaN, 210}); },
     readBed, "i3-220|220x220|5|210x210", {}},
    {"bed: absurd side refused", nothing, [](auto &s) { s.setBed(QString(), {1e9, 210}); },
     readBed, "|none|5|none", {}},
    {"bed: cleared", chooseBed, [](auto &s) { s.clearBed(); }, readBed, "|none|5|none", {"bed"}},
    {"bed: cleared twice silent", nothing, [](auto &s) { s.clearBed(); }, readBed,
     "|none|5|none", {}},
    {"margin: new value", chooseBed, [](auto &s) { s.setBedMarginMm(0); }, readBed,
     "i3-220|220x220|0|220x220", {"bed"}},
    {"margin: the largest allowed", chooseBed,
     [](auto &s) { s.setBedMarginMm(100); }, readBed, "i3-220|220x220|100|20x20", {"bed"}},
    {"margin: negative refused", nothing, [](auto &s) { s.setBedMarginMm(-1); }, readBed,
     "|none|5|none", {}},
    {"margin: beyond the limit refused", nothing, [](auto &s) { s.setBedMarginMm(100.5); },
     readBed, "|none|5|none", {}},
    {"margin: infinite refused", nothing, [](auto &s) { s.setBedMarginMm(kInf); }, readBed,
     "|none|5|none", {}},
};

// Fixture for the lock rules: lock on, a 1000 x 500 image set without touching the size.
void lockFixture(ImageTilerState &s, int w = 1000, int h = 500)
{
    // Passing false keeps the overall size at its default of 600 x 300 instead of deriving it from
    // the image, as setImageUpdatesSize shows. The lock is already on by default.
    s.setImage(imageOfSize(w, h), false);
}

// The detail and overall size expected after act, plus the exact signal sequence that act emits.
struct LockCase
{
    const char *name;
    Action prepare;
    Action act;
    double detail;
    QSizeF overall;
    QStringList events;
};

// With the 1000 x 500 fixture and the lock on, the size is pixels times detail: detail 0.5 gives
// 500 x 250, and a size of 400 x 200 gives a detail of 400 / 1000 = 0.4. A detail change signals
// detail first and the size after it. A size change signals the size first and detail last. A size
// of 200 x 77 is kept as given, and the expected detail matches the width ratio 200 / 1000 = 0.2,
// so no detail signal fires. In the overflow case, 1e307 × 1000 exceeds the largest double (about
// 1.8e308), and the size stays as it was.
const LockCase kLockCases[] = {
    {"detail recomputes size", [](auto &s) { lockFixture(s); },
     [](auto &s) { s.setDetailMm(0.5); }, 0.5, {500, 250}, {"detail", "overall", "rowsCols"}},
    {"size recomputes detail", [](auto &s) { lockFixture(s); },
     [](auto &s) { s.setOverallSizeMm({400, 200}); }, 0.4, {400, 200},
     {"overall", "rowsCols", "detail"}},
    {"size with the same detail emits no detail", [](auto &s) { lockFixture(s); },
     [](auto &s) { s.setOverallSizeMm({200, 77}); }, 0.2, {200, 77}, {"overall", "rowsCols"}},
    {"checkerboard: size of one tile times columns", [](auto &s) {
         // A square image, so the grid is square. The act then sets a 50 mm tile, and 50 × 6 /
         // 1000 px gives the expected detail of 0.3.
         lockFixture(s, 1000, 1000);
         s.setSplitMode(Mode::Checkerboard); // 32 tiles on a square: 6 x 6
     },
     [](auto &s) { s.setOverallSizeMm({50, 50}); }, 0.3, {50, 50},
     {"overall", "rowsCols", "detail"}},
    {"checkerboard: detail divides the image by the grid", [](auto &s) {
         // The same 6 x 6 layout. A detail of 0.3 spreads 1000 px × 0.3 = 300 mm over 6 columns,
         // which gives the expected 50 x 50 tile.
         lockFixture(s, 1000, 1000);
         s.setSplitMode(Mode::Checkerboard);
     },
     [](auto &s) { s.setDetailMm(0.3); }, 0.3, {50, 50}, {"detail", "overall", "rowsCols"}},
    {"locking applies the image size", [](auto &s) {
         // Unlocked before the image goes in, so the image leaves the size alone. Locking then
         // derives 1000 × 0.2 by 500 × 0.2 = 200 x 100, and signals the lock before the size.
         s.setDetailLocked(false);
         lockFixture(s);
     },
     [](auto &s) { s.setDetailLocked(true); }, 0.2, {200, 100},
     {"detailLocked", "overall", "rowsCols"}},
    // The tile stays; the detail becomes the one at which a cut position (1000 / 8 pixels
    // for 32 tiles on a 2:1 image) is 50 mm wide.
    {"locking in checkerboard keeps the tile and sets the detail", [](auto &s) {
         // The tile size and detail are both set while unlocked, so they need not agree until the
         // lock is turned on.
         s.setDetailLocked(false);
         lockFixture(s);
         s.setSplitMode(Mode::Checkerboard);
         s.setOverallSizeMm({50, 50});
         s.setDetailMm(0.3);
     },
     [](auto &s) { s.setDetailLocked(true); }, 0.4, {50, 50}, {"detailLocked", "detail"}},
    {"unlocking changes nothing else", [](auto &s) { lockFixture(s); },
     [](auto &s) { s.setDetailLocked(false); }, 0.2, {600, 300}, {"detailLocked"}},
    {"unlocked: detail alone", [](auto &s) {
         // The lock is released only after the image is in place. The act then moves the detail
         // without the size following.
         lockFixture(s);
         s.setDetailLocked(false);
     },
     [](auto &s) { s.setDetailMm(0.5); }, 0.5, {600, 300}, {"detail"}},
    {"unlocked: size alone", [](auto &s) {
         // The same unlocked setup. Here the size moves without the detail following.
         lockFixture(s);
         s.setDetailLocked(false);
     },
     [](auto &s) { s.setOverallSizeMm({400, 200}); }, 0.2, {400, 200}, {"overall", "rowsCols"}},
    {"no image: detail alone", nothing, [](auto &s) { s.setDetailMm(0.5); }, 0.5, {600, 300},
     {"detail"}},
    {"no image: locking changes nothing else", [](auto &s) { s.setDetailLocked(false); },
     [](auto &s) { s.setDetailLocked(true); }, 0.2, {600, 300}, {"detailLocked"}},
    {"detail overflowing the size keeps the size", [](auto &s) { lockFixture(s); },
     [](auto &s) { s.setDetailMm(1e307); }, 1e307, {600, 300}, {"detail"}},
};

} // namespace

// QTest runs each slot that has a matching _data slot once per table row. defaults,
// hasManualSplits and properties run once each.
class TestState : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void setter_data();
    void setter();
    void detailLock_data();
    void detailLock();
    void effectiveGrid_data();
    void effectiveGrid();
    void checkerAssemblySize_data();
    void checkerAssemblySize();
    void suggestedSize_data();
    void suggestedSize();
    void setImageUpdatesSize_data();
    void setImageUpdatesSize();
    void splitRescaling_data();
    void splitRescaling();
    void hasManualSplits();
    void properties();
};

// Pins down the starting values that the table cases rely on. The expected bevelMm is written as
// bevel units times detail, 1.5 × 0.2.
void TestState::defaults()
{
    ImageTilerState s;
    QVERIFY(s.image().isNull());
    QVERIFY(!s.imagePixelSize().isValid());
    QCOMPARE(s.overallSizeMm(), QSizeF(600, 300));
    QCOMPARE(s.pieceSizeMm(), QSizeF(200, 200));
    QCOMPARE(s.rows(), 1);
    QCOMPARE(s.cols(), 1);
    QCOMPARE(s.splitMode(), Mode::ByPieceSize);
    QCOMPARE(s.detailMm(), 0.2);
    QVERIFY(s.detailLocked());
    QVERIFY(!s.saveImageParts());
    QVERIFY(s.bevelEnabled());
    QCOMPARE(s.bevelUnits(), 1.5);
    QVERIFY(!s.useManualSplits());
    QVERIFY(s.manualVerticalSplitsPx().isEmpty());
    QVERIFY(s.manualHorizontalSplitsPx().isEmpty());
    QVERIFY(!s.manualMirrorVertical());
    QVERIFY(!s.manualMirrorHorizontal());
    QCOMPARE(s.tileSpacingXmm(), 0.0);
    QCOMPARE(s.tileSpacingYmm(), 0.0);
    QVERIFY(!s.destructiveSpacing());
    QCOMPARE(s.checkerMaxPerRow(), 4);
    QCOMPARE(s.checkerTotalTiles(), 32);
    QVERIFY(!s.checkerSkipFirst());
    QVERIFY(!s.checkerRotate90());
    QVERIFY(s.checkerBordersEnabled());
    QCOMPARE(s.checkerImageOffset(), 0);
    QVERIFY(!s.hasLoadedProjectState());
    QVERIFY(!s.sourceImageSizePx().isValid());
    QVERIFY(!s.hostProjectSizeMm().isValid());
    QCOMPARE(s.bevelMm(), 1.5 * 0.2);
}

// Rows carry only an index into kSetterCases, because a std::function is not a registered metatype
// and cannot be a QTest column. The case name becomes the row name.
void TestState::setter_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kSetterCases)); ++i)
        QTest::newRow(kSetterCases[i].name) << i;
}

// Each row gets a fresh model, so the cases cannot affect each other.
void TestState::setter()
{
    QFETCH(int, index);
    const SetterCase &c = kSetterCases[index];
    ImageTilerState s;
    c.prepare(s);
    // The log is created after prepare, so only the signals from act are compared.
    SignalLog log(&s);
    c.act(s);
    const QVariant actual = c.read(s);
    QVERIFY2(fuzzyVariantEqual(actual, c.expected),
             qPrintable(QStringLiteral("got %1").arg(actual.toString())));
    QCOMPARE(log.events, c.events);
}

// The same indexing scheme as setter_data, applied to kLockCases.
void TestState::detailLock_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kLockCases)); ++i)
        QTest::newRow(kLockCases[i].name) << i;
}

void TestState::detailLock()
{
    QFETCH(int, index);
    const LockCase &c = kLockCases[index];
    ImageTilerState s;
    c.prepare(s);
    SignalLog log(&s);
    c.act(s);
    // qFuzzyCompare is relative, which works here because every expected detail in the lock table
    // is nonzero.
    QVERIFY2(qFuzzyCompare(s.detailMm(), c.detail), qPrintable(QString::number(s.detailMm())));
    QVERIFY2(fuzzyVariantEqual(s.overallSizeMm(), c.overall),
             qPrintable(QStringLiteral("%1 x %2")
                            .arg(s.overallSizeMm().width())
                            .arg(s.overallSizeMm().height())));
    QCOMPARE(log.events, c.events);
}

// Modes are passed as ints: 0 is ByPieceSize, 1 uses the rows and columns as set, 2 is
// Checkerboard, and 7 is out of range. A refused mode leaves the default ByPieceSize in place, so
// the 5 x 5 rows and columns in the mode-7 row are ignored.
void TestState::effectiveGrid_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSizeF>("overall");
    QTest::addColumn<QSizeF>("piece");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("total");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("expectedCols");
    QTest::addColumn<int>("expectedRows");

    const QSizeF o(600, 300), p(200, 200);
    const QSize none;
    // By piece size, each axis is the print divided by the piece, rounded up: 600 / 200 = 3
    // columns and 300 / 200 = 1.5 → 2 rows. Likewise 600 / 199.9 ≈ 3.0015 → 4, and a 1e-300 piece
    // gives about 6e302, which is capped at INT_MAX.
    QTest::newRow("piece size: even division") << 0 << o << p << 1 << 1 << 32 << none << 3 << 2;
    QTest::newRow("piece size: just under a third") << 0 << o << QSizeF(199.9, 200) << 1 << 1
                                                    << 32 << none << 4 << 2;
    QTest::newRow("piece size: larger than the print") << 0 << o << QSizeF(1000, 1000) << 1 << 1
                                                       << 32 << none << 1 << 1;
    QTest::newRow("piece size: tiny piece saturates") << 0 << o << QSizeF(1e-300, 1e-300) << 1
                                                      << 1 << 32 << none
                                                      << std::numeric_limits<int>::max()
                                                      << std::numeric_limits<int>::max();
    QTest::newRow("unknown mode acts as piece size") << 7 << o << p << 5 << 5 << 32 << none << 3
                                                     << 2;
    QTest::newRow("grid count") << 1 << o << p << 3 << 5 << 32 << none << 5 << 3;
    // Checkerboard ignores rows and cols. The expected grids put 32 tiles in 6 x 6, 10 tiles in 3
    // columns by 4 rows, and INT_MAX tiles in 46341 x 46341, where 46341 is the ceiling of the
    // square root of INT_MAX. A 2:1 image widens the grid to 8 columns by 4 rows, and a 1:2 image
    // gives 4 by 8.
    QTest::newRow("checkerboard: no image") << 2 << o << p << 9 << 9 << 32 << none << 6 << 6;
    QTest::newRow("checkerboard: one tile") << 2 << o << p << 1 << 1 << 1 << none << 1 << 1;
    QTest::newRow("checkerboard: tall image") << 2 << o << p << 1 << 1 << 32 << QSize(100, 200)
                                              << 4 << 8;
    QTest::newRow("checkerboard: wide image") << 2 << o << p << 1 << 1 << 32 << QSize(200, 100)
                                              << 8 << 4;
    QTest::newRow("checkerboard: 10 tiles square") << 2 << o << p << 1 << 1 << 10 << none << 3
                                                   << 4;
    QTest::newRow("checkerboard: largest count") << 2 << o << p << 1 << 1
                                                 << std::numeric_limits<int>::max() << none
                                                 << 46341 << 46341;
}

void TestState::effectiveGrid()
{
    QFETCH(int, mode);
    QFETCH(QSizeF, overall);
    QFETCH(QSizeF, piece);
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(int, total);
    QFETCH(QSize, image);
    QFETCH(int, expectedCols);
    QFETCH(int, expectedRows);

    ImageTilerState s;
    // With the lock off, the size set below is stored as given and leaves the detail alone, as the
    // unlocked lock cases show.
    s.setDetailLocked(false);
    if (image.isValid())
        s.setImage(imageOfSize(image.width(), image.height()), false);
    s.setOverallSizeMm(overall);
    s.setPieceSizeMm(piece);
    s.setRows(rows);
    s.setCols(cols);
    s.setCheckerTotalTiles(total);
    // The mode is set last, after every input it reads.
    s.setSplitMode(Mode(mode));
    QCOMPARE(s.effectiveCols(), expectedCols);
    QCOMPARE(s.effectiveRows(), expectedRows);
    // checkerRowCount is expected to equal effectiveRows in every mode in the table.
    QCOMPARE(s.checkerRowCount(), expectedRows);
}

// The expected sizes match a layout 2 × perRow − 1 cells wide, plus one cell when there is more
// than one row, with the rows stacked directly. Four per row over 8 rows gives 8 × 50 = 400 by 8 ×
// 50 = 400. One row of 4 gives 7 × 50 = 350. Spacing goes between neighbouring cells: one per row
// over 3 rows gives 2 × 50 + 5 = 105 by 3 × 40 + 2 × 2 = 124. Three per row over 2 rows gives 6 ×
// 10 + 5 × 1 = 65 by 2 × 20 + 3 = 43.
void TestState::checkerAssemblySize_data()
{
    QTest::addColumn<QSizeF>("tile");
    QTest::addColumn<int>("perRow");
    QTest::addColumn<int>("total");
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::addColumn<QSizeF>("expected");

    QTest::newRow("8 rows of 4") << QSizeF(50, 50) << 4 << 32 << 0.0 << 0.0 << QSizeF(400, 400);
    QTest::newRow("a single row") << QSizeF(50, 50) << 4 << 4 << 0.0 << 0.0 << QSizeF(350, 50);
    QTest::newRow("one per row with gaps") << QSizeF(50, 40) << 1 << 3 << 5.0 << 2.0
                                           << QSizeF(105, 124);
    QTest::newRow("partial last row with gaps") << QSizeF(10, 20) << 3 << 4 << 1.0 << 3.0
                                                << QSizeF(65, 43);
}

void TestState::checkerAssemblySize()
{
    QFETCH(QSizeF, tile);
    QFETCH(int, perRow);
    QFETCH(int, total);
    QFETCH(double, sx);
    QFETCH(double, sy);
    QFETCH(QSizeF, expected);

    ImageTilerState s;
    // The overall size serves as the size of one tile here, as in the checkerboard lock cases. The
    // mode stays at its default.
    s.setOverallSizeMm(tile);
    s.setCheckerMaxPerRow(perRow);
    s.setCheckerTotalTiles(total);
    // Sets X and then Y in one call, as the spacing-both setter case shows.
    s.setTileSpacingMm(sx, sy);
    QCOMPARE(s.checkerAssemblySizeMm(), expected);
}

// 10000 dots per metre is 0.1 mm per pixel, so 300 x 600 px suggests 30 x 60 mm. With -1, the
// expected 25.4 x 50.8 is 300 and 600 px at 300 pixels per 25.4 mm inch.
void TestState::suggestedSize_data()
{
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<int>("dpm");
    QTest::addColumn<QSizeF>("expected");

    QTest::newRow("resolution stored") << QSize(300, 600) << 10000 << QSizeF(30, 60);
    QTest::newRow("no resolution: 300 dpi") << QSize(300, 600) << -1 << QSizeF(25.4, 50.8);
}

void TestState::suggestedSize()
{
    QFETCH(QSize, pixels);
    QFETCH(int, dpm);
    QFETCH(QSizeF, expected);

    ImageTilerState s;
    // With no image there is no pixel size to base a suggestion on, so the result is invalid.
    QVERIFY(!s.suggestedOverallSizeMm().isValid());
    QImage image = imageOfSize(pixels.width(), pixels.height());
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    s.setImage(image, false);
    QVERIFY(fuzzyVariantEqual(s.suggestedOverallSizeMm(), expected));
}

// The 1000 x 500 image is at 0.1 mm per pixel. A locked model sizes it at detail 0.2, giving 200 x
// 100, while an unlocked one uses the stored resolution, giving 100 x 50. Passing false for
// update, or giving a null image, keeps 600 x 300 and emits only the image signal.
void TestState::setImageUpdatesSize_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("nullImage");
    QTest::addColumn<QSizeF>("expected");
    QTest::addColumn<QStringList>("events");

    // When a new image resizes the print, the image signal comes first, then the size and the
    // grid.
    const QStringList sized{"image", "overall", "rowsCols"};
    QTest::newRow("locked: size from detail") << true << true << false << QSizeF(200, 100)
                                              << sized;
    QTest::newRow("unlocked: size from resolution") << false << true << false
                                                    << QSizeF(100, 50) << sized;
    QTest::newRow("no update: size kept") << true << false << false << QSizeF(600, 300)
                                          << QStringList{"image"};
    QTest::newRow("null image: size kept") << true << true << true << QSizeF(600, 300)
                                           << QStringList{"image"};
}

void TestState::setImageUpdatesSize()
{
    QFETCH(bool, locked);
    QFETCH(bool, update);
    QFETCH(bool, nullImage);
    QFETCH(QSizeF, expected);
    QFETCH(QStringList, events);

    ImageTilerState s;
    s.setDetailLocked(locked);
    QImage image;
    if (!nullImage) {
        image = imageOfSize(1000, 500);
        image.setDotsPerMeterX(10000); // 0.1 mm per pixel
        image.setDotsPerMeterY(10000);
    }
    // The log starts after the lock is set, so a lock change cannot appear in events.
    SignalLog log(&s);
    s.setImage(image, update);
    QVERIFY(fuzzyVariantEqual(s.overallSizeMm(), expected));
    // The detail is expected to stay 0.2 in every row, including locked rows where the size
    // follows the image.
    QCOMPARE(s.detailMm(), 0.2);
    QCOMPARE(log.events, events);

    // The same image again still announces itself, and nothing else changes.
    log.events.clear();
    s.setImage(image, update);
    QCOMPARE(log.events, QStringList{"image"});
}

// The first image fixes the reference size, and the splits are set against it. The second image
// rescales each list by its own axis ratio: 500 × 2000 / 1000 = 1000. Halved, 10 and 11 become 5
// and 5.5 and end as a single 5. Edge positions come back at 1 and 499, inside a 500 px side. The
// result is sorted: 700, 100 and 300 doubled give 200, 600, 1400.
void TestState::splitRescaling_data()
{
    QTest::addColumn<QSize>("source"); // invalid: fresh model without a reference size
    QTest::addColumn<QList<int>>("vertical");
    QTest::addColumn<QList<int>>("horizontal");
    QTest::addColumn<QSize>("next");
    QTest::addColumn<QList<int>>("expectedVertical");
    QTest::addColumn<QList<int>>("expectedHorizontal");
    QTest::addColumn<QStringList>("events");

    const QList<int> none;
    // Each rescaled list emits manualSplits before image. A 1 px wide target, an unchanged size or
    // a missing reference image leaves the lists as they were and emits only image.
    const QStringList one{"manualSplits", "image"};
    QTest::newRow("double width") << QSize(1000, 500) << QList<int>{500} << none
                                  << QSize(2000, 500) << QList<int>{1000} << none << one;
    QTest::newRow("neighbours collapse") << QSize(1000, 500) << QList<int>{10, 11} << none
                                         << QSize(500, 500) << QList<int>{5} << none << one;
    QTest::newRow("edges move inside") << QSize(1000, 500) << QList<int>{0, 1000} << none
                                       << QSize(500, 500) << QList<int>{1, 499} << none << one;
    QTest::newRow("result sorted") << QSize(1000, 500) << QList<int>{700, 100, 300} << none
                                   << QSize(2000, 500) << QList<int>{200, 600, 1400} << none
                                   << one;
    QTest::newRow("both axes") << QSize(1000, 500) << QList<int>{250} << QList<int>{250}
                               << QSize(500, 250) << QList<int>{125} << QList<int>{125}
                               << QStringList{"manualSplits", "manualSplits", "image"};
    QTest::newRow("height only changes") << QSize(1000, 500) << QList<int>{250}
                                         << QList<int>{100} << QSize(1000, 1000)
                                         << QList<int>{250} << QList<int>{200} << one;
    QTest::newRow("one pixel wide target keeps splits") << QSize(1000, 500) << QList<int>{500}
                                                        << none << QSize(1, 500)
                                                        << QList<int>{500} << none
                                                        << QStringList{"image"};
    QTest::newRow("same size keeps unsorted splits") << QSize(1000, 500) << QList<int>{9, 3}
                                                     << none << QSize(1000, 500)
                                                     << QList<int>{9, 3} << none
                                                     << QStringList{"image"};
    QTest::newRow("no reference size keeps splits") << QSize() << QList<int>{500} << none
                                                    << QSize(2000, 500) << QList<int>{500}
                                                    << none << QStringList{"image"};
}

void TestState::splitRescaling()
{
    QFETCH(QSize, source);
    QFETCH(QList<int>, vertical);
    QFETCH(QList<int>, horizontal);
    QFETCH(QSize, next);
    QFETCH(QList<int>, expectedVertical);
    QFETCH(QList<int>, expectedHorizontal);
    QFETCH(QStringList, events);

    ImageTilerState s;
    // A first image is loaded only for a valid source size. Without it, the model has no reference
    // size.
    if (source.isValid())
        s.setImage(imageOfSize(source.width(), source.height()), false);
    s.setManualVerticalSplitsPx(vertical);
    s.setManualHorizontalSplitsPx(horizontal);

    // Logging starts after the splits are set, so only the signals from the second image are
    // compared.
    SignalLog log(&s);
    s.setImage(imageOfSize(next.width(), next.height()), false);
    QCOMPARE(s.manualVerticalSplitsPx(), expectedVertical);
    QCOMPARE(s.manualHorizontalSplitsPx(), expectedHorizontal);
    // The new image's pixel size becomes the reference for the next rescale.
    QCOMPARE(s.sourceImageSizePx(), next);
    QCOMPARE(log.events, events);
}

// Manual splits count only when the option is on and at least one of the two lists is non-empty.
// Either axis is enough.
void TestState::hasManualSplits()
{
    ImageTilerState s;
    s.setManualHorizontalSplitsPx({10});
    QVERIFY(!s.hasManualSplits()); // lists alone do not count while the option is off
    s.setUseManualSplits(true);
    QVERIFY(s.hasManualSplits());
    s.setManualHorizontalSplitsPx({});
    QVERIFY(!s.hasManualSplits());
    s.setManualVerticalSplitsPx({3});
    QVERIFY(s.hasManualSplits());
}

void TestState::properties()
{
    // The dialog and the host reach the model through the meta-object system as well.
    ImageTilerState s;
    QSignalSpy modeSpy(&s, &ImageTilerState::splitModeChanged);
    // setProperty returns true for a property the meta-object can write. The enum goes through
    // fromValue so the variant carries the property's own type.
    QVERIFY(s.setProperty("splitMode", QVariant::fromValue(Mode::Checkerboard)));
    QCOMPARE(s.splitMode(), Mode::Checkerboard);
    // The property path emits the same change signal as the direct setter.
    QCOMPARE(modeSpy.count(), 1);
    QVERIFY(s.setProperty("rows", 4));
    QCOMPARE(s.property("rows").toInt(), 4);
    s.setImage(imageOfSize(30, 20), false);
    QCOMPARE(s.property("imagePixelSize").toSize(), QSize(30, 20));
    // imagePixelSize has no writer, so setProperty is expected to return false.
    QVERIFY(!s.setProperty("imagePixelSize", QSize(1, 1))); // read only
}

// Runs the tests under a QCoreApplication with no GUI. The moc include below compiles the
// meta-object code for TestState, which is declared in this file.
QTEST_GUILESS_MAIN(TestState)
#include "tst_state.moc"
