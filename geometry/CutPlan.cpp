/*
 * Turns cut settings into a CutPlan: planCut picks the kind (checkerboard, manual splits or even
 * grid), rejects an empty image, an unusable size or too many tiles with an early return and no
 * tiles, then lays the tiles out and checks them for cells left without pixels. Such a problem
 * still leaves the tiles in the plan but sets error and clears ok; the first problem found wins.
 * Afterwards the assembly rows, the bands a destructive crop removes and the bordered outline are
 * filled in by finish. rectInImage maps rectangles of a rotated checkerboard back onto the source
 * image.
 */
#include "geometry/CutPlan.h"

#include "geometry/CountText.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace GridLayout {

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();

QString trPlan(const char *text)
{
    // Every message uses the "GridLayout" translation context.
    return QCoreApplication::translate("GridLayout", text);
}

// Counts come from divisions of user sizes; a tiny piece size must not overflow the int.
int toCount(double value)
{
    // Also catches NaN, since every comparison with it is false: 0.3 or NaN gives 1, 3.7 gives 3,
    // 1e12 gives kIntMax.
    if (!(value >= 1.0))
        return 1;
    if (value >= double(kIntMax))
        return kIntMax;
    return int(value);
}

// Rejects NaN, infinite, zero and negative sides.
bool isUsableSize(const QSizeF &size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0
        && size.height() > 0;
}

// Splits count only outside checkerboard mode, with useManualSplits on and at least one split
// present; otherwise the cut is an even grid.
bool cutsAlongSplits(const CutSettings &s)
{
    return s.mode != CutMode::Checkerboard && s.useManualSplits
        && (!s.verticalSplitsPx.isEmpty() || !s.horizontalSplitsPx.isEmpty());
}

QString tooManyTiles(qint64 count)
{
    return trPlan("The cut makes %1 tiles; at most %2 tiles (a 50 x 50 grid) can be exported.")
        .arg(count)
        .arg(kMaxTiles);
}

/// The first split that leaves a cell without pixels of its own, as a message; empty when
/// every cell has at least one pixel. `axis` is "x" or "y", `extent` the image's pixels.
QString splitProblem(const QList<int> &splits, int extent, bool vertical)
{
    const QString axis = vertical ? QStringLiteral("x") : QStringLiteral("y");
    const QString which = vertical ? trPlan("vertical") : trPlan("horizontal");
    // Sorting makes the smallest bad split the one reported and puts duplicates next to each other
    // for adjacent_find.
    QList<int> sorted = splits;
    std::sort(sorted.begin(), sorted.end());
    for (int v : sorted) {
        if (v < 0 || v > extent) {
            return trPlan("The %1 split line at %2 = %3 lies outside the image (0 to %4 px).")
                .arg(which, axis)
                .arg(v)
                .arg(extent);
        }
        // A split on 0 or on the extent leaves a zero-wide cell beside it, e.g. x = 0 on the left
        // edge.
        if (v == 0 || v == extent) {
            return trPlan("The %1 split line at %2 = %3 lies on the image's edge: the tile "
                          "beside it would have no pixels of its own.")
                .arg(which, axis)
                .arg(v);
        }
    }
    // For splits {5, 5} this finds the 5 and reports an empty cell between them.
    const auto twin = std::adjacent_find(sorted.cbegin(), sorted.cend());
    if (twin != sorted.cend()) {
        return trPlan("Two %1 split lines lie at %2 = %3: the tile between them would have no "
                      "pixels of its own.")
            .arg(which, axis)
            .arg(*twin);
    }
    return QString();
}

/// Pixel extents of the cells along one axis: `count` even cells, or the cells between sorted
/// split lines (splits outside the image count as its edges).
QList<int> cellExtents(int extent, int count, const QList<int> &splits, bool alongSplits)
{
    QList<int> extents;
    if (alongSplits) {
        // Out-of-range splits are clamped to the edges, so they yield zero extents rather than
        // negative ones; for extent 10 and splits {3, 7} the edges 0, 3, 7, 10 give 3, 4, 3.
        QList<int> edges{0};
        for (int v : splits)
            edges.append(std::clamp(v, 0, extent));
        edges.append(extent);
        std::sort(edges.begin(), edges.end());
        for (qsizetype i = 0; i + 1 < edges.size(); ++i)
            extents.append(edges[i + 1] - edges[i]);
        return extents;
    }
    // The first extent % count cells get one extra pixel: extent 10 in 3 cells gives 4, 3, 3.
    for (int i = 0; i < count; ++i)
        extents.append(extent / count + (i < extent % count ? 1 : 0));
    return extents;
}

/// A cropped spacing that leaves some tile without pixels of its own, as a message; empty
/// when every tile keeps at least one pixel. Inner seams lose the crop on both sides.
QString cropProblem(const QList<int> &extents, int cropPx, bool columns)
{
    const qsizetype count = extents.size();
    // With no crop, or a single cell that has no inner seam, nothing can be lost.
    if (cropPx <= 0 || count < 2)
        return QString();
    for (qsizetype i = 0; i < count; ++i) {
        // Outer cells lose one crop and inner cells two. For extents 4, 3, 3 and a crop of 2, cell
        // 0 keeps 2 but cell 1 keeps -1, so column 2 is reported; qint64 keeps a large crop from
        // overflowing.
        const qint64 lost = qint64(cropPx) * ((i > 0 ? 1 : 0) + (i < count - 1 ? 1 : 0));
        if (extents[i] - lost >= 1)
            continue;
        const QString text = columns
            ? trPlan("Cropping the spacing takes %1 pixels from each side of the seams between "
                     "columns, but column %2 is only %3 pixels wide: its tile would have no "
                     "pixels of its own. Choose a smaller spacing or fewer columns, or add the "
                     "spacing as gaps instead of cropping it.")
            : trPlan("Cropping the spacing takes %1 pixels from each side of the seams between "
                     "rows, but row %2 is only %3 pixels high: its tile would have no pixels "
                     "of its own. Choose a smaller spacing or fewer rows, or add the spacing "
                     "as gaps instead of cropping it.");
        return text.arg(cropPx).arg(i + 1).arg(extents[i]);
    }
    return QString();
}

/// Bands between neighbouring columns and rows that the crop leaves out, across the image.
QList<QRect> removedBands(const QList<TileInfo> &tiles, int cols, int rows, const QSize &image)
{
    QList<QRect> bands;
    // Reads tiles in row-major order, so the first row lies at indices 0..cols-1 and the first
    // column at i * cols; a list of any other length yields no bands.
    if (tiles.size() != qsizetype(cols) * rows)
        return bands;
    for (int j = 0; j + 1 < cols; ++j) {
        const QRect a = tiles[j].sourceRectPx;
        const QRect b = tiles[j + 1].sourceRectPx;
        // A band exists only where the next tile starts past the end of the previous one.
        const int from = a.x() + a.width();
        if (b.x() > from)
            bands.append(QRect(from, 0, b.x() - from, image.height()));
    }
    for (int i = 0; i + 1 < rows; ++i) {
        const QRect a = tiles[qsizetype(i) * cols].sourceRectPx;
        const QRect b = tiles[qsizetype(i + 1) * cols].sourceRectPx;
        const int from = a.y() + a.height();
        if (b.y() > from)
            bands.append(QRect(0, from, image.width(), b.y() - from));
    }
    return bands;
}

void finish(CutPlan &plan, const CutSettings &s)
{
    QRectF box;
    for (const TileInfo &t : std::as_const(plan.tiles)) {
        const QRectF r(t.xOffsetMm, t.yOffsetMm, t.sizeMm.width(), t.sizeMm.height());
        // The outline is the union of every tile's millimetre rectangle; with no tiles it stays
        // null.
        box = box.isNull() ? r : box.united(r);
    }
    plan.assemblyMm = box;
    plan.assemblySizeMm = box.size();
    // Checkerboard plans get a border only when checkerBordersEnabled is set; a zero, negative or
    // non-finite border counts as none.
    const bool bordered = s.borderMm > 0 && std::isfinite(s.borderMm)
        && (plan.kind != CutKind::Checkerboard || s.checkerBordersEnabled);
    plan.borderMm = bordered ? s.borderMm : 0.0;
    // The border surrounds the whole assembly: a 100 x 60 mm box with a 5 mm border gives 110 x 70
    // mm.
    plan.finalSizeMm = QSizeF(box.width() + 2 * plan.borderMm,
                              box.height() + 2 * plan.borderMm);
}

} // namespace

// Width and height are maximised separately, so they may come from different tiles; no tiles gives
// 0 x 0.
QSizeF CutPlan::largestTileMm() const
{
    double w = 0.0;
    double h = 0.0;
    for (const TileInfo &t : tiles) {
        w = std::max(w, t.sizeMm.width());
        h = std::max(h, t.sizeMm.height());
    }
    return QSizeF(w, h);
}

QSize effectiveGrid(const CutSettings &s)
{
    switch (s.mode) {
    case CutMode::ByGridCount:
        // Zero or negative counts become 1.
        return QSize(std::max(1, s.cols), std::max(1, s.rows));
    case CutMode::Checkerboard: {
        // As close to square as the image allows: columns follow the image's proportions.
        const qint64 total = std::max(1, s.checkerTotalTiles);
        double aspect = 1.0;
        if (s.imageSizePx.width() > 0 && s.imageSizePx.height() > 0)
            aspect = double(s.imageSizePx.width()) / double(s.imageSizePx.height());
        // Columns follow the image's proportions: 10 tiles on a 200 x 100 image give
        // round(sqrt(20)) = 4 columns and (10 + 3) / 4 = 3 rows, so the grid can hold more cells
        // than tiles.
        const int cols = toCount(std::round(std::sqrt(double(total) * aspect)));
        const int rows = int(std::max<qint64>(1, (total + cols - 1) / cols));
        return QSize(cols, rows);
    }
    case CutMode::ByPieceSize:
        break;
    }
    // A zero piece width divides to infinity, which toCount turns into kIntMax so that planCut's
    // tile limit reports it; a negative or NaN quotient becomes 1.
    return QSize(toCount(std::ceil(s.overallSizeMm.width() / s.pieceSizeMm.width())),
                 toCount(std::ceil(s.overallSizeMm.height() / s.pieceSizeMm.height())));
}

CutPlan planCut(const CutSettings &s)
{
    CutPlan plan;
    plan.kind = s.mode == CutMode::Checkerboard ? CutKind::Checkerboard
        : cutsAlongSplits(s)                    ? CutKind::ManualSplits
                                                : CutKind::Grid;
    const QSize image = s.imageSizePx;
    // Only a checkerboard can be rotated; cutImageSizePx is set before the early returns, so even
    // a failed plan carries it.
    plan.rotated = plan.kind == CutKind::Checkerboard && s.checkerRotate90;
    plan.cutImageSizePx = plan.rotated ? image.transposed() : image;

    if (image.isEmpty()) {
        plan.error = trPlan("There is no image to cut.");
        return plan;
    }
    if (!isUsableSize(s.overallSizeMm)) {
        plan.error = trPlan("The output size must be greater than 0 mm.");
        return plan;
    }

    QString problem;
    switch (plan.kind) {
    case CutKind::Grid: {
        const QSize grid = effectiveGrid(s);
        plan.cols = grid.width();
        plan.rows = grid.height();
        // The product is taken in qint64 so that two large counts cannot overflow before the limit
        // check.
        const qint64 count = qint64(plan.cols) * plan.rows;
        if (count > kMaxTiles) {
            plan.error = tooManyTiles(count);
            return plan;
        }
        // Too many columns or rows is a soft problem: the tiles are still laid out and the plan is
        // returned with ok false.
        if (plan.cols > image.width()) {
            problem = trPlan("%1 columns do not fit an image %2 pixels wide: some tiles would "
                             "have no pixels of their own.")
                          .arg(plan.cols)
                          .arg(image.width());
        } else if (plan.rows > image.height()) {
            problem = trPlan("%1 rows do not fit an image %2 pixels high: some tiles would "
                             "have no pixels of their own.")
                          .arg(plan.rows)
                          .arg(image.height());
        }
        plan.tiles = layoutGrid(image, plan.rows, plan.cols, s.overallSizeMm, true,
                                s.tileSpacingXmm, s.tileSpacingYmm, s.destructiveSpacing,
                                s.detailMm);
        break;
    }
    case CutKind::ManualSplits: {
        // Split counts are widened before multiplying, so a long split list is compared to
        // kMaxTiles without overflow.
        const qint64 cols = qint64(s.verticalSplitsPx.size()) + 1;
        const qint64 rows = qint64(s.horizontalSplitsPx.size()) + 1;
        if (cols * rows > kMaxTiles) {
            plan.error = tooManyTiles(cols * rows);
            return plan;
        }
        plan.cols = int(cols);
        plan.rows = int(rows);
        // Vertical splits are checked first; horizontal ones are examined only when the vertical
        // ones pass.
        problem = splitProblem(s.verticalSplitsPx, image.width(), true);
        if (problem.isEmpty())
            problem = splitProblem(s.horizontalSplitsPx, image.height(), false);
        plan.tiles = layoutSplits(image, s.verticalSplitsPx, s.horizontalSplitsPx,
                                  s.overallSizeMm, true, s.tileSpacingXmm, s.tileSpacingYmm,
                                  s.destructiveSpacing, s.detailMm);
        break;
    }
    case CutKind::Checkerboard: {
        const QSize grid = effectiveGrid(s);
        // The limit applies to the tiles asked for, not to rows x cols, which may be larger.
        const qint64 total = std::max(1, s.checkerTotalTiles);
        if (total > kMaxTiles) {
            plan.error = tooManyTiles(total);
            return plan;
        }
        plan.cols = grid.width();
        plan.rows = grid.height();
        plan.tiles = layoutCheckerboard(image, s.overallSizeMm, plan.cols, int(total),
                                        s.checkerSkipFirst, s.checkerRotate90, s.tileSpacingXmm,
                                        s.tileSpacingYmm, s.detailMm, true, s.checkerImageOffset,
                                        std::max(1, s.checkerMaxPerRow));
        // The first tile's source cell stands for every cell; an empty one means the image is too
        // small for this grid of cells.
        if (!plan.tiles.isEmpty()) {
            const QRect cell = plan.tiles.first().sourceRectPx;
            const QSize source = plan.cutImageSizePx;
            if (cell.isEmpty()) {
                problem = trPlan("%1 of checkerboard cells of this tile shape do not fit an "
                                 "image of %2 x %3 pixels: the tiles would have no pixels of "
                                 "their own.")
                              .arg(CountText::rowsColumns(plan.rows, plan.cols))
                              .arg(source.width())
                              .arg(source.height());
            }
            // The offset may move the cells by the larger leftover: a 205-pixel-wide source with 4
            // cells 50 wide leaves 5, and a negative leftover counts as 0.
            const qint64 spareX = source.width() - qint64(plan.cols) * cell.width();
            const qint64 spareY = source.height() - qint64(plan.rows) * cell.height();
            plan.maxImageOffsetPx = int(std::max({spareX, spareY, qint64(0)}));
        }
        break;
    }
    }

    // Runs only when no earlier problem was found, so the first message stays; checkerboards are
    // never cropped.
    if (problem.isEmpty() && plan.kind != CutKind::Checkerboard && s.destructiveSpacing) {
        const bool alongSplits = plan.kind == CutKind::ManualSplits;
        const QSize crop = destructiveCropPx(image, s.overallSizeMm, s.tileSpacingXmm,
                                             s.tileSpacingYmm, s.detailMm);
        problem = cropProblem(cellExtents(image.width(), plan.cols, s.verticalSplitsPx,
                                          alongSplits),
                              crop.width(), true);
        if (problem.isEmpty()) {
            problem = cropProblem(cellExtents(image.height(), plan.rows, s.horizontalSplitsPx,
                                              alongSplits),
                                  crop.height(), false);
        }
    }
    if (plan.kind == CutKind::Checkerboard) {
        const qsizetype made = plan.tiles.size();
        // For 10 tiles and at most 4 per row this gives 4 per row in 3 rows; no tiles gives 1 x 1.
        plan.assemblyPerRow = int(std::min<qsizetype>(std::max(1, s.checkerMaxPerRow),
                                                      std::max<qsizetype>(made, 1)));
        plan.assemblyRows = int(std::max<qsizetype>(
            1, (made + std::max(1, s.checkerMaxPerRow) - 1) / std::max(1, s.checkerMaxPerRow)));
    } else {
        plan.assemblyPerRow = plan.cols;
        plan.assemblyRows = plan.rows;
    }

    // Soft problems keep their message here; otherwise an empty layout is itself the error.
    if (plan.tiles.isEmpty() && problem.isEmpty())
        problem = trPlan("The settings cut the image into no tiles.");
    plan.error = problem;
    plan.ok = problem.isEmpty();
    // Computed even for a plan with a problem, as long as the tiles form the full grid.
    if (plan.kind != CutKind::Checkerboard && s.destructiveSpacing)
        plan.removedPx = removedBands(plan.tiles, plan.cols, plan.rows, image);
    // Runs on every plan that gets past the hard errors, so a plan with a problem still has its
    // size.
    finish(plan, s);
    return plan;
}

QRect rectInImage(const CutPlan &plan, const QRect &r)
{
    if (!plan.rotated)
        return r;
    // The rotated image is the source turned clockwise: its column u is the source's row
    // H - 1 - u, its row v the source's column v (H = the source's height = rotated width).
    const int sourceHeight = plan.cutImageSizePx.width();
    // The rotated width is the source height H, and (x, y, w, h) maps to (y, H - x - w, h, w):
    // with H = 100, (10, 20, 30, 40) becomes (20, 60, 40, 30).
    return QRect(r.y(), sourceHeight - r.x() - r.width(), r.height(), r.width());
}

} // namespace GridLayout
