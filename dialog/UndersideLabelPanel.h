#pragma once

#include <QWidget>

class ImageTilerState;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;

/// Underside labels in the tiling dialog's print files: on or off, and their depth. Each tile
/// then carries its diagram name and an arrow to the picture's top, debossed into its bottom.
class UndersideLabelPanel final : public QWidget
{
    Q_OBJECT
public:
    explicit UndersideLabelPanel(ImageTilerState *state, QWidget *parent = nullptr);

private:
    void showModel();

    ImageTilerState *state = nullptr;
    QCheckBox *undersideLabelsCheck = nullptr;
    QDoubleSpinBox *labelDepthSpin = nullptr;
    QLabel *labelHint = nullptr;
};
