/*
 * Draws a scaled plan of a checkerboard cut: filled, numbered rectangles for the tiles, dashed
 * outlines for the board positions they leave empty, and a caption giving the assembled size.
 * setState ties the model's change signals to update(). Each paint asks the model for a fresh cut
 * plan, so no geometry is kept between paints. boardRectMm and emptyPositionsMm work in
 * millimetres on a grid whose pitch is the first tile's size plus the spacing, with twice
 * assemblyPerRow positions in each row. paintEvent maps those millimetres to pixels with one scale
 * and one origin.
 */
#include "dialog/AssemblyPreviewWidget.h"

#include "state/ImageTilerState.h"

#include <QPainter>
#include <QPaintEvent>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kCaptionHeight = 18;

/// The board: the tiles' box, widened to the full rows of positions when the tiles leave
/// positions empty at its edges (a short last row, a shifted first row).
QRectF boardRectMm(const GridLayout::CutPlan &plan, double spacingXmm, double spacingYmm)
{
    QRectF board(0, 0, plan.assemblyMm.right(), plan.assemblyMm.bottom());
    if (plan.tiles.isEmpty())
        return board;
    const QSizeF tile = plan.tiles.first().sizeMm;
    const double pitch = tile.width() + spacingXmm;
    const int positions = 2 * std::max(plan.assemblyPerRow, 1);
    // The board only grows from the assembled box, and every position is taken to be the size of
    // the first tile. Example: assemblyPerRow 3, 50 mm tiles and 2 mm spacing give 6 positions and
    // a width of 6 × 52 − 2 = 310 mm, with no spacing after the last position.
    board.setWidth(std::max(board.width(), positions * pitch - spacingXmm));
    board.setHeight(std::max(board.height(), plan.assemblyRows * (tile.height() + spacingYmm)
                                                 - spacingYmm));
    return board;
}

} // namespace

AssemblyPreviewWidget::AssemblyPreviewWidget(QWidget *parent)
    : QWidget(parent)
{
    // The height stays at sizeHint's 150 px, while the width may shrink to 120.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

AssemblyPreviewWidget::~AssemblyPreviewWidget() = default;

QSize AssemblyPreviewWidget::sizeHint() const
{
    return QSize(240, 150);
}

QSize AssemblyPreviewWidget::minimumSizeHint() const
{
    return QSize(120, 150);
}

void AssemblyPreviewWidget::setState(ImageTilerState *newState)
{
    // Dropping every connection from the old model stops it from repainting this widget. Because
    // state is a QPointer, a destroyed model reads as null here and in paintEvent.
    if (state)
        disconnect(state, nullptr, this, nullptr);
    state = newState;
    if (!state)
        return;
    const auto repaint = [this] { update(); };
    connect(state, &ImageTilerState::imageChanged, this, repaint);
    connect(state, &ImageTilerState::overallSizeMmChanged, this, repaint);
    connect(state, &ImageTilerState::rowsColsChanged, this, repaint);
    connect(state, &ImageTilerState::checkerboardChanged, this, repaint);
    connect(state, &ImageTilerState::tileSpacingXChanged, this, repaint);
    connect(state, &ImageTilerState::tileSpacingYChanged, this, repaint);
    connect(state, &ImageTilerState::detailMmChanged, this, repaint);
    update();
}

QList<QRectF> AssemblyPreviewWidget::emptyPositionsMm(const GridLayout::CutPlan &plan,
                                                      double spacingXmm, double spacingYmm)
{
    QList<QRectF> empty;
    if (plan.tiles.isEmpty())
        return empty;
    const QSizeF tile = plan.tiles.first().sizeMm;
    const double pitchX = tile.width() + spacingXmm;
    const double pitchY = tile.height() + spacingYmm;
    const QRectF board = boardRectMm(plan, spacingXmm, spacingYmm);
    const int positions = 2 * std::max(plan.assemblyPerRow, 1);
    // Each tile stands on a position: its column of positions and its row, from the top.
    QSet<qint64> taken;
    for (const GridLayout::TileInfo &t : plan.tiles) {
        // Rounding snaps each offset to the nearest position, so small floating-point drift still
        // finds the right key. Example: a pitch of 52 mm and an xOffset of 103.9 give k = 2.
        const qint64 k = std::llround(t.xOffsetMm / pitchX);
        // yOffsetMm counts up from the board's bottom, and subtracting it from the board height
        // turns it into a row counted from the top.
        const qint64 row = std::llround((board.height() - t.yOffsetMm - tile.height()) / pitchY);
        taken.insert(row * positions + k);
    }
    // Only rows 0 to assemblyRows − 1 are scanned, so a tile whose key falls outside them marks
    // nothing.
    for (int row = 0; row < plan.assemblyRows; ++row) {
        for (int k = 0; k < positions; ++k) {
            if (!taken.contains(qint64(row) * positions + k))
                empty.append(QRectF(k * pitchX, row * pitchY, tile.width(), tile.height()));
        }
    }
    return empty;
}

void AssemblyPreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The caption strip and a 1 px inset on the other sides are kept off the board.
    const QRect area = rect().adjusted(1, kCaptionHeight, -1, -1);
    if (!state || area.isEmpty())
        return;
    const GridLayout::CutPlan plan = state->cutPlan();
    if (plan.tiles.isEmpty() || plan.kind != GridLayout::CutKind::Checkerboard)
        return;

    const double sx = state->tileSpacingXmm();
    const double sy = state->tileSpacingYmm();
    const QRectF board = boardRectMm(plan, sx, sy);
    p.setPen(palette().color(QPalette::WindowText));
    const QSizeF size = plan.assemblySizeMm;
    p.drawText(QRect(0, 0, width(), kCaptionHeight), Qt::AlignLeft | Qt::AlignVCenter,
               tr("Assembled: %1 x %2 mm")
                   .arg(QString::number(size.width(), 'f', 1),
                        QString::number(size.height(), 'f', 1)));
    if (board.width() <= 0 || board.height() <= 0)
        return;

    // One scale for both axes keeps the board's proportions, and the origin splits the slack
    // evenly. Example: an area of 238 × 131 px and a 310 × 100 mm board give a scale of about
    // 0.768, so the board is about 238 × 77 px with about 27 px above and below it.
    const double scale = std::min(area.width() / board.width(), area.height() / board.height());
    const QPointF origin(area.x() + (area.width() - board.width() * scale) / 2.0,
                         area.y() + (area.height() - board.height() * scale) / 2.0);
    const auto toWidget = [&](const QRectF &mm) {
        return QRectF(origin.x() + mm.x() * scale, origin.y() + mm.y() * scale,
                      mm.width() * scale, mm.height() * scale);
    };

    // The positions the other export fills: dashed.
    QPen dashed(palette().color(QPalette::Mid), 1.0, Qt::DashLine);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    for (const QRectF &r : emptyPositionsMm(plan, sx, sy))
        p.drawRect(toWidget(r).adjusted(0.5, 0.5, -0.5, -0.5));

    // The tiles, numbered like their files when there is room for the number.
    QFont font = p.font();
    const QSizeF tileMm = plan.tiles.first().sizeMm;
    const double tilePx = std::min(tileMm.width(), tileMm.height()) * scale;
    // The font is 45% of the smaller tile side in pixels, never under 6 px. Example: a 20 px tile
    // gets 9 px numbers, and an 8 px tile gets no number.
    font.setPixelSize(std::max(6, int(tilePx * 0.45)));
    p.setFont(font);
    const bool numbered = tilePx >= 10.0;
    const QColor fill = palette().color(QPalette::Highlight);
    const QColor text = palette().color(QPalette::HighlightedText);
    int number = 0;
    for (const GridLayout::TileInfo &t : plan.tiles) {
        ++number;
        // This is the same bottom-to-top flip as in emptyPositionsMm, but it uses each tile's own
        // size.
        const QRectF mm(t.xOffsetMm, board.height() - t.yOffsetMm - t.sizeMm.height(),
                        t.sizeMm.width(), t.sizeMm.height());
        const QRectF r = toWidget(mm);
        p.setPen(QPen(fill.darker(140), 1.0));
        p.setBrush(fill);
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        if (numbered) {
            p.setPen(text);
            p.drawText(r, Qt::AlignCenter, QString::number(number));
        }
    }
}
