#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

/// CSV files meant to be opened in a spreadsheet: UTF-8 with a byte-order mark (without one,
/// common spreadsheet programs mis-decode non-ASCII names), fields quoted where needed, and
/// text that a spreadsheet would run as a formula kept as text.
namespace CsvText {

/// One field of text: a text that begins with "=", "+", "-", "@", a tab or a carriage return
/// gets a leading "'" so that it stays text; then quoted when it holds a comma, a quote or a
/// line break.
QString textField(const QString &text);

/// One field of a number, as is (numbers are never prefixed).
QString numberField(const QString &number);

/// One row: the fields joined by commas, ended by a line feed. A QVariant that holds a number
/// (int, double, ...) is a number field, anything else a text field.
QString row(const QList<QVariant> &fields);

/// The whole file: the byte-order mark, a header row of text fields, then the rows as UTF-8.
QByteArray document(const QStringList &header, const QList<QList<QVariant>> &rows);

} // namespace CsvText
