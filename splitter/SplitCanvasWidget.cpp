#include "splitter/SplitCanvasWidget.h"

#include "geometry/CutPlan.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPolygonF>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRulerPx = 22;      // thickness of both ruler bands and the top margin
constexpr int kRightMarginPx = 8;
constexpr int kHandlePx = 12;     // side of a line handle
constexpr int kSnapGapPx = 4;     // room a released line keeps from its neighbours
constexpr int kTooltipBandPx = 24;

int roundHalfAway(double v)
{
    return int(std::lround(v));
}

void sortUnique(QList<int> &list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

QPen cosmeticPen(const QColor &color, int width, Qt::PenStyle style)
{
    QPen pen(color, width, style, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    return pen;
}

QPen outlinePen()
{
    return QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QString cellSizeText(int spanX, int spanY, double mmX, double mmY)
{
    return QString::number(spanX * mmX, 'f', 1) + QStringLiteral(" x ")
        + QString::number(spanY * mmY, 'f', 1) + QStringLiteral(" mm");
}

// Draws a white rounded label box of the given size centred on a cell, kept 2 pixels inside
// it, and leaves the pen black for its text. Returns the box; empty when the cell has no room.
QRect drawLabelBox(QPainter &p, const QRect &cell, const QSize &size)
{
    // QRect normalises a rectangle turned inside out by the shrink, so a cell narrower than
    // 4 pixels must be caught before intersecting.
    const QRect inner = cell.adjusted(2, 2, -2, -2);
    if (!inner.isValid())
        return {};
    const QPoint c = cell.center();
    const QRect box = QRect(c.x() - size.width() / 2, c.y() - size.height() / 2, size.width(),
                            size.height())
                          .intersected(inner);
    if (box.isEmpty())
        return box;
    p.setPen(outlinePen());
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, 4, 4, Qt::AbsoluteSize);
    p.setPen(Qt::black);
    return box;
}

// Cell borders along one axis: 0, the lines, the extent, in ascending order.
/// The size in millimetres the export cuts each cell between the lines to (crops included),
/// row by row, left to right; empty when the cut is not laid out (beyond the tile limit).
QList<QSizeF> cutCellSizes(const ImageTilerState &state)
{
    GridLayout::CutSettings settings = state.cutSettings();
    // The editor's lines, whatever mode the dialog is in; no lines is one cell.
    settings.mode = GridLayout::CutMode::ByGridCount;
    settings.rows = 1;
    settings.cols = 1;
    settings.useManualSplits = true;
    QList<QSizeF> sizes;
    for (const GridLayout::TileInfo &tile : GridLayout::planCut(settings).tiles)
        sizes.append(tile.sizeMm);
    return sizes;
}

/// The label of cell (i, j): its size as cut, or its extent at the overall scale when the
/// cut has no tiles to read it from.
QString cellLabel(const QList<QSizeF> &sizes, int i, int j, int cols, int spanX, int spanY,
                  double mmX, double mmY)
{
    const qsizetype index = qsizetype(i) * cols + j;
    if (index < sizes.size()) {
        const QSizeF size = sizes[index];
        return QString::number(size.width(), 'f', 1) + QStringLiteral(" x ")
            + QString::number(size.height(), 'f', 1) + QStringLiteral(" mm");
    }
    return cellSizeText(spanX, spanY, mmX, mmY);
}

QList<int> cellEdges(const QList<int> &lines, int extent)
{
    QList<int> edges;
    edges.reserve(lines.size() + 2);
    edges.append(0);
    edges.append(lines);
    edges.append(extent);
    std::sort(edges.begin(), edges.end());
    return edges;
}

} // namespace

SplitCanvasWidget::SplitCanvasWidget(ImageTilerState *state_, QWidget *parent)
    : QWidget(parent)
    , state(state_)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MouseTracking, true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    if (state) {
        auto repaint = [this] { update(); };
        connect(state, &ImageTilerState::manualSplitsChanged, this, repaint);
        connect(state, &ImageTilerState::manualMirrorChanged, this, repaint);
        connect(state, &ImageTilerState::imageChanged, this, repaint);
        connect(state, &ImageTilerState::detailMmChanged, this, repaint);
        connect(state, &ImageTilerState::overallSizeMmChanged, this, repaint);
    }
}

SplitCanvasWidget::~SplitCanvasWidget() = default;

// ---------------------------------------------------------------------------------------------
// Editing model

int SplitCanvasWidget::imgW() const
{
    return state ? state->image().width() : 0;
}

int SplitCanvasWidget::imgH() const
{
    return state ? state->image().height() : 0;
}

int SplitCanvasWidget::extent(Axis axis) const
{
    return axis == Vertical ? imgW() : imgH();
}

int SplitCanvasWidget::clampPx(Axis axis, int v) const
{
    return std::clamp(v, 0, std::max(0, extent(axis)));
}

int SplitCanvasWidget::mirrorPx(Axis axis, int v) const
{
    return 2 * (extent(axis) / 2) - v;
}

int SplitCanvasWidget::clampedMirrorPx(Axis axis, int v) const
{
    return clampPx(axis, mirrorPx(axis, v));
}

QList<int> SplitCanvasWidget::splits(Axis axis) const
{
    if (!state)
        return {};
    return axis == Vertical ? state->manualVerticalSplitsPx() : state->manualHorizontalSplitsPx();
}

void SplitCanvasWidget::writeSplits(Axis axis, const QList<int> &list)
{
    if (!state)
        return;
    if (axis == Vertical)
        state->setManualVerticalSplitsPx(list);
    else
        state->setManualHorizontalSplitsPx(list);
}

bool SplitCanvasWidget::mirrorOn(Axis axis) const
{
    if (!state)
        return false;
    return axis == Vertical ? state->manualMirrorVertical() : state->manualMirrorHorizontal();
}

int SplitCanvasWidget::snapToFreeGap(int v, const QList<int> &others, int gap, int lo, int hi,
                                     int dir)
{
    const auto nextIt = std::lower_bound(others.cbegin(), others.cend(), v);
    const bool hasNext = nextIt != others.cend();
    const bool hasPrev = nextIt != others.cbegin();

    const int low = (hasPrev && *(nextIt - 1) > lo) ? *(nextIt - 1) + gap : lo + gap;
    const int high = (hasNext && *nextIt < hi) ? *nextIt - gap : hi - gap;
    if (low > high)
        return dir >= 0 ? low : high;
    return std::clamp(v, low, high);
}

void SplitCanvasWidget::addSplit(Axis axis, int posPx)
{
    if (!state)
        return;
    pushUndo();
    QList<int> list = splits(axis);
    const int pos = clampPx(axis, posPx);
    list.append(pos);
    if (mirrorOn(axis)) {
        const int m = clampedMirrorPx(axis, posPx);
        if (m != pos)
            list.append(m);
    }
    sortUnique(list);
    writeSplits(axis, list);
}

void SplitCanvasWidget::deleteSplit(Axis axis, int index)
{
    if (!state)
        return;
    QList<int> list = splits(axis);
    if (index < 0 || index >= list.size())
        return;
    // A line and the line at its mirror position go together, mirrored or not: pairs made
    // while mirroring was on stay pairs after it is switched off.
    const int partner = list.indexOf(clampedMirrorPx(axis, list.at(index)));
    if (partner >= 0 && partner != index) {
        list.removeAt(std::max(partner, index));
        list.removeAt(std::min(partner, index));
    } else {
        list.removeAt(index);
    }
    writeSplits(axis, list);
}

void SplitCanvasWidget::nudgeVertical(int index, int deltaPx)
{
    nudge(Vertical, index, deltaPx);
}

void SplitCanvasWidget::nudgeHorizontal(int index, int deltaPx)
{
    nudge(Horizontal, index, deltaPx);
}

void SplitCanvasWidget::nudge(Axis axis, int index, int deltaPx)
{
    if (!state)
        return;
    QList<int> list = splits(axis);
    if (index < 0 || index >= list.size())
        return;
    const int oldPx = list.at(index);
    const int newPx = clampPx(axis, oldPx + deltaPx);
    list[index] = newPx;
    if (mirrorOn(axis)) {
        const int p = list.indexOf(mirrorPx(axis, oldPx));
        if (p >= 0 && p != index)
            list[p] = clampedMirrorPx(axis, newPx);
    }
    writeSplits(axis, list);
}

void SplitCanvasWidget::beginDrag(Axis axis, int index)
{
    const QList<int> list = splits(axis);
    const int v = (index >= 0 && index < list.size()) ? list.at(index) : -1;
    drag.active = true;
    drag.axis = axis;
    drag.currentPx = drag.startPx = drag.lastPx = v;
    pushUndo();
}

void SplitCanvasWidget::moveDrag(int c)
{
    if (!state || !drag.active)
        return;
    QList<int> list = splits(drag.axis);
    const int i = list.indexOf(drag.currentPx);
    if (i < 0)
        return;
    list[i] = c;
    if (mirrorOn(drag.axis)) {
        const int p = list.indexOf(mirrorPx(drag.axis, drag.currentPx));
        if (p >= 0 && p != i)
            list[p] = clampedMirrorPx(drag.axis, c);
    }
    drag.lastPx = c;
    drag.currentPx = c;
    writeSplits(drag.axis, list);
}

void SplitCanvasWidget::releaseDrag()
{
    if (drag.active && state) {
        const Axis axis = drag.axis;
        QList<int> list = splits(axis);
        const int i = list.indexOf(drag.currentPx);
        if (i >= 0) {
            const int e = extent(axis);
            QList<int> others = list;
            others.removeAt(i);
            std::sort(others.begin(), others.end());
            const int dir = drag.lastPx >= drag.startPx ? 1 : -1;
            const int t = snapToFreeGap(list.at(i), others, kSnapGapPx, 0, e, dir);
            if (mirrorOn(axis)) {
                const int m = clampedMirrorPx(axis, t);
                const int p = list.indexOf(mirrorPx(axis, drag.currentPx));
                if (p >= 0 && p != i) {
                    QList<int> others2;
                    for (int k = 0; k < list.size(); ++k) {
                        if (k != i && k != p)
                            others2.append(list.at(k));
                    }
                    std::sort(others2.begin(), others2.end());
                    list[p] = snapToFreeGap(m, others2, kSnapGapPx, 0, e, -dir);
                }
            }
            list[i] = t;
            writeSplits(axis, list);
        }
    }
    drag = Drag();
}

void SplitCanvasWidget::applyVerticalMirrorNow()
{
    applyMirrorNow(Vertical);
}

void SplitCanvasWidget::applyHorizontalMirrorNow()
{
    applyMirrorNow(Horizontal);
}

void SplitCanvasWidget::removeVerticalMirrorsNow()
{
    removeMirrorsNow(Vertical);
}

void SplitCanvasWidget::removeHorizontalMirrorsNow()
{
    removeMirrorsNow(Horizontal);
}

void SplitCanvasWidget::applyMirrorNow(Axis axis)
{
    if (!state)
        return;
    const QList<int> read = splits(axis);
    if (read.isEmpty())
        return;
    QList<int> list = read;
    for (int v : read) {
        const int m = clampedMirrorPx(axis, v);
        if (!list.contains(m))
            list.append(m);
    }
    sortUnique(list);
    writeSplits(axis, list);
}

void SplitCanvasWidget::removeMirrorsNow(Axis axis)
{
    if (!state)
        return;
    const QList<int> read = splits(axis);
    if (read.isEmpty())
        return;
    const int half = extent(axis) / 2;
    QList<int> list;
    for (int v : read) {
        if (v > half && read.contains(mirrorPx(axis, v)))
            continue;
        list.append(v);
    }
    sortUnique(list);
    writeSplits(axis, list);
}

void SplitCanvasWidget::pushUndo()
{
    if (!state)
        return;
    undoStack.append(Snapshot{state->manualVerticalSplitsPx(), state->manualHorizontalSplitsPx()});
    redoStack.clear();
}

void SplitCanvasWidget::undo()
{
    stepHistory(undoStack, redoStack);
}

void SplitCanvasWidget::redo()
{
    stepHistory(redoStack, undoStack);
}

void SplitCanvasWidget::stepHistory(QList<Snapshot> &from, QList<Snapshot> &to)
{
    if (!state || from.isEmpty())
        return;
    const Snapshot current{state->manualVerticalSplitsPx(), state->manualHorizontalSplitsPx()};
    const Snapshot taken = from.takeLast();
    to.append(current);
    state->setManualVerticalSplitsPx(taken.vertical);
    state->setManualHorizontalSplitsPx(taken.horizontal);
}

// ---------------------------------------------------------------------------------------------
// Geometry and hit tests

int SplitCanvasWidget::leftMargin() const
{
    return topBottomBox ? topBottomBox->sizeHint().width() + 30 : kRulerPx;
}

int SplitCanvasWidget::bottomMargin() const
{
    return leftRightBox ? leftRightBox->sizeHint().height() + 16 : 8;
}

QRect SplitCanvasWidget::imageRectOnWidget() const
{
    if (!state || state->image().isNull())
        return {};
    const int w = imgW();
    const int h = imgH();
    const int left = leftMargin();
    const QRect area(left, kRulerPx, std::max(1, width() - left - kRightMarginPx),
                     std::max(1, height() - bottomMargin() - kRulerPx));
    const double s = std::min(double(area.height()) / h, double(area.width()) / w);
    const int rw = std::max(1, roundHalfAway(w * s));
    const int rh = std::max(1, roundHalfAway(h * s));
    return QRect(area.left() + (area.width() - rw) / 2, area.top() + (area.height() - rh) / 2,
                 rw, rh);
}

QRect SplitCanvasWidget::topRulerRect() const
{
    const QRect r = imageRectOnWidget();
    return QRect(r.left(), r.top() - kRulerPx, r.width(), kRulerPx);
}

QRect SplitCanvasWidget::leftRulerRect() const
{
    const QRect r = imageRectOnWidget();
    return QRect(r.left() - kRulerPx, r.top(), kRulerPx, r.height());
}

QRect SplitCanvasWidget::handleRect(Axis axis, int v) const
{
    QPoint c;
    if (axis == Vertical) {
        const QPoint a = imageToWidget(QPoint(v, 0));
        const QPoint b = imageToWidget(QPoint(v, imgH()));
        c = QPoint(a.x(), (a.y() + b.y()) / 2);
    } else {
        const QPoint a = imageToWidget(QPoint(0, v));
        const QPoint b = imageToWidget(QPoint(imgW(), v));
        c = QPoint((a.x() + b.x()) / 2, a.y());
    }
    const int half = kHandlePx / 2;
    return QRect(c.x() - half, c.y() - half, kHandlePx, kHandlePx);
}

QRect SplitCanvasWidget::rulerHandleRect(Axis axis, int v) const
{
    if (axis == Vertical)
        return QRect(imageToWidget(QPoint(v, 0)).x() - 7, topRulerRect().center().y() - 8, 14, 16);
    return QRect(leftRulerRect().center().x() - 7, imageToWidget(QPoint(0, v)).y() - 8, 14, 16);
}

QPoint SplitCanvasWidget::imageToWidget(const QPoint &imagePx) const
{
    const QRect r = imageRectOnWidget();
    if (r.isEmpty())
        return {};
    const double w = imgW();
    const double h = imgH();
    return QPoint(roundHalfAway(r.width() / w * imagePx.x()) + r.left(),
                  roundHalfAway(imagePx.y() * (r.height() / h)) + r.top());
}

QPointF SplitCanvasWidget::widgetToImage(const QPoint &widgetPt) const
{
    const QRect r = imageRectOnWidget();
    if (r.isEmpty())
        return {};
    return QPointF(imgW() / double(r.width()) * (widgetPt.x() - r.left()),
                   imgH() / double(r.height()) * (widgetPt.y() - r.top()));
}

int SplitCanvasWidget::hitHandle(const QPoint &pos, Axis *axisOut) const
{
    if (!state)
        return -1;
    for (Axis axis : {Vertical, Horizontal}) {
        const QList<int> list = splits(axis);
        for (int i = 0; i < list.size(); ++i) {
            if (handleRect(axis, list.at(i)).contains(pos)) {
                if (axisOut)
                    *axisOut = axis;
                return i;
            }
        }
    }
    return -1;
}

bool SplitCanvasWidget::hitRulerHandle(const QPoint &pos, Axis *axisOut, int *indexOut,
                                       int *dirOut) const
{
    if (!state || state->image().isNull())
        return false;
    Axis axis;
    if (topRulerRect().contains(pos))
        axis = Vertical;
    else if (leftRulerRect().contains(pos))
        axis = Horizontal;
    else
        return false;

    const QList<int> list = splits(axis);
    for (int i = 0; i < list.size(); ++i) {
        const QRect q = rulerHandleRect(axis, list.at(i));
        if (!q.contains(pos))
            continue;
        const bool before = axis == Vertical ? pos.x() < q.center().x() : pos.y() < q.center().y();
        if (axisOut)
            *axisOut = axis;
        if (indexOut)
            *indexOut = i;
        if (dirOut)
            *dirOut = before ? -1 : 1;
        return true;
    }
    return false;
}

SplitCanvasWidget::Axis SplitCanvasWidget::pickAxisForPosPercent(const QPoint &pos,
                                                                 int *posOut) const
{
    const QRect r = imageRectOnWidget();
    if (!r.contains(pos)) {
        if (posOut)
            *posOut = -1;
        return Vertical;
    }
    const int dx = std::min(pos.x() - r.left(), r.right() - pos.x());
    const int dy = std::min(pos.y() - r.top(), r.bottom() - pos.y());
    const QPointF img = widgetToImage(pos);
    if (double(dx) / std::max(1, r.width()) < double(dy) / std::max(1, r.height())) {
        if (posOut)
            *posOut = std::clamp(roundHalfAway(img.y()), 0, imgH());
        return Horizontal;
    }
    if (posOut)
        *posOut = std::clamp(roundHalfAway(img.x()), 0, imgW());
    return Vertical;
}

void SplitCanvasWidget::showHandleContextMenu(Axis axis, int index, const QPoint &globalPos)
{
    if (!state)
        return;
    QMenu menu;
    QAction *deleteAction = menu.addAction(QStringLiteral("Delete Line"));
    if (menu.exec(globalPos) == deleteAction) {
        pushUndo();
        deleteSplit(axis, index);
        update();
    }
}

// ---------------------------------------------------------------------------------------------
// Input

void SplitCanvasWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!state)
        return;
    const QPoint pos = event->position().toPoint();

    const bool over = hitHandle(pos, nullptr) >= 0;
    if (over != hoverHandle) {
        hoverHandle = over;
        update();
    }

    if (!drag.active) {
        if (hoverHandle)
            return;
        bool repaint = false;
        if (imageRectOnWidget().contains(pos)) {
            int p = -1;
            const Axis a = pickAxisForPosPercent(pos, &p);
            repaint = !(hoverValid && hoverAxis == a && hoverPos == p);
            hoverAxis = a;
            hoverPos = p;
            hoverValid = true;
        } else {
            repaint = hoverValid;
            hoverPos = -1;
            hoverValid = false;
        }
        if (repaint)
            update();
        return;
    }

    const QPointF img = widgetToImage(pos);
    const double along = drag.axis == Vertical ? img.x() : img.y();
    moveDrag(std::clamp(roundHalfAway(along), 0, extent(drag.axis)));
}

void SplitCanvasWidget::mousePressEvent(QMouseEvent *event)
{
    if (!state || state->image().isNull())
        return;
    const QPoint pos = event->position().toPoint();

    Axis axis = Vertical;
    int index = -1;
    int dir = 0;
    if (hitRulerHandle(pos, &axis, &index, &dir)) {
        if (event->button() == Qt::LeftButton) {
            pushUndo();
            if (axis == Vertical)
                nudgeVertical(index, dir);
            else
                nudgeHorizontal(index, dir);
        }
        return;
    }

    index = hitHandle(pos, &axis);
    if (index >= 0) {
        if (event->button() == Qt::RightButton) {
            const QPointF g = event->globalPosition();
            showHandleContextMenu(axis, index, QPoint(roundHalfAway(g.x()), roundHalfAway(g.y())));
        } else {
            beginDrag(axis, index);
        }
        return;
    }

    if (imageRectOnWidget().contains(pos) && !drag.active) {
        int p = hoverPos;
        Axis a = hoverAxis;
        if (p < 0)
            a = pickAxisForPosPercent(pos, &p);
        addSplit(a, p);
    }
}

void SplitCanvasWidget::mouseReleaseEvent(QMouseEvent *)
{
    releaseDrag();
}

void SplitCanvasWidget::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;

    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && state) {
        Axis axis = Vertical;
        const int index = hitHandle(mapFromGlobal(QCursor::pos()), &axis);
        if (index >= 0) {
            // Recorded like every other edit, so Ctrl+Z brings the line back.
            pushUndo();
            deleteSplit(axis, index);
        }
    } else if (ctrl && key == Qt::Key_Z) {
        if (event->modifiers() & Qt::ShiftModifier)
            redo();
        else
            undo();
        return;
    } else if (ctrl && key == Qt::Key_Y) {
        redo();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SplitCanvasWidget::event(QEvent *e)
{
    if (e->type() != QEvent::ToolTip)
        return QWidget::event(e);

    auto *help = static_cast<QHelpEvent *>(e);
    const QPoint pos = help->pos();
    const auto show = [&](const QString &text) {
        QToolTip::showText(help->globalPos(), text, this, QRect(), -1);
    };

    if (!state || state->image().isNull()) {
        QToolTip::hideText();
        return true;
    }
    Axis axis = Vertical;
    if (hitHandle(pos, &axis) >= 0) {
        show(axis == Vertical
                 ? QStringLiteral("Vertical line handle\nDrag to move\nRight-click for menu (Delete)")
                 : QStringLiteral(
                       "Horizontal line handle\nDrag to move\nRight-click for menu (Delete)"));
        return true;
    }
    if (hitRulerHandle(pos, &axis, nullptr, nullptr)) {
        show(axis == Vertical
                 ? QStringLiteral("Top ruler handle\nClick left/right half to nudge line by 1 px")
                 : QStringLiteral("Left ruler handle\nClick top/bottom half to nudge line by 1 px"));
        return true;
    }
    const QRect r = imageRectOnWidget();
    if (!r.contains(pos)) {
        QToolTip::hideText();
        return true;
    }
    const bool nearTop = std::abs(pos.y() - r.top()) <= kTooltipBandPx;
    const bool nearLeft = std::abs(pos.x() - r.left()) <= kTooltipBandPx;
    if (nearTop && !nearLeft)
        show(QStringLiteral("Click to add a vertical split line"));
    else if (nearLeft && !nearTop)
        show(QStringLiteral("Click to add a horizontal split line"));
    else
        show(QStringLiteral("Move lines by dragging handles\nRight-click a handle for Delete"));
    return true;
}

void SplitCanvasWidget::resizeEvent(QResizeEvent *)
{
    update();
}

void SplitCanvasWidget::setMirrorCheckBoxes(QCheckBox *topBottom, QCheckBox *leftRight)
{
    topBottomBox = topBottom;
    leftRightBox = leftRight;

    static const QString kStyle = QStringLiteral(
        "QCheckBox {  color: #000;  background: rgba(255,255,255,240);  border: 1px solid #000;"
        "  padding: 2px 8px;}"
        "QCheckBox::indicator {  margin-left: 4px;  margin-right: 6px;}");

    for (QCheckBox *box : {topBottomBox, leftRightBox}) {
        if (!box)
            continue;
        box->setChecked(true);
        if (box->parentWidget() != this)
            box->setParent(this);
        box->setStyleSheet(kStyle);
        QPalette pal = box->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            pal.setColor(group, QPalette::WindowText, Qt::black);
            pal.setColor(group, QPalette::ButtonText, Qt::black);
        }
        box->setPalette(pal);
    }

    if (state) {
        if (topBottomBox) {
            topBottomBox->setChecked(state->manualMirrorHorizontal());
            connect(topBottomBox, &QCheckBox::toggled, this,
                    [this](bool on) { onMirrorBoxToggled(Horizontal, on); });
        }
        if (leftRightBox) {
            leftRightBox->setChecked(state->manualMirrorVertical());
            connect(leftRightBox, &QCheckBox::toggled, this,
                    [this](bool on) { onMirrorBoxToggled(Vertical, on); });
        }
    }
    update();
}

void SplitCanvasWidget::onMirrorBoxToggled(Axis axis, bool on)
{
    if (!state)
        return;
    pushUndo();
    if (axis == Horizontal)
        state->setManualMirrorHorizontal(on);
    else
        state->setManualMirrorVertical(on);
    if (on)
        applyMirrorNow(axis);
    else
        removeMirrorsNow(axis);
}

// ---------------------------------------------------------------------------------------------
// Painting

const QImage &SplitCanvasWidget::scaledImageFor(const QRect &r)
{
    const QImage &source = state->image();
    const qreal dpr = devicePixelRatioF();
    const QSize target(std::max(1, roundHalfAway(r.width() * dpr)),
                       std::max(1, roundHalfAway(r.height() * dpr)));
    if (scaledImage.isNull() || scaledImageKey != source.cacheKey()
        || scaledImageSize != target) {
        scaledImage = source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        scaledImage.setDevicePixelRatio(dpr);
        scaledImageKey = source.cacheKey();
        scaledImageSize = target;
    }
    return scaledImage;
}

void SplitCanvasWidget::drawRulerHandle(QPainter &p, const QRect &q, Axis axis) const
{
    p.setPen(outlinePen());
    p.setBrush(Qt::white);
    p.drawRect(q);

    const double cx = q.x() + q.width() * 0.5;
    const double cy = q.y() + q.height() * 0.5;
    p.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    p.setPen(Qt::NoPen);
    if (axis == Vertical) {
        p.drawPolygon(QPolygonF({{cx - 5, cy}, {cx - 1, cy - 4}, {cx - 1, cy + 4}}),
                      Qt::OddEvenFill);
        p.drawPolygon(QPolygonF({{cx + 5, cy}, {cx + 1, cy - 4}, {cx + 1, cy + 4}}),
                      Qt::OddEvenFill);
    } else {
        p.drawPolygon(QPolygonF({{cx, cy - 4}, {cx - 5, cy - 1}, {cx + 5, cy - 1}}),
                      Qt::OddEvenFill);
        p.drawPolygon(QPolygonF({{cx, cy + 4}, {cx - 5, cy + 1}, {cx + 5, cy + 1}}),
                      Qt::OddEvenFill);
    }
    p.setPen(outlinePen());
}

void SplitCanvasWidget::drawCellLabels(QPainter &p) const
{
    const int w = imgW();
    const int h = imgH();
    const QList<int> xs = cellEdges(state->manualVerticalSplitsPx(), w);
    const QList<int> ys = cellEdges(state->manualHorizontalSplitsPx(), h);
    const QSizeF overall = state->overallSizeMm();
    const double mmX = w < 1 ? 0.1 : overall.width() / w;
    const double mmY = h < 1 ? 0.1 : overall.height() / h;
    const QList<QSizeF> sizes = cutCellSizes(*state);
    const int cols = int(xs.size()) - 1;

    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);
    const QFontMetrics fm(font);

    for (int i = 0; i + 1 < ys.size(); ++i) {
        for (int j = 0; j + 1 < xs.size(); ++j) {
            const QString text = cellLabel(sizes, i, j, cols, xs[j + 1] - xs[j],
                                           ys[i + 1] - ys[i], mmX, mmY);
            const QRect cell(imageToWidget(QPoint(xs[j], ys[i])),
                             imageToWidget(QPoint(xs[j + 1], ys[i + 1])));
            const QSize size(fm.horizontalAdvance(text) + 12, fm.height() + 12);
            const QRect box = drawLabelBox(p, cell, size);
            if (box.isEmpty())
                continue; // a cell of zero width or height has no room for a label
            p.drawText(box, Qt::AlignCenter, text);
        }
    }
}

void SplitCanvasWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), palette().brush(QPalette::Window));

    if (!state || state->image().isNull()) {
        if (topBottomBox)
            topBottomBox->hide();
        if (leftRightBox)
            leftRightBox->hide();
        return;
    }

    const QRect r = imageRectOnWidget();
    const int w = imgW();
    const int h = imgH();

    if (topBottomBox) {
        const QSize hint = topBottomBox->sizeHint();
        topBottomBox->move(r.left() - hint.width() - 8, r.center().y() - hint.height() / 2);
        topBottomBox->show();
    }
    if (leftRightBox) {
        const QSize hint = leftRightBox->sizeHint();
        leftRightBox->move(r.center().x() - hint.width() / 2, r.bottom() + 8);
        leftRightBox->show();
    }

    const QRect top = topRulerRect();
    const QRect left = leftRulerRect();
    const QColor rulerFill(245, 245, 245, 255);
    p.fillRect(top, rulerFill);
    p.fillRect(left, rulerFill);

    p.drawImage(r.topLeft(), scaledImageFor(r));

    const QList<int> vertical = state->manualVerticalSplitsPx();
    const QList<int> horizontal = state->manualHorizontalSplitsPx();

    const QPen lineOuter = cosmeticPen(Qt::white, 3, Qt::SolidLine);
    const QPen lineInner = cosmeticPen(Qt::black, 1, Qt::DashLine);
    const auto strokeLine = [&](const QPoint &a, const QPoint &b, const QPen &outer,
                                const QPen &inner) {
        p.setPen(outer);
        p.drawLine(a, b);
        p.setPen(inner);
        p.drawLine(a, b);
    };
    for (int v : vertical)
        strokeLine(imageToWidget(QPoint(v, 0)), imageToWidget(QPoint(v, h)), lineOuter, lineInner);
    for (int v : horizontal)
        strokeLine(imageToWidget(QPoint(0, v)), imageToWidget(QPoint(w, v)), lineOuter, lineInner);

    const auto drawHandle = [&](const QRect &s) {
        // The point the square was built around; QRect::center() would sit one pixel off.
        const QPoint c = s.topLeft() + QPoint(kHandlePx / 2, kHandlePx / 2);
        p.fillRect(s, Qt::white);
        p.fillRect(QRect(c.x() - 4, c.y() - 4, 8, 8), Qt::black);
        p.setPen(outlinePen());
        p.setBrush(Qt::NoBrush);
        p.drawRect(s);
    };
    for (int v : vertical)
        drawHandle(handleRect(Vertical, v));
    for (int v : horizontal)
        drawHandle(handleRect(Horizontal, v));

    // The hint goes under the ruler handles: where they meet, the handles stay clickable-looking.
    p.setPen(QPen(Qt::gray, 1));
    p.drawText(top, Qt::AlignCenter,
               QStringLiteral("Click near top to add vertical; near left to add horizontal"));

    for (int v : vertical)
        drawRulerHandle(p, rulerHandleRect(Vertical, v), Vertical);
    for (int v : horizontal)
        drawRulerHandle(p, rulerHandleRect(Horizontal, v), Horizontal);

    drawCellLabels(p);

    if (hoverValid && !drag.active && !hoverHandle && hoverPos >= 0) {
        const QPen previewOuter = cosmeticPen(Qt::white, 2, Qt::DotLine);
        const QPen previewInner = cosmeticPen(QColor(0, 120, 215, 255), 1, Qt::DashDotLine);
        const auto previewAt = [&](int pos) {
            if (hoverAxis == Vertical)
                strokeLine(imageToWidget(QPoint(pos, 0)), imageToWidget(QPoint(pos, h)),
                           previewOuter, previewInner);
            else
                strokeLine(imageToWidget(QPoint(0, pos)), imageToWidget(QPoint(w, pos)),
                           previewOuter, previewInner);
        };
        previewAt(hoverPos);
        if (mirrorOn(hoverAxis)) {
            const int m = clampedMirrorPx(hoverAxis, hoverPos);
            if (m != hoverPos)
                previewAt(m);
        }
    }

}

QImage SplitCanvasWidget::renderGridLayoutImage(int shortSidePx)
{
    if (!state || state->image().isNull())
        return {};
    const QImage &source = state->image();
    const int w = source.width();
    const int h = source.height();
    const int shortSide = std::min(w, h);
    const double f = (shortSidePx >= 1 && shortSidePx != shortSide)
                         ? double(shortSidePx) / shortSide
                         : 1.0;

    QImage out = source
                     .scaled(std::max(1, roundHalfAway(w * f)), std::max(1, roundHalfAway(h * f)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    const QList<int> xs = cellEdges(state->manualVerticalSplitsPx(), w);
    const QList<int> ys = cellEdges(state->manualHorizontalSplitsPx(), h);
    const QPen outer(Qt::white, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPen inner(Qt::black, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    const auto scaled = [f](int v) { return roundHalfAway(v * f); };
    const auto stroke = [&](const QLine &line) {
        p.setPen(outer);
        p.drawLine(line);
        p.setPen(inner);
        p.drawLine(line);
    };
    for (int v : state->manualVerticalSplitsPx())
        stroke(QLine(scaled(v), 0, scaled(v), out.height()));
    for (int v : state->manualHorizontalSplitsPx())
        stroke(QLine(0, scaled(v), out.width(), scaled(v)));

    QFont font = p.font();
    font.setPixelSize(std::max(15, roundHalfAway(16 * f)));
    p.setFont(font);
    const QFontMetrics fm(font);
    const QSizeF overall = state->overallSizeMm();
    const double mmX = overall.width() / w;
    const double mmY = overall.height() / h;
    const QList<QSizeF> sizes = cutCellSizes(*state);
    const int cols = int(xs.size()) - 1;

    for (int i = 0; i + 1 < ys.size(); ++i) {
        for (int j = 0; j + 1 < xs.size(); ++j) {
            const QString first = QStringLiteral("Row %1, Col %2").arg(i + 1).arg(j + 1);
            const QString second = cellLabel(sizes, i, j, cols, xs[j + 1] - xs[j],
                                             ys[i + 1] - ys[i], mmX, mmY);
            const QRect cell(QPoint(scaled(xs[j]), scaled(ys[i])),
                             QPoint(scaled(xs[j + 1]), scaled(ys[i + 1])));
            const QSize size(std::max(fm.horizontalAdvance(first), fm.horizontalAdvance(second))
                                 + 12,
                             2 * fm.lineSpacing() + 12);
            const QRect box = drawLabelBox(p, cell, size);
            if (box.isEmpty())
                continue; // a cell of zero width or height has no room for a label
            const QRect firstLine(box.left(), box.top() + 6, box.width(), fm.lineSpacing());
            const QRect secondLine(box.left(), firstLine.bottom() + 1, box.width(),
                                   fm.lineSpacing());
            p.drawText(firstLine, Qt::AlignHCenter | Qt::AlignTop, first);
            p.drawText(secondLine, Qt::AlignHCenter | Qt::AlignTop, second);
        }
    }
    p.end();
    return out;
}
