/*
 * Builds the printer-bed group of the tiling dialog and keeps it in step with the model in both
 * directions. User edits (a combo choice, a typed size, the margin, save, remove) go into
 * ImageTilerState first. showModelBed then reads the model back into the widgets with their
 * signals blocked, so showing a value never writes it again. refresh rebuilds the fit summary and
 * oversize warnings from the model's current cut plan through BedCheck, and every model signal
 * that can change the cut or the bed reaches it. Each combo item carries an Entry kind, and preset
 * and user items also carry the bed id that PrinterBeds::find resolves.
 */
#include "dialog/BedFitPanel.h"

#include "state/BedCheck.h"
#include "state/ImageTilerState.h"
#include "state/PrinterBeds.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <optional>

namespace {

// What an entry of the bed list stands for.
enum class Entry { None, Preset, User, Custom };
// The bed id sits in Qt::UserRole, the role that addItem's data argument and itemData without a
// role both use.
constexpr int kIdRole = Qt::UserRole;
constexpr int kEntryRole = Qt::UserRole + 1;

// The preview tints every tile that is too big; more lines here would push the rest of the
// settings out of sight. The count says what is left.
constexpr int kMaxWarningLines = 4;

// Keyboard tracking is off, so valueChanged fires when typing ends (Enter or focus loss), not on
// each keystroke. Otherwise typing 220 would first set beds of 2 and 22 mm.
QDoubleSpinBox *makeSpin(QWidget *parent, const char *name, double lo, double hi, double step)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setDecimals(1);
    spin->setRange(lo, hi);
    spin->setSingleStep(step);
    spin->setSuffix(QStringLiteral(" mm"));
    spin->setKeyboardTracking(false);
    return spin;
}

// An item with no entry data, such as the separator, converts to 0, which is Entry::None.
Entry entryAt(const QComboBox *combo, int index)
{
    return Entry(combo->itemData(index, kEntryRole).toInt());
}

} // namespace

BedFitPanel::BedFitPanel(ImageTilerState *tilerState, QWidget *parent)
    : QGroupBox(tr("Printer Bed"), parent)
    , state(tilerState)
{
    setObjectName(QStringLiteral("bedPanel"));
    // The grid has seven columns: row 0 holds the chooser, row 1 the size and margin, row 2 the
    // fit button and summary, and row 3 the warnings. Column 6 takes the spare width.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    bedCombo = new QComboBox(this);
    bedCombo->setObjectName(QStringLiteral("bedCombo"));
    bedCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bedCombo->setMinimumContentsLength(14);
    bedCombo->setToolTip(tr("The printer the tiles are made for; its bed less the margin is "
                            "the area each tile, border bars included, must fit."));
    saveBedButton = new QPushButton(tr("Save Bed..."), this);
    saveBedButton->setObjectName(QStringLiteral("saveBedButton"));
    saveBedButton->setToolTip(tr("Keep this size under a name of your own."));
    removeBedButton = new QPushButton(tr("Remove"), this);
    removeBedButton->setObjectName(QStringLiteral("removeBedButton"));
    removeBedButton->setToolTip(tr("Forget this bed of your own."));
    auto *chooseRow = new QHBoxLayout;
    chooseRow->addWidget(bedCombo, 1);
    chooseRow->addWidget(saveBedButton);
    chooseRow->addWidget(removeBedButton);
    grid->addLayout(chooseRow, 0, 0, 1, 7);

    // Both spins start at 220 mm, and choosing "Other size" in onBedChosen uses whatever they
    // hold.
    bedWidthSpin = makeSpin(this, "bedWidthSpin", 1.0, PrinterBeds::MaxSideMm, 1.0);
    bedDepthSpin = makeSpin(this, "bedDepthSpin", 1.0, PrinterBeds::MaxSideMm, 1.0);
    bedWidthSpin->setToolTip(tr("Bed width (X)"));
    bedDepthSpin->setToolTip(tr("Bed depth (Y)"));
    bedWidthSpin->setValue(220.0);
    bedDepthSpin->setValue(220.0);
    bedMarginSpin = makeSpin(this, "bedMarginSpin", 0.0, PrinterBeds::MaxMarginMm, 0.5);
    bedMarginSpin->setToolTip(tr("Kept free on every side of the bed."));
    grid->addWidget(new QLabel(tr("Bed"), this), 1, 0);
    grid->addWidget(bedWidthSpin, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("x"), this), 1, 2, Qt::AlignCenter);
    grid->addWidget(bedDepthSpin, 1, 3);
    grid->addWidget(new QLabel(tr("Margin"), this), 1, 4, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(bedMarginSpin, 1, 5);
    grid->setColumnStretch(6, 1);

    fitToBedButton = new QPushButton(tr("Fit to Bed"), this);
    fitToBedButton->setObjectName(QStringLiteral("fitToBedButton"));
    fitToBedButton->setToolTip(tr("Cut the fewest equal tiles that each fit the bed, either way "
                                  "round."));
    bedFitLabel = new QLabel(this);
    bedFitLabel->setObjectName(QStringLiteral("bedFitLabel"));
    bedFitLabel->setWordWrap(true);
    auto *fitRow = new QHBoxLayout;
    fitRow->addWidget(fitToBedButton, 0, Qt::AlignTop);
    fitRow->addWidget(bedFitLabel, 1);
    grid->addLayout(fitRow, 2, 0, 1, 7);

    bedWarningLabel = new QLabel(this);
    bedWarningLabel->setObjectName(QStringLiteral("bedWarningLabel"));
    bedWarningLabel->setWordWrap(true);
    bedWarningLabel->setTextFormat(Qt::PlainText);
    // Dark red reads on light and on mid-grey backgrounds alike.
    bedWarningLabel->setStyleSheet(QStringLiteral("QLabel { color: #c62828; }"));
    bedWarningLabel->hide();
    grid->addWidget(bedWarningLabel, 3, 0, 1, 7);

    // Filling the list before the connections below means loading it and the model's bed calls no
    // handler.
    reloadBeds();

    connect(bedCombo, &QComboBox::currentIndexChanged, this, &BedFitPanel::onBedChosen);
    connect(bedWidthSpin, &QDoubleSpinBox::valueChanged, this, &BedFitPanel::onSizeEdited);
    connect(bedDepthSpin, &QDoubleSpinBox::valueChanged, this, &BedFitPanel::onSizeEdited);
    connect(bedMarginSpin, &QDoubleSpinBox::valueChanged, this, &BedFitPanel::onMarginEdited);
    connect(fitToBedButton, &QPushButton::clicked, this, &BedFitPanel::onFit);
    connect(saveBedButton, &QPushButton::clicked, this, &BedFitPanel::onSaveBed);
    connect(removeBedButton, &QPushButton::clicked, this, &BedFitPanel::onRemoveBed);
    // bedChanged reaches both refresh, in this loop, and showModelBed, below.
    if (state) {
        // Anything that changes the cut or the bed changes the answer.
        for (auto signal : {&ImageTilerState::imageChanged, &ImageTilerState::overallSizeMmChanged,
                            &ImageTilerState::pieceSizeMmChanged, &ImageTilerState::rowsColsChanged,
                            &ImageTilerState::splitModeChanged, &ImageTilerState::detailMmChanged,
                            &ImageTilerState::manualSplitsChanged,
                            &ImageTilerState::checkerboardChanged, &ImageTilerState::bedChanged})
            connect(state, signal, this, &BedFitPanel::refresh);
        // A bed set elsewhere (a project loaded, the command line's settings) shows here too.
        connect(state, &ImageTilerState::bedChanged, this, &BedFitPanel::showModelBed);
        connect(state, &ImageTilerState::tileSpacingXChanged, this, &BedFitPanel::refresh);
        connect(state, &ImageTilerState::tileSpacingYChanged, this, &BedFitPanel::refresh);
        connect(state, &ImageTilerState::destructiveSpacingChanged, this, &BedFitPanel::refresh);
    }
    refresh();
}

void BedFitPanel::setHostBorderMm(double mm)
{
    // Zero, negative and NaN all count as no border.
    hostBorderMm = mm > 0 ? mm : 0.0;
    refresh();
}

void BedFitPanel::reloadBeds()
{
    // Blocking keeps clear and addItem from firing onBedChosen, which would write each passing
    // index into the model.
    const QSignalBlocker blocker(bedCombo);
    bedCombo->clear();
    bedCombo->addItem(tr("No printer bed chosen"));
    bedCombo->setItemData(0, int(Entry::None), kEntryRole);
    // The tooltip joins printerClass and the note with a newline, and an item gets no tooltip when
    // both are empty.
    const auto add = [this](const PrinterBed &bed, Entry entry, const QString &text) {
        bedCombo->addItem(text, bed.id);
        const int index = bedCombo->count() - 1;
        bedCombo->setItemData(index, int(entry), kEntryRole);
        QString tip = bed.printerClass;
        if (!bed.note.isEmpty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + bed.note;
        if (!tip.isEmpty())
            bedCombo->setItemData(index, tip, Qt::ToolTipRole);
    };
    for (const PrinterBed &bed : PrinterBeds::presets())
        add(bed, Entry::Preset, bed.name);
    const QList<PrinterBed> own = PrinterBeds::userBeds();
    // The separator appears only when the user has beds of their own, between the presets and
    // those beds.
    if (!own.isEmpty())
        bedCombo->insertSeparator(bedCombo->count());
    for (const PrinterBed &bed : own)
        add(bed, Entry::User, tr("%1, %2 (mine)").arg(bed.name,
                                                      PrinterBeds::sizeText(bed.sizeMm)));
    // "Other size" is always last, and showModelBed relies on this by falling back to count() − 1.
    bedCombo->addItem(tr("Other size"));
    bedCombo->setItemData(bedCombo->count() - 1, int(Entry::Custom), kEntryRole);
    showModelBed();
}

void BedFitPanel::showModelBed()
{
    if (!state)
        return;
    // With all four blocked, setValue and setCurrentIndex call neither onBedChosen, onSizeEdited
    // nor onMarginEdited, so nothing is written back.
    const QSignalBlocker comboBlock(bedCombo);
    const QSignalBlocker widthBlock(bedWidthSpin);
    const QSignalBlocker depthBlock(bedDepthSpin);
    const QSignalBlocker marginBlock(bedMarginSpin);
    bedMarginSpin->setValue(state->bedMarginMm());
    // Without a bed, the spins keep their last size and only the combo moves to the first entry.
    if (!state->hasBed()) {
        bedCombo->setCurrentIndex(0);
        return;
    }
    bedWidthSpin->setValue(state->bedSizeMm().width());
    bedDepthSpin->setValue(state->bedSizeMm().height());
    int match = bedCombo->count() - 1; // "Other size"
    for (int i = 0; i < bedCombo->count(); ++i) {
        const Entry entry = entryAt(bedCombo, i);
        if (entry != Entry::Preset && entry != Entry::User)
            continue;
        const std::optional<PrinterBed> bed = PrinterBeds::find(bedCombo->itemData(i).toString());
        // A match needs a non-empty model name that equals the id, ignoring case, and the same
        // size. Example: a preset chosen and then resized has an empty name, so the combo lands on
        // "Other size".
        if (bed && !state->bedName().isEmpty()
            && bed->id.compare(state->bedName(), Qt::CaseInsensitive) == 0
            && bed->sizeMm == state->bedSizeMm()) {
            match = i;
            break;
        }
    }
    bedCombo->setCurrentIndex(match);
}

void BedFitPanel::onBedChosen(int index)
{
    if (!state)
        return;
    // "Other size" turns the spins' current values into a nameless bed. A preset or user id that
    // find no longer knows sets nothing.
    switch (entryAt(bedCombo, index)) {
    case Entry::None:
        state->clearBed();
        break;
    case Entry::Preset:
    case Entry::User:
        if (const std::optional<PrinterBed> bed =
                PrinterBeds::find(bedCombo->itemData(index).toString()))
            state->setBed(bed->id, bed->sizeMm);
        break;
    case Entry::Custom:
        state->setBed(QString(), QSizeF(bedWidthSpin->value(), bedDepthSpin->value()));
        break;
    }
    // Reading the model back returns the combo to the model's bed when nothing was set.
    showModelBed();
    refresh();
}

void BedFitPanel::onSizeEdited()
{
    if (!state)
        return;
    // A size typed in is a bed of its own, whatever was chosen before.
    state->setBed(QString(), QSizeF(bedWidthSpin->value(), bedDepthSpin->value()));
    // The name is now empty, so showModelBed selects "Other size".
    showModelBed();
    refresh();
}

void BedFitPanel::onMarginEdited(double mm)
{
    if (state)
        state->setBedMarginMm(mm);
    refresh();
}

void BedFitPanel::onFit()
{
    if (!state)
        return;
    const BedFit::GridFit fit = BedCheck::fit(*state, hostBorderMm);
    // refresh runs first because it hides or rewrites the warning label, and the message is
    // written after it so that it stays visible. A failed fit shows fit.error, and a failed apply
    // shows a fixed text.
    if (!fit.ok || !BedCheck::apply(state, fit)) {
        refresh();
        bedWarningLabel->setText(fit.ok ? tr("The fitted grid could not be set.") : fit.error);
        bedWarningLabel->show();
        return;
    }
    // fitApplied is emitted only after the model has taken the new grid.
    emit fitApplied();
    refresh();
}

void BedFitPanel::onSaveBed()
{
    if (!state || !state->hasBed())
        return;
    bool ok = false;
    // The dialog offers the current bed name. Cancelling leaves ok false, and nothing is saved.
    const QString name = QInputDialog::getText(
        this, tr("Save Bed"),
        tr("Name for the %1 mm bed:").arg(PrinterBeds::sizeText(state->bedSizeMm())),
        QLineEdit::Normal, state->bedName(), &ok);
    if (!ok)
        return;
    QString error;
    if (!PrinterBeds::saveUserBed(name, state->bedSizeMm(), &error)) {
        QMessageBox::warning(this, tr("Save Bed"), error);
        return;
    }
    // The model takes the simplified name. reloadBeds then lists the new bed, and showModelBed
    // selects it when its id matches that name, ignoring case.
    state->setBed(name.simplified(), state->bedSizeMm());
    reloadBeds();
    refresh();
}

void BedFitPanel::onRemoveBed()
{
    const int index = bedCombo->currentIndex();
    // Only a user bed can be removed, so presets, "Other size" and the first entry return here.
    if (!state || entryAt(bedCombo, index) != Entry::User)
        return;
    PrinterBeds::removeUserBed(bedCombo->itemData(index).toString());
    // The size stays chosen; it just has no name any more.
    if (state->hasBed())
        state->setBed(QString(), state->bedSizeMm());
    // Once the name is gone, showModelBed selects "Other size" in the rebuilt list.
    reloadBeds();
    refresh();
}

void BedFitPanel::refresh()
{
    if (!state)
        return;
    const bool bed = state->hasBed();
    const bool checker = state->splitMode() == ImageTilerState::SplitMode::Checkerboard;
    // Fitting needs a bed, a split mode other than checkerboard, and an image.
    fitToBedButton->setEnabled(bed && !checker && !state->image().isNull());
    saveBedButton->setEnabled(bed);
    // Remove follows the combo's current item, so it is enabled only while a user bed is shown.
    removeBedButton->setEnabled(entryAt(bedCombo, bedCombo->currentIndex()) == Entry::User);

    if (!bed) {
        bedFitLabel->setText(tr("Choose the printer's bed to see whether every tile fits."));
        bedWarningLabel->hide();
        return;
    }
    const QList<GridLayout::TileInfo> tiles = currentTiles();
    bedFitLabel->setText(BedCheck::cutSummary(*state, tiles, hostBorderMm));
    const QList<BedFit::Oversize> over = BedCheck::oversize(*state, tiles, hostBorderMm);
    if (over.isEmpty()) {
        bedWarningLabel->hide();
        return;
    }
    QStringList lines{tr("Too big for the bed:")};
    // Example: six oversize tiles give the heading, four lines, and "... and 2 more".
    for (int i = 0; i < over.size() && i < kMaxWarningLines; ++i)
        lines.append(BedCheck::oversizeText(*state, over.at(i), hostBorderMm));
    if (over.size() > kMaxWarningLines)
        lines.append(tr("... and %1 more, tinted red in the preview")
                         .arg(over.size() - kMaxWarningLines));
    bedWarningLabel->setText(lines.join(QLatin1Char('\n')));
    bedWarningLabel->show();
}

QList<GridLayout::TileInfo> BedFitPanel::currentTiles() const
{
    // The same plan the export cuts; its tiles carry sizes only, no pixels.
    return state->cutPlan().tiles;
}
