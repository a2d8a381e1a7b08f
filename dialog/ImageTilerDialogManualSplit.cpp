#include "dialog/ImageTilerDialog.h"

void ImageTilerDialog::onManualSplit()
{
    // Opens the split editor.
}
