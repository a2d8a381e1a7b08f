/*
 * Turns a seam key layout into what the assembly diagram shows. outlinesPx places each key's piece
 * outline across its seam, in source-image pixels, scaled by the first tile's pixels per
 * millimetre. legendLines writes the text: the key count, then the count per size with the file to
 * print, then the seams that lost keys. withLegend draws those lines below the diagram, with the
 * first size's piece outline as the sample shape. A layout that is not ok, or has no keys, leaves
 * the diagram unchanged.
 */
#include "export/SeamKeyDiagram.h"

#include "geometry/GridLayoutRenderer.h"

#include <QCoreApplication>

#include <algorithm>

namespace SeamKeyDiagram {

namespace {

// Free functions have no QObject::tr, so these texts are translated under the fixed context
// "SeamKeyDiagram".
QString tr(const char *text)
{
    return QCoreApplication::translate("SeamKeyDiagram", text);
}

// Seams that lost keys named on the legend; more are counted.
constexpr int MaxNotes = 4;

// Reads each outline point by index, [0] as x and [1] as y, with no scaling or flip.
QPolygonF polygon(const UndersideCut::Outline &outline)
{
    QPolygonF out;
    out.reserve(qsizetype(outline.size()));
    for (const auto &p : outline)
        out << QPointF(p[0], p[1]);
    return out;
}

} // namespace

QList<QPolygonF> outlinesPx(const SeamKeys::Layout &layout,
                            const QList<GridLayout::TileInfo> &tiles)
{
    QList<QPolygonF> out;
    if (!layout.ok)
        return out;
    for (const SeamKeys::Key &key : layout.keys) {
        // A key whose seam or size index falls outside the layout is skipped rather than indexed,
        // so the result can hold fewer polygons than the layout has keys.
        if (key.seam < 0 || size_t(key.seam) >= layout.seams.size() || key.size < 0
            || size_t(key.size) >= layout.sizes.size())
            continue;
        const SeamKeys::Seam &seam = layout.seams[size_t(key.seam)];
        if (seam.first < 0 || seam.first >= tiles.size() || seam.second < 0
            || seam.second >= tiles.size())
            continue;
        const GridLayout::TileInfo &a = tiles.at(seam.first);
        const GridLayout::TileInfo &b = tiles.at(seam.second);
        // The negated > 0 tests also reject NaN, and they keep the scale below from dividing by
        // zero.
        if (!(a.sizeMm.width() > 0) || !(a.sizeMm.height() > 0))
            continue;
        // Pixels per millimetre of the first tile; y turns over (millimetres up, pixels down).
        const double sx = a.sourceRectPx.width() / a.sizeMm.width();
        const double sy = a.sourceRectPx.height() / a.sizeMm.height();
        const QRectF ra(a.sourceRectPx), rb(b.sourceRectPx);
        // Across the seam: midway between the two tiles' edges (a cropped band lies between
        // them); along it: where the key is on the first tile.
        QPointF centre;
        // Example: with a at x 0 and width 100 px and b at x 110, the centre x is (0 + 100 + 110)
        // / 2 = 105. key.cy counts millimetres up from the offset, so it is measured down from the
        // tile's top edge.
        if (seam.vertical)
            centre = QPointF((ra.x() + ra.width() + rb.x()) / 2,
                             ra.y() + (a.yOffsetMm + a.sizeMm.height() - key.cy) * sy);
        else
            centre = QPointF(ra.x() + (key.cx - a.xOffsetMm) * sx,
                             (ra.y() + ra.height() + rb.y()) / 2);
        QPolygonF outline;
        for (const QPointF &p : polygon(SeamKeys::pieceOutline(layout.sizes[size_t(key.size)]))) {
            // Length along the key's direction across the seam, width along the seam.
            const double mx = p.x() * key.dx - p.y() * key.dy;
            const double my = p.x() * key.dy + p.y() * key.dx;
            outline << centre + QPointF(mx * sx, -my * sy);
        }
        out << outline;
    }
    return out;
}

QStringList legendLines(const SeamKeys::Layout &layout, const QString &projectName)
{
    QStringList lines;
    if (!layout.ok || layout.keys.empty())
        return lines;
    lines << tr("Seam keys (marked): %1, pressed in from the back across the seams")
                 .arg(layout.keys.size());
    const std::vector<int> counts = layout.countBySize();
    // Bounded by both lists, so a counts list shorter than sizes ends the loop early. Sizes with
    // no keys get no line.
    for (size_t i = 0; i < layout.sizes.size() && i < counts.size(); ++i) {
        if (counts[i] > 0)
            lines << tr("%1 x %2 key: %3")
                         .arg(counts[i])
                         .arg(layout.sizes[i].text(),
                              projectName.isEmpty()
                                  ? layout.sizes[i].fileStem()
                                  : projectName + QLatin1Char('_') + layout.sizes[i].fileStem());
    }
    const QStringList notes = layout.notes();
    // Only MaxNotes notes are listed. Example: 6 notes give 4 lines, then "... and 2 more seams".
    for (int i = 0; i < notes.size() && i < MaxNotes; ++i)
        lines << notes.at(i);
    if (notes.size() > MaxNotes)
        lines << tr("... and %1 more seams with keys left off or moved")
                     .arg(notes.size() - MaxNotes);
    return lines;
}

QImage withLegend(const QImage &diagram, const SeamKeys::Layout &layout,
                  const QString &projectName)
{
    const QStringList lines = legendLines(layout, projectName);
    // A null diagram, or an empty legend (layout not ok or no keys), returns the input image
    // untouched.
    if (diagram.isNull() || lines.isEmpty())
        return diagram;
    return GridLayoutRenderer::withKeyLegend(
        diagram, polygon(SeamKeys::pieceOutline(layout.sizes.front())), lines);
}

} // namespace SeamKeyDiagram
