/*
 * Turns the state's hand-placed split lines into named cells with pixel rectangles and millimetre
 * sizes, and words them for display. cells() builds a sorted edge list per axis, then asks the cut
 * planner for tile sizes with the manual lines switched on, and falls back to a size in proportion
 * to the print for any cell the plan has no tile for. smallCells and smallCellsWarning filter and
 * name the cells under a minimum. gridLines gives the evenly spaced line positions of the grid the
 * mode cuts when no lines are placed.
 */
#include "splitter/SplitCells.h"

#include "geometry/CutPlan.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SplitCells", text);
}

// Edges for one axis are 0, each line clamped into [0, extent], then extent, all sorted. For
// example, lines {300, 100} over 400 give {0, 100, 300, 400}, which is three cells. Duplicates are
// kept, so two equal lines, or a line at 0 or at extent, make a cell of zero width.
QList<int> cellEdges(const QList<int> &lines, int extent)
{
    QList<int> edges;
    edges.reserve(lines.size() + 2);
    edges.append(0);
    for (int v : lines)
        edges.append(std::clamp(v, 0, extent));
    edges.append(extent);
    std::sort(edges.begin(), edges.end());
    return edges;
}

// Even spans of the grid cut: the first extent % count cells are one pixel wider.
QList<int> evenLines(int extent, int count)
{
    QList<int> lines;
    // Fewer than two cells need no line, and more cells than pixels cannot be cut, so both give no
    // lines.
    if (count < 2 || count > extent)
        return lines;
    const int base = extent / count;
    const int extra = extent % count;
    int pos = 0;
    // Extent 10 with count 3 gives base 3 and extra 1, so the lines fall at 4 and 7 and the spans
    // are 4, 3 and 3.
    for (int i = 0; i + 1 < count; ++i) {
        pos += base + (i < extra ? 1 : 0);
        lines.append(pos);
    }
    return lines;
}

} // namespace

namespace SplitCells {

QString rowsColumnsText(int rows, int cols)
{
    const QString r = rows == 1 ? tr("1 row") : tr("%1 rows").arg(rows);
    const QString c = cols == 1 ? tr("1 column") : tr("%1 columns").arg(cols);
    return r + QStringLiteral(" \u00d7 ") + c;
}

QString cellName(int row, int col)
{
    return QStringLiteral("R%1C%2").arg(row + 1).arg(col + 1);
}

QString sizeText(const QSizeF &sizeMm)
{
    return QStringLiteral("%1 x %2 mm")
        .arg(QString::number(sizeMm.width(), 'f', 1), QString::number(sizeMm.height(), 'f', 1));
}

QList<Cell> cells(const ImageTilerState &state)
{
    const QSize image = state.image().size();
    if (image.isEmpty())
        return {};
    const QList<int> xs = cellEdges(state.manualVerticalSplitsPx(), image.width());
    const QList<int> ys = cellEdges(state.manualHorizontalSplitsPx(), image.height());
    // There is one cell more than there are lines on each axis, because the edge list adds both
    // borders.
    const int cols = int(xs.size()) - 1;
    const int rows = int(ys.size()) - 1;

    // The export's own sizes, crops included: the editor's lines whatever the dialog's mode.
    GridLayout::CutSettings settings = state.cutSettings();
    // Only this local copy is changed, so the state's own cut settings stay as they are.
    settings.mode = GridLayout::CutMode::ByGridCount;
    settings.rows = 1;
    settings.cols = 1;
    settings.useManualSplits = true;
    const GridLayout::CutPlan plan = GridLayout::planCut(settings);
    // Default QSizeF values are invalid (-1 x -1), so a cell that receives no tile here is
    // detected by isValid() below.
    QList<QSizeF> cutSizes(qsizetype(rows) * cols);
    for (const GridLayout::TileInfo &tile : plan.tiles) {
        // Tiles outside the editor's rows and columns are ignored.
        if (tile.row >= 0 && tile.row < rows && tile.col >= 0 && tile.col < cols)
            cutSizes[qsizetype(tile.row) * cols + tile.col] = tile.sizeMm;
    }
    // Cells the cut has no tile for (a cut beyond the tile limit) at the print's scale.
    const QSizeF overall = state.overallSizeMm();
    // Millimetres per pixel on each axis. For example, 600 mm over 2000 px gives 0.3 mm per pixel.
    const double mmX = overall.width() / image.width();
    const double mmY = overall.height() / image.height();

    QList<Cell> out;
    out.reserve(qsizetype(rows) * cols);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            Cell c;
            c.row = i;
            c.col = j;
            // QRect's bottom-right corner is inclusive, hence the -1, which makes the rectangle's
            // width xs[j+1] - xs[j]. A zero-width cell gets a rectangle of width 0.
            c.px = QRect(QPoint(xs[j], ys[i]), QPoint(xs[j + 1] - 1, ys[i + 1] - 1));
            const QSizeF cut = cutSizes[qsizetype(i) * cols + j];
            c.sizeMm = cut.isValid() ? cut
                                     : QSizeF((xs[j + 1] - xs[j]) * mmX, (ys[i + 1] - ys[i]) * mmY);
            out.append(c);
        }
    }
    return out;
}

QList<Cell> smallCells(const QList<Cell> &cells, double minMm)
{
    QList<Cell> small;
    // The negated comparison also treats NaN as "no minimum".
    if (!(minMm > 0))
        return small;
    for (const Cell &c : cells) {
        if (c.sizeMm.width() < minMm || c.sizeMm.height() < minMm)
            small.append(c);
    }
    return small;
}

QString smallCellsWarning(const QList<Cell> &small, double minMm, bool withSizes)
{
    if (small.isEmpty())
        return {};
    constexpr int kNamed = 3;
    QStringList names;
    // At most three cells are named and the rest are counted. Five small cells read "R1C1, R1C2,
    // R2C1 and 2 more".
    for (qsizetype i = 0; i < small.size() && i < kNamed; ++i) {
        const Cell &c = small[i];
        names.append(withSizes ? QStringLiteral("%1 (%2)").arg(cellName(c.row, c.col),
                                                               sizeText(c.sizeMm))
                               : cellName(c.row, c.col));
    }
    QString list = names.join(QStringLiteral(", "));
    if (small.size() > kNamed)
        list += tr(" and %1 more").arg(small.size() - kNamed);
    // A whole limit is shown without decimals and any other limit with one, so 20 reads "20" and
    // 12.5 reads "12.5".
    const QString limit = QString::number(minMm, 'f', minMm == std::floor(minMm) ? 0 : 1);
    if (small.size() == 1)
        return tr("1 cell under %1 mm: %2").arg(limit, list);
    return tr("%1 cells under %2 mm: %3").arg(small.size()).arg(limit, list);
}

Lines gridLines(const ImageTilerState &state)
{
    const QSize image = state.image().size();
    if (image.isEmpty() || state.splitMode() == ImageTilerState::SplitMode::Checkerboard)
        return {};
    GridLayout::CutSettings settings = state.cutSettings();
    settings.useManualSplits = false;
    // The grid is computed with hand-placed lines off, so it is the mode's own even grid. The
    // product is taken in 64 bits so large counts cannot overflow before being compared with
    // kMaxTiles.
    const QSize grid = GridLayout::effectiveGrid(settings);
    if (qint64(grid.width()) * grid.height() > GridLayout::kMaxTiles)
        return {};
    // Columns split the width and rows split the height, each into even spans.
    return Lines{evenLines(image.width(), grid.width()), evenLines(image.height(), grid.height())};
}

} // namespace SplitCells
