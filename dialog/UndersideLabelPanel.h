#pragma once

#include <QMetaProperty>
#include <QPointer>
#include <QWidget>

#include "printfiles/SeamKeys.h"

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
/// depth), mounting pockets (magnets or keyhole slots, their size, depth and count), seam keys
/// (straight or butterfly), and a small picture of a tile's back with them.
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

    /// The relief's base thickness, changed while the dialog is open (the keys' size and
    /// whether they can be made follow it).
    void setBaseMm(double baseMm);
    /// Follows the "baseMm" property of `settings` (the settings of a session that edits the
    /// relief's base while the dialog is open); nothing when it has none.
    void followBaseMm(QObject *settings);

    UndersidePreviewWidget *preview() const { return undersidePreview; }

    /// "12 keys, 24 × 12 × 2 mm" (a part per size), with the seams that lost keys.
    static QString keyCountText(const SeamKeys::Layout &keys);

private slots:
    void readFollowedBaseMm();

private:
    void showModel();
    void showPlacement();
    bool keysStandAlone() const; ///< a checkerboard: its tiles get no keys
    /// Why the keys asked for cannot be made on this base (the export makes none then).
    QString keysRefusal() const;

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
    QComboBox *seamKeysCombo = nullptr;
    QLabel *keyHint = nullptr;
    UndersidePreviewWidget *undersidePreview = nullptr;
    double reliefBaseMm = 0; ///< 0: not known
    QPointer<QObject> baseSource; ///< see followBaseMm()
    QMetaProperty baseProperty;
};
