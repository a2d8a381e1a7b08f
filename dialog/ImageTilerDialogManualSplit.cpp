#include "dialog/ImageTilerDialog.h"

#include "dialog/ImagePreviewWidget.h"
#include "splitter/ManualSplitDialog.h"

void ImageTilerDialog::onManualSplit()
{
    if (!state)
        return;
    // The editor writes the lines into the model as the user works; its answer only says
    // whether the export should cut along them.
    ManualSplitDialog dialog(state, this);
    if (dialog.exec() == QDialog::Accepted) {
        if (preview)
            preview->update();
        state->setUseManualSplits(true);
        updateDerivedUi();
    } else {
        state->setUseManualSplits(false);
    }
}
