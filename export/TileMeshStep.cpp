#include "export/TileMeshStep.h"

#include <QDebug>
#include <QFile>
#include <QPromise>
#include <QSize>
#include <QThread>
#include <QVariant>

#include <cmath>

#include "host/BorderMeshUtil.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/PipelineContext.h"
#include "host/PluginHostInterface.h"
#include "host/StlWriter.h"
#include "printfiles/StlReader.h"
#include "printfiles/ThreeMfWriter.h"
#include "export/ExportLogging.h"
#include "export/TileLabelStep.h"

#include <functional>

namespace TileMeshStep {

MeshBuilder::Options meshOptions(const TileExportSettings &settings,
                                 const GridLayout::TileInfo &tile, int cols, int rows,
                                 float optionsScalar)
{
    MeshBuilder::Options options;
    options.optionsScalar = optionsScalar;
    // Checkerboard tiles are printed apart from each other: no neighbour to bevel toward.
    if (settings.checkerboard() || !settings.bevelEnabled)
        return options;

    const float bevel = float(settings.bevelUnits);
    if (tile.col > 0)
        options.insetLeft = bevel;
    if (tile.col < cols - 1)
        options.insetRight = -bevel;
    if (tile.row < rows - 1)
        options.insetBelow = -bevel;
    if (tile.row > 0)
        options.insetAbove = bevel;
    return options;
}

int borderEdgeMask(const TileExportSettings &settings, bool hostBorderEnabled,
                   const GridLayout::TileInfo &tile, int cols, int rows)
{
    if (!hostBorderEnabled)
        return 0;
    if (settings.checkerboard())
        return settings.checkerBordersEnabled ? 15 : 0;

    // Only the outer edges of the assembled print get the frame.
    int mask = 0;
    if (tile.col == 0)
        mask += libMesh::BorderMeshUtil::Left;
    if (tile.col == cols - 1)
        mask += libMesh::BorderMeshUtil::Right;
    if (tile.row == rows - 1)
        mask += libMesh::BorderMeshUtil::Bottom;
    if (tile.row == 0)
        mask += libMesh::BorderMeshUtil::Top;
    return mask;
}

QSizeF meshScaleMm(const GridLayout::TileInfo &tile, quint64 xSamples, quint64 ySamples,
                   double detailMm)
{
    const auto scale = [detailMm](double mm, quint64 samples) {
        const double steps = samples > 1 ? double(samples - 1) : 0.0;
        const double s = steps > 0 ? mm / steps : 0.0;
        return std::isfinite(s) && s > 0 ? s : detailMm;
    };
    return QSizeF(scale(tile.sizeMm.width(), xSamples), scale(tile.sizeMm.height(), ySamples));
}

QString outputBasePath(const QString &outputFolder, const QString &tileName,
                       const GridLayout::TileInfo &tile)
{
    const QSize mm = tile.sizeMm.toSize();
    return outputFolder + QStringLiteral("/STLs/") + tileName
        + QStringLiteral("_%1x%2").arg(mm.width()).arg(mm.height());
}

QJsonObject planObject(quint64 meshId, const GridLayout::TileInfo &tile,
                       const QString &outputBase, int borderEdges)
{
    QJsonObject plan;
    plan.insert(QStringLiteral("meshId"), QString::number(meshId));
    plan.insert(QStringLiteral("x_offset"), tile.xOffsetMm);
    plan.insert(QStringLiteral("y_offset"), tile.yOffsetMm);
    plan.insert(QStringLiteral("output_file"), outputBase);
    plan.insert(QStringLiteral("border_edges"), borderEdges);
    return plan;
}

QJsonObject deepMerge(const QJsonObject &base, const QJsonObject &overlay)
{
    QJsonObject result = base;
    for (auto it = overlay.constBegin(); it != overlay.constEnd(); ++it) {
        const auto existing = result.constFind(it.key());
        if (existing != result.constEnd() && existing->isObject() && it->isObject())
            result.insert(it.key(), deepMerge(existing->toObject(), it->toObject()));
        else
            result.insert(it.key(), it.value());
    }
    return result;
}

QList<LooseJob> tileJobs(const QList<LooseJob> &jobs,
                         const std::shared_ptr<PipelineContext> &context,
                         const QJsonObject &plan)
{
    QList<LooseJob> result = jobs;
    for (LooseJob &job : result) {
        job.context = context;
        job.params = deepMerge(job.params, plan);
    }
    return result;
}

namespace {

Result runPlan(PluginHostInterface &host, const std::shared_ptr<HeightMap> &heightMap,
               const QList<LooseJob> &jobs, const std::shared_ptr<PipelineContext> &context,
               RunValues &run, QString *error)
{
    context->setHeightmap(heightMap);
    QString planError;
    if (!host.runPlan(jobs, context.get(), &planError)) {
        qCWarning(lcExport).noquote() << "Grandloom: Failed to run plan with Error: " + planError;
        if (error)
            *error = planError;
        return Result::PlanFailed;
    }

    // The first tile's plan fixes the export's level range; later tiles reuse it so that all
    // tiles share the same heights and colour swaps.
    const QVariant level = context->property("globalMaxLevel");
    if (level.isValid()) {
        const int value = level.toInt();
        if (value > 0 && value != run.globalMaxLevel) {
            run.globalMaxLevel = value;
            run.adjustedLevel = value;
        }
    }
    return Result::PlanRan;
}

// The tile's mesh as the fallback writes it: the relief and, where the host frames it, the
// border bars.
libMesh::Mesh tileMesh(PluginHostInterface &host, const QSizeF &scale,
                       const GridLayout::TileInfo &tile, int mask,
                       const std::shared_ptr<DualHeightMap> &dual, const MeshBuilder &builder)
{
    libMesh::Mesh mesh = builder.generateMesh();
    if (host.borderEnabled() && mask != 0) {
        // Sample counts are pixel counts + 1; the footprint spans count - 1 pixels, which is
        // the tile's size at the mesh's scale.
        const double xSteps = double(dual->xCount > 0 ? dual->xCount - 1 : 0);
        const double ySteps = double(dual->yCount > 0 ? dual->yCount - 1 : 0);
        const float widthMm = float(scale.width() * xSteps);
        const float heightMm = float(scale.height() * ySteps);
        mesh.append(libMesh::BorderMeshUtil::generateRectPartial(
            widthMm, heightMm,
            host.borderWidthMm(), host.borderHeightMm(), uint8_t(mask),
            float(tile.xOffsetMm), float(tile.yOffsetMm)));
    }
    return mesh;
}

// Adds the tile to the plate packages; a failure costs the plate, not the tile, and is
// reported with the package. A mesh the tile's own package packed already is copied from
// there; otherwise it is formatted and deflated here, once.
void addPlate(RunValues &run, const libMesh::Mesh &mesh, const QString &tileName,
              const QList<ColourSwap> &swaps,
              const std::shared_ptr<const ThreeMf::PackedMesh> &packed)
{
    if (!run.projectPackage || mesh.indices.empty())
        return;
    if (packed)
        run.projectPackage->addPlate(packed, tileName, PrintFiles::changesFor(swaps));
    else
        run.projectPackage->addPlate({&mesh.vertices, &mesh.indices}, tileName,
                                     PrintFiles::changesFor(swaps));
}

// Writes the tile's STL; false (with the reason) when it could not be written.
bool writeStl(const QString &path, const libMesh::Mesh &mesh, QString *error)
{
    QString writeError;
    if (writeBinarySTL(path, mesh.vertices, mesh.indices, &writeError))
        return true;
    qCWarning(lcExport).noquote() << "Grandloom: failed to write STL" << path << "-"
                                  << writeError;
    if (error)
        *error = writeError.isEmpty() ? QStringLiteral("cannot write %1").arg(path) : writeError;
    return false;
}

// Writes the tile's 3MF package with its colour changes and print settings; keeps its packed
// mesh in `packed` when the run has a plate package to put it in.
bool writeThreeMf(const TileExportSettings &settings, const libMesh::Mesh &mesh,
                  const QString &path, const QString &tileName, const QList<ColourSwap> &swaps,
                  const RunValues &run, std::shared_ptr<const ThreeMf::PackedMesh> *packed,
                  QString *error)
{
    QString writeError;
    if (ThreeMf::writePart(path, {&mesh.vertices, &mesh.indices}, tileName,
                           PrintFiles::changesFor(swaps),
                           PrintFiles::printSetup(settings, run.colours), &writeError,
                           run.projectPackage ? packed : nullptr))
        return true;
    qCWarning(lcExport).noquote() << "Grandloom: failed to write 3MF" << path << "-"
                                  << writeError;
    if (error)
        *error = writeError;
    return false;
}

Result writeFallback(const TileExportSettings &settings, const libMesh::Mesh &mesh,
                     const QString &outputBase, const QString &threeMfBase,
                     const QString &tileName, const QList<ColourSwap> &swaps,
                     RunValues &run, QString *error)
{
    // Counted as a failed tile: a missing STL must not pass for a written one.
    if (settings.writesStl && !writeStl(outputBase + QStringLiteral(".stl"), mesh, error))
        return Result::FallbackFailed;
    std::shared_ptr<const ThreeMf::PackedMesh> packed;
    if (settings.writesThreeMf
        && !writeThreeMf(settings, mesh, threeMfBase + QStringLiteral(".3mf"), tileName, swaps,
                         run, &packed, error))
        return Result::FallbackFailed;
    addPlate(run, mesh, tileName, swaps, packed);
    return Result::FallbackWritten;
}

// The host's job writes the STL it is asked for and nothing else: the 3MF package and the
// project's plate are made from that STL, read back, so they hold the host's mesh exactly.
// Underside labels are cut into that STL in place first (`labelStl`, false when the file
// failed).
Result packageHostStl(const TileExportSettings &settings, const QString &outputBase,
                      const QString &threeMfBase, const QString &tileName,
                      const QList<ColourSwap> &swaps, RunValues &run,
                      const std::function<bool(const QString &)> &labelStl, QString *error)
{
    const QString stlPath = outputBase + QStringLiteral(".stl");
    if (!labelStl(stlPath)) {
        if (error)
            *error = run.labelFileError;
        return Result::PlanFailed;
    }
    if (!settings.writesThreeMf && !run.projectPackage)
        return Result::PlanRan;
    libMesh::Mesh mesh;
    QString readError;
    if (!StlReader::readBinary(stlPath, &mesh, &readError)) {
        qCWarning(lcExport).noquote() << "Grandloom: the host's STL cannot be read back -"
                                      << readError;
        if (error)
            *error = readError;
        return Result::PlanFailed;
    }
    std::shared_ptr<const ThreeMf::PackedMesh> packed;
    if (settings.writesThreeMf
        && !writeThreeMf(settings, mesh, threeMfBase + QStringLiteral(".3mf"), tileName, swaps,
                         run, &packed, error))
        return Result::PlanFailed;
    addPlate(run, mesh, tileName, swaps, packed);
    // Only the 3MF was asked for: the STL was the way to it.
    if (!settings.writesStl && !QFile::remove(stlPath))
        qCWarning(lcExport).noquote() << "Grandloom: cannot remove" << stlPath;
    return Result::PlanRan;
}

} // namespace

Result run(QPromise<bool> &promise, PluginHostInterface &host, const TileExportSettings &settings,
           const GridLayout::TileInfo &tile, int tileIndex, const QString &tileName,
           const std::shared_ptr<PipelineContext> &context, RunValues &run, QString *error)
{
    const std::shared_ptr<HeightMap> heightMap = host.heightMap();
    const std::shared_ptr<DualHeightMap> dual =
        heightMap ? heightMap->getDualHeightMapForLayer(0) : nullptr;
    promise.setProgressValue(tileIndex);
    if (!dual) {
        qCWarning(lcExport) << "Grandloom: no height map for tile" << QPoint(tile.col, tile.row)
                   << "- skipping";
        if (error)
            *error = QStringLiteral("the host has no height map for the tile");
        return Result::NoHeightMap;
    }

    const MeshBuilder::Options options =
        meshOptions(settings, tile, run.cols, run.rows, run.optionsScalar);
    // The tile spans exactly the size its name and the layout promise, also where that size
    // and the detail do not agree (detail unlocked, checkerboard tiles snapped to the detail).
    const QSizeF scale = meshScaleMm(tile, dual->xCount, dual->yCount, settings.detailMm);
    // The mesh is the same on any number of threads; a tile meshed here may use the machine
    // as the host's own jobs do.
    MeshBuilder::Options builderOptions = options;
    builderOptions.threads = std::max<int64_t>(options.threads, QThread::idealThreadCount());
    const MeshBuilder builder(dual, float(tile.xOffsetMm), float(tile.yOffsetMm),
                              float(scale.width()), float(scale.height()), run.builderScalar,
                              builderOptions);

    const QString outputBase = outputBasePath(run.outputFolder, tileName, tile);
    const int mask = borderEdgeMask(settings, host.borderEnabled(), tile, run.cols, run.rows);
    const QJsonObject plan = planObject(run.lastMeshId, tile, outputBase, mask);
    context->setProperty("globalMaxLevel", run.globalMaxLevel);
    context->setProperty("globalMaxLevelAdjusted", run.adjustedLevel != 0);
    // The host's own mesh jobs learn the bevel toward each neighbour here: the plan keys
    // carry the tile's place but not which of its edges meet another tile.
    context->setProperty("bevelInsets", QVariantList{options.insetLeft, options.insetRight,
                                                     options.insetBelow, options.insetAbove});

    // The tile's colour swaps: those of the filaments that start at or below its top level.
    const QList<ColourSwap> swaps =
        Filaments::swaps(run.colours.filaments, run.colours.baseMm, run.colours.layerMm,
                         PrintFiles::highestLevel(*heightMap));
    const QString threeMfBase = PrintFiles::threeMfBasePath(run.outputFolder, tileName, tile);

    // The tile's underside label and pockets, cut into whichever mesh is written; true when
    // the mesh changed.
    run.labelNote.clear();
    run.pocketNote.clear();
    run.slotNote.clear();
    run.undersideMm3 = 0;
    run.labelFileError.clear();
    const std::vector<SeamKeys::Slot> slotList = run.seamKeys && run.seamKeys->ok
        ? run.seamKeys->slotsOf(tileIndex - 1)
        : std::vector<SeamKeys::Slot>();
    const auto keep = [&run](const TileLabelStep::Outcome &done) {
        run.labelNote = done.labelNote;
        run.slotNote = done.slotNote;
        run.pocketNote = done.pocketNote;
        run.undersideMm3 = done.volumeMm3;
        run.labelFileError = done.fileError;
    };
    const auto label = [&](libMesh::Mesh &mesh) {
        if (!TileLabelStep::wanted(settings))
            return false;
        const TileLabelStep::Outcome done = TileLabelStep::apply(
            mesh, settings, TileLabelStep::labelText(settings, tile, tileIndex),
            TileLabelStep::reliefOf(*dual, tile, scale, run.builderScalar, run.optionsScalar),
            slotList);
        keep(done);
        return done.changed;
    };
    // The same cut made in a written STL, in place; false when the file failed.
    const auto labelStl = [&](const QString &path, const libMesh::Mesh *written) {
        if (!TileLabelStep::wanted(settings))
            return true;
        if (!slotList.empty()) {
            // Seam key slots open the side walls too: the whole mesh is cut and written again.
            libMesh::Mesh whole;
            QString why;
            if (written)
                whole = *written;
            else if (!StlReader::readBinary(path, &whole, &why)) {
                run.labelFileError = why;
                return false;
            }
            if (label(whole) && !writeStl(path, whole, &why)) {
                run.labelFileError = why;
                return false;
            }
            return true;
        }
        const TileLabelStep::Outcome done = TileLabelStep::applyToStl(
            path, written, settings, TileLabelStep::labelText(settings, tile, tileIndex),
            TileLabelStep::reliefOf(*dual, tile, scale, run.builderScalar, run.optionsScalar));
        keep(done);
        return done.fileError.isEmpty();
    };

    const QList<LooseJob> jobs = tileJobs(run.jobs, context, plan);
    // Without an STL to write, the host's STL job would only be a detour (its file written,
    // read back and removed): the tile is meshed here with the host's mesh builder, from the
    // same height map with the same scalars, insets and frame.
    if (!jobs.isEmpty() && settings.writesStl) {
        const Result result = runPlan(host, heightMap, jobs, context, run, error);
        if (result != Result::PlanRan
            || (!settings.writesThreeMf && !run.projectPackage
                && !TileLabelStep::wanted(settings)))
            return result;
        return packageHostStl(
            settings, outputBase, threeMfBase, tileName, swaps, run,
            [&](const QString &path) { return labelStl(path, nullptr); }, error);
    }
    libMesh::Mesh mesh = tileMesh(host, scale, tile, mask, dual, builder);
    // Packages are made from the cut mesh; an STL alone is cut in the file once written, which
    // spares growing the mesh's large arrays.
    const bool packages = settings.writesThreeMf || run.projectPackage;
    if (packages)
        label(mesh);
    Result result =
        writeFallback(settings, mesh, outputBase, threeMfBase, tileName, swaps, run, error);
    if (!packages && result == Result::FallbackWritten
        && !labelStl(outputBase + QStringLiteral(".stl"), &mesh)) {
        if (error)
            *error = run.labelFileError;
        result = Result::FallbackFailed;
    }
    return result;
}

} // namespace TileMeshStep
