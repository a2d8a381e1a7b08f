// Controls and layout of the tiling dialog, and the checkerboard guide window.

#include "dialog/ImageTilerDialog.h"

#include "dialog/AssemblyPreviewWidget.h"
#include "dialog/BedFitPanel.h"
#include "dialog/FilamentPanel.h"
#include "dialog/UndersideLabelPanel.h"
#include "dialog/FilamentUsagePanel.h"
#include "dialog/ImagePreviewWidget.h"
#include "host/CapabilityPanelWidget.h"
#include "host/IOptionsSession.h"
#include "host/WidgetHelpers.h"
#include "state/ImageTilerState.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

/// Millimetre box: 2 decimals, 0.1 to 100000 mm in steps of 1.
QDoubleSpinBox *makeMmSpin(QWidget *parent, const char *name)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setDecimals(2);
    // The 0.1 mm floor keeps a size from reaching zero. Callers that need zero, a smaller step or
    // a different suffix, such as the detail, bevel and spacing boxes, change range, decimals,
    // prefix or suffix after this returns.
    spin->setRange(0.1, 100000.0);
    spin->setSingleStep(1.0);
    spin->setSuffix(QStringLiteral(" mm"));
    return spin;
}

// Integer count box from 1 to maximum in steps of 1. The floor of 1 means a count can never be
// zero: a fresh box clamps its value up to 1. Rows and columns allow up to 1000, tiles per row 100
// and total tiles 10000.
QSpinBox *makeCountSpin(QWidget *parent, const char *name, int maximum)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(1, maximum);
    spin->setSingleStep(1);
    return spin;
}

// Sets the object name and hands the same pointer back, so one expression can create, name and
// store a widget. W keeps the concrete type, so the caller needs no cast.
template<typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

/// Dark colours for the guide: the host's own theme setting wins; without one, the system's.
bool guideIsDark()
{
    const QSettings host(QStringLiteral("Brindlecote"), QStringLiteral("Tintavor-Shadewise"));
    // A stored Theme of -1, or no Theme at all, means the host made no choice. A stored 1 counts
    // as dark and any other number as light.
    const int theme = host.value(QStringLiteral("Theme"), -1).toInt();
    if (theme != -1)
        return theme == 1;
    // Defaults to 1 (light). When the system value is absent, or the platform has none, the guide
    // uses light colours.
    int appsUseLight = 1;
#ifdef Q_OS_WIN
    // Only Windows keeps this value; elsewhere the path would name a file in the working folder.
    const QSettings personalize(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                                               "CurrentVersion\\Themes\\Personalize"),
                                QSettings::NativeFormat);
    // Read with 1 as the default, so a missing value also leaves the guide light.
    appsUseLight = personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt();
#endif
    // The system stores 0 when apps should use dark colours. Any other value, including the
    // default 1, counts as light.
    return appsUseLight == 0;
}

} // namespace

// Builds every control, with the left column scrolled and the previews on the right. Where a state
// is present, initial values are read from it. The print-file controls and the save-tiles box are
// wired both ways to the state. Spacing values are loaded before updateFinalSizeLabel runs, so the
// label shows the model's gaps. applyTooltips comes last because it uses widgets made here without
// checking them for null.
void ImageTilerDialog::buildUi()
{
    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(12, 12, 12, 12);
    top->setSpacing(10);

    auto *columns = new QWidget(this);
    auto *columnsLayout = new QHBoxLayout(columns);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    columnsLayout->setSpacing(10);

    auto *left = new QWidget(columns);
    left->setObjectName(QStringLiteral("leftColumn"));
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(8);

    // Mode.
    auto *modeGroup = new QGroupBox(QStringLiteral("Mode"), left);
    modeGroup->setObjectName(QStringLiteral("modeGroup"));
    auto *modeLayout = new QHBoxLayout(modeGroup);
    pieceSizeRadio = named(new QRadioButton(QStringLiteral("By Piece Size (mm)"), modeGroup),
                           "pieceSizeRadio");
    gridCountRadio = named(new QRadioButton(QStringLiteral("By Grid Count (rows/cols)"),
                                            modeGroup),
                           "gridCountRadio");
    auto *checkerBox = new QWidget(modeGroup);
    auto *checkerBoxLayout = new QHBoxLayout(checkerBox);
    checkerBoxLayout->setContentsMargins(0, 0, 0, 0);
    checkerBoxLayout->setSpacing(2);
    checkerboardRadio = named(new QRadioButton(QStringLiteral("Checkerboard"), checkerBox),
                              "checkerboardRadio");
    auto *guideButton = named(new QPushButton(QStringLiteral("?"), checkerBox), "guideButton");
    guideButton->setFixedSize(22, 22);
    // NoFocus means clicking "?" does not take keyboard focus from the mode radios.
    guideButton->setFocusPolicy(Qt::NoFocus);
    guideButton->setToolTip(tr("Checkerboard Guide"));
    // The 11 px radius is half the fixed 22 px size, so the button draws as a circle. The
    // palette() colours make hover follow the current theme.
    guideButton->setStyleSheet(QStringLiteral(
        "QPushButton { font-weight: bold; font-size: 12px; border-radius: 11px; }"
        "QPushButton:hover { background: palette(highlight); color: palette(highlighted-text); }"));
    connect(guideButton, &QPushButton::clicked, this, &ImageTilerDialog::openCheckerboardGuide);
    checkerBoxLayout->addWidget(checkerboardRadio);
    checkerBoxLayout->addWidget(guideButton);
    modeLayout->addWidget(pieceSizeRadio);
    modeLayout->addWidget(gridCountRadio);
    modeLayout->addWidget(checkerBox);
    // The checkerboard button sits in its own container, so the exclusive choice needs a group.
    auto *modeButtons = new QButtonGroup(this);
    modeButtons->setExclusive(true);
    modeButtons->addButton(pieceSizeRadio);
    modeButtons->addButton(gridCountRadio);
    modeButtons->addButton(checkerboardRadio);
    leftLayout->addWidget(modeGroup);

    // Overall size, piece size and grid side by side.
    auto *sizes = new QWidget(left);
    auto *sizesLayout = new QHBoxLayout(sizes);
    sizesLayout->setContentsMargins(0, 0, 0, 0);
    sizesLayout->setSpacing(8);

    overallGroup = named(new QGroupBox(QStringLiteral("Overall Output Size"), sizes),
                         "overallGroup");
    auto *overallForm = new QFormLayout(overallGroup);
    overallWidthSpin = makeMmSpin(overallGroup, "overallWidthSpin");
    overallHeightSpin = makeMmSpin(overallGroup, "overallHeightSpin");
    // With keyboard tracking off, valueChanged fires on Enter, focus loss or an arrow step, not on
    // each digit. Typing 150 does not first recalculate for 1 and then 15.
    overallWidthSpin->setKeyboardTracking(false);
    overallHeightSpin->setKeyboardTracking(false);
    squareTileCheck = named(new QCheckBox(QStringLiteral("Square Tile"), overallGroup),
                            "squareTileCheck");
    // Created checked and hidden. Its form row stays in the layout with an empty caption.
    squareTileCheck->setChecked(true);
    squareTileCheck->hide();
    // Stored as a member so the height row's caption can be reached later; the Width caption is
    // passed as a plain string.
    overallHeightLabel = named(new QLabel(QStringLiteral("Height"), overallGroup),
                               "overallHeightLabel");
    overallForm->addRow(QStringLiteral("Width"), overallWidthSpin);
    overallForm->addRow(overallHeightLabel, overallHeightSpin);
    overallForm->addRow(QString(), squareTileCheck);

    pieceGroup = named(new QGroupBox(QStringLiteral("Piece Size"), sizes), "pieceGroup");
    auto *pieceForm = new QFormLayout(pieceGroup);
    pieceWidthSpin = makeMmSpin(pieceGroup, "pieceWidthSpin");
    pieceHeightSpin = makeMmSpin(pieceGroup, "pieceHeightSpin");
    pieceWidthSpin->setKeyboardTracking(false);
    pieceHeightSpin->setKeyboardTracking(false);
    pieceForm->addRow(QStringLiteral("Width"), pieceWidthSpin);
    pieceForm->addRow(QStringLiteral("Height"), pieceHeightSpin);

    gridGroup = named(new QGroupBox(QStringLiteral("Grid Count"), sizes), "gridGroup");
    auto *gridForm = new QFormLayout(gridGroup);
    rowsSpin = makeCountSpin(gridGroup, "rowsSpin", 1000);
    colsSpin = makeCountSpin(gridGroup, "colsSpin", 1000);
    rowsSpin->setKeyboardTracking(false);
    colsSpin->setKeyboardTracking(false);
    gridForm->addRow(QStringLiteral("Rows"), rowsSpin);
    gridForm->addRow(QStringLiteral("Cols"), colsSpin);

    // Equal stretch of 1 makes the three groups share the row's width evenly.
    sizesLayout->addWidget(overallGroup, 1);
    sizesLayout->addWidget(pieceGroup, 1);
    sizesLayout->addWidget(gridGroup, 1);
    leftLayout->addWidget(sizes);

    // Checkerboard settings.
    checkerGroup = named(new QGroupBox(QStringLiteral("Checkerboard Settings"), left),
                         "checkerGroup");
    auto *checkerForm = new QFormLayout(checkerGroup);
    maxPerRowSpin = makeCountSpin(checkerGroup, "maxPerRowSpin", 100);
    totalTilesSpin = makeCountSpin(checkerGroup, "totalTilesSpin", 10000);
    skipFirstCheck = named(new QCheckBox(QStringLiteral("Skip first tile position"),
                                         checkerGroup),
                           "skipFirstCheck");
    rotate90Check = named(new QCheckBox(QStringLiteral("Rotate source 90°"), checkerGroup),
                          "rotate90Check");
    tileBorderCheck = named(new QCheckBox(QStringLiteral("Border on each tile"), checkerGroup),
                            "tileBorderCheck");
    // State may be null. Without it, the count boxes keep 1 (their minimum) and the check boxes
    // stay unchecked.
    if (state) {
        maxPerRowSpin->setValue(state->checkerMaxPerRow());
        totalTilesSpin->setValue(state->checkerTotalTiles());
        skipFirstCheck->setChecked(state->checkerSkipFirst());
        rotate90Check->setChecked(state->checkerRotate90());
        tileBorderCheck->setChecked(state->checkerBordersEnabled());
    }
    checkerForm->addRow(QStringLiteral("Max Per Row"), maxPerRowSpin);
    checkerForm->addRow(QStringLiteral("Total Tiles"), totalTilesSpin);
    checkerForm->addRow(skipFirstCheck);
    checkerForm->addRow(rotate90Check);
    checkerForm->addRow(tileBorderCheck);
    // The group starts hidden, so the left column opens without checkerboard settings.
    checkerGroup->hide();
    leftLayout->addWidget(checkerGroup);

    // Image information and the derived texts.
    auto *infoRow = new QWidget(left);
    auto *infoLayout = new QHBoxLayout(infoRow);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    // The dashes are placeholders shown until image data fills the text.
    imageInfoLabel = named(new QLabel(QStringLiteral("Image: - | Suggested: -"), infoRow),
                           "imageInfoLabel");
    useSuggestedButton = named(new QPushButton(QStringLiteral("Use Suggested Overall Size"),
                                               infoRow),
                               "useSuggestedButton");
    infoLayout->addWidget(imageInfoLabel, 1);
    infoLayout->addWidget(useSuggestedButton);
    piecesLabel = named(new QLabel(QStringLiteral("Pieces: - | Actual per-piece: - x - mm"),
                                   left),
                        "piecesLabel");
    thresholdLabel = named(new QLabel(left), "thresholdLabel");
    thresholdLabel->setWordWrap(true);
    leftLayout->addWidget(infoRow);
    leftLayout->addWidget(piecesLabel);
    leftLayout->addWidget(thresholdLabel);

    // The printer's bed, next to the grid it fits: one button, and a warning for every tile
    // that is too big, high enough to be seen without scrolling.
    bedPanel = new BedFitPanel(state, left);
    leftLayout->addWidget(bedPanel);

    // Detail.
    auto *detailRow = new QHBoxLayout;
    detailLockCheck = named(new QCheckBox(QStringLiteral("Lock detail <-> overall"), left),
                            "detailLockCheck");
    detailLockCheck->setChecked(true);
    // makeMmSpin's range and step are then narrowed to 0.01–5 mm in 0.01 steps. Two decimals keep
    // each step visible. With the prefix and the kept " mm" suffix, 0.1 shows as "Detail 0.10 mm".
    detailSpin = makeMmSpin(left, "detailSpin");
    detailSpin->setPrefix(QStringLiteral("Detail "));
    detailSpin->setRange(0.01, 5.0);
    detailSpin->setSingleStep(0.01);
    detailSpin->setKeyboardTracking(false);
    auto *detailLabel = new QLabel(QStringLiteral("Detail (mm per px):"), left);
    detailRow->addWidget(detailLockCheck);
    detailRow->addWidget(detailLabel);
    detailRow->addWidget(detailSpin);
    detailRow->addStretch();
    leftLayout->addLayout(detailRow);

    // Bevel.
    auto *bevelRow = new QHBoxLayout;
    bevelCheck = named(new QCheckBox(QStringLiteral("Beveled edges"), left), "bevelCheck");
    // The suffix is cleared because the value is a multiple of Detail, not millimetres. One
    // decimal covers 0.0 to 10.0 in 0.1 steps. With Detail 0.20 mm, a value of 1.5 means about
    // 0.30 mm.
    bevelSpin = makeMmSpin(left, "bevelSpin");
    bevelSpin->setPrefix(QStringLiteral("Bevel x Detail: "));
    bevelSpin->setSuffix(QString());
    bevelSpin->setDecimals(1);
    bevelSpin->setRange(0.0, 10.0);
    bevelSpin->setSingleStep(0.1);
    bevelMmLabel = named(new QLabel(left), "bevelMmLabel");
    if (state) {
        bevelCheck->setChecked(state->bevelEnabled());
        bevelSpin->setValue(state->bevelUnits());
    }
    bevelRow->addWidget(bevelCheck);
    bevelRow->addWidget(bevelSpin);
    bevelRow->addSpacing(12);
    bevelRow->addWidget(bevelMmLabel);
    bevelRow->addStretch();
    leftLayout->addLayout(bevelRow);

    // Spacing between tiles and the final size.
    spacingGroup = named(new QGroupBox(tr("Output Tile Spacing"), left), "spacingGroup");
    auto *spacingGrid = new QGridLayout(spacingGroup);
    spacingGrid->setContentsMargins(6, 6, 6, 6);
    spacingGrid->setHorizontalSpacing(8);
    spacingGrid->setVerticalSpacing(4);
    spacingLinkedCheck = named(new QCheckBox(tr("Linked"), spacingGroup), "spacingLinkedCheck");
    spacingLinkedCheck->setToolTip(
        tr("When enabled, vertical spacing (Y) mirrors horizontal spacing (X)."));
    spacingLinkedCheck->setChecked(true);
    auto *xLabel = new QLabel(QStringLiteral("(X)"), spacingGroup);
    xLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QGroupBox *group = spacingGroup;
    // Captures the group pointer by value so the lambda need not capture this. Zero spacing is
    // allowed, up to 100 mm. The Fixed horizontal policy holds each box at the minimum width set
    // below.
    const auto makeSpacingSpin = [group](const char *name) {
        QDoubleSpinBox *spin = makeMmSpin(group, name);
        spin->setRange(0.0, 100.0);
        spin->setSingleStep(0.1);
        spin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        return spin;
    };
    spacingXSpin = makeSpacingSpin("spacingXSpin");
    auto *yLabel = new QLabel(QStringLiteral("(Y)"), spacingGroup);
    yLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    spacingYSpin = makeSpacingSpin("spacingYSpin");
    finalSizeLabel = named(new QLabel(QStringLiteral("- x - mm"), spacingGroup),
                           "finalSizeLabel");
    finalSizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    finalSizeLabel->setToolTip(tr("Overall layout size including gaps."));
    cropSpacingCheck = named(new QCheckBox(tr("Crop spacing from image"), spacingGroup),
                             "cropSpacingCheck");
    cropSpacingCheck->setToolTip(
        tr("Remove the spacing region from the image instead of adding gaps.\n"
           "Use this to leave room for a physical frame between tiles."));
    // A crop already on in the model (a restored project) must show; the final size uses it.
    if (state)
        cropSpacingCheck->setChecked(state->destructiveSpacing());
    auto *finalCaption = new QLabel(tr("Final size (with gaps)"), spacingGroup);
    borderInfoLabel = named(new QLabel(spacingGroup), "borderInfoLabel");
    borderInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    borderInfoLabel->hide();
    // The width of the widest expected text plus 24 px for the arrows and frame. If "000.00 mm"
    // measures 60 px, both boxes get at least 84 px.
    const int numberWidth =
        spacingXSpin->fontMetrics().horizontalAdvance(QStringLiteral("000.00 mm")) + 24;
    spacingXSpin->setMinimumWidth(numberWidth);
    spacingYSpin->setMinimumWidth(numberWidth);
    // Row 0 holds Linked and the X and Y boxes, and column 5's stretch takes any spare width so
    // they stay packed left. Crop spans columns 0–4. The caption takes columns 0–2 and the size
    // value 3–4, right-aligned. The border info has row 3.
    spacingGrid->addWidget(spacingLinkedCheck, 0, 0);
    spacingGrid->addWidget(xLabel, 0, 1);
    spacingGrid->addWidget(spacingXSpin, 0, 2);
    spacingGrid->addWidget(yLabel, 0, 3);
    spacingGrid->addWidget(spacingYSpin, 0, 4);
    spacingGrid->setColumnStretch(5, 1);
    spacingGrid->addWidget(cropSpacingCheck, 1, 0, 1, 5);
    spacingGrid->addWidget(finalCaption, 2, 0, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    spacingGrid->addWidget(finalSizeLabel, 2, 3, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
    spacingGrid->addWidget(borderInfoLabel, 3, 0, 1, 5);
    leftLayout->addWidget(spacingGroup);
    // The boxes are loaded from the model by wire(); until then they hold 0 and "Linked", and
    // in checkerboard mode the final size writes the boxes into the model. Show the model's
    // spacing now so that opening the dialog cannot reset it.
    if (state) {
        // Linked when X and Y differ by less than 1e-6 mm, which absorbs floating-point noise. For
        // example, 0.5 and 0.5 count as linked, while 0.5 and 0.6 do not.
        const bool linked = std::abs(state->tileSpacingXmm() - state->tileSpacingYmm()) < 1e-6;
        spacingXSpin->setValue(state->tileSpacingXmm());
        spacingYSpin->setValue(state->tileSpacingYmm());
        spacingLinkedCheck->setChecked(linked);
    }
    // Runs only after the spacing boxes and the crop check hold the model's values, so the first
    // text shown already includes them.
    updateFinalSizeLabel();

    // Saving image tiles.
    auto *saveRow = new QHBoxLayout;
    // A local rather than a member, wired straight to the state. Without a state it stays
    // unchecked and connected to nothing.
    auto *saveTilesCheck = named(new QCheckBox(QStringLiteral("Save individual image tiles"),
                                               left),
                                 "saveTilesCheck");
    saveTilesCheck->setToolTip(QStringLiteral("Save each image tile as its own file after "
                                              "splitting."));
    if (state) {
        saveTilesCheck->setChecked(state->saveImageParts());
        connect(saveTilesCheck, &QCheckBox::toggled, state, &ImageTilerState::setSaveImageParts);
    }
    saveRow->addWidget(saveTilesCheck);
    saveRow->addStretch();
    leftLayout->addLayout(saveRow);

    // Print files: STL, 3MF ready for the slicer with the tile's colour swaps, or both.
    auto *printBox = named(new QGroupBox(QStringLiteral("Print Files"), left), "printFilesBox");
    auto *printLayout = new QVBoxLayout(printBox);
    auto *formatCombo = named(new QComboBox(printBox), "formatCombo");
    // Each item stores its enum as an int. findData maps the model's format to an index, and
    // currentData maps an index back to a format.
    formatCombo->addItem(QStringLiteral("STL"), int(ImageTilerState::OutputFormat::Stl));
    formatCombo->addItem(QStringLiteral("3MF with colour swaps"),
                         int(ImageTilerState::OutputFormat::ThreeMf));
    formatCombo->addItem(QStringLiteral("STL and 3MF"), int(ImageTilerState::OutputFormat::Both));
    formatCombo->setToolTip(QStringLiteral("3MF files open in the slicer centred on the bed, "
                                           "with the layer heights and filament swaps set."));
    auto *projectPackageCheck = named(
        new QCheckBox(QStringLiteral("Also plate packages for OrcaSlicer / Bambu Studio"),
                      printBox),
        "projectPackageCheck");
    projectPackageCheck->setToolTip(
        QStringLiteral("Every tile on a plate of its own, with its colour swaps and layer "
                       "height, laid out for the printer bed chosen below (at most 36 plates "
                       "per package). PrusaSlicer users open the per-tile 3MFs instead."));
    // Says before the export how many packages it writes; kept by updateDerivedUi().
    auto *platePackagesLabel = named(new QLabel(printBox), "platePackagesLabel");
    platePackagesLabel->setWordWrap(true);
    auto *pauseCheck = named(
        new QCheckBox(QStringLiteral("Pause for each swap (no automatic filament change)"),
                      printBox),
        "pauseCheck");
    printLayout->addWidget(formatCombo);
    printLayout->addWidget(projectPackageCheck);
    printLayout->addWidget(platePackagesLabel);
    printLayout->addWidget(pauseCheck);
    underside = new UndersideLabelPanel(state, printBox);
    printLayout->addWidget(underside);
    filamentPanel = new FilamentPanel(state, printBox);
    printLayout->addWidget(filamentPanel);
    leftLayout->addWidget(printBox);
    // Copies the member into a local so the lambdas capture a plain pointer instead of this.
    if (ImageTilerState *st = state) {
        // Copies the model's format, package and pause settings into the controls. The package and
        // pause options are enabled only while the model writes 3MF. Runs once now, then on every
        // printFilesChanged.
        const auto refreshPrintFiles = [st, formatCombo, projectPackageCheck, pauseCheck] {
            formatCombo->setCurrentIndex(formatCombo->findData(int(st->outputFormat())));
            projectPackageCheck->setChecked(st->projectPackage());
            pauseCheck->setChecked(st->pauseForColourSwaps());
            projectPackageCheck->setEnabled(st->writesThreeMf());
            pauseCheck->setEnabled(st->writesThreeMf());
        };
        refreshPrintFiles();
        // Both slots hang on printFilesChanged. Qt runs direct connections in the order they were
        // made, so the controls refresh before updateDerivedUi runs.
        connect(st, &ImageTilerState::printFilesChanged, formatCombo, refreshPrintFiles);
        connect(st, &ImageTilerState::printFilesChanged, this,
                &ImageTilerDialog::updateDerivedUi);
        connect(st, &ImageTilerState::bedChanged, this, &ImageTilerDialog::updateDerivedUi);
        // QComboBox emits this only when the index really changes. If refreshPrintFiles sets the
        // index already shown, nothing is written back.
        connect(formatCombo, &QComboBox::currentIndexChanged, st, [st, formatCombo] {
            st->setOutputFormat(
                ImageTilerState::OutputFormat(formatCombo->currentData().toInt()));
        });
        connect(projectPackageCheck, &QCheckBox::toggled, st,
                &ImageTilerState::setProjectPackage);
        connect(pauseCheck, &QCheckBox::toggled, st, &ImageTilerState::setPauseForColourSwaps);
    }

    // What the cut takes of each filament, right under the print files.
    filamentUsage = new FilamentUsagePanel(state, left);
    leftLayout->addWidget(filamentUsage);

    panel = named(new CapabilityPanelWidget(this), "panel");
    leftLayout->addWidget(panel);
    leftLayout->addStretch(1);

    // With widgetResizable, the left widget tracks the viewport's width. Horizontal scrolling is
    // off, and the 260 px minimum matches the floor in fitLeftColumnWidth.
    auto *scroll = named(new QScrollArea(columns), "leftScroll");
    leftScroll = scroll;
    scroll->setWidget(left);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(260);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Without a horizontal scroll bar, a column narrower than its controls would cut them off
    // (a small image leaves the preview column little room); follow what the column needs.
    left->installEventFilter(this);

    // Right column: preview, image offset, manual split.
    rightColumn = new QVBoxLayout;
    rightColumn->setObjectName(QStringLiteral("rightColumn"));
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(8);
    preview = named(new ImagePreviewWidget(columns), "preview");
    preview->setState(state);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    manualSplitButton = named(new QPushButton(tr("Manual Split..."), columns),
                              "manualSplitButton");
    offsetLabel = named(new QLabel(QStringLiteral("Image Offset:"), columns), "offsetLabel");
    offsetLabel->hide();
    offsetSlider = named(new QSlider(Qt::Horizontal, columns), "offsetSlider");
    // Range 0–0, disabled and hidden: the offset control starts inert.
    offsetSlider->setRange(0, 0);
    offsetSlider->setValue(0);
    offsetSlider->setEnabled(false);
    offsetSlider->hide();
    auto *offsetRow = new QHBoxLayout;
    offsetRow->addWidget(offsetLabel);
    offsetRow->addWidget(offsetSlider, 1);
    // Which cut is active when the hand-placed lines make it, with a way back to the grid.
    manualCutLabel = named(new QLabel(columns), "manualCutLabel");
    manualCutLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    clearManualButton = named(new QPushButton(tr("Clear"), columns), "clearManualButton");
    clearManualButton->setToolTip(tr("Remove the hand-placed lines and cut by the settings"));
    manualCutLabel->hide();
    clearManualButton->hide();
    auto *splitRow = new QHBoxLayout;
    splitRow->addWidget(manualCutLabel);
    splitRow->addWidget(clearManualButton);
    splitRow->addStretch();
    splitRow->addWidget(manualSplitButton);
    // Why the current cut cannot be exported (OK stays disabled meanwhile).
    cutProblemLabel = named(new QLabel(columns), "cutProblemLabel");
    cutProblemLabel->setWordWrap(true);
    cutProblemLabel->setStyleSheet(QStringLiteral("color: #c62828; font-weight: bold;"));
    cutProblemLabel->hide();
    // The board the checkerboard export assembles (the preview shows where it is cut).
    assemblyPreview = named(new AssemblyPreviewWidget(columns), "assemblyPreview");
    assemblyPreview->setState(state);
    assemblyPreview->setToolTip(
        tr("The assembled board: numbered tiles where this export places them; dashed, the "
           "positions an export with the other \"Skip first tile position\" setting fills."));
    assemblyPreview->hide();
    // Only the preview stretches, taking the spare height. The assembly preview, the problem text
    // and the two rows keep their natural heights.
    rightColumn->addWidget(preview, 1);
    rightColumn->addWidget(assemblyPreview);
    rightColumn->addWidget(cutProblemLabel);
    rightColumn->addLayout(offsetRow);
    rightColumn->addLayout(splitRow);

    columnsLayout->addWidget(scroll, 1);
    columnsLayout->addLayout(rightColumn, 1);
    top->addWidget(columns, 1);

    // The content moves left by the scroll bar's width instead of hiding under it.
    QScrollBar *bar = scroll->verticalScrollBar();
    // The bar has a range (minimum below maximum) only when the content is taller than the
    // viewport. Then the right margin becomes the style's scroll bar width, otherwise 0. A range
    // of 0–0 means no margin.
    const auto followScrollBar = [scroll, bar, leftLayout] {
        QMargins m = leftLayout->contentsMargins();
        m.setRight(bar->minimum() < bar->maximum()
                       ? scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll)
                       : 0);
        leftLayout->setContentsMargins(m);
    };
    connect(bar, &QScrollBar::rangeChanged, this, followScrollBar);
    // Called once now for the starting state; rangeChanged covers later changes.
    followScrollBar();

    // OK and Cancel; no default button, so Enter cannot close the dialog.
    auto *buttons = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                               this),
                          "buttons");
    top->addWidget(buttons, 0);
    // In a QDialog, autoDefault would make a focused push button the default and let Enter press
    // it. Both flags are cleared on every button in the box.
    for (QAbstractButton *b : buttons->buttons()) {
        if (auto *push = qobject_cast<QPushButton *>(b)) {
            push->setDefault(false);
            push->setAutoDefault(false);
        }
    }
    // The dialog takes focus when clicked, but is no Tab stop of its own: Tab would land on
    // nothing visible.
    setFocusPolicy(Qt::ClickFocus);
    connect(buttons, &QDialogButtonBox::rejected, this, &ImageTilerDialog::reject);
    // Collects the settings objects of active sessions whose id starts with "output" and looks the
    // project name up in those. If there is no panel or no such session, the host's project name
    // is used.
    WidgetHelpers::guardOkRequiresProjectName(this, buttons, [this]() -> QString {
        QList<QObject *> settingsObjects;
        bool outputSession = false;
        if (panel) {
            for (IOptionsSession *session : panel->activeSessions()) {
                if (session && session->id().startsWith(QLatin1String("output"))) {
                    outputSession = true;
                    settingsObjects.append(session->settingsObject());
                }
            }
        }
        // Without an output session the export goes under the host's own project name.
        if (!outputSession)
            return hostProjectName;
        return WidgetHelpers::findOutputProjectNameIn(settingsObjects);
    });
    // The guard re-checks the name a few times a second and enables OK when there is one;
    // right after it, a cut that cannot be exported disables OK again.
    okButton = buttons->button(QDialogButtonBox::Ok);
    // findChild searches all descendants by object name. If the guard created no such timer,
    // nothing is connected here.
    if (auto *guardTimer = findChild<QTimer *>(QStringLiteral("projectNameGuardTimer")))
        connect(guardTimer, &QTimer::timeout, this, &ImageTilerDialog::refreshCutProblem);

    // Must follow construction, since it dereferences the widgets without null checks.
    applyTooltips();
}

// Sets the scroll area's minimum width to what the left column needs, plus the scroll bar. The
// width is capped so the dialog still fits the screen beside the preview's minimum width, and
// never drops below 260. Example: hint 400 and bar 17 give 417. A 1366 px screen with margins
// 12+12 and a 300 px preview allows 1366−48−24−10−300 = 984, so 417 stands.
void ImageTilerDialog::fitLeftColumnWidth()
{
    if (!leftScroll || !leftScroll->widget())
        return;
    // Room for the vertical scroll bar too, so the column keeps its width when the bar comes.
    const int bar = leftScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                     leftScroll);
    int needed = leftScroll->widget()->minimumSizeHint().width() + bar;
    // On a small screen the dialog still has to fit, beside a preview of its minimum width.
    if (const QScreen *scr = screen()) {
        const QMargins m = layout() ? layout()->contentsMargins() : QMargins();
        needed = std::min(needed, scr->availableGeometry().width() - 48 - m.left() - m.right()
                                      - 10 - (preview ? preview->minimumWidth() : 0));
    }
    needed = std::max(260, needed);
    // Setting an unchanged minimum would only queue another layout pass, so it is set only on a
    // change.
    if (leftScroll->minimumWidth() != needed)
        leftScroll->setMinimumWidth(needed);
}

// Acts only on LayoutRequest events from the scrolled left widget, then passes every event on.
// Nothing is consumed here.
bool ImageTilerDialog::eventFilter(QObject *watched, QEvent *e)
{
    if (leftScroll && watched == leftScroll->widget() && e->type() == QEvent::LayoutRequest)
        fitLeftColumnWidth();
    return QDialog::eventFilter(watched, e);
}

void ImageTilerDialog::applyTooltips()
{
    preview->setToolTip(tr("Source image preview with Splits\n"));
    overallWidthSpin->setToolTip(
        tr("Overall output width (mm). With aspect-lock, height updates automatically."));
    overallHeightSpin->setToolTip(
        tr("Overall output height (mm). With aspect-lock, width updates automatically."));
    pieceSizeRadio->setToolTip(tr("By Piece Size:\nSpecify maximum piece size (mm). The grid "
                                  "snaps to equal tiles that do not exceed this size."));
    pieceSizeRadio->setWhatsThis(tr("Rows/Cols become derived from piece size and overall size."));
    gridCountRadio->setToolTip(tr("By Grid Count:\nSpecify exact Rows × Cols for the split."));
    gridCountRadio->setWhatsThis(tr("Piece size becomes overall size divided by the grid."));
    pieceWidthSpin->setToolTip(
        tr("Target piece width (mm). Actual may be slightly smaller to fit equal tiles."));
    pieceHeightSpin->setToolTip(
        tr("Target piece height (mm). Actual may be slightly smaller to fit equal tiles."));
    rowsSpin->setToolTip(tr("Number of rows (active in Grid Count mode)."));
    colsSpin->setToolTip(tr("Number of columns (active in Grid Count mode)."));
    imageInfoLabel->setToolTip(
        tr("Shows image pixel size and a suggested overall size based on DPI/detail."));
    useSuggestedButton->setToolTip(
        tr("Apply the suggested overall size (preserves source detail without upsampling)."));
    piecesLabel->setToolTip(
        tr("Effective Rows x Cols and the actual per-piece size after snapping."));
    thresholdLabel->setToolTip(
        tr("When increasing piece size would reduce Rows/Cols, the threshold is shown here."));
    detailSpin->setToolTip(
        tr("Detail size (mm per pixel). Controls pixel-to-millimeter mapping."));
    detailLockCheck->setToolTip(tr("Couple detail size and overall size.\nON: changing detail "
                                   "adjusts overall to keep pixel density."));
    bevelCheck->setToolTip(tr("Add beveled edges to each piece."));
    bevelSpin->setToolTip(
        tr("Bevel size as a multiple of Detail Size (e.g., 1.0 = one pixel)."));
    bevelMmLabel->setToolTip(tr("Approximate bevel size in millimeters."));
    maxPerRowSpin->setToolTip(
        tr("Kept with the project for older files. The tiles are laid out by the grid shown "
           "below, whose tiles per row follow the image's proportions and the tile count; "
           "this value changes neither the cut nor the assembly size."));
}

// The guide lives on the stack and exec blocks until it closes. Its children are owned by it and
// go with it when the function returns.
void ImageTilerDialog::openCheckerboardGuide()
{
    QDialog guide(this);
    guide.setObjectName(QStringLiteral("checkerboardGuide"));
    guide.setWindowTitle(tr("Grandloom - Checkerboard Guide"));
    // 700 x 500 at least, but never more than the screen has room for.
    const QRect room = screen() ? screen()->availableGeometry() : QRect(0, 0, 1366, 768);
    guide.setMinimumSize(std::min(700, room.width() - 40), std::min(500, room.height() - 40));
    auto *layout = new QVBoxLayout(&guide);

    auto *browser = new QTextBrowser(&guide);
    browser->setObjectName(QStringLiteral("guideBrowser"));
    browser->setOpenExternalLinks(true);
    // Theme colours go to two places. The widget style sheet paints the background, and the
    // document's default style sheet colours text and links in the loaded HTML.
    const bool dark = guideIsDark();
    const QString text = dark ? QStringLiteral("#e0e0e0") : QStringLiteral("#1a1a1a");
    const QString background = dark ? QStringLiteral("#2b2b2b") : QStringLiteral("#ffffff");
    const QString link = dark ? QStringLiteral("#5599ff") : QStringLiteral("#0066cc");
    browser->setStyleSheet(QStringLiteral("QTextBrowser { background-color: %1; }").arg(background));
    browser->document()->setDefaultStyleSheet(
        QStringLiteral("body, p, li, td, th, ul, ol, h2, h3, h4, div, span { color: %1; } "
                       "a { color: %2; }")
            .arg(text, link));
    // Loaded from the Qt resource system. setOpenExternalLinks makes web links open in the system
    // browser instead of inside the guide.
    browser->setSource(QUrl(QStringLiteral("qrc:/grandloom/help_checkerboard.html")));
    layout->addWidget(browser);

    auto *close = new QPushButton(tr("Close"), &guide);
    close->setFixedWidth(80);
    // Close accepts the dialog, which ends exec.
    connect(close, &QPushButton::clicked, &guide, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    guide.exec();
}
