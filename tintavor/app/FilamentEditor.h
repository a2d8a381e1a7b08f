#pragma once

#include <QList>
#include <QWidget>

#include "printfiles/Filaments.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

/// Edits a project's filament list: one row per filament (colour button with a colour picker,
/// name, start level, remove), an Add button and a button back to the defaults. Only a list
/// that passes Filaments::validate() is handed on; otherwise the reason shows under the rows.
class FilamentEditor final : public QWidget
{
    Q_OBJECT
public:
    explicit FilamentEditor(QWidget *parent = nullptr);

    /// Shows `filaments` for a relief of `levels` levels (no signal).
    void setFilaments(const QList<Filament> &filaments, int levels);
    /// The list as edited, valid or not.
    QList<Filament> filaments() const { return m_filaments; }
    /// The reason the edited list cannot be used; empty when it can.
    QString problem() const;

signals:
    /// A valid list was edited.
    void filamentsEdited(const QList<Filament> &filaments);
    /// The user asked for the default list.
    void resetRequested();

private:
    void rebuild();
    void edited();
    void addFilament();
    void pickColor(int row);

    QList<Filament> m_filaments;
    int m_levels = 1;
    QVBoxLayout *m_rows = nullptr;
    QWidget *rowsWidget = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *defaultsButton = nullptr;
    QLabel *problemLabel = nullptr;
};
