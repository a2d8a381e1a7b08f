/*
 * Works with the ordered filament list of a layered relief print. It checks a list, reads it from
 * and writes it to JSON, proposes a default list from a height map's level histogram, and turns a
 * list into the colour swaps a slicer needs. The functions share no state. fromJson runs validate
 * before it upper-cases colours, swaps takes its layer numbers from reliefLayers, and
 * filamentForLevel relies on the ascending start levels that validate enforces.
 */
#include "printfiles/Filaments.h"

#include "host/HeightMap.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Filaments {

namespace {

// Thinner first layers stick badly; thicker ones are fine as long as they end on a level.
constexpr double MinFirstLayerMm = 0.2;

// Stores the reason only when the caller asked for one and returns false, so every check can end
// in a single return.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

double round6(double mm)
{
    // Snaps a length to a millionth of a millimetre: 0.1 + 0.2 = 0.30000000000000004 becomes 0.3.
    return std::round(mm * 1e6) / 1e6;
}


} // namespace

bool isColor(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return re.match(text).hasMatch();
}

// The checks run per filament in order and the first failure returns, so only one reason is
// reported; filaments are numbered from 1 in the messages.
bool validate(const QList<Filament> &filaments, int levels, QString *error)
{
    if (filaments.isEmpty())
        return fail(error, QStringLiteral("the filament list is empty"));
    if (filaments.size() > MaxCount)
        return fail(error, QStringLiteral("%1 filaments; at most %2 are allowed")
                               .arg(filaments.size()).arg(MaxCount));
    for (int i = 0; i < filaments.size(); ++i) {
        const Filament &f = filaments[i];
        const QString which = QStringLiteral("filament %1").arg(i + 1);
        if (f.name.trimmed().isEmpty())
            return fail(error, which + QStringLiteral(": the name is empty"));
        if (!isColor(f.color))
            return fail(error, QStringLiteral("%1 (%2): colour \"%3\" is not #RRGGBB")
                                   .arg(which, f.name, f.color));
        if (i == 0 && f.startLevel != 1)
            return fail(error, QStringLiteral("%1 (%2): the first filament must start at level 1, "
                                              "not %3")
                                   .arg(which, f.name).arg(f.startLevel));
        if (f.startLevel < 1 || f.startLevel > levels)
            return fail(error, QStringLiteral("%1 (%2): start level %3 is outside 1 to %4")
                                   .arg(which, f.name).arg(f.startLevel).arg(levels));
        // Written as a negated range test so that a NaN density fails too.
        if (!(f.densityGcm3 >= MinDensity && f.densityGcm3 <= MaxDensity))
            return fail(error, QStringLiteral("%1 (%2): density %3 g/cm³ is outside %4 to %5")
                                   .arg(which, f.name)
                                   .arg(f.densityGcm3)
                                   .arg(MinDensity)
                                   .arg(MaxDensity));
        // Strictly ascending: starts 1, 5, 5 fail at filament 3.
        if (i > 0 && f.startLevel <= filaments[i - 1].startLevel)
            return fail(error, QStringLiteral("%1 (%2): start level %3 must be above the level "
                                              "%4 of the filament before it")
                                   .arg(which, f.name)
                                   .arg(f.startLevel)
                                   .arg(filaments[i - 1].startLevel));
    }
    return true;
}

bool fromJson(const QJsonValue &json, int levels, QList<Filament> *filaments, QString *error)
{
    if (!json.isArray())
        return fail(error, QStringLiteral("the filaments must be a JSON array of objects"));
    const QJsonArray array = json.toArray();
    if (array.size() > MaxCount)
        return fail(error, QStringLiteral("%1 filaments; at most %2 are allowed")
                               .arg(array.size()).arg(MaxCount));
    QList<Filament> list;
    for (int i = 0; i < array.size(); ++i) {
        const QString which = QStringLiteral("filament %1").arg(i + 1);
        if (!array[i].isObject())
            return fail(error, which + QStringLiteral(": not an object"));
        const QJsonObject o = array[i].toObject();
        // Any key besides the four known ones refuses the whole array, so a misspelt "startlevel"
        // is reported rather than ignored.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() != QLatin1String("name") && it.key() != QLatin1String("color")
                && it.key() != QLatin1String("startLevel")
                && it.key() != QLatin1String("density"))
                return fail(error, which + QStringLiteral(": unknown key \"%1\"").arg(it.key()));
        }
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue color = o.value(QStringLiteral("color"));
        const QJsonValue start = o.value(QStringLiteral("startLevel"));
        if (!name.isString())
            return fail(error, which + QStringLiteral(": \"name\" must be a text"));
        if (!color.isString())
            return fail(error, which + QStringLiteral(": \"color\" must be a text like "
                                                      "\"#F0F0F0\""));
        // A missing or non-numeric startLevel reads as NaN, which fails the whole-number test
        // because NaN never equals its floor. The 1e6 bound keeps the int conversion below in
        // range: 3.0 passes, 2.5 does not.
        const double level = start.toDouble(std::nan(""));
        if (!start.isDouble() || level != std::floor(level) || std::abs(level) > 1e6)
            return fail(error, which + QStringLiteral(": \"startLevel\" must be a whole number"));
        const QJsonValue density = o.value(QStringLiteral("density"));
        // An absent density keeps the struct's default, but an explicit null or a text is refused.
        if (!density.isUndefined() && !density.isDouble())
            return fail(error, which + QStringLiteral(": \"density\" must be a number (g/cm³)"));
        Filament f;
        if (density.isDouble())
            f.densityGcm3 = density.toDouble();
        f.name = name.toString();
        f.color = color.toString();
        f.startLevel = int(level);
        list.append(f);
    }
    // Checked before anything is stored, so on failure *filaments keeps its earlier content.
    if (!validate(list, levels, error))
        return false;
    for (Filament &f : list)
        f.color = f.color.toUpper();
    *filaments = list;
    return true;
}

QJsonArray toJson(const QList<Filament> &filaments)
{
    QJsonArray array;
    for (const Filament &f : filaments) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), f.name);
        o.insert(QStringLiteral("color"), f.color);
        o.insert(QStringLiteral("startLevel"), f.startLevel);
        o.insert(QStringLiteral("density"), f.densityGcm3);
        array.append(o);
    }
    return array;
}

QList<Filament> defaults(const HeightMap *map, int levels)
{
    // Filaments makers keep on the shelf, dark to light.
    static const char *const kNames[] = {"Black", "Dark Grey", "Light Grey", "White"};
    static const char *const kColors[] = {"#101010", "#606060", "#B0B0B0", "#F0F0F0"};
    levels = std::max(1, levels);
    const int count = std::min(4, levels);

    // Pixels per level; the start levels sit at the quarters of the opaque pixels.
    std::vector<qint64> histogram(size_t(levels) + 1, 0);
    qint64 opaque = 0;
    if (map && !map->isNull()) {
        for (uint16_t level : map->levels()) {
            if (level > 0) {
                // Level 0 is transparent and not counted; levels above `levels` land in the top
                // bin.
                ++histogram[std::min<size_t>(level, size_t(levels))];
                ++opaque;
            }
        }
    }
    std::vector<int> starts{1};
    for (int k = 1; k < count; ++k) {
        int start = 0;
        if (opaque > 0) {
            // The level of the first pixel of quarter k, pixels sorted by level.
            const qint64 wanted = (opaque * k + count - 1) / count;
            qint64 seen = 0;
            for (int level = 1; level <= levels; ++level) {
                seen += histogram[size_t(level)];
                // If no running count exceeds wanted, as with a single opaque pixel (wanted 1),
                // start stays 0 and the clamp below lifts it.
                if (seen > wanted) {
                    start = level;
                    break;
                }
            }
        } else {
            // Even split: 10 levels give 1 + lround(2.5) = 4, then 6, then 1 + lround(7.5) = 9.
            start = 1 + int(std::lround(double(k) * levels / count));
        }
        // Every filament keeps at least one level of its own; the rest fit above.
        start = std::max(start, starts.back() + 1);
        // Leaves one level for each later filament: with 4 levels and 4 filaments the starts
        // become 1, 2, 3, 4.
        start = std::min(start, levels - (count - 1 - k));
        starts.push_back(start);
    }

    QList<Filament> list;
    for (int k = 0; k < count; ++k) {
        // Spreads fewer filaments over the four shades. Three filaments take shades 0, 1 and 3
        // (Black, Dark Grey, White), two take Black and White, and one takes Black.
        const int shade = count == 4 ? k : k * 3 / std::max(1, count - 1);
        Filament f;
        f.name = QString::fromLatin1(kNames[shade]);
        f.color = QString::fromLatin1(kColors[shade]);
        f.startLevel = starts[size_t(k)];
        list.append(f);
    }
    return list;
}

ReliefLayers reliefLayers(double baseMm, double layerMm)
{
    ReliefLayers layers;
    layers.layerMm = round6(layerMm);
    if (!(layerMm > 0) || !(baseMm > 0)) {
        layers.firstLayerMm = round6(std::max(0.0, baseMm));
        return layers;
    }
    int below = 0;
    if (baseMm > MinFirstLayerMm)
        below = int(std::floor((baseMm - MinFirstLayerMm) / layerMm + 1e-9));
    layers.layersBelowBase = below;
    layers.firstLayerMm = round6(baseMm - below * layerMm);
    return layers;
}

QList<ColourSwap> swaps(const QList<Filament> &filaments, double baseMm, double layerMm,
                        int maxLevel)
{
    const ReliefLayers layers = reliefLayers(baseMm, layerMm);
    QList<ColourSwap> list;
    for (int i = 1; i < filaments.size(); ++i) {
        const Filament &f = filaments[i];
        // A filament that starts above the part's highest level never prints in it.
        if (f.startLevel < 2 || f.startLevel > maxLevel)
            continue;
        ColourSwap swap;
        swap.level = f.startLevel;
        // z is the top of the start level. With base 1.0, layer 0.28 and 2 layers below, start
        // level 3 gives z 1.56 on layer 1 + 2 + 2 = 5.
        swap.zMm = round6(baseMm + (f.startLevel - 1) * layerMm);
        swap.layer = 1 + layers.layersBelowBase + (f.startLevel - 1);
        swap.filament = f;
        list.append(swap);
    }
    return list;
}

const Filament *filamentForLevel(const QList<Filament> &filaments, int level)
{
    const Filament *found = filaments.isEmpty() ? nullptr : &filaments.first();
    for (const Filament &f : filaments) {
        // Keeps the last filament whose start is at or below the level, so the result depends on
        // ascending starts: starts 1, 4, 7 and level 5 give the second.
        if (f.startLevel <= std::max(1, level))
            found = &f;
    }
    return found;
}

QString mmText(double mm)
{
    return QString::number(round6(mm), 'g', 12);
}

} // namespace Filaments
