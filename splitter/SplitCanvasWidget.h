#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "state/ImageTilerState.h"

class QCheckBox;

/// Shows the state's image with its hand-placed split lines and edits them: add, drag, nudge,
/// delete, mirror, undo and redo. The lines live only in the state; the canvas keeps no copy.
class SplitCanvasWidget final : public QWidget
{
    Q_OBJECT

public:
    enum Axis { Vertical = 0, Horizontal = 1 };

    /// Copies of both line lists, one entry of the undo/redo history.
    struct Snapshot
    {
        QList<int> vertical;
        QList<int> horizontal;
    };

    /// A handle drag in progress; the dragged line is found again by its current position.
    struct Drag
    {
        bool active = false;
        Axis axis = Vertical;
        int currentPx = -1;
        int startPx = -1;
        int lastPx = -1;
    };

    explicit SplitCanvasWidget(ImageTilerState *state, QWidget *parent = nullptr);
    ~SplitCanvasWidget() override;

    /// Adopts the two mirror boxes as floating children, styles them and turns their toggles
    /// into mirror edits. The box of the horizontal lines comes first.
    void setMirrorCheckBoxes(QCheckBox *topBottom, QCheckBox *leftRight);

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
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class TestSplitCanvas;

    int imgW() const;
    int imgH() const;
    int extent(Axis axis) const;
    int clampPx(Axis axis, int v) const;
    int mirrorPx(Axis axis, int v) const;
    int clampedMirrorPx(Axis axis, int v) const;
    QList<int> splits(Axis axis) const;
    void writeSplits(Axis axis, const QList<int> &list);
    bool mirrorOn(Axis axis) const;

    /// Keeps a released line at least gap pixels away from its neighbours and the borders,
    /// whenever the room allows; others must be sorted ascending.
    static int snapToFreeGap(int v, const QList<int> &others, int gap, int lo, int hi, int dir);

    void addSplit(Axis axis, int posPx);
    void deleteSplit(Axis axis, int index);
    void nudgeVertical(int index, int deltaPx);
    void nudgeHorizontal(int index, int deltaPx);
    void nudge(Axis axis, int index, int deltaPx);
    void beginDrag(Axis axis, int index);
    void moveDrag(int c);
    void releaseDrag();
    void applyMirrorNow(Axis axis);
    void removeMirrorsNow(Axis axis);
    void onMirrorBoxToggled(Axis axis, bool on);

    void pushUndo();
    void undo();
    void redo();
    /// Applies the newest snapshot of one stack and keeps the current lists on the other.
    void stepHistory(QList<Snapshot> &from, QList<Snapshot> &to);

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

    // Painting helpers.
    const QImage &scaledImageFor(const QRect &r);
    void drawRulerHandle(QPainter &p, const QRect &q, Axis axis) const;
    void drawCellLabels(QPainter &p) const;

    bool hoverHandle = false;
    QPointer<ImageTilerState> state;
    Drag drag;
    QCheckBox *topBottomBox = nullptr;
    QCheckBox *leftRightBox = nullptr;
    bool hoverValid = false;
    Axis hoverAxis = Vertical;
    int hoverPos = -1;
    QList<Snapshot> undoStack;
    QList<Snapshot> redoStack;

    // The image scaled to the on-screen rectangle; rebuilt only when the image or the size
    // changes, so a repaint during a drag does not rescale a large image.
    QImage scaledImage;
    qint64 scaledImageKey = 0;
    QSize scaledImageSize;
};
