/*
 * Cuts a tile's underside features: seam key slots, a debossed name label and mounting pockets.
 * plan reads the relief's block minima once, places the pockets, then places the label clear of
 * the pockets and slot boxes. applyWith cuts the label and pockets through a given cut function,
 * sums the removed volume and logs notes. apply cuts the slots into an in-memory mesh first.
 * applyToStl cuts into an already written STL file, with no slots.
 */
#include "export/TileLabelStep.h"

#include <QDebug>

#include <functional>

#include "export/ExportLogging.h"
#include "host/DualHeightMap.h"

namespace TileLabelStep {

// Checkerboard tiles are named by their index; the others by 1-based row and column. Example: row
// 0, column 2 gives "R1C3".
QString labelText(const TileExportSettings &settings, const GridLayout::TileInfo &tile,
                  int tileIndex)
{
    if (settings.checkerboard())
        return QString::number(tileIndex);
    return QStringLiteral("R%1C%2").arg(tile.row + 1).arg(tile.col + 1);
}

UndersideLabel::Relief reliefOf(const DualHeightMap &dual, const GridLayout::TileInfo &tile,
                                const QSizeF &scaleMm, float builderScalar,
                                float optionsScalar)
{
    UndersideLabel::Relief relief;
    // Negative dimensions count as 0. The relief is filled only when the level buffer holds
    // exactly width × height entries; otherwise it keeps width 0, which plan treats as unreadable.
    const size_t pixels = size_t(std::max(dual.pixelWidth, 0)) * size_t(std::max(dual.pixelHeight, 0));
    if (!dual.levels || dual.levels->size() != pixels)
        return relief;
    relief.width = dual.pixelWidth;
    relief.height = dual.pixelHeight;
    // The relief points into the height map's level storage rather than copying it, so it is
    // usable only while that storage lives.
    relief.levels = dual.levels->data();
    // A nonzero scalar overrides the height map's own base or layer height; zero keeps the map's
    // value.
    relief.baseMm = optionsScalar != 0 ? double(optionsScalar) : dual.baseMm;
    relief.layerMm = builderScalar != 0 ? double(builderScalar) : dual.layerMm;
    relief.xOffsetMm = tile.xOffsetMm;
    relief.yOffsetMm = tile.yOffsetMm;
    relief.pitchXmm = scaleMm.width();
    relief.pitchYmm = scaleMm.height();
    return relief;
}

bool wanted(const TileExportSettings &settings)
{
    // Seam keys count only outside checkerboard mode.
    return settings.undersideLabels || settings.pockets.kind != UndersidePocket::Kind::None
        || (settings.seamKeys != SeamKeys::Shape::None && !settings.checkerboard());
}

std::vector<Slab> Plan::slabs() const
{
    // Each recess becomes a slab of area, start depth and depth. A pocket's upper outline is a
    // second slab that starts at the recess depth.
    std::vector<Slab> out;
    for (const SeamKeys::Slot &s : slotList)
        out.push_back({UndersideCut::floatArea(s.outline), 0, s.depthMm});
    if (label.placed)
        out.push_back({label.areaMm2(), 0, label.depthMm});
    for (const UndersidePocket::Pocket &p : pockets.pockets) {
        out.push_back({UndersideCut::floatArea(p.recess.outline), 0, p.recess.depthMm});
        if (!p.recess.upper.empty())
            out.push_back({UndersideCut::floatArea(p.recess.upper), p.recess.depthMm,
                           p.recess.upperDepthMm});
    }
    return out;
}

Plan plan(const TileExportSettings &settings, const QString &text,
          const UndersideLabel::Relief &relief, const std::vector<SeamKeys::Slot> &slotList)
{
    Plan plan;
    plan.slotList = slotList;
    const std::vector<UndersideLabel::KeepOut> slotBoxes = SeamKeys::keepOut(slotList);
    // The relief is read once for both.
    const bool readable = relief.width > 0 && relief.height > 0 && relief.levels
        && relief.pitchXmm > 0 && relief.pitchYmm > 0 && wanted(settings);
    const UndersideLabel::BlockMinima blocks =
        readable ? UndersideLabel::blockMinima(relief) : UndersideLabel::BlockMinima();
    if (settings.pockets.kind != UndersidePocket::Kind::None) {
        // Pockets are placed before the label, so the label's keep-outs can include them along
        // with the slot boxes. A failed placement leaves its reason as the note.
        plan.pockets = UndersidePocket::place(settings.pockets, relief, blocks, slotBoxes);
        if (!plan.pockets.placed)
            plan.pocketNote = plan.pockets.reason;
    }
    if (settings.undersideLabels) {
        UndersideLabel::Settings labelSettings;
        labelSettings.depthMm = settings.labelDepthMm;
        std::vector<UndersideLabel::KeepOut> keepOut = plan.pockets.keepOut();
        keepOut.insert(keepOut.end(), slotBoxes.begin(), slotBoxes.end());
        plan.label = UndersideLabel::place(text, relief, blocks, labelSettings, keepOut);
        if (!plan.label.placed)
            plan.labelNote = plan.label.reason;
    }
    return plan;
}

namespace {

using CutFunction = std::function<bool(const UndersideLabel::Label *,
                                       const std::vector<UndersideCut::Recess> &, QString *)>;

// The label and pockets placed clear of the tile's seam key slots (already cut, or none) and
// cut through `cutInto`.
Outcome applyWith(const CutFunction &cutInto, const TileExportSettings &settings,
                  const QString &text, const UndersideLabel::Relief &relief,
                  const std::vector<SeamKeys::Slot> &slotList)
{
    Outcome outcome;
    Plan placed = plan(settings, text, relief, slotList);
    outcome.labelNote = placed.labelNote;
    outcome.pocketNote = placed.pocketNote;
    UndersideLabel::Label &label = placed.label;
    UndersidePocket::Placement &pockets = placed.pockets;
    UndersideLabel::Settings labelSettings;
    labelSettings.depthMm = settings.labelDepthMm;
    const std::vector<UndersideCut::Recess> recesses = pockets.recesses();
    QString why;
    // The label and pockets are first cut in one call. If that fails, each is tried alone; the one
    // that still fails is dropped, and its reason replaces its note.
    if ((label.placed || !recesses.empty())
        && !cutInto(label.placed ? &label : nullptr, recesses, &why)) {
        // Cut one at a time, so that a failure names what could not be made.
        if (label.placed && !cutInto(&label, {}, &why)) {
            outcome.labelNote = why;
            label.placed = false;
        }
        if (!recesses.empty() && !cutInto(nullptr, recesses, &why)) {
            outcome.pocketNote = why;
            pockets.pockets.clear();
        }
        outcome.labelled = label.placed;
        outcome.pockets = int(pockets.pockets.size());
    } else {
        outcome.labelled = label.placed;
        outcome.pockets = int(recesses.size());
    }
    // slotCount is not set here; apply fills it in afterwards and updates changed.
    outcome.changed = outcome.labelled || outcome.pockets > 0 || outcome.slotCount > 0;
    if (outcome.labelled)
        outcome.volumeMm3 += label.areaMm2() * label.depthMm;
    if (outcome.pockets > 0)
        outcome.volumeMm3 += pockets.volumeMm3();

    // Placement can make the label shallower than the chosen depth; that is logged as information,
    // not as a warning.
    if (outcome.labelled && label.depthMm < labelSettings.depthMm - 1e-9)
        qCInfo(lcExport).noquote()
            << QStringLiteral("Grandloom: label %1 is %2 mm deep: the tile is thin")
                   .arg(text)
                   .arg(label.depthMm, 0, 'f', 2);
    if (!outcome.labelNote.isEmpty())
        qCWarning(lcExport).noquote()
            << QStringLiteral("Grandloom: tile %1 has no underside label: %2")
                   .arg(text, outcome.labelNote);
    if (!outcome.pocketNote.isEmpty())
        qCWarning(lcExport).noquote()
            << QStringLiteral("Grandloom: tile %1 has no mounting pockets: %2")
                   .arg(text, outcome.pocketNote);
    else if (pockets.centred)
        qCInfo(lcExport).noquote()
            << QStringLiteral("Grandloom: tile %1 is small: one pocket in its middle").arg(text);
    return outcome;
}

} // namespace

Outcome apply(libMesh::Mesh &mesh, const TileExportSettings &settings, const QString &text,
              const UndersideLabel::Relief &relief, const std::vector<SeamKeys::Slot> &slotList)
{
    // The slots first: they open on the tile's edges, where the label and pockets never go.
    int slotCount = 0;
    double slotMm3 = 0;
    QString slotNote;
    // Slots are cut first. A failure is logged, but the slot list is still passed on below, so the
    // label and pockets keep clear of the slot areas.
    if (!slotList.empty()) {
        SeamKeys::CutResult cut;
        QString why;
        if (SeamKeys::cut(mesh, slotList, &cut, &why)) {
            slotCount = cut.cutSlots;
            slotMm3 = cut.volumeMm3;
        } else {
            slotNote = why;
            qCWarning(lcExport).noquote()
                << QStringLiteral("Grandloom: tile %1 has no seam key slots: %2").arg(text, why);
        }
    }
    Outcome outcome = applyWith(
        [&mesh](const UndersideLabel::Label *label,
                const std::vector<UndersideCut::Recess> &recesses,
                QString *why) { return UndersideCut::cut(mesh, label, recesses, why); },
        settings, text, relief, slotList);
    outcome.slotCount = slotCount;
    outcome.slotNote = slotNote;
    outcome.volumeMm3 += slotMm3;
    outcome.changed = outcome.changed || slotCount > 0;
    return outcome;
}

Outcome applyToStl(const QString &path, const libMesh::Mesh *written,
                   const TileExportSettings &settings, const QString &text,
                   const UndersideLabel::Relief &relief)
{
    // The written mesh describes the file until the first cut changes it.
    const libMesh::Mesh *same = written;
    // Holds the first failure to write the file; once it is set, later cut attempts return false
    // without touching the file.
    QString fileError;
    Outcome outcome = applyWith(
        [&](const UndersideLabel::Label *label, const std::vector<UndersideCut::Recess> &recesses,
            QString *why) {
            if (!fileError.isEmpty())
                return false;
            bool failed = false;
            // The written mesh is passed until a cut succeeds; after that the file no longer
            // matches it, so nullptr is passed.
            const bool cut = UndersideCut::cutStl(path, same, label, recesses, why, &failed);
            if (cut)
                same = nullptr;
            if (failed)
                fileError = *why;
            return cut;
        },
        settings, text, relief, {});
    // A file error marks the outcome unchanged, whatever the cuts before it reported.
    if (!fileError.isEmpty()) {
        outcome.fileError = fileError;
        outcome.changed = false;
        qCWarning(lcExport).noquote()
            << QStringLiteral("Grandloom: tile %1: %2").arg(text, fileError);
    }
    return outcome;
}

} // namespace TileLabelStep
