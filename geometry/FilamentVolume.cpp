#include "geometry/FilamentVolume.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace FilamentVolume {

namespace {

// The mesher keeps the border bars this far off the relief's walls.
constexpr double FrameGapMm = 0.001;

// The print's layers: the first one `first` thick, then `layer` each. The slicer cuts the solid
// at the middle of each layer and prints that cross-section the layer's whole thickness; so a
// layer is printed wherever the top stands above its middle.
struct Grid
{
    double first = 0.2;
    double layer = 0.08;

    // Layers whose middle lies below z. A level top often stands at a layer's middle (corners
    // average two levels), so this is worked out exactly as it always was: a reciprocal would
    // move such a top by a whole layer now and then.
    int below(double z) const
    {
        if (!(z > first * 0.5))
            return 0;
        return 1 + std::max(0, int(std::ceil((z - first) / layer + 1.5)) - 2);
    }
    double top(int n) const { return n <= 0 ? 0.0 : first + (n - 1) * layer; }
    double middle(int k) const { return k == 1 ? first * 0.5 : first + (k - 1.5) * layer; }
    double thickness(int k) const { return k == 1 ? first : layer; }
};

// One tile as its mesh sees the relief: only its own pixels, its own bevels.
struct View
{
    const uint16_t *levels = nullptr; // rows from rowBase on
    int rowBase = 0;    // the relief's row that levels starts with
    int stride = 0;     // the relief's width
    int reliefH = 0;
    int x0 = 0;
    int y0 = 0;
    int w = 0;
    int h = 0;
    double baseMm = 0;
    double layerMm = 0;
    double bevelLeft = 0, bevelRight = 0, bevelAbove = 0, bevelBelow = 0;
    bool bevel = false;
    double cellArea = 0;
    Grid grid;

    int level(int cx, int cy) const
    {
        if (cx < 0 || cy < 0 || cx >= w || cy >= h)
            return 0;
        // A tile reaching past the image has transparent pixels there.
        const int x = x0 + cx, y = y0 + cy;
        if (x < 0 || y < 0 || x >= stride || y >= reliefH)
            return 0;
        return levels[size_t(y - rowBase) * size_t(stride) + size_t(x)];
    }
    double heightOf(int level) const { return baseMm + double(level - 1) * layerMm; }

    // The bevel lowers a corner toward the base, linearly over the bevel's width.
    double adjust(int i, int j, double height) const
    {
        if (!bevel)
            return height;
        double f = 1.0;
        const auto limit = [&f](double distance, double width) {
            if (width > 0)
                f = std::min(f, distance / width);
        };
        limit(double(i), bevelLeft);
        limit(double(w - i), bevelRight);
        limit(double(j), bevelAbove);
        limit(double(h - j), bevelBelow);
        return baseMm + (height - baseMm) * std::max(f, 0.0);
    }
};

// Adds `volume` between heights 0 and `height` spread over the bands (a straight column).
// Every band is visited, those above the top with nothing: noisy reliefs change the top band
// at nearly every call, and a loop that stopped there would be mispredicted as often.
inline void addColumn(double area, double height, const double *floors, int bands, double *out)
{
    for (int k = 0; k + 1 < bands; ++k)
        out[k] += area * std::max(std::min(height, floors[k + 1]) - floors[k], 0.0);
    out[bands - 1] += area * std::max(height - floors[bands - 1], 0.0);
}

// The columns of addColumn() for the heights the layers top out at, n layers high, and each
// layer's middle, thickness and band, worked out once per region: the same figures, without
// the bands' bounds at every triangle.
class Columns
{
public:
    struct Layer
    {
        double middle = 0;
        double thickness = 0;
        int band = 0;
    };

    Columns(const Grid &grid, const double *floors, int bands)
        : m_grid(grid), m_floors(floors), m_bands(size_t(bands))
    {
    }

    void add(double area, int n, double *out)
    {
        if (size_t(n) >= m_rows)
            grow(size_t(n) + 1);
        const double *heights = &m_heights[size_t(n) * m_bands];
        for (size_t k = 0; k < m_bands; ++k)
            out[k] += area * heights[k];
    }

    // Layer k (from 1).
    const Layer &layer(int k)
    {
        if (size_t(k) >= m_layers.size())
            growLayers(size_t(k) + 1);
        return m_layers[size_t(k)];
    }

private:
    void growLayers(size_t count)
    {
        size_t k = m_layers.size();
        m_layers.resize(std::max(count, k * 2));
        for (k = std::max<size_t>(k, 1); k < m_layers.size(); ++k) {
            Layer &l = m_layers[k];
            l.middle = m_grid.middle(int(k));
            l.thickness = m_grid.thickness(int(k));
            // The band the layer's middle lies in.
            while (l.band + 1 < int(m_bands) && l.middle >= m_floors[l.band + 1])
                ++l.band;
        }
    }

    void grow(size_t rows)
    {
        rows = std::max(rows, m_rows * 2);
        m_heights.resize(rows * m_bands);
        for (size_t n = m_rows; n < rows; ++n) {
            double *heights = &m_heights[n * m_bands];
            std::fill(heights, heights + m_bands, 0.0);
            // addColumn() with an area of 1 gives each band's height (area * 1 is the area).
            addColumn(1.0, m_grid.top(int(n)), m_floors, int(m_bands), heights);
        }
        m_rows = rows;
    }

    Grid m_grid;
    const double *m_floors;
    size_t m_bands;
    size_t m_rows = 0;
    std::vector<double> m_heights;
    std::vector<Layer> m_layers;
};

// Adds to `out` what the print's layers take of each band under a triangle of horizontal
// area `area` whose corners stand a, b, c high: every layer whose middle lies below the
// lowest corner is printed whole; above that, each layer takes the part of the triangle that
// reaches above its middle (with the heights sorted z1 <= z2 <= z3, the part below t is a
// similar triangle at z1, the part above it one at z3).
// `full` is grid.below(a) for the lowest of the three, given by the caller, which works it out
// once per corner: below() is monotonic, so that is the least of the corners' own.
void addTriangle(double a, double b, double c, int full, double area, Columns &columns,
                 double *out)
{
    // Sorted by selection alone (no arithmetic: the same values), without the branches that
    // noisy reliefs would mispredict at nearly every triangle.
    const double lo = std::min(a, b), hi = std::max(a, b);
    a = std::min(lo, c);
    b = std::max(lo, std::min(hi, c));
    c = std::max(hi, c);
    columns.add(area, full, out);
    int k = full + 1;
    const Columns::Layer *layer = &columns.layer(k);
    if (layer->middle >= c)
        return;
    // The part of the triangle above t, as a share of its area times the area: below b it is
    // the area less the similar triangle at a, (t - a)^2 * lower; from b on the similar
    // triangle at c, (c - t)^2 * upper. Worked out once, so the layers need no division; a
    // factor whose side has no height is never chosen and left 0. One division serves both
    // (c > a here: a layer's middle lies between them).
    const double ba = b - a, cb = c - b;
    const double lowSide = ba > 0 ? ba : 1.0, highSide = cb > 0 ? cb : 1.0;
    const double share = area / (lowSide * (c - a) * highSide);
    const double lower = ba > 0 ? share * highSide : 0.0;
    const double upper = cb > 0 ? share * lowSide : 0.0;
    for (;;) {
        const double t = layer->middle;
        const double below = std::max(t - a, 0.0), above = c - t;
        const double part = t < b ? area - below * below * lower : above * above * upper;
        out[layer->band] += part * layer->thickness;
        layer = &columns.layer(++k);
        if (layer->middle >= c)
            break;
    }
}

// Adds the band volumes of the tile cells [c0, c1) x [r0, r1) to sink(c, r, level), which
// gives the array to add to (null: skip the cell). Walks row by row, working out each line of
// corners once; returns the highest level met.
template<class V, class Sink>
int addRegion(const V &v, int c0, int r0, int c1, int r1, const double *floors, int bands,
              Sink &&sink)
{
    if (c1 <= c0 || r1 <= r0)
        return 0;
    const int n = c1 - c0;
    // Levels of a tile row at columns c0 - 1 .. c1, 0 outside the tile and the relief.
    const auto load = [&](int r, std::vector<int> &row) {
        for (int k = 0; k <= n + 1; ++k)
            row[size_t(k)] = v.level(c0 - 1 + k, r);
    };
    // grid.below(z), remembered for the heights met lately: without a bevel a corner's height
    // is one of a few hundred (the mean of up to four levels), and below() divides.
    struct Known
    {
        uint64_t bits = ~uint64_t(0); // a NaN's: no corner has that height
        int full = 0;
    };
    std::array<Known, 256> known{};
    const auto fullLayers = [&](double z) {
        uint64_t bits;
        std::memcpy(&bits, &z, sizeof(bits));
        Known &e = known[size_t((bits * 0x9E3779B97F4A7C15ull) >> 56)];
        if (e.bits != bits) {
            e.bits = bits;
            e.full = v.grid.below(z);
        }
        return e.full;
    };
    // Corner heights of line j (between rows j - 1 and j) at columns c0 .. c1, and the layers
    // whose middle lies below each; NaN marks a corner where two pixels touch only diagonally
    // (each takes its own height there).
    const auto line = [&](int j, const std::vector<int> &above, const std::vector<int> &below,
                          std::vector<double> &out, std::vector<int> &fulls) {
        for (int k = 0; k <= n; ++k) {
            const int tl = above[size_t(k)], tr = above[size_t(k) + 1];
            const int bl = below[size_t(k)], br = below[size_t(k) + 1];
            const bool ftl = tl != 0, ftr = tr != 0, fbl = bl != 0, fbr = br != 0;
            if ((ftl && fbr && !ftr && !fbl) || (ftr && fbl && !ftl && !fbr)) {
                out[size_t(k)] = std::nan("");
                continue;
            }
            double sum = 0;
            int count = 0;
            for (int l : {tl, tr, bl, br}) {
                if (l) {
                    sum += v.heightOf(l);
                    ++count;
                }
            }
            out[size_t(k)] = count ? v.adjust(c0 + k, j, sum / count) : 0.0;
            fulls[size_t(k)] = fullLayers(out[size_t(k)]);
        }
    };
    std::vector<int> above(size_t(n) + 2), row(size_t(n) + 2), below(size_t(n) + 2);
    std::vector<double> upper(size_t(n) + 1), lower(size_t(n) + 1);
    std::vector<int> upperFull(size_t(n) + 1), lowerFull(size_t(n) + 1);
    load(r0 - 1, above);
    load(r0, row);
    line(r0, above, row, upper, upperFull);
    Columns columns(v.grid, floors, bands);
    const double half = v.cellArea * 0.5;
    int highest = 0;
    for (int r = r0; r < r1; ++r) {
        load(r + 1, below);
        line(r + 1, row, below, lower, lowerFull);
        for (int k = 0; k < n; ++k) {
            const int level = row[size_t(k) + 1];
            if (level == 0)
                continue;
            highest = std::max(highest, level);
            double *out = sink(c0 + k, r, level);
            if (!out)
                continue;
            const int c = c0 + k;
            const double own = v.heightOf(level);
            int fulls[4];
            const auto pick = [&](double h, int full, int i, int j, int corner) {
                if (!std::isnan(h)) {
                    fulls[corner] = full;
                    return h;
                }
                const double mine = v.adjust(i, j, own);
                fulls[corner] = v.grid.below(mine);
                return mine;
            };
            const double tl = pick(upper[size_t(k)], upperFull[size_t(k)], c, r, 0);
            const double tr = pick(upper[size_t(k) + 1], upperFull[size_t(k) + 1], c + 1, r, 1);
            const double bl = pick(lower[size_t(k)], lowerFull[size_t(k)], c, r + 1, 2);
            const double br = pick(lower[size_t(k) + 1], lowerFull[size_t(k) + 1], c + 1, r + 1, 3);
            if (tl == tr && tl == bl && tl == br) {
                addTriangle(tl, tl, tl, fulls[0], v.cellArea, columns, out);
                continue;
            }
            // The mesh splits a pixel along its diagonal from lower left to upper right.
            const int lowerRight = std::min({fulls[2], fulls[3], fulls[1]});
            const int upperLeft = std::min({fulls[2], fulls[1], fulls[0]});
            addTriangle(bl, br, tr, lowerRight, half, columns, out);
            addTriangle(bl, tr, tl, upperLeft, half, columns, out);
        }
        std::swap(above, row);
        std::swap(row, below);
        std::swap(upper, lower);
        std::swap(upperFull, lowerFull);
    }
    return highest;
}

Grid gridOf(const Relief &relief)
{
    Grid grid;
    grid.first = relief.firstLayerMm;
    grid.layer = relief.layerMm;
    return grid;
}

View viewOf(const Relief &relief, const TileShape &tile, const QRect &rect)
{
    View v;
    v.levels = relief.levels ? relief.levels->data() : nullptr;
    v.stride = relief.width;
    v.reliefH = relief.height;
    v.x0 = rect.x();
    v.y0 = rect.y();
    v.w = rect.width();
    v.h = rect.height();
    v.baseMm = relief.baseMm;
    v.layerMm = relief.layerMm;
    const auto width = [](double px) { return std::isfinite(px) ? std::fabs(px) : 0.0; };
    v.bevelLeft = width(tile.bevelLeftPx);
    v.bevelRight = width(tile.bevelRightPx);
    v.bevelAbove = width(tile.bevelAbovePx);
    v.bevelBelow = width(tile.bevelBelowPx);
    v.bevel = v.bevelLeft > 0 || v.bevelRight > 0 || v.bevelAbove > 0 || v.bevelBelow > 0;
    v.cellArea = tile.pixelWidthMm * tile.pixelHeightMm;
    v.grid = gridOf(relief);
    return v;
}

bool usableShape(const TileShape &tile)
{
    return std::isfinite(tile.pixelWidthMm) && std::isfinite(tile.pixelHeightMm)
        && tile.pixelWidthMm > 0 && tile.pixelHeightMm > 0;
}

// Tiles wider than 1e6 px or reaching that far out are not tiles of an image.
bool usableRect(const QRect &rect)
{
    return !rect.isEmpty() && rect.width() <= 1000000 && rect.height() <= 1000000
        && std::abs(rect.x()) <= 1000000 && std::abs(rect.y()) <= 1000000;
}

// Pixels next to a tile edge whose corners the tile's own mesh places differently from the
// whole image's: the edge corners (only the tile's pixels count there) and the bevel.
int edgeMargin(double bevelPx)
{
    const double b = std::isfinite(bevelPx) ? std::fabs(bevelPx) : 0.0;
    return std::max(1, int(std::ceil(b)));
}

// Where a tile's whole blocks lie: blocks [bx0, bx1) x [by0, by1) of the relief, clear of the
// edges the tile's own mesh treats on its own, and the same in the tile's pixels ([ix0, ix1) x
// [iy0, iy1)). No blocks (all 0) when none fits.
struct Span
{
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    int ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;

    bool hasBlocks() const { return bx1 > bx0; }
};

Span spanOf(const TileShape &shape, const QRect &rect, int reliefW, int reliefH)
{
    constexpr int B = Table::BlockPx;
    const int x0 = rect.x(), y0 = rect.y();
    const int x1 = x0 + rect.width(), y1 = y0 + rect.height();
    const int cx0 = x0 + edgeMargin(shape.bevelLeftPx);
    const int cx1 = x1 - edgeMargin(shape.bevelRightPx);
    const int cy0 = y0 + edgeMargin(shape.bevelAbovePx);
    const int cy1 = y1 - edgeMargin(shape.bevelBelowPx);
    Span s;
    s.bx0 = (std::max(cx0, 0) + B - 1) / B;
    s.by0 = (std::max(cy0, 0) + B - 1) / B;
    s.bx1 = std::clamp(cx1, 0, reliefW) / B;
    s.by1 = std::clamp(cy1, 0, reliefH) / B;
    if (s.bx1 <= s.bx0 || s.by1 <= s.by0)
        s.bx0 = s.bx1 = s.by0 = s.by1 = 0;
    s.ix0 = s.bx0 * B - x0;
    s.ix1 = s.bx1 * B - x0;
    s.iy0 = s.by0 * B - y0;
    s.iy1 = s.by1 * B - y0;
    return s;
}

// Adds to `out` the tile's pixels outside its whole blocks (all of them without blocks), as
// its own mesh makes them; returns the highest level met.
template<class V>
int addEdges(const V &v, const Span &s, const std::vector<double> &floors, double *out)
{
    const auto sink = [out](int, int, int) { return out; };
    const int bands = int(floors.size());
    if (!s.hasBlocks())
        return addRegion(v, 0, 0, v.w, v.h, floors.data(), bands, sink);
    // Above and below the whole blocks, then left and right of them.
    int highest = std::max(addRegion(v, 0, 0, v.w, s.iy0, floors.data(), bands, sink),
                           addRegion(v, 0, s.iy1, v.w, v.h, floors.data(), bands, sink));
    highest = std::max(highest, addRegion(v, 0, s.iy0, s.ix0, s.iy1, floors.data(), bands, sink));
    highest = std::max(highest, addRegion(v, s.ix1, s.iy0, v.w, s.iy1, floors.data(), bands, sink));
    return highest;
}

// Sums the whole image's mesh (no bevel) over the blocks of block row `by` into `blocks`
// (blocksX runs of one value per band, zero to begin with) and their highest levels into
// `highest`.
void addBlockRow(const View &v, int by, int blocksX, const std::vector<double> &floors,
                 double *blocks, uint16_t *highest)
{
    constexpr int B = Table::BlockPx;
    const size_t bands = floors.size();
    addRegion(v, 0, by * B, blocksX * B, (by + 1) * B, floors.data(), int(bands),
              [&](int x, int, int level) {
                  const size_t bx = size_t(x / B);
                  highest[bx] = std::max(highest[bx], uint16_t(level));
                  return blocks + bx * bands;
              });
}

// Runs work(i) for i in [0, n) on up to `threads` threads.
template<class F>
void parallelFor(size_t n, int threads, F &&work)
{
    const size_t helpers = std::min(size_t(std::max(threads, 1)), n);
    std::atomic<size_t> next{0};
    const auto loop = [&] {
        for (size_t i = next++; i < n; i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < helpers; ++t)
        pool.emplace_back(loop);
    loop();
    for (std::thread &t : pool)
        t.join();
}

} // namespace

bool Relief::isValid() const
{
    return width > 0 && height > 0 && levels
        && levels->size() == size_t(width) * size_t(height) && std::isfinite(baseMm)
        && std::isfinite(layerMm) && std::isfinite(firstLayerMm) && baseMm > 0 && layerMm > 0
        && firstLayerMm > 0;
}

Relief rotated90(const Relief &relief)
{
    if (!relief.isValid())
        return relief;
    Relief turned = relief;
    turned.width = relief.height;
    turned.height = relief.width;
    // Column x of the turned image is row (height - 1 - x) of the original, read downward.
    std::vector<uint16_t> levels(relief.levels->size());
    const uint16_t *in = relief.levels->data();
    for (int y = 0; y < turned.height; ++y) {
        for (int x = 0; x < turned.width; ++x)
            levels[size_t(y) * size_t(turned.width) + size_t(x)] =
                in[size_t(relief.height - 1 - x) * size_t(relief.width) + size_t(y)];
    }
    turned.levels = std::make_shared<const std::vector<uint16_t>>(std::move(levels));
    return turned;
}

bool validFloors(const std::vector<double> &floorsMm)
{
    if (floorsMm.empty() || floorsMm.front() != 0.0)
        return false;
    for (size_t k = 1; k < floorsMm.size(); ++k) {
        if (!std::isfinite(floorsMm[k]) || floorsMm[k] <= floorsMm[k - 1])
            return false;
    }
    return true;
}

TileVolumes reliefVolumes(const Relief &relief, const TileShape &tile,
                          const std::vector<double> &floorsMm)
{
    TileVolumes result;
    if (!validFloors(floorsMm))
        return result;
    result.bandsMm3.assign(floorsMm.size(), 0.0);
    if (!relief.isValid() || !usableShape(tile))
        return result;
    const QRect rect = tile.rectPx;
    if (!usableRect(rect))
        return result;
    const View v = viewOf(relief, tile, rect);
    double *out = result.bandsMm3.data();
    result.maxLevel = addRegion(v, 0, 0, v.w, v.h, floorsMm.data(), int(floorsMm.size()),
                                [out](int, int, int) { return out; });
    return result;
}

std::vector<double> frameVolumes(const TileShape &tile, const std::vector<double> &floorsMm,
                                 double firstLayerMm, double layerMm)
{
    std::vector<double> bands(floorsMm.size(), 0.0);
    if (!validFloors(floorsMm) || (tile.borderMask & 15) == 0 || !usableShape(tile)
        || !(firstLayerMm > 0) || !(layerMm > 0))
        return bands;
    const double bw = tile.borderWidthMm, bh = tile.borderHeightMm;
    if (!(bw > 0) || !(bh > 0) || !std::isfinite(bw) || !std::isfinite(bh))
        return bands;
    const bool left = tile.borderMask & 1, right = tile.borderMask & 2;
    const bool bottom = tile.borderMask & 4, top = tile.borderMask & 8;
    // The bars run along the footprint (plus the gap at each end) and meet in square corners.
    const double w = tile.pixelWidthMm * tile.rectPx.width() + 2 * FrameGapMm;
    const double h = tile.pixelHeightMm * tile.rectPx.height() + 2 * FrameGapMm;
    const double area = (int(top) + int(bottom)) * w * bw + (int(left) + int(right)) * h * bw
        + (int(top && left) + int(top && right) + int(bottom && left) + int(bottom && right))
            * bw * bw;
    // The bars are printed in the layers whose middle they reach.
    Grid grid;
    grid.first = firstLayerMm;
    grid.layer = layerMm;
    addColumn(area, grid.top(grid.below(bh - 1e-9)), floorsMm.data(), int(floorsMm.size()),
              bands.data());
    return bands;
}

Table::Table(const Relief &relief, const std::vector<double> &floorsMm, int threads)
{
    if (!relief.isValid() || !validFloors(floorsMm))
        return;
    m_relief = relief;
    m_floors = floorsMm;
    m_blocksX = relief.width / BlockPx;
    m_blocksY = relief.height / BlockPx;
    const size_t bands = m_floors.size();
    const size_t stride = size_t(m_blocksX + 1);
    m_sums.assign(size_t(m_blocksY + 1) * stride * bands, 0.0);
    m_blockMax.assign(size_t(m_blocksY) * size_t(m_blocksX), 0);

    // Block sums of the whole image's mesh (no bevel: the tiles' edges are redone per tile),
    // each band of block rows on its own thread, written into the sums at [by + 1][bx + 1].
    TileShape whole;
    whole.pixelWidthMm = 1.0;
    whole.pixelHeightMm = 1.0;
    const View v = viewOf(relief, whole, QRect(0, 0, relief.width, relief.height));
    const auto work = [&](int firstRow, int endRow) {
        for (int by = firstRow; by < endRow; ++by)
            addBlockRow(v, by, m_blocksX, m_floors, &m_sums[(size_t(by + 1) * stride + 1) * bands],
                        &m_blockMax[size_t(by) * size_t(m_blocksX)]);
    };
    const int count = std::clamp(threads, 1, std::max(1, m_blocksY));
    std::vector<std::thread> pool;
    for (int t = 1; t < count; ++t)
        pool.emplace_back(work, m_blocksY * t / count, m_blocksY * (t + 1) / count);
    work(0, m_blocksY / count);
    for (std::thread &t : pool)
        t.join();

    // Prefix sums over the blocks.
    for (int by = 1; by <= m_blocksY; ++by) {
        for (int bx = 1; bx <= m_blocksX; ++bx) {
            double *s = &m_sums[(size_t(by) * stride + size_t(bx)) * bands];
            const double *up = &m_sums[(size_t(by - 1) * stride + size_t(bx)) * bands];
            const double *left = &m_sums[(size_t(by) * stride + size_t(bx - 1)) * bands];
            const double *diag = &m_sums[(size_t(by - 1) * stride + size_t(bx - 1)) * bands];
            for (size_t k = 0; k < bands; ++k)
                s[k] += up[k] + left[k] - diag[k];
        }
    }
}

TileVolumes Table::tile(const TileShape &shape) const
{
    TileVolumes result;
    if (isNull())
        return result;
    const size_t bands = m_floors.size();
    result.bandsMm3.assign(bands, 0.0);
    if (!usableShape(shape))
        return result;
    const QRect rect = shape.rectPx;
    if (!usableRect(rect))
        return result;

    const Span span = spanOf(shape, rect, m_relief.width, m_relief.height);
    const double area = shape.pixelWidthMm * shape.pixelHeightMm;
    if (span.hasBlocks()) {
        const size_t stride = size_t(m_blocksX + 1);
        const auto at = [&](int by, int bx) {
            return &m_sums[(size_t(by) * stride + size_t(bx)) * bands];
        };
        const double *a = at(span.by1, span.bx1), *b = at(span.by0, span.bx1);
        const double *c = at(span.by1, span.bx0), *d = at(span.by0, span.bx0);
        for (size_t k = 0; k < bands; ++k)
            result.bandsMm3[k] = (a[k] - b[k] - c[k] + d[k]) * area;
        for (int by = span.by0; by < span.by1; ++by) {
            const uint16_t *row = &m_blockMax[size_t(by) * size_t(m_blocksX)];
            result.maxLevel = std::max<int>(result.maxLevel, *std::max_element(
                                                                 row + span.bx0, row + span.bx1));
        }
    }

    // The rest of the tile pixel by pixel, as its own mesh makes it.
    std::vector<double> edge(bands, 0.0);
    const int highest = addEdges(viewOf(m_relief, shape, rect), span, m_floors, edge.data());
    result.maxLevel = std::max(result.maxLevel, highest);
    for (size_t k = 0; k < bands; ++k)
        result.bandsMm3[k] += edge[k];
    return result;
}

std::vector<TileVolumes> Table::tiles(const std::vector<TileShape> &shapes, int threads) const
{
    std::vector<TileVolumes> results(shapes.size());
    const int count = std::clamp(threads, 1, std::max(1, int(shapes.size())));
    const auto work = [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i)
            results[i] = tile(shapes[i]);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < count; ++t)
        pool.emplace_back(work, shapes.size() * size_t(t) / size_t(count),
                          shapes.size() * size_t(t + 1) / size_t(count));
    work(0, shapes.size() / size_t(count));
    for (std::thread &t : pool)
        t.join();
    return results;
}

namespace {

// A tile's pixels that its edges need, kept while the relief streams by: up to four clipped
// rectangles (in the tile's pixels) with their levels.
struct Frame
{
    struct Piece
    {
        QRect rect;
        std::vector<uint16_t> levels;
    };
    std::vector<Piece> pieces;

    int at(int cx, int cy) const
    {
        for (const Piece &p : pieces) {
            if (p.rect.contains(cx, cy))
                return p.levels[size_t(cy - p.rect.y()) * size_t(p.rect.width())
                                + size_t(cx - p.rect.x())];
        }
        return 0;
    }
};

// A tile's view that reads its levels from its frame.
struct FrameView : View
{
    const Frame *frame = nullptr;

    int level(int cx, int cy) const
    {
        if (cx < 0 || cy < 0 || cx >= w || cy >= h)
            return 0;
        const int x = x0 + cx, y = y0 + cy;
        if (x < 0 || y < 0 || x >= stride || y >= reliefH)
            return 0;
        return frame->at(cx, cy);
    }
};

// One tile on its way through the stream.
struct StreamTile
{
    bool usable = false;
    Span span;
    std::vector<double> a, b, c, d; // block sums at (by1, bx1), (by0, bx1), (by1, bx0), (by0, bx0)
    int blockMax = 0;
    Frame frame;
    bool done = false;
};

bool usableHeights(const Relief &relief)
{
    return relief.width > 0 && relief.height > 0 && std::isfinite(relief.baseMm)
        && std::isfinite(relief.layerMm) && std::isfinite(relief.firstLayerMm)
        && relief.baseMm > 0 && relief.layerMm > 0 && relief.firstLayerMm > 0;
}

} // namespace

std::vector<TileVolumes> streamTiles(const Relief &relief, const RowSource &rows,
                                     const std::vector<double> &floorsMm,
                                     const std::vector<TileShape> &shapes, int threads,
                                     int bandRows)
{
    std::vector<TileVolumes> results(shapes.size());
    if (!usableHeights(relief) || !rows || !validFloors(floorsMm))
        return results;
    constexpr int B = Table::BlockPx;
    const int W = relief.width, H = relief.height;
    const int blocksX = W / B, blocksY = H / B;
    const size_t bands = floorsMm.size();
    const size_t prefixStride = size_t(blocksX + 1) * bands;
    const int slab = std::max(B, (std::max(bandRows, 1) + B - 1) / B * B);

    // What each tile needs: the block sums at its corners, and its edges' pixels.
    std::vector<StreamTile> tiles(shapes.size());
    std::vector<std::vector<size_t>> cornersAt(size_t(blocksY) + 1); // tiles by prefix row
    for (size_t i = 0; i < shapes.size(); ++i) {
        StreamTile &t = tiles[i];
        results[i].bandsMm3.assign(bands, 0.0);
        const QRect rect = shapes[i].rectPx;
        t.usable = usableShape(shapes[i]) && usableRect(rect);
        if (!t.usable) {
            t.done = true;
            continue;
        }
        t.span = spanOf(shapes[i], rect, W, H);
        const Span &s = t.span;
        for (std::vector<double> *v : {&t.a, &t.b, &t.c, &t.d})
            v->assign(bands, 0.0);
        int top = rect.height(), bottom = 0, left = 0, right = 0;
        if (s.hasBlocks()) {
            cornersAt[size_t(s.by0)].push_back(i);
            if (s.by1 != s.by0)
                cornersAt[size_t(s.by1)].push_back(i);
            top = s.iy0 + 1;
            bottom = rect.height() - s.iy1 + 1;
            left = s.ix0 + 1;
            right = rect.width() - s.ix1 + 1;
        }
        const int w = rect.width(), h = rect.height();
        top = std::min(top, h);
        bottom = std::min(bottom, h - top);
        const QRect pieces[] = {QRect(0, 0, w, top), QRect(0, h - bottom, w, bottom),
                                QRect(0, top, std::min(left, w), h - top - bottom),
                                QRect(w - std::min(right, w), top, std::min(right, w),
                                      h - top - bottom)};
        // Only the pixels inside the relief: the others read as empty.
        const QRect inside = QRect(0, 0, W, H).translated(-rect.topLeft());
        for (const QRect &piece : pieces) {
            const QRect kept = piece.intersected(inside);
            if (!kept.isEmpty())
                t.frame.pieces.push_back(
                    {kept, std::vector<uint16_t>(size_t(kept.width()) * size_t(kept.height()))});
        }
    }

    // Finishes a tile once all its rows went by: the blocks from the corner sums, its edges
    // from its frame, as Table::tile() adds them.
    const auto finish = [&](size_t i) {
        StreamTile &t = tiles[i];
        const TileShape &shape = shapes[i];
        TileVolumes &result = results[i];
        const double area = shape.pixelWidthMm * shape.pixelHeightMm;
        if (t.span.hasBlocks()) {
            for (size_t k = 0; k < bands; ++k)
                result.bandsMm3[k] = (t.a[k] - t.b[k] - t.c[k] + t.d[k]) * area;
            result.maxLevel = t.blockMax;
        }
        FrameView v;
        static_cast<View &>(v) = viewOf(relief, shape, shape.rectPx);
        v.levels = nullptr;
        v.frame = &t.frame;
        std::vector<double> edge(bands, 0.0);
        const int highest = addEdges(v, t.span, floorsMm, edge.data());
        result.maxLevel = std::max(result.maxLevel, highest);
        for (size_t k = 0; k < bands; ++k)
            result.bandsMm3[k] += edge[k];
        t.frame = Frame();
        t.done = true;
    };

    std::vector<double> previous(prefixStride, 0.0), current(prefixStride, 0.0);
    std::vector<double> blockSums;
    std::vector<uint16_t> blockMax, levels;
    TileShape whole;
    whole.pixelWidthMm = 1.0;
    whole.pixelHeightMm = 1.0;
    for (int s0 = 0; s0 < H; s0 += slab) {
        const int s1 = std::min(H, s0 + slab);
        // The band's rows and one more on each side, as the meshes of its rows see them.
        const int first = std::max(0, s0 - 1), end = std::min(H, s1 + 1);
        levels.resize(size_t(end - first) * size_t(W));
        constexpr int RowsPerTask = 16;
        parallelFor(size_t((end - first + RowsPerTask - 1) / RowsPerTask), threads,
                    [&](size_t task) {
                        const int r = first + int(task) * RowsPerTask;
                        rows(r, std::min(RowsPerTask, end - r),
                             levels.data() + size_t(r - first) * size_t(W));
                    });

        // The block rows of the band, in parallel.
        View v = viewOf(relief, whole, QRect(0, 0, W, H));
        v.levels = levels.data();
        v.rowBase = first;
        const int by0 = s0 / B, by1 = std::min(blocksY, s1 / B);
        const size_t blockRows = size_t(std::max(0, by1 - by0));
        blockSums.assign(blockRows * size_t(blocksX) * bands, 0.0);
        blockMax.assign(blockRows * size_t(blocksX), 0);
        parallelFor(blockRows, threads, [&](size_t r) {
            addBlockRow(v, by0 + int(r), blocksX, floorsMm,
                        blockSums.data() + r * size_t(blocksX) * bands,
                        blockMax.data() + r * size_t(blocksX));
        });

        // Their running sums, one row after the other as Table adds them up.
        for (size_t r = 0; r < blockRows; ++r) {
            const int by = by0 + int(r);
            std::fill(current.begin(), current.begin() + std::ptrdiff_t(bands), 0.0);
            std::copy_n(blockSums.begin() + std::ptrdiff_t(r * size_t(blocksX) * bands),
                        size_t(blocksX) * bands, current.begin() + std::ptrdiff_t(bands));
            for (int bx = 1; bx <= blocksX; ++bx) {
                double *sum = &current[size_t(bx) * bands];
                const double *up = &previous[size_t(bx) * bands];
                const double *left = &current[size_t(bx - 1) * bands];
                const double *diag = &previous[size_t(bx - 1) * bands];
                for (size_t k = 0; k < bands; ++k)
                    sum[k] += up[k] + left[k] - diag[k];
            }
            for (size_t i : cornersAt[size_t(by + 1)]) {
                StreamTile &t = tiles[i];
                const auto take = [&](std::vector<double> &to, int bx) {
                    std::copy_n(&current[size_t(bx) * bands], bands, to.begin());
                };
                if (t.span.by0 == by + 1) {
                    take(t.b, t.span.bx1);
                    take(t.d, t.span.bx0);
                }
                if (t.span.by1 == by + 1) {
                    take(t.a, t.span.bx1);
                    take(t.c, t.span.bx0);
                }
            }
            const uint16_t *highest = blockMax.data() + r * size_t(blocksX);
            for (StreamTile &t : tiles) {
                if (t.span.hasBlocks() && by >= t.span.by0 && by < t.span.by1)
                    t.blockMax = std::max<int>(
                        t.blockMax, *std::max_element(highest + t.span.bx0,
                                                      highest + t.span.bx1));
            }
            std::swap(previous, current);
        }

        // The tiles' edge pixels among the band's own rows.
        std::vector<size_t> finished;
        for (size_t i = 0; i < tiles.size(); ++i) {
            StreamTile &t = tiles[i];
            if (t.done)
                continue;
            const QRect rect = shapes[i].rectPx;
            for (Frame::Piece &p : t.frame.pieces) {
                const int y0 = std::max(s0, rect.y() + p.rect.y());
                const int y1 = std::min(s1, rect.y() + p.rect.y() + p.rect.height());
                for (int y = y0; y < y1; ++y)
                    std::copy_n(levels.data() + size_t(y - first) * size_t(W)
                                    + size_t(rect.x() + p.rect.x()),
                                p.rect.width(),
                                p.levels.data()
                                    + size_t(y - rect.y() - p.rect.y()) * size_t(p.rect.width()));
            }
            if (rect.y() + rect.height() <= s1 || s1 == H)
                finished.push_back(i);
        }
        parallelFor(finished.size(), threads, [&](size_t n) { finish(finished[n]); });
    }
    return results;
}

} // namespace FilamentVolume
