/*
 * Hands out the host's own option sessions, turns them into STL jobs and runs those jobs.
 * discoverSessions filters the relief and STL sessions by the caller's patterns and policy.
 * planJobs merges the relief session's settings into one job per output session. runPlan builds
 * each job's mesh from its context's height map and streams it to an STL file, keeping the run's
 * highest level on the context. Planning and running stop at the first failing session or job,
 * with the reason in `error`.
 */
#include "runtime/TintavorHostPrivate.h"

using namespace TintavorHostDetail;

QList<IOptionsSession *> TintavorHost::discoverSessions(const QStringList &capabilityPatterns,
                                                        QObject *owner, QObject *parent,
                                                        PipelineContext *context,
                                                        const QJsonObject &defaults,
                                                        const SessionDiscoveryPolicy &policy)
{
    // The sessions are the host's own and stay so; the caller's owner/parent/context do not
    // take them over.
    Q_UNUSED(owner);
    Q_UNUSED(parent);
    Q_UNUSED(context);

    QList<IOptionsSession *> found;
    // Only these two sessions can be found, relief first; an excluded id is dropped before any
    // pattern is tried.
    for (OptionsSession *session : {d->reliefSession, d->stlSession}) {
        if (policy.excludedIds.contains(session->id()))
            continue;
        const bool matches = std::any_of(capabilityPatterns.begin(), capabilityPatterns.end(),
                                         [session](const QString &pattern) {
                                             return matchesPattern(session->id(), pattern);
                                         });
        if (!matches)
            continue;
        // defaultsApplied is set once per session, even when the settings object lacks the
        // property. So only the first applying discovery's "save_in_folder" counts, and later
        // defaults are ignored.
        if (policy.applyDefaults && !session->defaultsApplied) {
            session->defaultsApplied = true;
            QObject *settings = session->settingsObject();
            if (settings && defaults.contains(QStringLiteral("save_in_folder"))
                && settings->property("saveProjectInFolder").isValid()) {
                settings->setProperty("saveProjectInFolder",
                                      defaults.value(QStringLiteral("save_in_folder")).toBool());
            }
        }
        // The preferred session goes to the front while the other keeps its place. With both
        // matching and "output.stl" preferred, the result is [stl, relief].
        if (!policy.preferredSessionId.isEmpty() && session->id() == policy.preferredSessionId)
            found.prepend(session);
        else
            found.append(session);
    }
    return found;
}

QList<LooseJob> TintavorHost::planJobs(const QList<IOptionsSession *> &sessions,
                                       PipelineContext *context, const QString &requester,
                                       QString *error)
{
    Q_UNUSED(context);
    Q_UNUSED(requester);
    if (error)
        error->clear();
    // With planning off the result is empty and `error` stays cleared, so callers cannot tell this
    // from a plan with no output sessions.
    if (!d->planningEnabled)
        return {};

    // Settings of the relief session go into every job; without it the host's own apply.
    const ReliefSettings hostRelief = reliefSettings();
    // The host's relief values are the baseline; a relief session among `sessions` overwrites all
    // three keys.
    QJsonObject meshParams;
    meshParams.insert(QStringLiteral("base_mm"), hostRelief.baseMm);
    meshParams.insert(QStringLiteral("layer_mm"), hostRelief.layerMm);
    meshParams.insert(QStringLiteral("levels"), hostRelief.levels);

    QList<IOptionsSession *> outputs;
    for (IOptionsSession *session : sessions) {
        if (!session)
            continue;
        // Null entries are skipped, but any session the host does not own fails the whole plan,
        // even after valid ones.
        if (session != d->reliefSession && session != d->stlSession) {
            setError(error, tr("Unknown session \"%1\".").arg(session->id()));
            return {};
        }
        if (session == d->reliefSession) {
            const QJsonObject r = session->toJson();
            meshParams.insert(QStringLiteral("base_mm"), r.value(QStringLiteral("baseMm")));
            meshParams.insert(QStringLiteral("layer_mm"), r.value(QStringLiteral("layerMm")));
            meshParams.insert(QStringLiteral("levels"), r.value(QStringLiteral("levels")));
        } else {
            outputs.append(session);
        }
    }

    QList<LooseJob> jobs;
    // One job per output session, each with its own copy of the mesh parameters. Passing only the
    // relief session yields an empty list without an error.
    for (IOptionsSession *session : outputs) {
        const QObject *settings = session->settingsObject();
        const QString folder = settings->property("outputFolder").toString();
        const QString name = settings->property("projectName").toString();
        if (folder.trimmed().isEmpty()) {
            setError(error, tr("Output folder is empty."));
            return {};
        }
        if (name.trimmed().isEmpty()) {
            setError(error, tr("Project name is empty."));
            return {};
        }
        // The name becomes part of a file name, so path separators and dot names are refused
        // before any job is made.
        if (!isUsableFileName(name)) {
            setError(error, tr("Project name \"%1\" cannot be used as a file name "
                               "(no '/', '\\', \".\" or \"..\").")
                                .arg(name));
            return {};
        }
        LooseJob job;
        job.name = kStlJob;
        job.sessionId = session->id();
        job.capability = session->id();
        job.params = meshParams;
        job.params.insert(QStringLiteral("output_folder"), folder);
        job.params.insert(QStringLiteral("project_name"), name);
        jobs.append(job);
    }
    return jobs;
}

bool TintavorHost::runPlan(const QList<LooseJob> &jobs, PipelineContext *context,
                           QString *error)
{
    for (const LooseJob &job : jobs) {
        if (job.name != kStlJob) {
            setError(error, tr("Unknown job \"%1\".").arg(job.name));
            return false;
        }
        // A job's own context wins over the run-wide one, so tiles of one run can carry different
        // height maps.
        PipelineContext *ctx = job.context ? job.context.get() : context;
        const std::shared_ptr<HeightMap> map = ctx ? ctx->heightmap() : nullptr;
        if (!map || map->width() <= 0 || map->height() <= 0) {
            setError(error, tr("No height map to build the mesh from."));
            return false;
        }
        const QString outputFile = job.params.value(QStringLiteral("output_file")).toString();
        if (outputFile.isEmpty()) {
            setError(error, tr("The job has no output file."));
            return false;
        }

        float detail = 0;
        QSizeF sizeMm;
        bool border = false;
        float borderWidth = 0;
        float borderHeight = 0;
        ReliefSettings relief;
        {
            // The project values are copied under the mutex in one go, so a concurrent change from
            // the GUI thread cannot mix old and new size, detail and border.
            std::lock_guard<std::mutex> lock(d->mutex);
            detail = float(d->detailMm);
            sizeMm = d->sizeMm;
            border = d->borderEnabled;
            borderWidth = d->borderWidthMm;
            borderHeight = d->borderHeightMm;
            relief = d->relief;
        }
        // Job parameters override the host's relief; a missing or non-numeric value falls back to
        // the snapshot.
        const float baseMm = float(job.params.value(QStringLiteral("base_mm"))
                                       .toDouble(relief.baseMm));
        const float layerMm = float(job.params.value(QStringLiteral("layer_mm"))
                                        .toDouble(relief.layerMm));
        const float xOffset = float(job.params.value(QStringLiteral("x_offset")).toDouble(0));
        const float yOffset = float(job.params.value(QStringLiteral("y_offset")).toDouble(0));
        // Only the four edge bits are kept: 0x1F becomes 15, while 16 becomes 0, which means no
        // border frame.
        const int edges = job.params.value(QStringLiteral("border_edges")).toInt(0) & 15;

        MeshBuilder::Options options;
        options.optionsScalar = baseMm;
        // The host's own pipeline may use the whole machine (the mesh is the same on any
        // number of threads).
        options.threads = std::max<int64_t>(options.threads, QThread::idealThreadCount());
        // Bevels toward neighbouring tiles, when the plug-in put them on the context
        // (left, right, below, above, in pixels).
        const QVariantList insets = ctx ? ctx->property("bevelInsets").toList() : QVariantList();
        // Insets are used only when all four are present; any other count leaves the builder's
        // defaults.
        if (insets.size() == 4) {
            options.insetLeft = insets[0].toFloat();
            options.insetRight = insets[1].toFloat();
            options.insetBelow = insets[2].toFloat();
            options.insetAbove = insets[3].toFloat();
        }
        const std::shared_ptr<DualHeightMap> dual = map->getDualHeightMapForLayer(0);
        // The mesh spans the size the image was loaded at, whatever the detail says: a tile
        // loaded at 250 x 333 mm prints at 250 x 333 mm.
        const float scaleX = meshScale(sizeMm.width(), dual->xCount, detail);
        const float scaleY = meshScale(sizeMm.height(), dual->yCount, detail);
        const MeshBuilder builder(dual, xOffset, yOffset, scaleX, scaleY, layerMm, options);
        // The frame is made only when the border is on and at least one edge bit is set. Its size
        // is the mesh span, scale times (count − 1) grid steps per axis, shifted by the same
        // offsets as the relief.
        const libMesh::Mesh frame = border && edges != 0
            ? libMesh::BorderMeshUtil::generateRectPartial(
                  scaleX * float(dual->xCount - 1), scaleY * float(dual->yCount - 1),
                  borderWidth, borderHeight, uint8_t(edges), xOffset, yOffset)
            : libMesh::Mesh();
        // Streamed band by band: meshing and writing overlap, and no whole-mesh array is made.
        const QString path = outputFile + QStringLiteral(".stl");
        QString writeError;
        // A failed write ends the run at this job; files from earlier jobs stay on disk.
        if (!builder.streamBinarySTL(path, frame, &writeError)) {
            setError(error, tr("Could not write %1: %2")
                                .arg(QDir::toNativeSeparators(path), writeError));
            return false;
        }

        // Levels are absolute here, so a tile never raises the level the run already has.
        if (ctx) {
            // The context keeps the maximum over all tiles: with 7 stored and a tile whose map
            // reaches 5, the value stays 7.
            const QVariant incoming = ctx->property("globalMaxLevel");
            int level = map->maxLevel();
            if (incoming.isValid())
                level = std::max(level, incoming.toInt());
            ctx->setProperty("globalMaxLevel", level);
        }
    }
    return true;
}
