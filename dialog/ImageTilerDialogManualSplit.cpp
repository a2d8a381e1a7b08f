#include "dialog/ImageTilerDialog.h"

#include "dialog/FilamentUsagePanel.h"
#include "dialog/ImagePreviewWidget.h"
#include "splitter/ManualSplitDialog.h"
#include "geometry/CountText.h"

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
    const bool active = state && state->hasManualSplits()
        && state->splitMode() != ImageTilerState::SplitMode::Checkerboard;
    if (active) {
        const GridLayout::CutPlan plan = currentPlan();
        manualCutLabel->setText(tr("Manual split: %1").arg(CountText::rowsColumns(plan.rows,
                                                                                   plan.cols)));
    }
    manualCutLabel->setVisible(active);
    clearManualButton->setVisible(active);
}
