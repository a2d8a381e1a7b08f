// Controls and layout of the tiling dialog: the groups that own the controls, assembled into
// the settings columns, the preview column and the button row.

#include "dialog/ImageTilerDialog.h"

#include "dialog/AssemblyPreviewWidget.h"
#include "dialog/BedFitPanel.h"
#include "dialog/CheckerboardGroup.h"
#include "dialog/DetailBevelPanel.h"
#include "dialog/DialogControls.h"
#include "dialog/FilamentUsagePanel.h"
#include "dialog/ImagePreviewWidget.h"
#include "dialog/ModeGroup.h"
#include "dialog/OutputGroup.h"
#include "dialog/PrintFilesGroup.h"
#include "dialog/SettingsColumns.h"
#include "dialog/SizeGroups.h"
#include "dialog/SpacingGroup.h"
#include "host/CapabilityPanelWidget.h"
#include "host/IOptionsSession.h"
#include "host/WidgetHelpers.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using DialogControls::named;

namespace {

/// Narrowest preview worth showing beside two settings columns.
constexpr int kMinPreviewWidth = 380;

} // namespace

void ImageTilerDialog::buildUi()
{
    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(12, 12, 12, 12);
    top->setSpacing(10);

    // The settings, group by group: what the cut is in the first column, what the export
    // writes in the second (below the first when the screen is narrow), the filament estimate
    // where there is room.
    modeGroup = new ModeGroup;
    sizeGroups = new SizeGroups(state);
    checkerboardGroup = new CheckerboardGroup(state);
    detailBevel = new DetailBevelPanel(state);
    spacing = new SpacingGroup(state);
    updateFinalSizeLabel();
    bedPanel = new BedFitPanel(state);
    filamentUsage = new FilamentUsagePanel(state);
    printFiles = new PrintFilesGroup(state);
    underside = printFiles->undersidePanel();
    panel = named(new CapabilityPanelWidget(this), "panel");
    outputGroup = new OutputGroup(state, panel);

    settingsColumns = named(new SettingsColumns, "leftColumn");
    using Sections = std::initializer_list<QWidget *>;
    for (QWidget *section : Sections{modeGroup, sizeGroups, checkerboardGroup, buildCutTexts(),
                                     detailBevel, spacing, buildSaveTilesRow(), bedPanel})
        settingsColumns->addSection(section, 0);
    for (QWidget *section : Sections{printFiles, outputGroup})
        settingsColumns->addSection(section, 1);
    // The estimate follows the cut and the filaments alike: below whichever column is shorter.
    settingsColumns->addSection(filamentUsage, -1);

    auto *columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(10);
    columns->addWidget(buildSettingsScroll(), 0);
    columns->addWidget(buildPreviewColumn(), 1);
    top->addLayout(columns, 1);
    buildButtons();
    applyTooltips();
}

QWidget *ImageTilerDialog::buildCutTexts()
{
    // What the settings make: the image, the pieces and where the grid would change.
    auto *texts = new QWidget;
    auto *layout = new QVBoxLayout(texts);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *infoRow = new QHBoxLayout;
    imageInfoLabel = named(new QLabel(QStringLiteral("Image: - | Suggested: -")),
                           "imageInfoLabel");
    useSuggestedButton = named(new QPushButton(QStringLiteral("Use Suggested Overall Size")),
                               "useSuggestedButton");
    infoRow->addWidget(imageInfoLabel, 1);
    infoRow->addWidget(useSuggestedButton);
    piecesLabel = named(new QLabel(QStringLiteral("Pieces: - | Actual per-piece: - x - mm")),
                        "piecesLabel");
    thresholdLabel = named(new QLabel, "thresholdLabel");
    thresholdLabel->setWordWrap(true);
    layout->addLayout(infoRow);
    layout->addWidget(piecesLabel);
    layout->addWidget(thresholdLabel);
    return texts;
}

QWidget *ImageTilerDialog::buildSaveTilesRow()
{
    auto *saveTilesCheck = named(new QCheckBox(QStringLiteral("Save individual image tiles")),
                                 "saveTilesCheck");
    saveTilesCheck->setToolTip(QStringLiteral("Save each image tile as its own file after "
                                              "splitting."));
    if (state) {
        saveTilesCheck->setChecked(state->saveImageParts());
        connect(saveTilesCheck, &QCheckBox::toggled, state, &ImageTilerState::setSaveImageParts);
    }
    return saveTilesCheck;
}

QScrollArea *ImageTilerDialog::buildSettingsScroll()
{
    auto *scroll = named(new QScrollArea, "leftScroll");
    leftScroll = scroll;
    scroll->setWidget(settingsColumns);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(260);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Without a horizontal scroll bar, a column narrower than its controls would cut them off
    // (a small image leaves the preview column little room); follow what the column needs.
    settingsColumns->installEventFilter(this);
    // The content moves left by the scroll bar's width instead of hiding under it.
    QScrollBar *bar = scroll->verticalScrollBar();
    QLayout *columnsLayout = settingsColumns->layout();
    const auto followScrollBar = [scroll, bar, columnsLayout] {
        QMargins m = columnsLayout->contentsMargins();
        m.setRight(bar->minimum() < bar->maximum()
                       ? scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll)
                       : 0);
        columnsLayout->setContentsMargins(m);
    };
    connect(bar, &QScrollBar::rangeChanged, this, followScrollBar);
    followScrollBar();
    return scroll;
}

QWidget *ImageTilerDialog::buildPreviewColumn()
{
    auto *column = new QWidget;
    rightColumn = new QVBoxLayout(column);
    rightColumn->setObjectName(QStringLiteral("rightColumn"));
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(8);
    preview = named(new ImagePreviewWidget(column), "preview");
    preview->setState(state);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    manualSplitButton = named(new QPushButton(tr("Manual Split..."), column),
                              "manualSplitButton");
    offsetLabel = named(new QLabel(QStringLiteral("Image Offset:"), column), "offsetLabel");
    offsetLabel->hide();
    offsetSlider = named(new QSlider(Qt::Horizontal, column), "offsetSlider");
    offsetSlider->setRange(0, 0);
    offsetSlider->setValue(0);
    offsetSlider->setEnabled(false);
    offsetSlider->hide();
    auto *offsetRow = new QHBoxLayout;
    offsetRow->addWidget(offsetLabel);
    offsetRow->addWidget(offsetSlider, 1);
    // Which cut is active when the hand-placed lines make it, with a way back to the grid.
    manualCutLabel = named(new QLabel(column), "manualCutLabel");
    manualCutLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    clearManualButton = named(new QPushButton(tr("Clear"), column), "clearManualButton");
    clearManualButton->setToolTip(tr("Remove the hand-placed lines and cut by the settings"));
    manualCutLabel->hide();
    clearManualButton->hide();
    auto *splitRow = new QHBoxLayout;
    splitRow->addWidget(manualCutLabel);
    splitRow->addWidget(clearManualButton);
    splitRow->addStretch();
    splitRow->addWidget(manualSplitButton);
    // Why the current cut cannot be exported (OK stays disabled meanwhile).
    cutProblemLabel = named(new QLabel(column), "cutProblemLabel");
    cutProblemLabel->setWordWrap(true);
    cutProblemLabel->setStyleSheet(QStringLiteral("color: #c62828; font-weight: bold;"));
    cutProblemLabel->hide();
    // The board the checkerboard export assembles (the preview shows where it is cut).
    assemblyPreview = named(new AssemblyPreviewWidget(column), "assemblyPreview");
    assemblyPreview->setState(state);
    assemblyPreview->setToolTip(
        tr("The assembled board: numbered tiles where this export places them; dashed, the "
           "positions an export with the other \"Skip first tile position\" setting fills."));
    assemblyPreview->hide();
    rightColumn->addWidget(preview, 1);
    rightColumn->addWidget(assemblyPreview);
    rightColumn->addWidget(cutProblemLabel);
    rightColumn->addLayout(offsetRow);
    rightColumn->addLayout(splitRow);
    return column;
}

void ImageTilerDialog::buildButtons()
{
    // OK and Cancel; no default button, so Enter cannot close the dialog.
    auto *buttons = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                               this),
                          "buttons");
    layout()->addWidget(buttons);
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
    WidgetHelpers::guardOkRequiresProjectName(this, buttons,
                                              [this] { return outputProjectName(); });
    // The guard re-checks the name a few times a second; the dialog also checks at once
    // whenever the name or the cut may have changed (refreshOk).
    okButton = buttons->button(QDialogButtonBox::Ok);
    okRefresh = named(new QTimer(this), "okRefreshTimer");
    okRefresh->setSingleShot(true);
    okRefresh->setInterval(0);
    connect(okRefresh, &QTimer::timeout, this, &ImageTilerDialog::refreshOk);
    if (auto *guardTimer = findChild<QTimer *>(QStringLiteral("projectNameGuardTimer")))
        connect(guardTimer, &QTimer::timeout, this, &ImageTilerDialog::refreshOk);
}

QString ImageTilerDialog::outputProjectName() const
{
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
}

void ImageTilerDialog::chooseSettingsColumns(const QRect &available)
{
    if (!settingsColumns || !leftScroll)
        return;
    const QMargins m = layout() ? layout()->contentsMargins() : QMargins(12, 12, 12, 12);
    const int bar = leftScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                     leftScroll);
    settingsColumns->setColumnCount(2);
    settingsColumns->layout()->activate();
    const int twoWide = settingsColumns->minimumSizeHint().width() + bar;
    const int room = available.width() - 48 - m.left() - m.right() - 10;
    if (twoWide + kMinPreviewWidth > room)
        settingsColumns->setColumnCount(1);
    settingsColumns->layout()->activate();
}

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
    if (leftScroll->minimumWidth() != needed)
        leftScroll->setMinimumWidth(needed);
}

bool ImageTilerDialog::eventFilter(QObject *watched, QEvent *e)
{
    if (leftScroll && watched == leftScroll->widget() && e->type() == QEvent::LayoutRequest)
        fitLeftColumnWidth();
    return QDialog::eventFilter(watched, e);
}

void ImageTilerDialog::applyTooltips()
{
    preview->setToolTip(tr("Source image preview with Splits\n"));
    sizeGroups->overallWidthSpin->setToolTip(
        tr("Overall output width (mm). With aspect-lock, height updates automatically."));
    sizeGroups->overallHeightSpin->setToolTip(
        tr("Overall output height (mm). With aspect-lock, width updates automatically."));
    QRadioButton *piece = modeGroup->pieceSizeRadio();
    piece->setToolTip(tr("By Piece Size:\nSpecify maximum piece size (mm). The grid snaps to "
                         "equal tiles that do not exceed this size."));
    piece->setWhatsThis(tr("Rows/Cols become derived from piece size and overall size."));
    QRadioButton *grid = modeGroup->gridCountRadio();
    grid->setToolTip(tr("By Grid Count:\nSpecify exact Rows × Cols for the split."));
    grid->setWhatsThis(tr("Piece size becomes overall size divided by the grid."));
    sizeGroups->pieceWidthSpin->setToolTip(
        tr("Target piece width (mm). Actual may be slightly smaller to fit equal tiles."));
    sizeGroups->pieceHeightSpin->setToolTip(
        tr("Target piece height (mm). Actual may be slightly smaller to fit equal tiles."));
    sizeGroups->rowsSpin->setToolTip(tr("Number of rows (active in Grid Count mode)."));
    sizeGroups->colsSpin->setToolTip(tr("Number of columns (active in Grid Count mode)."));
    imageInfoLabel->setToolTip(
        tr("Shows image pixel size and a suggested overall size based on DPI/detail."));
    useSuggestedButton->setToolTip(
        tr("Apply the suggested overall size (preserves source detail without upsampling)."));
    piecesLabel->setToolTip(
        tr("Effective Rows x Cols and the actual per-piece size after snapping."));
    thresholdLabel->setToolTip(
        tr("When increasing piece size would reduce Rows/Cols, the threshold is shown here."));
}

