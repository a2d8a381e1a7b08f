#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

/// One printer bed: the area a print may cover, X (width) by Y (depth) in millimetres, before
/// the margin is taken off.
struct PrinterBed
{
    QString id;            ///< short name for the command line; a user bed's id is its name
    QString name;          ///< shown in lists
    QSizeF sizeMm;
    QString printerClass;  ///< the kind of printer with this bed
    QString note;          ///< anything the user should know (a keep-out area)
    bool userDefined = false;
};

/// The beds a user can choose: presets shipped with the plug-in as a JSON resource, and beds
/// the user defined, kept in the user's settings.
namespace PrinterBeds {

constexpr double DefaultMarginMm = 5.0;
constexpr double MaxSideMm = 5000.0;     ///< larger than any printer's bed
constexpr double MaxMarginMm = 100.0;
constexpr int MaxNameLength = 80;
constexpr int MaxUserBeds = 100;

/// A side of a bed: finite, > 0 and at most MaxSideMm.
bool isUsableSize(const QSizeF &sizeMm);
/// A margin: finite, >= 0 and at most MaxMarginMm.
bool isUsableMargin(double marginMm);

/// Reads a preset table ({"version": 1, "beds": [{"id", "name", "widthMm", "depthMm",
/// "class", "note"}]}). Entries without an id, a name or a usable size are refused as a whole
/// table error, so a broken resource is noticed by the tests rather than in the field.
bool parsePresets(const QByteArray &json, QList<PrinterBed> *beds, QString *error);

/// The shipped presets, read once from the resource; empty (and a warning) if it is damaged.
const QList<PrinterBed> &presets();

/// The user's own beds from the settings, in the order saved; unreadable entries are skipped.
QList<PrinterBed> userBeds();
/// Adds a user bed, or replaces the user bed of the same name (case-insensitive). Refused
/// with a reason for an empty or too long name, a preset's name or id, an unusable size, or
/// one bed too many.
bool saveUserBed(const QString &name, const QSizeF &sizeMm, QString *error);
/// Removes the user bed of that name; false when there is none.
bool removeUserBed(const QString &name);

/// Presets first, then the user's beds.
QList<PrinterBed> allBeds();

/// The bed whose id or name is `nameOrId`, ignoring case and surrounding spaces.
std::optional<PrinterBed> find(const QString &nameOrId);

/// "250x210", "250 x 210" or "250×210" (millimetres, decimals allowed) as a size; false for
/// anything else, including sizes that are not usable.
bool parseSize(const QString &text, QSizeF *sizeMm);

/// A bed given by name (preset id or name, user bed name) or as XxY. False with a reason that
/// lists the known names when nothing matches.
bool resolve(const QString &spec, PrinterBed *bed, QString *error);

/// "250 x 210": each side with at most one decimal, trailing ".0" dropped.
QString sizeText(const QSizeF &sizeMm);
/// One length the same way: "5", "2.5".
QString lengthText(double mm);

} // namespace PrinterBeds
