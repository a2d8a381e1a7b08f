/*
 * Collects printer beds from two sources: a JSON preset table in the Qt resource, parsed once and
 * cached for the program's life, and the user's own beds, kept as a QSettings array that is read
 * anew on each call and rewritten whole on every save or removal. Lookups merge the two with
 * presets first. Names and ids are compared trimmed and case-insensitively, so duplicate presets
 * are refused and a user save with a known name replaces that bed. resolve tries a known bed
 * first, then a size typed as XxY.
 */
#include "state/PrinterBeds.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QtDebug>

#include <cmath>

namespace PrinterBeds {

namespace {

const char kSettingsOrg[] = "Brindlecote";
const char kSettingsApp[] = "Grandloom";
const char kUserBedsArray[] = "Beds/user";
const char kPresetResource[] = ":/grandloom/beds.json";

// Returned by value, so each caller gets its own QSettings on the same store.
QSettings userSettings()
{
    return QSettings(QLatin1String(kSettingsOrg), QLatin1String(kSettingsApp));
}

bool sameName(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

void writeUserBeds(const QList<PrinterBed> &beds)
{
    QSettings settings = userSettings();
    // Clears the old array first so that no entries of a longer earlier list stay behind in the
    // store.
    settings.remove(QLatin1String(kUserBedsArray));
    settings.beginWriteArray(QLatin1String(kUserBedsArray), int(beds.size()));
    for (int i = 0; i < beds.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), beds.at(i).name);
        settings.setValue(QStringLiteral("widthMm"), beds.at(i).sizeMm.width());
        settings.setValue(QStringLiteral("depthMm"), beds.at(i).sizeMm.height());
    }
    settings.endArray();
}

} // namespace

bool isUsableSize(const QSizeF &sizeMm)
{
    const auto side = [](double v) { return std::isfinite(v) && v > 0 && v <= MaxSideMm; };
    return side(sizeMm.width()) && side(sizeMm.height());
}

bool isUsableMargin(double marginMm)
{
    return std::isfinite(marginMm) && marginMm >= 0 && marginMm <= MaxMarginMm;
}

bool parsePresets(const QByteArray &json, QList<PrinterBed> *beds, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonValue list = doc.object().value(QStringLiteral("beds"));
    if (!list.isArray()) {
        *error = QStringLiteral("no \"beds\" array");
        return false;
    }
    QList<PrinterBed> result;
    const QJsonArray array = list.toArray();
    for (int i = 0; i < array.size(); ++i) {
        const QJsonObject o = array.at(i).toObject();
        PrinterBed bed;
        bed.id = o.value(QStringLiteral("id")).toString().trimmed();
        bed.name = o.value(QStringLiteral("name")).toString().trimmed();
        const QJsonValue w = o.value(QStringLiteral("widthMm"));
        const QJsonValue d = o.value(QStringLiteral("depthMm"));
        // A missing or non-numeric side becomes -1, which isUsableSize refuses below.
        bed.sizeMm = QSizeF(w.isDouble() ? w.toDouble() : -1, d.isDouble() ? d.toDouble() : -1);
        bed.printerClass = o.value(QStringLiteral("class")).toString();
        bed.note = o.value(QStringLiteral("note")).toString();
        // One bad entry fails the whole table; *beds is written only at the end, so on failure it
        // keeps what the caller passed.
        if (bed.id.isEmpty() || bed.name.isEmpty() || !isUsableSize(bed.sizeMm)) {
            *error = QStringLiteral("entry %1 needs an id, a name and a usable size").arg(i);
            return false;
        }
        for (const PrinterBed &other : std::as_const(result)) {
            // Ids are compared with ids and names with names, never across.
            if (sameName(other.id, bed.id) || sameName(other.name, bed.name)) {
                *error = QStringLiteral("entry %1 repeats the id or name of another").arg(i);
                return false;
            }
        }
        result.append(bed);
    }
    *beds = result;
    return true;
}

const QList<PrinterBed> &presets()
{
    // The lambda runs once, so the resource is read and any warning printed only on the first
    // call; on any error the list stays empty because parsePresets leaves it untouched.
    static const QList<PrinterBed> beds = [] {
        QList<PrinterBed> list;
        QFile file{QLatin1String(kPresetResource)};
        QString error;
        if (!file.open(QIODevice::ReadOnly))
            error = file.errorString();
        else
            parsePresets(file.readAll(), &list, &error);
        if (!error.isEmpty())
            qWarning("Grandloom: printer bed presets unavailable: %s", qPrintable(error));
        return list;
    }();
    return beds;
}

QList<PrinterBed> userBeds()
{
    QSettings settings = userSettings();
    QList<PrinterBed> beds;
    const int count = settings.beginReadArray(QLatin1String(kUserBedsArray));
    // No more than MaxUserBeds entries are read, even if the store holds more.
    for (int i = 0; i < std::min(count, MaxUserBeds); ++i) {
        settings.setArrayIndex(i);
        PrinterBed bed;
        bed.name = settings.value(QStringLiteral("name")).toString().trimmed();
        // A user bed's id is its name, so find matches it by either field.
        bed.id = bed.name;
        bool okW = false;
        bool okD = false;
        // The ok flags catch stored values that are not numbers, which are then skipped with the
        // other unusable entries.
        bed.sizeMm = QSizeF(settings.value(QStringLiteral("widthMm")).toDouble(&okW),
                            settings.value(QStringLiteral("depthMm")).toDouble(&okD));
        bed.userDefined = true;
        if (okW && okD && !bed.name.isEmpty() && bed.name.size() <= MaxNameLength
            && isUsableSize(bed.sizeMm))
            beds.append(bed);
    }
    settings.endArray();
    return beds;
}

bool saveUserBed(const QString &rawName, const QSizeF &sizeMm, QString *error)
{
    // simplified also collapses inner runs of spaces, so "My   bed" is saved as "My bed".
    const QString name = rawName.simplified();
    QString reason;
    if (name.isEmpty())
        reason = QStringLiteral("A bed needs a name.");
    else if (name.size() > MaxNameLength)
        reason = QStringLiteral("A bed's name may have at most %1 characters.").arg(MaxNameLength);
    else if (!isUsableSize(sizeMm))
        reason = QStringLiteral("Each side of a bed must be more than 0 and at most %1 mm.")
                     .arg(MaxSideMm);
    for (const PrinterBed &preset : presets()) {
        // Only the first failing check sets the reason; later checks see it already filled.
        if (reason.isEmpty() && (sameName(preset.id, name) || sameName(preset.name, name)))
            reason = QStringLiteral("\"%1\" is the name of a preset bed.").arg(name);
    }
    QList<PrinterBed> beds = userBeds();
    qsizetype existing = -1;
    for (qsizetype i = 0; i < beds.size(); ++i) {
        if (sameName(beds.at(i).name, name))
            existing = i;
    }
    // Replacing an existing bed is allowed at the limit: with 100 beds kept, a new name is
    // refused, but saving an existing name updates its size.
    if (reason.isEmpty() && existing < 0 && beds.size() >= MaxUserBeds)
        reason = QStringLiteral("At most %1 beds of your own can be kept.").arg(MaxUserBeds);
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    PrinterBed bed;
    bed.id = name;
    bed.name = name;
    bed.sizeMm = sizeMm;
    bed.userDefined = true;
    if (existing >= 0)
        beds[existing] = bed;
    else
        beds.append(bed);
    writeUserBeds(beds);
    return true;
}

bool removeUserBed(const QString &name)
{
    QList<PrinterBed> beds = userBeds();
    const qsizetype before = beds.size();
    // Removes every bed whose trimmed name matches, ignoring case.
    beds.removeIf([&name](const PrinterBed &bed) { return sameName(bed.name, name); });
    if (beds.size() == before)
        return false;
    writeUserBeds(beds);
    return true;
}

QList<PrinterBed> allBeds()
{
    return presets() + userBeds();
}

std::optional<PrinterBed> find(const QString &nameOrId)
{
    // A blank query finds nothing, without reading the beds.
    if (nameOrId.trimmed().isEmpty())
        return std::nullopt;
    // Presets are scanned first, so a preset wins over any user bed with the same name.
    for (const PrinterBed &bed : allBeds()) {
        if (sameName(bed.id, nameOrId) || sameName(bed.name, nameOrId))
            return bed;
    }
    return std::nullopt;
}

bool parseSize(const QString &text, QSizeF *sizeMm)
{
    // Two unsigned decimals (no sign, exponent or leading dot) separated by x, X or the
    // multiplication sign, with optional spaces and a trailing "mm": "250 x 210mm" gives 250 by
    // 210, while "0x10" matches but isUsableSize refuses it.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(\\d+(?:\\.\\d+)?)\\s*[xX\\x{00D7}]\\s*(\\d+(?:\\.\\d+)?)\\s*(?:mm)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const QSizeF size(match.captured(1).toDouble(), match.captured(2).toDouble());
    if (!isUsableSize(size))
        return false;
    *sizeMm = size;
    return true;
}

bool resolve(const QString &spec, PrinterBed *bed, QString *error)
{
    // A known name is tried before the size pattern, so a bed whose name looks like a size
    // resolves to that bed.
    if (const std::optional<PrinterBed> known = find(spec)) {
        *bed = *known;
        return true;
    }
    QSizeF size;
    if (parseSize(spec, &size)) {
        *bed = PrinterBed{};
        bed->sizeMm = size;
        bed->name = sizeText(size);
        return true;
    }
    QStringList names;
    for (const PrinterBed &known : allBeds())
        names.append(known.id);
    if (error) {
        *error = QStringLiteral("unknown bed (known: %1; or give the size as XxY in mm, each "
                                "side up to %2)")
                     .arg(names.isEmpty() ? QStringLiteral("none")
                                          : names.join(QLatin1String(", ")))
                     .arg(MaxSideMm);
    }
    return false;
}

QString sizeText(const QSizeF &sizeMm)
{
    return lengthText(sizeMm.width()) + QStringLiteral(" x ") + lengthText(sizeMm.height());
}

QString lengthText(double mm)
{
    // Rounded to one decimal before trimming: 2.46 gives "2.5", 250.0 gives "250.0" and then
    // "250", and 0.04 gives "0".
    QString text = QString::number(mm, 'f', 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}

} // namespace PrinterBeds
