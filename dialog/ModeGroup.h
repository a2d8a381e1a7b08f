#pragma once

#include <QGroupBox>

class QRadioButton;

/// "Mode" of the tiling dialog: piece size, grid count or checkerboard, one choice, with the
/// "?" button that opens the checkerboard guide.
class ModeGroup final : public QGroupBox
{
    Q_OBJECT
public:
    explicit ModeGroup(QWidget *parent = nullptr);

    QRadioButton *pieceSizeRadio() const { return m_piece; }
    QRadioButton *gridCountRadio() const { return m_grid; }
    QRadioButton *checkerboardRadio() const { return m_checker; }

    /// The guide's colours: the host's own theme setting wins; without one, the system's.
    static bool guideIsDark();

private:
    /// The checkerboard guide, built anew and shown modally each time.
    void openCheckerboardGuide();

    QRadioButton *m_piece = nullptr;
    QRadioButton *m_grid = nullptr;
    QRadioButton *m_checker = nullptr;
};
