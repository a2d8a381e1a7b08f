#pragma once

#include <QDialog>

#include "splitter/SplitEditModel.h"

class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;

/// Asks for the position of one split line, in millimetres of the print or in pixels of the
/// image (a unit box switches, converting the value). The last unit chosen is remembered.
class LinePositionDialog final : public QDialog
{
    Q_OBJECT

public:
    enum Unit { Millimetres = 0, Pixels = 1 };

    /// positionPx of a line of axis on an image extentPx long; mmPerPx converts (a value not
    /// above 0 offers pixels only).
    LinePositionDialog(SplitEditModel::Axis axis, int positionPx, int extentPx, double mmPerPx,
                       QWidget *parent = nullptr);

    /// The position entered, in image pixels, within 0 .. extent.
    int positionPx() const;
    Unit unit() const;
    void setUnit(Unit unit);

private:
    void onUnitChanged();

    QLabel *label = nullptr;
    QDoubleSpinBox *positionSpin = nullptr;
    QComboBox *unitBox = nullptr;
    QDialogButtonBox *buttons = nullptr;
    int extentPx = 0;
    double mmPerPx = 0.0;
    Unit shownUnit = Pixels;
};
