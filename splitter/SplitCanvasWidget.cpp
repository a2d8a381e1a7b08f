/*
 * Shows the image with its split lines and turns mouse, wheel and key input into edits on a
 * SplitEditModel that the widget owns. Each query builds a fresh SplitCanvasGeometry from the
 * widget size, the image, the stored view (zoom and centre) and the state's split lists, so hit
 * tests always match what was last painted. A press tries ruler handles first, then line handles,
 * then adds a line inside the view. Moves either advance a drag or update the hover preview, and a
 * release nudges or ends the drag. paintEvent gathers the hover, hot-handle and press fields into
 * a Scene for SplitCanvasPainter::paint. The mirror check boxes sit below the image, and the
 * bottom margin they reserve feeds back into the geometry.
 */
#include "splitter/SplitCanvasWidget.h"

#include "splitter/LinePositionDialog.h"
#include "splitter/SplitCells.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRulerPx = SplitCanvasGeometry::kRulerPx;
constexpr int kRightMarginPx = SplitCanvasGeometry::kRightMarginPx;
constexpr int kBoxGapPx = 8;      // around and between the mirror boxes
constexpr int kBoxRowGapPx = 4;   // between the boxes when they stand one above the other
constexpr int kMinImagePx = 60;   // smallest image side the canvas asks room for
// Distance from the view's top or left edge within which the tooltip offers to add a line along
// that edge.
constexpr int kTooltipBandPx = 24;
constexpr int kDragStartPx = 3;   // a ruler handle pressed and moved this far is dragged
constexpr int kSamePickPx = 3;    // presses this close count as the same spot
// One 120-unit wheel notch, or one Ctrl+Plus or Ctrl+Minus press, multiplies or divides the zoom
// by this factor.
constexpr double kZoomStep = 1.25;

// std::lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, where int() would
// truncate both toward zero.
int roundHalfAway(double v)
{
    return int(std::lround(v));
}

} // namespace

// The model gets this widget as its Qt parent and is deleted with it. Without a state no signals
// are connected, and most handlers return early.
SplitCanvasWidget::SplitCanvasWidget(ImageTilerState *state_, QWidget *parent)
    : QWidget(parent)
    , m_model(new SplitEditModel(state_, this))
    , state(state_)
{
    // Strong focus lets the undo, redo, zoom and delete shortcuts reach keyPressEvent after a
    // click or a tab.
    setFocusPolicy(Qt::StrongFocus);
    // With tracking on, mouseMoveEvent also arrives with no button held, which drives the hover
    // preview and the hot handle.
    setAttribute(Qt::WA_MouseTracking, true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    if (state) {
        // Any change to the splits, the mirrors, the image or the mm sizes only needs a repaint,
        // because geometry is rebuilt from the state on every paint.
        auto repaint = [this] { update(); };
        connect(state, &ImageTilerState::manualSplitsChanged, this, repaint);
        connect(state, &ImageTilerState::manualMirrorChanged, this, repaint);
        connect(state, &ImageTilerState::imageChanged, this, repaint);
        connect(state, &ImageTilerState::detailMmChanged, this, repaint);
        connect(state, &ImageTilerState::overallSizeMmChanged, this, repaint);
        connect(state, &ImageTilerState::minTileSizeMmChanged, this, repaint);
        // A new image also drops the old zoom and centre, whose image-pixel coordinates belonged
        // to the previous image.
        connect(state, &ImageTilerState::imageChanged, this, &SplitCanvasWidget::zoomToFit);
    }
}

SplitCanvasWidget::~SplitCanvasWidget() = default;

// ---------------------------------------------------------------------------------------------
// Mirrors: the model does the work

void SplitCanvasWidget::applyVerticalMirrorNow()
{
    // The mirror actions forward to the model, which changes the state; the canvas repaints
    // through the state's signals.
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
// Geometry

SplitCanvasGeometry SplitCanvasWidget::geometryNow() const
{
    // With no image the geometry gets an empty image size and no lines; setZoom and wheelEvent
    // detect this case with isNull().
    if (!state || state->image().isNull())
        return SplitCanvasGeometry(size(), QSize(), kRulerPx, bottomMargin(), view, {}, {});
    return SplitCanvasGeometry(size(), state->image().size(), kRulerPx, bottomMargin(), view,
                               state->manualVerticalSplitsPx(),
                               state->manualHorizontalSplitsPx());
}

// Room kept below the image for the mirror boxes, taken from their size hints. A missing box
// passes an invalid QSize.
int SplitCanvasWidget::bottomMargin() const
{
    return bottomReserve(width(), topBottomBox ? topBottomBox->sizeHint() : QSize(),
                         leftRightBox ? leftRightBox->sizeHint() : QSize());
}

// Example: no boxes gives 8. One box 20 high gives 20 + 16 = 36. Boxes 100x20 and 120x22 need 100
// + 8 + 120 + 16 = 244 px to share a row, so a 260 px canvas gives 22 + 16 = 38, and a 240 px
// canvas stacks them for 20 + 4 + 22 + 16 = 62.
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

// At least the ruler, the right margin and 60 image pixels. The width must also fit the wider box
// with a gap on each side, so two boxes may have to stack at this width.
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
    // The height uses the reserve at the minimum width, so if the boxes only fit stacked there,
    // the stacked height is what gets asked for.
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
    const QRect r = geometryNow().viewRect();
    const QSize first = topBottomBox ? topBottomBox->sizeHint() : QSize(0, 0);
    const QSize second = leftRightBox ? leftRightBox->sizeHint() : QSize(0, 0);
    // This test must match the one-row test in bottomReserve, or the boxes would be laid out in
    // more height than the geometry leaves free.
    const bool oneRow = topBottomBox && leftRightBox
        && first.width() + kBoxGapPx + second.width() + 2 * kBoxGapPx <= width();
    const auto placeRow = [&](const QList<QPair<QCheckBox *, QSize>> &row, int top) {
        // Starting at minus one gap makes n boxes add up to their widths plus n - 1 gaps.
        int rowWidth = -kBoxGapPx;
        for (const auto &item : row)
            rowWidth += item.second.width() + kBoxGapPx;
        int x = r.center().x() - rowWidth / 2;
        // The row is centred on the view, then pushed in to stay a gap away from both canvas
        // edges. If it is wider than the canvas, the left limit wins and it starts at 8.
        x = std::max(kBoxGapPx, std::min(x, width() - kBoxGapPx - rowWidth));
        int rowHeight = 0;
        for (const auto &item : row) {
            item.first->setGeometry(QRect(QPoint(x, top), item.second));
            x += item.second.width() + kBoxGapPx;
            rowHeight = std::max(rowHeight, item.second.height());
        }
        return rowHeight;
    };
    // QRect::bottom() is the last row inside the rect, so +1 is the first row below the view.
    const int top = r.bottom() + 1 + kBoxGapPx;
    if (oneRow) {
        placeRow({{topBottomBox, first}, {leftRightBox, second}}, top);
    } else {
        int y = top;
        // When stacked, each box is centred on its own row, one gap of 4 below the previous one.
        for (QCheckBox *box : boxes) {
            if (box)
                y += placeRow({{box, box->sizeHint()}}, y) + kBoxRowGapPx;
        }
    }
}

QRect SplitCanvasWidget::imageRectOnWidget() const
{
    return geometryNow().imageRect();
}

QPoint SplitCanvasWidget::imageToWidget(const QPoint &imagePx) const
{
    return geometryNow().imageToWidget(imagePx);
}

QPointF SplitCanvasWidget::widgetToImage(const QPoint &widgetPt) const
{
    return geometryNow().widgetToImage(widgetPt);
}

SplitCanvasWidget::Axis SplitCanvasWidget::pickAxisForPosPercent(const QPoint &pos,
                                                                 int *posOut) const
{
    return geometryNow().pickAxis(pos, posOut);
}

// Handles can overlap. A press within 3 px of the last one, on the same kind of handle and finding
// the same handles, takes the next one, wrapping around: with three hits and taken == 2 it returns
// hits[0]. The dir field is cleared before comparing because the half of a ruler handle under the
// pointer may differ between nearby presses, while the returned hit keeps its current dir.
SplitCanvasWidget::Hit SplitCanvasWidget::pickHandle(const QPoint &pos, bool ruler) const
{
    const SplitCanvasGeometry g = geometryNow();
    const QList<Hit> hits = ruler ? g.rulerHandlesAt(pos) : g.handlesAt(pos);
    if (hits.isEmpty())
        return Hit{};
    // The same handles under a press at the same spot as last time: the next one of them.
    const bool again = lastPick.ruler == ruler && lastPick.taken >= 0
        && (pos - lastPick.pos).manhattanLength() <= kSamePickPx && hits.size() > 1;
    if (again) {
        QList<Hit> now = hits;
        QList<Hit> before = lastPick.hits;
        for (Hit &h : now)
            h.dir = 0;
        for (Hit &h : before)
            h.dir = 0;
        if (now == before) {
            Hit next = hits[(lastPick.taken + 1) % hits.size()];
            return next;
        }
    }
    return hits.first();
}

// Stores every hit at the press point and where the chosen one sits among them. If the chosen hit
// is not in the list, taken stays -1, which turns off cycling for the next press.
void SplitCanvasWidget::rememberPick(const QPoint &pos, bool ruler, const Hit &hit)
{
    const SplitCanvasGeometry g = geometryNow();
    lastPick.pos = pos;
    lastPick.ruler = ruler;
    lastPick.hits = ruler ? g.rulerHandlesAt(pos) : g.handlesAt(pos);
    lastPick.taken = -1;
    for (int i = 0; i < lastPick.hits.size(); ++i) {
        if (lastPick.hits[i].axis == hit.axis && lastPick.hits[i].index == hit.index)
            lastPick.taken = i;
    }
}

// During a drag, the highlighted handle is found by looking up the dragged line's current pixel in
// the model. indexOf gives -1 when the pixel is absent, and then nothing is highlighted. Otherwise
// line handles win over ruler handles, and a repaint happens only when the result changes.
void SplitCanvasWidget::updateHot(const QPoint &pos)
{
    Hit h;
    bool ruler = false;
    if (m_model->drag().active) {
        // The dragged line keeps its highlight.
        const Drag &d = m_model->drag();
        h = Hit{d.axis, int(m_model->lines(d.axis).indexOf(d.currentPx)), 0};
    } else {
        h = pickHandle(pos, false);
        if (h.index < 0) {
            h = pickHandle(pos, true);
            ruler = h.index >= 0;
        }
    }
    if (!(h == hot) || ruler != hotIsRuler) {
        hot = h;
        hotIsRuler = ruler;
        update();
    }
}

// Only gaps that touch the new line, or its mirror partner, are measured, so cells that were
// already small do not flag a preview. Example: a 300 mm overall width over 3000 px is 0.1 mm/px,
// so with a 20 mm minimum any touching gap under 200 px flags. A position equal to an existing
// line is removed as a duplicate, so it yields no zero-width gap. A minimum that is zero, negative
// or NaN disables the check.
bool SplitCanvasWidget::previewTooSmall(Axis axis, int posPx) const
{
    if (!state)
        return false;
    const double minMm = state->minTileSizeMm();
    const int e = m_model->extent(axis);
    if (!(minMm > 0) || e < 1)
        return false;
    const QSizeF overall = state->overallSizeMm();
    const double mmPerPx = (axis == Vertical ? overall.width() : overall.height()) / e;
    QList<int> added{posPx};
    if (m_model->mirrorOn(axis))
        added.append(m_model->clampedMirrorPx(axis, posPx));
    QList<int> edges = m_model->lines(axis);
    edges << 0 << e << added;
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (int i = 0; i + 1 < edges.size(); ++i) {
        const bool touches = added.contains(edges[i]) || added.contains(edges[i + 1]);
        if (touches && (edges[i + 1] - edges[i]) * mmPerPx < minMm)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Zoom

double SplitCanvasWidget::zoom() const
{
    return geometryNow().view().zoom;
}

// The zoom is clamped to [1, maxZoom]. The anchor's image point is read from the old geometry. A
// probe geometry at the new zoom, centred on the image, supplies only the new scale. The anchor's
// offset from the area middle, divided by that scale, is the image distance to place between the
// centre and the fixed point. Example: scale 2 and an anchor 100 px right of the middle put the
// centre 50 image px left of the fixed point.
void SplitCanvasWidget::setZoom(double z, const QPoint &anchor)
{
    const SplitCanvasGeometry before = geometryNow();
    if (before.isNull())
        return;
    const double oldZoom = before.view().zoom;
    const QPointF fixedPx = before.widgetToImage(anchor);
    view.zoom = std::clamp(z, 1.0, before.maxZoom());
    // Put the image point under the anchor back under it: the view centre moves by the
    // anchor's distance from the area's centre, at the new scale.
    SplitCanvasGeometry::View probe = view;
    probe.centrePx = QPointF(before.imageSize().width() / 2.0, before.imageSize().height() / 2.0);
    const SplitCanvasGeometry scaled(size(), before.imageSize(), kRulerPx, bottomMargin(), probe,
                                     {}, {});
    const double s = scaled.scale();
    if (s > 0) {
        const QPointF offset = QPointF(anchor - before.areaMiddle()) / s;
        view.centrePx = fixedPx - offset;
    }
    // Store the centre actually shown, so panning starts from what is seen.
    view = geometryNow().view();
    layoutMirrorBoxes();
    update();
    // If a clamped zoom did not change, zoomChanged is not emitted.
    if (!qFuzzyCompare(oldZoom, view.zoom))
        emit zoomChanged(view.zoom);
}

void SplitCanvasWidget::zoomToFit()
{
    const double oldZoom = view.zoom;
    // The view is reset to a default-constructed View, and its zoom is compared with the old one
    // before signalling.
    view = SplitCanvasGeometry::View();
    layoutMirrorBoxes();
    update();
    if (!qFuzzyCompare(oldZoom, view.zoom))
        emit zoomChanged(view.zoom);
}

void SplitCanvasWidget::wheelEvent(QWheelEvent *event)
{
    const SplitCanvasGeometry g = geometryNow();
    if (g.isNull()) {
        event->ignore();
        return;
    }
    const QPoint delta = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // angleDelta counts in eighths of a degree, 120 per notch, so the factor is
        // 1.25^(delta/120): two notches (240) give 1.5625 and one notch back gives 0.8. A
        // sideways-only wheel zooms as well.
        const int steps = delta.y() != 0 ? delta.y() : delta.x();
        if (steps != 0) {
            const double factor = std::pow(kZoomStep, steps / 120.0);
            setZoom(g.view().zoom * factor, event->position().toPoint());
        }
        event->accept();
        return;
    }
    // Zoomed in, the wheel scrolls the image (Shift or a sideways wheel: across).
    if (g.view().zoom <= 1.0) {
        event->ignore();
        return;
    }
    // The delta is negated so the view centre moves against the wheel turn. With Shift held, the x
    // and y parts are swapped, so a vertical wheel scrolls across.
    QPointF move(-delta.x(), -delta.y());
    if (event->modifiers() & Qt::ShiftModifier)
        move = QPointF(move.y(), move.x());
    const double s = g.scale();
    view = g.view();
    // One notch is 60 canvas pixels, divided by the scale to get image pixels. The next line then
    // limits the centre to the image.
    view.centrePx += move / 120.0 * 60.0 / s; // 60 canvas pixels per wheel step
    view = geometryNow().view();
    update();
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// Input

void SplitCanvasWidget::showHandleContextMenu(Axis axis, int index, const QPoint &globalPos)
{
    if (!state)
        return;
    QMenu menu;
    QAction *deleteAction = menu.addAction(QStringLiteral("Delete Line"));
    QAction *positionAction = menu.addAction(QStringLiteral("Set Position..."));
    // exec blocks until the menu closes; the chosen action is compared with the two actions added
    // here, so dismissing the menu does nothing.
    QAction *chosen = menu.exec(globalPos);
    if (chosen == deleteAction) {
        m_model->deleteLine(axis, index);
        update();
    } else if (chosen == positionAction) {
        openPositionDialog(axis, index);
    }
}

void SplitCanvasWidget::openPositionDialog(Axis axis, int index)
{
    const QList<int> list = m_model->lines(axis);
    if (!state || index < 0 || index >= list.size())
        return;
    const int original = list.at(index);
    const int e = m_model->extent(axis);
    const QSizeF overall = state->overallSizeMm();
    // With a zero extent the dialog gets 0 mm per pixel rather than a division by zero.
    const double mmPerPx = e > 0 ? (axis == Vertical ? overall.width() : overall.height()) / e
                                 : 0.0;
    auto *dialog = new LinePositionDialog(axis, original, e, mmPerPx, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is opened with open(), so this lambda runs after the user accepts it. It first
    // tries the old index, then searches for the original pixel. If that pixel is gone from the
    // list, nothing is changed.
    connect(dialog, &QDialog::accepted, this, [this, dialog, axis, index, original] {
        // The line may have moved in the list meanwhile; it is found again by its position.
        const QList<int> now = m_model->lines(axis);
        int i = index;
        if (i >= now.size() || now.at(i) != original)
            i = int(now.indexOf(original));
        if (i >= 0)
            m_model->setLinePosition(axis, i, dialog->positionPx());
    });
    dialog->open();
}

void SplitCanvasWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!state)
        return;
    const QPoint pos = event->position().toPoint();
    const SplitCanvasGeometry g = geometryNow();

    // A pressed ruler handle moved far enough becomes a drag of its line.
    if (rulerPress.active && (pos - rulerPress.pos).manhattanLength() >= kDragStartPx) {
        rulerPress.active = false;
        m_model->beginDrag(rulerPress.hit.axis, rulerPress.hit.index);
    }

    const bool over = !g.handlesAt(pos).isEmpty();
    if (over != hoverHandle) {
        hoverHandle = over;
        update();
    }
    updateHot(pos);

    const Drag &drag = m_model->drag();
    // With no drag, hovering a line handle or holding a ruler press keeps the old hover values.
    // Otherwise the preview axis and position follow the pointer inside the view, and a repaint
    // happens only when they change.
    if (!drag.active) {
        if (hoverHandle || rulerPress.active)
            return;
        bool repaint = false;
        if (g.viewRect().contains(pos)) {
            int p = -1;
            const Axis a = g.pickAxis(pos, &p);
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

    // A vertical line moves in image x and a horizontal line moves in image y. The position is
    // rounded, then clamped to [0, extent].
    const QPointF img = g.widgetToImage(pos);
    const double along = drag.axis == Vertical ? img.x() : img.y();
    m_model->moveDrag(std::clamp(roundHalfAway(along), 0, m_model->extent(drag.axis)));
}

void SplitCanvasWidget::mousePressEvent(QMouseEvent *event)
{
    if (!state || state->image().isNull())
        return;
    const QPoint pos = event->position().toPoint();
    const QPointF g = event->globalPosition();
    // The global position is rounded so the context menu opens at the nearest whole pixel.
    const QPoint globalPos(roundHalfAway(g.x()), roundHalfAway(g.y()));

    // Ruler handle: a left click nudges (on release), a left press-drag moves the line, the
    // right button opens the line's menu.
    Hit hit = pickHandle(pos, true);
    // A left press on a ruler handle only records the press. mouseMoveEvent turns it into a drag
    // after 3 px, and mouseReleaseEvent turns it into a nudge otherwise.
    if (hit.index >= 0) {
        rememberPick(pos, true, hit);
        if (event->button() == Qt::LeftButton)
            rulerPress = RulerPress{true, hit, pos};
        else if (event->button() == Qt::RightButton)
            showHandleContextMenu(hit.axis, hit.index, globalPos);
        return;
    }

    hit = pickHandle(pos, false);
    if (hit.index >= 0) {
        rememberPick(pos, false, hit);
        // On a line handle, the right button opens the menu and any other button starts a drag at
        // once.
        if (event->button() == Qt::RightButton)
            showHandleContextMenu(hit.axis, hit.index, globalPos);
        else
            m_model->beginDrag(hit.axis, hit.index);
        updateHot(pos);
        return;
    }

    // On an empty spot the line goes where the last hover preview showed it. With no valid hover
    // position, the axis and position are picked from the press point itself.
    if (geometryNow().viewRect().contains(pos) && !m_model->drag().active) {
        int p = hoverPos;
        Axis a = hoverAxis;
        if (p < 0)
            a = pickAxisForPosPercent(pos, &p);
        m_model->addLine(a, p);
    }
}

void SplitCanvasWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double-click on a line's handle opens the box for typing its position. Anywhere else
    // it counts as a second press: quick clicks on a ruler arrow nudge by a pixel each.
    const QPoint pos = event->position().toPoint();
    if (state && !state->image().isNull() && event->button() == Qt::LeftButton) {
        const QList<Hit> hits = geometryNow().handlesAt(pos);
        if (!hits.isEmpty()) {
            m_model->releaseDrag(); // the first click's press began a drag
            openPositionDialog(hits.first().axis, hits.first().index);
            return;
        }
    }
    // Forwarding the double-click as a press means a second quick click on a ruler handle records
    // a new press, which nudges again on release.
    mousePressEvent(event);
}

void SplitCanvasWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // The press is still active only if the pointer never moved 3 px, so a drag never nudges. The
    // nudge direction is the half of the handle pressed, kept in the hit's dir.
    if (rulerPress.active) {
        // Released where it was pressed: a click on one half nudges by a pixel.
        rulerPress.active = false;
        if (event->button() == Qt::LeftButton)
            m_model->nudgeLine(rulerPress.hit.axis, rulerPress.hit.index, rulerPress.hit.dir);
    }
    // The drag is released on every button release, including after a ruler press became a drag.
    m_model->releaseDrag();
    updateHot(event->position().toPoint());
}

void SplitCanvasWidget::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;

    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && state) {
        // The handle is picked at the cursor position at the time of the key press, not from the
        // stored hover state. The event still goes on to QWidget afterwards.
        const Hit hit = pickHandle(mapFromGlobal(QCursor::pos()), false);
        // Recorded like every other edit, so Ctrl+Z brings the line back.
        if (hit.index >= 0)
            m_model->deleteLine(hit.axis, hit.index);
    } else if (ctrl && key == Qt::Key_Z) {
        // Ctrl+Shift+Z and Ctrl+Y both redo.
        if (event->modifiers() & Qt::ShiftModifier)
            m_model->redo();
        else
            m_model->undo();
        return;
    } else if (ctrl && key == Qt::Key_Y) {
        m_model->redo();
        return;
    } else if (ctrl && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
        setZoom(zoom() * kZoomStep, geometryNow().area().center());
        return;
    } else if (ctrl && key == Qt::Key_Minus) {
        setZoom(zoom() / kZoomStep, geometryNow().area().center());
        return;
    } else if (ctrl && key == Qt::Key_0) {
        zoomToFit();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString SplitCanvasWidget::cellToolTip(const QPointF &imagePx) const
{
    // A cell too small for its label still tells its name and size under the pointer.
    const QPoint at(int(std::floor(imagePx.x())), int(std::floor(imagePx.y())));
    // Only reached from event() after the state and the image have been checked, so *state is not
    // null here.
    for (const SplitCells::Cell &c : SplitCells::cells(*state)) {
        if (!c.px.contains(at))
            continue;
        QString text = SplitCells::cellName(c.row, c.col) + QStringLiteral(": ")
            + SplitCells::sizeText(c.sizeMm);
        const double minMm = state->minTileSizeMm();
        // Passing a one-cell list asks whether this cell alone is under the minimum.
        if (!SplitCells::smallCells({c}, minMm).isEmpty())
            text += tr(", under the %1 mm minimum").arg(minMm);
        // The trailing newline puts the general hint that event() appends on its own line.
        return text + QLatin1Char('\n');
    }
    return {};
}

bool SplitCanvasWidget::event(QEvent *e)
{
    // For every other event type, QWidget handles it as usual. Returning true for tooltips marks
    // them handled, including when the tip is hidden.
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
    const SplitCanvasGeometry g = geometryNow();
    // Tooltip priority: line handles first, then ruler handles, then nothing outside the view.
    if (const QList<Hit> hits = g.handlesAt(pos); !hits.isEmpty()) {
        show(hits.first().axis == Vertical
                 ? QStringLiteral("Vertical line handle\nDrag to move\n"
                                  "Right-click for menu (Delete, Set Position)")
                 : QStringLiteral("Horizontal line handle\nDrag to move\n"
                                  "Right-click for menu (Delete, Set Position)"));
        return true;
    }
    if (const QList<Hit> hits = g.rulerHandlesAt(pos); !hits.isEmpty()) {
        show(hits.first().axis == Vertical
                 ? QStringLiteral("Top ruler handle\nClick left/right half to nudge line by 1 px\n"
                                  "Drag to move, right-click for menu")
                 : QStringLiteral("Left ruler handle\nClick top/bottom half to nudge line by 1 px\n"
                                  "Drag to move, right-click for menu"));
        return true;
    }
    const QRect r = g.viewRect();
    if (!r.contains(pos)) {
        QToolTip::hideText();
        return true;
    }
    const bool nearTop = std::abs(pos.y() - r.top()) <= kTooltipBandPx;
    const bool nearLeft = std::abs(pos.x() - r.left()) <= kTooltipBandPx;
    // Within 24 px of exactly one edge, the tip offers to add a line along that edge. In the
    // corner where both edges are near, and everywhere else, it names the cell under the pointer.
    if (nearTop && !nearLeft)
        show(QStringLiteral("Click to add a vertical split line"));
    else if (nearLeft && !nearTop)
        show(QStringLiteral("Click to add a horizontal split line"));
    else
        show(cellToolTip(g.widgetToImage(pos))
             + QStringLiteral("Move lines by dragging handles\nRight-click a handle for Delete"));
    return true;
}

void SplitCanvasWidget::resizeEvent(QResizeEvent *)
{
    // Keep the part on view: the stored centre is re-limited by the next geometry.
    layoutMirrorBoxes();
    update();
}

void SplitCanvasWidget::setMirrorCheckBoxes(QCheckBox *topBottom, QCheckBox *leftRight)
{
    // The boxes are kept as pointers; minimumSizeHint, bottomMargin and layoutMirrorBoxes read
    // their size hints.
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
        // Reparenting into the canvas draws the boxes over it, where layoutMirrorBoxes positions
        // them.
        if (box->parentWidget() != this)
            box->setParent(this);
        // Fixed black text on nearly opaque white keeps the boxes readable over any image. The
        // palette is set for all three colour groups so the text stays black in an inactive or
        // disabled state.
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
            // The top-bottom box controls the Horizontal mirror, and the left-right box controls
            // the Vertical one.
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
    // minimumSizeHint depends on the boxes, so the layout must ask for it again.
    updateGeometry();
    layoutMirrorBoxes();
    update();
}

// ---------------------------------------------------------------------------------------------
// Painting

void SplitCanvasWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The background is filled even with no image, because WA_OpaquePaintEvent is off and the
    // widget draws its own background.
    p.fillRect(rect(), palette().brush(QPalette::Window));
    if (!state || state->image().isNull())
        return;

    SplitCanvasPainter::Scene scene;
    scene.geometry = geometryNow();
    // The cache rescales only when the visible part or its target size changes, so repaints during
    // a drag reuse the same pixels.
    scene.image = imageCache.visiblePart(state->image(), scene.geometry, devicePixelRatioF(),
                                         &scene.imageTarget);
    scene.cells = SplitCells::cells(*state);
    scene.smallCells = SplitCells::smallCells(scene.cells, state->minTileSizeMm());
    scene.hot = hot;
    scene.hotIsRuler = hotIsRuler;
    // The preview shows only when hovering inside the view with no drag, no handle under the
    // pointer and no pending ruler press.
    scene.preview = hoverValid && !m_model->drag().active && !hoverHandle && hoverPos >= 0
        && !rulerPress.active;
    if (scene.preview) {
        scene.previewAxis = hoverAxis;
        scene.previewPx = hoverPos;
        if (m_model->mirrorOn(hoverAxis)) {
            const int m = m_model->clampedMirrorPx(hoverAxis, hoverPos);
            // A line on the mirror axis is its own partner, so no second dotted line is drawn for
            // it.
            if (m != hoverPos)
                scene.previewMirrorPx = m;
        }
        scene.previewTooSmall = previewTooSmall(hoverAxis, hoverPos);
    }
    SplitCanvasPainter::paint(p, scene);
}
