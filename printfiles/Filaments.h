#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

class HeightMap;

/// One filament of a layered print: it is printed from the bottom of its start level up to the
/// level where the next filament starts. Level 1 is the base; the first filament starts there.
struct Filament
{
    QString name;
    QString color;      ///< "#RRGGBB", upper case
    int startLevel = 1;
    double densityGcm3 = 1.24; ///< g/cm³ (PLA unless said otherwise), for the weight to buy

    bool operator==(const Filament &other) const
    {
        return name == other.name && color == other.color && startLevel == other.startLevel
            && densityGcm3 == other.densityGcm3;
    }
    bool operator!=(const Filament &other) const { return !(*this == other); }
};

/// A filament change during a print: before the layer whose top is `zMm`, the printer swaps
/// to `filament`.
struct ColourSwap
{
    double zMm = 0;     ///< top of the first layer printed in the new filament
    int layer = 0;      ///< that layer's number, 1 for the first layer of the print
    int level = 0;      ///< the relief level that starts there
    Filament filament;
};

/// How a slicer must cut a relief into layers so that every level ends on a layer boundary:
/// every layer is the relief's layer height, except the first, which is thinner than the
/// base by a whole number of layers.
struct ReliefLayers
{
    double firstLayerMm = 0;
    double layerMm = 0;
    int layersBelowBase = 0; ///< layers from the first layer's top up to the base's top
};

namespace Filaments {

/// Largest number of filaments a list may have.
constexpr int MaxCount = 64;

/// True for "#RRGGBB" (either case).
bool isColor(const QString &text);

/// Checks a list against a relief of `levels` levels: at least one filament, non-empty names,
/// "#RRGGBB" colours, the first starting at level 1, start levels ascending without repeats
/// and at most `levels`. False with a reason naming the filament.
bool validate(const QList<Filament> &filaments, int levels, QString *error);

/// Densities a filament may have, g/cm³ (foams to metal-filled).
constexpr double MinDensity = 0.1;
constexpr double MaxDensity = 20.0;

/// Reads a JSON array of {"name", "color", "startLevel"} objects, each optionally with
/// "density" (g/cm³, 1.24 when absent), and validates it; colours come back upper case. False
/// with a reason for wrong types, unknown keys or invalid values.
bool fromJson(const QJsonValue &json, int levels, QList<Filament> *filaments, QString *error);
QJsonArray toJson(const QList<Filament> &filaments);

/// Four filaments from black to white whose start levels split the opaque pixels of `map` into
/// four groups of about the same size (fewer when the relief has fewer levels). Without a map,
/// or one without opaque pixels, the levels are split evenly.
QList<Filament> defaults(const HeightMap *map, int levels);

/// The layers for a relief whose level 1 is `baseMm` tall and each further level `layerMm`.
/// The first layer is at least 0.2 mm where the base allows.
ReliefLayers reliefLayers(double baseMm, double layerMm);

/// The swaps a part needs whose highest level is `maxLevel`: one per filament after the first
/// whose start level is at most `maxLevel`, at z = base + (start level - 1) * layer.
QList<ColourSwap> swaps(const QList<Filament> &filaments, double baseMm, double layerMm,
                        int maxLevel);

/// The filament printed at `level` (levels below 1 count as 1); null for an empty list.
const Filament *filamentForLevel(const QList<Filament> &filaments, int level);

/// A millimetre value for files and texts: rounded to 1e-6 and written without trailing
/// zeros ("0.92", "1.2", "3").
QString mmText(double mm);

} // namespace Filaments
