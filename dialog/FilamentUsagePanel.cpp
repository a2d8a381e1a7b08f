/*
 * Estimates filament per spool (grams, metres and colour changes) for the current cut of the
 * relief. setRelief stores the relief, spools and layers, and starts building a volume table on a
 * worker thread. A future watcher delivers that table and triggers refresh. refresh takes the cut
 * plan and settings from the model and computes the usage from the table. If the plan's rotation
 * differs from the table's, it restarts the table instead. Model signals that affect the cut, the
 * tile backs or the material queue one refresh per event-loop pass through scheduleRefresh.
 * showUsage turns whichever state is current into the label's text.
 */
#include "dialog/FilamentUsagePanel.h"

#include "state/ImageTilerState.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <thread>

namespace {

int threadCount()
{
    // hardware_concurrency may report 0, so at least one thread is used.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

FilamentUsagePanel::FilamentUsagePanel(ImageTilerState *tilerState, QWidget *parent)
    : QGroupBox(tr("Filament Estimate"), parent)
    , state(tilerState)
{
    setObjectName(QStringLiteral("filamentUsagePanel"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    diameterCombo = new QComboBox(this);
    diameterCombo->setObjectName(QStringLiteral("diameterCombo"));
    // Each item carries its diameter as data; showMaterial looks items up by that data.
    diameterCombo->addItem(tr("1.75 mm"), FilamentUsage::DefaultDiameterMm);
    diameterCombo->addItem(tr("2.85 mm"), FilamentUsage::LargeDiameterMm);
    diameterCombo->setToolTip(tr("The diameter of your filament: it turns grams into metres."));
    purgeSpin = new QDoubleSpinBox(this);
    purgeSpin->setObjectName(QStringLiteral("purgeSpin"));
    purgeSpin->setDecimals(0);
    purgeSpin->setRange(0, 2000);
    purgeSpin->setSingleStep(10);
    purgeSpin->setSuffix(tr(" mm"));
    // Only a committed value reaches the model, not each keystroke.
    purgeSpin->setKeyboardTracking(false);
    purgeSpin->setToolTip(FilamentUsage::purgeReason());
    purgeReasonLabel = new QLabel(
        tr("Totals include this much filament for every colour change, purged before the new "
           "colour prints clean."),
        this);
    purgeReasonLabel->setObjectName(QStringLiteral("purgeReasonLabel"));
    purgeReasonLabel->setWordWrap(true);
    purgeReasonLabel->setToolTip(FilamentUsage::purgeReason());
    usageLabel = new QLabel(this);
    usageLabel->setObjectName(QStringLiteral("usageLabel"));
    usageLabel->setTextFormat(Qt::RichText);
    usageLabel->setWordWrap(true);

    grid->addWidget(new QLabel(tr("Diameter:"), this), 0, 0);
    grid->addWidget(diameterCombo, 0, 1);
    grid->addWidget(new QLabel(tr("Purge per colour change:"), this), 0, 2);
    grid->addWidget(purgeSpin, 0, 3);
    grid->setColumnStretch(4, 1);
    grid->addWidget(purgeReasonLabel, 1, 0, 1, 5);
    grid->addWidget(usageLabel, 2, 0, 1, 5);

    // The watcher hears only of the last table started: an older one is dropped unseen.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, [this] {
        // A future that finished without a result leaves the current table and estimate unchanged.
        if (m_watcher.future().resultCount() == 0)
            return;
        m_table = m_watcher.result();
        refresh();
    });

    if (state) {
        // The model is the connection's context, so the connection ends with the model.
        connect(diameterCombo, &QComboBox::currentIndexChanged, state, [this] {
            state->setFilamentDiameterMm(diameterCombo->currentData().toDouble());
        });
        connect(purgeSpin, &QDoubleSpinBox::valueChanged, state,
                &ImageTilerState::setPurgeMmPerSwap);
        connect(state, &ImageTilerState::filamentMaterialChanged, this, [this] {
            showMaterial();
            scheduleRefresh();
        });
        // Everything that moves a cut line, stretches a tile or bevels an edge.
        const auto cutSignals = {
            &ImageTilerState::imageChanged,        &ImageTilerState::overallSizeMmChanged,
            &ImageTilerState::pieceSizeMmChanged,  &ImageTilerState::rowsColsChanged,
            &ImageTilerState::splitModeChanged,    &ImageTilerState::detailMmChanged,
            &ImageTilerState::bevelEnabledChanged, &ImageTilerState::bevelUnitsChanged,
            &ImageTilerState::manualSplitsChanged, &ImageTilerState::checkerboardChanged};
        for (auto signal : cutSignals)
            connect(state, signal, this, &FilamentUsagePanel::scheduleRefresh);
        // The tiles' backs: labels and pockets take material out.
        connect(state, &ImageTilerState::printFilesChanged, this,
                &FilamentUsagePanel::scheduleRefresh);
        connect(state, &ImageTilerState::tileSpacingXChanged, this,
                &FilamentUsagePanel::scheduleRefresh);
        connect(state, &ImageTilerState::tileSpacingYChanged, this,
                &FilamentUsagePanel::scheduleRefresh);
        connect(state, &ImageTilerState::destructiveSpacingChanged, this,
                &FilamentUsagePanel::scheduleRefresh);
    }
    showMaterial();
    showUsage();
}

FilamentUsagePanel::~FilamentUsagePanel()
{
    // A table still being built finishes on its own; nothing waits for it.
    m_watcher.disconnect(this);
}

void FilamentUsagePanel::setRelief(const FilamentVolume::Relief &relief,
                                   const QList<FilamentUsage::Spool> &spools,
                                   const FilamentUsage::Layers &layers)
{
    m_relief = relief;
    // The relief carries the first layer height taken from the layer settings.
    m_relief.firstLayerMm = layers.firstLayerMm;
    m_spools = spools;
    m_layers = layers;
    // Clears the old table and estimate, so the label shows "Working out" until the new table
    // arrives.
    m_table.reset();
    m_usage = FilamentUsage::Usage();
    if (m_relief.isValid() && !m_spools.isEmpty())
        startTable(state && state->cutPlan().rotated);
    showUsage();
}

void FilamentUsagePanel::setHostBorder(bool enabled, double widthMm, double heightMm)
{
    // A border counts only with positive width and height. For example, enabled with a width of 0
    // counts as no border.
    m_border.borderEnabled = enabled && widthMm > 0 && heightMm > 0;
    m_border.borderWidthMm = widthMm;
    m_border.borderHeightMm = heightMm;
    scheduleRefresh();
}

void FilamentUsagePanel::setRecesses(Recesses recesses)
{
    m_recesses = std::move(recesses);
    scheduleRefresh();
}

void FilamentUsagePanel::startTable(bool rotated)
{
    m_table.reset();
    // Recorded so refresh can tell whether the table matches the cut plan's orientation.
    m_tableRotated = rotated;
    const FilamentVolume::Relief relief =
        rotated ? FilamentVolume::rotated90(m_relief) : m_relief;
    // The band floors come from the spools and the unrotated relief's base and layer heights.
    const std::vector<double> floors =
        FilamentUsage::bandFloors(m_spools, m_relief.baseMm, m_relief.layerMm);
    // The lambda captures the relief and floors by value, so the worker uses its own copies.
    // setFuture points the watcher at this build only.
    m_watcher.setFuture(QtConcurrent::run([relief, floors]() {
        return std::make_shared<const FilamentVolume::Table>(relief, floors, threadCount());
    }));
}

void FilamentUsagePanel::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    // The flag lets later calls in the same pass return early until the queued refresh runs.
    m_refreshQueued = true;
    // Several settings often change at once (size and detail): add up once.
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refresh();
    });
}

void FilamentUsagePanel::refresh()
{
    if (!state || !m_relief.isValid() || m_spools.isEmpty()) {
        showUsage();
        return;
    }
    GridLayout::CutSettings cut = state->cutSettings();
    const GridLayout::CutPlan plan = GridLayout::planCut(cut);
    // A cut that changes orientation needs a table of the rotated relief. The estimate waits, and
    // the watcher's handler calls refresh again when the table arrives.
    if (plan.rotated != m_tableRotated) {
        startTable(plan.rotated);
        showUsage();
        return;
    }
    // Not built yet: the watcher's finished handler calls refresh once it is.
    if (!m_table) {
        showUsage();
        return;
    }
    // Starts from the host border settings given to setHostBorder and adds the model's bevel and
    // checker borders.
    FilamentUsage::MeshSettings mesh = m_border;
    mesh.bevelEnabled = state->bevelEnabled();
    mesh.bevelPx = state->bevelUnits();
    mesh.checkerBordersEnabled = state->checkerBordersEnabled();
    FilamentUsage::Material material;
    material.diameterMm = state->filamentDiameterMm();
    material.purgeMmPerSwap = state->purgeMmPerSwap();
    // A plan that is not ok gets an empty usage, which showUsage reports as a cut that cannot be
    // exported.
    m_usage = plan.ok ? FilamentUsage::compute(*m_table, plan, mesh, m_spools, m_layers,
                                               material, threadCount())
                      : FilamentUsage::Usage();
    // The recess callback, when set, receives the usage, the plan and the table's relief and
    // floors.
    if (plan.ok && m_recesses)
        m_recesses(m_usage, plan, m_table->relief(), m_table->floors());
    showUsage();
    // Emitted also when the usage is empty.
    emit usageChanged();
}

void FilamentUsagePanel::showMaterial()
{
    if (!state)
        return;
    // Blocked, so showing the model's material does not write it back through the handlers.
    const QSignalBlocker comboBlock(diameterCombo);
    const QSignalBlocker spinBlock(purgeSpin);
    const int index = diameterCombo->findData(state->filamentDiameterMm());
    // A diameter that is not listed gets its own item. For example, 3.0 is added as "3 mm", so the
    // lookup below finds it.
    if (index < 0)
        diameterCombo->addItem(tr("%1 mm").arg(state->filamentDiameterMm()),
                               state->filamentDiameterMm());
    diameterCombo->setCurrentIndex(diameterCombo->findData(state->filamentDiameterMm()));
    purgeSpin->setValue(state->purgeMmPerSwap());
}

void FilamentUsagePanel::showUsage()
{
    // Checks run in order: no filaments, table still building, then no usage.
    if (m_spools.isEmpty() || !m_relief.isValid()) {
        usageLabel->setText(tr("The project has no filaments to estimate."));
        return;
    }
    if (!m_table) {
        usageLabel->setText(tr("Working out the filament..."));
        return;
    }
    if (m_usage.spools.isEmpty()) {
        usageLabel->setText(tr("No estimate for a cut that cannot be exported."));
        return;
    }
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">");
    double grams = 0;
    for (int k = 0; k < m_usage.spools.size(); ++k) {
        const FilamentUsage::Spool &s = m_usage.spools[k];
        grams += m_usage.totalGrams(k);
        // One row per spool: a colour square, the escaped name, grams to 1 decimal, metres to 2
        // decimals, and the colour-change count, with its own text for exactly one change.
        html += QStringLiteral("<tr><td><span style=\"color:%1\">&#9632;</span> %2</td>"
                               "<td align=\"right\">&nbsp;%3 g</td>"
                               "<td align=\"right\">&nbsp;%4 m</td><td>&nbsp;%5</td></tr>")
                    .arg(s.color, s.name.toHtmlEscaped())
                    .arg(m_usage.totalGrams(k), 0, 'f', 1)
                    .arg(m_usage.totalMetres(k), 0, 'f', 2)
                    .arg(m_usage.swaps(k) == 1 ? tr("1 colour change")
                                               : tr("%1 colour changes").arg(m_usage.swaps(k)));
    }
    html += QStringLiteral("</table>");
    // The total is the sum of the per-spool grams, and the tile count is the number of tiles in
    // the usage.
    html += tr("Total %1 g for %2 tiles.").arg(grams, 0, 'f', 1).arg(m_usage.tiles.size());
    usageLabel->setText(html);
}
