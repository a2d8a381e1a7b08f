#include "printfiles/UndersideLabel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace UndersideLabel {

BlockGrid halfMillimetreBlocks(const Relief &r)
{
    BlockGrid b;
    b.bx = std::max(1, int(std::lround(0.5 / r.pitchXmm)));
    b.by = std::max(1, int(std::lround(0.5 / r.pitchYmm)));
    const auto count = [&] {
        return int64_t((r.width + b.bx - 1) / b.bx) * int64_t((r.height + b.by - 1) / b.by);
    };
    if (count() > kMaxBlocks) {
        const int scale = int(std::ceil(std::sqrt(double(count()) / double(kMaxBlocks))));
        b.bx *= scale;
        b.by *= scale;
    }
    b.cw = (r.width + b.bx - 1) / b.bx;
    b.ch = (r.height + b.by - 1) / b.by;
    b.wMm = b.bx * r.pitchXmm;
    b.hMm = b.by * r.pitchYmm;
    return b;
}

std::vector<uint16_t> blockMinimum(const Relief &r, int bx, int by)
{
    const int cw = (r.width + bx - 1) / bx, ch = (r.height + by - 1) / by;
    const size_t stride = r.rowStride();
    std::vector<uint16_t> out(size_t(cw) * size_t(ch));
    // Each band of rows folded into one row first (a plain loop the compiler vectorises),
    // then each block's stretch of that row. Large reliefs in stretches of bands on a few
    // threads.
    const auto bands = [&](int first, int last) {
        std::vector<uint16_t> band(size_t(r.width));
        for (int y = first; y < last; ++y) {
            const int j0 = y * by, j1 = std::min(r.height, j0 + by);
            std::copy_n(r.levels + size_t(j0) * stride, r.width, band.begin());
            for (int j = j0 + 1; j < j1; ++j) {
                const uint16_t *row = r.levels + size_t(j) * stride;
                uint16_t *b = band.data();
                for (int i = 0; i < r.width; ++i)
                    b[i] = std::min(b[i], row[i]);
            }
            uint16_t *o = out.data() + size_t(y) * size_t(cw);
            if (bx == 1) {
                std::copy(band.begin(), band.end(), o);
                continue;
            }
            for (int x = 0; x < cw; ++x) {
                const int i0 = x * bx, i1 = std::min(r.width, i0 + bx);
                uint16_t m = band[size_t(i0)];
                for (int i = i0 + 1; i < i1; ++i)
                    m = std::min(m, band[size_t(i)]);
                o[x] = m;
            }
        }
    };
    const int64_t pixels = int64_t(r.width) * int64_t(r.height);
    const int workers = pixels < (int64_t(1) << 22)
        ? 1
        : std::clamp(int(std::thread::hardware_concurrency()), 1, std::min(8, ch));
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w)
        threads.emplace_back(bands, ch * w / workers, ch * (w + 1) / workers);
    bands(0, ch / workers);
    for (std::thread &t : threads)
        t.join();
    return out;
}

BlockMinima blockMinima(const Relief &relief)
{
    BlockMinima b;
    static_cast<BlockGrid &>(b) = halfMillimetreBlocks(relief);
    b.lowest = blockMinimum(relief, b.bx, b.by);
    return b;
}

double Label::areaMm2() const
{
    const auto n = std::count_if(cells.begin(), cells.end(), [](uint8_t c) { return c != 0; });
    return double(n) * dotMm * dotMm;
}

namespace {

// The relief's blocks as the label sees them: each block's thickness (the top's corners are
// means of the cells around them, so the label keeps a block away from walls: a window is
// usable where its blocks and their neighbours are thick enough); empty pixels, kept-out boxes
// and the outside count as no material at all.
struct Ground
{
    const BlockMinima &b;
    const Relief &r;
    struct Range
    {
        int c0, c1, r0, r1;
    };
    std::vector<Range> keptOut; // blocks [c0, c1) x [r0, r1)

    float thickness(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= b.cw || y >= b.ch)
            return 0.0f;
        for (const Range &k : keptOut) {
            if (x >= k.c0 && x < k.c1 && y >= k.r0 && y < k.r1)
                return 0.0f;
        }
        const uint16_t level = b.lowest[size_t(y) * size_t(b.cw) + size_t(x)];
        return level ? float(r.baseMm + double(level - 1) * r.layerMm) : 0.0f;
    }
};

Ground groundOf(const BlockMinima &b, const Relief &r, const std::vector<KeepOut> &keepOut)
{
    Ground g{b, r, {}};
    const double tileTop = r.yOffsetMm + r.height * r.pitchYmm;
    for (const KeepOut &k : keepOut) {
        const int c0 = std::max(0, int(std::floor((k.x0 - r.xOffsetMm) / b.wMm)));
        const int c1 = std::min(b.cw, int(std::ceil((k.x1 - r.xOffsetMm) / b.wMm)));
        const int r0 = std::max(0, int(std::floor((tileTop - k.y1) / b.hMm)));
        const int r1 = std::min(b.ch, int(std::ceil((tileTop - k.y0) / b.hMm)));
        if (c0 < c1 && r0 < r1)
            g.keptOut.push_back({c0, c1, r0, r1});
    }
    return g;
}

// Counts of the blocks thinner than one thickness, summed over every rectangle from the top
// left: a window's count in four look-ups.
struct ThinSums
{
    int cw = 0, ch = 0;
    std::vector<uint32_t> sum; // (cw + 1) x (ch + 1)

    uint32_t at(int x, int y) const { return sum[size_t(y) * size_t(cw + 1) + size_t(x)]; }
    // Whether blocks [x0, x1) x [y0, y1) are all thick enough.
    bool clear(int x0, int y0, int x1, int y1) const
    {
        return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0) == 0;
    }
};

ThinSums thinSums(const Ground &g, double needMm)
{
    const BlockMinima &b = g.b;
    const Relief &r = g.r;
    // The thickness grows with the level: a block is thin below the first level that is
    // thick enough (found as thickness() computes it, so that both agree to the bit).
    const auto thick = [&](int level) {
        return double(float(r.baseMm + double(level - 1) * r.layerMm)) >= needMm;
    };
    uint32_t enough = 0x10000; // no level is
    if (r.layerMm >= 0) {
        int lo = 1, hi = 0x10000;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (thick(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        enough = uint32_t(lo);
    }
    ThinSums s;
    s.cw = b.cw;
    s.ch = b.ch;
    s.sum.resize(size_t(b.cw + 1) * size_t(b.ch + 1));
    std::fill_n(s.sum.begin(), b.cw + 1, 0u);
    std::vector<uint8_t> thin(size_t(b.cw));
    for (int y = 0; y < b.ch; ++y) {
        const uint16_t *in = b.lowest.data() + size_t(y) * size_t(b.cw);
        if (r.layerMm >= 0) {
            for (int x = 0; x < b.cw; ++x)
                thin[size_t(x)] = uint8_t(in[x] == 0 || in[x] < enough);
        } else {
            for (int x = 0; x < b.cw; ++x)
                thin[size_t(x)] = uint8_t(in[x] == 0 || !thick(in[x]));
        }
        for (const Ground::Range &k : g.keptOut) {
            if (y >= k.r0 && y < k.r1)
                std::fill(thin.begin() + k.c0, thin.begin() + k.c1, uint8_t(1));
        }
        const uint32_t *above = s.sum.data() + size_t(y) * size_t(b.cw + 1);
        uint32_t *row = s.sum.data() + size_t(y + 1) * size_t(b.cw + 1);
        uint32_t run = 0;
        row[0] = 0;
        for (int x = 0; x < b.cw; ++x) {
            run += thin[size_t(x)];
            row[x + 1] = above[x + 1] + run;
        }
    }
    return s;
}

struct Spot
{
    bool found = false;
    int x = 0, y = 0;
    float thick = 0;
};

// Positions along one side, nearest the middle first (the smaller position first between
// two as near): p ranges over the window's first block, `offset` holds (first + last - size)
// / 2 for each, the window's distance from the middle as the search measures it.
struct Axis
{
    std::vector<int> order;
    std::vector<double> offset;
};

Axis axis(int positions, int n, double blockMm, double sizeMm, double marginMm)
{
    Axis a;
    a.offset.resize(size_t(std::max(positions, 0)));
    for (int p = 0; p < positions; ++p) {
        const double first = p * blockMm, last = (p + n) * blockMm;
        a.offset[size_t(p)] = (first + last - sizeMm) / 2;
        if (first < marginMm || last > sizeMm - marginMm)
            continue;
        a.order.push_back(p);
    }
    std::sort(a.order.begin(), a.order.end(), [&a](int i, int j) {
        const double di = a.offset[size_t(i)] * a.offset[size_t(i)];
        const double dj = a.offset[size_t(j)] * a.offset[size_t(j)];
        return di < dj || (di == dj && i < j);
    });
    return a;
}

// The window of nx x ny blocks nearest the tile's centre that keeps the margin and whose
// blocks and their neighbours are all thick enough (`sums`); between windows as near, the
// first row by row. Rows are taken nearest first and each row from its middle outward, so
// that the search ends soon after the nearest window that fits.
Spot nearestCentre(const Ground &g, const ThinSums &sums, int nx, int ny, double marginMm)
{
    Spot best;
    const BlockMinima &b = g.b;
    if (nx > b.cw || ny > b.ch)
        return best;
    const Relief &r = g.r;
    const Axis cols = axis(b.cw - nx + 1, nx, b.wMm, r.width * r.pitchXmm, marginMm);
    const Axis rows = axis(b.ch - ny + 1, ny, b.hMm, r.height * r.pitchYmm, marginMm);
    double bestDistance = std::numeric_limits<double>::max();
    for (const int y : rows.order) {
        const double dy = rows.offset[size_t(y)];
        if (dy * dy > bestDistance)
            break;
        // The neighbours count: a window needs one more block of thick ground all round.
        if (y < 1 || y + ny + 1 > b.ch)
            continue;
        for (const int x : cols.order) {
            const double dx = cols.offset[size_t(x)];
            const double d = dx * dx + dy * dy;
            if (d > bestDistance)
                break;
            if (x < 1 || x + nx + 1 > b.cw)
                continue;
            if (d == bestDistance && (y > best.y || (y == best.y && x > best.x)))
                continue;
            if (!sums.clear(x - 1, y - 1, x + nx + 1, y + ny + 1))
                continue;
            // Further along the row nothing is nearer; as near (the sums of squares can
            // round alike) only a window further left may win.
            bestDistance = d;
            best.found = true;
            best.x = x;
            best.y = y;
        }
    }
    if (best.found) {
        float m = std::numeric_limits<float>::max();
        for (int y = best.y - 1; y <= best.y + ny; ++y)
            for (int x = best.x - 1; x <= best.x + nx; ++x)
                m = std::min(m, g.thickness(x, y));
        best.thick = m;
    }
    return best;
}

} // namespace

Label place(const QString &tileName, const Relief &relief, const Settings &s,
            const std::vector<KeepOut> &keepOut)
{
    if (relief.width <= 0 || relief.height <= 0 || !relief.levels || !(relief.pitchXmm > 0)
        || !(relief.pitchYmm > 0))
        return place(tileName, relief, BlockMinima(), s, keepOut);
    return place(tileName, relief, blockMinima(relief), s, keepOut);
}

Label place(const QString &tileName, const Relief &relief, const BlockMinima &b,
            const Settings &s, const std::vector<KeepOut> &keepOut)
{
    Label label;
    if (relief.width <= 0 || relief.height <= 0 || !relief.levels || !(relief.pitchXmm > 0)
        || !(relief.pitchYmm > 0)) {
        label.reason = QStringLiteral("the tile has no relief to label");
        return label;
    }
    int cols = 0, rows = 0;
    const std::vector<uint8_t> dots = rasterise(tileName, &cols, &rows);
    const double tileW = relief.width * relief.pitchXmm;
    const double tileH = relief.height * relief.pitchYmm;
    const double minDot = s.minTextMm / rows;
    const double maxDot = std::min({(tileW - 2 * s.marginMm) / cols,
                                    (tileH - 2 * s.marginMm) / rows, s.maxTextMm / rows});
    if (!(maxDot >= minDot)) {
        label.reason = QStringLiteral("the tile is too small for a legible label");
        return label;
    }
    std::vector<double> sizes;
    for (double dot = maxDot; dot > minDot; dot *= 0.85)
        sizes.push_back(dot);
    sizes.push_back(minDot);

    const Ground ground = groundOf(b, relief, keepOut);
    // The counts of thin blocks for each thickness asked for, made when first needed.
    std::vector<std::pair<double, ThinSums>> sums;
    const auto fit = [&](double dot, double need) {
        const int nx = int(std::ceil(cols * dot / b.wMm - 1e-9));
        const int ny = int(std::ceil(rows * dot / b.hMm - 1e-9));
        auto it = std::find_if(sums.begin(), sums.end(),
                               [need](const auto &e) { return e.first == need; });
        if (it == sums.end())
            it = sums.insert(sums.end(), {need, thinSums(ground, need)});
        return nearestCentre(ground, it->second, nx, ny, s.marginMm);
    };
    const double depth = std::max(s.depthMm, s.minDepthMm);
    double chosenDot = 0;
    Spot spot;
    // Full depth at the largest size that finds a place; else as deep as the thinner places
    // allow, never below the minimum depth.
    for (double dot : sizes) {
        spot = fit(dot, depth + s.clearanceMm);
        if (spot.found) {
            chosenDot = dot;
            label.depthMm = depth;
            break;
        }
    }
    if (!spot.found) {
        for (double dot : sizes) {
            spot = fit(dot, s.minDepthMm + s.clearanceMm);
            if (spot.found) {
                chosenDot = dot;
                // Whole twentieths of a millimetre, so that layers of most slicers meet it.
                label.depthMm = std::max(s.minDepthMm,
                                         std::floor((spot.thick - s.clearanceMm) * 20 + 1e-6)
                                             / 20);
                label.depthMm = std::min(label.depthMm, depth);
                break;
            }
        }
    }
    if (!spot.found) {
        label.reason = QStringLiteral("no place on the tile is at least %1 mm thick")
                           .arg(s.minDepthMm + s.clearanceMm, 0, 'f', 1);
        return label;
    }

    // Centred in its window of blocks; pixel row 0 is the top of the tile (largest y).
    const int nx = int(std::ceil(cols * chosenDot / b.wMm - 1e-9));
    const int ny = int(std::ceil(rows * chosenDot / b.hMm - 1e-9));
    const double winLeft = relief.xOffsetMm + spot.x * b.wMm;
    const double winTop = relief.yOffsetMm + tileH - spot.y * b.hMm;
    label.dotMm = chosenDot;
    label.leftMm = winLeft + (nx * b.wMm - cols * chosenDot) / 2;
    label.topMm = winTop - (ny * b.hMm - rows * chosenDot) / 2;
    label.cols = cols;
    label.rows = rows;
    // Mirrored left to right: it reads from below, turned over about the picture's vertical.
    label.cells.assign(dots.size(), 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            label.cells[size_t(y) * size_t(cols) + size_t(cols - 1 - x)] =
                dots[size_t(y) * size_t(cols) + size_t(x)];
    }
    label.placed = true;
    return label;
}

} // namespace UndersideLabel
