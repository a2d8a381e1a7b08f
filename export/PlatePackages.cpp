#include "export/PlatePackages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "printfiles/Filaments.h"

namespace PlatePackages {

namespace {

// The loaders take a package as their own only when "Application" starts with
// "BambuStudio-" and a version. Bambu Studio loads the settings of files whose major version
// is not above its own, and OrcaSlicer versions that compare it require the same major
// version as theirs: 2 fits every Bambu Studio 2 and OrcaSlicer 2.
const char *const kFormatVersion = "02.00.00.00";

// Nozzle of the project settings: Bambu Studio keeps a package's settings only when they
// name a known printer or carry a nozzle it can check. The common 0.4 mm nozzle.
const char *const kNozzleMm = "0.4";

QString point(double x, double y)
{
    return Filaments::mmText(x) + QLatin1Char('x') + Filaments::mmText(y);
}

} // namespace

QString slicersText()
{
    return QStringLiteral("OrcaSlicer and Bambu Studio");
}

int packageCount(int tiles)
{
    return tiles <= 0 ? 0 : (tiles + ThreeMf::MaxPlates - 1) / ThreeMf::MaxPlates;
}

QString fileName(const QString &projectName, int index, int count)
{
    if (count <= 1)
        return projectName + QStringLiteral(".plates.3mf");
    return projectName + QStringLiteral(".plates-%1.3mf").arg(index + 1);
}

QStringList fileNames(const QString &projectName, int tiles)
{
    QStringList names;
    const int count = packageCount(tiles);
    for (int i = 0; i < count; ++i)
        names.append(fileName(projectName, i, count));
    return names;
}

QString applicationTag()
{
    return QStringLiteral("BambuStudio-") + QLatin1String(kFormatVersion);
}

QByteArray projectSettings(const ThreeMf::PrintSetup &setup, const QString &firstColour)
{
    const double w = setup.bedMm.width();
    const double d = setup.bedMm.height();
    // Every value is text (or a list of texts), as the slicers write their own.
    QJsonObject json{
        {QStringLiteral("name"), QStringLiteral("project_settings")},
        {QStringLiteral("from"), QStringLiteral("project")},
        {QStringLiteral("version"), QLatin1String(kFormatVersion)},
        {QStringLiteral("printer_technology"), QStringLiteral("FFF")},
        {QStringLiteral("printable_area"),
         QJsonArray{point(0, 0), point(w, 0), point(w, d), point(0, d)}},
        {QStringLiteral("nozzle_diameter"), QJsonArray{QLatin1String(kNozzleMm)}},
        {QStringLiteral("filament_colour"),
         QJsonArray{firstColour.isEmpty() ? QStringLiteral("#F0F0F0") : firstColour}},
    };
    if (setup.layerMm > 0)
        json.insert(QStringLiteral("layer_height"), Filaments::mmText(setup.layerMm));
    if (setup.firstLayerMm > 0)
        json.insert(QStringLiteral("initial_layer_print_height"),
                    Filaments::mmText(setup.firstLayerMm));
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

ThreeMf::PrintSetup packageSetup(ThreeMf::PrintSetup base, const QString &firstColour)
{
    base.application = applicationTag();
    base.modelMetadata = {{QStringLiteral("BambuStudio:3mfVersion"), QStringLiteral("1")}};
    base.objectSettings.clear();
    // Per object, because these loaders read the layer height of every object whatever else
    // they make of the package.
    if (base.layerMm > 0)
        base.objectSettings.append({QStringLiteral("layer_height"),
                                    Filaments::mmText(base.layerMm)});
    base.extraEntries = {{QStringLiteral("Metadata/project_settings.config"),
                          projectSettings(base, firstColour)}};
    base.withoutPrusaSettings = true;
    return base;
}

QStringList removeEarlier(const QString &outputFolder, const QString &projectName,
                          const QStringList &keep)
{
    const QRegularExpression ours(QStringLiteral("\\A%1\\.plates(?:-[1-9][0-9]*)?\\.3mf\\z")
                                      .arg(QRegularExpression::escape(projectName)));
    QStringList removed;
    const QDir dir(outputFolder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !ours.match(entry.fileName()).hasMatch()
            || keep.contains(entry.fileName()))
            continue;
        if (QFile::remove(entry.filePath()))
            removed.append(entry.fileName());
    }
    return removed;
}

QString summaryText(const QStringList &paths, const QSizeF &bedMm)
{
    QStringList names;
    for (const QString &path : paths)
        names.append(QDir::toNativeSeparators(path));
    return QStringLiteral("Plate packages for %1 (one plate per tile, laid out for a %2 x %3 mm "
                          "bed; choose a printer with that bed): %4")
        .arg(slicersText(), Filaments::mmText(bedMm.width()), Filaments::mmText(bedMm.height()),
             names.join(QStringLiteral(", ")));
}

Writer::Writer(const ThreeMf::PrintSetup &setup, const QString &firstColour,
               const QString &outputFolder, const QString &projectName, int plannedTiles)
    : m_setup(packageSetup(setup, firstColour)), m_outputFolder(outputFolder),
      m_projectName(projectName), m_packageCount(std::max(1, packageCount(plannedTiles)))
{
}

Writer::~Writer() = default;

QString Writer::pathOf(int index) const
{
    // More plates than planned (never expected) still get a name of their own.
    const int count = std::max(m_packageCount, index + 1);
    return QDir(m_outputFolder).filePath(fileName(m_projectName, index, count));
}

void Writer::addPlate(const ThreeMf::MeshRef &mesh, const QString &name,
                      const QList<ThreeMf::ColourChange> &changes)
{
    add(mesh, name, changes);
}

void Writer::addPlate(std::shared_ptr<const ThreeMf::PackedMesh> mesh, const QString &name,
                      const QList<ThreeMf::ColourChange> &changes)
{
    add(std::move(mesh), name, changes);
}

template<class Mesh>
void Writer::add(Mesh &&mesh, const QString &name, const QList<ThreeMf::ColourChange> &changes)
{
    QMutexLocker lock(&m_mutex);
    const int index = m_plates / ThreeMf::MaxPlates;
    while (int(m_writers.size()) <= index)
        m_writers.push_back(std::make_unique<ThreeMf::ProjectWriter>(m_setup));
    QString error;
    if (m_writers[size_t(index)]->addPlate(std::forward<Mesh>(mesh), name, changes, &error)) {
        ++m_plates;
        return;
    }
    m_failures.append({pathOf(index),
                       QStringLiteral("the tile %1 is not in it: %2").arg(name, error)});
}

Writer::Outcome Writer::finish()
{
    QMutexLocker lock(&m_mutex);
    Outcome outcome;
    outcome.failures = m_failures;
    for (size_t i = 0; i < m_writers.size(); ++i) {
        ThreeMf::ProjectWriter &writer = *m_writers[i];
        if (writer.plateCount() == 0)
            continue;
        const QString path = pathOf(int(i));
        QString error;
        if (writer.finish(path, &error))
            outcome.written.append(path);
        else
            outcome.failures.append({path, error});
    }
    m_writers.clear();
    return outcome;
}

int Writer::plateCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_plates;
}

QSizeF Writer::bedMm() const
{
    return m_setup.bedMm;
}

} // namespace PlatePackages
