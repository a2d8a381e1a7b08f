#include "dialog/UndersideLabelPanel.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "state/ImageTilerState.h"

UndersideLabelPanel::UndersideLabelPanel(ImageTilerState *model, QWidget *parent)
    : QWidget(parent)
    , state(model)
{
    setObjectName(QStringLiteral("undersideLabelPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    undersideLabelsCheck =
        new QCheckBox(QStringLiteral("Label each tile's underside (name and an arrow to the top)"),
                      this);
    undersideLabelsCheck->setObjectName(QStringLiteral("undersideLabelsCheck"));
    undersideLabelsCheck->setToolTip(
        QStringLiteral("The tile's name as on the diagram is debossed into its bottom face, "
                       "mirrored so it reads with the tile turned over. Thin tiles get a "
                       "shallower label or none; the export names them."));
    auto *depthRow = new QHBoxLayout;
    auto *depthLabel = new QLabel(QStringLiteral("Label depth:"), this);
    labelDepthSpin = new QDoubleSpinBox(this);
    labelDepthSpin->setObjectName(QStringLiteral("labelDepthSpin"));
    labelDepthSpin->setRange(ImageTilerState::kMinLabelDepthMm, ImageTilerState::kMaxLabelDepthMm);
    labelDepthSpin->setDecimals(2);
    labelDepthSpin->setSingleStep(0.1);
    labelDepthSpin->setSuffix(QStringLiteral(" mm"));
    depthLabel->setBuddy(labelDepthSpin);
    depthRow->addSpacing(20);
    depthRow->addWidget(depthLabel);
    depthRow->addWidget(labelDepthSpin);
    depthRow->addStretch();
    labelHint = new QLabel(this);
    labelHint->setObjectName(QStringLiteral("labelHint"));
    labelHint->setWordWrap(true);
    labelHint->setContentsMargins(20, 0, 0, 0);
    layout->addWidget(undersideLabelsCheck);
    layout->addLayout(depthRow);
    layout->addWidget(labelHint);

    showModel();
    if (!state)
        return;
    connect(state, &ImageTilerState::printFilesChanged, this, &UndersideLabelPanel::showModel);
    connect(undersideLabelsCheck, &QCheckBox::toggled, state,
            &ImageTilerState::setUndersideLabels);
    connect(labelDepthSpin, &QDoubleSpinBox::valueChanged, state,
            &ImageTilerState::setLabelDepthMm);
}

void UndersideLabelPanel::showModel()
{
    const bool on = state && state->undersideLabels();
    const double depth = state ? state->labelDepthMm() : 0.4;
    {
        const QSignalBlocker blockCheck(undersideLabelsCheck);
        const QSignalBlocker blockSpin(labelDepthSpin);
        undersideLabelsCheck->setChecked(on);
        labelDepthSpin->setValue(depth);
    }
    undersideLabelsCheck->setEnabled(state != nullptr);
    labelDepthSpin->setEnabled(on);
    labelHint->setVisible(on);
    labelHint->setText(QStringLiteral("Needs %1 mm of relief where the label goes; thinner "
                                      "tiles get a shallower label or none.")
                           .arg(depth + 0.3, 0, 'f', 1));
}
