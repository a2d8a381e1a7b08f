#include "export/TileMeshStep.h"

#include <QDebug>
#include <QFile>
#include <QPromise>
#include <QSize>
#include <QThread>
#include <QVariant>

#include <cmath>
#include <dlfcn.h>
#include <memory>

#include "host/BorderMeshUtil.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshRecords.h"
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


// The border bars of the tile where the host frames it; empty otherwise.
libMesh::Mesh tileFrame(PluginHostInterface &host, const QSizeF &scale,
                        const GridLayout::TileInfo &tile, int mask,
                        const std::shared_ptr<DualHeightMap> &dual)
{
    if (!host.borderEnabled() || mask == 0)
        return libMesh::Mesh();
    // Sample counts are pixel counts + 1; the footprint spans count - 1 pixels, which is the
    // tile's size at the mesh's scale.
    const double xSteps = double(dual->xCount > 0 ? dual->xCount - 1 : 0);
    const double ySteps = double(dual->yCount > 0 ? dual->yCount - 1 : 0);
    const float widthMm = float(scale.width() * xSteps);
    const float heightMm = float(scale.height() * ySteps);
    return libMesh::BorderMeshUtil::generateRectPartial(
        widthMm, heightMm, host.borderWidthMm(), host.borderHeightMm(), uint8_t(mask),
        float(tile.xOffsetMm), float(tile.yOffsetMm));
}

// The tile's mesh as the fallback writes it: the relief and, where the host frames it, the
// border bars.
libMesh::Mesh tileMesh(PluginHostInterface &host, const QSizeF &scale,
                       const GridLayout::TileInfo &tile, int mask,
                       const std::shared_ptr<DualHeightMap> &dual, const MeshBuilder &builder)
{
    libMesh::Mesh mesh = builder.generateMesh();
    const libMesh::Mesh frame = tileFrame(host, scale, tile, mask, dual);
    if (!frame.indices.empty())
        mesh.append(frame);
    return mesh;
}

// The mesh library's records of a builder's mesh, when `make` can make them; null otherwise.
std::unique_ptr<libMesh::MeshRecords> hostRecords(libMesh::MeshRecordsFunction make,
                                                  const MeshBuilder &builder, int threads)
{
    if (!make)
        return nullptr;
    QString error;
    std::unique_ptr<libMesh::MeshRecords> records(make(&builder, threads, &error));
    if (!records)
        qCWarning(lcExport).noquote() << "Grandloom: the host cannot hand out the mesh -"
                                      << error;
    return records;
}

// The tile's mesh as tileMesh() makes it, handed out in ranges: the relief's records from
// the host, then the frame's, its indices after the relief's vertices.
class StreamedTileMesh final : public ThreeMf::MeshSource
{
public:
    StreamedTileMesh(std::unique_ptr<libMesh::MeshRecords> relief, libMesh::Mesh frame)
        : m_relief(std::move(relief)), m_frame(std::move(frame))
    {
    }

    uint64_t vertexCount() const override
    {
        return m_relief->vertexCount() + m_frame.vertexCount();
    }
    uint64_t triangleCount() const override
    {
        return m_relief->triangleCount() + m_frame.triangleCount();
    }
    void bounds(float box[6]) const override
    {
        m_relief->bounds(box);
        for (size_t i = 0; i < m_frame.vertices.size(); ++i) {
            box[i % 3] = std::min(box[i % 3], m_frame.vertices[i]);
            box[i % 3 + 3] = std::max(box[i % 3 + 3], m_frame.vertices[i]);
        }
    }
    bool vertices(uint64_t first, uint64_t count, float *out) const override
    {
        const uint64_t own = m_relief->vertexCount();
        const uint64_t mine = first < own ? std::min(count, own - first) : 0;
        if (mine && !m_relief->vertices(first, mine, out))
            return false;
        return copyFrame(m_frame.vertices, first + mine - own, count - mine, out + mine * 3, 0.0f);
    }
    bool triangles(uint64_t first, uint64_t count, uint32_t *out) const override
    {
        const uint64_t own = m_relief->triangleCount();
        const uint64_t mine = first < own ? std::min(count, own - first) : 0;
        if (mine && !m_relief->triangles(first, mine, out))
            return false;
        return copyFrame(m_frame.indices, first + mine - own, count - mine, out + mine * 3,
                         uint32_t(m_relief->vertexCount()));
    }

private:
    // Records [first, first + count) of the frame's array (three values each), shifted.
    template<class Array, class T>
    static bool copyFrame(const Array &values, uint64_t first, uint64_t count, T *out, T shift)
    {
        if (count == 0)
            return true;
        if ((first + count) * 3 > values.size())
            return false;
        for (uint64_t k = first * 3; k < (first + count) * 3; ++k)
            *out++ = values[k] + shift;
        return true;
    }

    std::unique_ptr<libMesh::MeshRecords> m_relief;
    libMesh::Mesh m_frame;
};

} // namespace

libMesh::MeshRecordsFunction hostMeshRecords()
{
    static const auto make = reinterpret_cast<libMesh::MeshRecordsFunction>(
        dlsym(RTLD_DEFAULT, libMesh::MeshRecordsSymbol));
    return make;
}

std::unique_ptr<ThreeMf::MeshSource> streamedMesh(const MeshBuilder &builder,
                                                  libMesh::Mesh frame, int threads,
                                                  libMesh::MeshRecordsFunction make)
{
    std::unique_ptr<libMesh::MeshRecords> records = hostRecords(make, builder, threads);
    if (!records)
        return nullptr;
    return std::make_unique<StreamedTileMesh>(std::move(records), std::move(frame));
}


namespace {

// Adds the tile to the plate packages; a failure costs the plate, not the tile, and is
// reported with the package. A mesh the tile's own package packed already is copied from
// there; otherwise it is formatted and deflated here, once.
void addPlate(RunValues &run, const libMesh::Mesh &mesh, const QString &tileName,
              const QList<ColourSwap> &swaps,
              const std::shared_ptr<const ThreeMf::PackedMesh> &packed)
{
    if (!run.projectPackage || (!packed && mesh.indices.empty()))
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
    // A tile wanted as 3MF alone, with nothing cut into its back, is written as its mesh is
    // made where the host's mesh library hands it out in ranges: no whole-mesh arrays.
    if (!settings.writesStl && settings.writesThreeMf && !TileLabelStep::wanted(settings)) {
        if (const std::unique_ptr<ThreeMf::MeshSource> streamed =
                streamedMesh(builder, tileFrame(host, scale, tile, mask, dual),
                             int(builderOptions.threads), run.meshRecords)) {
            std::shared_ptr<const ThreeMf::PackedMesh> packed;
            QString writeError;
            const QString path = threeMfBase + QStringLiteral(".3mf");
            if (!ThreeMf::writePart(path, *streamed, tileName, PrintFiles::changesFor(swaps),
                                    PrintFiles::printSetup(settings, run.colours), &writeError,
                                    run.projectPackage ? &packed : nullptr)) {
                qCWarning(lcExport).noquote() << "Grandloom: failed to write 3MF" << path << "-"
                                              << writeError;
                if (error)
                    *error = writeError;
                return Result::FallbackFailed;
            }
            if (run.projectPackage) {
                if (packed)
                    addPlate(run, libMesh::Mesh(), tileName, swaps, packed);
                else // the package's mesh could not be kept: the plate makes its own
                    addPlate(run, tileMesh(host, scale, tile, mask, dual, builder), tileName,
                             swaps, nullptr);
            }
            return Result::FallbackWritten;
        }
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
