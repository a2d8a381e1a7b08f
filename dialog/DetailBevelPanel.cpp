/*
 * Builds the two rows for detail and bevel and keeps them in step with the model in both
 * directions. A user edit goes through a box's handler into the model, and the panel then emits
 * edited. A model change comes back through the model's signals and is set silently, so it is not
 * written back again. loadFromModel sets the detail box with its handler running, and
 * unlessOnlyRounded keeps that load from changing the model's value. showModel refreshes the
 * detail box and the bevel's millimetre label.
 */
#include "dialog/DetailBevelPanel.h"

#include "dialog/DialogControls.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace DialogControls;

DetailBevelPanel::DetailBevelPanel(ImageTilerState *tilerState, QWidget *parent)
    : QWidget(parent)
    , state(tilerState)
{
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);

    auto *detailRow = new QHBoxLayout;
    detailLockCheck = named(new QCheckBox(QStringLiteral("Lock detail <-> overall"), this),
                            "detailLockCheck");
    detailLockCheck->setChecked(true);
    detailSpin = mmSpin(this, "detailSpin");
    detailSpin->setPrefix(QStringLiteral("Detail "));
    // The detail box keeps mmSpin's two decimals but has its own range and step: 0.01 to 5 mm per
    // pixel.
    detailSpin->setRange(0.01, 5.0);
    detailSpin->setSingleStep(0.01);
    // With keyboard tracking off, valueChanged fires only when typing is committed, so the model
    // is not rescaled on every keystroke.
    detailSpin->setKeyboardTracking(false);
    detailRow->addWidget(detailLockCheck);
    detailRow->addWidget(new QLabel(QStringLiteral("Detail (mm per px):"), this));
    detailRow->addWidget(detailSpin);
    detailRow->addStretch();
    rows->addLayout(detailRow);

    auto *bevelRow = new QHBoxLayout;
    bevelCheck = named(new QCheckBox(QStringLiteral("Beveled edges"), this), "bevelCheck");
    bevelSpin = mmSpin(this, "bevelSpin");
    bevelSpin->setPrefix(QStringLiteral("Bevel x Detail: "));
    bevelSpin->setSuffix(QString());
    // The bevel is a multiple of the detail, not a length, so one decimal and no unit suffix.
    bevelSpin->setDecimals(1);
    bevelSpin->setRange(0.0, 10.0);
    bevelSpin->setSingleStep(0.1);
    bevelMmLabel = named(new QLabel(this), "bevelMmLabel");
    // Without a model the boxes keep their defaults, and every handler below returns early.
    if (state) {
        bevelCheck->setChecked(state->bevelEnabled());
        bevelSpin->setValue(state->bevelUnits());
    }
    bevelRow->addWidget(bevelCheck);
    bevelRow->addWidget(bevelSpin);
    bevelRow->addSpacing(12);
    bevelRow->addWidget(bevelMmLabel);
    bevelRow->addStretch();
    rows->addLayout(bevelRow);

    detailLockCheck->setToolTip(trDialog("Couple detail size and overall size.\nON: changing "
                                         "detail adjusts overall to keep pixel density."));
    detailSpin->setToolTip(
        trDialog("Detail size (mm per pixel). Controls pixel-to-millimeter mapping."));
    bevelCheck->setToolTip(trDialog("Add beveled edges to each piece."));
    bevelSpin->setToolTip(
        trDialog("Bevel size as a multiple of Detail Size (e.g., 1.0 = one pixel)."));
    bevelMmLabel->setToolTip(trDialog("Approximate bevel size in millimeters."));

    connect(detailLockCheck, &QCheckBox::toggled, this, [this](bool v) {
        if (!state)
            return;
        state->setDetailLocked(v);
        emit edited();
    });
    connect(detailSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (!state)
            return;
        // A box value that differs from the model's only by the two-decimal rounding leaves the
        // model's value in place. For example, a model value of 0.254 shown as 0.25 stays 0.254.
        state->setDetailMm(unlessOnlyRounded(detailSpin, v, state->detailMm()));
        // The box always shows the model's detail, also when the model kept its own value.
        const QSignalBlocker blocker(detailSpin);
        // Blocked, so setting the box does not run this handler again.
        detailSpin->setValue(state->detailMm());
        emit edited();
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
        emit edited();
    });
    // The handlers above check the pointer on each call, but these model connections need a model
    // to exist at all.
    if (!state)
        return;
    connect(state, &ImageTilerState::detailMmChanged, this, [this] {
        // Not while the user is typing into the box.
        if (!detailSpin->hasFocus())
            setSilently(detailSpin, state->detailMm());
    });
    connect(state, &ImageTilerState::detailLockedChanged, this,
            [this] { setSilently(detailLockCheck, state->detailLocked()); });
    connect(state, &ImageTilerState::bevelEnabledChanged, this, [this] {
        setSilently(bevelCheck, state->bevelEnabled());
        // Follows the checkbox's state after the silent set, because blocking its signals keeps
        // the toggled handler from doing this.
        bevelSpin->setEnabled(bevelCheck->isChecked());
    });
    connect(state, &ImageTilerState::bevelUnitsChanged, this, [this] {
        setSilently(bevelSpin, state->bevelUnits());
        // A bevel change from the model also reaches the owner, which can then update the bevel
        // label through showModel.
        emit edited();
    });
}

void DetailBevelPanel::loadFromModel()
{
    if (!state)
        return;
    // Not silent: the value passes through the detail box's handler, and the rounding check keeps
    // the model's own value.
    detailSpin->setValue(state->detailMm());
    detailLockCheck->setChecked(state->detailLocked());
}

void DetailBevelPanel::showModel()
{
    if (!state)
        return;
    // Bevel in millimetres is the bevel multiple times the detail, with two decimals. For example,
    // 1.5 × 0.2 mm gives "~ 0.30 mm".
    bevelMmLabel->setText(
        QStringLiteral("~ %1 mm").arg(QString::number(state->bevelUnits() * state->detailMm(),
                                                      'f', 2)));
    setSilently(detailSpin, state->detailMm());
}
