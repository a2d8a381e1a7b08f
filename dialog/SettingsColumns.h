#pragma once

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

/// The settings of the tiling dialog, section by section, in one column or in two side by side
/// when the screen is wide enough to show them all without scrolling.
class SettingsColumns final : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsColumns(QWidget *parent = nullptr);

    /// Adds `section` at the end of `column` (0 or 1); in one column the second column's
    /// sections follow the first's. A section of column -1 goes to the end of whichever
    /// column is shorter (see rebalance()).
    void addSection(QWidget *section, int column);
    /// Puts the sections of column -1 where they fit best now, after sections were shown or
    /// hidden (the checkerboard's settings).
    void rebalance();
    void setColumnCount(int count);
    int columnCount() const { return m_count; }
    /// The widget of column 0 or 1 (empty while there is one column), for reading order.
    QWidget *column(int index) const { return m_columnWidgets[index > 0 ? 1 : 0]; }

private:
    void arrange();

    struct Section
    {
        QWidget *widget;
        int column;
    };
    QList<Section> m_sections;
    int m_count = 1;
    QHBoxLayout *m_layout = nullptr;
    QWidget *m_columnWidgets[2] = {nullptr, nullptr};
    QVBoxLayout *m_columns[2] = {nullptr, nullptr};
};
