#pragma once

#include <QDialog>
#include <QList>

#include "geometry/CutPlan.h"

class AssemblyPreviewWidget;
class BedFitPanel;
class CapabilityPanelWidget;
class CheckerboardGroup;
class DetailBevelPanel;
struct Filament;
class FilamentUsagePanel;
class IOptionsSession;
class ImagePreviewWidget;
class ImageTilerState;
class ModeGroup;
class OutputGroup;
class PrintFilesGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class QVBoxLayout;
class SettingsColumns;
class SizeGroups;
class SpacingGroup;
class UndersideLabelPanel;

/// The modal settings dialog shown before every tiled export. Every edit goes straight into
/// the ImageTilerState; the dialog itself only answers accepted or rejected.
class ImageTilerDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit ImageTilerDialog(ImageTilerState *state, QWidget *parent = nullptr);
    ~ImageTilerDialog() override;

    /// The host project's border; shows "Border on each tile" only when there is one.
    void setBorderInfo(bool hasBorder, float borderWidthMm, float borderHeightMm);
    /// Hands the host's option sessions to the session panel.
    void setSessions(QList<IOptionsSession *> sessions);
    /// The host's session panel; after OK its activeSessions() are the ones to run.
    CapabilityPanelWidget *sessionPanel() const;
    /// The host's own project name, which the export uses when no output session runs: OK
    /// then needs only this name.
    void setHostProjectName(const QString &name);
    /// The filaments the table shows while the project has none of its own (the host's, or
    /// the default shades), and the relief's level count.
    void setFilamentFallback(const QList<Filament> &filaments, int levels);
    /// The filament estimate; it needs the host's relief and filaments (setRelief()).
    FilamentUsagePanel *filamentUsagePanel() const { return filamentUsage; }
    /// The tiles' backs: labels and pockets; it needs the host's relief too (setRelief()).
    UndersideLabelPanel *undersidePanel() const { return underside; }

    /// A tile the boxes show as square: "Square Tile" is ticked only for such a tile.
    static bool isSquareTile(const QSizeF &size);

    /// First-show geometry, within `available` less 24 on each side, centred: tall enough for
    /// a settings column `leftWidth` wide and `leftHeight` high (0: any) when the screen has
    /// the room, and the preview column right of it as wide as the image's aspect asks at that
    /// height, up to what the screen leaves.
    static QRect aspectRightGeometry(const QRect &available, int leftWidth, int buttonHeight,
                                     const QMargins &margins, const QSize &imageSize,
                                     int leftHeight = 0);

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private slots:
    void onModeChanged();
    void onApplySuggested();
    void accept() override;
    void reject() override;

private:
    /// Tab order in reading order (settings, preview column, buttons).
    void applyTabOrder();
    /// The name the export goes under: the active output session's, else the host's.
    QString outputProjectName() const;
    /// OK is enabled exactly when there is a project name and the cut can be exported.
    void refreshOk();
    /// The image information, the piece summary and the thresholds, filled by the texts.
    QWidget *buildCutTexts();
    QWidget *buildSaveTilesRow();
    /// The scroll area around the settings columns.
    QScrollArea *buildSettingsScroll();
    /// Builds the right column: preview, checkerboard assembly, problems, offset, split.
    QWidget *buildPreviewColumn();
    /// The OK/Cancel box with its project-name guard.
    void buildButtons();
    /// Shows "Manual split: R rows × C columns" (and any cell under the minimum tile size)
    /// while the lines make the cut, hides it otherwise.
    void refreshManualCut();
    /// Everything that follows whether the lines are used (which no model signal announces).
    void refreshAfterManualChoice();
    // Controls and layout.
    void buildUi();
    void applyTooltips();
    // Reactions to edits.
    void wire();
    /// A size, the detail or the grid changed: the derived texts follow.
    void onSizesEdited();
    /// A checkerboard setting or the spacing changed: the texts and the final size follow.
    void onCutEdited();
    void refreshEnabled();
    /// Opens the split editor on the model; the preview and the texts follow its edits.
    void onManualSplit();
    /// Brings back the size, spacings and bevel kept for the mode family being entered.
    void restoreKeptSetup(bool checkerboard);
    /// The bed panel changed the grid: the grid and piece boxes show it.
    void onBedFitApplied();
    // Computed texts.
    /// The cut the export would make now, with the host border for the final size.
    GridLayout::CutPlan currentPlan() const;
    void updateDerivedUi();
    void updateOffsetSliderRange(const GridLayout::CutPlan &plan);
    void updateFinalSizeLabel();
    /// Shows why the cut cannot be exported, and keeps OK disabled while it cannot.
    void refreshCutProblem();
    // First-show sizing: the preview column takes the image's aspect.
    void sizeToImageAspectRight();
    /// The settings column never becomes narrower than its controls need.
    void fitLeftColumnWidth();
    /// Two settings columns side by side when the screen leaves a usable preview beside them.
    void chooseSettingsColumns(const QRect &available);

    ImageTilerState *state = nullptr;
    bool hasBorder = false;
    float borderWidthMm = 0.0f;
    float borderHeightMm = 0.0f;
    bool geometryRestored = false;

    QLabel *imageInfoLabel = nullptr;
    QPushButton *useSuggestedButton = nullptr;
    QLabel *piecesLabel = nullptr;
    QLabel *thresholdLabel = nullptr;
    QLabel *cutProblemLabel = nullptr;
    QLabel *manualCutLabel = nullptr;       ///< says when the hand-placed lines make the cut
    QPushButton *clearManualButton = nullptr;
    QPushButton *okButton = nullptr;
    QTimer *okRefresh = nullptr; ///< runs refreshOk() once the event loop is back
    ModeGroup *modeGroup = nullptr;
    SizeGroups *sizeGroups = nullptr;
    CheckerboardGroup *checkerboardGroup = nullptr;
    DetailBevelPanel *detailBevel = nullptr;
    SpacingGroup *spacing = nullptr;
    PrintFilesGroup *printFiles = nullptr;
    OutputGroup *outputGroup = nullptr;
    SettingsColumns *settingsColumns = nullptr;
    BedFitPanel *bedPanel = nullptr;
    QString hostProjectName;
    FilamentUsagePanel *filamentUsage = nullptr;
    UndersideLabelPanel *underside = nullptr;
    CapabilityPanelWidget *panel = nullptr;
    QScrollArea *leftScroll = nullptr;
    QVBoxLayout *rightColumn = nullptr;
    ImagePreviewWidget *preview = nullptr;
    AssemblyPreviewWidget *assemblyPreview = nullptr; ///< the assembled checkerboard
    QPushButton *manualSplitButton = nullptr;
    QLabel *offsetLabel = nullptr;
    QSlider *offsetSlider = nullptr;
};
