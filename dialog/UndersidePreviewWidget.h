#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "printfiles/SeamKeys.h"
#include "printfiles/UndersideLabel.h"
#include "printfiles/UndersidePocket.h"

class ImageTilerState;

/// A small picture of one tile's back as it comes off the printer turned over: its label,
/// mounting pockets and seam key slots where the export puts them. Without the host's relief
/// it shows the label and pockets as on a tile thick everywhere, and no slots (their size
/// comes from the relief's base).
class UndersidePreviewWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit UndersidePreviewWidget(ImageTilerState *state, QWidget *parent = nullptr);

    /// The relief's levels (row 0 at the top of the image), its base and layer heights.
    void setRelief(std::shared_ptr<const std::vector<uint16_t>> levels, int width, int height,
                   double baseMm, double layerMm);
    /// A new base thickness for the same relief (edited while the dialog is open).
    void setBaseMm(double baseMm);

    /// What is shown, for the tests: the tile's name, whether the label and the pockets found
    /// a place, and why not.
    QString tileName() const { return m_name; }
    const UndersideLabel::Label &label() const { return m_label; }
    const UndersidePocket::Placement &pockets() const { return m_pockets; }
    /// The seam keys of the whole cut (not ok, without a refusal, while the relief's base is
    /// not known), and the slots of the tile shown.
    const SeamKeys::Layout &seamKeys() const { return m_keys; }
    const std::vector<SeamKeys::Slot> &tileSlots() const { return m_slots; }

    /// What found no place on the tile shown, and why ("No label: ...").
    QStringList notes() const;

    QSize sizeHint() const override;

signals:
    /// The label and pockets were placed again (after any change to what they depend on).
    void placementChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void schedule();
    void recompute();
    void place();

    ImageTilerState *state = nullptr;
    std::shared_ptr<const std::vector<uint16_t>> m_levels;
    int m_width = 0;
    int m_height = 0;
    double m_baseMm = 0;
    double m_layerMm = 0;
    bool m_queued = false;

    QString m_name;
    double m_x0 = 0, m_y0 = 0, m_w = 0, m_h = 0; ///< the tile in mm
    UndersideLabel::Label m_label;
    UndersidePocket::Placement m_pockets;
    SeamKeys::Layout m_keys;
    std::vector<SeamKeys::Slot> m_slots;
    bool m_fromRelief = false;
};
