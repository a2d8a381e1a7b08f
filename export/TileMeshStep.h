#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

#include "export/PlatePackages.h"
#include "export/PrintFiles.h"
#include "export/TileExportSettings.h"
#include "geometry/GridLayout.h"
#include "host/LooseJob.h"
#include "host/MeshBuilder.h"
#include "host/MeshRecords.h"
#include "printfiles/ThreeMfWriter.h"

template<typename T>
class QPromise;
class PipelineContext;
class PluginHostInterface;

/// Turns one loaded and meshed tile into its STL: either the host's planned jobs write it
/// (given the tile's path, offsets, mesh id and border edges), or, without planned jobs, the
/// tile is meshed here and written as a binary STL. A tile wanted as 3MF only is meshed here
/// too (the host's jobs write STL files only); its plate in a plate package is copied from
/// its own package.
namespace TileMeshStep {

/// The host mesh library's operation that hands out a builder's mesh in ranges, looked up by
/// name once; null when the library has none.
libMesh::MeshRecordsFunction hostMeshRecords();

/// Values of one export run that every tile's mesh step reads; the two levels carry the
/// height levels of the first tiles over to the later ones.
struct RunValues
{
    int cols = 1;                ///< column count of the cut
    int rows = 1;                ///< row count of the cut
    float builderScalar = 0;     ///< host meshBuilderScalar()
    float optionsScalar = 0;     ///< host meshOptionsScalar()
    int globalMaxLevel = 0;      ///< highest level seen so far; updated by successful plans
    int adjustedLevel = 0;       ///< non-zero once a plan reported a new level
    quint64 lastMeshId = 0;      ///< the host's mesh id of the loaded tile
    QList<LooseJob> jobs;        ///< the export's planned jobs (empty: fallback)
    QString outputFolder;        ///< root of the export's outputs
    PrintFiles::Colours colours; ///< relief heights and filaments for the 3MF swaps
    /// Makes a tile's mesh in ranges for a 3MF written alone; null: the whole mesh is made.
    libMesh::MeshRecordsFunction meshRecords = hostMeshRecords();
    /// The project-wide 3MF that every written tile joins as a plate; null when not asked for.
    std::shared_ptr<PlatePackages::Writer> projectPackage;
    /// Why the last tile went without its underside label; empty when it has one or labels
    /// are off.
    QString labelNote;
    /// Why the tile just made has no mounting pockets although they were asked for.
    QString pocketNote;
    /// Volume the label and pockets took out of the tile just made, in mm^3.
    double undersideMm3 = 0;
    /// The seam keys of the export (null or not ok: none); each tile gets its slots.
    std::shared_ptr<const SeamKeys::Layout> seamKeys;
    /// Why the tile just made has none of its seam key slots although it should have.
    QString slotNote;
    /// Why the label and pockets could not be written into the tile's STL (the tile failed).
    QString labelFileError;
};

/// How a tile's mesh step ended.
enum class Result {
    PlanRan,         ///< the host ran the plan
    PlanFailed,      ///< the host's plan run reported an error
    FallbackWritten, ///< meshed here, STL written
    FallbackFailed,  ///< meshed here, but the STL could not be written
    NoHeightMap,     ///< the host had no height map for the tile
};

/// True for the two results after which the tile counts as done (and cancellation is checked).
inline bool succeeded(Result result)
{
    return result == Result::PlanRan || result == Result::FallbackWritten;
}

/// Mesh builder options for a tile: defaults, the options scalar and the bevel insets toward
/// the tile's neighbours (none in checkerboard mode, where every tile stands alone).
MeshBuilder::Options meshOptions(const TileExportSettings &settings,
                                 const GridLayout::TileInfo &tile, int cols, int rows,
                                 float optionsScalar);

/// Edges of the tile that get the host's border frame (1 left, 2 right, 4 bottom, 8 top);
/// 0 while the host border is off.
int borderEdgeMask(const TileExportSettings &settings, bool hostBorderEnabled,
                   const GridLayout::TileInfo &tile, int cols, int rows);

/// Millimetres per sample step of the tile's mesh along x and y: the tile's size over its
/// pixel counts, so the mesh spans exactly `sizeMm` (pixels may come out slightly non-square).
/// `detailMm` where a count or the size is unusable.
QSizeF meshScaleMm(const GridLayout::TileInfo &tile, quint64 xSamples, quint64 ySamples,
                   double detailMm);

/// outputFolder/STLs/name_WxH (whole millimetres), without extension.
QString outputBasePath(const QString &outputFolder, const QString &tileName,
                       const GridLayout::TileInfo &tile);

/// The per-tile keys handed to every planned job.
QJsonObject planObject(quint64 meshId, const GridLayout::TileInfo &tile,
                       const QString &outputBase, int borderEdges);

/// `base` with `overlay` merged in: nested objects merge key by key, anything else (arrays
/// included) is replaced by the overlay's value.
QJsonObject deepMerge(const QJsonObject &base, const QJsonObject &overlay);

/// The run's jobs, each bound to `context` with `plan` merged over its parameters.
QList<LooseJob> tileJobs(const QList<LooseJob> &jobs,
                         const std::shared_ptr<PipelineContext> &context,
                         const QJsonObject &plan);

/// `builder`'s mesh followed by `frame` (as Mesh::append() joins them) handed out in ranges,
/// made band by band by the host's mesh library (`make`) as they are asked for; null when the
/// library cannot (it has no such operation, or the builder's inputs are unusable).
std::unique_ptr<ThreeMf::MeshSource> streamedMesh(
    const MeshBuilder &builder, libMesh::Mesh frame, int threads,
    libMesh::MeshRecordsFunction make = hostMeshRecords());

/// Runs the mesh step for one tile on the worker thread and reports the tile index as
/// progress. Updates run.globalMaxLevel/adjustedLevel when a plan reports a new level.
/// `error` receives the reason of a failure.
Result run(QPromise<bool> &promise, PluginHostInterface &host, const TileExportSettings &settings,
           const GridLayout::TileInfo &tile, int tileIndex, const QString &tileName,
           const std::shared_ptr<PipelineContext> &context, RunValues &run,
           QString *error = nullptr);

} // namespace TileMeshStep
