#include "printfiles/UndersidePocket.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace UndersidePocket {

namespace {

constexpr double Pi = 3.14159265358979323846;
// The chamber of a keyhole reaches this far beyond the head's hole, so that the head slides
// freely under the lip.
constexpr double ChamberPlayMm = 0.4;

// Points of an arc of radius r about (cx, cy) from angle a0 to a1 (counter-clockwise, a1 > a0),
// no step wider than a polygon of `segments` sides, a0 included and a1 left out. The points lie
// at r / cos(pi / segments), so that the polygon holds the whole circle of radius r.
void arc(UndersideCut::Outline &out, double cx, double cy, double r, double a0, double a1,
         int segments, bool withEnd = false)
{
    const double step = 2 * Pi / segments;
    const double rr = r / std::cos(Pi / segments);
    const int n = std::max(1, int(std::ceil((a1 - a0) / step - 1e-9)));
    for (int i = 0; i < n; ++i) {
        const double a = a0 + (a1 - a0) * i / n;
        out.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    if (withEnd)
        out.push_back({cx + rr * std::cos(a1), cy + rr * std::sin(a1)});
}

// Keyhole sizes from the head's diameter and the whole depth.
struct Keyhole
{
    double headR, shankR, slotMm, lipMm, chamberR;
};

Keyhole keyhole(const Settings &s)
{
    Keyhole k;
    k.headR = s.diameterMm / 2;
    k.shankR = std::max(1.0, s.diameterMm / 4);
    k.slotMm = s.diameterMm;
    k.lipMm = std::clamp(s.depthMm * 0.4, 1.0, 2.0);
    k.chamberR = k.headR + ChamberPlayMm;
    return k;
}

// The relief's blocks of about half a millimetre, as runs down of those thick enough (empty
// pixels never are).
struct Blocks : UndersideLabel::BlockGrid
{
    std::vector<uint16_t> down;
};

Blocks blocks(const UndersideLabel::Relief &r, const UndersideLabel::BlockMinima &minima,
              double needMm)
{
    Blocks b;
    static_cast<UndersideLabel::BlockGrid &>(b) = minima;
    // Compared in levels: a pixel is thick enough from this level on.
    const double firstLevel = r.layerMm > 0 ? 1 + (needMm - r.baseMm) / r.layerMm - 1e-9
                                            : (r.baseMm >= needMm - 1e-9 ? 1 : 1e9);
    const uint32_t enough = uint32_t(std::clamp(std::ceil(std::max(firstLevel, 1.0)), 1.0, 1e9));
    std::vector<uint8_t> thick(size_t(minima.highest) + 1, 0);
    for (size_t level = 0; level < thick.size(); ++level)
        thick[level] = level >= enough;
    b.down = UndersideLabel::runsDown(minima, thick);
    return b;
}

// The blocks under a stretch of the tile (mm from its left, or from its bottom for rows): a
// half-open range, or an empty one where the stretch leaves the tile.
struct Range
{
    int first = 0, last = -1;
};

Range columnsUnder(const Blocks &b, double x0, double x1)
{
    const int c0 = int(std::floor(x0 / b.wMm)), c1 = int(std::ceil(x1 / b.wMm));
    return c0 < 0 || c1 > b.cw ? Range() : Range{c0, c1};
}

Range rowsUnder(const Blocks &b, double y0, double y1, double tileH)
{
    const int r0 = int(std::floor((tileH - y1) / b.hMm)), r1 = int(std::ceil((tileH - y0) / b.hMm));
    return r0 < 0 || r1 > b.ch ? Range() : Range{r0, r1};
}

// The blocks under one row of places, for looking up whether each column of places there
// has thick enough blocks under it all.
struct RowUnder
{
    Range rows;
    std::vector<uint16_t> across; // runsAcross() of the rows' top for their height

    RowUnder(const Blocks &b, const Range &r) : rows(r)
    {
        if (rows.last > rows.first)
            UndersideLabel::runsAcross(b.down.data() + size_t(rows.first) * size_t(b.cw), b.cw,
                                       rows.last - rows.first, &across);
    }
    bool thickUnder(const Range &cols) const
    {
        if (cols.last < cols.first || rows.last < rows.first)
            return false; // beyond the tile
        return cols.last == cols.first || rows.last == rows.first
            || across[size_t(cols.first)] >= cols.last - cols.first;
    }
};

QString cornerName(int index, Layout layout)
{
    if (layout == Layout::Centre)
        return QStringLiteral("the middle");
    static const char *names[] = {"top-left", "top-right", "bottom-left", "bottom-right"};
    return QStringLiteral("the %1 corner").arg(QLatin1String(names[index]));
}

} // namespace

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Magnet:
        return QStringLiteral("magnet");
    case Kind::Keyhole:
        return QStringLiteral("keyhole");
    case Kind::None:
        break;
    }
    return QStringLiteral("none");
}

Kind kindFromName(const QString &name)
{
    if (name == QLatin1String("magnet"))
        return Kind::Magnet;
    if (name == QLatin1String("keyhole"))
        return Kind::Keyhole;
    return Kind::None;
}

QString refusal(const Settings &s)
{
    if (s.kind == Kind::None)
        return {};
    if (!(s.diameterMm >= kMinDiameterMm && s.diameterMm <= kMaxDiameterMm))
        return QStringLiteral("the pocket diameter must be %1 to %2 mm")
            .arg(kMinDiameterMm)
            .arg(kMaxDiameterMm);
    if (s.kind == Kind::Keyhole && s.diameterMm < kMinKeyholeDiameterMm)
        return QStringLiteral("a keyhole needs a head of at least %1 mm").arg(kMinKeyholeDiameterMm);
    const double minDepth = s.kind == Kind::Keyhole ? kMinKeyholeDepthMm : kMinDepthMm;
    if (!(s.depthMm >= minDepth && s.depthMm <= kMaxDepthMm))
        return QStringLiteral("the %1 depth must be %2 to %3 mm")
            .arg(s.kind == Kind::Keyhole ? QStringLiteral("keyhole") : QStringLiteral("pocket"))
            .arg(minDepth)
            .arg(kMaxDepthMm);
    return {};
}

double neededMm(const Settings &s)
{
    return s.depthMm + s.roofMm;
}

Pocket shape(const Settings &s, double cx, double cy)
{
    Pocket p;
    p.cx = cx;
    p.cy = cy;
    const int n = std::max(8, s.segments);
    if (s.kind == Kind::Keyhole) {
        const Keyhole k = keyhole(s);
        const double rr = k.headR / std::cos(Pi / n);
        const double rise = std::sqrt(rr * rr - k.shankR * k.shankR);
        const double a0 = std::acos(k.shankR / rr);
        auto &o = p.recess.outline;
        // The head's hole with the shank's slot running up from it, toward the picture's top:
        // the tile hangs with the screw at the slot's end.
        // (The head's arc ends where the slot begins, at the first point.)
        o.push_back({cx + k.shankR, cy + rise});
        arc(o, cx, cy + k.slotMm, k.shankR, 0, Pi, n, true);
        arc(o, cx, cy, k.headR, Pi - a0, 2 * Pi + a0, n);
        p.recess.depthMm = k.lipMm;
        auto &u = p.recess.upper;
        arc(u, cx, cy + k.slotMm, k.chamberR, 0, Pi, n, true);
        arc(u, cx, cy, k.chamberR, Pi, 2 * Pi, n, true);
        p.recess.upperDepthMm = s.depthMm;
    } else {
        arc(p.recess.outline, cx, cy, s.diameterMm / 2, 0, 2 * Pi, n);
        p.recess.depthMm = s.depthMm;
    }
    const auto &all = p.recess.upper.empty() ? p.recess.outline : p.recess.upper;
    p.x0 = p.y0 = std::numeric_limits<double>::max();
    p.x1 = p.y1 = std::numeric_limits<double>::lowest();
    for (const auto &q : all) {
        p.x0 = std::min(p.x0, q[0]);
        p.y0 = std::min(p.y0, q[1]);
        p.x1 = std::max(p.x1, q[0]);
        p.y1 = std::max(p.y1, q[1]);
    }
    return p;
}

std::vector<UndersideCut::Recess> Placement::recesses() const
{
    std::vector<UndersideCut::Recess> out;
    for (const Pocket &p : pockets)
        out.push_back(p.recess);
    return out;
}

std::vector<UndersideLabel::KeepOut> Placement::keepOut() const
{
    std::vector<UndersideLabel::KeepOut> out;
    for (const Pocket &p : pockets)
        out.push_back({p.x0 - 1, p.y0 - 1, p.x1 + 1, p.y1 + 1});
    return out;
}

double Placement::volumeMm3() const
{
    double v = 0;
    for (const Pocket &p : pockets)
        v += p.recess.volumeMm3();
    return v;
}

Placement place(const Settings &s, const UndersideLabel::Relief &r,
                const std::vector<UndersideLabel::KeepOut> &keepOut)
{
    if (s.kind == Kind::None || !refusal(s).isEmpty() || r.width <= 0 || r.height <= 0
        || !r.levels || !(r.pitchXmm > 0) || !(r.pitchYmm > 0))
        return place(s, r, UndersideLabel::BlockMinima(), keepOut);
    return place(s, r, UndersideLabel::blockMinima(r), keepOut);
}

Placement place(const Settings &s, const UndersideLabel::Relief &r,
                const UndersideLabel::BlockMinima &minima,
                const std::vector<UndersideLabel::KeepOut> &keepOut)
{
    Placement result;
    if (s.kind == Kind::None) {
        result.reason = QStringLiteral("no pockets were asked for");
        return result;
    }
    const QString bad = refusal(s);
    if (!bad.isEmpty()) {
        result.reason = bad;
        return result;
    }
    if (r.width <= 0 || r.height <= 0 || !r.levels || !(r.pitchXmm > 0) || !(r.pitchYmm > 0)) {
        result.reason = QStringLiteral("the tile has no relief");
        return result;
    }
    const double tileW = r.width * r.pitchXmm, tileH = r.height * r.pitchYmm;
    // The pocket's footprint about its centre, in tile millimetres (origin at the bottom left).
    const Pocket unit = shape(s, 0, 0);
    const double fw = unit.x1 - unit.x0, fh = unit.y1 - unit.y0;
    const double e = s.edgeMm;

    Layout layout = s.layout;
    if (layout == Layout::Corners && (tileW < 2 * fw + 3 * e || tileH < 2 * fh + 3 * e))
        layout = tileW >= 2 * fw + 3 * e && tileH >= fh + 2 * e ? Layout::TopCorners : Layout::Centre;
    if (layout == Layout::TopCorners && tileW < 2 * fw + 3 * e)
        layout = Layout::Centre;
    if (tileW < fw + 2 * e || tileH < fh + 2 * e) {
        result.reason = QStringLiteral("the tile is too small for a %1 mm %2")
                            .arg(s.diameterMm, 0, 'f', 1)
                            .arg(s.kind == Kind::Keyhole ? QStringLiteral("keyhole")
                                                         : QStringLiteral("pocket"));
        return result;
    }
    result.centred = layout == Layout::Centre && s.layout != Layout::Centre;

    const double need = neededMm(s);
    const Blocks b = blocks(r, minima, need);
    // Footprint boxes (x0, y0 of the footprint's lower left) each pocket may take: its quarter
    // of the tile (half for the top pair), nearest its corner; the middle one nearest the middle.
    struct Area
    {
        double x0, x1, y0, y1; // range of the footprint's lower-left corner
        double tx, ty;         // wanted lower-left corner
    };
    std::vector<Area> areas;
    const double midX = tileW / 2, midY = tileH / 2;
    const double left = e, right = tileW - e - fw, bottom = e, top = tileH - e - fh;
    if (layout == Layout::Centre) {
        areas.push_back({left, right, bottom, top, midX - fw / 2, midY - fh / 2});
    } else {
        const double leftMax = midX - e / 2 - fw, rightMin = midX + e / 2;
        const double bottomMax = midY - e / 2 - fh, topMin = midY + e / 2;
        const bool fourCorners = layout == Layout::Corners;
        areas.push_back({left, leftMax, fourCorners ? topMin : bottom, top, left, top});
        areas.push_back({rightMin, right, fourCorners ? topMin : bottom, top, right, top});
        if (fourCorners) {
            areas.push_back({left, leftMax, bottom, bottomMax, left, bottom});
            areas.push_back({rightMin, right, bottom, bottomMax, right, bottom});
        }
    }
    const double step = std::min(b.wMm, b.hMm);
    for (size_t k = 0; k < areas.size(); ++k) {
        const Area &a = areas[k];
        bool found = false;
        bool kept = false; // a thick enough place was given up for a keep-out box
        double best = std::numeric_limits<double>::max(), bx = 0, by = 0;
        const int nx = int(std::floor((a.x1 - a.x0) / step + 1e-9));
        const int ny = int(std::floor((a.y1 - a.y0) / step + 1e-9));
        // Rows nearest the wanted place first, and in each row the places nearest it first,
        // so that the search ends soon after the nearest place that fits (between places as
        // near, the first row by row).
        const auto nearestFirst = [step](int n, double from, double wanted) {
            std::vector<std::pair<double, int>> order; // (offset, index)
            for (int i = 0; i <= n; ++i)
                order.push_back({from + i * step - wanted, i});
            std::sort(order.begin(), order.end(), [](const auto &p, const auto &q) {
                const double dp = p.first * p.first, dq = q.first * q.first;
                return dp < dq || (dp == dq && p.second < q.second);
            });
            return order;
        };
        const auto xs = nearestFirst(nx, a.x0, a.tx), ys = nearestFirst(ny, a.y0, a.ty);
        // The blocks under each column and row of places, with half a millimetre around the
        // footprint thick too: the relief's corners are means.
        std::vector<Range> under(size_t(std::max(nx + 1, 0)));
        for (int i = 0; i <= nx; ++i) {
            const double x = a.x0 + i * step;
            under[size_t(i)] = columnsUnder(b, x - 0.5, x + fw + 0.5);
        }
        int bestJ = 0, bestI = 0;
        for (const auto &[ey, j] : ys) {
            if (ey * ey > best)
                break;
            const double y = a.y0 + j * step;
            const Range rows = rowsUnder(b, y - 0.5, y + fh + 0.5, tileH);
            if (rows.last < rows.first)
                continue;
            const RowUnder row(b, rows);
            for (const auto &[ex, i] : xs) {
                const double d = ex * ex + ey * ey;
                if (d > best)
                    break;
                // As near (the sums of squares can round alike): the first row by row wins.
                if (d == best && (j > bestJ || (j == bestJ && i > bestI)))
                    continue;
                const double x = a.x0 + i * step;
                if (!row.thickUnder(under[size_t(i)]))
                    continue;
                const double gx = r.xOffsetMm + x, gy = r.yOffsetMm + y;
                if (std::any_of(keepOut.begin(), keepOut.end(), [&](const auto &o) {
                        return gx < o.x1 && gx + fw > o.x0 && gy < o.y1 && gy + fh > o.y0;
                    })) {
                    kept = true;
                    continue;
                }
                found = true;
                best = d;
                bestJ = j;
                bestI = i;
                bx = x;
                by = y;
            }
        }
        if (!found && kept) {
            result.pockets.clear();
            result.reason = QStringLiteral("%1 has no room clear of the seam keys' slots")
                                .arg(cornerName(int(k), layout));
            return result;
        }
        if (!found) {
            result.pockets.clear();
            result.reason = QStringLiteral("%1 is nowhere %2 mm thick for a %3 mm %4")
                                .arg(cornerName(int(k), layout))
                                .arg(need, 0, 'f', 1)
                                .arg(s.diameterMm, 0, 'f', 1)
                                .arg(s.kind == Kind::Keyhole ? QStringLiteral("keyhole")
                                                             : QStringLiteral("pocket"));
            return result;
        }
        result.pockets.push_back(shape(s, r.xOffsetMm + bx - unit.x0, r.yOffsetMm + by - unit.y0));
    }
    result.placed = true;
    return result;
}

} // namespace UndersidePocket
