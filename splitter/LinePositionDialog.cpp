/*
 * Dialog that edits one split-line position: it keeps the value in image pixels and shows it in
 * millimetres or in pixels. The constructor fills the spin box in pixels, connects the unit box
 * and then calls setUnit with the stored unit. onUnitChanged reads positionPx() under the old unit
 * before switching shownUnit and rescaling the spin box, so the pixel position survives a switch,
 * and it stores the chosen unit in settings.
 */
#include "splitter/LinePositionDialog.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {

// The same key is written on every unit switch, so the next dialog opens in the last unit chosen.
const char kUnitKey[] = "ManualSplitDialog/positionUnit";

QSettings settingsStore()
{
    return QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Grandloom"));
}

} // namespace

LinePositionDialog::LinePositionDialog(SplitEditModel::Axis axis, int positionPx, int extent,
                                       double mmPerPx_, QWidget *parent)
    : QDialog(parent)
    , extentPx(std::max(0, extent))
    , mmPerPx(std::isfinite(mmPerPx_) && mmPerPx_ > 0 ? mmPerPx_ : 0.0)
{
    setObjectName(QStringLiteral("LinePositionDialog"));
    setWindowTitle(tr("Set Line Position"));

    auto *layout = new QVBoxLayout(this);
    label = new QLabel(axis == SplitEditModel::Vertical
                           ? tr("Distance of the vertical line from the image's left edge:")
                           : tr("Distance of the horizontal line from the image's top edge:"),
                       this);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    layout->addWidget(label);

    auto *row = new QHBoxLayout;
    positionSpin = new QDoubleSpinBox(this);
    positionSpin->setObjectName(QStringLiteral("positionSpin"));
    positionSpin->setKeyboardTracking(false);
    unitBox = new QComboBox(this);
    unitBox->setObjectName(QStringLiteral("unitBox"));
    unitBox->addItem(tr("mm"), int(Millimetres));
    unitBox->addItem(tr("px"), int(Pixels));
    if (mmPerPx <= 0)
        unitBox->setEnabled(false);
    label->setBuddy(positionSpin);
    row->addWidget(positionSpin, 1);
    row->addWidget(unitBox);
    layout->addLayout(row);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Shown first in pixels, then switched to the remembered unit (millimetres by default:
    // the cells are labelled in millimetres).
    positionSpin->setDecimals(0);
    // Filled in pixels before the unit box is connected, so this setup does not pass through
    // onUnitChanged.
    positionSpin->setRange(0, extentPx);
    positionSpin->setValue(std::clamp(positionPx, 0, extentPx));
    // Index 1 is the Pixels item, matching shownUnit on the next line.
    unitBox->setCurrentIndex(1);
    shownUnit = Pixels;
    connect(unitBox, &QComboBox::currentIndexChanged, this, &LinePositionDialog::onUnitChanged);
    const int stored = settingsStore().value(QLatin1String(kUnitKey), int(Millimetres)).toInt();
    // Runs after the connect so that a switch to millimetres goes through onUnitChanged's
    // conversion. If the unit stays pixels, the index does not change and no signal fires.
    setUnit(stored == int(Pixels) || mmPerPx <= 0 ? Pixels : Millimetres);
    positionSpin->selectAll();
    positionSpin->setFocus();
}

LinePositionDialog::Unit LinePositionDialog::unit() const
{
    return shownUnit;
}

void LinePositionDialog::setUnit(Unit u)
{
    if (u == Millimetres && mmPerPx <= 0)
        return;
    // Selecting the item emits currentIndexChanged, which onUnitChanged handles; selecting the
    // item already current does nothing.
    unitBox->setCurrentIndex(unitBox->findData(int(u)));
}

int LinePositionDialog::positionPx() const
{
    const double v = positionSpin->value();
    // For example, 12.5 mm at 0.25 mm per pixel gives 50 px. The result is rounded, then clamped
    // to 0 .. extentPx.
    const double px = shownUnit == Millimetres ? v / mmPerPx : v;
    return std::clamp(int(std::lround(px)), 0, extentPx);
}

void LinePositionDialog::onUnitChanged()
{
    const Unit u = Unit(unitBox->currentData().toInt());
    if (u == shownUnit)
        return;
    // Reads the pixel value while shownUnit still names the old unit; read after the switch, it
    // would be converted with the wrong unit.
    const int px = positionPx();
    shownUnit = u;
    // Keeps the range, decimal and value changes below from emitting valueChanged while the spin
    // box is rebuilt.
    const QSignalBlocker block(positionSpin);
    if (u == Millimetres) {
        // Two decimals: details such as 0.25 mm per pixel land on whole pixels.
        positionSpin->setDecimals(2);
        // One step is one pixel expressed in millimetres.
        positionSpin->setSingleStep(mmPerPx);
        positionSpin->setSuffix(QString());
        positionSpin->setRange(0, extentPx * mmPerPx);
        // For example, 50 px at 0.25 mm per pixel shows 12.50.
        positionSpin->setValue(px * mmPerPx);
    } else {
        positionSpin->setDecimals(0);
        positionSpin->setSingleStep(1);
        positionSpin->setRange(0, extentPx);
        positionSpin->setValue(px);
    }
    QSettings store = settingsStore();
    store.setValue(QLatin1String(kUnitKey), int(u));
}
