#pragma once

#include <QGroupBox>

class ImageTilerState;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;

/// "Output Tile Spacing" of the tiling dialog: the gaps between tiles (X and Y, optionally
/// linked) or their crop out of the picture, with the final size they give. The boxes write
/// the model and follow it; the texts are filled by the dialog.
class SpacingGroup final : public QGroupBox
{
    Q_OBJECT
public:
    explicit SpacingGroup(ImageTilerState *state, QWidget *parent = nullptr);

    /// Shows the model's spacings, "Linked" when they are equal.
    void showModel();
    /// Shows `x` and `y` (linked when equal) without writing the model.
    void showSpacing(double x, double y);
    /// Writes the boxes into the model (the checkerboard's assembly takes them from there).
    void writeToModel();

    QCheckBox *spacingLinkedCheck = nullptr;
    QDoubleSpinBox *spacingXSpin = nullptr;
    QDoubleSpinBox *spacingYSpin = nullptr;
    QLabel *finalSizeLabel = nullptr;
    QCheckBox *cropSpacingCheck = nullptr;
    QLabel *borderInfoLabel = nullptr;

signals:
    /// A box, "Linked" or the crop changed: the final size follows.
    void edited();

private:
    ImageTilerState *state = nullptr;
};
