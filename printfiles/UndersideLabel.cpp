#include "printfiles/UndersideLabel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// into[i] = min(into[i], from[i]) for i < n, eight at a time where the processor can.
void minInto(uint16_t *into, const uint16_t *from, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(into + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        // a - max(a - b, 0) is the smaller, in unsigned 16 bits.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(into + i),
                         _mm_sub_epi16(a, _mm_subs_epu16(a, b)));
    }
#endif
    for (; i < n; ++i)
        into[i] = std::min(into[i], from[i]);
}

} // namespace

std::vector<uint16_t> blockMinimum(const Relief &r, int bx, int by)
{
    const int cw = (r.width + bx - 1) / bx, ch = (r.height + by - 1) / by;
    const size_t stride = r.rowStride(), width = size_t(r.width);
    std::vector<uint16_t> out(size_t(cw) * size_t(ch));
    // Each band of rows folded into one row first, then each pixel of that row takes the
    // lowest of the bx from it on, and each block the value at its first pixel (those cut
    // short by the right edge the lowest of what they hold). Large reliefs in stretches of
    // bands on a few threads.
    const auto bands = [&](int first, int last) {
        std::vector<uint16_t> band(width), ahead(width);
        for (int y = first; y < last; ++y) {
            const int j0 = y * by, j1 = std::min(r.height, j0 + by);
            std::copy_n(r.levels + size_t(j0) * stride, width, band.begin());
            for (int j = j0 + 1; j < j1; ++j)
                minInto(band.data(), r.levels + size_t(j) * stride, width);
            uint16_t *o = out.data() + size_t(y) * size_t(cw);
            if (bx == 1) {
                std::copy(band.begin(), band.end(), o);
                continue;
            }
            ahead = band;
            for (int k = 1; k < bx && size_t(k) < width; ++k)
                minInto(ahead.data(), band.data() + k, width - size_t(k));
            for (int x = 0; x < cw; ++x)
                o[x] = ahead[size_t(x) * size_t(bx)];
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
    b.highest = b.lowest.empty() ? 0 : *std::max_element(b.lowest.begin(), b.lowest.end());
    return b;
}

std::vector<uint16_t> runsDown(const BlockMinima &b, const std::vector<uint8_t> &thick,
                               const std::vector<BlockRange> &cleared)
{
    std::vector<uint16_t> down(b.lowest.size());
    std::vector<uint8_t> inRange(size_t(b.cw));
    for (int y = b.ch - 1; y >= 0; --y) {
        const uint16_t *in = b.lowest.data() + size_t(y) * size_t(b.cw);
        uint16_t *out = down.data() + size_t(y) * size_t(b.cw);
        const uint16_t *below = y + 1 < b.ch ? out + b.cw : nullptr;
        for (int x = 0; x < b.cw; ++x) {
            const bool ok = in[x] < thick.size() && thick[in[x]];
            out[x] = ok ? uint16_t(std::min(0xffff, (below ? below[x] : 0) + 1)) : 0;
        }
        for (const BlockRange &k : cleared) {
            if (y >= k.r0 && y < k.r1)
                std::fill(out + std::max(k.c0, 0), out + std::min(k.c1, b.cw), uint16_t(0));
        }
    }
    return down;
}

void runsAcross(const uint16_t *down, int cw, int height, std::vector<uint16_t> *across)
{
    across->resize(size_t(cw) + 1);
    uint16_t *out = across->data();
    out[cw] = 0;
    for (int x = cw - 1; x >= 0; --x)
        out[x] = down[x] >= height ? uint16_t(std::min(0xffff, out[x + 1] + 1)) : 0;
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
    std::vector<BlockRange> keptOut;

    float thickness(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= b.cw || y >= b.ch)
            return 0.0f;
        for (const BlockRange &k : keptOut) {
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

// The blocks at least `needMm` thick, as runs down from each (runsDown()).
std::vector<uint16_t> thickRuns(const Ground &g, double needMm)
{
    // Levels compared as thickness() makes them, so that both agree to the bit.
    std::vector<uint8_t> thick(size_t(g.b.highest) + 1, 0);
    for (size_t level = 1; level < thick.size(); ++level)
        thick[level] =
            double(float(g.r.baseMm + double(int(level) - 1) * g.r.layerMm)) >= needMm;
    return runsDown(g.b, thick, g.keptOut);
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

// Whether any window of nx x ny blocks at the places `cols` and `rows` allow has its blocks
// and their neighbours thick enough: a row of blocks where runs down of ny + 2 thick ones
// stand nx + 2 side by side. One sweep over the blocks, mostly without a window fitting
// anywhere, which a search nearest the middle would find only after trying every window.
bool fitsSomewhere(const std::vector<uint16_t> &down, int cw, const Axis &cols,
                   const Axis &rows, int nx, int ny)
{
    if (cols.order.empty() || rows.order.empty())
        return false;
    const auto [x0, x1] = std::minmax_element(cols.order.begin(), cols.order.end());
    const auto [y0, y1] = std::minmax_element(rows.order.begin(), rows.order.end());
    // The windows' neighbours count: one more block all round, within the grid.
    const int left = std::max(*x0 - 1, 0), right = std::min(*x1 + nx + 1, cw);
    const int top = std::max(*y0 - 1, 0), bottom = *y1 - 1;
    const int needDown = ny + 2, needRun = nx + 2;
    for (int y = top; y <= bottom; ++y) {
        const uint16_t *row = down.data() + size_t(y) * size_t(cw);
        int run = 0;
        for (int x = left; x < right; ++x) {
            run = row[x] >= needDown ? run + 1 : 0;
            if (run >= needRun)
                return true;
        }
    }
    return false;
}

// The window of nx x ny blocks nearest the tile's centre that keeps the margin and whose
// blocks and their neighbours are all thick enough (`sums`); between windows as near, the
// first row by row. Rows are taken nearest first and each row from its middle outward, so
// that the search ends soon after the nearest window that fits.
Spot nearestCentre(const Ground &g, const std::vector<uint16_t> &down, int nx, int ny,
                   double marginMm)
{
    Spot best;
    const BlockMinima &b = g.b;
    if (nx > b.cw || ny > b.ch)
        return best;
    const Relief &r = g.r;
    const Axis cols = axis(b.cw - nx + 1, nx, b.wMm, r.width * r.pitchXmm, marginMm);
    const Axis rows = axis(b.ch - ny + 1, ny, b.hMm, r.height * r.pitchYmm, marginMm);
    double bestDistance = std::numeric_limits<double>::max();
    std::vector<uint16_t> across; // for the row looked at: thick runs of ny + 2 side by side
    for (const int y : rows.order) {
        const double dy = rows.offset[size_t(y)];
        if (dy * dy > bestDistance)
            break;
        // The neighbours count: a window needs one more block of thick ground all round.
        if (y < 1 || y + ny + 1 > b.ch)
            continue;
        runsAcross(down.data() + size_t(y - 1) * size_t(b.cw), b.cw, ny + 2, &across);
        for (const int x : cols.order) {
            const double dx = cols.offset[size_t(x)];
            const double d = dx * dx + dy * dy;
            if (d > bestDistance)
                break;
            if (x < 1 || x + nx + 1 > b.cw)
                continue;
            if (d == bestDistance && (y > best.y || (y == best.y && x > best.x)))
                continue;
            if (across[size_t(x - 1)] < nx + 2)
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
    // The thick runs for each thickness asked for, made when first needed.
    std::list<std::pair<double, std::vector<uint16_t>>> runs;
    const auto runsFor = [&](double need) -> const std::vector<uint16_t> & {
        auto it = std::find_if(runs.begin(), runs.end(),
                               [need](const auto &e) { return e.first == need; });
        if (it == runs.end())
            it = runs.insert(runs.end(), {need, thickRuns(ground, need)});
        return it->second;
    };
    const auto windowOf = [&](double dot) {
        return std::pair<int, int>{int(std::ceil(cols * dot / b.wMm - 1e-9)),
                                   int(std::ceil(rows * dot / b.hMm - 1e-9))};
    };
    const auto fit = [&](double dot, double need) {
        const auto [nx, ny] = windowOf(dot);
        return nearestCentre(ground, runsFor(need), nx, ny, s.marginMm);
    };
    // The largest size that fits anywhere: a smaller label fits wherever a larger one does,
    // so the sizes are halved down to it, and only that size is searched for the place
    // nearest the middle.
    const auto largestFitting = [&](double need) {
        size_t lo = 0, hi = sizes.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const auto [nx, ny] = windowOf(sizes[mid]);
            const bool fits = nx <= b.cw && ny <= b.ch
                && fitsSomewhere(runsFor(need), b.cw,
                                 axis(b.cw - nx + 1, nx, b.wMm, tileW, s.marginMm),
                                 axis(b.ch - ny + 1, ny, b.hMm, tileH, s.marginMm), nx, ny);
            if (fits)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    const double depth = std::max(s.depthMm, s.minDepthMm);
    double chosenDot = 0;
    Spot spot;
    // Full depth at the largest size that finds a place; else as deep as the thinner places
    // allow, never below the minimum depth.
    if (const size_t full = largestFitting(depth + s.clearanceMm); full < sizes.size()) {
        spot = fit(sizes[full], depth + s.clearanceMm);
        chosenDot = sizes[full];
        label.depthMm = depth;
    } else if (const size_t thin = largestFitting(s.minDepthMm + s.clearanceMm);
               thin < sizes.size()) {
        spot = fit(sizes[thin], s.minDepthMm + s.clearanceMm);
        chosenDot = sizes[thin];
        // Whole twentieths of a millimetre, so that layers of most slicers meet it.
        label.depthMm = std::max(s.minDepthMm,
                                 std::floor((spot.thick - s.clearanceMm) * 20 + 1e-6) / 20);
        label.depthMm = std::min(label.depthMm, depth);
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
