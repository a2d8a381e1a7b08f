#pragma once

#include <QGroupBox>
#include <QList>

#include "geometry/GridLayout.h"

class ImageTilerState;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

/// The printer bed in the tiling dialog: choose a bed (a preset, one of the user's own or a
/// size typed in) and a margin, fit the grid to it with one button, and see whether every tile
/// of the current cut fits, with the ones that do not named.
class BedFitPanel final : public QGroupBox
{
    Q_OBJECT
public:
    explicit BedFitPanel(ImageTilerState *state, QWidget *parent = nullptr);

    /// The host's border bar width when its border is on, else 0; border bars count as part
    /// of the tiles they are printed with.
    void setHostBorderMm(double mm);
    /// Shows the bed, the fit result and the warnings for the model's current cut.
    void refresh();

signals:
    /// The fit changed the model's grid (rows, columns or piece size; lines no longer cut).
    void fitApplied();

private:
    void reloadBeds();
    void showModelBed();
    void onBedChosen(int index);
    void onSizeEdited();
    void onMarginEdited(double mm);
    void onFit();
    void onSaveBed();
    void onRemoveBed();
    QList<GridLayout::TileInfo> currentTiles() const;

    ImageTilerState *state = nullptr;
    double hostBorderMm = 0.0;

    QComboBox *bedCombo = nullptr;
    QDoubleSpinBox *bedWidthSpin = nullptr;
    QDoubleSpinBox *bedDepthSpin = nullptr;
    QDoubleSpinBox *bedMarginSpin = nullptr;
    QPushButton *saveBedButton = nullptr;
    QPushButton *removeBedButton = nullptr;
    QPushButton *fitToBedButton = nullptr;
    QLabel *bedFitLabel = nullptr;
    QLabel *bedWarningLabel = nullptr;
};
