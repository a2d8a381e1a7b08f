/*
 * Builds the checkerboard settings box, which starts hidden, and links each control to its
 * ImageTilerState setter. The controls take the model's values before any connection exists, so
 * filling them writes nothing back. After that, each change calls the setter and emits edited.
 * setHostBorder shows or hides the per-tile border box and rechecks it from the model.
 */
#include "dialog/CheckerboardGroup.h"

#include "dialog/DialogControls.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QSpinBox>

using namespace DialogControls;

CheckerboardGroup::CheckerboardGroup(ImageTilerState *tilerState, QWidget *parent)
    : QGroupBox(QStringLiteral("Checkerboard Settings"), parent)
    , state(tilerState)
{
    setObjectName(QStringLiteral("checkerGroup"));
    auto *form = new QFormLayout(this);
    maxPerRowSpin = countSpin(this, "maxPerRowSpin", 100);
    totalTilesSpin = countSpin(this, "totalTilesSpin", 10000);
    skipFirstCheck = named(new QCheckBox(QStringLiteral("Skip first tile position"), this),
                           "skipFirstCheck");
    rotate90Check = named(new QCheckBox(QStringLiteral("Rotate source 90°"), this),
                          "rotate90Check");
    tileBorderCheck = named(new QCheckBox(QStringLiteral("Border on each tile"), this),
                            "tileBorderCheck");
    maxPerRowSpin->setToolTip(
        trDialog("Kept with the project for older files. The tiles are laid out by the grid "
                 "shown below, whose tiles per row follow the image's proportions and the tile "
                 "count; this value changes neither the cut nor the assembly size."));
    // These values are set before the connections below, so they reach no setter and emit no
    // edited.
    if (state) {
        maxPerRowSpin->setValue(state->checkerMaxPerRow());
        totalTilesSpin->setValue(state->checkerTotalTiles());
        skipFirstCheck->setChecked(state->checkerSkipFirst());
        rotate90Check->setChecked(state->checkerRotate90());
        tileBorderCheck->setChecked(state->checkerBordersEnabled());
    }
    form->addRow(QStringLiteral("Max Per Row"), maxPerRowSpin);
    form->addRow(QStringLiteral("Total Tiles"), totalTilesSpin);
    form->addRow(skipFirstCheck);
    form->addRow(rotate90Check);
    form->addRow(tileBorderCheck);
    hide();

    // Each setting goes into the model, then the texts follow.
    const auto edit = [this](auto setter) {
        return [this, setter](auto v) {
            if (!state)
                return;
            (state->*setter)(v);
            emit edited();
        };
    };
    // edit turns a pointer to a setter into a slot. Its generic parameter lets one helper serve
    // both int spins and bool checkboxes. With no model, the change is dropped and edited is not
    // emitted.
    connect(maxPerRowSpin, &QSpinBox::valueChanged, this,
            edit(&ImageTilerState::setCheckerMaxPerRow));
    connect(totalTilesSpin, &QSpinBox::valueChanged, this,
            edit(&ImageTilerState::setCheckerTotalTiles));
    connect(skipFirstCheck, &QCheckBox::toggled, this,
            edit(&ImageTilerState::setCheckerSkipFirst));
    // Rotating changes the cells, and with them how far the offset can move them.
    connect(rotate90Check, &QCheckBox::toggled, this, edit(&ImageTilerState::setCheckerRotate90));
    connect(tileBorderCheck, &QCheckBox::toggled, this,
            edit(&ImageTilerState::setCheckerBordersEnabled));
}

// Example: setHostBorder(false) with the box checked unchecks it, and the handler switches checker
// borders off in the model. A later setHostBorder(true) then reads false and leaves the box
// unchecked.
void CheckerboardGroup::setHostBorder(bool hasBorder)
{
    tileBorderCheck->setVisible(hasBorder);
    // Not silent: the box's handler writes the result back into the model.
    tileBorderCheck->setChecked(hasBorder && state && state->checkerBordersEnabled());
}
