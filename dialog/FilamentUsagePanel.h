#pragma once

#include <QFutureWatcher>
#include <QGroupBox>
#include <QList>

#include <functional>
#include <memory>
#include <vector>

#include "geometry/FilamentUsage.h"
#include "geometry/FilamentVolume.h"

class ImageTilerState;
class QComboBox;
class QDoubleSpinBox;
class QLabel;

/// The filament estimate in the tiling dialog: per filament what the current cut takes, with
/// the purge of its colour changes, and the filament's diameter and purge length to set. The
/// relief is summed up once in the background; every change of the cut after that only adds
/// up the tiles.
class FilamentUsagePanel final : public QGroupBox
{
    Q_OBJECT
public:
    explicit FilamentUsagePanel(ImageTilerState *state, QWidget *parent = nullptr);
    ~FilamentUsagePanel() override;

    /// The relief of the whole (unrotated) image as the host made it, its filaments and the
    /// print's layers. Starts working the relief out.
    void setRelief(const FilamentVolume::Relief &relief,
                   const QList<FilamentUsage::Spool> &spools, const FilamentUsage::Layers &layers);
    /// The host's border frame, printed with the outer tiles.
    void setHostBorder(bool enabled, double widthMm, double heightMm);
    /// What the export cuts away under the tiles (underside labels, mounting pockets), taken
    /// out of the figures after every adding up: it gets the plan, the relief the plan cuts
    /// (turned as it is) and the bands' floors.
    using Recesses = std::function<void(FilamentUsage::Usage &, const GridLayout::CutPlan &,
                                        const FilamentVolume::Relief &,
                                        const std::vector<double> &)>;
    void setRecesses(Recesses recesses);
    /// Adds up the current cut again (the dialog calls it where no model signal says that the
    /// cut changed).
    void refresh();

    /// False while the relief is still being worked out (or there is none).
    bool isReady() const { return m_table != nullptr; }
    /// The figures shown.
    const FilamentUsage::Usage &usage() const { return m_usage; }

signals:
    /// New figures are shown.
    void usageChanged();

private:
    void scheduleRefresh();
    void startTable(bool rotated);
    void showMaterial();
    void showUsage();

    ImageTilerState *state = nullptr;
    FilamentVolume::Relief m_relief;
    QList<FilamentUsage::Spool> m_spools;
    FilamentUsage::Layers m_layers;
    FilamentUsage::MeshSettings m_border;
    Recesses m_recesses;
    std::shared_ptr<const FilamentVolume::Table> m_table;
    bool m_tableRotated = false;
    bool m_refreshQueued = false;
    QFutureWatcher<std::shared_ptr<const FilamentVolume::Table>> m_watcher;
    FilamentUsage::Usage m_usage;

    QComboBox *diameterCombo = nullptr;
    QDoubleSpinBox *purgeSpin = nullptr;
    QLabel *purgeReasonLabel = nullptr;
    QLabel *usageLabel = nullptr;
};
