// Reactions of the tiling dialog: every edit goes into the model at once, and every model
// change that an edit causes comes back into the controls.

#include "dialog/ImageTilerDialog.h"

#include "dialog/AssemblyPreviewWidget.h"
#include "dialog/BedFitPanel.h"
#include "dialog/FilamentUsagePanel.h"

#include "dialog/ImagePreviewWidget.h"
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

namespace {

using Mode = ImageTilerState::SplitMode;

/// Sets a control's value with its own handler kept quiet.
template<typename W, typename V>
void setSilently(W *widget, void (W::*setter)(V), V value)
{
    const QSignalBlocker blocker(widget);
    (widget->*setter)(value);
}

void setValueSilently(QDoubleSpinBox *spin, double v)
{
    setSilently<QDoubleSpinBox, double>(spin, &QDoubleSpinBox::setValue, v);
}

void setValueSilently(QSpinBox *spin, int v)
{
    setSilently<QSpinBox, int>(spin, &QSpinBox::setValue, v);
}

void setCheckedSilently(QCheckBox *check, bool on)
{
    const QSignalBlocker blocker(check);
    check->setChecked(on);
}

/// The boxes show two decimals. A box value that differs from the model's only by that
/// rounding stands for the model's own value: loading a box must not change the model.
double unlessOnlyRounded(const QDoubleSpinBox *box, double boxValue, double modelValue)
{
    const double halfStep = 0.5 * std::pow(10.0, -box->decimals()) * (1.0 + 1e-9);
    return std::abs(modelValue - boxValue) <= halfStep ? modelValue : boxValue;
}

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
    {
        const QSignalBlocker rows(rowsSpin);
        const QSignalBlocker cols(colsSpin);
        const QSignalBlocker pieceW(pieceWidthSpin);
        const QSignalBlocker pieceH(pieceHeightSpin);
        rowsSpin->setValue(state->rows());
        colsSpin->setValue(state->cols());
        pieceWidthSpin->setValue(state->pieceSizeMm().width());
        pieceHeightSpin->setValue(state->pieceSizeMm().height());
    }
    updateDerivedUi();
    updateFinalSizeLabel();
    // The lines are no longer cut along, which the model does not announce.
    if (preview)
        preview->update();
}

void ImageTilerDialog::wire()
{
    connect(pieceSizeRadio, &QRadioButton::toggled, this, &ImageTilerDialog::onModeChanged);
    connect(checkerboardRadio, &QRadioButton::toggled, this, &ImageTilerDialog::onModeChanged);
    connect(clearManualButton, &QPushButton::clicked, this, [this] {
        if (!state)
            return;
        state->setUseManualSplits(false);
        state->setManualVerticalSplitsPx({});
        state->setManualHorizontalSplitsPx({});
        refreshAfterManualChoice();
    });
    if (state) {
        connect(state, &ImageTilerState::manualSplitsChanged, this,
                &ImageTilerDialog::refreshManualCut);
        connect(state, &ImageTilerState::splitModeChanged, this,
                &ImageTilerDialog::refreshManualCut);
        connect(state, &ImageTilerState::imageChanged, this,
                &ImageTilerDialog::refreshManualCut);
    }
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
    if (bedPanel)
        connect(bedPanel, &BedFitPanel::fitApplied, this, &ImageTilerDialog::onBedFitApplied);

    // A checkerboard count or the skip changes the grid, the assembly and the final size.
    const auto checkerEdit = [this](auto setter) {
        return [this, setter](auto v) {
            if (!state)
                return;
            (state->*setter)(v);
            updateDerivedUi();
            updateFinalSizeLabel();
        };
    };
    connect(maxPerRowSpin, &QSpinBox::valueChanged, this,
            checkerEdit(&ImageTilerState::setCheckerMaxPerRow));
    connect(totalTilesSpin, &QSpinBox::valueChanged, this,
            checkerEdit(&ImageTilerState::setCheckerTotalTiles));
    connect(skipFirstCheck, &QCheckBox::toggled, this,
            checkerEdit(&ImageTilerState::setCheckerSkipFirst));
    connect(rotate90Check, &QCheckBox::toggled, this, [this](bool v) {
        if (!state)
            return;
        state->setCheckerRotate90(v);
        // Rotating changes the cells, and with them how far the offset can move them.
        updateDerivedUi();
    });
    connect(tileBorderCheck, &QCheckBox::toggled, this, [this](bool v) {
        if (!state)
            return;
        state->setCheckerBordersEnabled(v);
        updateFinalSizeLabel();
    });
    connect(squareTileCheck, &QCheckBox::toggled, this, [this](bool v) {
        overallHeightSpin->setVisible(!v);
        overallHeightLabel->setVisible(!v);
        if (v && state) {
            QSizeF size = state->overallSizeMm();
            size.setHeight(size.width());
            state->setOverallSizeMm(size);
            setValueSilently(overallHeightSpin, size.height());
        }
        updateDerivedUi();
    });
    if (state) {
        // Ticked only while the tile is square: a size set elsewhere (the detail lock, a kept
        // setup, the suggested size) unticks it and shows the height again.
        connect(state, &ImageTilerState::overallSizeMmChanged, this, [this] {
            if (!squareTileCheck->isChecked() || isSquareTile(state->overallSizeMm()))
                return;
            setCheckedSilently(squareTileCheck, false);
            const bool checker = checkerboardRadio->isChecked();
            overallHeightSpin->setVisible(true);
            overallHeightLabel->setVisible(true);
            squareTileCheck->setVisible(checker);
        });
    }
    connect(offsetSlider, &QSlider::valueChanged, this, [this](int v) {
        if (!state)
            return;
        state->setCheckerImageOffset(v);
        preview->update();
    });
    connect(overallWidthSpin, &QDoubleSpinBox::valueChanged, this,
            &ImageTilerDialog::applyOverallWidth);
    connect(overallHeightSpin, &QDoubleSpinBox::valueChanged, this,
            &ImageTilerDialog::applyOverallHeight);
    connect(pieceWidthSpin, &QDoubleSpinBox::valueChanged, this,
            [this](double v) { applyPieceSize(v, true); });
    connect(pieceHeightSpin, &QDoubleSpinBox::valueChanged, this,
            [this](double v) { applyPieceSize(v, false); });
    connect(rowsSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!state)
            return;
        state->setRows(v);
        updateDerivedUi();
    });
    connect(colsSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!state)
            return;
        state->setCols(v);
        updateDerivedUi();
    });
    connect(useSuggestedButton, &QPushButton::clicked, this, &ImageTilerDialog::onApplySuggested);
    connect(detailLockCheck, &QCheckBox::toggled, this, [this](bool v) {
        if (!state)
            return;
        state->setDetailLocked(v);
        if (v) {
            setValueSilently(overallWidthSpin, state->overallSizeMm().width());
            setValueSilently(overallHeightSpin, state->overallSizeMm().height());
        }
        updateDerivedUi();
    });
    connect(detailSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (!state)
            return;
        state->setDetailMm(unlessOnlyRounded(detailSpin, v, state->detailMm()));
        // The box always shows the model's detail, also when the model kept its own value.
        const QSignalBlocker blocker(detailSpin);
        detailSpin->setValue(state->detailMm());
        if (state->detailLocked()) {
            setValueSilently(overallWidthSpin, state->overallSizeMm().width());
            setValueSilently(overallHeightSpin, state->overallSizeMm().height());
        }
        updateDerivedUi();
    });
    connect(bevelCheck, &QCheckBox::toggled, this, [this](bool v) {
        // The bevel amount only matters while bevelling is on.
        bevelSpin->setEnabled(v);
        if (state)
            state->setBevelEnabled(v);
    });
    connect(bevelSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (!state)
            return;
        state->setBevelUnits(v);
        updateDerivedUi();
    });
    connect(spacingLinkedCheck, &QCheckBox::toggled, this, &ImageTilerDialog::updateFinalSizeLabel);
    connect(spacingXSpin, &QDoubleSpinBox::valueChanged, this,
            &ImageTilerDialog::updateFinalSizeLabel);
    connect(spacingYSpin, &QDoubleSpinBox::valueChanged, this,
            &ImageTilerDialog::updateFinalSizeLabel);
    connect(cropSpacingCheck, &QCheckBox::toggled, this, [this](bool v) {
        if (state)
            state->setDestructiveSpacing(v);
        updateFinalSizeLabel();
    });
    if (state) {
        connect(state, &ImageTilerState::tileSpacingXChanged, this,
                &ImageTilerDialog::updateFinalSizeLabel);
        connect(state, &ImageTilerState::tileSpacingYChanged, this,
                &ImageTilerDialog::updateFinalSizeLabel);
        connect(state, &ImageTilerState::overallSizeMmChanged, this,
                &ImageTilerDialog::updateFinalSizeLabel);
        connect(state, &ImageTilerState::rowsColsChanged, this,
                &ImageTilerDialog::updateFinalSizeLabel);

        detailSpin->setValue(state->detailMm());
        const bool linked = std::abs(state->tileSpacingXmm() - state->tileSpacingYmm()) < 1e-6;
        setValueSilently(spacingXSpin, state->tileSpacingXmm());
        setValueSilently(spacingYSpin, linked ? state->tileSpacingXmm() : state->tileSpacingYmm());
        setCheckedSilently(spacingLinkedCheck, linked);
        spacingYSpin->setEnabled(!linked);
    }

    connect(spacingLinkedCheck, &QCheckBox::toggled, this, [this](bool v) {
        spacingYSpin->setEnabled(!v);
        if (!state)
            return;
        if (v) {
            const double x = spacingXSpin->value();
            setValueSilently(spacingYSpin, x);
            state->setTileSpacingXmm(x);
            state->setTileSpacingYmm(x);
        } else {
            state->setTileSpacingYmm(spacingYSpin->value());
        }
    });
    connect(spacingXSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (!state)
            return;
        if (spacingLinkedCheck->isChecked()) {
            setValueSilently(spacingYSpin, v);
            state->setTileSpacingXmm(v);
            state->setTileSpacingYmm(v);
        } else {
            state->setTileSpacingXmm(v);
        }
    });
    connect(spacingYSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (!state)
            return;
        if (spacingLinkedCheck->isChecked())
            setValueSilently(spacingYSpin, spacingXSpin->value());
        else
            state->setTileSpacingYmm(v);
    });
    if (state) {
        connect(state, &ImageTilerState::tileSpacingXChanged, this, [this](double v) {
            setValueSilently(spacingXSpin, v);
            if (spacingLinkedCheck->isChecked())
                setValueSilently(spacingYSpin, v);
        });
        connect(state, &ImageTilerState::tileSpacingYChanged, this, [this](double v) {
            if (!spacingLinkedCheck->isChecked())
                setValueSilently(spacingYSpin, v);
        });

        detailLockCheck->setChecked(state->detailLocked());

        connect(state, &ImageTilerState::detailMmChanged, this, [this] {
            if (!detailSpin->hasFocus())
                setValueSilently(detailSpin, state->detailMm());
        });
        connect(state, &ImageTilerState::detailLockedChanged, this,
                [this] { setCheckedSilently(detailLockCheck, state->detailLocked()); });
        connect(state, &ImageTilerState::bevelEnabledChanged, this, [this] {
            setCheckedSilently(bevelCheck, state->bevelEnabled());
            bevelSpin->setEnabled(bevelCheck->isChecked());
        });
        connect(state, &ImageTilerState::bevelUnitsChanged, this, [this] {
            const QSignalBlocker blocker(bevelSpin);
            bevelSpin->setValue(state->bevelUnits());
            updateDerivedUi();
        });
        connect(state, &ImageTilerState::detailMmChanged, this, &ImageTilerDialog::updateDerivedUi);

        connect(state, &ImageTilerState::overallSizeMmChanged, this,
                &ImageTilerDialog::updateDerivedUi);
        connect(state, &ImageTilerState::pieceSizeMmChanged, this,
                &ImageTilerDialog::updateDerivedUi);
        connect(state, &ImageTilerState::rowsColsChanged, this, &ImageTilerDialog::updateDerivedUi);
        connect(state, &ImageTilerState::splitModeChanged, this, &ImageTilerDialog::updateDerivedUi);
        // The split lines (edited live by the split editor) and the crop change the cut.
        connect(state, &ImageTilerState::manualSplitsChanged, this, [this] {
            updateDerivedUi();
            updateFinalSizeLabel();
        });
        connect(state, &ImageTilerState::destructiveSpacingChanged, this,
                &ImageTilerDialog::updateDerivedUi);
        connect(state, &ImageTilerState::checkerboardChanged, this,
                &ImageTilerDialog::refreshCutProblem);
        connect(state, &ImageTilerState::imageChanged, this, &ImageTilerDialog::updateDerivedUi);
    }

    updateDerivedUi();
}

void ImageTilerDialog::applyOverallWidth(double v)
{
    if (!state)
        return;
    QSizeF size = state->overallSizeMm();
    v = unlessOnlyRounded(overallWidthSpin, v, size.width());
    size.setWidth(v);
    if (state->splitMode() != Mode::Checkerboard) {
        // The overall size keeps the image's proportions.
        const QSize p = state->imagePixelSize();
        if (p.width() > 0 && p.height() > 0)
            size.setHeight(v / (double(p.width()) / double(p.height())));
    } else if (squareTileCheck->isChecked()) {
        size.setHeight(v);
    }
    state->setOverallSizeMm(size);
    const QSignalBlocker blocker(overallHeightSpin);
    overallHeightSpin->setValue(size.height());
    updateDerivedUi();
}

void ImageTilerDialog::applyOverallHeight(double v)
{
    if (!state)
        return;
    QSizeF size = state->overallSizeMm();
    v = unlessOnlyRounded(overallHeightSpin, v, size.height());
    size.setHeight(v);
    const QSize p = state->imagePixelSize();
    if (state->splitMode() != Mode::Checkerboard && p.width() > 0 && p.height() > 0)
        size.setWidth(double(p.width()) / double(p.height()) * v);
    state->setOverallSizeMm(size);
    const QSignalBlocker blocker(overallWidthSpin);
    overallWidthSpin->setValue(size.width());
    updateDerivedUi();
}

void ImageTilerDialog::applyPieceSize(double v, bool width)
{
    if (!state)
        return;
    QSizeF size = state->pieceSizeMm();
    if (width)
        size.setWidth(v);
    else
        size.setHeight(v);
    state->setPieceSizeMm(size);
    if (pieceSizeRadio->isChecked()) {
        setValueSilently(rowsSpin, state->effectiveRows());
        setValueSilently(colsSpin, state->effectiveCols());
    }
    updateDerivedUi();
}

void ImageTilerDialog::refreshEnabled()
{
    const bool piece = pieceSizeRadio->isChecked();
    const bool checker = checkerboardRadio->isChecked();
    pieceWidthSpin->setEnabled(piece);
    pieceHeightSpin->setEnabled(piece);
    rowsSpin->setEnabled(!piece && !checker);
    colsSpin->setEnabled(!piece && !checker);
    checkerGroup->setVisible(checker);
    pieceGroup->setVisible(!checker);
    gridGroup->setVisible(!checker);
    overallGroup->setTitle(checker ? QStringLiteral("Tile Size")
                                   : QStringLiteral("Overall Output Size"));
    squareTileCheck->setVisible(checker);
    const bool hideHeight = checker && squareTileCheck->isChecked();
    overallHeightSpin->setVisible(!hideHeight);
    overallHeightLabel->setVisible(!hideHeight);
    offsetSlider->setVisible(checker);
    offsetLabel->setVisible(checker);
    if (assemblyPreview)
        assemblyPreview->setVisible(checker);
    cropSpacingCheck->setEnabled(!checker);
    manualSplitButton->setEnabled(!checker);
    bevelSpin->setEnabled(bevelCheck->isChecked());
}

void ImageTilerDialog::onModeChanged()
{
    if (!state)
        return;
    const bool piece = pieceSizeRadio->isChecked();
    const bool checker = checkerboardRadio->isChecked();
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
            setValueSilently(overallWidthSpin, t);
            setValueSilently(overallHeightSpin, t);
            squareTileCheck->setChecked(true);
            state->setTileSpacingXmm(0.0);
            state->setTileSpacingYmm(0.0);
            state->setBevelEnabled(false);
            setValueSilently(spacingXSpin, 0.0);
            setValueSilently(spacingYSpin, 0.0);
            setCheckedSilently(bevelCheck, false);
        }
    } else if (piece) {
        state->setSplitMode(Mode::ByPieceSize);
        if (familyChanges)
            restoreKeptSetup(false);
        setValueSilently(rowsSpin, state->effectiveRows());
        setValueSilently(colsSpin, state->effectiveCols());
    } else {
        state->setSplitMode(Mode::ByGridCount);
        if (familyChanges)
            restoreKeptSetup(false);
        if (before == Mode::ByGridCount
            || (familyChanges && kept.valid && kept.mode == Mode::ByGridCount)) {
            // The grid the user had (reopening, or back from the checkerboard): rows and
            // columns were never changed meanwhile.
            setValueSilently(rowsSpin, state->rows());
            setValueSilently(colsSpin, state->cols());
        } else {
            // The grid starts from the piece-size grid the user saw before.
            const QSizeF o = state->overallSizeMm();
            const QSizeF q = state->pieceSizeMm();
            const int rows = pieceCount(o.height(), q.height());
            const int cols = pieceCount(o.width(), q.width());
            setValueSilently(rowsSpin, rows);
            setValueSilently(colsSpin, cols);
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
    const bool linked = std::abs(kept.tileSpacingXmm - kept.tileSpacingYmm) < 1e-6;
    setCheckedSilently(spacingLinkedCheck, linked);
    spacingYSpin->setEnabled(!linked);
    setValueSilently(spacingXSpin, kept.tileSpacingXmm);
    setValueSilently(spacingYSpin, kept.tileSpacingYmm);
    state->applyModeSetup(kept);
    setValueSilently(spacingXSpin, state->tileSpacingXmm());
    setValueSilently(spacingYSpin, state->tileSpacingYmm());
    const QSizeF size = state->overallSizeMm();
    setValueSilently(overallWidthSpin, size.width());
    setValueSilently(overallHeightSpin, size.height());
    if (checkerboard)
        setCheckedSilently(squareTileCheck, isSquareTile(size));
    setCheckedSilently(bevelCheck, state->bevelEnabled());
    const QSignalBlocker blockBevel(bevelSpin);
    bevelSpin->setValue(state->bevelUnits());
}

void ImageTilerDialog::onApplySuggested()
{
    if (!state)
        return;
    const QSizeF s = state->suggestedOverallSizeMm();
    if (!s.isValid())
        return;
    state->setOverallSizeMm(s);
    const QSignalBlocker blockWidth(overallWidthSpin);
    const QSignalBlocker blockHeight(overallHeightSpin);
    overallWidthSpin->setValue(s.width());
    overallHeightSpin->setValue(s.height());
    updateDerivedUi();
}
