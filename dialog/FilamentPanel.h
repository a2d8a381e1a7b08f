#pragma once

#include <QGroupBox>
#include <QList>

#include "printfiles/Filaments.h"

class ImageTilerState;
class QLabel;
class QPushButton;
class QTableWidget;

/// The project's filaments in the tiling dialog: a compact table (colour, name, start level)
/// with add, remove and a colour picker. While the project has no list of its own it shows
/// the list the export would take (the host's, or the default shades); the first edit makes
/// the shown list the project's own. Lists that do not fit the relief are not handed on; the
/// reason shows under the table.
class FilamentPanel final : public QGroupBox
{
    Q_OBJECT
public:
    explicit FilamentPanel(ImageTilerState *state, QWidget *parent = nullptr);

    /// The list shown while the project has none of its own, and the relief's level count
    /// that start levels are checked against.
    void setFallback(const QList<Filament> &filaments, int levels);
    /// The list on show: the project's own, or the fallback.
    QList<Filament> shownFilaments() const { return rows; }
    /// Why the list on show cannot be used, or empty.
    QString problem() const;

private:
    void showModel();
    void rebuild();
    void rebuildLater();
    void edited();
    void addFilament();
    void removeFilament(int row);
    void pickColor(int row);

    ImageTilerState *state = nullptr;
    QList<Filament> fallback;
    int levels = 1;
    QList<Filament> rows;
    bool pushing = false;

    QTableWidget *filamentTable = nullptr;
    QPushButton *addFilamentButton = nullptr;
    QPushButton *resetFilamentsButton = nullptr;
    QLabel *filamentProblemLabel = nullptr;
};
