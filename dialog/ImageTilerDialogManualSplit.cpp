#include "dialog/ImageTilerDialog.h"

#include "dialog/FilamentUsagePanel.h"
#include "dialog/ImagePreviewWidget.h"
#include "splitter/ManualSplitDialog.h"
#include "splitter/SplitCells.h"

#include <QLabel>
#include <QPushButton>

void ImageTilerDialog::onManualSplit()
{
    if (!state)
        return;
    // The editor writes the lines into the model as the user works. OK says the export cuts
    // along them; Cancel has put everything back as it was, whether the lines were used too.
    ManualSplitDialog dialog(state, this);
    if (dialog.exec() == QDialog::Accepted)
        state->setUseManualSplits(true);
    refreshAfterManualChoice();
}

void ImageTilerDialog::refreshAfterManualChoice()
{
    // The preview and every text follow at once, after OK and after Cancel alike.
    if (preview)
        preview->update();
    updateDerivedUi();
    updateFinalSizeLabel();
    refreshManualCut();
    if (filamentUsage)
        filamentUsage->refresh();
}

void ImageTilerDialog::refreshManualCut()
{
    if (!manualCutLabel || !clearManualButton)
        return;
    if (state) {
        // The sizes of the cells follow these too; connected once, from the first refresh.
        const auto follow = [this](auto signal) {
            connect(state, signal, this, &ImageTilerDialog::refreshManualCut,
                    Qt::UniqueConnection);
        };
        follow(&ImageTilerState::overallSizeMmChanged);
        follow(&ImageTilerState::minTileSizeMmChanged);
        follow(&ImageTilerState::tileSpacingXChanged);
        follow(&ImageTilerState::tileSpacingYChanged);
        follow(&ImageTilerState::destructiveSpacingChanged);
    }
    const bool active = state && state->hasManualSplits()
        && state->splitMode() != ImageTilerState::SplitMode::Checkerboard;
    if (active) {
        const GridLayout::CutPlan plan = currentPlan();
        QString text =
            tr("Manual split: %1").arg(SplitCells::rowsColumnsText(plan.rows, plan.cols));
        // Cells below the minimum tile size (mirrored partners included) are named here as in
        // the editor, so a sliver is not found only after printing.
        const double minMm = state->minTileSizeMm();
        const QList<SplitCells::Cell> small =
            SplitCells::smallCells(SplitCells::cells(*state), minMm);
        // The names on a line of their own, short enough for the column; sizes in the tooltip.
        if (!small.isEmpty())
            text += QLatin1Char('\n') + SplitCells::smallCellsWarning(small, minMm, false);
        manualCutLabel->setText(text);
        manualCutLabel->setToolTip(SplitCells::smallCellsWarning(small, minMm));
    }
    manualCutLabel->setVisible(active);
    clearManualButton->setVisible(active);
}
