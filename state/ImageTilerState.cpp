/*
 * Holds one project's tiling settings: the image, overall and piece sizes, rows and columns, the
 * split mode, detail, bevel, spacing, manual splits, checkerboard options, print-file options,
 * filaments and printer bed. Most setters reject unusable input, return early when nothing changes
 * and emit a change signal, so listeners only hear real edits. cutSettings() gathers the members
 * into a GridLayout::CutSettings, which planCut and the derived queries use. The detail lock ties
 * overall size, detail and image width together through setOverallSizeMm, setDetailMm,
 * setDetailLocked and setImage. toJson writes a versioned block, and fromJson sends each key back
 * through the setters, so loaded values pass the same guards as edits.
 */
#include "state/ImageTilerState.h"

#include "geometry/BedFit.h"
#include "host/JsonUtils.h"
#include "state/PrinterBeds.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Upper bound of the range check in jsonToInt.
constexpr int kIntMax = std::numeric_limits<int>::max();
// Highest relief level a host's height map can have.
constexpr int kMaxFilamentLevel = 65535;

// qFuzzyCompare compares relatively, so sizes that differ only by floating-point rounding count as
// unchanged and the setters emit nothing for them.
bool fuzzyEqual(const QSizeF &a, const QSizeF &b)
{
    return qFuzzyCompare(a.width(), b.width()) && qFuzzyCompare(a.height(), b.height());
}

// A NaN fails both tests because every comparison with it is false, and an infinity fails
// std::isfinite.
bool isPositiveFinite(double v)
{
    return std::isfinite(v) && v > 0.0;
}

bool isUsableSize(const QSizeF &size)
{
    return isPositiveFinite(size.width()) && isPositiveFinite(size.height());
}

// A whole number inside the int range, else `fallback` (wrong type, fraction, too big, NaN).
int jsonToInt(const QJsonValue &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    // The range is checked before the cast because converting a double outside the int range to
    // int is undefined behaviour.
    if (!std::isfinite(d) || d != std::floor(d) || d < double(std::numeric_limits<int>::min())
        || d > double(kIntMax))
        return fallback;
    return int(d);
}

double jsonToDouble(const QJsonValue &value, double fallback)
{
    return value.isDouble() ? value.toDouble() : fallback;
}

bool jsonToBool(const QJsonValue &value, bool fallback)
{
    return value.isBool() ? value.toBool() : fallback;
}

// A missing key or a value that is not an array gives an empty list. fromJson hands that to the
// setters, so a block without splits clears the stored ones.
QList<int> jsonToSplitList(const QJsonObject &data, const QString &key)
{
    QList<int> list;
    const QJsonValue value = data.value(key);
    if (!value.isArray())
        return list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    // Entries that are no whole pixel position ("x", null, 3.5, 1e12) are dropped: turned into
    // 0 they would become lines on the image's edge.
    constexpr int kUnusable = std::numeric_limits<int>::min();
    for (const QJsonValue &element : array) {
        const int v = jsonToInt(element, kUnusable);
        if (v != kUnusable)
            list.append(v);
    }
    return list;
}

QJsonArray splitListToJson(const QList<int> &list)
{
    QJsonArray array;
    for (int v : list)
        array.append(v);
    return array;
}

// Maps split positions from an extent of `from` pixels to one of `to` pixels, keeps them inside
// (0, to) and drops positions that collapse onto a neighbour.
QList<int> rescaleSplits(const QList<int> &splits, int from, int to)
{
    // from <= 0 would divide by zero, and to <= 1 leaves no interior pixel position at all. In
    // these cases the list comes back unchanged.
    if (splits.isEmpty() || from <= 0 || to <= 1)
        return splits;
    QList<int> scaled;
    scaled.reserve(splits.size());
    for (int v : splits) {
        double p = std::round(double(v) / double(from) * double(to));
        // Clamping into [1, to - 1] keeps a line off both image edges. A split at 399 of 400
        // scaled to 200 px becomes 199, not 200.
        p = std::min(p, double(to - 1));
        p = std::max(p, 1.0);
        scaled.append(int(p));
    }
    // Thinning compares each value only with the last one kept, so the list must be sorted.
    // Clamping can also push several positions onto the same end value.
    std::sort(scaled.begin(), scaled.end());
    QList<int> thinned;
    thinned.reserve(scaled.size());
    for (int v : scaled) {
        // A position at most 1 px past the last kept one would give a tile 1 px wide or less, so
        // it is dropped and the first of the pair stays.
        if (thinned.isEmpty() || v - thinned.last() > 1)
            thinned.append(v);
    }
    return thinned;
}

// These keys are shared by toJson and fromJson and are read and written through JsonUtils as
// sizes.
const QString kOverallSizeKey = QStringLiteral("overallSizeMm");
const QString kBedSizeKey = QStringLiteral("bedSizeMm");
const QString kPieceSizeKey = QStringLiteral("pieceSizeMm");

} // namespace

// clampState() makes the member initial values meet the same limits the setters keep: at least one
// row and one column, and a positive piece size.
ImageTilerState::ImageTilerState(QObject *parent)
    : QObject(parent)
{
    clampState();
}

ImageTilerState::~ImageTilerState() = default;

// --- Derived queries -----------------------------------------------------------------------

QSize ImageTilerState::imagePixelSize() const
{
    // Without an image the size is an invalid QSize, which cutSettings passes on to GridLayout.
    return m_image.isNull() ? QSize() : m_image.size();
}

int ImageTilerState::effectiveCols() const
{
    // The count comes from GridLayout's view of the whole cut, not from the stored m_cols.
    // Settings such as the split mode and the piece size therefore feed into it.
    return GridLayout::effectiveGrid(cutSettings()).width();
}

int ImageTilerState::effectiveRows() const
{
    return GridLayout::effectiveGrid(cutSettings()).height();
}

int ImageTilerState::checkerRowCount() const
{
    // The checkerboard's row count is the same effective row count GridLayout derives.
    return effectiveRows();
}

QSizeF ImageTilerState::checkerAssemblySizeMm() const
{
    // With an image the board's own cut says it (tiles snapped to whole pixels, a short last
    // row, Skip First); without one, the full rows of Max Per Row are estimated.
    if (!m_image.isNull()) {
        GridLayout::CutSettings settings = cutSettings();
        settings.mode = GridLayout::CutMode::Checkerboard;
        // The mode is forced to Checkerboard, so the result is the board's assembly even while
        // another mode is selected.
        const GridLayout::CutPlan plan = GridLayout::planCut(settings);
        if (!plan.tiles.isEmpty())
            return plan.assemblySizeMm;
    }
    // The counts are widened to qint64 so that total + perRow - 1 cannot overflow when the total
    // is near the int maximum.
    const qint64 perRow = std::max(1, m_checkerMaxPerRow);
    const qint64 total = std::max(1, m_checkerTotalTiles);
    // This is ceiling division: 32 tiles at 4 per row give 8 rows, and 33 give 9.
    const qint64 rowCount = std::max<qint64>(1, (total + perRow - 1) / perRow);
    const double w = m_overallSizeMm.width();
    const double h = m_overallSizeMm.height();
    const double sx = m_tileSpacingXmm;
    const double sy = m_tileSpacingYmm;

    // Tiles of a row stand on every second position; odd rows shift by one position.
    const double rowWidth = w + (perRow > 1 ? 2.0 * (w + sx) * double(perRow - 1) : 0.0);
    // For example, 4 per row with w = 100 and sx = 0 gives rowWidth = 100 + 2·100·3 = 700. With
    // more than one row, the shifted odd rows widen the board to 800.
    const double width = rowCount == 1 ? rowWidth : std::max(rowWidth, rowWidth + w + sx);
    // Rows stack with one Y gap between neighbours. Eight rows of height h take 8h + 7·sy.
    const double height = double(rowCount) * h + double(std::max<qint64>(rowCount - 1, 0)) * sy;
    return QSizeF(width, height);
}

QSizeF ImageTilerState::suggestedOverallSizeMm() const
{
    return mmFromDpm(m_image);
}

double ImageTilerState::bevelMm() const
{
    // The bevel is stored in detail units, so 1.5 units at 0.2 mm detail give 0.3 mm.
    return m_bevelUnits * m_detailMm;
}

bool ImageTilerState::hasManualSplits() const
{
    // Manual splits count only when they are switched on and at least one of the two lists holds a
    // position.
    return m_useManualSplits
        && (!m_manualVerticalSplitsPx.isEmpty() || !m_manualHorizontalSplitsPx.isEmpty());
}

GridLayout::CutSettings ImageTilerState::cutSettings() const
{
    GridLayout::CutSettings c;
    c.imageSizePx = imagePixelSize();
    // CutMode is built from SplitMode's integer value, so the two enums must keep the same
    // numbering.
    c.mode = GridLayout::CutMode(int(m_splitMode));
    c.overallSizeMm = m_overallSizeMm;
    c.pieceSizeMm = m_pieceSizeMm;
    c.rows = m_rows;
    c.cols = m_cols;
    c.detailMm = m_detailMm;
    c.tileSpacingXmm = m_tileSpacingXmm;
    c.tileSpacingYmm = m_tileSpacingYmm;
    c.destructiveSpacing = m_destructiveSpacing;
    c.useManualSplits = m_useManualSplits;
    c.verticalSplitsPx = m_manualVerticalSplitsPx;
    c.horizontalSplitsPx = m_manualHorizontalSplitsPx;
    c.checkerMaxPerRow = m_checkerMaxPerRow;
    c.checkerTotalTiles = m_checkerTotalTiles;
    c.checkerSkipFirst = m_checkerSkipFirst;
    c.checkerRotate90 = m_checkerRotate90;
    c.checkerImageOffset = m_checkerImageOffset;
    c.checkerBordersEnabled = m_checkerBordersEnabled;
    return c;
}

GridLayout::CutPlan ImageTilerState::cutPlan() const
{
    return GridLayout::planCut(cutSettings());
}

void ImageTilerState::keepModeSetup()
{
    // Only the slot of the current mode is written. Switching modes can then bring back each
    // mode's own size, detail, spacing and bevel.
    ModeSetup &slot = m_splitMode == SplitMode::Checkerboard ? m_checkerSetup : m_gridSetup;
    slot.valid = true;
    slot.mode = m_splitMode;
    slot.overallSizeMm = m_overallSizeMm;
    slot.detailMm = m_detailMm;
    slot.tileSpacingXmm = m_tileSpacingXmm;
    slot.tileSpacingYmm = m_tileSpacingYmm;
    slot.bevelEnabled = m_bevelEnabled;
    slot.bevelUnits = m_bevelUnits;
}

ImageTilerState::ModeSetup ImageTilerState::keptModeSetup(bool checkerboard) const
{
    return checkerboard ? m_checkerSetup : m_gridSetup;
}

void ImageTilerState::applyModeSetup(const ModeSetup &setup)
{
    // A slot that was never kept changes nothing.
    if (!setup.valid)
        return;
    // The detail is set before the size. With the lock on, setDetailMm rewrites the size, and
    // setting the kept size afterwards makes that size stay while the detail is derived from it
    // again.
    setDetailMm(setup.detailMm);
    setOverallSizeMm(setup.overallSizeMm);
    setTileSpacingXmm(setup.tileSpacingXmm);
    setTileSpacingYmm(setup.tileSpacingYmm);
    setBevelEnabled(setup.bevelEnabled);
    setBevelUnits(setup.bevelUnits);
}

bool ImageTilerState::hasBed() const
{
    // A bed exists exactly when its size is valid. clearBed stores an invalid QSizeF().
    return m_bedSizeMm.isValid();
}

QSizeF ImageTilerState::bedUsableAreaMm() const
{
    // Without a bed the usable area is an empty QSizeF().
    return hasBed() ? BedFit::usableAreaMm(m_bedSizeMm, m_bedMarginMm) : QSizeF();
}

// For example, a 3000 px wide image at 11811 dots per metre gives 1000 / 11811 · 3000 ≈ 254 mm.
// Without a stored resolution the fallback gives the same 3000 · 25.4 / 300 = 254 mm.
QSizeF ImageTilerState::mmFromDpm(const QImage &image)
{
    if (image.isNull())
        return QSizeF();
    const double w = image.width();
    const double h = image.height();
    const int dx = image.dotsPerMeterX();
    const int dy = image.dotsPerMeterY();
    if (dx > 0 && dy > 0)
        return QSizeF(1000.0 / dx * w, 1000.0 / dy * h);
    // No resolution stored: assume 300 dpi.
    return QSizeF(w * 25.4 / 300.0, h * 25.4 / 300.0);
}

// --- Setters -------------------------------------------------------------------------------

void ImageTilerState::setOverallSizeMm(const QSizeF &size)
{
    // A NaN passes a "<= 0" test and would poison every later computation; refuse it too.
    if (!isUsableSize(size) || fuzzyEqual(size, m_overallSizeMm))
        return;
    // rowsColsChanged is emitted too, because the derived grid can depend on the overall size.
    m_overallSizeMm = size;
    clampState();
    emit overallSizeMmChanged();
    emit rowsColsChanged();

    // Lock: the detail follows the new size (the size is not recomputed in turn).
    if (!m_detailLocked || m_image.isNull())
        return;
    // detailFromTileSize writes m_detailMm directly instead of calling setDetailMm. Calling that
    // setter would set the size again and start a loop between the two setters.
    detailFromTileSize();
}

void ImageTilerState::detailFromTileSize()
{
    // The width check keeps the division below from dividing by zero.
    if (m_image.isNull() || m_image.width() <= 0)
        return;
    double w = m_overallSizeMm.width();
    // In checkerboard mode the size is one tile, so the image width spans the columns. A 150 mm
    // tile times 4 columns over 3000 px gives a detail of 0.2 mm.
    if (m_splitMode == SplitMode::Checkerboard)
        w *= effectiveCols();
    const double detail = w / double(m_image.width());
    if (isPositiveFinite(detail) && !qFuzzyCompare(detail, m_detailMm)) {
        m_detailMm = detail;
        emit detailMmChanged();
    }
}

void ImageTilerState::setPieceSizeMm(const QSizeF &size)
{
    // A NaN, zero, negative or unchanged size is ignored. rowsColsChanged follows because
    // piece-size mode derives its grid from this size.
    if (!isUsableSize(size) || fuzzyEqual(size, m_pieceSizeMm))
        return;
    m_pieceSizeMm = size;
    clampState();
    emit pieceSizeMmChanged();
    emit rowsColsChanged();
}

void ImageTilerState::setRows(int rows)
{
    // Values below 1 become 1, so 0 or -3 asks for a single row.
    rows = std::max(1, rows);
    if (rows == m_rows)
        return;
    m_rows = rows;
    clampState();
    emit rowsColsChanged();
}

void ImageTilerState::setCols(int cols)
{
    cols = std::max(1, cols);
    if (cols == m_cols)
        return;
    m_cols = cols;
    clampState();
    emit rowsColsChanged();
}

void ImageTilerState::setSplitMode(SplitMode mode)
{
    // A number that names no mode (from a damaged or newer project) keeps the current one:
    // anything else would show one cut and export another.
    const int value = int(mode);
    // The check relies on ByPieceSize being the lowest SplitMode value and Checkerboard the
    // highest.
    if (value < int(SplitMode::ByPieceSize) || value > int(SplitMode::Checkerboard))
        return;
    if (mode == m_splitMode)
        return;
    m_splitMode = mode;
    emit splitModeChanged();
    emit rowsColsChanged();
}

void ImageTilerState::setDetailMm(double mm)
{
    // Zero, negative, NaN and infinite details are ignored, as is a value fuzzily equal to the
    // current one.
    if (!isPositiveFinite(mm) || qFuzzyCompare(mm, m_detailMm))
        return;
    m_detailMm = mm;
    emit detailMmChanged();

    // Lock: the size follows the new detail; in checkerboard mode it is the size of one tile.
    if (!m_detailLocked || m_image.isNull())
        return;
    double w = m_image.width() * m_detailMm;
    double h = m_image.height() * m_detailMm;
    // For example, a 3000 × 1500 px image at 0.2 mm with 4 columns and 2 rows gives a 150 × 150 mm
    // tile. setOverallSizeMm then derives 150 · 4 / 3000 = 0.2 mm again, so the loop ends.
    if (m_splitMode == SplitMode::Checkerboard) {
        // std::max(1, ...) keeps a zero count from dividing by zero.
        w /= std::max(1, effectiveCols());
        h /= std::max(1, effectiveRows());
    }
    setOverallSizeMm(QSizeF(w, h));
}

void ImageTilerState::setDetailLocked(bool locked)
{
    if (locked == m_detailLocked)
        return;
    m_detailLocked = locked;
    emit detailLockedChanged();

    if (!m_detailLocked || m_image.isNull())
        return;
    if (m_splitMode == SplitMode::Checkerboard) {
        // The size is one tile: it stays, and the detail becomes the one at which a cut
        // position is that wide (the rule a new size follows while locked).
        detailFromTileSize();
        return;
    }
    setOverallSizeMm(QSizeF(m_image.width() * m_detailMm, m_image.height() * m_detailMm));
}

void ImageTilerState::setOutputFormat(OutputFormat format)
{
    // Any other number, for example one read from a damaged project, leaves the format unchanged.
    if (format != OutputFormat::Stl && format != OutputFormat::ThreeMf
        && format != OutputFormat::Both)
        return; // not a format we write
    if (format == m_outputFormat)
        return;
    m_outputFormat = format;
    emit printFilesChanged();
}

void ImageTilerState::setProjectPackage(bool on)
{
    if (on == m_projectPackage)
        return;
    m_projectPackage = on;
    emit printFilesChanged();
}

void ImageTilerState::setPauseForColourSwaps(bool on)
{
    if (on == m_pauseForColourSwaps)
        return;
    m_pauseForColourSwaps = on;
    emit printFilesChanged();
}

void ImageTilerState::setUndersideLabels(bool on)
{
    if (on == m_undersideLabels)
        return;
    m_undersideLabels = on;
    emit printFilesChanged();
}

void ImageTilerState::setLabelDepthMm(double mm)
{
    if (!std::isfinite(mm))
        return;
    // Finite values outside the range are clamped rather than rejected, so 5.0 stores
    // kMaxLabelDepthMm when the limit is lower.
    mm = std::clamp(mm, kMinLabelDepthMm, kMaxLabelDepthMm);
    if (qFuzzyCompare(mm, m_labelDepthMm))
        return;
    m_labelDepthMm = mm;
    emit printFilesChanged();
}

void ImageTilerState::setMountingPockets(UndersidePocket::Kind kind)
{
    if (kind == m_mountingPockets)
        return;
    m_mountingPockets = kind;
    emit printFilesChanged();
}

void ImageTilerState::setPocketDiameterMm(double mm)
{
    if (!std::isfinite(mm))
        return;
    // The diameter is clamped to UndersidePocket's limits. The depth setter below works the same
    // way.
    mm = std::clamp(mm, UndersidePocket::kMinDiameterMm, UndersidePocket::kMaxDiameterMm);
    if (qFuzzyCompare(mm, m_pocketDiameterMm))
        return;
    m_pocketDiameterMm = mm;
    emit printFilesChanged();
}

void ImageTilerState::setPocketDepthMm(double mm)
{
    if (!std::isfinite(mm))
        return;
    mm = std::clamp(mm, UndersidePocket::kMinDepthMm, UndersidePocket::kMaxDepthMm);
    if (qFuzzyCompare(mm, m_pocketDepthMm))
        return;
    m_pocketDepthMm = mm;
    emit printFilesChanged();
}

void ImageTilerState::setPocketCount(int count)
{
    // Only 1, 2 or 4 pockets are accepted. pocketSettings passes the count itself as the Layout
    // value.
    if ((count != 1 && count != 2 && count != 4) || count == m_pocketCount)
        return;
    m_pocketCount = count;
    emit printFilesChanged();
}

void ImageTilerState::setSeamKeys(SeamKeys::Shape shape)
{
    if (shape == m_seamKeys)
        return;
    m_seamKeys = shape;
    emit printFilesChanged();
}

UndersidePocket::Settings ImageTilerState::pocketSettings() const
{
    UndersidePocket::Settings s;
    s.kind = m_mountingPockets;
    s.diameterMm = m_pocketDiameterMm;
    s.depthMm = m_pocketDepthMm;
    s.layout = UndersidePocket::Layout(m_pocketCount);
    return s;
}

void ImageTilerState::setFilaments(const QList<Filament> &filaments)
{
    // Any relief level a host may have: the export checks the list against the real relief.
    if (!filaments.isEmpty() && !Filaments::validate(filaments, kMaxFilamentLevel, nullptr))
        return;
    QList<Filament> upper = filaments;
    for (Filament &f : upper)
        f.color = f.color.toUpper();
    if (upper == m_filaments)
        return;
    m_filaments = upper;
    emit filamentsChanged();
}

void ImageTilerState::setSaveImageParts(bool on)
{
    if (on == m_saveImageParts)
        return;
    m_saveImageParts = on;
    emit saveImagePartsChanged();
}

void ImageTilerState::setBevelEnabled(bool on)
{
    if (on == m_bevelEnabled)
        return;
    m_bevelEnabled = on;
    emit bevelEnabledChanged();
}

void ImageTilerState::setBevelUnits(double units)
{
    if (std::isnan(units) || std::isinf(units))
        return;
    // NaN and infinity are ignored, and negative unit counts become 0.
    units = std::max(0.0, units);
    if (qFuzzyCompare(units, m_bevelUnits))
        return;
    m_bevelUnits = units;
    emit bevelUnitsChanged();
}

void ImageTilerState::setUseManualSplits(bool on)
{
    m_useManualSplits = on;
}

void ImageTilerState::setManualVerticalSplitsPx(const QList<int> &splits)
{
    // The whole list is compared, so setting the same positions again emits no
    // manualSplitsChanged.
    if (splits == m_manualVerticalSplitsPx)
        return;
    m_manualVerticalSplitsPx = splits;
    emit manualSplitsChanged();
}

void ImageTilerState::setManualHorizontalSplitsPx(const QList<int> &splits)
{
    if (splits == m_manualHorizontalSplitsPx)
        return;
    m_manualHorizontalSplitsPx = splits;
    emit manualSplitsChanged();
}

void ImageTilerState::setManualMirrorVertical(bool on)
{
    if (on == m_manualMirrorVertical)
        return;
    m_manualMirrorVertical = on;
    emit manualMirrorChanged();
}

void ImageTilerState::setMinTileSizeMm(double mm)
{
    if (!std::isfinite(mm))
        return;
    // Finite values are clamped into [0, kMaxMinTileSizeMm], and the exact comparison decides
    // whether anything changed.
    mm = std::clamp(mm, 0.0, kMaxMinTileSizeMm);
    if (mm == m_minTileSizeMm)
        return;
    m_minTileSizeMm = mm;
    emit minTileSizeMmChanged();
}

void ImageTilerState::setManualMirrorHorizontal(bool on)
{
    if (on == m_manualMirrorHorizontal)
        return;
    m_manualMirrorHorizontal = on;
    emit manualMirrorChanged();
}

void ImageTilerState::setTileSpacingXmm(double mm)
{
    if (std::isnan(mm) || std::isinf(mm))
        return;
    mm = mm > 0.0 ? mm : 0.0; // also turns -0 into 0
    if (mm == m_tileSpacingXmm)
        return;
    m_tileSpacingXmm = mm;
    // The signal carries the stored value, so a listener gets 0 for a negative input.
    emit tileSpacingXChanged(mm);
}

void ImageTilerState::setTileSpacingYmm(double mm)
{
    if (std::isnan(mm) || std::isinf(mm))
        return;
    mm = mm > 0.0 ? mm : 0.0;
    if (mm == m_tileSpacingYmm)
        return;
    m_tileSpacingYmm = mm;
    emit tileSpacingYChanged(mm);
}

void ImageTilerState::setTileSpacingMm(double xMm, double yMm)
{
    // This is two separate setter calls, so each axis that changes emits its own signal.
    setTileSpacingXmm(xMm);
    setTileSpacingYmm(yMm);
}

void ImageTilerState::setDestructiveSpacing(bool on)
{
    if (on == m_destructiveSpacing)
        return;
    m_destructiveSpacing = on;
    emit destructiveSpacingChanged(on);
}

void ImageTilerState::setCheckerMaxPerRow(int perRow)
{
    perRow = std::max(1, perRow);
    if (perRow == m_checkerMaxPerRow)
        return;
    m_checkerMaxPerRow = perRow;
    emit checkerboardChanged();
    // The per-row count changes the number of rows, hence rowsColsChanged as well. The total below
    // works the same way.
    emit rowsColsChanged();
}

void ImageTilerState::setCheckerTotalTiles(int total)
{
    total = std::max(1, total);
    if (total == m_checkerTotalTiles)
        return;
    m_checkerTotalTiles = total;
    emit checkerboardChanged();
    emit rowsColsChanged();
}

void ImageTilerState::setCheckerSkipFirst(bool on)
{
    if (on == m_checkerSkipFirst)
        return;
    m_checkerSkipFirst = on;
    emit checkerboardChanged();
}

void ImageTilerState::setCheckerRotate90(bool on)
{
    if (on == m_checkerRotate90)
        return;
    m_checkerRotate90 = on;
    emit checkerboardChanged();
}

void ImageTilerState::setCheckerBordersEnabled(bool on)
{
    if (on == m_checkerBordersEnabled)
        return;
    m_checkerBordersEnabled = on;
    emit checkerboardChanged();
}

void ImageTilerState::setCheckerImageOffset(int px)
{
    // Negative offsets become 0.
    px = std::max(0, px);
    if (px == m_checkerImageOffset)
        return;
    m_checkerImageOffset = px;
    emit checkerboardChanged();
}

void ImageTilerState::setHostProjectSizeMm(const QSizeF &size)
{
    m_hostProjectSizeMm = size;
}

void ImageTilerState::setImage(const QImage &image, bool updateOverallSize)
{
    m_image = image;
    // The splits are rescaled before imageChanged, so listeners already see positions that match
    // the new image. A null or empty image leaves the splits and their reference size as they are.
    if (!m_image.isNull() && !m_image.size().isEmpty())
        syncManualSplitsToImageSize();
    emit imageChanged();

    if (!updateOverallSize)
        return;
    // With the lock on, the size is width · detail, including in checkerboard mode. Otherwise the
    // image's stored resolution decides.
    if (m_detailLocked && !m_image.isNull()) {
        setOverallSizeMm(QSizeF(m_image.width() * m_detailMm, m_image.height() * m_detailMm));
        return;
    }
    const QSizeF physical = mmFromDpm(m_image);
    // A null image gives an empty size, so the current overall size stays.
    if (physical.width() > 0 && physical.height() > 0)
        setOverallSizeMm(physical);
}

void ImageTilerState::setBed(const QString &name, const QSizeF &sizeMm)
{
    // An unusable size leaves the current bed and name as they are.
    if (!PrinterBeds::isUsableSize(sizeMm))
        return;
    // Runs of whitespace collapse to single spaces, and the name is cut to
    // PrinterBeds::MaxNameLength. The same name and size then emit nothing.
    const QString trimmed = name.simplified().left(PrinterBeds::MaxNameLength);
    if (trimmed == m_bedName && hasBed() && fuzzyEqual(sizeMm, m_bedSizeMm))
        return;
    m_bedName = trimmed;
    m_bedSizeMm = sizeMm;
    emit bedChanged();
}

void ImageTilerState::clearBed()
{
    // With neither a bed nor a name there is nothing to clear and no signal.
    if (!hasBed() && m_bedName.isEmpty())
        return;
    m_bedName.clear();
    m_bedSizeMm = QSizeF();
    emit bedChanged();
}

void ImageTilerState::setFilamentDiameterMm(double mm)
{
    // The diameter must lie between 1 and 4 mm, so 2.85 is accepted and 0.5 is not. The negated
    // test also turns away NaN.
    if (!(mm >= 1.0 && mm <= 4.0) || mm == m_filamentDiameterMm)
        return;
    m_filamentDiameterMm = mm;
    emit filamentMaterialChanged();
}

void ImageTilerState::setPurgeMmPerSwap(double mm)
{
    // Accepts 0 to 2000 mm of purge per swap. NaN fails the negated range test.
    if (!(mm >= 0.0 && mm <= 2000.0) || mm == m_purgeMmPerSwap)
        return;
    m_purgeMmPerSwap = mm;
    emit filamentMaterialChanged();
}

void ImageTilerState::setBedMarginMm(double mm)
{
    // PrinterBeds decides which margins are usable, and the margin emits bedChanged like the bed
    // itself.
    if (!PrinterBeds::isUsableMargin(mm) || mm == m_bedMarginMm)
        return;
    m_bedMarginMm = mm;
    emit bedChanged();
}

void ImageTilerState::syncManualSplitsToImageSize()
{
    const QSize newSize = m_image.size();
    // An empty reference size, after fromJson found none or before the first image, is replaced by
    // the image's size without moving any line.
    if (m_sourceImageSizePx.isEmpty()) {
        // Splits of unknown origin: adopt the image as their reference without moving them.
        m_sourceImageSizePx = newSize;
        return;
    }
    if (m_sourceImageSizePx == newSize)
        return;
    // For example, a vertical split at 1000 px with the reference going from 4000 to 2000 px wide
    // moves to 500 px. It goes through the setter, so manualSplitsChanged is emitted.
    const QSize oldSize = m_sourceImageSizePx;
    if (!m_manualVerticalSplitsPx.isEmpty() && oldSize.width() > 0)
        setManualVerticalSplitsPx(
            rescaleSplits(m_manualVerticalSplitsPx, oldSize.width(), newSize.width()));
    if (!m_manualHorizontalSplitsPx.isEmpty() && oldSize.height() > 0)
        setManualHorizontalSplitsPx(
            rescaleSplits(m_manualHorizontalSplitsPx, oldSize.height(), newSize.height()));
    // The reference is updated last, so a second call with the same image finds equal sizes and
    // does nothing.
    m_sourceImageSizePx = newSize;
}

void ImageTilerState::clampState()
{
    // Only rows, columns and piece size are repaired here. The overall size is guarded by its
    // setter alone.
    m_rows = std::max(1, m_rows);
    m_cols = std::max(1, m_cols);
    // Written as "not > 0" so that a NaN component is replaced as well.
    if (!(m_pieceSizeMm.width() > 0))
        m_pieceSizeMm.setWidth(1.0);
    if (!(m_pieceSizeMm.height() > 0))
        m_pieceSizeMm.setHeight(1.0);
}

// --- Persistence ---------------------------------------------------------------------------

QString ImageTilerState::jsonBlockName() const
{
    // The name and version identify this block among the host's stored project data.
    return QStringLiteral("GrandloomState");
}

int ImageTilerState::jsonVersion() const
{
    return 1;
}

void ImageTilerState::restoreDefaults()
{
    // The members are written directly, so no change signal is emitted. Listeners that show the
    // state must reread it afterwards.
    m_image = QImage();
    m_overallSizeMm = QSizeF(600.0, 300.0);
    m_pieceSizeMm = QSizeF(200.0, 200.0);
    m_rows = 1;
    m_cols = 1;
    m_splitMode = SplitMode::ByPieceSize;
    m_detailMm = 0.2;
    m_detailLocked = true;
    m_saveImageParts = false;
    m_bevelEnabled = true;
    m_bevelUnits = 1.5;
    m_outputFormat = OutputFormat::Stl;
    m_projectPackage = false;
    m_pauseForColourSwaps = false;
    m_undersideLabels = false;
    m_labelDepthMm = 0.4;
    m_mountingPockets = UndersidePocket::Kind::None;
    m_pocketDiameterMm = 6.2;
    m_pocketDepthMm = 3.2;
    m_pocketCount = 4;
    m_seamKeys = SeamKeys::Shape::None;
    m_filaments.clear();
    m_useManualSplits = false;
    m_manualVerticalSplitsPx.clear();
    m_manualHorizontalSplitsPx.clear();
    m_manualMirrorVertical = false;
    m_manualMirrorHorizontal = false;
    m_minTileSizeMm = kDefaultMinTileSizeMm;
    m_tileSpacingXmm = 0.0;
    m_tileSpacingYmm = 0.0;
    m_destructiveSpacing = false;
    m_checkerMaxPerRow = 4;
    m_checkerTotalTiles = 32;
    m_checkerSkipFirst = false;
    m_checkerRotate90 = false;
    m_checkerBordersEnabled = true;
    m_checkerImageOffset = 0;
    m_loadedProjectState = false;
    m_gridSetup = ModeSetup();
    m_checkerSetup = ModeSetup();
    m_bedName.clear();
    m_bedSizeMm = QSizeF();
    m_bedMarginMm = PrinterBeds::DefaultMarginMm;
    m_filamentDiameterMm = 1.75;
    m_purgeMmPerSwap = 50.0;
    clampState();
}

QJsonObject ImageTilerState::toJson() const
{
    // The splits refer to sourceImageSizePx; without one, the current image is their reference.
    QSize source = m_sourceImageSizePx;
    // With neither a reference nor an image, 0 × 0 is written, and fromJson then adopts the next
    // image without rescaling.
    if (source.isEmpty())
        source = m_image.isNull() ? QSize(0, 0) : m_image.size();

    QJsonObject data;
    data.insert(kOverallSizeKey, JsonUtils::toJson(m_overallSizeMm));
    data.insert(kPieceSizeKey, JsonUtils::toJson(m_pieceSizeMm));
    data.insert(QStringLiteral("rows"), m_rows);
    data.insert(QStringLiteral("cols"), m_cols);
    data.insert(QStringLiteral("splitMode"), int(m_splitMode));
    data.insert(QStringLiteral("detailMm"), m_detailMm);
    data.insert(QStringLiteral("detailLocked"), m_detailLocked);
    data.insert(QStringLiteral("saveImageParts"), m_saveImageParts);
    data.insert(QStringLiteral("bevelEnabled"), m_bevelEnabled);
    data.insert(QStringLiteral("bevelUnits"), m_bevelUnits);
    data.insert(QStringLiteral("useManualSplits"), m_useManualSplits);
    data.insert(QStringLiteral("manualVerticalSplitsPx"), splitListToJson(m_manualVerticalSplitsPx));
    data.insert(QStringLiteral("manualHorizontalSplitsPx"),
                splitListToJson(m_manualHorizontalSplitsPx));
    data.insert(QStringLiteral("manualMirrorVertical"), m_manualMirrorVertical);
    data.insert(QStringLiteral("manualMirrorHorizontal"), m_manualMirrorHorizontal);
    data.insert(QStringLiteral("minTileSizeMm"), m_minTileSizeMm);
    data.insert(QStringLiteral("tileSpacingXmm"), m_tileSpacingXmm);
    data.insert(QStringLiteral("tileSpacingYmm"), m_tileSpacingYmm);
    data.insert(QStringLiteral("destructiveSpacing"), m_destructiveSpacing);
    data.insert(QStringLiteral("checkerMaxPerRow"), m_checkerMaxPerRow);
    data.insert(QStringLiteral("checkerTotalTiles"), m_checkerTotalTiles);
    data.insert(QStringLiteral("checkerSkipFirst"), m_checkerSkipFirst);
    data.insert(QStringLiteral("checkerRotate90"), m_checkerRotate90);
    data.insert(QStringLiteral("checkerBordersEnabled"), m_checkerBordersEnabled);
    data.insert(QStringLiteral("checkerImageOffset"), m_checkerImageOffset);
    data.insert(QStringLiteral("outputFormat"), int(m_outputFormat));
    data.insert(QStringLiteral("projectPackage"), m_projectPackage);
    data.insert(QStringLiteral("pauseForColourSwaps"), m_pauseForColourSwaps);
    data.insert(QStringLiteral("undersideLabels"), m_undersideLabels);
    data.insert(QStringLiteral("labelDepthMm"), m_labelDepthMm);
    data.insert(QStringLiteral("mountingPockets"), UndersidePocket::kindName(m_mountingPockets));
    data.insert(QStringLiteral("pocketDiameterMm"), m_pocketDiameterMm);
    data.insert(QStringLiteral("pocketDepthMm"), m_pocketDepthMm);
    data.insert(QStringLiteral("pocketCount"), m_pocketCount);
    data.insert(QStringLiteral("seamKeys"), SeamKeys::shapeName(m_seamKeys));
    // The key is left out for an empty list. fromJson then sets an empty list, so the round trip
    // still gives no filaments.
    if (!m_filaments.isEmpty())
        data.insert(QStringLiteral("filaments"), Filaments::toJson(m_filaments));
    data.insert(QStringLiteral("sourceImageWidthPx"), source.width());
    data.insert(QStringLiteral("sourceImageHeightPx"), source.height());
    // No bed is written as 0 x 0, so that reading the block clears a bed chosen before.
    data.insert(QStringLiteral("bedName"), m_bedName);
    data.insert(kBedSizeKey, JsonUtils::toJson(hasBed() ? m_bedSizeMm : QSizeF(0, 0)));
    data.insert(QStringLiteral("bedMarginMm"), m_bedMarginMm);
    data.insert(QStringLiteral("filamentDiameterMm"), m_filamentDiameterMm);
    data.insert(QStringLiteral("purgeMmPerSwap"), m_purgeMmPerSwap);

    QJsonObject block;
    block.insert(QStringLiteral("version"), jsonVersion());
    block.insert(QStringLiteral("data"), data);
    return block;
}

bool ImageTilerState::fromJson(const QJsonObject &obj, QString *errorMsg)
{
    Q_UNUSED(errorMsg) // reading never fails: unusable values keep the current ones
    const QJsonValue wrapped = obj.value(QStringLiteral("data"));
    // Both the wrapped {"version", "data"} form written by toJson and a bare data object are
    // accepted.
    const QJsonObject data = wrapped.isObject() ? wrapped.toObject() : obj;
    const auto value = [&data](const char *key) { return data.value(QLatin1String(key)); };

    // Every key goes through its setter, in this order, so limits, guards, the detail lock and
    // the signals behave exactly as for an edit in the dialog.
    QSizeF size;
    // A size is applied only when JsonUtils::get succeeds. Otherwise the current one stays.
    if (JsonUtils::get(data, kOverallSizeKey, size))
        setOverallSizeMm(size);
    // Reset so a failed read of the piece size cannot reuse the overall size just read.
    size = QSizeF();
    if (JsonUtils::get(data, kPieceSizeKey, size))
        setPieceSizeMm(size);
    // A missing or unusable key falls back to the current value, so the setter sees no change and
    // emits nothing.
    setRows(jsonToInt(value("rows"), m_rows));
    setCols(jsonToInt(value("cols"), m_cols));
    // The mode is set before the detail and the lock, so size and detail computations that depend
    // on the mode already use the loaded one.
    setSplitMode(SplitMode(jsonToInt(value("splitMode"), int(m_splitMode))));
    // With the lock already on and an image loaded, setDetailMm rewrites the overall size read
    // above from this detail.
    setDetailMm(jsonToDouble(value("detailMm"), m_detailMm));
    setDetailLocked(jsonToBool(value("detailLocked"), m_detailLocked));
    setSaveImageParts(jsonToBool(value("saveImageParts"), m_saveImageParts));
    setBevelEnabled(jsonToBool(value("bevelEnabled"), m_bevelEnabled));
    setBevelUnits(jsonToDouble(value("bevelUnits"), m_bevelUnits));
    // The flag is written directly rather than through setUseManualSplits.
    m_useManualSplits = jsonToBool(value("useManualSplits"), m_useManualSplits);
    // A missing or unusable list reads as empty and clears the stored splits.
    setManualVerticalSplitsPx(jsonToSplitList(data, QStringLiteral("manualVerticalSplitsPx")));
    setManualHorizontalSplitsPx(jsonToSplitList(data, QStringLiteral("manualHorizontalSplitsPx")));
    setManualMirrorVertical(jsonToBool(value("manualMirrorVertical"), m_manualMirrorVertical));
    setManualMirrorHorizontal(jsonToBool(value("manualMirrorHorizontal"), m_manualMirrorHorizontal));
    setMinTileSizeMm(jsonToDouble(value("minTileSizeMm"), m_minTileSizeMm));
    setTileSpacingXmm(jsonToDouble(value("tileSpacingXmm"), m_tileSpacingXmm));
    setTileSpacingYmm(jsonToDouble(value("tileSpacingYmm"), m_tileSpacingYmm));
    setDestructiveSpacing(jsonToBool(value("destructiveSpacing"), m_destructiveSpacing));
    setCheckerMaxPerRow(jsonToInt(value("checkerMaxPerRow"), m_checkerMaxPerRow));
    setCheckerTotalTiles(jsonToInt(value("checkerTotalTiles"), m_checkerTotalTiles));
    setCheckerSkipFirst(jsonToBool(value("checkerSkipFirst"), m_checkerSkipFirst));
    setCheckerRotate90(jsonToBool(value("checkerRotate90"), m_checkerRotate90));
    setCheckerBordersEnabled(jsonToBool(value("checkerBordersEnabled"), m_checkerBordersEnabled));
    setCheckerImageOffset(jsonToInt(value("checkerImageOffset"), m_checkerImageOffset));
    setOutputFormat(OutputFormat(jsonToInt(value("outputFormat"), int(m_outputFormat))));
    setProjectPackage(jsonToBool(value("projectPackage"), m_projectPackage));
    setPauseForColourSwaps(jsonToBool(value("pauseForColourSwaps"), m_pauseForColourSwaps));
    setUndersideLabels(jsonToBool(value("undersideLabels"), m_undersideLabels));
    setLabelDepthMm(jsonToDouble(value("labelDepthMm"), m_labelDepthMm));
    setMountingPockets(value("mountingPockets").isString()
                           ? UndersidePocket::kindFromName(value("mountingPockets").toString())
                           : m_mountingPockets);
    setPocketDiameterMm(jsonToDouble(value("pocketDiameterMm"), m_pocketDiameterMm));
    setPocketDepthMm(jsonToDouble(value("pocketDepthMm"), m_pocketDepthMm));
    setPocketCount(jsonToInt(value("pocketCount"), m_pocketCount));
    setSeamKeys(value("seamKeys").isString()
                    ? SeamKeys::shapeFromName(value("seamKeys").toString())
                    : m_seamKeys);
    // A block without filaments (older ones) leaves the project without a list of its own.
    QList<Filament> filaments;
    // A key that is not an array, or one Filaments::fromJson turns away, gives an empty list,
    // which clears the filaments.
    if (!value("filaments").isArray()
        || !Filaments::fromJson(value("filaments"), kMaxFilamentLevel, &filaments, nullptr))
        filaments.clear();
    setFilaments(filaments);

    // Absent or unreadable gives 0, an empty size: the next image is adopted without rescaling.
    m_sourceImageSizePx = QSize(std::max(0, jsonToInt(value("sourceImageWidthPx"), 0)),
                                std::max(0, jsonToInt(value("sourceImageHeightPx"), 0)));

    // Setups kept from another project do not belong to this one.
    m_gridSetup = ModeSetup();
    m_checkerSetup = ModeSetup();
    // The bed's size decides; its name comes along only with a usable size (a name that is
    // not a string makes it a size typed in). 0 x 0 is "no bed", and so is a block without a
    // usable size (an older project): the bed of the project read before does not carry over.
    QSizeF bed;
    // A usable size sets the bed, and the name comes from toString(). A name that is not a string
    // therefore reads as empty.
    if (JsonUtils::get(data, kBedSizeKey, bed) && PrinterBeds::isUsableSize(bed))
        setBed(value("bedName").toString(), bed);
    else
        clearBed();
    // The margin is read after the bed, and a change emits bedChanged once more.
    setBedMarginMm(jsonToDouble(value("bedMarginMm"), m_bedMarginMm));
    setFilamentDiameterMm(jsonToDouble(value("filamentDiameterMm"), m_filamentDiameterMm));
    setPurgeMmPerSwap(jsonToDouble(value("purgeMmPerSwap"), m_purgeMmPerSwap));

    m_loadedProjectState = true;
    // After clampState, reading always returns true. Values that are missing or unusable keep the
    // current ones and are not reported.
    clampState();
    return true;
}
