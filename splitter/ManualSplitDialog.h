#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>

#include "state/ImageTilerState.h"

class QCheckBox;
class QCloseEvent;
class QDialogButtonBox;
class QDoubleSpinBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;
class SplitCanvasWidget;

/// The modal split editor: the canvas with its two floating mirror boxes, a line of help, the
/// counts of the cut and a warning for cells below the minimum tile size, and OK / Cancel.
/// Every edit goes live into the state; Cancel puts the lines, the mirror settings and the
/// minimum tile size back as they were when the editor opened. Opened on a project without
/// hand-placed lines, it starts from the lines of the grid the tiling dialog shows.
class ManualSplitDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit ManualSplitDialog(ImageTilerState *state, QWidget *parent = nullptr);
    ~ManualSplitDialog() override;

    /// Geometry of the first opening on a screen with this available area: nine tenths of
    /// each side (about 80 % of the area), centred. Later openings take the size the user
    /// left the editor at.
    static QRect initialGeometry(const QRect &availableGeometry);

    /// Whether the editor started from the tiling dialog's grid lines.
    bool startedFromGrid() const { return seeded; }
    /// Whether anything was changed since the editor opened (what Cancel would discard).
    bool hasChanges() const;

public slots:
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onMirrorV(bool on);
    void onMirrorH(bool on);

private:
    void buildUi();
    void hookState();
    void seedFromGrid();
    void resyncMirrors();
    void sizeToScreen();
    void refreshTexts();
    void refreshZoom();
    /// Asks before changes are thrown away; true to go on closing.
    bool confirmDiscard();

    QPointer<ImageTilerState> state;
    QPointer<SplitCanvasWidget> canvas;
    QDialogButtonBox *buttons = nullptr;
    QCheckBox *topBottomBox = nullptr;
    QCheckBox *leftRightBox = nullptr;
    QLabel *hintLabel = nullptr;
    QLabel *seedLabel = nullptr;
    QPushButton *clearLinesButton = nullptr;
    QPushButton *fitButton = nullptr;
    QLabel *zoomLabel = nullptr;
    QLabel *cellCountLabel = nullptr;
    QLabel *smallCellsLabel = nullptr;
    QDoubleSpinBox *minTileSizeSpin = nullptr;
    bool sized = false;
    bool seeded = false;
    /// Set while the answer to the discard question is being carried out.
    bool discardConfirmed = false;
    /// The lines, mirror flags and minimum tile size when the editor opened.
    struct Opened
    {
        QList<int> vertical;
        QList<int> horizontal;
        bool mirrorVertical = false;
        bool mirrorHorizontal = false;
        double minTileSizeMm = ImageTilerState::kDefaultMinTileSizeMm;
    };
    Opened opened;
};
