#pragma once

#include <QWidget>

class ImageTilerState;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QSpinBox;

/// The three size groups of the tiling dialog side by side: the overall size (the tile size on
/// a checkerboard, with "Square Tile"), the piece size and the grid count. Each edit goes into
/// the model at once: the overall size keeps the image's proportions (a checkerboard tile its
/// squareness), the grid boxes show the piece-size grid.
class SizeGroups final : public QWidget
{
    Q_OBJECT
public:
    explicit SizeGroups(ImageTilerState *state, QWidget *parent = nullptr);

    /// Enables, shows and titles the groups for the mode the radio buttons say.
    void setMode(bool piece, bool checker);
    /// Shows the model's overall size in the two boxes, without running their handlers.
    void showOverallSize();
    /// Shows the model's grid in the two grid boxes, without running their handlers.
    void showGrid(int rows, int cols);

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

signals:
    /// A size or the grid was written into the model; the derived texts follow.
    void edited();

private:
    void applyOverallWidth(double v);
    void applyOverallHeight(double v);
    void applyPieceSize(double v, bool width);
    void onSquareTile(bool on);
    /// A size set elsewhere (the detail lock, a kept setup) shows in the boxes; a tile that
    /// is no longer square unticks "Square Tile".
    void onModelOverallSize();

    ImageTilerState *state = nullptr;
    bool checkerMode = false;
};
