#pragma once

#include "host/Mesh.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/// 3MF packages of relief prints, ready for the slicer: the mesh centred on the bed, the print
/// settings that make every relief level end on a layer, and the filament changes in the forms
/// PrusaSlicer and OrcaSlicer / Bambu Studio read.
///
/// Packages are zip files written with libzip through a temporary file renamed into place; an
/// earlier file under the same name stays as it was when a write fails. The model XML is made
/// in chunks on worker threads, deflated chunk by chunk (ISA-L where the build has it, else
/// zlib) and handed to the zip as it is made, so no second copy of a mesh is held in memory.
/// Where a part's deflated mesh lies in its package can be noted (a PackedMesh), so that a
/// plate package copies it from there as it is. An entry that may grow above 4 GiB gets
/// ZIP64 records; every other entry is a plain ZIP entry. Names that XML cannot hold are
/// refused, and a document the XML writer could not write fails the package.
namespace ThreeMf {

/// A filament change at the layer whose top is `zMm`.
struct ColourChange
{
    double zMm = 0;
    QString color;  ///< "#RRGGBB"
    QString name;   ///< filament name, used in pause messages
};

/// What the slicer needs besides the mesh.
struct PrintSetup
{
    QSizeF bedMm = QSizeF(250, 210);
    double layerMm = 0;       ///< layer height; 0 leaves the slicer's own
    double firstLayerMm = 0;  ///< first layer height; 0 leaves the slicer's own
    bool pause = false;       ///< pause for a manual change instead of a colour change
    QString application = QStringLiteral("Grandloom");
    /// Further model metadata after "Application" (name, text), e.g. a reader's format version.
    QList<std::pair<QString, QString>> modelMetadata;
    /// Settings of every object of a plate package (Metadata/model_settings.config), as
    /// key/value pairs after the object's name and extruder, e.g. {"layer_height", "0.08"}.
    QList<std::pair<QString, QString>> objectSettings;
    /// Further package entries of a plate package: (name in the zip, bytes), e.g. a slicer's
    /// project settings. The names must not be those the writer makes itself.
    QList<std::pair<QString, QByteArray>> extraEntries;
    /// Leaves out Metadata/Slic3r_PE.config, for packages that are not meant for PrusaSlicer.
    bool withoutPrusaSettings = false;
};

/// A mesh as two arrays: xyz per vertex, three indices per triangle (counter-clockwise from
/// outside). The arrays are read, never copied.
struct MeshRef
{
    const libMesh::FloatArray *vertices = nullptr;
    const libMesh::IndexArray *indices = nullptr;
};

/// A mesh handed out in ranges as it is written, for a mesh made as it goes instead of held:
/// the writer asks for each range of vertices and of triangles once, in order or not, from
/// several threads at once. The package is the one writePart() writes for arrays holding the
/// same records.
class MeshSource
{
public:
    virtual ~MeshSource() = default;
    virtual uint64_t vertexCount() const = 0;
    virtual uint64_t triangleCount() const = 0;
    /// Smallest x, y, z, then largest x, y, z of the vertices.
    virtual void bounds(float box[6]) const = 0;
    /// Vertices [first, first + count), xyz each; false when they cannot be made.
    virtual bool vertices(uint64_t first, uint64_t count, float *out) const = 0;
    /// Triangles [first, first + count), three indices each; false when they cannot be made.
    virtual bool triangles(uint64_t first, uint64_t count, uint32_t *out) const = 0;
};

/// A part's vertices and triangles as deflated model XML, where a package wrote them (the
/// part's own package, or a temporary file), so that a plate package copies them instead of
/// making them again.
struct PackedMesh;

/// Largest number of plates of a project package.
constexpr int MaxPlates = 36;

/// Why `text` cannot be written into an XML document (a lone surrogate, a control character
/// other than tab, line feed and carriage return, U+FFFE or U+FFFF), or empty when it can.
QString xmlTextProblem(const QString &text);

/// Writes one part: `mesh` named `name`, centred on the bed and resting on it, with its colour
/// changes. False with the reason for an empty or broken mesh or a failed write. With
/// `packed`, where the package holds the part's deflated mesh is noted there for
/// ProjectWriter, which copies the mesh out of the package: the package must stay where and
/// as it is until then (one moved or changed fails the project package instead of going into
/// it). Null when it could not be noted; the package is written all the same.
bool writePart(const QString &path, const MeshRef &mesh, const QString &name,
               const QList<ColourChange> &changes, const PrintSetup &setup,
               QString *error = nullptr, std::shared_ptr<const PackedMesh> *packed = nullptr);

/// The same for a mesh handed out by `mesh`; a range it cannot make, a coordinate that is not
/// a number or an index past its vertices fails the package.
bool writePart(const QString &path, const MeshSource &mesh, const QString &name,
               const QList<ColourChange> &changes, const PrintSetup &setup,
               QString *error = nullptr, std::shared_ptr<const PackedMesh> *packed = nullptr);

/// A package with one plate per part, collected part by part: each part's mesh is formatted
/// and deflated once, into a temporary file, as it is added (or found in the part's own
/// package that writePart() wrote), so the meshes need not stay in memory until the end, and
/// finish() copies them.
class ProjectWriter
{
public:
    explicit ProjectWriter(const PrintSetup &setup);
    ~ProjectWriter();
    ProjectWriter(const ProjectWriter &) = delete;
    ProjectWriter &operator=(const ProjectWriter &) = delete;

    /// Adds the next plate; false when the plates are full or the mesh cannot be written.
    bool addPlate(const MeshRef &mesh, const QString &name, const QList<ColourChange> &changes,
                  QString *error = nullptr);
    /// The same for a mesh writePart() packed already: copied, not made again.
    bool addPlate(std::shared_ptr<const PackedMesh> mesh, const QString &name,
                  const QList<ColourChange> &changes, QString *error = nullptr);
    int plateCount() const;
    /// Writes the package; false with the reason. The writer is spent afterwards.
    bool finish(const QString &path, QString *error = nullptr);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/// Origin of plate `index` (0-based) among `plates` plates of `bedMm` beds laid side by side.
QPointF plateOrigin(int index, int plates, const QSizeF &bedMm);

} // namespace ThreeMf
