#pragma once

#include <QPointer>
#include <QWidget>

#include "geometry/CutPlan.h"

class ImageTilerState;

/// A small picture of the assembled checkerboard: the tiles of the current cut where the
/// export places them, numbered as their files are, and dashed the positions between them
/// that an export with "Skip first tile position" (or without it) fills.
class AssemblyPreviewWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit AssemblyPreviewWidget(QWidget *parent = nullptr);
    ~AssemblyPreviewWidget() override;

    /// Observes `state` (may be null).
    void setState(ImageTilerState *state);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    /// The rectangles (in millimetres, y down from the board's top) of the positions of the
    /// assembled board that `plan`'s tiles leave empty between them, row by row.
    static QList<QRectF> emptyPositionsMm(const GridLayout::CutPlan &plan, double spacingXmm,
                                          double spacingYmm);

    QPointer<ImageTilerState> state;
};
