#pragma once

#include <QDialog>
#include <QList>

#include "geometry/CutPlan.h"

class AssemblyPreviewWidget;
class BedFitPanel;
class FilamentPanel;
struct Filament;
class FilamentUsagePanel;
class UndersideLabelPanel;
class CapabilityPanelWidget;
class IOptionsSession;
class ImagePreviewWidget;
class ImageTilerState;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QVBoxLayout;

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

    /// First-show geometry: the preview column (right of a left column `leftWidth` wide) takes
    /// the image's aspect, the whole stays within `available` less 24 on each side and at most
    /// 768 high, centred. It is tall enough for a settings column of `leftHeight` (0: any),
    /// so a small image does not shrink the settings to a sliver.
    /// A tile the boxes show as square: "Square Tile" is ticked only for such a tile.
    static bool isSquareTile(const QSizeF &size);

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
    /// Shows "Manual split: R rows × C columns" (and any cell under the minimum tile size)
    /// while the lines make the cut, hides it otherwise.
    void refreshManualCut();
    /// Everything that follows whether the lines are used (which no model signal announces).
    void refreshAfterManualChoice();
    // Controls and layout.
    void buildUi();
    void applyTooltips();
    void openCheckerboardGuide();
    // Reactions to edits.
    void wire();
    void refreshEnabled();
    void applyOverallWidth(double v);
    void applyOverallHeight(double v);
    void applyPieceSize(double v, bool width);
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
    /// How many plate packages the export of `tiles` tiles writes, and for which bed.
    void updatePlatePackagesLabel(int tiles);
    void updateOffsetSliderRange(const GridLayout::CutPlan &plan);
    void updateFinalSizeLabel();
    /// Shows why the cut cannot be exported, and keeps OK disabled while it cannot.
    void refreshCutProblem();
    // First-show sizing: the preview column takes the image's aspect.
    void sizeToImageAspectRight();
    /// The settings column never becomes narrower than its controls need.
    void fitLeftColumnWidth();

    ImageTilerState *state = nullptr;
    bool hasBorder = false;
    float borderWidthMm = 0.0f;
    float borderHeightMm = 0.0f;
    bool geometryRestored = false;

    QRadioButton *pieceSizeRadio = nullptr;
    QRadioButton *gridCountRadio = nullptr;
    QRadioButton *checkerboardRadio = nullptr;
    QGroupBox *overallGroup = nullptr;
    QDoubleSpinBox *overallWidthSpin = nullptr;
    QDoubleSpinBox *overallHeightSpin = nullptr;
    QCheckBox *squareTileCheck = nullptr;
    QLabel *overallHeightLabel = nullptr;
    QGroupBox *pieceGroup = nullptr;
    QDoubleSpinBox *pieceWidthSpin = nullptr;
    QDoubleSpinBox *pieceHeightSpin = nullptr;
    QGroupBox *gridGroup = nullptr;
    QSpinBox *rowsSpin = nullptr;
    QSpinBox *colsSpin = nullptr;
    QGroupBox *checkerGroup = nullptr;
    QSpinBox *maxPerRowSpin = nullptr;
    QSpinBox *totalTilesSpin = nullptr;
    QCheckBox *skipFirstCheck = nullptr;
    QCheckBox *rotate90Check = nullptr;
    QCheckBox *tileBorderCheck = nullptr;
    QLabel *imageInfoLabel = nullptr;
    QPushButton *useSuggestedButton = nullptr;
    QLabel *piecesLabel = nullptr;
    QLabel *thresholdLabel = nullptr;
    QCheckBox *detailLockCheck = nullptr;
    QDoubleSpinBox *detailSpin = nullptr;
    QCheckBox *bevelCheck = nullptr;
    QDoubleSpinBox *bevelSpin = nullptr;
    QLabel *bevelMmLabel = nullptr;
    QGroupBox *spacingGroup = nullptr;
    QCheckBox *spacingLinkedCheck = nullptr;
    QDoubleSpinBox *spacingXSpin = nullptr;
    QDoubleSpinBox *spacingYSpin = nullptr;
    QLabel *finalSizeLabel = nullptr;
    QCheckBox *cropSpacingCheck = nullptr;
    QLabel *borderInfoLabel = nullptr;
    QLabel *cutProblemLabel = nullptr;
    QLabel *manualCutLabel = nullptr;       ///< says when the hand-placed lines make the cut
    QPushButton *clearManualButton = nullptr;
    QPushButton *okButton = nullptr;
    BedFitPanel *bedPanel = nullptr;
    FilamentPanel *filamentPanel = nullptr;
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
