/*
 * Builds the tile spacing box: X and Y gap boxes (0 to 100 mm in 0.1 steps), a "Linked" check that
 * makes Y copy X, a crop check, and the final size and border labels, whose text this code only
 * sets to start with. Edits go to ImageTilerState at once and emit edited. Spacing changes from
 * the state come back through tileSpacingXChanged and tileSpacingYChanged and are shown with
 * setSilently, so the box handlers do not write them back. showModel and showSpacing load the
 * model into the boxes and tick "Linked" when X equals Y. writeToModel pushes the boxes' values
 * into the state.
 */
#include "dialog/SpacingGroup.h"

#include "dialog/DialogControls.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

#include <cmath>

using namespace DialogControls;

SpacingGroup::SpacingGroup(ImageTilerState *tilerState, QWidget *parent)
    : QGroupBox(trDialog("Output Tile Spacing"), parent)
    , state(tilerState)
{
    setObjectName(QStringLiteral("spacingGroup"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    spacingLinkedCheck = named(new QCheckBox(trDialog("Linked"), this), "spacingLinkedCheck");
    spacingLinkedCheck->setToolTip(
        trDialog("When enabled, vertical spacing (Y) mirrors horizontal spacing (X)."));
    // Ticked here, but showModel below re-derives the tick from the model's spacing when there is
    // a state.
    spacingLinkedCheck->setChecked(true);
    auto *xLabel = new QLabel(QStringLiteral("(X)"), this);
    xLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const auto makeSpin = [this](const char *name) {
        QDoubleSpinBox *spin = mmSpin(this, name);
        spin->setRange(0.0, 100.0);
        spin->setSingleStep(0.1);
        spin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        return spin;
    };
    spacingXSpin = makeSpin("spacingXSpin");
    auto *yLabel = new QLabel(QStringLiteral("(Y)"), this);
    yLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    spacingYSpin = makeSpin("spacingYSpin");
    finalSizeLabel = named(new QLabel(QStringLiteral("- x - mm"), this), "finalSizeLabel");
    finalSizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    finalSizeLabel->setToolTip(trDialog("Overall layout size including gaps."));
    cropSpacingCheck = named(new QCheckBox(trDialog("Crop spacing from image"), this),
                             "cropSpacingCheck");
    cropSpacingCheck->setToolTip(
        trDialog("Remove the spacing region from the image instead of adding gaps.\n"
                 "Use this to leave room for a physical frame between tiles."));
    // A crop already on in the model (a restored project) must show; the final size uses it.
    if (state)
        cropSpacingCheck->setChecked(state->destructiveSpacing());
    auto *finalCaption = new QLabel(trDialog("Final size (with gaps)"), this);
    borderInfoLabel = named(new QLabel(this), "borderInfoLabel");
    borderInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    borderInfoLabel->hide();
    // Wide enough for the text "000.00 mm" in the box's font, plus 24 px.
    const int numberWidth =
        spacingXSpin->fontMetrics().horizontalAdvance(QStringLiteral("000.00 mm")) + 24;
    spacingXSpin->setMinimumWidth(numberWidth);
    spacingYSpin->setMinimumWidth(numberWidth);
    grid->addWidget(spacingLinkedCheck, 0, 0);
    grid->addWidget(xLabel, 0, 1);
    grid->addWidget(spacingXSpin, 0, 2);
    grid->addWidget(yLabel, 0, 3);
    grid->addWidget(spacingYSpin, 0, 4);
    // The stretching empty column 5 takes spare width, so the number boxes keep their width on the
    // left.
    grid->setColumnStretch(5, 1);
    grid->addWidget(cropSpacingCheck, 1, 0, 1, 5);
    grid->addWidget(finalCaption, 2, 0, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(finalSizeLabel, 2, 3, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(borderInfoLabel, 3, 0, 1, 5);
    // Until the boxes show the model they hold 0 and "Linked"; in checkerboard mode the final
    // size writes the boxes into the model, so show the model's spacing right away.
    showModel();

    // Ticking copies X into the Y box and writes X to both axes. Unticking writes the Y box's
    // value, which still equals X, and makes Y editable.
    connect(spacingLinkedCheck, &QCheckBox::toggled, this, [this](bool v) {
        spacingYSpin->setEnabled(!v);
        if (state) {
            if (v) {
                const double x = spacingXSpin->value();
                setSilently(spacingYSpin, x);
                state->setTileSpacingXmm(x);
                state->setTileSpacingYmm(x);
            } else {
                state->setTileSpacingYmm(spacingYSpin->value());
            }
        }
        emit edited();
    });
    // While linked, an X edit also sets Y in the box and in the state; unlinked, only X changes.
    connect(spacingXSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (state) {
            if (spacingLinkedCheck->isChecked()) {
                setSilently(spacingYSpin, v);
                state->setTileSpacingXmm(v);
                state->setTileSpacingYmm(v);
            } else {
                state->setTileSpacingXmm(v);
            }
        }
        emit edited();
    });
    connect(spacingYSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        // Linked, the Y box takes back the X value: the edit is undone.
        if (state) {
            if (spacingLinkedCheck->isChecked())
                setSilently(spacingYSpin, spacingXSpin->value());
            else
                state->setTileSpacingYmm(v);
        }
        emit edited();
    });
    connect(cropSpacingCheck, &QCheckBox::toggled, this, [this](bool v) {
        if (state)
            state->setDestructiveSpacing(v);
        emit edited();
    });
    if (!state)
        return;
    // A new X from the state also shows in the Y box while linked. A new Y is ignored while
    // linked, so the Y box keeps showing X.
    connect(state, &ImageTilerState::tileSpacingXChanged, this, [this](double v) {
        setSilently(spacingXSpin, v);
        if (spacingLinkedCheck->isChecked())
            setSilently(spacingYSpin, v);
    });
    connect(state, &ImageTilerState::tileSpacingYChanged, this, [this](double v) {
        if (!spacingLinkedCheck->isChecked())
            setSilently(spacingYSpin, v);
    });
}

void SpacingGroup::showModel()
{
    if (state)
        showSpacing(state->tileSpacingXmm(), state->tileSpacingYmm());
}

void SpacingGroup::showSpacing(double x, double y)
{
    // Equal within 1e-6 counts as linked: 2.0 and 2.0000001 link, while 2.0 and 2.5 unlink and
    // enable the Y box.
    const bool linked = std::abs(x - y) < 1e-6;
    setSilently(spacingLinkedCheck, linked);
    spacingYSpin->setEnabled(!linked);
    setSilently(spacingXSpin, x);
    setSilently(spacingYSpin, linked ? x : y);
}

void SpacingGroup::writeToModel()
{
    if (!state)
        return;
    state->setTileSpacingXmm(spacingXSpin->value());
    // While linked, Y is written as X, whatever the Y box holds.
    state->setTileSpacingYmm(spacingLinkedCheck->isChecked() ? spacingXSpin->value()
                                                             : spacingYSpin->value());
}
