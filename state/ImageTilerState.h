#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>

#include "geometry/CutPlan.h"
#include "host/JsonStateSerializable.h"
#include "printfiles/Filaments.h"
#include "printfiles/SeamKeys.h"
#include "printfiles/UndersidePocket.h"

/// The one observable model of every tiling choice: image, size, mode, detail, bevel,
/// spacing, split lines and checkerboard options. Setters clamp, ignore equal values, store,
/// then emit.
class ImageTilerState : public QObject, public JsonStateSerializable
{
    Q_OBJECT
    Q_PROPERTY(QSize imagePixelSize READ imagePixelSize NOTIFY imageChanged)
    Q_PROPERTY(QSizeF overallSizeMm READ overallSizeMm WRITE setOverallSizeMm
                   NOTIFY overallSizeMmChanged)
    Q_PROPERTY(QSizeF pieceSizeMm READ pieceSizeMm WRITE setPieceSizeMm
                   NOTIFY pieceSizeMmChanged)
    Q_PROPERTY(int rows READ rows WRITE setRows NOTIFY rowsColsChanged)
    Q_PROPERTY(int cols READ cols WRITE setCols NOTIFY rowsColsChanged)
    Q_PROPERTY(SplitMode splitMode READ splitMode WRITE setSplitMode NOTIFY splitModeChanged)
    Q_PROPERTY(double detailMm READ detailMm WRITE setDetailMm NOTIFY detailMmChanged)
    Q_PROPERTY(bool detailLocked READ detailLocked WRITE setDetailLocked
                   NOTIFY detailLockedChanged)
    Q_PROPERTY(bool saveImageParts READ saveImageParts WRITE setSaveImageParts
                   NOTIFY saveImagePartsChanged)
    Q_PROPERTY(bool bevelEnabled READ bevelEnabled WRITE setBevelEnabled
                   NOTIFY bevelEnabledChanged)
    Q_PROPERTY(double bevelUnits READ bevelUnits WRITE setBevelUnits NOTIFY bevelUnitsChanged)

public:
    enum class SplitMode : qint32 { ByPieceSize = 0, ByGridCount = 1, Checkerboard = 2 };
    Q_ENUM(SplitMode)
    /// The print files of every tile.
    enum class OutputFormat : qint32 { Stl = 0, ThreeMf = 1, Both = 2 };
    Q_ENUM(OutputFormat)

    explicit ImageTilerState(QObject *parent = nullptr);
    ~ImageTilerState() override;

    // Persistence (the host's JsonStateSerializable).
    QString jsonBlockName() const override;
    void restoreDefaults() override;
    int jsonVersion() const override;
    Q_INVOKABLE QJsonObject toJson() const override;
    Q_INVOKABLE bool fromJson(const QJsonObject &obj, QString *errorMsg = nullptr) override;

    // Getters.
    const QImage &image() const { return m_image; }
    QSizeF overallSizeMm() const { return m_overallSizeMm; }
    QSizeF pieceSizeMm() const { return m_pieceSizeMm; }
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    SplitMode splitMode() const { return m_splitMode; }
    double detailMm() const { return m_detailMm; }
    bool detailLocked() const { return m_detailLocked; }
    bool saveImageParts() const { return m_saveImageParts; }
    bool bevelEnabled() const { return m_bevelEnabled; }
    OutputFormat outputFormat() const { return m_outputFormat; }
    bool writesStl() const { return m_outputFormat != OutputFormat::ThreeMf; }
    bool writesThreeMf() const { return m_outputFormat != OutputFormat::Stl; }
    /// One more 3MF with every tile on a plate of its own (with 3MF output only).
    bool projectPackage() const { return m_projectPackage; }
    /// Colour swaps as pauses, for printers without an automatic filament change.
    bool pauseForColourSwaps() const { return m_pauseForColourSwaps; }
    /// Each tile's name and an arrow to the picture's top, debossed into its bottom face.
    bool undersideLabels() const { return m_undersideLabels; }
    /// Depth of the underside labels where the relief is thick enough.
    double labelDepthMm() const { return m_labelDepthMm; }
    static constexpr double kMinLabelDepthMm = 0.2;
    static constexpr double kMaxLabelDepthMm = 2.0;
    /// Mounting pockets on each tile's back: none, magnet pockets or keyhole slots.
    UndersidePocket::Kind mountingPockets() const { return m_mountingPockets; }
    /// Magnet pocket diameter, or the screw head's hole of a keyhole slot.
    double pocketDiameterMm() const { return m_pocketDiameterMm; }
    double pocketDepthMm() const { return m_pocketDepthMm; }
    /// 4 (the corners), 2 (the top corners) or 1 (the middle).
    int pocketCount() const { return m_pocketCount; }
    /// Keys across the seams of a grid or manual cut: off, straight or butterfly. Kept as set
    /// in checkerboard mode too, where the export makes none (SeamKeys::place says why).
    SeamKeys::Shape seamKeys() const { return m_seamKeys; }
    /// The pockets' settings as the export makes them.
    UndersidePocket::Settings pocketSettings() const;
    /// The project's filaments, bottom to top; empty while the project has none of its own
    /// (the export then takes the host's, or the default shades over the relief's levels).
    const QList<Filament> &filaments() const { return m_filaments; }
    double bevelUnits() const { return m_bevelUnits; }
    bool useManualSplits() const { return m_useManualSplits; }
    const QList<int> &manualVerticalSplitsPx() const { return m_manualVerticalSplitsPx; }
    const QList<int> &manualHorizontalSplitsPx() const { return m_manualHorizontalSplitsPx; }
    bool manualMirrorVertical() const { return m_manualMirrorVertical; }
    bool manualMirrorHorizontal() const { return m_manualMirrorHorizontal; }
    /// Smallest side a tile of the hand-placed cut should have; the split editor and the
    /// tiling dialog warn about cells below it.
    double minTileSizeMm() const { return m_minTileSizeMm; }
    static constexpr double kDefaultMinTileSizeMm = 20.0;
    static constexpr double kMaxMinTileSizeMm = 1000.0;
    double tileSpacingXmm() const { return m_tileSpacingXmm; }
    double tileSpacingYmm() const { return m_tileSpacingYmm; }
    bool destructiveSpacing() const { return m_destructiveSpacing; }
    int checkerMaxPerRow() const { return m_checkerMaxPerRow; }
    int checkerTotalTiles() const { return m_checkerTotalTiles; }
    bool checkerSkipFirst() const { return m_checkerSkipFirst; }
    bool checkerRotate90() const { return m_checkerRotate90; }
    bool checkerBordersEnabled() const { return m_checkerBordersEnabled; }
    int checkerImageOffset() const { return m_checkerImageOffset; }
    bool hasLoadedProjectState() const { return m_loadedProjectState; }
    QSize sourceImageSizePx() const { return m_sourceImageSizePx; }
    QSizeF hostProjectSizeMm() const { return m_hostProjectSizeMm; }
    /// The chosen printer bed: a preset's id or a user bed's name (empty for a size typed in),
    /// its X x Y in millimetres (invalid: no bed chosen) and the margin kept free on each side.
    QString bedName() const { return m_bedName; }
    QSizeF bedSizeMm() const { return m_bedSizeMm; }
    double bedMarginMm() const { return m_bedMarginMm; }
    /// Filament the printer takes: its diameter (1.75 or 2.85 mm) and what one colour change
    /// purges, in millimetres of filament; the filament estimate reads them.
    double filamentDiameterMm() const { return m_filamentDiameterMm; }
    double purgeMmPerSwap() const { return m_purgeMmPerSwap; }

    // Derived queries.
    QSize imagePixelSize() const;
    int effectiveCols() const;
    int effectiveRows() const;
    int checkerRowCount() const;
    QSizeF checkerAssemblySizeMm() const;
    QSizeF suggestedOverallSizeMm() const;
    double bevelMm() const;
    bool hasManualSplits() const;
    /// Snapshot of what the cut depends on (the host border is the caller's to add).
    GridLayout::CutSettings cutSettings() const;
    /// planCut() of cutSettings().
    GridLayout::CutPlan cutPlan() const;

    /// Size, detail, spacings and bevel of one family of modes (the two grid modes, or the
    /// checkerboard), kept while the program runs so that trying another mode loses nothing.
    struct ModeSetup
    {
        bool valid = false;
        SplitMode mode = SplitMode::ByPieceSize; ///< the mode it was kept in
        QSizeF overallSizeMm;
        double detailMm = 0.0;
        double tileSpacingXmm = 0.0;
        double tileSpacingYmm = 0.0;
        bool bevelEnabled = true;
        double bevelUnits = 0.0;
    };
    /// Keeps the current values as the setup of the current mode's family.
    void keepModeSetup();
    /// The setup kept for the checkerboard (`checkerboard`) or the grid modes; not valid when
    /// none was kept since the settings were last loaded.
    ModeSetup keptModeSetup(bool checkerboard) const;
    /// Applies a kept setup through the setters (detail first, so the size wins with the lock).
    void applyModeSetup(const ModeSetup &setup);
    bool hasBed() const;
    /// The bed less the margin on each side; invalid when no bed is chosen.
    QSizeF bedUsableAreaMm() const;

    // Setters.
    void setOverallSizeMm(const QSizeF &size);
    void setPieceSizeMm(const QSizeF &size);
    void setRows(int rows);
    void setCols(int cols);
    void setSplitMode(SplitMode mode);
    void setDetailMm(double mm);
    void setDetailLocked(bool locked);
    void setSaveImageParts(bool on);
    void setBevelEnabled(bool on);
    void setOutputFormat(OutputFormat format);
    void setProjectPackage(bool on);
    void setPauseForColourSwaps(bool on);
    void setUndersideLabels(bool on);
    /// Clamped to kMinLabelDepthMm .. kMaxLabelDepthMm; ignored when not a number.
    void setLabelDepthMm(double mm);
    void setMountingPockets(UndersidePocket::Kind kind);
    /// Clamped to UndersidePocket's limits; ignored when not a number.
    void setPocketDiameterMm(double mm);
    void setPocketDepthMm(double mm);
    /// 4, 2 or 1; anything else is ignored.
    void setPocketCount(int count);
    void setSeamKeys(SeamKeys::Shape shape);
    /// Ignored unless empty (back to none of its own) or valid for some relief
    /// (Filaments::validate with the largest level count).
    void setFilaments(const QList<Filament> &filaments);
    void setBevelUnits(double units);
    void setUseManualSplits(bool on);
    void setManualVerticalSplitsPx(const QList<int> &splits);
    void setManualHorizontalSplitsPx(const QList<int> &splits);
    void setManualMirrorVertical(bool on);
    void setManualMirrorHorizontal(bool on);
    /// Clamped to 0 .. kMaxMinTileSizeMm (0: no warning); ignored when not a number.
    void setMinTileSizeMm(double mm);
    void setTileSpacingXmm(double mm);
    void setTileSpacingYmm(double mm);
    void setTileSpacingMm(double xMm, double yMm);
    void setDestructiveSpacing(bool on);
    void setCheckerMaxPerRow(int perRow);
    void setCheckerTotalTiles(int total);
    void setCheckerSkipFirst(bool on);
    void setCheckerRotate90(bool on);
    void setCheckerBordersEnabled(bool on);
    void setCheckerImageOffset(int px);
    void setHostProjectSizeMm(const QSizeF &size);
    void setImage(const QImage &image, bool updateOverallSize);
    /// Chooses a bed; ignored unless both sides are usable (PrinterBeds::isUsableSize).
    void setBed(const QString &name, const QSizeF &sizeMm);
    void clearBed();
    /// Ignored unless usable (PrinterBeds::isUsableMargin).
    void setBedMarginMm(double mm);
    /// Ignored outside 1 to 4 mm.
    void setFilamentDiameterMm(double mm);
    /// Ignored outside 0 to 2000 mm.
    void setPurgeMmPerSwap(double mm);

signals:
    void imageChanged();
    void overallSizeMmChanged();
    void pieceSizeMmChanged();
    void rowsColsChanged();
    void splitModeChanged();
    void detailMmChanged();
    void detailLockedChanged();
    void saveImagePartsChanged();
    void bevelEnabledChanged();
    void printFilesChanged();
    void filamentsChanged();
    void bevelUnitsChanged();
    void manualSplitsChanged();
    void manualMirrorChanged();
    void minTileSizeMmChanged();
    void tileSpacingXChanged(double mm);
    void tileSpacingYChanged(double mm);
    void destructiveSpacingChanged(bool on);
    void checkerboardChanged();
    void bedChanged();
    void filamentMaterialChanged();

private:
    void clampState();
    /// Locked detail from the overall size: the size's width over the image's width, the
    /// checkerboard's tile width times its columns.
    void detailFromTileSize();
    void syncManualSplitsToImageSize();
    static QSizeF mmFromDpm(const QImage &image);

    QImage m_image;
    QSizeF m_overallSizeMm{600.0, 300.0};
    QSizeF m_pieceSizeMm{200.0, 200.0};
    int m_rows = 1;
    int m_cols = 1;
    SplitMode m_splitMode = SplitMode::ByPieceSize;
    double m_detailMm = 0.2;
    bool m_detailLocked = true;
    bool m_saveImageParts = false;
    bool m_bevelEnabled = true;
    OutputFormat m_outputFormat = OutputFormat::Stl;
    bool m_projectPackage = false;
    bool m_pauseForColourSwaps = false;
    bool m_undersideLabels = false;
    double m_labelDepthMm = 0.4;
    UndersidePocket::Kind m_mountingPockets = UndersidePocket::Kind::None;
    double m_pocketDiameterMm = 6.2;
    double m_pocketDepthMm = 3.2;
    int m_pocketCount = 4;
    SeamKeys::Shape m_seamKeys = SeamKeys::Shape::None;
    QList<Filament> m_filaments;
    double m_bevelUnits = 1.5;
    bool m_useManualSplits = false;
    QList<int> m_manualVerticalSplitsPx;
    QList<int> m_manualHorizontalSplitsPx;
    bool m_manualMirrorVertical = false;
    bool m_manualMirrorHorizontal = false;
    double m_minTileSizeMm = kDefaultMinTileSizeMm;
    double m_tileSpacingXmm = 0.0;
    double m_tileSpacingYmm = 0.0;
    bool m_destructiveSpacing = false;
    int m_checkerMaxPerRow = 4;
    int m_checkerTotalTiles = 32;
    bool m_checkerSkipFirst = false;
    bool m_checkerRotate90 = false;
    bool m_checkerBordersEnabled = true;
    int m_checkerImageOffset = 0;
    bool m_loadedProjectState = false;
    QSize m_sourceImageSizePx;
    QSizeF m_hostProjectSizeMm;
    ModeSetup m_gridSetup;
    ModeSetup m_checkerSetup;
    QString m_bedName;
    QSizeF m_bedSizeMm;
    double m_bedMarginMm = 5.0;
    double m_filamentDiameterMm = 1.75;
    double m_purgeMmPerSwap = 50.0;
};
