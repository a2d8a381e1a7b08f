/*
 * Builds the "Print Files" box: a format combo whose item data is an
 * ImageTilerState::OutputFormat, check boxes for plate packages and swap pauses, a package summary
 * label, and the underside-label and filament panels, both given the same state. The controls are
 * bound both ways: each user edit calls a state setter directly. Each printFilesChanged reruns
 * showModel, which reselects the format, resets both checks and enables them only for 3MF output.
 * The owner calls showPlatePackages with a tile count to refresh the summary. Without a state,
 * every widget is still built but none is bound.
 */
#include "dialog/PrintFilesGroup.h"

#include "dialog/DialogControls.h"
#include "dialog/FilamentPanel.h"
#include "dialog/UndersideLabelPanel.h"
#include "printfiles/ThreeMfWriter.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace DialogControls;

PrintFilesGroup::PrintFilesGroup(ImageTilerState *tilerState, QWidget *parent)
    : QGroupBox(QStringLiteral("Print Files"), parent)
    , state(tilerState)
{
    setObjectName(QStringLiteral("printFilesBox"));
    auto *layout = new QVBoxLayout(this);
    auto *formatCombo = named(new QComboBox(this), "formatCombo");
    formatCombo->addItem(QStringLiteral("STL"), int(ImageTilerState::OutputFormat::Stl));
    formatCombo->addItem(QStringLiteral("3MF with colour swaps"),
                         int(ImageTilerState::OutputFormat::ThreeMf));
    formatCombo->addItem(QStringLiteral("STL and 3MF"), int(ImageTilerState::OutputFormat::Both));
    formatCombo->setToolTip(QStringLiteral("3MF files open in the slicer centred on the bed, "
                                           "with the layer heights and filament swaps set."));
    auto *packageCheck = named(
        new QCheckBox(QStringLiteral("Also plate packages for OrcaSlicer / Bambu Studio"), this),
        "projectPackageCheck");
    packageCheck->setToolTip(
        QStringLiteral("Every tile on a plate of its own, with its colour swaps and layer "
                       "height, laid out for the bed chosen under Printer Bed (at most 36 plates "
                       "per package). PrusaSlicer users open the per-tile 3MFs instead."));
    // Its text is set only by showPlatePackages; it stays empty until then.
    platePackagesLabel = named(new QLabel(this), "platePackagesLabel");
    platePackagesLabel->setWordWrap(true);
    auto *pauseCheck =
        named(new QCheckBox(QStringLiteral("Pause for each swap"), this), "pauseCheck");
    pauseCheck->setToolTip(QStringLiteral("A pause for you to change the filament at each "
                                          "swap, for printers without an automatic filament "
                                          "change."));
    m_filaments = new FilamentPanel(state, this);
    // The format and the pauses share a row: the box must leave room for the tiles' backs.
    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(formatCombo, 1);
    formatRow->addWidget(pauseCheck);
    layout->addLayout(formatRow);
    layout->addWidget(packageCheck);
    layout->addWidget(platePackagesLabel);
    // The underside panel is created after the filament panel but comes first in the layout, above
    // the filament table.
    m_underside = new UndersideLabelPanel(state, this);
    layout->addWidget(m_underside);
    layout->addWidget(m_filaments);

    ImageTilerState *st = state;
    // Without a state the controls keep their built-in defaults and none of the connections below
    // is made.
    if (!st)
        return;
    // findData returns -1 for a format the combo does not list, which clears the selection. When
    // showModel moves the combo, currentIndexChanged fires and hands the same format back to
    // setOutputFormat. Likewise, setChecked fires toggled and its setter only when the check
    // actually changes.
    const auto showModel = [st, formatCombo, packageCheck, pauseCheck] {
        formatCombo->setCurrentIndex(formatCombo->findData(int(st->outputFormat())));
        packageCheck->setChecked(st->projectPackage());
        pauseCheck->setChecked(st->pauseForColourSwaps());
        // Plate packages and pauses belong to 3MF output, so both checks are greyed out for STL
        // only.
        packageCheck->setEnabled(st->writesThreeMf());
        pauseCheck->setEnabled(st->writesThreeMf());
    };
    showModel();
    // The combo is the connection's context, so the connection ends when the combo is destroyed.
    connect(st, &ImageTilerState::printFilesChanged, formatCombo, showModel);
    connect(formatCombo, &QComboBox::currentIndexChanged, st, [st, formatCombo] {
        st->setOutputFormat(ImageTilerState::OutputFormat(formatCombo->currentData().toInt()));
    });
    connect(packageCheck, &QCheckBox::toggled, st, &ImageTilerState::setProjectPackage);
    connect(pauseCheck, &QCheckBox::toggled, st, &ImageTilerState::setPauseForColourSwaps);
}

void PrintFilesGroup::showPlatePackages(int tiles)
{
    if (!state)
        return;
    // The label is hidden unless 3MF output and plate packages are both on and there is at least
    // one tile. Zero or negative counts hide it.
    const bool shown = state->writesThreeMf() && state->projectPackage() && tiles > 0;
    platePackagesLabel->setVisible(shown);
    if (!shown)
        return;
    // Rounds up: tiles equal to MaxPlates make 1 package, one tile more makes 2.
    const int packages = (tiles + ThreeMf::MaxPlates - 1) / ThreeMf::MaxPlates;
    // A bed size that is invalid or has a zero side counts as unchosen.
    const QSizeF bed = state->bedSizeMm().isValid() && !state->bedSizeMm().isEmpty()
        ? state->bedSizeMm()
        : QSizeF(250, 210); // the bed the export uses when none is chosen
    // Sizes are shown in whole millimetres. For example, 5 tiles with no bed chosen read "1
    // package, 5 plate(s), laid out for a 250 x 210 mm bed."
    platePackagesLabel->setText(
        (packages == 1
             ? QStringLiteral("1 package, %1 plate(s)").arg(tiles)
             : QStringLiteral("%1 packages (at most %2 plates each) for %3 tiles")
                   .arg(packages)
                   .arg(ThreeMf::MaxPlates)
                   .arg(tiles))
        + QStringLiteral(", laid out for a %1 x %2 mm bed.")
              .arg(QString::number(bed.width(), 'f', 0), QString::number(bed.height(), 'f', 0)));
}
