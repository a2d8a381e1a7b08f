#include "dialog/UndersideLabelPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

#include "dialog/UndersidePreviewWidget.h"
#include "state/ImageTilerState.h"

namespace {

// Material kept over a label's recess.
constexpr double LabelClearanceMm = 0.3;

QDoubleSpinBox *millimetres(QWidget *parent, const char *name, double minimum, double maximum)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(minimum, maximum);
    spin->setDecimals(1);
    spin->setSingleStep(0.1);
    spin->setSuffix(QStringLiteral(" mm"));
    return spin;
}

} // namespace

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

    // Mounting pockets: the kind, then size, depth and count.
    auto *pocketRow = new QHBoxLayout;
    auto *pocketLabel = new QLabel(QStringLiteral("Mounting pockets:"), this);
    pocketsCombo = new QComboBox(this);
    pocketsCombo->setObjectName(QStringLiteral("pocketsCombo"));
    pocketsCombo->addItem(QStringLiteral("None"), int(UndersidePocket::Kind::None));
    pocketsCombo->addItem(QStringLiteral("Magnet pockets"), int(UndersidePocket::Kind::Magnet));
    pocketsCombo->addItem(QStringLiteral("Keyhole slots (screws)"),
                          int(UndersidePocket::Kind::Keyhole));
    pocketsCombo->setToolTip(
        QStringLiteral("Round pockets for magnets, or keyhole slots to hang the tile on screws, "
                       "cut into each tile's back where the relief leaves enough material over "
                       "them. Tiles that cannot take them are named in the export's summary."));
    pocketLabel->setBuddy(pocketsCombo);
    pocketCountCombo = new QComboBox(this);
    pocketCountCombo->setObjectName(QStringLiteral("pocketCountCombo"));
    pocketCountCombo->addItem(QStringLiteral("4 (corners)"), 4);
    pocketCountCombo->addItem(QStringLiteral("2 (top corners)"), 2);
    pocketCountCombo->addItem(QStringLiteral("1 (middle)"), 1);
    pocketCountCombo->setToolTip(QStringLiteral("Pockets per tile; small tiles get one in the "
                                                "middle."));
    pocketRow->addWidget(pocketLabel);
    pocketRow->addWidget(pocketsCombo);
    pocketRow->addWidget(pocketCountCombo);
    pocketRow->addStretch();

    pocketSizeRow = new QWidget(this);
    auto *sizeRow = new QHBoxLayout(pocketSizeRow);
    sizeRow->setContentsMargins(20, 0, 0, 0);
    auto *diameterLabel = new QLabel(QStringLiteral("Diameter:"), pocketSizeRow);
    pocketDiameterSpin = millimetres(pocketSizeRow, "pocketDiameterSpin",
                                     UndersidePocket::kMinDiameterMm,
                                     UndersidePocket::kMaxDiameterMm);
    diameterLabel->setBuddy(pocketDiameterSpin);
    auto *pocketDepthLabel = new QLabel(QStringLiteral("Depth:"), pocketSizeRow);
    pocketDepthSpin = millimetres(pocketSizeRow, "pocketDepthSpin", UndersidePocket::kMinDepthMm,
                                  UndersidePocket::kMaxDepthMm);
    pocketDepthLabel->setBuddy(pocketDepthSpin);
    sizeRow->addWidget(diameterLabel);
    sizeRow->addWidget(pocketDiameterSpin);
    sizeRow->addWidget(pocketDepthLabel);
    sizeRow->addWidget(pocketDepthSpin);
    sizeRow->addStretch();
    pocketHint = new QLabel(this);
    pocketHint->setObjectName(QStringLiteral("pocketHint"));
    pocketHint->setWordWrap(true);
    pocketHint->setContentsMargins(20, 0, 0, 0);

    undersidePreview = new UndersidePreviewWidget(state, this);
    undersidePreview->setMinimumSize(160, 100);
    undersidePreview->setMaximumHeight(180);

    layout->addWidget(undersideLabelsCheck);
    layout->addLayout(depthRow);
    layout->addWidget(labelHint);
    layout->addLayout(pocketRow);
    layout->addWidget(pocketSizeRow);
    layout->addWidget(pocketHint);
    layout->addWidget(undersidePreview);

    showModel();
    if (!state)
        return;
    connect(state, &ImageTilerState::printFilesChanged, this, &UndersideLabelPanel::showModel);
    connect(undersideLabelsCheck, &QCheckBox::toggled, state,
            &ImageTilerState::setUndersideLabels);
    connect(labelDepthSpin, &QDoubleSpinBox::valueChanged, state,
            &ImageTilerState::setLabelDepthMm);
    connect(pocketsCombo, &QComboBox::currentIndexChanged, this, [this] {
        state->setMountingPockets(UndersidePocket::Kind(pocketsCombo->currentData().toInt()));
    });
    connect(pocketCountCombo, &QComboBox::currentIndexChanged, this,
            [this] { state->setPocketCount(pocketCountCombo->currentData().toInt()); });
    connect(pocketDiameterSpin, &QDoubleSpinBox::valueChanged, state,
            &ImageTilerState::setPocketDiameterMm);
    connect(pocketDepthSpin, &QDoubleSpinBox::valueChanged, state,
            &ImageTilerState::setPocketDepthMm);
}

void UndersideLabelPanel::setRelief(std::shared_ptr<const std::vector<uint16_t>> levels,
                                    int width, int height, double baseMm, double layerMm)
{
    reliefBaseMm = std::isfinite(baseMm) && baseMm > 0 ? baseMm : 0;
    undersidePreview->setRelief(std::move(levels), width, height, baseMm, layerMm);
    showModel();
}

void UndersideLabelPanel::showModel()
{
    const bool on = state && state->undersideLabels();
    const double depth = state ? state->labelDepthMm() : 0.4;
    const UndersidePocket::Settings pockets =
        state ? state->pocketSettings() : UndersidePocket::Settings();
    const bool pocketsOn = pockets.kind != UndersidePocket::Kind::None;
    {
        const QSignalBlocker blockCheck(undersideLabelsCheck);
        const QSignalBlocker blockSpin(labelDepthSpin);
        const QSignalBlocker blockKind(pocketsCombo);
        const QSignalBlocker blockCount(pocketCountCombo);
        const QSignalBlocker blockDiameter(pocketDiameterSpin);
        const QSignalBlocker blockDepth(pocketDepthSpin);
        undersideLabelsCheck->setChecked(on);
        labelDepthSpin->setValue(depth);
        pocketsCombo->setCurrentIndex(std::max(0, pocketsCombo->findData(int(pockets.kind))));
        pocketCountCombo->setCurrentIndex(
            std::max(0, pocketCountCombo->findData(int(pockets.layout))));
        pocketDiameterSpin->setValue(pockets.diameterMm);
        pocketDepthSpin->setValue(pockets.depthMm);
    }
    undersideLabelsCheck->setEnabled(state != nullptr);
    pocketsCombo->setEnabled(state != nullptr);
    labelDepthSpin->setEnabled(on);
    // Labels are suggested where the relief's base alone is thick enough for a full-depth one.
    const bool suggest = !on && reliefBaseMm >= 0.4 + LabelClearanceMm - 1e-9;
    labelHint->setVisible(on || suggest);
    labelHint->setText(
        on ? QStringLiteral("Needs %1 mm of relief where the label goes; thinner tiles get a "
                            "shallower label or none.")
                 .arg(depth + LabelClearanceMm, 0, 'f', 1)
           : QStringLiteral("Suggested: the relief's base is %1 mm thick, enough for a label on "
                            "every tile.")
                 .arg(reliefBaseMm, 0, 'f', 1));
    pocketCountCombo->setVisible(pocketsOn);
    pocketSizeRow->setVisible(pocketsOn);
    pocketHint->setVisible(pocketsOn);
    if (pocketsOn) {
        const QString refused = UndersidePocket::refusal(pockets);
        pocketHint->setText(
            !refused.isEmpty()
                ? QStringLiteral("Cannot make these: %1.").arg(refused)
                : QStringLiteral("Needs %1 mm of relief over each %2; tiles thinner there get "
                                 "none.%3")
                      .arg(UndersidePocket::neededMm(pockets), 0, 'f', 1)
                      .arg(pockets.kind == UndersidePocket::Kind::Keyhole
                               ? QStringLiteral("slot")
                               : QStringLiteral("pocket"))
                      .arg(pockets.kind == UndersidePocket::Kind::Keyhole
                               ? QStringLiteral(" The diameter is the screw head's hole; the "
                                                "slot runs up from it.")
                               : QString()));
    }
    undersidePreview->setVisible(on || pocketsOn);
}
