#include "geometry/FilamentVolume.h"

#include <algorithm>
#include <cmath>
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

    // Layers whose middle lies below z.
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
    const uint16_t *levels = nullptr;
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
        return levels[size_t(y) * size_t(stride) + size_t(x)];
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
void addColumn(double area, double height, const double *floors, int bands, double *out)
{
    for (int k = 0; k < bands; ++k) {
        const double hi = k + 1 < bands ? std::min(height, floors[k + 1]) : height;
        if (hi <= floors[k])
            break;
        out[k] += area * (hi - floors[k]);
    }
}

int bandOf(double z, const double *floors, int bands)
{
    int k = 0;
    while (k + 1 < bands && z >= floors[k + 1])
        ++k;
    return k;
}

// Adds to `out` what the print's layers take of each band under a triangle of horizontal
// area `area` whose corners stand a, b, c high: every layer whose middle lies below the
// lowest corner is printed whole; above that, each layer takes the part of the triangle that
// reaches above its middle (with the heights sorted z1 <= z2 <= z3, the part below t is a
// similar triangle at z1, the part above it one at z3).
void addTriangle(double a, double b, double c, double area, const Grid &grid,
                 const double *floors, int bands, double *out)
{
    if (a > b)
        std::swap(a, b);
    if (b > c)
        std::swap(b, c);
    if (a > b)
        std::swap(a, b);
    const int full = grid.below(a);
    addColumn(area, grid.top(full), floors, bands, out);
    for (int k = full + 1;; ++k) {
        const double t = grid.middle(k);
        if (t >= c)
            break;
        double share;
        if (t <= a)
            share = 1.0;
        else if (t < b)
            share = 1.0 - (t - a) * (t - a) / ((b - a) * (c - a));
        else
            share = (c - t) * (c - t) / ((c - a) * (c - b));
        out[bandOf(t, floors, bands)] += area * share * grid.thickness(k);
    }
}

// Adds the band volumes of the tile cells [c0, c1) x [r0, r1) to sink(c, r, level), which
// gives the array to add to (null: skip the cell). Walks row by row, working out each line of
// corners once; returns the highest level met.
template<class Sink>
int addRegion(const View &v, int c0, int r0, int c1, int r1, const double *floors, int bands,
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
    // Corner heights of line j (between rows j - 1 and j) at columns c0 .. c1; NaN marks a
    // corner where two pixels touch only diagonally (each takes its own height there).
    const auto line = [&](int j, const std::vector<int> &above, const std::vector<int> &below,
                          std::vector<double> &out) {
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
        }
    };
    std::vector<int> above(size_t(n) + 2), row(size_t(n) + 2), below(size_t(n) + 2);
    std::vector<double> upper(size_t(n) + 1), lower(size_t(n) + 1);
    load(r0 - 1, above);
    load(r0, row);
    line(r0, above, row, upper);
    const double half = v.cellArea * 0.5;
    int highest = 0;
    for (int r = r0; r < r1; ++r) {
        load(r + 1, below);
        line(r + 1, row, below, lower);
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
            const auto pick = [&](double h, int i, int j) {
                return std::isnan(h) ? v.adjust(i, j, own) : h;
            };
            const double tl = pick(upper[size_t(k)], c, r);
            const double tr = pick(upper[size_t(k) + 1], c + 1, r);
            const double bl = pick(lower[size_t(k)], c, r + 1);
            const double br = pick(lower[size_t(k) + 1], c + 1, r + 1);
            if (tl == tr && tl == bl && tl == br) {
                addTriangle(tl, tl, tl, v.cellArea, v.grid, floors, bands, out);
                continue;
            }
            // The mesh splits a pixel along its diagonal from lower left to upper right.
            addTriangle(bl, br, tr, half, v.grid, floors, bands, out);
            addTriangle(bl, tr, tl, half, v.grid, floors, bands, out);
        }
        std::swap(above, row);
        std::swap(row, below);
        std::swap(upper, lower);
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
    v.levels = relief.levels->data();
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
        for (int by = firstRow; by < endRow; ++by) {
            double *blocks = &m_sums[(size_t(by + 1) * stride + 1) * bands];
            uint16_t *highest = &m_blockMax[size_t(by) * size_t(m_blocksX)];
            addRegion(v, 0, by * BlockPx, m_blocksX * BlockPx, (by + 1) * BlockPx,
                      m_floors.data(), int(bands), [&](int x, int, int level) {
                          const size_t bx = size_t(x / BlockPx);
                          highest[bx] = std::max(highest[bx], uint16_t(level));
                          return blocks + bx * bands;
                      });
        }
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

    // Whole blocks that lie clear of the edges the tile's mesh treats on its own.
    const int x0 = rect.x(), y0 = rect.y();
    const int x1 = x0 + rect.width(), y1 = y0 + rect.height();
    const int cx0 = x0 + edgeMargin(shape.bevelLeftPx);
    const int cx1 = x1 - edgeMargin(shape.bevelRightPx);
    const int cy0 = y0 + edgeMargin(shape.bevelAbovePx);
    const int cy1 = y1 - edgeMargin(shape.bevelBelowPx);
    int bx0 = (std::max(cx0, 0) + BlockPx - 1) / BlockPx;
    int by0 = (std::max(cy0, 0) + BlockPx - 1) / BlockPx;
    int bx1 = std::clamp(cx1, 0, m_relief.width) / BlockPx;
    int by1 = std::clamp(cy1, 0, m_relief.height) / BlockPx;
    if (bx1 <= bx0 || by1 <= by0)
        bx0 = bx1 = by0 = by1 = 0;

    const double area = shape.pixelWidthMm * shape.pixelHeightMm;
    if (bx1 > bx0) {
        const size_t stride = size_t(m_blocksX + 1);
        const auto at = [&](int by, int bx) {
            return &m_sums[(size_t(by) * stride + size_t(bx)) * bands];
        };
        const double *a = at(by1, bx1), *b = at(by0, bx1), *c = at(by1, bx0), *d = at(by0, bx0);
        for (size_t k = 0; k < bands; ++k)
            result.bandsMm3[k] = (a[k] - b[k] - c[k] + d[k]) * area;
        for (int by = by0; by < by1; ++by) {
            const uint16_t *row = &m_blockMax[size_t(by) * size_t(m_blocksX)];
            result.maxLevel = std::max<int>(result.maxLevel,
                                            *std::max_element(row + bx0, row + bx1));
        }
    }

    // The rest of the tile pixel by pixel, as its own mesh makes it.
    const View v = viewOf(m_relief, shape, rect);
    const int ix0 = bx0 * BlockPx - x0, ix1 = bx1 * BlockPx - x0;
    const int iy0 = by0 * BlockPx - y0, iy1 = by1 * BlockPx - y0;
    std::vector<double> edge(bands, 0.0);
    double *out = edge.data();
    const auto sink = [out](int, int, int) { return out; };
    int highest = 0;
    if (bx1 > bx0) {
        // Above and below the whole blocks, then left and right of them.
        highest = std::max(addRegion(v, 0, 0, v.w, iy0, m_floors.data(), int(bands), sink),
                           addRegion(v, 0, iy1, v.w, v.h, m_floors.data(), int(bands), sink));
        highest = std::max(highest,
                           addRegion(v, 0, iy0, ix0, iy1, m_floors.data(), int(bands), sink));
        highest = std::max(highest,
                           addRegion(v, ix1, iy0, v.w, iy1, m_floors.data(), int(bands), sink));
    } else {
        highest = addRegion(v, 0, 0, v.w, v.h, m_floors.data(), int(bands), sink);
    }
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

} // namespace FilamentVolume
