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
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRulerPx = 22;      // thickness of both ruler bands and the top margin
constexpr int kRightMarginPx = 8;
constexpr int kHandlePx = 12;     // side of a line handle
constexpr int kBoxGapPx = 8;      // around and between the mirror boxes
constexpr int kBoxRowGapPx = 4;   // between the boxes when they stand one above the other
constexpr int kMinImagePx = 60;   // smallest image side the canvas asks room for
constexpr int kTooltipBandPx = 24;

int roundHalfAway(double v)
{
    return int(std::lround(v));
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

// The label of a cell of sizeMm: the full size when it fits the cell with its box, else the
// size in whole millimetres, else nothing (an empty text).
QString fittingCellLabel(const QFontMetrics &fm, const QRect &cell, const QSizeF &sizeMm)
{
    const QRect inner = cell.adjusted(2, 2, -2, -2);
    if (!inner.isValid() || fm.height() + 4 > inner.height())
        return {};
    const QString forms[] = {
        QString::number(sizeMm.width(), 'f', 1) + QStringLiteral(" x ")
            + QString::number(sizeMm.height(), 'f', 1) + QStringLiteral(" mm"),
        QString::number(roundHalfAway(sizeMm.width())) + QStringLiteral(" x ")
            + QString::number(roundHalfAway(sizeMm.height())),
    };
    for (const QString &text : forms) {
        if (fm.horizontalAdvance(text) + 8 <= inner.width())
            return text;
    }
    return {};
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

/// The size of cell (i, j): as cut, or its extent at the overall scale when the cut has no
/// tiles to read it from.
QSizeF cellSizeMm(const QList<QSizeF> &sizes, int i, int j, int cols, int spanX, int spanY,
                  double mmX, double mmY)
{
    const qsizetype index = qsizetype(i) * cols + j;
    if (index < sizes.size())
        return sizes[index];
    return QSizeF(spanX * mmX, spanY * mmY);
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
    , m_model(new SplitEditModel(state_, this))
    , state(state_)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MouseTracking, true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    positionEdit = new QSpinBox(this);
    positionEdit->setObjectName(QStringLiteral("positionEdit"));
    positionEdit->setSuffix(QStringLiteral(" px"));
    positionEdit->setKeyboardTracking(false);
    positionEdit->setToolTip(
        QStringLiteral("Position of the line in image pixels\nEnter applies, Esc cancels"));
    positionEdit->hide();
    positionEdit->installEventFilter(this);
    connect(positionEdit, &QAbstractSpinBox::editingFinished, this,
            &SplitCanvasWidget::commitPositionEditor);

    if (state) {
        auto repaint = [this] { update(); };
        connect(state, &ImageTilerState::manualSplitsChanged, this, repaint);
        connect(state, &ImageTilerState::manualMirrorChanged, this, repaint);
        connect(state, &ImageTilerState::imageChanged, this, repaint);
        connect(state, &ImageTilerState::detailMmChanged, this, repaint);
        connect(state, &ImageTilerState::overallSizeMmChanged, this, repaint);
        connect(state, &ImageTilerState::imageChanged, this,
                &SplitCanvasWidget::layoutMirrorBoxes);
    }
}

SplitCanvasWidget::~SplitCanvasWidget() = default;

// ---------------------------------------------------------------------------------------------
// Editing: the model does the work

int SplitCanvasWidget::imgW() const
{
    return m_model->imgW();
}

int SplitCanvasWidget::imgH() const
{
    return m_model->imgH();
}

QList<int> SplitCanvasWidget::splits(Axis axis) const
{
    return m_model->lines(axis);
}

void SplitCanvasWidget::addSplit(Axis axis, int posPx)
{
    m_model->addLine(axis, posPx);
}

void SplitCanvasWidget::deleteSplit(Axis axis, int index)
{
    m_model->deleteSplit(axis, index);
}

void SplitCanvasWidget::nudgeVertical(int index, int deltaPx)
{
    m_model->nudge(Vertical, index, deltaPx);
}

void SplitCanvasWidget::nudgeHorizontal(int index, int deltaPx)
{
    m_model->nudge(Horizontal, index, deltaPx);
}

void SplitCanvasWidget::undo()
{
    closePositionEditor();
    m_model->undo();
}

void SplitCanvasWidget::redo()
{
    closePositionEditor();
    m_model->redo();
}

void SplitCanvasWidget::applyVerticalMirrorNow()
{
    m_model->applyMirrorNow(Vertical);
}

void SplitCanvasWidget::applyHorizontalMirrorNow()
{
    m_model->applyMirrorNow(Horizontal);
}

void SplitCanvasWidget::removeVerticalMirrorsNow()
{
    m_model->removeMirrorsNow(Vertical);
}

void SplitCanvasWidget::removeHorizontalMirrorsNow()
{
    m_model->removeMirrorsNow(Horizontal);
}

// ---------------------------------------------------------------------------------------------
// Geometry and hit tests

int SplitCanvasWidget::leftMargin() const
{
    return kRulerPx;
}

int SplitCanvasWidget::bottomMargin() const
{
    return bottomReserve(width(), topBottomBox ? topBottomBox->sizeHint() : QSize(),
                         leftRightBox ? leftRightBox->sizeHint() : QSize());
}

int SplitCanvasWidget::bottomReserve(int canvasWidth, const QSize &first, const QSize &second)
{
    const bool a = first.isValid();
    const bool b = second.isValid();
    if (!a && !b)
        return kBoxGapPx;
    if (a != b)
        return (a ? first : second).height() + 2 * kBoxGapPx;
    const int rowWidth = first.width() + kBoxGapPx + second.width();
    if (rowWidth + 2 * kBoxGapPx <= canvasWidth)
        return std::max(first.height(), second.height()) + 2 * kBoxGapPx;
    return first.height() + kBoxRowGapPx + second.height() + 2 * kBoxGapPx;
}

int SplitCanvasWidget::minimumWidthFor(const QSize &first, const QSize &second)
{
    const int boxes = std::max(first.isValid() ? first.width() : 0,
                               second.isValid() ? second.width() : 0);
    return std::max(kRulerPx + kRightMarginPx + kMinImagePx, boxes + 2 * kBoxGapPx);
}

QSize SplitCanvasWidget::minimumSizeHint() const
{
    const QSize first = topBottomBox ? topBottomBox->sizeHint() : QSize();
    const QSize second = leftRightBox ? leftRightBox->sizeHint() : QSize();
    const int w = minimumWidthFor(first, second);
    return QSize(w, kRulerPx + kMinImagePx + bottomReserve(w, first, second));
}

void SplitCanvasWidget::layoutMirrorBoxes()
{
    QCheckBox *boxes[] = {topBottomBox, leftRightBox};
    const bool show = state && !state->image().isNull();
    for (QCheckBox *box : boxes) {
        if (box)
            box->setVisible(show);
    }
    if (!show)
        return;
    // Below the image, centred on it but kept inside the canvas: no line handle, ruler handle
    // or image pixel can be there, so the boxes never cover something to click.
    const QRect r = imageRectOnWidget();
    const QSize first = topBottomBox ? topBottomBox->sizeHint() : QSize(0, 0);
    const QSize second = leftRightBox ? leftRightBox->sizeHint() : QSize(0, 0);
    const bool oneRow = topBottomBox && leftRightBox
        && first.width() + kBoxGapPx + second.width() + 2 * kBoxGapPx <= width();
    const auto placeRow = [&](const QList<QPair<QCheckBox *, QSize>> &row, int top) {
        int rowWidth = -kBoxGapPx;
        for (const auto &item : row)
            rowWidth += item.second.width() + kBoxGapPx;
        int x = r.center().x() - rowWidth / 2;
        x = std::max(kBoxGapPx, std::min(x, width() - kBoxGapPx - rowWidth));
        int rowHeight = 0;
        for (const auto &item : row) {
            item.first->setGeometry(QRect(QPoint(x, top), item.second));
            x += item.second.width() + kBoxGapPx;
            rowHeight = std::max(rowHeight, item.second.height());
        }
        return rowHeight;
    };
    const int top = r.bottom() + 1 + kBoxGapPx;
    if (oneRow) {
        placeRow({{topBottomBox, first}, {leftRightBox, second}}, top);
    } else {
        int y = top;
        for (QCheckBox *box : boxes) {
            if (box)
                y += placeRow({{box, box->sizeHint()}}, y) + kBoxRowGapPx;
        }
    }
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
    QAction *positionAction = menu.addAction(QStringLiteral("Set Position..."));
    QAction *chosen = menu.exec(globalPos);
    if (chosen == deleteAction) {
        m_model->deleteLine(axis, index);
        update();
    } else if (chosen == positionAction) {
        openPositionEditor(axis, index);
    }
}

// ---------------------------------------------------------------------------------------------
// Typing a line's position

void SplitCanvasWidget::openPositionEditor(Axis axis, int index)
{
    const QList<int> list = splits(axis);
    if (!state || index < 0 || index >= list.size())
        return;
    editAxis = axis;
    editIndex = index;
    editOriginalPx = list.at(index);
    {
        const QSignalBlocker block(positionEdit);
        positionEdit->setRange(0, m_model->extent(axis));
        positionEdit->setValue(editOriginalPx);
    }
    // Beside the line's handle, inside the canvas.
    const QRect handle = handleRect(axis, editOriginalPx);
    const QSize size = positionEdit->sizeHint();
    int x = axis == Vertical ? handle.right() + 6 : handle.center().x() - size.width() / 2;
    int y = axis == Vertical ? handle.center().y() - size.height() / 2 : handle.bottom() + 6;
    x = std::clamp(x, 0, std::max(0, width() - size.width()));
    y = std::clamp(y, 0, std::max(0, height() - size.height()));
    positionEdit->setGeometry(QRect(QPoint(x, y), size));
    positionEdit->show();
    positionEdit->raise();
    positionEdit->setFocus(Qt::OtherFocusReason);
    positionEdit->selectAll();
}

void SplitCanvasWidget::commitPositionEditor()
{
    if (editIndex < 0)
        return;
    positionEdit->interpretText();
    const Axis axis = editAxis;
    const int original = editOriginalPx;
    const int value = positionEdit->value();
    int index = editIndex;
    closePositionEditor();
    // The line may have moved in the list meanwhile; it is found again by its position.
    const QList<int> list = splits(axis);
    if (index >= list.size() || list.at(index) != original)
        index = list.indexOf(original);
    if (index < 0)
        return;
    m_model->setLinePosition(axis, index, value);
}

void SplitCanvasWidget::closePositionEditor()
{
    if (editIndex < 0 && !positionEdit->isVisible())
        return;
    editIndex = -1;
    const bool hadFocus = positionEdit->hasFocus();
    positionEdit->hide();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
}

bool SplitCanvasWidget::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == positionEdit && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Escape) {
            closePositionEditor(); // nothing typed is applied
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            commitPositionEditor();
            return true; // the dialog's default button must not see it
        }
    }
    return QWidget::eventFilter(watched, e);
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

    const Drag &drag = m_model->drag();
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
    m_model->moveDrag(std::clamp(roundHalfAway(along), 0, m_model->extent(drag.axis)));
}

void SplitCanvasWidget::mousePressEvent(QMouseEvent *event)
{
    if (!state || state->image().isNull())
        return;
    closePositionEditor();
    const QPoint pos = event->position().toPoint();

    Axis axis = Vertical;
    int index = -1;
    int dir = 0;
    if (hitRulerHandle(pos, &axis, &index, &dir)) {
        if (event->button() == Qt::LeftButton)
            m_model->nudgeLine(axis, index, dir);
        return;
    }

    index = hitHandle(pos, &axis);
    if (index >= 0) {
        if (event->button() == Qt::RightButton) {
            const QPointF g = event->globalPosition();
            showHandleContextMenu(axis, index, QPoint(roundHalfAway(g.x()), roundHalfAway(g.y())));
        } else {
            m_model->beginDrag(axis, index);
        }
        return;
    }

    if (imageRectOnWidget().contains(pos) && !m_model->drag().active) {
        int p = hoverPos;
        Axis a = hoverAxis;
        if (p < 0)
            a = pickAxisForPosPercent(pos, &p);
        m_model->addLine(a, p);
    }
}

void SplitCanvasWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double-click on a line's handle or ruler handle opens the box for typing its
    // position; anywhere else it counts as a second press.
    const QPoint pos = event->position().toPoint();
    if (state && !state->image().isNull() && event->button() == Qt::LeftButton) {
        Axis axis = Vertical;
        int index = hitHandle(pos, &axis);
        if (index < 0 && !hitRulerHandle(pos, &axis, &index, nullptr))
            index = -1;
        if (index >= 0) {
            m_model->releaseDrag(); // the first click's press already began a drag
            openPositionEditor(axis, index);
            return;
        }
    }
    mousePressEvent(event);
}

void SplitCanvasWidget::mouseReleaseEvent(QMouseEvent *)
{
    m_model->releaseDrag();
}

void SplitCanvasWidget::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;

    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && state) {
        Axis axis = Vertical;
        const int index = hitHandle(mapFromGlobal(QCursor::pos()), &axis);
        // Recorded like every other edit, so Ctrl+Z brings the line back.
        if (index >= 0)
            m_model->deleteLine(axis, index);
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
    closePositionEditor();
    layoutMirrorBoxes();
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
        // Set from the state before connecting, so the initial state records no step.
        if (topBottomBox) {
            topBottomBox->setChecked(state->manualMirrorHorizontal());
            connect(topBottomBox, &QCheckBox::toggled, this,
                    [this](bool on) { m_model->setMirror(Horizontal, on); });
        }
        if (leftRightBox) {
            leftRightBox->setChecked(state->manualMirrorVertical());
            connect(leftRightBox, &QCheckBox::toggled, this,
                    [this](bool on) { m_model->setMirror(Vertical, on); });
        }
    }
    updateGeometry();
    layoutMirrorBoxes();
    update();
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
            const QRect cell(imageToWidget(QPoint(xs[j], ys[i])),
                             imageToWidget(QPoint(xs[j + 1], ys[i + 1])));
            const QSizeF sizeMm = cellSizeMm(sizes, i, j, cols, xs[j + 1] - xs[j],
                                             ys[i + 1] - ys[i], mmX, mmY);
            // A label that does not fit is shortened, or left out, never cut off.
            const QString text = fittingCellLabel(fm, cell, sizeMm);
            if (text.isEmpty())
                continue;
            const QSize size(std::min(fm.horizontalAdvance(text) + 12, cell.width() - 4),
                             std::min(fm.height() + 12, cell.height() - 4));
            const QRect box = drawLabelBox(p, cell, size);
            if (!box.isEmpty())
                p.drawText(box, Qt::AlignCenter, text);
        }
    }
}

void SplitCanvasWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), palette().brush(QPalette::Window));

    if (!state || state->image().isNull())
        return;

    const QRect r = imageRectOnWidget();
    const int w = imgW();
    const int h = imgH();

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
    // Over a narrow image the hint is shortened rather than spilling past the ruler.
    const QString hint =
        QStringLiteral("Click near top to add vertical; near left to add horizontal");
    p.drawText(top, Qt::AlignCenter,
               p.fontMetrics().elidedText(hint, Qt::ElideRight, std::max(0, top.width() - 4)));

    for (int v : vertical)
        drawRulerHandle(p, rulerHandleRect(Vertical, v), Vertical);
    for (int v : horizontal)
        drawRulerHandle(p, rulerHandleRect(Horizontal, v), Horizontal);

    drawCellLabels(p);

    if (hoverValid && !m_model->drag().active && !hoverHandle && hoverPos >= 0) {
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
        if (m_model->mirrorOn(hoverAxis)) {
            const int m = m_model->clampedMirrorPx(hoverAxis, hoverPos);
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
            const QSizeF sizeMm = cellSizeMm(sizes, i, j, cols, xs[j + 1] - xs[j],
                                             ys[i + 1] - ys[i], mmX, mmY);
            const QString second = QString::number(sizeMm.width(), 'f', 1)
                + QStringLiteral(" x ") + QString::number(sizeMm.height(), 'f', 1)
                + QStringLiteral(" mm");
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
