#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "splitter/SplitEditModel.h"
#include "state/ImageTilerState.h"

class QCheckBox;
class QSpinBox;

/// Shows the state's image with its hand-placed split lines and turns pointer and key input
/// into edits of its SplitEditModel (add, drag, nudge, type a position, delete, mirror, undo
/// and redo). The lines live only in the state; the canvas keeps no copy.
class SplitCanvasWidget final : public QWidget
{
    Q_OBJECT

public:
    using Axis = SplitEditModel::Axis;
    static constexpr Axis Vertical = SplitEditModel::Vertical;
    static constexpr Axis Horizontal = SplitEditModel::Horizontal;
    using Snapshot = SplitEditModel::Snapshot;
    using Drag = SplitEditModel::Drag;

    explicit SplitCanvasWidget(ImageTilerState *state, QWidget *parent = nullptr);
    ~SplitCanvasWidget() override;

    /// The editing model: its undo stack can drive undo/redo actions elsewhere.
    SplitEditModel *model() const { return m_model; }

    /// Adopts the two mirror boxes as children laid out in a strip below the image, styles
    /// them and turns their toggles into mirror edits. The box of the horizontal lines first.
    void setMirrorCheckBoxes(QCheckBox *topBottom, QCheckBox *leftRight);

    /// Space below the image area that the mirror boxes need for a canvas of the given width:
    /// one row when both fit side by side, else one box above the other. Invalid sizes stand
    /// for absent boxes.
    static int bottomReserve(int canvasWidth, const QSize &first, const QSize &second);
    /// Narrowest canvas that still shows each box whole.
    static int minimumWidthFor(const QSize &first, const QSize &second);

    QSize minimumSizeHint() const override;

    /// The image scaled so that its short side has shortSidePx pixels, with every line and a
    /// row/column/size label per cell. A null image without a state or image.
    QImage renderGridLayoutImage(int shortSidePx);

signals:
    void splitsChanged();

public slots:
    void applyVerticalMirrorNow();
    void applyHorizontalMirrorNow();
    void removeVerticalMirrorsNow();
    void removeHorizontalMirrorsNow();

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class TestSplitCanvas;

    int imgW() const;
    int imgH() const;
    QList<int> splits(Axis axis) const;

    static int snapToFreeGap(int v, const QList<int> &others, int gap, int lo, int hi, int dir)
    {
        return SplitEditModel::snapToFreeGap(v, others, gap, lo, hi, dir);
    }

    // List operations of the model, unrecorded (callers decide), and the history.
    void addSplit(Axis axis, int posPx);
    void deleteSplit(Axis axis, int index);
    void nudgeVertical(int index, int deltaPx);
    void nudgeHorizontal(int index, int deltaPx);
    void undo();
    void redo();

    // Geometry, computed afresh on every call.
    int leftMargin() const;
    int bottomMargin() const;
    QRect imageRectOnWidget() const;
    QRect topRulerRect() const;
    QRect leftRulerRect() const;
    QRect handleRect(Axis axis, int v) const;
    QRect rulerHandleRect(Axis axis, int v) const;
    QPoint imageToWidget(const QPoint &imagePx) const;
    QPointF widgetToImage(const QPoint &widgetPt) const;
    int hitHandle(const QPoint &pos, Axis *axisOut) const;
    bool hitRulerHandle(const QPoint &pos, Axis *axisOut, int *indexOut, int *dirOut) const;
    Axis pickAxisForPosPercent(const QPoint &pos, int *posOut) const;
    void showHandleContextMenu(Axis axis, int index, const QPoint &globalPos);

    /// Places the mirror boxes below the image; runs whenever the image rectangle moves.
    void layoutMirrorBoxes();

    /// The box for typing a line's position, opened on the line's handle.
    void openPositionEditor(Axis axis, int index);
    void commitPositionEditor();
    void closePositionEditor();

    // Painting helpers.
    const QImage &scaledImageFor(const QRect &r);
    void drawRulerHandle(QPainter &p, const QRect &q, Axis axis) const;
    void drawCellLabels(QPainter &p) const;

    SplitEditModel *m_model = nullptr;
    bool hoverHandle = false;
    QPointer<ImageTilerState> state;
    QCheckBox *topBottomBox = nullptr;
    QCheckBox *leftRightBox = nullptr;
    bool hoverValid = false;
    Axis hoverAxis = Vertical;
    int hoverPos = -1;

    QSpinBox *positionEdit = nullptr;
    Axis editAxis = Vertical;
    int editIndex = -1;
    int editOriginalPx = -1;

    // The image scaled to the on-screen rectangle; rebuilt only when the image or the size
    // changes, so a repaint during a drag does not rescale a large image.
    QImage scaledImage;
    qint64 scaledImageKey = 0;
    QSize scaledImageSize;
};
