#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "splitter/SplitCanvasGeometry.h"
#include "splitter/SplitCanvasPainter.h"
#include "splitter/SplitEditModel.h"
#include "state/ImageTilerState.h"

class QCheckBox;

/// Shows the state's image with its hand-placed split lines and turns pointer and key input
/// into edits of its SplitEditModel (add, drag, nudge, type a position, delete, mirror, undo
/// and redo). The lines live only in the state; the canvas keeps no copy. Where things lie is
/// SplitCanvasGeometry's business, how they look SplitCanvasPainter's.
class SplitCanvasWidget final : public QWidget
{
    Q_OBJECT

public:
    using Axis = SplitEditModel::Axis;
    static constexpr Axis Vertical = SplitEditModel::Vertical;
    static constexpr Axis Horizontal = SplitEditModel::Horizontal;
    using Snapshot = SplitEditModel::Snapshot;
    using Drag = SplitEditModel::Drag;
    using Hit = SplitCanvasGeometry::Hit;

    explicit SplitCanvasWidget(ImageTilerState *state, QWidget *parent = nullptr);
    ~SplitCanvasWidget() override;

    /// The editing model: its undo stack can drive undo/redo actions elsewhere.
    SplitEditModel *model() const { return m_model; }

    /// The layout of the canvas as it is now.
    SplitCanvasGeometry geometryNow() const;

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

    /// Zoom relative to the whole image fitted into the canvas (1: fitted).
    double zoom() const;
    /// Zooms keeping the image point under anchor (canvas coordinates) where it is.
    void setZoom(double zoom, const QPoint &anchor);

signals:
    void splitsChanged();
    void zoomChanged(double zoom);

public slots:
    void applyVerticalMirrorNow();
    void applyHorizontalMirrorNow();
    void removeVerticalMirrorsNow();
    void removeHorizontalMirrorsNow();
    /// Back to the whole image fitted into the canvas.
    void zoomToFit();
    /// Opens the box for typing the position of a line, in millimetres or pixels.
    void openPositionDialog(Axis axis, int index);

protected:
    bool event(QEvent *e) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int bottomMargin() const;
    QRect imageRectOnWidget() const;
    QPoint imageToWidget(const QPoint &imagePx) const;
    QPointF widgetToImage(const QPoint &widgetPt) const;
    /// The line handle a press at pos takes: with several under it, repeated presses at the
    /// same spot take them in turn. Index -1 for none.
    Hit pickHandle(const QPoint &pos, bool ruler) const;
    void rememberPick(const QPoint &pos, bool ruler, const Hit &hit);
    Axis pickAxisForPosPercent(const QPoint &pos, int *posOut) const;
    void showHandleContextMenu(Axis axis, int index, const QPoint &globalPos);
    /// The handle to show as the one a press would take, updated with the pointer.
    void updateHot(const QPoint &pos);
    /// Whether adding a line at posPx (with its mirror partner) leaves a cell along its axis
    /// narrower than the minimum tile size.
    bool previewTooSmall(Axis axis, int posPx) const;
    /// "R1C2: 300.0 x 300.0 mm" and a line break for the cell at an image point; empty off
    /// the image.
    QString cellToolTip(const QPointF &imagePx) const;

    /// Places the mirror boxes below the image; runs whenever the image rectangle moves.
    void layoutMirrorBoxes();

    SplitEditModel *m_model = nullptr;
    bool hoverHandle = false;
    QPointer<ImageTilerState> state;
    QCheckBox *topBottomBox = nullptr;
    QCheckBox *leftRightBox = nullptr;
    bool hoverValid = false;
    Axis hoverAxis = Vertical;
    int hoverPos = -1;

    SplitCanvasGeometry::View view;

    /// A press on a ruler handle: a click nudges, moving past a few pixels drags.
    struct RulerPress
    {
        bool active = false;
        Hit hit;
        QPoint pos;
    };
    RulerPress rulerPress;

    /// The last press on overlapping handles, for taking the next one on the next press.
    struct LastPick
    {
        QPoint pos;
        bool ruler = false;
        QList<Hit> hits;
        int taken = -1;
    };
    LastPick lastPick;

    Hit hot;
    bool hotIsRuler = false;

    SplitCanvasPainter::ImageCache imageCache;
};
