/*
 * Joins the tiles of a grid or manual cut with printed keys pressed into matching slots cut from
 * the back of both tiles. place gets a key size from the base thickness through sizeFor. It then
 * checks each tile's right and lower neighbour to build one Seam per shared edge and spreads keys
 * along it. When a matching relief is given, it moves or drops keys whose slot area is a hole or
 * too thin. The resulting Layout holds keys that index into its seams and sizes; slotsOf, keepOut
 * and the volume and summary methods read those indices back per tile. pieceOutline and pieceMesh
 * build the separate printed piece by shrinking the key's outline by its clearance.
 */
#include "printfiles/SeamKeys.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace SeamKeys {

namespace {

// Keys per length of seam, and what is kept clear around them.
constexpr double kSeamPerKeyMm = 100.0;
constexpr double kCornerClearMm = 3.0;  // beyond the reach of a slot on the crossing seam
constexpr double kBetweenKeysMm = 4.0;  // between two keys of one seam
constexpr double kReliefMarginMm = 1.0; // sound relief around a slot
// How far a key moves along its seam at each try when its place fails the relief check.
constexpr double kShiftStepMm = 0.5;
constexpr double kKeepOutMm = 1.5;      // labels and pockets keep this far from a slot

// Translates under the "SeamKeys" context, so the free functions here can have translated texts.
QString tr(const char *text)
{
    return QCoreApplication::translate("SeamKeys", text);
}

// "24", "24.5", "0.8": a size as the file names carry it.
QString mm(double value)
{
    // Rounds to one decimal, then drops a trailing ".0": 24.04 gives "24" and 0.75 gives "0.8".
    // This matches the at most one decimal that isProjectTileFile accepts in seam key names.
    return QString::number(std::round(value * 10.0) / 10.0, 'f', 1)
        .remove(QRegularExpression(QStringLiteral("\\.0$")));
}

QString tileName(const GridLayout::TileInfo &tile)
{
    // Row and column are 1-based in names: row 0, column 2 gives "R1C3".
    return QStringLiteral("R%1C%2").arg(tile.row + 1).arg(tile.col + 1);
}

double signedArea(const UndersideCut::Outline &outline)
{
    // Shoelace sum: positive for a counter-clockwise outline, 0 for an empty one.
    double twice = 0;
    for (size_t i = 0; i < outline.size(); ++i) {
        const auto &p = outline[i], &q = outline[(i + 1) % outline.size()];
        twice += p[0] * q[1] - q[0] * p[1];
    }
    return twice / 2;
}

// The key's outline across the seam, in (s, t): s along the key from one end to the other
// (the seam at 0, the gap from -gap/2 to gap/2), t along the seam. Counter-clockwise.
UndersideCut::Outline keyOutline(const Size &size)
{
    // With zero gap the two inner pairs coincide, so only one point is kept on each side, giving
    // six corners instead of eight. Width 10, waist 5 and reach 10 with no gap give (-10,-5),
    // (0,-2.5), (10,-5), (10,5), (0,2.5), (-10,5).
    const double half = size.gapMm / 2, end = half + size.reachMm;
    const double w = size.widthMm / 2, n = size.waistMm / 2;
    UndersideCut::Outline out;
    out.push_back({-end, -w});
    out.push_back({-half, -n});
    if (half > 0)
        out.push_back({half, -n});
    out.push_back({end, -w});
    out.push_back({end, w});
    out.push_back({half, n});
    if (half > 0)
        out.push_back({-half, n});
    out.push_back({-end, w});
    return out;
}

// The polygon moved in by `d` on every side: each corner where its two sides' moved lines
// meet (small `d` only, as for a clearance).
UndersideCut::Outline inset(const UndersideCut::Outline &poly, double d)
{
    const size_t n = poly.size();
    UndersideCut::Outline out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto &a = poly[(i + n - 1) % n], &b = poly[i], &c = poly[(i + 1) % n];
        // Inward normals of a->b and b->c (left of a counter-clockwise walk).
        double ux = b[0] - a[0], uy = b[1] - a[1], vx = c[0] - b[0], vy = c[1] - b[1];
        const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
        ux /= lu, uy /= lu, vx /= lv, vy /= lv;
        // Left normals point inward on a counter-clockwise polygon, so a positive d shrinks it.
        const double n1x = -uy, n1y = ux, n2x = -vy, n2y = vx;
        // b + d * m with m . n1 = 1 and m . n2 = 1.
        const double det = n1x * n2y - n1y * n2x;
        double mx, my;
        // Parallel neighbouring sides, as where a straight key's outline has a point partway along
        // a side, have no single crossing, so that corner moves straight along the normal.
        if (std::abs(det) < 1e-12) {
            mx = n1x, my = n1y;
        } else {
            // Cramer's rule for m. At the bottom-right corner of a counter-clockwise square, n1 =
            // (0,1) and n2 = (-1,0) give det 1 and m = (-1,1), moving the corner d inward on both
            // axes.
            mx = (n2y - n1y) / det;
            my = (n1x - n2x) / det;
        }
        out.push_back({b[0] + d * mx, b[1] + d * my});
    }
    return out;
}

// Ear clipping of a small simple counter-clockwise polygon.
std::vector<std::array<int, 3>> triangulate(const UndersideCut::Outline &poly)
{
    // Indices of the corners not yet cut off, in walking order.
    std::vector<int> left(poly.size());
    for (size_t i = 0; i < poly.size(); ++i)
        left[i] = int(i);
    std::vector<std::array<int, 3>> out;
    const auto cross = [&](int a, int b, int c) {
        return (poly[b][0] - poly[a][0]) * (poly[c][1] - poly[a][1])
            - (poly[b][1] - poly[a][1]) * (poly[c][0] - poly[a][0]);
    };
    while (left.size() > 3) {
        bool clipped = false;
        for (size_t i = 0; i < left.size(); ++i) {
            const int a = left[(i + left.size() - 1) % left.size()], b = left[i],
                      c = left[(i + 1) % left.size()];
            // A corner with cross ≤ 0 is reflex or straight on a counter-clockwise walk and cannot
            // be an ear.
            if (cross(a, b, c) <= 0)
                continue;
            bool empty = true;
            for (const int p : left) {
                if (p == a || p == b || p == c)
                    continue;
                // Any other remaining corner inside or on the candidate triangle blocks it.
                if (cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0) {
                    empty = false;
                    break;
                }
            }
            if (!empty)
                continue;
            out.push_back({a, b, c});
            left.erase(left.begin() + std::ptrdiff_t(i));
            clipped = true;
            break;
        }
        // If a full pass finds no ear, the triangles found so far are returned.
        if (!clipped)
            break;
    }
    // The last three corners make the final triangle; a complete run gives n - 2 triangles.
    if (left.size() == 3)
        out.push_back({left[0], left[1], left[2]});
    return out;
}

// Where a tile's pixels are in the assembly.
struct TilePixels
{
    const GridLayout::TileInfo *tile = nullptr;

    // Whether the relief of the tile under the box (assembly mm) is whole and thick enough.
    bool sound(const ImageRelief &relief, double x0, double y0, double x1, double y1,
               double neededMm) const
    {
        const QRect &r = tile->sourceRectPx;
        const double w = tile->sizeMm.width(), h = tile->sizeMm.height();
        // A tile with no pixels or no size counts as unsound everywhere.
        if (r.isEmpty() || !(w > 0) || !(h > 0))
            return false;
        x0 = std::max(x0, tile->xOffsetMm);
        x1 = std::min(x1, tile->xOffsetMm + w);
        y0 = std::max(y0, tile->yOffsetMm);
        y1 = std::min(y1, tile->yOffsetMm + h);
        // Any part of the box on another tile is judged only by that tile's own check, so callers
        // test both tiles.
        if (x1 <= x0 || y1 <= y0)
            return true; // the box is not on this tile
        const auto col = [&](double x) { return (x - tile->xOffsetMm) / w * r.width(); };
        // Rows count down from the tile's top while mm grow upward: in a 100 mm tall tile of 200
        // rows, y = yOffset + 25 maps to row 150.
        const auto row = [&](double y) { return (tile->yOffsetMm + h - y) / h * r.height(); };
        // Covers every pixel the box touches, partly covered ones included, clamped to the tile's
        // rect.
        const int c0 = std::clamp(int(std::floor(col(x0))), 0, r.width() - 1);
        const int c1 = std::clamp(int(std::ceil(col(x1))) - 1, 0, r.width() - 1);
        const int r0 = std::clamp(int(std::floor(row(y1))), 0, r.height() - 1);
        const int r1 = std::clamp(int(std::ceil(row(y0))) - 1, 0, r.height() - 1);
        for (int j = r0; j <= r1; ++j) {
            const int y = r.top() + j;
            if (y < 0 || y >= relief.height)
                return false;
            const uint16_t *line = relief.levels + size_t(y) * size_t(relief.width);
            for (int i = c0; i <= c1; ++i) {
                const int x = r.left() + i;
                if (x < 0 || x >= relief.width)
                    return false;
                const uint16_t level = line[x];
                // Level L stands base + (L - 1) * layer tall. With base 2, layer 0.5 and 2.4
                // needed, level 1 (2.0) fails and level 2 (2.5) passes; level 0 is a hole.
                if (level == 0
                    || relief.baseMm + (level - 1) * relief.layerMm < neededMm - 1e-9)
                    return false;
            }
        }
        return true;
    }
};

} // namespace

QString shapeName(Shape shape)
{
    switch (shape) {
    case Shape::Straight:
        return QStringLiteral("straight");
    case Shape::Butterfly:
        return QStringLiteral("butterfly");
    case Shape::None:
        break;
    }
    // None, and any value outside the enum, is named "off".
    return QStringLiteral("off");
}

Shape shapeFromName(const QString &name, bool *ok)
{
    // Case and surrounding spaces are ignored.
    const QString n = name.trimmed().toLower();
    if (ok)
        *ok = true;
    if (n == QLatin1String("straight"))
        return Shape::Straight;
    if (n == QLatin1String("butterfly"))
        return Shape::Butterfly;
    // "off" and unknown names both give None; only unknown names set *ok false.
    if (ok && n != QLatin1String("off"))
        *ok = false;
    return Shape::None;
}

QString Size::fileStem() const
{
    // mm() leaves each size at most one decimal, as isProjectTileFile expects of
    // "SeamKey_<shape>_<L>x<W>x<D>".
    return QStringLiteral("SeamKey_%1_%2x%3x%4")
        .arg(shapeName(shape), mm(lengthMm()), mm(widthMm), mm(depthMm));
}

QString Size::text() const
{
    return QStringLiteral("%1 %2 x %3 x %4 mm")
        .arg(shapeName(shape), mm(lengthMm()), mm(widthMm), mm(depthMm));
}

bool Size::operator==(const Size &o) const
{
    // Compares every field exactly. place rounds gaps to 0.01 mm first, so nearly equal gaps share
    // one size.
    return shape == o.shape && depthMm == o.depthMm && widthMm == o.widthMm
        && waistMm == o.waistMm && reachMm == o.reachMm && gapMm == o.gapMm
        && clearanceMm == o.clearanceMm && thicknessMm == o.thicknessMm;
}

Sizing sizeFor(Shape shape, double baseMm)
{
    Sizing s;
    if (shape == Shape::None)
        return s;
    // NaN, infinite and too-thin bases are refused; the message prints a non-finite base as 0.
    if (!std::isfinite(baseMm) || baseMm < kMinBaseMm - 1e-9) {
        s.refusal = tr("Seam keys need a base of at least %1 mm; this relief's base is %2 mm. "
                       "The slots, half the base deep, would leave too little over them.")
                        .arg(kMinBaseMm, 0, 'f', 1)
                        .arg(std::isfinite(baseMm) ? baseMm : 0.0, 0, 'f', 2);
        return s;
    }
    Size &k = s.size;
    k.shape = shape;
    // Half the base, in tenths of a millimetre; never deeper than 3 mm.
    k.depthMm = std::min(3.0, std::floor(baseMm * 5.0 + 1e-6) / 10.0);
    // Six times the depth, rounded to 0.5 mm and held within 5 to 16 mm: depth 1.2 gives 7, depth
    // 3 gives 18, clamped to 16.
    k.widthMm = std::clamp(std::round(k.depthMm * 12.0) / 2.0, 5.0, 16.0);
    // A butterfly narrows to half its width at the seam; a straight key keeps its width.
    k.waistMm = shape == Shape::Butterfly ? k.widthMm / 2 : k.widthMm;
    k.reachMm = k.widthMm;
    // The piece is thinner than its slot is deep by the thickness clearance.
    k.thicknessMm = k.depthMm - kThicknessClearanceMm;
    s.ok = true;
    return s;
}

double Seam::lengthMm() const
{
    return std::hypot(x1 - x0, y1 - y0);
}

std::vector<int> Layout::countBySize() const
{
    std::vector<int> counts(sizes.size(), 0);
    for (const Key &k : keys) {
        // Keys with an out-of-range size index are not counted.
        if (k.size >= 0 && size_t(k.size) < counts.size())
            ++counts[size_t(k.size)];
    }
    return counts;
}

std::vector<Slot> Layout::slotsOf(int tileIndex) const
{
    std::vector<Slot> out;
    for (size_t i = 0; i < keys.size(); ++i) {
        const Key &key = keys[i];
        const Seam &seam = seams[size_t(key.seam)];
        if (seam.first != tileIndex && seam.second != tileIndex)
            continue;
        const Size &size = sizes[size_t(key.size)];
        // As place builds seams, the first tile is the left one of a vertical seam and the upper
        // one of a horizontal seam.
        const bool first = seam.first == tileIndex;
        Slot slot;
        slot.key = int(i);
        slot.depthMm = size.depthMm;
        slot.edgeMm = first ? seam.firstEdgeMm : seam.secondEdgeMm;
        if (seam.vertical)
            slot.edge = first ? Slot::Edge::Right : Slot::Edge::Left;
        else
            slot.edge = first ? Slot::Edge::Below : Slot::Edge::Above;
        // s into the tile from its edge, t along the seam.
        const double ux = first ? -key.dx : key.dx, uy = first ? -key.dy : key.dy;
        const double vx = -key.dy, vy = key.dx;
        const double ox = seam.vertical ? slot.edgeMm : key.cx;
        const double oy = seam.vertical ? key.cy : slot.edgeMm;
        const double n = size.waistMm / 2, w = size.widthMm / 2, r = size.reachMm;
        // The slot is half the key: waist wide at the opening on the edge, full width at the
        // reach. The gap part lies outside both tiles.
        for (const auto &[s, t] : {std::pair{0.0, -n}, std::pair{r, -w}, std::pair{r, w},
                                   std::pair{0.0, n}}) {
            double x = ox + s * ux + t * vx, y = oy + s * uy + t * vy;
            // The opening lies exactly on the edge.
            if (s == 0.0)
                (seam.vertical ? x : y) = slot.edgeMm;
            slot.outline.push_back({x, y});
        }
        // The walk's direction depends on the tile's side of the seam, so it is reversed where
        // needed to run counter-clockwise. For example, a first tile on a vertical seam walks
        // clockwise before the reversal.
        if (signedArea(slot.outline) < 0)
            std::reverse(slot.outline.begin(), slot.outline.end());
        out.push_back(std::move(slot));
    }
    return out;
}

std::vector<UndersideLabel::KeepOut> Layout::keepOut(int tileIndex) const
{
    return SeamKeys::keepOut(slotsOf(tileIndex));
}

std::vector<UndersideLabel::KeepOut> keepOut(const std::vector<Slot> &slotList)
{
    std::vector<UndersideLabel::KeepOut> out;
    for (const Slot &slot : slotList) {
        // Starts from the first point, so each slot needs a non-empty outline; slotsOf always
        // gives four points.
        UndersideLabel::KeepOut box{slot.outline[0][0], slot.outline[0][1], slot.outline[0][0],
                                    slot.outline[0][1]};
        for (const auto &p : slot.outline) {
            box.x0 = std::min(box.x0, p[0]);
            box.y0 = std::min(box.y0, p[1]);
            box.x1 = std::max(box.x1, p[0]);
            box.y1 = std::max(box.y1, p[1]);
        }
        box.x0 -= kKeepOutMm;
        box.y0 -= kKeepOutMm;
        box.x1 += kKeepOutMm;
        box.y1 += kKeepOutMm;
        out.push_back(box);
    }
    return out;
}

double Layout::slotVolumeMm3(int tileIndex) const
{
    double volume = 0;
    for (const Slot &slot : slotsOf(tileIndex))
        volume += UndersideCut::floatArea(slot.outline) * slot.depthMm;
    return volume;
}

double Layout::pieceVolumeMm3() const
{
    const std::vector<int> counts = countBySize();
    double volume = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
        volume += counts[i] * std::abs(signedArea(pieceOutline(sizes[i]))) * sizes[i].thicknessMm;
    return volume;
}

QStringList Layout::notes() const
{
    QStringList out;
    for (const Seam &seam : seams) {
        if (!seam.note.isEmpty())
            out << QStringLiteral("%1: %2").arg(seam.name, seam.note);
    }
    return out;
}

QStringList Layout::summaryLines(const QString &projectName) const
{
    QStringList lines;
    if (shape == Shape::None)
        return lines;
    if (!ok) {
        lines << tr("No seam keys: %1").arg(refusal);
        return lines;
    }
    const std::vector<int> counts = countBySize();
    lines << tr("Seam keys: %1 to print, pressed in from the back across the seams:")
                 .arg(keys.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (counts[i] == 0)
            continue;
        // Prefixing the project name gives the name the output files carry, such as
        // "P_SeamKey_..." for a project "P".
        const QString stem = projectName.isEmpty()
            ? sizes[i].fileStem()
            : projectName + QLatin1Char('_') + sizes[i].fileStem();
        lines << tr("  %1 x %2 (STLs/%3.stl)").arg(counts[i]).arg(sizes[i].text(), stem);
    }
    // A large cut of small tiles may leave many seams without keys: the first few are named.
    const QStringList all = notes();
    constexpr int shown = 12;
    // For example, 15 notes give 12 lines and then "... and 3 more seams like these".
    for (int i = 0; i < all.size() && i < shown; ++i)
        lines << QStringLiteral("  ") + all[i];
    if (all.size() > shown)
        lines << tr("  ... and %1 more seams like these").arg(all.size() - shown);
    return lines;
}

Layout place(Shape shape, const GridLayout::CutPlan &plan, double baseMm,
             const ImageRelief *relief)
{
    Layout layout;
    layout.shape = shape;
    // Refusals are checked in this order: no shape (ok stays false, with no reason), checkerboard,
    // no tiles, then too thin a base. Each leaves keys and seams empty.
    if (shape == Shape::None)
        return layout;
    if (plan.kind == GridLayout::CutKind::Checkerboard) {
        layout.refusal = tr("checkerboard tiles stand alone; seam keys join the tiles of a "
                            "grid or manual cut.");
        return layout;
    }
    if (plan.tiles.isEmpty()) {
        layout.refusal = plan.error.isEmpty() ? tr("there are no tiles to join.") : plan.error;
        return layout;
    }
    const Sizing sizing = sizeFor(shape, baseMm);
    if (!sizing.ok) {
        layout.refusal = sizing.refusal;
        return layout;
    }
    layout.ok = true;
    // A relief whose size does not match the cut image is dropped, so every key position counts as
    // sound.
    if (relief
        && (!relief->levels || relief->width != plan.cutImageSizePx.width()
            || relief->height != plan.cutImageSizePx.height()))
        relief = nullptr; // not this cut's relief: placed as if whole

    // Tile index by (column, row), for finding neighbours.
    QHash<QPair<int, int>, int> at;
    for (int i = 0; i < plan.tiles.size(); ++i)
        at.insert({plan.tiles[i].col, plan.tiles[i].row}, i);
    const Size base = sizing.size;
    // Rounds the gap to 0.01 mm and never lets it go negative; gaps of 0.499 and 0.501 both become
    // 0.5 and share one Size.
    const auto sizeIndex = [&layout, &base](double gap) {
        Size s = base;
        s.gapMm = std::max(0.0, std::round(gap * 100.0) / 100.0);
        for (size_t i = 0; i < layout.sizes.size(); ++i) {
            if (layout.sizes[i] == s)
                return int(i);
        }
        layout.sizes.push_back(s);
        return int(layout.sizes.size()) - 1;
    };

    for (int i = 0; i < plan.tiles.size(); ++i) {
        const GridLayout::TileInfo &a = plan.tiles[i];
        // Each tile looks only at its right neighbour (vertical seam) and lower neighbour
        // (horizontal seam), so every seam is built once.
        for (const bool vertical : {true, false}) {
            const auto found = at.constFind(vertical ? qMakePair(a.col + 1, a.row)
                                                     : qMakePair(a.col, a.row + 1));
            if (found == at.constEnd())
                continue;
            const GridLayout::TileInfo &b = plan.tiles[*found];
            Seam seam;
            seam.first = i;
            seam.second = *found;
            seam.vertical = vertical;
            seam.name = tileName(a) + QLatin1Char('-') + tileName(b);
            if (vertical) {
                seam.firstEdgeMm = a.xOffsetMm + a.sizeMm.width();
                seam.secondEdgeMm = b.xOffsetMm;
                const double x = (seam.firstEdgeMm + seam.secondEdgeMm) / 2;
                seam.x0 = seam.x1 = x;
                // The seam runs along the overlap of the two tiles' spans.
                seam.y0 = std::max(a.yOffsetMm, b.yOffsetMm);
                seam.y1 = std::min(a.yOffsetMm + a.sizeMm.height(),
                                   b.yOffsetMm + b.sizeMm.height());
            } else {
                seam.firstEdgeMm = a.yOffsetMm;
                seam.secondEdgeMm = b.yOffsetMm + b.sizeMm.height();
                const double y = (seam.firstEdgeMm + seam.secondEdgeMm) / 2;
                seam.y0 = seam.y1 = y;
                seam.x0 = std::max(a.xOffsetMm, b.xOffsetMm);
                seam.x1 = std::min(a.xOffsetMm + a.sizeMm.width(),
                                   b.xOffsetMm + b.sizeMm.width());
            }
            // Distance between the facing edges; overlapping tiles give a negative value, which
            // sizeIndex turns into 0.
            seam.gapMm = vertical ? seam.secondEdgeMm - seam.firstEdgeMm
                                  : seam.firstEdgeMm - seam.secondEdgeMm;
            const double length = seam.lengthMm();
            // No overlap, or NaN, gives neither a seam nor a note.
            if (!(length > 0))
                continue;
            const int size = sizeIndex(seam.gapMm);
            const Size &k = layout.sizes[size_t(size)];
            // Centres keep this far from the seam's ends, so that no slot meets one of the
            // crossing seam; each key keeps to its share of the seam.
            const double end = k.widthMm / 2 + k.reachMm + k.gapMm / 2 + kCornerClearMm;
            // One key per 100 mm, rounded: 250 mm gives lround(2.5) = 3.
            int n = std::max(1, int(std::lround(length / kSeamPerKeyMm)));
            seam.wanted = n;
            // Such a seam is still kept, with its note and no keys.
            if (length < 2 * end) {
                seam.note = tr("too short for a key (%1 mm; a key needs %2 mm)")
                                .arg(length, 0, 'f', 0)
                                .arg(2 * end, 0, 'f', 0);
                layout.seams.push_back(seam);
                continue;
            }
            // Limited to what fits between the ends at one width plus one between-gap per key. 250
            // mm with end 13.5 allows 1 + int(223 / 11) = 21, so 3 stays.
            n = std::min(n, 1 + int((length - 2 * end) / (k.widthMm + kBetweenKeysMm)));
            seam.wanted = n;
            const int seamIndex = int(layout.seams.size());
            // Points from the first tile into the second: +x across a vertical seam, -y down to
            // the lower tile.
            const double dx = vertical ? 1.0 : 0.0, dy = vertical ? 0.0 : -1.0;
            const double share = length / n;
            int shifted = 0;
            for (int j = 0; j < n; ++j) {
                // Each key stays inside its share of the seam, half a key and half a between-gap
                // in from the share's bounds, and away from the seam ends. For 250 mm, 3 keys and
                // width 7, the first share gives lo 13.5, hi 77.8 and even 41.7.
                const double lo = std::max(end, j * share + k.widthMm / 2 + kBetweenKeysMm / 2);
                const double hi =
                    std::min(length - end, (j + 1) * share - k.widthMm / 2 - kBetweenKeysMm / 2);
                // If lo exceeds hi, the key sits at lo.
                const double even = std::clamp((j + 0.5) * share, lo, std::max(lo, hi));
                const auto fits = [&](double along) {
                    if (!relief)
                        return true;
                    const double cx = vertical ? seam.x0 : seam.x0 + along;
                    const double cy = vertical ? seam.y0 + along : seam.y0;
                    // The box spans both slots and the gap across the seam, with the relief margin
                    // all round. The relief there must be at least the slot depth plus the roof.
                    const double across = k.gapMm / 2 + k.reachMm + kReliefMarginMm;
                    const double half = k.widthMm / 2 + kReliefMarginMm;
                    const double bx0 = vertical ? cx - across : cx - half;
                    const double bx1 = vertical ? cx + across : cx + half;
                    const double by0 = vertical ? cy - half : cy - across;
                    const double by1 = vertical ? cy + half : cy + across;
                    const double needed = k.depthMm + kMinRoofMm;
                    return TilePixels{&a}.sound(*relief, bx0, by0, bx1, by1, needed)
                        && TilePixels{&b}.sound(*relief, bx0, by0, bx1, by1, needed);
                };
                double along = even;
                bool ok = fits(along);
                // Tries even + 0.5, even - 0.5, even + 1, even - 1 and so on. It skips tries
                // outside [lo, hi] and stops once both sides are beyond them.
                for (int step = 1; !ok; ++step) {
                    const double off = std::ceil(step / 2.0) * kShiftStepMm;
                    const double tried = step % 2 ? even + off : even - off;
                    if (even + off > hi && even - off < lo)
                        break;
                    if (tried < lo || tried > hi)
                        continue;
                    if (fits(tried)) {
                        along = tried;
                        ok = true;
                    }
                }
                // A key that fits nowhere is left off but still counts in seam.wanted.
                if (!ok)
                    continue;
                Key key;
                key.seam = seamIndex;
                key.size = size;
                key.shape = shape;
                key.cx = vertical ? seam.x0 : seam.x0 + along;
                key.cy = vertical ? seam.y0 + along : seam.y0;
                key.dx = dx;
                key.dy = dy;
                key.shiftMm = along - even;
                if (key.shiftMm != 0)
                    ++shifted;
                layout.keys.push_back(key);
                ++seam.placed;
            }
            QStringList why;
            if (seam.placed < seam.wanted)
                why << tr("%1 of %2 keys left off: a hole in the relief or too thin a relief "
                          "at the seam")
                           .arg(seam.wanted - seam.placed)
                           .arg(seam.wanted);
            if (shifted > 0)
                why << tr("%1 key(s) moved along the seam to clear a hole").arg(shifted);
            // Empty when every key sits where planned, so notes() leaves the seam out.
            seam.note = why.join(QStringLiteral("; "));
            layout.seams.push_back(seam);
        }
    }
    return layout;
}

UndersideCut::Outline pieceOutline(const Size &size)
{
    // None, or a non-positive width or reach, gives no piece.
    if (size.shape == Shape::None || !(size.widthMm > 0) || !(size.reachMm > 0))
        return {};
    // The piece spans the gap and both slots, shrunk by the clearance so it slides into them.
    return inset(keyOutline(size), size.clearanceMm);
}

libMesh::Mesh pieceMesh(const Size &size)
{
    libMesh::Mesh mesh;
    const UndersideCut::Outline outline = pieceOutline(size);
    if (outline.size() < 3 || !(size.thicknessMm > 0))
        return mesh;
    const uint32_t n = uint32_t(outline.size());
    // The bottom ring at z 0 takes vertices 0 to n-1; the top ring at the thickness takes n to
    // 2n-1.
    for (const float z : {0.0f, float(size.thicknessMm)}) {
        for (const auto &p : outline)
            mesh.vertices.insert(mesh.vertices.end(), {float(p[0]), float(p[1]), z});
    }
    for (const auto &t : triangulate(outline)) {
        // The top faces up, the bottom down.
        mesh.indices.insert(mesh.indices.end(), {n + uint32_t(t[0]), n + uint32_t(t[1]),
                                                 n + uint32_t(t[2])});
        // The same triangle with two corners swapped, so the bottom's normal points down.
        mesh.indices.insert(mesh.indices.end(), {uint32_t(t[0]), uint32_t(t[2]),
                                                 uint32_t(t[1])});
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % n;
        // Two triangles per outline edge join the rings; for a counter-clockwise outline they face
        // outward.
        mesh.indices.insert(mesh.indices.end(), {i, j, n + j, i, n + j, n + i});
    }
    return mesh;
}

} // namespace SeamKeys
