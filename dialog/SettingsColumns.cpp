/*
 * Places settings sections in one or two vertical columns inside a horizontal row. Each change (a
 * new section, a new column count, a rebalance) runs arrange, which rebuilds both columns from the
 * m_sections list. The list order is therefore the top-to-bottom order within each column.
 */
#include "dialog/SettingsColumns.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

SettingsColumns::SettingsColumns(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(14);
    for (int i = 0; i < 2; ++i) {
        m_columnWidgets[i] = new QWidget(this);
        m_columnWidgets[i]->setObjectName(QStringLiteral("settingsColumn%1").arg(i + 1));
        m_columns[i] = new QVBoxLayout(m_columnWidgets[i]);
        m_columns[i]->setContentsMargins(0, 0, 0, 0);
        m_columns[i]->setSpacing(8);
        m_layout->addWidget(m_columnWidgets[i], 1);
    }
    arrange();
}

void SettingsColumns::addSection(QWidget *section, int column)
{
    // The parent is temporary: adding the widget to a column layout in arrange reparents it to
    // that column's widget.
    section->setParent(m_columnWidgets[0]);
    // The column is clamped, so 5 becomes 1 and -3 becomes -1 (either column).
    m_sections.append({section, column < 0 ? -1 : (column > 0 ? 1 : 0)});
    arrange();
}

void SettingsColumns::setColumnCount(int count)
{
    // Any count above 1 means two columns, and anything else means one.
    count = count > 1 ? 2 : 1;
    if (count == m_count)
        return;
    m_count = count;
    arrange();
}

void SettingsColumns::rebalance()
{
    arrange();
}

void SettingsColumns::arrange()
{
    for (QVBoxLayout *column : m_columns) {
        while (QLayoutItem *item = column->takeAt(0))
            delete item; // the layout item only; the section stays
    }
    // A section that may go either way goes below the shorter column.
    int heights[2] = {0, 0};
    for (const Section &s : std::as_const(m_sections)) {
        // Only sections with a fixed column that are not hidden are measured; the movable ones are
        // then added below whichever column is shorter.
        if (s.column >= 0 && !s.widget->isHidden())
            heights[s.column] += s.widget->sizeHint().height();
    }
    // A tie, or a single column, puts the movable sections in column 0.
    const int shorter = m_count == 2 && heights[1] < heights[0] ? 1 : 0;
    // Pass 0 adds column 0's sections and pass 1 column 1's. With one column both passes go to the
    // first layout, so column 1's sections follow column 0's.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Section &s : std::as_const(m_sections)) {
            const int column = s.column < 0 ? shorter : s.column;
            if (column == pass)
                m_columns[m_count == 2 ? pass : 0]->addWidget(s.widget);
        }
    }
    // The stretch keeps the sections packed at the top of each column.
    m_columns[0]->addStretch(1);
    m_columns[1]->addStretch(1);
    // An empty second column takes no room.
    m_columnWidgets[1]->setVisible(m_count == 2);
}
