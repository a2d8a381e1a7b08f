#include "printfiles/UndersideLabel.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace UndersideLabel {

BlockGrid halfMillimetreBlocks(const Relief &r)
{
    BlockGrid b;
    b.bx = std::max(1, int(std::lround(0.5 / r.pitchXmm)));
    b.by = std::max(1, int(std::lround(0.5 / r.pitchYmm)));
    b.cw = (r.width + b.bx - 1) / b.bx;
    b.ch = (r.height + b.by - 1) / b.by;
    b.wMm = b.bx * r.pitchXmm;
    b.hMm = b.by * r.pitchYmm;
    return b;
}

std::vector<uint16_t> blockMinimum(const Relief &r, int bx, int by)
{
    const int cw = (r.width + bx - 1) / bx, ch = (r.height + by - 1) / by;
    std::vector<uint16_t> out(size_t(cw) * size_t(ch));
    // Each band of rows folded into one row first (a plain loop the compiler vectorises),
    // then each block's stretch of that row.
    std::vector<uint16_t> band(size_t(r.width));
    for (int y = 0; y < ch; ++y) {
        const int j0 = y * by, j1 = std::min(r.height, j0 + by);
        std::copy_n(r.levels + size_t(j0) * size_t(r.width), r.width, band.begin());
        for (int j = j0 + 1; j < j1; ++j) {
            const uint16_t *row = r.levels + size_t(j) * size_t(r.width);
            uint16_t *b = band.data();
            for (int i = 0; i < r.width; ++i)
                b[i] = std::min(b[i], row[i]);
        }
        uint16_t *o = out.data() + size_t(y) * size_t(cw);
        for (int x = 0; x < cw; ++x) {
            const int i0 = x * bx, i1 = std::min(r.width, i0 + bx);
            o[x] = *std::min_element(band.begin() + i0, band.begin() + i1);
        }
    }
    return out;
}

double Label::areaMm2() const
{
    const auto n = std::count_if(cells.begin(), cells.end(), [](uint8_t c) { return c != 0; });
    return double(n) * dotMm * dotMm;
}

namespace {

// Sliding minimum over windows of `k` values along a line of `n` values read with `at`;
// out[i] is the minimum of values i .. i + k - 1, for i in 0 .. n - k.
template<class At, class Out>
void slidingMin(int n, int k, At at, Out out)
{
    std::deque<int> q;
    for (int i = 0; i < n; ++i) {
        const float v = at(i);
        while (!q.empty() && at(q.back()) >= v)
            q.pop_back();
        q.push_back(i);
        if (q.front() <= i - k)
            q.pop_front();
        if (i >= k - 1)
            out(i - k + 1, at(q.front()));
    }
}

// The relief in blocks of about half a millimetre, each holding the thinnest spot of itself
// and its eight neighbours (the top's corners are means of the cells around them, and the
// label keeps off walls); empty pixels and the outside count as no material at all.
struct Blocks : BlockGrid
{
    std::vector<float> thick;
};

Blocks blocks(const Relief &r, const std::vector<KeepOut> &keepOut)
{
    Blocks b;
    static_cast<BlockGrid &>(b) = halfMillimetreBlocks(r);
    const std::vector<uint16_t> lowest = blockMinimum(r, b.bx, b.by);
    std::vector<float> own(lowest.size());
    for (size_t k = 0; k < own.size(); ++k)
        own[k] = lowest[k] ? float(r.baseMm + double(lowest[k] - 1) * r.layerMm) : 0.0f;
    // Kept-out boxes count as no material.
    const double tileTop = r.yOffsetMm + r.height * r.pitchYmm;
    for (const KeepOut &k : keepOut) {
        const int c0 = std::max(0, int(std::floor((k.x0 - r.xOffsetMm) / b.wMm)));
        const int c1 = std::min(b.cw, int(std::ceil((k.x1 - r.xOffsetMm) / b.wMm)));
        const int r0 = std::max(0, int(std::floor((tileTop - k.y1) / b.hMm)));
        const int r1 = std::min(b.ch, int(std::ceil((tileTop - k.y0) / b.hMm)));
        for (int y = r0; y < r1; ++y)
            for (int x = c0; x < c1; ++x)
                own[size_t(y) * size_t(b.cw) + size_t(x)] = 0.0f;
    }
    // Blocks cut short by the tile's edge cover less than their size: none is used, since the
    // margin keeps the label further in.
    b.thick.assign(own.size(), 0.0f);
    for (int y = 0; y < b.ch; ++y) {
        for (int x = 0; x < b.cw; ++x) {
            float m = std::numeric_limits<float>::max();
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    m = std::min(m, xx < 0 || yy < 0 || xx >= b.cw || yy >= b.ch
                                        ? 0.0f
                                        : own[size_t(yy) * size_t(b.cw) + size_t(xx)]);
                }
            }
            b.thick[size_t(y) * size_t(b.cw) + size_t(x)] = m;
        }
    }
    return b;
}

// Thinnest spot of every window of nx x ny blocks, indexed by the window's first block.
std::vector<float> windowMin(const Blocks &b, int nx, int ny)
{
    const int ox = b.cw - nx + 1, oy = b.ch - ny + 1;
    std::vector<float> rowMin(size_t(ox) * size_t(b.ch));
    for (int y = 0; y < b.ch; ++y) {
        const float *in = b.thick.data() + size_t(y) * size_t(b.cw);
        float *out = rowMin.data() + size_t(y) * size_t(ox);
        slidingMin(b.cw, nx, [in](int i) { return in[i]; },
                   [out](int i, float v) { out[i] = v; });
    }
    std::vector<float> result(size_t(ox) * size_t(oy));
    for (int x = 0; x < ox; ++x) {
        slidingMin(b.ch, ny, [&](int j) { return rowMin[size_t(j) * size_t(ox) + size_t(x)]; },
                   [&](int j, float v) { result[size_t(j) * size_t(ox) + size_t(x)] = v; });
    }
    return result;
}

struct Spot
{
    bool found = false;
    int x = 0, y = 0;
    float thick = 0;
};

// The window nearest the tile's centre that keeps the margin and is at least `need` thick.
Spot nearestCentre(const Blocks &b, const Relief &r, int nx, int ny, double needMm,
                   double marginMm)
{
    Spot best;
    if (nx > b.cw || ny > b.ch)
        return best;
    const std::vector<float> mins = windowMin(b, nx, ny);
    const int ox = b.cw - nx + 1, oy = b.ch - ny + 1;
    const double tileW = r.width * r.pitchXmm, tileH = r.height * r.pitchYmm;
    double bestDistance = std::numeric_limits<double>::max();
    for (int y = 0; y < oy; ++y) {
        const double top = y * b.hMm, bottom = (y + ny) * b.hMm;
        if (top < marginMm || bottom > tileH - marginMm)
            continue;
        for (int x = 0; x < ox; ++x) {
            const double left = x * b.wMm, right = (x + nx) * b.wMm;
            if (left < marginMm || right > tileW - marginMm)
                continue;
            const float t = mins[size_t(y) * size_t(ox) + size_t(x)];
            if (double(t) < needMm)
                continue;
            const double dx = (left + right - tileW) / 2, dy = (top + bottom - tileH) / 2;
            const double d = dx * dx + dy * dy;
            if (d < bestDistance) {
                bestDistance = d;
                best = {true, x, y, t};
            }
        }
    }
    return best;
}

} // namespace

Label place(const QString &tileName, const Relief &relief, const Settings &s,
            const std::vector<KeepOut> &keepOut)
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

    const Blocks b = blocks(relief, keepOut);
    const auto fit = [&](double dot, double need) {
        const int nx = int(std::ceil(cols * dot / b.wMm - 1e-9));
        const int ny = int(std::ceil(rows * dot / b.hMm - 1e-9));
        return nearestCentre(b, relief, nx, ny, need, s.marginMm);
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
