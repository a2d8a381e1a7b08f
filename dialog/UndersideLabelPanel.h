#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class ImageTilerState;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class UndersidePreviewWidget;

/// The tiles' backs in the tiling dialog's print files: underside labels (on or off, their
/// depth), mounting pockets (magnets or keyhole slots, their size, depth and count), and a
/// small picture of a tile's back with them.
class UndersideLabelPanel final : public QWidget
{
    Q_OBJECT
public:
    explicit UndersideLabelPanel(ImageTilerState *state, QWidget *parent = nullptr);

    /// The host's relief (levels row 0 at the top, base and layer heights): the picture then
    /// places things as the export does, and labels are suggested when the base is thick
    /// enough for them.
    void setRelief(std::shared_ptr<const std::vector<uint16_t>> levels, int width, int height,
                   double baseMm, double layerMm);

    UndersidePreviewWidget *preview() const { return undersidePreview; }

private:
    void showModel();
    void showPlacement();

    ImageTilerState *state = nullptr;
    QCheckBox *undersideLabelsCheck = nullptr;
    QDoubleSpinBox *labelDepthSpin = nullptr;
    QLabel *labelHint = nullptr;
    QComboBox *pocketsCombo = nullptr;
    QDoubleSpinBox *pocketDiameterSpin = nullptr;
    QDoubleSpinBox *pocketDepthSpin = nullptr;
    QComboBox *pocketCountCombo = nullptr;
    QWidget *pocketSizeRow = nullptr;
    QLabel *pocketHint = nullptr;
    QLabel *placementHint = nullptr; ///< what found no place on the tile in the picture
    UndersidePreviewWidget *undersidePreview = nullptr;
    double reliefBaseMm = 0; ///< 0: not known
};
