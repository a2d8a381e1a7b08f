#pragma once

#include <QGroupBox>

class FilamentPanel;
class ImageTilerState;
class QLabel;
class UndersideLabelPanel;

/// "Print Files" of the tiling dialog: STL, 3MF with the colour swaps or both, the plate
/// packages for OrcaSlicer / Bambu Studio (and how many the export writes), pauses instead of
/// filament changes, the underside labels and the filament table.
class PrintFilesGroup final : public QGroupBox
{
    Q_OBJECT
public:
    explicit PrintFilesGroup(ImageTilerState *state, QWidget *parent = nullptr);

    /// Says how many plate packages an export of `tiles` tiles writes, and for which bed.
    void showPlatePackages(int tiles);
    FilamentPanel *filamentPanel() const { return m_filaments; }
    UndersideLabelPanel *undersidePanel() const { return m_underside; }

private:
    ImageTilerState *state = nullptr;
    QLabel *platePackagesLabel = nullptr;
    FilamentPanel *m_filaments = nullptr;
    UndersideLabelPanel *m_underside = nullptr;
};
