// Reactions of the tiling dialog across its groups: every edit goes into the model at once
// (each group writes its own), and every model change that an edit causes comes back into the
// controls and the texts.

#include "dialog/ImageTilerDialog.h"

#include "dialog/AssemblyPreviewWidget.h"
#include "dialog/BedFitPanel.h"
#include "dialog/CheckerboardGroup.h"
#include "dialog/DetailBevelPanel.h"
#include "dialog/DialogControls.h"
#include "dialog/FilamentUsagePanel.h"
#include "dialog/ImagePreviewWidget.h"
#include "dialog/ModeGroup.h"
#include "dialog/SettingsColumns.h"
#include "dialog/SizeGroups.h"
#include "dialog/SpacingGroup.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

using DialogControls::setSilently;

namespace {

using Mode = ImageTilerState::SplitMode;

/// Tiles of size `piece` needed to cover `overall` (at least one).
int pieceCount(double overall, double piece)
{
    if (piece <= 0)
        return 1;
    int n = std::max(int(overall / piece), 1);
    if (overall > n * piece)
        ++n;
    return n;
}

} // namespace

void ImageTilerDialog::onBedFitApplied()
{
    if (!state)
        return;
    sizeGroups->showGrid(state->rows(), state->cols());
    setSilently(sizeGroups->pieceWidthSpin, state->pieceSizeMm().width());
    setSilently(sizeGroups->pieceHeightSpin, state->pieceSizeMm().height());
    updateDerivedUi();
    updateFinalSizeLabel();
    // The lines are no longer cut along, which the model does not announce.
    if (preview)
        preview->update();
}

void ImageTilerDialog::onSizesEdited()
{
    updateDerivedUi();
}

void ImageTilerDialog::onCutEdited()
{
    updateDerivedUi();
    updateFinalSizeLabel();
}

void ImageTilerDialog::wire()
{
    connect(modeGroup->pieceSizeRadio(), &QRadioButton::toggled, this,
            &ImageTilerDialog::onModeChanged);
    connect(modeGroup->checkerboardRadio(), &QRadioButton::toggled, this,
            &ImageTilerDialog::onModeChanged);
    connect(manualSplitButton, &QPushButton::clicked, this, [this] {
        onManualSplit();
        // The editor decides whether the lines are used, which the model does not announce;
        // the final size counts the lines only while they are.
        updateFinalSizeLabel();
        if (bedPanel)
            bedPanel->refresh();
        if (filamentUsage)
            filamentUsage->refresh();
    });
    connect(clearManualButton, &QPushButton::clicked, this, [this] {
        if (!state)
            return;
        state->setUseManualSplits(false);
        state->setManualVerticalSplitsPx({});
        state->setManualHorizontalSplitsPx({});
        refreshAfterManualChoice();
    });
    connect(useSuggestedButton, &QPushButton::clicked, this, &ImageTilerDialog::onApplySuggested);
    connect(bedPanel, &BedFitPanel::fitApplied, this, &ImageTilerDialog::onBedFitApplied);
    connect(sizeGroups, &SizeGroups::edited, this, &ImageTilerDialog::onSizesEdited);
    connect(detailBevel, &DetailBevelPanel::edited, this, &ImageTilerDialog::onSizesEdited);
    connect(checkerboardGroup, &CheckerboardGroup::edited, this, &ImageTilerDialog::onCutEdited);
    connect(spacing, &SpacingGroup::edited, this, &ImageTilerDialog::updateFinalSizeLabel);
    connect(offsetSlider, &QSlider::valueChanged, this, [this](int v) {
        if (!state)
            return;
        state->setCheckerImageOffset(v);
        preview->update();
    });
    if (!state)
        return;

    detailBevel->loadFromModel();
    // Whatever changes the cut changes the texts; the split lines (edited live by the split
    // editor) and the spacings change the final size too.
    for (auto signal : {&ImageTilerState::overallSizeMmChanged, &ImageTilerState::rowsColsChanged,
                        &ImageTilerState::manualSplitsChanged})
        connect(state, signal, this, &ImageTilerDialog::onCutEdited);
    connect(state, &ImageTilerState::tileSpacingXChanged, this,
            &ImageTilerDialog::updateFinalSizeLabel);
    connect(state, &ImageTilerState::tileSpacingYChanged, this,
            &ImageTilerDialog::updateFinalSizeLabel);
    for (auto signal : {&ImageTilerState::detailMmChanged, &ImageTilerState::pieceSizeMmChanged,
                        &ImageTilerState::splitModeChanged, &ImageTilerState::imageChanged,
                        &ImageTilerState::printFilesChanged, &ImageTilerState::bedChanged})
        connect(state, signal, this, &ImageTilerDialog::updateDerivedUi);
    connect(state, &ImageTilerState::destructiveSpacingChanged, this,
            &ImageTilerDialog::updateDerivedUi);
    for (auto signal : {&ImageTilerState::manualSplitsChanged, &ImageTilerState::splitModeChanged,
                        &ImageTilerState::imageChanged})
        connect(state, signal, this, &ImageTilerDialog::refreshManualCut);
    connect(state, &ImageTilerState::checkerboardChanged, this, &ImageTilerDialog::refreshOk);

    updateDerivedUi();
}

void ImageTilerDialog::refreshEnabled()
{
    const bool piece = modeGroup->pieceSizeRadio()->isChecked();
    const bool checker = modeGroup->checkerboardRadio()->isChecked();
    sizeGroups->setMode(piece, checker);
    checkerboardGroup->setVisible(checker);
    offsetSlider->setVisible(checker);
    offsetLabel->setVisible(checker);
    if (assemblyPreview)
        assemblyPreview->setVisible(checker);
    spacing->cropSpacingCheck->setEnabled(!checker);
    // The checkerboard's settings make the first column longer.
    if (settingsColumns)
        settingsColumns->rebalance();
    manualSplitButton->setEnabled(!checker);
    detailBevel->bevelSpin->setEnabled(detailBevel->bevelCheck->isChecked());
}

void ImageTilerDialog::onModeChanged()
{
    if (!state)
        return;
    const bool piece = modeGroup->pieceSizeRadio()->isChecked();
    const bool checker = modeGroup->checkerboardRadio()->isChecked();
    const Mode before = state->splitMode();
    const bool wasChecker = before == Mode::Checkerboard;
    // The grid modes and the checkerboard each keep their size, spacings and bevel: the family
    // being left keeps its setup, the one entered gets its own back.
    const bool familyChanges = checker != wasChecker;
    if (familyChanges)
        state->keepModeSetup();
    const ImageTilerState::ModeSetup kept = state->keptModeSetup(checker);

    if (checker) {
        state->setSplitMode(Mode::Checkerboard);
        const QSizeF host = state->hostProjectSizeMm();
        const double m = std::min(host.width(), host.height());
        if (familyChanges && kept.valid) {
            restoreKeptSetup(true);
        } else if (familyChanges && m > 10.0) {
            // A first tile size: a sixth of the project's shorter side, square, no gaps.
            const double t = std::ceil(m / 6.0);
            state->setOverallSizeMm(QSizeF(t, t));
            sizeGroups->showOverallSize();
            sizeGroups->squareTileCheck->setChecked(true);
            state->setTileSpacingXmm(0.0);
            state->setTileSpacingYmm(0.0);
            state->setBevelEnabled(false);
            spacing->showSpacing(0.0, 0.0);
            setSilently(detailBevel->bevelCheck, false);
        }
    } else if (piece) {
        state->setSplitMode(Mode::ByPieceSize);
        if (familyChanges)
            restoreKeptSetup(false);
        sizeGroups->showGrid(state->effectiveRows(), state->effectiveCols());
    } else {
        state->setSplitMode(Mode::ByGridCount);
        if (familyChanges)
            restoreKeptSetup(false);
        if (before == Mode::ByGridCount
            || (familyChanges && kept.valid && kept.mode == Mode::ByGridCount)) {
            // The grid the user had (reopening, or back from the checkerboard): rows and
            // columns were never changed meanwhile.
            sizeGroups->showGrid(state->rows(), state->cols());
        } else {
            // The grid starts from the piece-size grid the user saw before.
            const QSizeF o = state->overallSizeMm();
            const QSizeF q = state->pieceSizeMm();
            const int rows = pieceCount(o.height(), q.height());
            const int cols = pieceCount(o.width(), q.width());
            sizeGroups->showGrid(rows, cols);
            state->setRows(rows);
            state->setCols(cols);
        }
    }
    refreshEnabled();
    updateDerivedUi();
    updateFinalSizeLabel();
}

void ImageTilerDialog::restoreKeptSetup(bool checkerboard)
{
    const ImageTilerState::ModeSetup kept = state->keptModeSetup(checkerboard);
    if (!kept.valid)
        return;
    // The boxes first: in checkerboard mode they are what the final size writes back into
    // the model, so they must already hold the kept spacings.
    spacing->showSpacing(kept.tileSpacingXmm, kept.tileSpacingYmm);
    state->applyModeSetup(kept);
    spacing->showModel();
    sizeGroups->showOverallSize();
    if (checkerboard)
        setSilently(sizeGroups->squareTileCheck, isSquareTile(state->overallSizeMm()));
    setSilently(detailBevel->bevelCheck, state->bevelEnabled());
    setSilently(detailBevel->bevelSpin, state->bevelUnits());
}

void ImageTilerDialog::onApplySuggested()
{
    if (!state)
        return;
    const QSizeF s = state->suggestedOverallSizeMm();
    if (!s.isValid())
        return;
    state->setOverallSizeMm(s);
    sizeGroups->showOverallSize();
    updateDerivedUi();
}
