#pragma once

#include <QGroupBox>

class ImageTilerState;
class QCheckBox;
class QSpinBox;

/// "Checkerboard Settings" of the tiling dialog: tiles per row, total tiles, skipping the first
/// position, rotating the source and a border on each tile; each edit goes into the model.
class CheckerboardGroup final : public QGroupBox
{
    Q_OBJECT
public:
    explicit CheckerboardGroup(ImageTilerState *state, QWidget *parent = nullptr);

    /// "Border on each tile" shows only for a host project with a border; ticked then as the
    /// model says (its handler writes the result back).
    void setHostBorder(bool hasBorder);

    QSpinBox *maxPerRowSpin = nullptr;
    QSpinBox *totalTilesSpin = nullptr;
    QCheckBox *skipFirstCheck = nullptr;
    QCheckBox *rotate90Check = nullptr;
    QCheckBox *tileBorderCheck = nullptr;

signals:
    /// A setting went into the model: the grid, the assembly or the final size may change.
    void edited();

private:
    ImageTilerState *state = nullptr;
};
