#pragma once

// A 3MF package as OrcaSlicer's and Bambu Studio's 3MF loaders and platers see it, read after
// their sources (src/libslic3r/Format/bbs_3mf.cpp, the plater's 3MF load path and the tool
// ordering that applies custom G-codes): which files they read, what they take from them, and
// whether the colour changes reach the slicing.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

#include "ThreeMfFile.h"

struct LoaderChange
{
    double topZ = 0;
    int type = -1; ///< 0 colour change, 1 pause
    int extruder = 0;
    QString color;
    QString extra;
};

struct LoaderPlate
{
    int id = 0;
    QString name;
    QList<int> objectIds;
    QList<LoaderChange> changes;
    QString mode;
};

struct LoaderObject
{
    int id = 0;
    QString name;
    QMap<QString, QString> settings; ///< per-object settings (model_settings.config)
    QRectF footprint;                ///< where it stands once placed by its build item
    double minZ = 0;
};

struct SlicerLoaderView
{
    QString error;            ///< a reason the loader would fail the whole load
    QString application;
    bool ownPackage = false;  ///< "Application" passes the gate
    int versionMajor = -1;
    QString formatVersion;    ///< BambuStudio:3mfVersion
    bool configRead = false;  ///< the loader reads project settings and custom G-codes
    QJsonObject projectSettings;
    QMap<int, LoaderObject> objects;
    QMap<int, LoaderPlate> plates;
    QStringList entries;

    /// Bambu Studio (major version `appMajor`) keeps the project settings, the plates and
    /// their colour changes: its own package, not newer than itself, with settings that name
    /// a printer or carry a nozzle it can check.
    bool bambuKeepsConfig(int appMajor) const
    {
        if (!ownPackage || !configRead || versionMajor > appMajor || projectSettings.isEmpty())
            return false;
        if (!projectSettings.value("printer_model").toString().isEmpty())
            return true;
        const QJsonArray nozzles = projectSettings.value("nozzle_diameter").toArray();
        if (nozzles.isEmpty() || nozzles.first().toString().toDouble() <= 0)
            return false;
        return nozzles.size() == 1
            || projectSettings.value("extruder_type").toArray().size() == nozzles.size();
    }

    /// OrcaSlicer keeps them for its own package with project settings it can import.
    bool orcaKeepsConfig() const
    {
        return ownPackage && configRead && !projectSettings.isEmpty();
    }

    /// The changes the slicing applies on plate `id` with `filaments` filaments in the
    /// project. A plate holds one object printed with filament 1, so the printer's mode is
    /// single-extruder (one filament) or "multi as single", never multi-extruder; colour
    /// changes are ignored when the package says multi-extruder, and otherwise kept in
    /// single-extruder mode or for a filament that prints. Pauses are always kept.
    QList<LoaderChange> appliedChanges(int id, int filaments = 1) const
    {
        QList<LoaderChange> applied;
        const LoaderPlate plate = plates.value(id);
        const bool ignoreColourChanges = plate.mode != QLatin1String("SingleExtruder")
            && plate.mode != QLatin1String("MultiAsSingle");
        for (const LoaderChange &c : plate.changes) {
            if (c.type == 1)
                applied.append(c);
            else if (c.type == 0 && !ignoreColourChanges
                     && (filaments == 1 || c.extruder == 1))
                applied.append(c);
        }
        return applied;
    }
};

/// Origin of plate `index` among `plates` plates of a `bed` bed, as the slicers lay them out.
inline QPointF slicerPlateOrigin(int index, int plates, const QSizeF &bed)
{
    const int cols = std::max(1, int(std::ceil(std::sqrt(double(plates)))));
    return QPointF((index % cols) * bed.width() * 1.2, -(index / cols) * bed.height() * 1.2);
}

inline SlicerLoaderView readAsSlicerLoader(const QString &path)
{
    SlicerLoaderView view;
    const ThreeMfFile file = readThreeMf(path);
    if (!file.ok) {
        view.error = file.error;
        return view;
    }
    view.entries = file.entries.keys();

    // The start part named by the package relationships.
    QString startPart;
    QXmlStreamReader rels(file.entries.value("_rels/.rels"));
    while (!rels.atEnd()) {
        if (rels.readNext() == QXmlStreamReader::StartElement && rels.name() == QLatin1String("Relationship")) {
            const QString type = rels.attributes().value("Type").toString();
            if (type.startsWith("http://schemas.microsoft.com/3dmanufacturing/")
                && type.endsWith("3dmodel") && startPart.isEmpty())
                startPart = rels.attributes().value("Target").toString();
        }
    }
    if (startPart.startsWith('/'))
        startPart.remove(0, 1);
    if (!file.entries.contains(startPart)) {
        view.error = "no start part";
        return view;
    }

    // Model metadata: the gate.
    QXmlStreamReader model(file.entries.value(startPart));
    while (!model.atEnd()) {
        if (model.readNext() != QXmlStreamReader::StartElement || model.name() != QLatin1String("metadata"))
            continue;
        const QString name = model.attributes().value("name").toString();
        const QString text = model.readElementText();
        if (name == "Application")
            view.application = text;
        else if (name == "BambuStudio:3mfVersion")
            view.formatVersion = text;
    }
    static const QRegularExpression gate(
        R"(^(?:BambuStudio|OrcaSlicer)-(\d+)\.(\d+)\.(\d+)(?:\.(\d+))?$)");
    const QRegularExpressionMatch m = gate.match(view.application);
    view.ownPackage = m.hasMatch();
    if (view.ownPackage)
        view.versionMajor = m.captured(1).toInt();
    view.configRead = view.ownPackage;

    // Objects placed by their build items (translation only).
    for (int i = 0; i < file.objects.size() && i < file.transforms.size(); ++i) {
        const ThreeMfObject &o = file.objects[i];
        const QStringList t = file.transforms[i].split(' ');
        double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::max()};
        double hi[3] = {std::numeric_limits<double>::lowest(),
                        std::numeric_limits<double>::lowest(),
                        std::numeric_limits<double>::lowest()};
        for (size_t v = 0; v + 2 < o.vertices.size(); v += 3)
            for (int k = 0; k < 3; ++k) {
                const double c = o.vertices[v + size_t(k)] + t.value(9 + k).toDouble();
                lo[k] = std::min(lo[k], c);
                hi[k] = std::max(hi[k], c);
            }
        LoaderObject object;
        object.id = o.id;
        object.name = o.name;
        object.footprint = QRectF(QPointF(lo[0], lo[1]), QPointF(hi[0], hi[1]));
        object.minZ = lo[2];
        view.objects.insert(o.id, object);
    }

    // Metadata/model_settings.config: read whatever "Application" says.
    QXmlStreamReader settings(file.entries.value("Metadata/model_settings.config"));
    int object = -1;
    LoaderPlate *plate = nullptr;
    int instanceObject = -1;
    int instanceId = -1;
    bool inInstance = false;
    while (!settings.atEnd()) {
        const auto token = settings.readNext();
        const QStringView name = settings.name();
        if (token == QXmlStreamReader::StartElement) {
            const auto a = settings.attributes();
            if (name == QLatin1String("object")) {
                object = a.value("id").toInt();
                if (!view.objects.contains(object))
                    view.error = QString("model_settings.config names object %1").arg(object);
            } else if (name == QLatin1String("plate")) {
                plate = new LoaderPlate;
            } else if (name == QLatin1String("model_instance")) {
                inInstance = true;
                instanceObject = instanceId = -1;
            } else if (name == QLatin1String("metadata")) {
                const QString key = a.value("key").toString();
                const QString value = a.value("value").toString();
                if (plate) {
                    if (key == "plater_id")
                        plate->id = value.toInt();
                    else if (key == "plater_name")
                        plate->name = value;
                    else if (inInstance && key == "object_id")
                        instanceObject = value.toInt();
                    else if (inInstance && key == "instance_id")
                        instanceId = value.toInt();
                } else if (object >= 0) {
                    view.objects[object].settings.insert(key, value);
                } else {
                    // Outside an object and a plate the loader stops: the package fails.
                    view.error = "metadata outside an object or plate";
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (name == QLatin1String("object")) {
                object = -1;
            } else if (name == QLatin1String("model_instance")) {
                if (plate && instanceObject >= 0 && instanceId >= 0)
                    plate->objectIds.append(instanceObject);
                inInstance = false;
            } else if (name == QLatin1String("plate") && plate) {
                if (view.plates.contains(plate->id))
                    view.error = "two plates with one id";
                view.plates.insert(plate->id, *plate);
                delete plate;
                plate = nullptr;
            }
        }
    }
    delete plate;
    if (settings.hasError() && view.ownPackage)
        view.error = "model_settings.config: " + settings.errorString();
    for (auto it = view.plates.constBegin(); it != view.plates.constEnd(); ++it) {
        if (it.key() < 1 || it.key() > view.plates.size())
            view.error = "invalid plate index";
    }

    if (!view.configRead)
        return view;

    // Metadata/project_settings.config (JSON).
    if (file.entries.contains("Metadata/project_settings.config")) {
        QJsonParseError parse;
        const QJsonDocument json =
            QJsonDocument::fromJson(file.entries.value("Metadata/project_settings.config"), &parse);
        if (parse.error != QJsonParseError::NoError || !json.isObject())
            view.error = "project_settings.config: " + parse.errorString();
        else
            view.projectSettings = json.object();
    }

    // Metadata/custom_gcode_per_layer.xml: every attribute the loader asks for must be there.
    QXmlStreamReader gcodes(file.entries.value("Metadata/custom_gcode_per_layer.xml"));
    int plateId = -1;
    QList<LoaderChange> changes;
    QString mode;
    bool rootSeen = false;
    while (!gcodes.atEnd()) {
        const auto token = gcodes.readNext();
        const QStringView name = gcodes.name();
        if (token == QXmlStreamReader::StartElement) {
            const auto a = gcodes.attributes();
            if (!rootSeen) {
                rootSeen = true;
                if (name != QLatin1String("custom_gcodes_per_layer"))
                    break;
            } else if (name == QLatin1String("plate")) {
                plateId = -1;
                changes.clear();
                mode.clear();
            } else if (name == QLatin1String("plate_info")) {
                plateId = a.value("id").toInt();
            } else if (name == QLatin1String("mode")) {
                mode = a.value("value").toString();
            } else if (name == QLatin1String("layer")) {
                for (const char *key : {"top_z", "extruder", "color", "type", "extra"}) {
                    if (!a.hasAttribute(QLatin1String(key)))
                        view.error = QString("a layer without \"%1\"").arg(key);
                }
                changes.append({a.value("top_z").toDouble(), a.value("type").toInt(),
                                a.value("extruder").toInt(), a.value("color").toString(),
                                a.value("extra").toString()});
            }
        } else if (token == QXmlStreamReader::EndElement && name == QLatin1String("plate")) {
            if (plateId >= 1) {
                view.plates[plateId].id = plateId;
                view.plates[plateId].changes = changes;
                view.plates[plateId].mode = mode;
            }
        }
    }
    if (gcodes.hasError())
        view.error = "custom_gcode_per_layer.xml: " + gcodes.errorString();
    return view;
}
