#pragma once

#include <QWidget>

class ImageTilerState;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;

/// The detail (millimetres per image pixel, optionally locked to the overall size) and the
/// bevel of the tiling dialog, two rows that write the model and follow it.
class DetailBevelPanel final : public QWidget
{
    Q_OBJECT
public:
    explicit DetailBevelPanel(ImageTilerState *state, QWidget *parent = nullptr);

    /// Loads the model's detail (through the box's handler) and its lock.
    void loadFromModel();
    /// The model's detail in the box, and the bevel in millimetres beside its box.
    void showModel();

    QCheckBox *detailLockCheck = nullptr;
    QDoubleSpinBox *detailSpin = nullptr;
    QCheckBox *bevelCheck = nullptr;
    QDoubleSpinBox *bevelSpin = nullptr;
    QLabel *bevelMmLabel = nullptr;

signals:
    /// The detail, its lock or the bevel went into the model.
    void edited();

private:
    ImageTilerState *state = nullptr;
};
