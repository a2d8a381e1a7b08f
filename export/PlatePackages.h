#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "printfiles/ThreeMfWriter.h"

/// The plate packages of an export: every tile on a plate of its own, for OrcaSlicer and
/// Bambu Studio, whose 3MF loaders read plates, per-plate colour changes and per-object
/// settings only from packages they take for their own. At most 36 plates go into one
/// package; more tiles make several packages, numbered.
namespace PlatePackages {

/// The slicers the packages are for, as shown to the user.
QString slicersText();

/// How many packages `tiles` tiles need (0 for none).
int packageCount(int tiles);

/// File name of package `index` (0-based) of `count`: "<name>.plates.3mf" for a single one,
/// else "<name>.plates-1.3mf", "<name>.plates-2.3mf", ...
QString fileName(const QString &projectName, int index, int count);

/// The file names of all packages for `tiles` tiles.
QStringList fileNames(const QString &projectName, int tiles);

/// The "Application" metadata the loaders require of their own packages.
QString applicationTag();

/// Metadata/project_settings.config: the print-wide settings those slicers take from a
/// package (bed, first layer, layer height, nozzle, the first filament's colour), as JSON.
QByteArray projectSettings(const ThreeMf::PrintSetup &setup, const QString &firstColour);

/// `base` with what the plate packages add: the application tag and format version, the
/// relief's layer height on every object, the project settings, no PrusaSlicer settings.
ThreeMf::PrintSetup packageSetup(ThreeMf::PrintSetup base, const QString &firstColour);

/// Removes the plate packages an earlier export of `projectName` left in `outputFolder`
/// (regular files named like ours, never links or folders), so that none of them outlives
/// the packages that replace it; those named in `keep` stay. Returns the names removed.
QStringList removeEarlier(const QString &outputFolder, const QString &projectName,
                          const QStringList &keep = {});

/// One line for summaries: which packages were written, for which slicers and bed.
QString summaryText(const QStringList &paths, const QSizeF &bedMm);

/// Collects the tiles of one export into its plate packages. addPlate() may be called from
/// the worker thread while nothing else uses the writer.
class Writer
{
public:
    /// Packages for `plannedTiles` tiles, written into `outputFolder` (file names above).
    Writer(const ThreeMf::PrintSetup &setup, const QString &firstColour,
           const QString &outputFolder, const QString &projectName, int plannedTiles);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    /// Adds a tile as the next plate; a tile that cannot be added is remembered as a failure
    /// of its package, never dropped silently.
    void addPlate(const ThreeMf::MeshRef &mesh, const QString &name,
                  const QList<ThreeMf::ColourChange> &changes);
    /// The same for a mesh a tile's own package packed already: copied, not made again.
    void addPlate(std::shared_ptr<const ThreeMf::PackedMesh> mesh, const QString &name,
                  const QList<ThreeMf::ColourChange> &changes);

    struct Outcome
    {
        QStringList written;                           ///< paths of the packages written
        QList<std::pair<QString, QString>> failures;   ///< (path, reason)
    };
    /// Writes every package that has plates. The writer is spent afterwards.
    Outcome finish();

    int plateCount() const;
    QSizeF bedMm() const;

private:
    QString pathOf(int index) const;
    template<class Mesh>
    void add(Mesh &&mesh, const QString &name, const QList<ThreeMf::ColourChange> &changes);

    mutable QMutex m_mutex;
    ThreeMf::PrintSetup m_setup;
    QString m_outputFolder;
    QString m_projectName;
    int m_packageCount = 0;
    int m_plates = 0;
    std::vector<std::unique_ptr<ThreeMf::ProjectWriter>> m_writers;
    QList<std::pair<QString, QString>> m_failures;
};

} // namespace PlatePackages
