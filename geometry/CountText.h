#pragma once

#include <QString>

/// How every text names a grid's size: rows first, both words spelled out.
namespace CountText {

/// "2 rows × 3 columns", "1 row × 1 column".
inline QString rowsColumns(int rows, int cols)
{
    return QStringLiteral("%1 %2 \u00d7 %3 %4")
        .arg(rows)
        .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
        .arg(cols)
        .arg(cols == 1 ? QStringLiteral("column") : QStringLiteral("columns"));
}

} // namespace CountText
