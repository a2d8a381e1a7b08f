/*
 * Builds CSV text field by field: row() picks number or text handling from each QVariant's type,
 * and document() joins a header row with the data rows behind a UTF-8 byte-order mark.
 */
#include "export/CsvText.h"

namespace CsvText {

QString textField(const QString &text)
{
    QString field = text;
    // A spreadsheet treats these as the start of a formula (CSV injection).
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // Only the first character is checked, and an empty field stays empty; for example "-5 m"
    // becomes "'-5 m".
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(QLatin1Char('\''));
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"'))
        && !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    // Inner quotes are doubled before wrapping: a"b,c becomes "a""b,c".
    field.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QString numberField(const QString &number)
{
    return number;
}

QString row(const QList<QVariant> &fields)
{
    QStringList cells;
    for (const QVariant &field : fields) {
        // Float and strings of digits fall to textField, so a string "-3" gets the apostrophe.
        switch (field.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            cells.append(numberField(field.toString()));
            break;
        default:
            cells.append(textField(field.toString()));
        }
    }
    return cells.join(QLatin1Char(',')) + QLatin1Char('\n');
}

QByteArray document(const QStringList &header, const QList<QList<QVariant>> &rows)
{
    QList<QVariant> headerFields;
    for (const QString &name : header)
        headerFields.append(name);
    QString text = row(headerFields);
    for (const QList<QVariant> &fields : rows)
        text += row(fields);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace CsvText
