#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace libMesh {
namespace detail {

/// Vertex and triangle counts of a grid solid, as 64-bit values so that an oversized grid can
/// be refused before anything is allocated.
struct GridCounts
{
    uint64_t vertices = 0;
    uint64_t triangles = 0;
};

/// One band of rows of the mesh on its own, as a stream of it needs it: the positions of the
/// vertices its triangles use (a vertex shared with a neighbouring band, or with another
/// piece of the same band, is repeated) and its triangles as indices into them, in the order
/// they take in the whole mesh.
struct BandMesh
{
    std::vector<float> positions;
    std::vector<uint32_t> triangles;

    void clear()
    {
        positions.clear();
        triangles.clear();
    }
};

/// Which parts of the solid to emit, and how the top and the bottom are laid out.
struct GridParts
{
    bool top = true;
    bool walls = true;
    bool bottom = true;
    bool mergeRuns = true; ///< one bottom strip per run of cells instead of one per cell
    bool mergeFlat = false; ///< level cells of the top merged into rectangles
};

/// Meshes a grid of cells (pixels) into one closed solid: a top over every filled cell with
/// one vertex per cell corner, vertical walls down to z = 0 along every edge between a filled
/// and an empty cell (the outside counts as empty), and a flat bottom at z = 0.
///
/// A corner's height is the height its filled cells share, or their mean when they differ.
///
/// With `mergeFlat`, top cells whose four corners have the same height are covered by
/// rectangles instead of two triangles each. A rectangle keeps every corner on its outline
/// that another face (a sloped cell, a wall, another rectangle) uses, and leaves out the
/// others; it is cut into triangles through exactly those vertices, so no vertex lies inside
/// an edge of another face (no T-junction) and the surface is the same as without merging.
///
/// The bottom is laid out per run of filled cells in a row as a strip between the two lines
/// of the row, with vertices only where a wall or a neighbouring run needs one; this keeps
/// the bottom small while leaving no T-junction.
///
/// A corner where two filled cells touch only diagonally gets one vertex per cell, each
/// pulled `pinchGap` into its own cell, so that no edge (by index or by position) is shared
/// by more than two triangles.
///
/// Vertices come in three blocks, each in line order: the top corners, the extra copies at
/// pinches, the bottom corners. Large grids are split into bands of rows meshed in parallel;
/// the result does not depend on the number of threads. The Source's const functions are
/// then called from several threads at once.
/// `Source` provides:
///   int width() const; int height() const;              // cells
///   void row(int y, uint8_t *filled, float *height) const;
///       // cells of row y (0 = top, y grows downward) at filled[1..width] (1 filled,
///       // 0 empty), height[1..width]
///   float x(int i) const; float y(int j) const;          // corner coordinates
///   float adjust(int i, int j, float h) const;           // final top height of a corner
template<class Source>
class GridMesher
{
public:
    static constexpr uint32_t None = std::numeric_limits<uint32_t>::max();

    GridMesher(const Source &source, GridParts parts, float pinchGap)
        : m_src(source), m_parts(parts), m_gap(pinchGap)
    {
        m_parts.mergeFlat = m_parts.mergeFlat && m_parts.top;
    }

    /// Counts what fill() will write, splitting the grid into up to `threads` bands of rows
    /// that are counted and later filled in parallel.
    GridCounts count(int threads = 1)
    {
        // Bands of fewer than 64 rows are not worth a thread.
        const int lines = std::max(0, m_src.height()) + 1;
        split(std::max(1, std::min({threads, 64, lines / 64})), threads);
        return countSplit();
    }

    /// Counts the mesh like count() and notes where each line's vertices and triangles start
    /// in the arrays fill() would write, so that topVertices() and triangles() can make any
    /// range of them from the few lines that hold it. Keeps the pinch and bottom blocks
    /// (their vertices in id order into `pinch` and `bottom`, usually few) and the bounds of
    /// all vertices (smallest x, y, z, then largest) in `box`.
    GridCounts scanLines(int threads, std::vector<float> &pinch, std::vector<float> &bottom,
                         float box[6])
    {
        // Bands of at least 64 rows, a few per thread so that uneven ones even out.
        const int lines = std::max(0, m_src.height()) + 1;
        split(std::max(1, std::min({threads * 4, 256, lines / 64})), threads);
        m_lines.assign(size_t(lines) + 1, Ids());
        std::vector<KeptBlocks> kept(m_bands.size());
        std::vector<std::array<float, 6>> boxes(m_bands.size());
        forEachBand([&](Band &band) {
            const size_t k = size_t(&band - m_bands.data());
            Walker<Pass::Scan> w(*this, nullptr, nullptr, 0);
            w.kept = &kept[k];
            w.lines = m_lines.data() + band.firstLine;
            w.box = &boxes[k];
            w.run(band);
            band.count = w.made;
        });
        const GridCounts total = countSplit(false);
        for (const Band &band : m_bands) {
            for (int j = band.firstLine; j < band.endLine; ++j) {
                Ids &at = m_lines[size_t(j)];
                at.top += band.first.top;
                at.pinch += band.first.pinch;
                at.bottom += band.first.bottom;
                at.triangles += band.first.triangles;
            }
        }
        m_lines.back() = m_end;
        pinch.clear();
        bottom.clear();
        for (int a = 0; a < 3; ++a) {
            box[a] = std::numeric_limits<float>::max();
            box[a + 3] = std::numeric_limits<float>::lowest();
        }
        for (size_t k = 0; k < m_bands.size(); ++k) {
            pinch.insert(pinch.end(), kept[k].pinch.begin(), kept[k].pinch.end());
            bottom.insert(bottom.end(), kept[k].bottom.begin(), kept[k].bottom.end());
            for (int a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], boxes[k][size_t(a)]);
                box[a + 3] = std::max(box[a + 3], boxes[k][size_t(a) + 3]);
            }
        }
        return total;
    }

    /// Vertices [first, first + count) of the top block (xyz each) into `out`, made from the
    /// lines that hold them; after scanLines(). May run on several threads at once.
    void topVertices(uint64_t first, uint64_t count, float *out) const
    {
        if (count == 0)
            return;
        const uint64_t end = first + count;
        // The last line whose vertices start at or before `first`, up to the first line
        // whose vertices start at or after `end`.
        const auto from = std::upper_bound(m_lines.begin(), m_lines.end() - 1, first,
                                           [](uint64_t id, const Ids &at) { return id < at.top; });
        const auto to = std::lower_bound(from, m_lines.end() - 1, end,
                                         [](const Ids &at, uint64_t id) { return at.top < id; });
        Band band;
        band.firstLine = int(from - m_lines.begin()) - 1;
        band.endLine = int(to - m_lines.begin());
        band.first = m_lines[size_t(band.firstLine)];
        Walker<Pass::Top> w(*this, out, nullptr, 0);
        w.from = first;
        w.to = end;
        thread_local LineArrays arrays;
        w.swapArrays(arrays);
        w.run(band);
        w.swapArrays(arrays);
    }

    /// Triangles [first, first + count) (three indices each) into `out`, made from the lines
    /// that hold them; after scanLines(). May run on several threads at once.
    void triangles(uint64_t first, uint64_t count, uint32_t *out) const
    {
        if (count == 0)
            return;
        const uint64_t end = first + count;
        // Line j's triangles are its walls and the row of cells below it, from
        // m_lines[j].triangles on.
        const auto from = std::upper_bound(
            m_lines.begin(), m_lines.end() - 1, first,
            [](uint64_t t, const Ids &at) { return t < at.triangles; });
        const auto to = std::lower_bound(
            from, m_lines.end() - 1, end,
            [](const Ids &at, uint64_t t) { return at.triangles < t; });
        Band band;
        band.firstLine = int(from - m_lines.begin()) - 1;
        band.endLine = int(to - m_lines.begin());
        band.first = m_lines[size_t(band.firstLine)];
        Walker<Pass::Triangles> w(*this, nullptr, out, 0);
        w.from = first - band.first.triangles;
        w.to = end - band.first.triangles;
        thread_local LineArrays arrays;
        w.swapArrays(arrays);
        w.run(band);
        w.swapArrays(arrays);
    }

private:
    // Counts the bands (unless they are counted already) and sums them up.
    GridCounts countSplit(bool counting = true)
    {
        if (counting) {
            forEachBand([this](Band &band) {
                Walker<Pass::Count> w(*this, nullptr, nullptr, 0);
                w.run(band);
                band.count = w.made;
            });
        }
        GridCounts total;
        Ids sum;
        for (Band &band : m_bands) {
            band.first = sum;
            sum.top += band.count.top;
            sum.pinch += band.count.pinch;
            sum.bottom += band.count.bottom;
            sum.triangles += band.count.triangles;
        }
        // Blocks: all top vertices, then the pinch copies, then the bottom.
        for (Band &band : m_bands) {
            band.first.pinch += sum.top;
            band.first.bottom += sum.top + sum.pinch;
        }
        m_end = sum;
        m_end.pinch += sum.top;
        m_end.bottom += sum.top + sum.pinch;
        total.vertices = sum.top + sum.pinch + sum.bottom;
        total.triangles = sum.triangles;
        if (m_parts.mergeFlat)
            rankTopVertices();
        return total;
    }

public:

    /// Writes exactly the counted vertices (xyz) at `vertices` and triangles at `indices`,
    /// the indices starting at `firstVertex`. count() must have run. Each band's thread is
    /// the first to touch its part of both arrays.
    void fill(float *vertices, uint32_t *indices, uint32_t firstVertex)
    {
        forEachBand([&](Band &band) {
            Walker<Pass::Fill> w(*this, vertices, indices + band.first.triangles * 3,
                                 firstVertex);
            w.run(band);
        });
    }

    /// Prepares meshing band by band, for streaming: splits the grid into bands of about
    /// `rowsPerBand` rows (plans the merged top on up to `threads` threads) and returns how
    /// many there are. The bands, one after the other, give the triangles of fill() in the
    /// same order with the same corner positions; no whole-mesh array is made.
    size_t planBands(int rowsPerBand, int threads = 1)
    {
        const int lines = std::max(0, m_src.height()) + 1;
        const int rows = std::max(rowsPerBand, 1);
        split(std::max(1, (lines + rows - 1) / rows), threads);
        return m_bands.size();
    }

    /// Meshes band `k` of planBands() into `out`. Different bands may be meshed on several
    /// threads at once.
    void meshBand(size_t k, BandMesh &out) const
    {
        out.clear();
        Walker<Pass::Local> w(*this, nullptr, nullptr, 0);
        w.local = &out;
        w.run(m_bands[k]);
    }

private:
    // Running vertex ids of the three blocks, and a triangle count.
    struct Ids
    {
        uint64_t top = 0;
        uint64_t pinch = 0;
        uint64_t bottom = 0;
        uint64_t triangles = 0;
    };

    // The pinch and bottom vertices of a band, as a first pass over it keeps them.
    struct KeptBlocks
    {
        std::vector<float> pinch, bottom;
    };

    // Rows of the grid handled by one thread: it owns (emits) the vertices of lines
    // [firstLine, endLine) and the cell rows between them and line endLine, whose vertex ids
    // it derives without emitting them.
    struct Band
    {
        int firstLine = 0;
        int endLine = 0;
        Ids count;
        Ids first;
    };

    // Level cells [x0, x1) x rows [y0, y1) covered as one piece.
    struct Rect
    {
        int x0, y0, x1, y1;
    };

    // What a walk over a band does: count, write into the whole-mesh arrays, or make the
    // band's own BandMesh; count while noting each line's first ids and keeping the pinch and
    // bottom vertices and the bounds (Scan); make a range of the top vertices or of the
    // triangles of the whole-mesh arrays (Top, Triangles).
    enum class Pass { Count, Fill, Local, Scan, Top, Triangles };

    // Cuts the lines into `bands` bands, worked on by up to `threads` threads, and plans the
    // merged top.
    void split(int bands, int threads)
    {
        m_W = std::max(0, m_src.width());
        m_H = std::max(0, m_src.height());
        const int lines = m_H + 1;
        bands = std::max(1, std::min(bands, lines));
        m_threads = std::max(1, threads);
        const auto cut = [this, lines](int n) {
            m_bands.assign(size_t(n), Band());
            for (int k = 0; k < n; ++k) {
                m_bands[size_t(k)].firstLine = int(int64_t(lines) * k / n);
                m_bands[size_t(k)].endLine = int(int64_t(lines) * (k + 1) / n);
            }
        };
        if (m_parts.mergeFlat && m_W > 0 && m_H > 0) {
            // Planned in one band per thread: each band works out the row above it again.
            cut(std::max(1, std::min({m_threads, bands, 64, lines / 64})));
            planFlatTop();
        }
        cut(bands);
    }

    // Runs `work` on every band, on up to m_threads threads that take the bands in turn.
    template<class F>
    void forEachBand(F &&work)
    {
        const size_t n = m_bands.size();
        const size_t helpers = std::min(size_t(m_threads), n) - 1;
        std::atomic<size_t> next{0};
        const auto loop = [&] {
            for (size_t k = next++; k < n; k = next++)
                work(m_bands[k]);
        };
        std::vector<std::thread> threads;
        for (size_t t = 0; t < helpers; ++t)
            threads.emplace_back(loop);
        loop();
        for (std::thread &t : threads)
            t.join();
    }

    // --- Corner heights, shared by the planning and the meshing -----------------------------

    // Two rows of cells around a line, padded by one empty cell on each side so that corner i
    // sees cells i - 1 and i at [i] and [i + 1].
    struct Rows
    {
        std::vector<uint8_t> uFill, lFill;
        std::vector<float> uH, lH;
    };

    void loadRow(int y, std::vector<uint8_t> &fill, std::vector<float> &h) const
    {
        if (y < 0 || y >= m_H) {
            std::fill(fill.begin(), fill.end(), uint8_t(0));
            std::fill(h.begin(), h.end(), 0.0f);
            return;
        }
        fill[0] = 0;
        fill[size_t(m_W) + 1] = 0;
        h[0] = 0;
        h[size_t(m_W) + 1] = 0;
        m_src.row(y, fill.data(), h.data());
    }

    // `yes` ? a : b without a branch, which a noisy map would mispredict half of the time.
    static float pick(bool yes, float a, float b)
    {
        uint32_t ua, ub;
        std::memcpy(&ua, &a, 4);
        std::memcpy(&ub, &b, 4);
        const uint32_t mask = 0u - uint32_t(yes);
        const uint32_t r = (ua & mask) | (ub & ~mask);
        float out;
        std::memcpy(&out, &r, 4);
        return out;
    }

    // The first i in [i, end) where a[i] and b[i] differ, or end; eight at a time over the
    // long stretches where they agree.
    static int firstDifference(const uint8_t *a, const uint8_t *b, int i, int end)
    {
        for (; i + 8 <= end; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y)
                break;
        }
        while (i < end && a[i] == b[i])
            ++i;
        return i;
    }

    // The first i in [i, end) where a[i] is 0, or end; eight at a time.
    static int firstZero(const uint8_t *a, int i, int end)
    {
        constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        for (; i + 8 <= end; i += 8) {
            uint64_t x;
            std::memcpy(&x, a + i, 8);
            if ((x - ones) & ~x & highs) // some byte is 0
                break;
        }
        while (i < end && a[i] != 0)
            ++i;
        return i;
    }

    // The first i in [i, end) where u[i] or l[i] is not None, or end; two at a time.
    static int firstVertex(const uint32_t *u, const uint32_t *l, int i, int end)
    {
        for (; i + 2 <= end; i += 2) {
            uint64_t x, y;
            std::memcpy(&x, u + i, 8);
            std::memcpy(&y, l + i, 8);
            if ((x & y) != ~uint64_t(0))
                break;
        }
        while (i < end && (u[i] & l[i]) == None)
            ++i;
        return i;
    }

    static bool isPinch(bool tl, bool tr, bool bl, bool br)
    {
        return (tl && br && !tr && !bl) || (tr && bl && !tl && !br);
    }

    // The top height of corner i of line j (not at a pinch, at least one filled cell): the
    // height its filled cells share, exactly, or else their mean.
    float cornerHeight(const Rows &r, int i, int j) const
    {
        const size_t a = size_t(i), b = size_t(i) + 1;
        if (r.uFill[a] && r.uFill[b] && r.lFill[a] && r.lFill[b]) { // the common case
            const float h0 = r.uH[a], h1 = r.uH[b], h2 = r.lH[a], h3 = r.lH[b];
            const bool same = h0 == h1 && h0 == h2 && h0 == h3;
            return m_src.adjust(i, j, same ? h0 : (((h0 + h1) + h2) + h3) / 4.0f);
        }
        float values[4] = {};
        int n = 0;
        if (r.uFill[a])
            values[n++] = r.uH[a];
        if (r.uFill[b])
            values[n++] = r.uH[b];
        if (r.lFill[a])
            values[n++] = r.lH[a];
        if (r.lFill[b])
            values[n++] = r.lH[b];
        bool same = true;
        float sum = 0;
        for (int k = 0; k < n; ++k) {
            same = same && values[k] == values[0];
            sum += values[k];
        }
        return m_src.adjust(i, j, same ? values[0] : sum / float(n));
    }

#ifdef __SSE2__
    // Whether corners a to a + 3 all lie inside the filled area.
    static bool fourInside(const uint8_t *uf, const uint8_t *lf, size_t a)
    {
        uint32_t u0, u1, l0, l1;
        std::memcpy(&u0, uf + a, 4);
        std::memcpy(&u1, uf + a + 1, 4);
        std::memcpy(&l0, lf + a, 4);
        std::memcpy(&l1, lf + a + 1, 4);
        return (u0 & u1 & l0 & l1) == 0x01010101u;
    }

    // The heights of corners a to a + 3 inside the filled area before adjust(): lane by lane
    // what cornerHeight() works out for one.
    static void fourHeights(const float *uh, const float *lh, size_t a, float z[4])
    {
        const __m128 h0 = _mm_loadu_ps(uh + a), h1 = _mm_loadu_ps(uh + a + 1);
        const __m128 h2 = _mm_loadu_ps(lh + a), h3 = _mm_loadu_ps(lh + a + 1);
        const __m128 mean = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(h0, h1), h2), h3),
                                       _mm_set1_ps(4.0f));
        const __m128 same = _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(h0, h1), _mm_cmpeq_ps(h0, h2)),
                                       _mm_cmpeq_ps(h0, h3));
        _mm_storeu_ps(z, _mm_or_ps(_mm_and_ps(same, h0), _mm_andnot_ps(same, mean)));
    }
#endif

    // Heights of the corners of line j; `level[i]` says whether corner i can border a level
    // cell (a filled corner that is no pinch).
    void lineHeights(const Rows &r, int j, std::vector<float> &h, std::vector<uint8_t> &level)
            const
    {
        const uint8_t *uf = r.uFill.data(), *lf = r.lFill.data();
        const float *uh = r.uH.data(), *lh = r.lH.data();
        float *out = h.data();
        uint8_t *okOut = level.data();
        for (int i = 0; i <= m_W; ++i) {
            const size_t a = size_t(i), b = a + 1;
#ifdef __SSE2__
            if (i + 4 <= m_W && fourInside(uf, lf, a)) { // four at a time
                float z[4];
                fourHeights(uh, lh, a, z);
                for (int k = 0; k < 4; ++k) {
                    okOut[a + size_t(k)] = 1;
                    out[a + size_t(k)] = m_src.adjust(i + k, j, z[k]);
                }
                i += 3;
                continue;
            }
#endif
            if (uf[a] & uf[b] & lf[a] & lf[b]) { // the common case, as in cornerHeight()
                const float h0 = uh[a], h1 = uh[b], h2 = lh[a], h3 = lh[b];
                const float mean = (((h0 + h1) + h2) + h3) / 4.0f;
                const bool same = (h0 == h1) & (h0 == h2) & (h0 == h3);
                okOut[a] = 1;
                out[a] = m_src.adjust(i, j, pick(same, h0, mean));
                continue;
            }
            const bool tl = uf[a], tr = uf[b];
            const bool bl = lf[a], br = lf[b];
            const bool any = tl || tr || bl || br;
            const bool ok = any && !isPinch(tl, tr, bl, br);
            okOut[a] = ok;
            out[a] = ok ? cornerHeight(r, i, j) : 0.0f;
        }
    }

    // Whether cell x of the row between two lines is level (four equal corners).
    static bool isLevel(const std::vector<float> &upH, const std::vector<uint8_t> &upOk,
                        const std::vector<float> &loH, const std::vector<uint8_t> &loOk,
                        int x)
    {
        const size_t a = size_t(x), b = size_t(x) + 1;
        return upOk[a] && upOk[b] && loOk[a] && loOk[b] && upH[a] == upH[b]
                && upH[a] == loH[a] && upH[a] == loH[b];
    }

    // --- Planning of the merged top ---------------------------------------------------------

    bool needed(int i, int j) const
    {
        return (m_needed[size_t(j) * m_words + size_t(i >> 6)] >> (i & 63)) & 1u;
    }
    void setNeeded(int i, int j)
    {
        m_needed[size_t(j) * m_words + size_t(i >> 6)] |= uint64_t(1) << (i & 63);
    }
    // Id of the top vertex of a needed corner: top vertices are numbered in line order.
    uint32_t topId(int i, int j) const
    {
        const size_t w = size_t(j) * m_words + size_t(i >> 6);
        const uint64_t below = m_needed[w] & ((uint64_t(1) << (i & 63)) - 1);
        return m_rank[w] + uint32_t(__builtin_popcountll(below));
    }

    // Finds the level cells, covers them with rectangles and marks the top corners that some
    // face uses.
    void planFlatTop()
    {
        const size_t W = size_t(m_W);
        std::vector<uint8_t> level(W * size_t(m_H));
        m_words = (size_t(m_W) + 1 + 63) / 64;
        m_needed.assign(m_words * (size_t(m_H) + 1), 0);
        // One pass per band: band k finds the level cells of the rows of its lines, and marks
        // the corners of its lines that walls, pinches and sloped cells use. The row above
        // its first line is worked out again here rather than waited for.
        forEachBand([&](Band &band) {
            Rows r = makeRows();
            std::vector<float> upH(W + 1), loH(W + 1);
            std::vector<uint8_t> upOk(W + 1), loOk(W + 1);
            std::vector<uint8_t> upLevel(W + 2, 0), loLevel(W + 2, 0); // padded by one
            const int firstRow = std::max(band.firstLine - 1, 0);
            const int rowEnd = std::min(band.endLine, m_H);
            loadRow(firstRow - 1, r.uFill, r.uH);
            loadRow(firstRow, r.lFill, r.lH);
            lineHeights(r, firstRow, upH, upOk);
            // Line j lies between rows j - 1 (upLevel) and j (loLevel).
            const auto markLine = [&](int j, const std::vector<uint8_t> &fillAbove,
                                      const std::vector<uint8_t> &fillBelow) {
                for (int i = 0; i <= m_W; ++i) {
                    const size_t a = size_t(i), b = size_t(i) + 1;
                    const int filled = int(fillAbove[a]) + int(fillAbove[b]) + int(fillBelow[a])
                            + int(fillBelow[b]);
                    if (filled == 0)
                        continue;
                    if (filled < 4 || !upLevel[a] || !upLevel[b] || !loLevel[a] || !loLevel[b])
                        setNeeded(i, j);
                }
            };
            std::vector<uint8_t> prevFill(W + 2, 0);
            for (int row = firstRow; row < std::max(rowEnd, firstRow + 1) && row < m_H; ++row) {
                std::swap(r.uFill, r.lFill);
                std::swap(r.uH, r.lH);
                loadRow(row + 1, r.lFill, r.lH);
                lineHeights(r, row + 1, loH, loOk);
                // r.uFill is row `row` now; level flags of it into loLevel[1..W].
                for (int x = 0; x < m_W; ++x)
                    loLevel[size_t(x) + 1] =
                            r.uFill[size_t(x) + 1] && isLevel(upH, upOk, loH, loOk, x);
                if (row >= band.firstLine)
                    std::copy(loLevel.begin() + 1, loLevel.end() - 1,
                              level.begin() + std::ptrdiff_t(size_t(row) * W));
                // Line `row` (between the rows before and this one) is complete now.
                if (row >= band.firstLine && row < band.endLine)
                    markLine(row, prevFill, r.uFill);
                prevFill = r.uFill;
                std::swap(upLevel, loLevel);
                std::swap(upH, loH);
                std::swap(upOk, loOk);
            }
            // The last line of the grid has no row below it.
            if (band.endLine == m_H + 1) {
                std::fill(loLevel.begin(), loLevel.end(), uint8_t(0));
                std::vector<uint8_t> none(W + 2, 0);
                markLine(m_H, prevFill, none);
            }
        });

        // Rectangles: each maximal run of level cells in a row, stacked with the identical
        // runs of the rows below. Their corners then all lie where the level area ends, on
        // corners that sloped cells or walls use anyway, so merging adds no vertex: the
        // rectangles need no more triangles than the level area as one polygon would.
        const auto isRun = [&](int y, int x, int x1) {
            const uint8_t *row = level.data() + size_t(y) * W;
            return (x == 0 || row[x - 1] == 0) && (x1 == m_W || row[x1] == 0)
                    && std::all_of(row + x, row + x1, [](uint8_t c) { return c == 1; });
        };
        m_rects.clear();
        for (int y = 0; y < m_H; ++y) {
            uint8_t *row = level.data() + size_t(y) * W;
            for (int x = 0; x < m_W;) {
                if (row[x] != 1) {
                    ++x;
                    continue;
                }
                int x1 = x + 1;
                while (x1 < m_W && row[x1] == 1)
                    ++x1;
                int y1 = y + 1;
                while (y1 < m_H && isRun(y1, x, x1))
                    ++y1;
                for (int yy = y; yy < y1; ++yy)
                    std::fill_n(level.data() + size_t(yy) * W + size_t(x), x1 - x, uint8_t(2));
                m_rects.push_back({x, y, x1, y1});
                setNeeded(x, y);
                setNeeded(x1, y);
                setNeeded(x, y1);
                setNeeded(x1, y1);
                x = x1;
            }
        }
    }

    // Top vertex ids before each word of the needed-corner map; needs the band counts.
    void rankTopVertices()
    {
        m_rank.resize(m_needed.size());
        uint32_t sum = 0;
        for (size_t w = 0; w < m_needed.size(); ++w) {
            m_rank[w] = sum;
            sum += uint32_t(__builtin_popcountll(m_needed[w]));
        }
    }

    Rows makeRows() const
    {
        Rows r;
        clearRows(r);
        return r;
    }

    void clearRows(Rows &r) const
    {
        const size_t n = size_t(m_W) + 2;
        r.uFill.assign(n, 0);
        r.lFill.assign(n, 0);
        r.uH.assign(n, 0);
        r.lH.assign(n, 0);
    }

    // A walker's arrays of a line, kept by a thread from one walk to the next so that a walk
    // over a few lines does not allocate and free them again.
    struct LineArrays
    {
        Rows rows;
        std::vector<float> hCur, hPrev;
        std::vector<uint8_t> okCur, okPrev;
        std::vector<uint32_t> topA, topB, botA, botB, prevTopB, prevBotB;
    };

    // One pass over a band. Keeping every pass in one body guarantees that the counts match
    // what is written, and that a band alone gives the same triangles as the whole mesh.
    template<Pass P>
    struct Walker
    {
        // Whether the triangles are made (with their real vertex ids), not only counted.
        static constexpr bool Emit = P == Pass::Fill || P == Pass::Local || P == Pass::Triangles;
        static constexpr bool Local = P == Pass::Local;
        const GridMesher &m;
        BandMesh *local = nullptr; // Local: the band's own positions and triangles
        KeptBlocks *kept = nullptr; // Scan: the band's pinch and bottom vertices
        Ids *lines = nullptr; // Scan: each line's first ids, from the band's first line on
        std::array<float, 6> *box = nullptr; // Scan: the bounds of the band's vertices
        uint64_t from = 0, to = 0; // Top: the vertex ids made; Triangles: the triangles made,
                                   // counted from the band's first
        float *vOut;      // the whole vertex array (ids index it)
        uint32_t *iOut;   // this band's triangles
        uint32_t base;    // id of the first vertex of the array
        Ids next;         // next id per block, relative to `base`
        Ids made;         // what this band emitted
        bool idsOnly = false; // the first line of the next band: ids, but no output

        int W = 0, H = 0;
        Rows rows;
        // Corner heights of the current line and the one before (for level cells).
        std::vector<float> hCur, hPrev;
        std::vector<uint8_t> okCur, okPrev;
        // Vertex ids of the current line and the one before: "A" as seen from the row above
        // the line, "B" from the row below; they differ only at diagonal pinches.
        std::vector<uint32_t> topA, topB, botA, botB, prevTopB, prevBotB;
        std::vector<uint32_t> runU, runL;
        std::vector<int> runUx, runLx;
        std::vector<uint32_t> chainX, chainY;
        std::vector<int> chainXp, chainYp;
        size_t rect = 0; // next rectangle to emit
        float rectZ = 0; // its height

        Walker(const GridMesher &mesher, float *v, uint32_t *idx, uint32_t first)
            : m(mesher), vOut(v), iOut(idx), base(first)
        {
        }

        enum Block { Top, Pinch, Bottom };

        void swapArrays(LineArrays &a)
        {
            std::swap(rows, a.rows);
            std::swap(hCur, a.hCur);
            std::swap(hPrev, a.hPrev);
            std::swap(okCur, a.okCur);
            std::swap(okPrev, a.okPrev);
            std::swap(topA, a.topA);
            std::swap(topB, a.topB);
            std::swap(botA, a.botA);
            std::swap(botB, a.botB);
            std::swap(prevTopB, a.prevTopB);
            std::swap(prevBotB, a.prevBotB);
        }

        // A vertex of the band's own mesh; every call makes a new one.
        uint32_t localVertex(float x, float y, float z)
        {
            std::vector<float> &p = local->positions;
            const uint32_t id = uint32_t(p.size() / 3);
            p.push_back(x);
            p.push_back(y);
            p.push_back(z);
            return id;
        }

        // A vertex of a block: its id from `ids` (the walk's next ids), counted in `count`
        // (what the walk emitted); line() passes copies of both held in registers.
        uint32_t vertex(Ids &ids, Ids &count, Block block, float x, float y, float z)
        {
            if constexpr (Local) {
                // Also on the next band's first line: the band's triangles use those corners.
                (void)ids;
                (void)count;
                (void)block;
                return localVertex(x, y, z);
            }
            uint64_t &id = block == Top ? ids.top : block == Pinch ? ids.pinch : ids.bottom;
            const uint64_t mine = id++;
            if (idsOnly)
                return uint32_t(base + mine);
            if constexpr (P == Pass::Fill) {
                float *p = vOut + mine * 3;
                p[0] = x;
                p[1] = y;
                p[2] = z;
            } else if constexpr (P == Pass::Scan) {
                // (line() grows the bounds.)
                if (block != Top) {
                    std::vector<float> &p = block == Pinch ? kept->pinch : kept->bottom;
                    p.push_back(x);
                    p.push_back(y);
                    p.push_back(z);
                }
            } else if constexpr (P == Pass::Top) {
                if (block == Top && mine >= from && mine < to) {
                    float *p = vOut + (mine - from) * 3;
                    p[0] = x;
                    p[1] = y;
                    p[2] = z;
                }
            }
            uint64_t &emitted = block == Top ? count.top : block == Pinch ? count.pinch
                                                                           : count.bottom;
            ++emitted;
            return uint32_t(base + mine);
        }

        void triangle(uint32_t a, uint32_t b, uint32_t c)
        {
            if constexpr (Local) {
                std::vector<uint32_t> &t = local->triangles;
                t.push_back(a);
                t.push_back(b);
                t.push_back(c);
            } else if constexpr (P == Pass::Fill) {
                *iOut++ = a;
                *iOut++ = b;
                *iOut++ = c;
            } else if constexpr (P == Pass::Triangles) {
                if (made.triangles >= from && made.triangles < to) {
                    *iOut++ = a;
                    *iOut++ = b;
                    *iOut++ = c;
                }
            }
            ++made.triangles;
        }

        // Wall quad along a boundary walked from corner a to corner b with the filled cell on
        // the left (seen from above), so that it faces outward.
        void wall(uint32_t aBot, uint32_t bBot, uint32_t bTop, uint32_t aTop)
        {
            triangle(aBot, bBot, bTop);
            triangle(aBot, bTop, aTop);
        }

        void run(const Band &band)
        {
            W = m.m_W;
            H = m.m_H;
            if (W <= 0 || H <= 0)
                return;
            if constexpr (P == Pass::Fill || P == Pass::Top || P == Pass::Triangles)
                next = band.first;
            else
                next = Ids();
            if constexpr (P == Pass::Scan) {
                *box = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                        std::numeric_limits<float>::lowest(),
                        std::numeric_limits<float>::lowest()};
            }
            // Sized only: a walk writes every entry of a line before it reads it (the rows
            // as they are loaded, the heights and ids as line() makes them, the previous
            // line's after one line), so what an earlier walk left in them is never used.
            const size_t c = size_t(W) + 1;
            for (std::vector<uint8_t> *v : {&rows.uFill, &rows.lFill})
                v->resize(c + 1);
            for (std::vector<float> *v : {&rows.uH, &rows.lH})
                v->resize(c + 1);
            for (std::vector<float> *v : {&hCur, &hPrev})
                v->resize(c);
            for (std::vector<uint8_t> *v : {&okCur, &okPrev})
                v->resize(c);
            for (std::vector<uint32_t> *v : {&topA, &topB, &botA, &botB, &prevTopB, &prevBotB})
                v->resize(c);
            if (m.m_parts.mergeFlat) {
                rect = size_t(std::lower_bound(m.m_rects.begin(), m.m_rects.end(),
                                               band.firstLine,
                                               [](const Rect &r, int y) { return r.y0 < y; })
                              - m.m_rects.begin());
            }

            const int firstLine = band.firstLine, endLine = band.endLine;
            m.loadRow(firstLine - 1, rows.uFill, rows.uH);
            m.loadRow(firstLine, rows.lFill, rows.lH);
            // The top vertices of a band need no line after it.
            const int last = std::min(P == Pass::Top ? endLine - 1 : endLine, H);
            for (int j = firstLine; j <= last; ++j) {
                if (j > firstLine) {
                    std::swap(rows.uFill, rows.lFill);
                    std::swap(rows.uH, rows.lH);
                    m.loadRow(j, rows.lFill, rows.lH);
                }
                if (j == endLine) {
                    // The next band's first line: its ids start where its blocks do. (A
                    // range walks on from its own ids.)
                    idsOnly = true;
                    if constexpr (P != Pass::Top && P != Pass::Triangles) {
                        if (&band != &m.m_bands.back()) {
                            const Band &after = *(&band + 1);
                            next = P == Pass::Fill ? after.first : Ids();
                        }
                    }
                }
                if constexpr (P == Pass::Scan) {
                    if (!idsOnly) {
                        Ids &at = lines[j - firstLine];
                        at.top = made.top;
                        at.pinch = made.pinch;
                        at.bottom = made.bottom;
                    }
                }
                line(j);
                if constexpr (P == Pass::Top) {
                    if (next.top >= to)
                        break;
                } else {
                    if (j > firstLine)
                        cellRow(j - 1);
                    if constexpr (P == Pass::Scan) {
                        if (!idsOnly)
                            lines[j - firstLine].triangles = made.triangles;
                    }
                    // After the row above, so that the triangle order does not depend on
                    // where the bands meet: any number of threads writes the same mesh.
                    if (!idsOnly)
                        lineWalls();
                    if constexpr (P == Pass::Triangles) {
                        if (made.triangles >= to)
                            break;
                    }
                }
                std::swap(prevTopB, topB);
                std::swap(prevBotB, botB);
                std::swap(hPrev, hCur);
                std::swap(okPrev, okCur);
            }
        }

        // Vertices of line j (corners between cell rows j - 1 and j).
        void line(int j)
        {
            if constexpr (P == Pass::Top) {
                topLine(j);
                return;
            }
            const float yj = m.m_src.y(j);
            const float g = m.m_gap;
            const bool allNeeded = !m.m_parts.mergeRuns;
            const bool merged = m.m_parts.mergeFlat;
            const std::vector<uint8_t> &uFill = rows.uFill, &lFill = rows.lFill;
            // Triangles need the corners' heights only to find level cells.
            if (P != Pass::Triangles || merged)
                m.lineHeights(rows, j, hCur, okCur);
            // Scan: the bounds of the line's vertices, in locals (kept in registers) and
            // added to the band's at the end.
            float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::max()};
            float hi[3] = {std::numeric_limits<float>::lowest(),
                           std::numeric_limits<float>::lowest(),
                           std::numeric_limits<float>::lowest()};
            Ids ids = next, count = made;
            // (Inlined by force: called for every corner, and the compiler would not.)
            const auto vertex = [&](Block block, float x, float y, float z)
#ifdef __GNUC__
                    __attribute__((always_inline))
#endif
            {
                if constexpr (P == Pass::Scan) {
                    if (!idsOnly) {
                        lo[0] = std::min(lo[0], x);
                        lo[1] = std::min(lo[1], y);
                        lo[2] = std::min(lo[2], z);
                        hi[0] = std::max(hi[0], x);
                        hi[1] = std::max(hi[1], y);
                        hi[2] = std::max(hi[2], z);
                    }
                }
                return this->vertex(ids, count, block, x, y, z);
            };
            for (int i = 0; i <= W; ++i) {
                if (uFill[size_t(i)] & uFill[size_t(i) + 1] & lFill[size_t(i)]
                    & lFill[size_t(i) + 1]) {
                    // Inside the filled area, the common case: what the general case below
                    // makes of four filled cells.
                    topA[size_t(i)] = topB[size_t(i)] =
                            !merged || m.needed(i, j)
                            ? vertex(Top, m.m_src.x(i), yj, hCur[size_t(i)])
                            : None;
                    botA[size_t(i)] = botB[size_t(i)] =
                            allNeeded ? vertex(Bottom, m.m_src.x(i), yj, 0.0f) : None;
                    continue;
                }
                const bool tl = uFill[size_t(i)], tr = uFill[size_t(i) + 1];
                const bool bl = lFill[size_t(i)], br = lFill[size_t(i) + 1];
                const int filled = int(tl) + int(tr) + int(bl) + int(br);
                if (filled == 0) {
                    topA[size_t(i)] = topB[size_t(i)] = botA[size_t(i)] = botB[size_t(i)] = None;
                    continue;
                }
                const float xi = m.m_src.x(i);
                const bool pinchL = tl && br && !tr && !bl; // "\" diagonal
                const bool pinchR = tr && bl && !tl && !br; // "/" diagonal
                if (pinchL || pinchR) {
                    // Upper copy belongs to the filled cell above, lower to the one below;
                    // each moves diagonally into its own cell.
                    const float hA = pinchL ? rows.uH[size_t(i)] : rows.uH[size_t(i) + 1];
                    const float hB = pinchL ? rows.lH[size_t(i) + 1] : rows.lH[size_t(i)];
                    const float dxA = pinchL ? -g : g;
                    const float xA = xi + dxA, yA = yj + g;
                    const float xB = xi - dxA, yB = yj - g;
                    topA[size_t(i)] = vertex(Top, xA, yA, m.m_src.adjust(i, j, hA));
                    topB[size_t(i)] = vertex(Pinch, xB, yB, m.m_src.adjust(i, j, hB));
                    botA[size_t(i)] = vertex(Pinch, xA, yA, 0.0f);
                    botB[size_t(i)] = vertex(Pinch, xB, yB, 0.0f);
                    continue;
                }
                if (!merged || m.needed(i, j))
                    topA[size_t(i)] = topB[size_t(i)] = vertex(Top, xi, yj, hCur[size_t(i)]);
                else
                    topA[size_t(i)] = topB[size_t(i)] = None;
                // The bottom needs a vertex wherever a run starts or ends on either side or
                // a wall touches the corner; everywhere else the strips pass straight over.
                const bool needed = allNeeded || tl != tr || bl != br || tl != bl || tr != br;
                botA[size_t(i)] = botB[size_t(i)] = needed ? vertex(Bottom, xi, yj, 0.0f)
                                                           : None;
            }
            next = ids;
            made.top = count.top;
            made.pinch = count.pinch;
            made.bottom = count.bottom;
            if constexpr (P == Pass::Scan) {
                std::array<float, 6> &b = *box;
                for (size_t a = 0; a < 3; ++a) {
                    b[a] = std::min(b[a], lo[a]);
                    b[a + 3] = std::max(b[a + 3], hi[a]);
                }
            }
        }

        // The top vertices of line j with ids in [from, to), as line() makes them but
        // without the ids of the other blocks, and with the heights of only the corners
        // written.
        void topLine(int j)
        {
            const float yj = m.m_src.y(j);
            const float g = m.m_gap;
            const bool merged = m.m_parts.mergeFlat;
            const uint8_t *uf = rows.uFill.data(), *lf = rows.lFill.data();
            const float *uh = rows.uH.data(), *lh = rows.lH.data();
            uint64_t id = next.top;
            const auto put = [&](float x, float y, float z) {
                float *p = vOut + (id - from) * 3;
                p[0] = x;
                p[1] = y;
                p[2] = z;
            };
            for (int i = 0; i <= W; ++i) {
                const size_t a = size_t(i), b = a + 1;
#ifdef __SSE2__
                // Four corners inside the filled area, all written: their heights four at
                // a time, lane by lane the operations below.
                if (!merged && i + 4 <= W && id >= from && id + 4 <= to) {
                    if (m.fourInside(uf, lf, a)) {
                        float z[4];
                        m.fourHeights(uh, lh, a, z);
                        for (int k = 0; k < 4; ++k) {
                            put(m.m_src.x(i + k), yj, m.m_src.adjust(i + k, j, z[k]));
                            ++id;
                        }
                        i += 3;
                        continue;
                    }
                }
#endif
                if (uf[a] & uf[b] & lf[a] & lf[b]) { // the common case, as in cornerHeight()
                    if (merged && !m.needed(i, j))
                        continue;
                    if (id >= from) {
                        if (id >= to)
                            break;
                        const float h0 = uh[a], h1 = uh[b], h2 = lh[a], h3 = lh[b];
                        const float mean = (((h0 + h1) + h2) + h3) / 4.0f;
                        const bool same = (h0 == h1) & (h0 == h2) & (h0 == h3);
                        put(m.m_src.x(i), yj, m.m_src.adjust(i, j, pick(same, h0, mean)));
                    }
                    ++id;
                    continue;
                }
                const bool tl = uf[a], tr = uf[b], bl = lf[a], br = lf[b];
                if (!(tl | tr | bl | br))
                    continue;
                const bool pinchL = tl && br && !tr && !bl;
                const bool pinchR = tr && bl && !tl && !br;
                if (!pinchL && !pinchR && merged && !m.needed(i, j))
                    continue;
                if (id >= from) {
                    if (id >= to)
                        break;
                    const float xi = m.m_src.x(i);
                    if (pinchL || pinchR) {
                        // The upper copy, as line() makes it.
                        const float hA = pinchL ? uh[a] : uh[b];
                        put(xi + (pinchL ? -g : g), yj + g, m.m_src.adjust(i, j, hA));
                    } else {
                        put(xi, yj, m.cornerHeight(rows, i, j));
                    }
                }
                ++id;
            }
            next.top = id;
        }

        // Walls along the current line, between the cells above and below it.
        void lineWalls()
        {
            if (!m.m_parts.walls)
                return;
            const uint8_t *u = rows.uFill.data() + 1, *l = rows.lFill.data() + 1;
            for (int i = firstDifference(u, l, 0, W); i < W;
                 i = firstDifference(u, l, i + 1, W)) {
                const bool above = u[i], below = l[i];
                if (above == below)
                    continue;
                const size_t a = size_t(i), b = size_t(i) + 1;
                if (above) // lower side of the cell above, walked left to right
                    wall(botA[a], botA[b], topA[b], topA[a]);
                else // upper side of the cell below, walked right to left
                    wall(botB[b], botB[a], topB[a], topB[b]);
            }
        }

        // Triangles of cell row r, between line r (prev*, copies B) and line r + 1 (copies A).
        void cellRow(int r)
        {
            const std::vector<uint8_t> &f = rows.uFill; // row r is the row above line r + 1
            if constexpr (P == Pass::Triangles) {
                if (m.m_parts.top && !m.m_parts.mergeFlat) {
                    topCellsInRange(f);
                    if (made.triangles >= to)
                        return; // the range is complete
                }
            }
            if (m.m_parts.top && (P != Pass::Triangles || m.m_parts.mergeFlat)) {
                const bool merged = m.m_parts.mergeFlat;
                for (int x = 0; x < W; ++x) {
                    if (!f[size_t(x) + 1])
                        continue;
                    if (merged && isLevel(hPrev, okPrev, hCur, okCur, x))
                        continue; // part of a rectangle
                    const uint32_t tlv = prevTopB[size_t(x)], trv = prevTopB[size_t(x) + 1];
                    const uint32_t blv = topA[size_t(x)], brv = topA[size_t(x) + 1];
                    triangle(blv, brv, trv);
                    triangle(blv, trv, tlv);
                }
                if (merged) {
                    while (rect < m.m_rects.size() && m.m_rects[rect].y0 == r)
                        rectangle(m.m_rects[rect++]);
                }
            }
            if (m.m_parts.walls) {
                const uint8_t *cells = f.data();
                for (int i = firstDifference(cells, cells + 1, 0, W + 1); i <= W;
                     i = firstDifference(cells, cells + 1, i + 1, W + 1)) {
                    const bool left = f[size_t(i)], right = f[size_t(i) + 1];
                    if (left == right)
                        continue;
                    const size_t k = size_t(i);
                    if (left) // right side of the left cell, walked upward
                        wall(botA[k], prevBotB[k], prevTopB[k], topA[k]);
                    else // left side of the right cell, walked downward
                        wall(prevBotB[k], botA[k], topA[k], prevTopB[k]);
                }
            }
            if (!m.m_parts.bottom)
                return;
            int x = 0;
            while (x < W) {
                if (!f[size_t(x) + 1]) {
                    ++x;
                    continue;
                }
                int end = x + 1;
                if (m.m_parts.mergeRuns)
                    end = firstZero(f.data() + 1, end, W);
                strip(x, end);
                x = end;
            }
        }

        // The top cells of the row above the current line (no level cells merged) as
        // triangle() makes them, with the running count and the output in registers; stops
        // at the end of the range.
        void topCellsInRange(const std::vector<uint8_t> &f)
        {
            uint64_t t = made.triangles;
            uint32_t *o = iOut;
            const uint8_t *filled = f.data() + 1;
            const uint32_t *upper = prevTopB.data(), *lower = topA.data();
            for (int x = 0; x < W && t < to; ++x) {
                if (!filled[x])
                    continue;
                const uint32_t tlv = upper[x], trv = upper[x + 1];
                const uint32_t blv = lower[x], brv = lower[x + 1];
                if (t >= from && t + 2 <= to) {
                    o[0] = blv;
                    o[1] = brv;
                    o[2] = trv;
                    o[3] = blv;
                    o[4] = trv;
                    o[5] = tlv;
                    o += 6;
                } else {
                    // A cell on an end of the range.
                    if (t >= from) {
                        o[0] = blv;
                        o[1] = brv;
                        o[2] = trv;
                        o += 3;
                    }
                    if (t + 1 >= from && t + 1 < to) {
                        o[0] = blv;
                        o[1] = trv;
                        o[2] = tlv;
                        o += 3;
                    }
                }
                t += 2;
            }
            made.triangles = t;
            iOut = o;
        }

        // A corner of the rectangle being emitted. In a band's own mesh it is a new vertex:
        // the whole outline of a level area lies at the area's height, wherever its other
        // faces are made.
        uint32_t id(int i, int j)
        {
            if constexpr (Local)
                return localVertex(m.m_src.x(i), m.m_src.y(j), rectZ);
            return base + m.topId(i, j);
        }

        // One rectangle of level cells: its outline holds the four corners and every needed
        // corner between them. The diagonal from the lower left to the upper right corner
        // splits it in two; each half is zipped between its two sides and closed at its
        // corner, so no triangle has its three corners on one side (none is degenerate).
        // Lines grow downward, so "lower" is the larger line number.
        void rectangle(const Rect &q)
        {
            rectZ = hPrev[size_t(q.x0)]; // emitted with cell row q.y0: line q.y0 is hPrev
            // Lower right half: bottom side (left to right) against right side (down).
            chainX.clear();
            chainXp.clear();
            chainY.clear();
            chainYp.clear();
            for (int i = q.x0 + 1; i < q.x1; ++i) {
                if (m.needed(i, q.y1)) {
                    chainX.push_back(Emit ? id(i, q.y1) : 0);
                    chainXp.push_back(i - q.x0);
                }
            }
            for (int j = q.y0 + 1; j < q.y1; ++j) {
                if (m.needed(q.x1, j)) {
                    chainY.push_back(Emit ? id(q.x1, j) : 0);
                    chainYp.push_back(j - q.y0);
                }
            }
            if constexpr (!Emit) {
                size_t n = chainX.size() + chainY.size();
                chainX.clear();
                chainY.clear();
                for (int i = q.x0 + 1; i < q.x1; ++i)
                    n += m.needed(i, q.y0);
                for (int j = q.y0 + 1; j < q.y1; ++j)
                    n += m.needed(q.x0, j);
                made.triangles += n + 2;
                return;
            }
            const uint32_t bl = id(q.x0, q.y1), br = id(q.x1, q.y1);
            const uint32_t tr = id(q.x1, q.y0), tl = id(q.x0, q.y0);
            zip(bl, tr, br, q.x1 - q.x0, q.y1 - q.y0);

            // Upper left half: top side (right to left) against left side (up).
            chainX.clear();
            chainXp.clear();
            chainY.clear();
            chainYp.clear();
            for (int i = q.x1 - 1; i > q.x0; --i) {
                if (m.needed(i, q.y0)) {
                    chainX.push_back(id(i, q.y0));
                    chainXp.push_back(q.x1 - i);
                }
            }
            for (int j = q.y1 - 1; j > q.y0; --j) {
                if (m.needed(q.x0, j)) {
                    chainY.push_back(id(q.x0, j));
                    chainYp.push_back(q.y1 - j);
                }
            }
            zip(tr, bl, tl, q.x1 - q.x0, q.y1 - q.y0);
        }

        // Triangles between chain X (starting after x0) and chain Y (starting after y0), both
        // walked counter-clockwise around the half from the diagonal x0 - y0 toward `corner`
        // (X toward it, Y away from it); chain positions are in steps along their side of
        // length lenX and lenY.
        void zip(uint32_t x0, uint32_t y0, uint32_t corner, int lenX, int lenY)
        {
            uint32_t x = x0, y = y0;
            size_t p = 0, q = 0;
            while (p < chainX.size() || q < chainY.size()) {
                // Advance the chain that is less far along its side.
                const bool advanceX = q >= chainY.size()
                        || (p < chainX.size()
                            && int64_t(chainXp[p]) * lenY <= int64_t(chainYp[q]) * lenX);
                if (advanceX) {
                    triangle(x, chainX[p], y);
                    x = chainX[p++];
                } else {
                    triangle(x, chainY[q], y);
                    y = chainY[q++];
                }
            }
            triangle(x, corner, y);
        }

        // Bottom of the run of cells [a, b) in the current row: a zipper between the needed
        // vertices of its upper and lower line, facing down.
        void strip(int a, int b)
        {
            runU.clear();
            runL.clear();
            runUx.clear();
            runLx.clear();
            const uint32_t *u = prevBotB.data(), *l = botA.data();
            for (int i = firstVertex(u, l, a, b + 1); i <= b; i = firstVertex(u, l, i + 1, b + 1)) {
                if (prevBotB[size_t(i)] != None) {
                    runU.push_back(prevBotB[size_t(i)]);
                    runUx.push_back(i);
                }
                if (botA[size_t(i)] != None) {
                    runL.push_back(botA[size_t(i)]);
                    runLx.push_back(i);
                }
            }
            size_t p = 0, q = 0;
            const size_t nu = runU.size(), nl = runL.size();
            while (p + 1 < nu || q + 1 < nl) {
                const bool advanceU = q + 1 >= nl || (p + 1 < nu && runUx[p + 1] <= runLx[q + 1]);
                if (advanceU) {
                    triangle(runU[p], runU[p + 1], runL[q]);
                    ++p;
                } else {
                    triangle(runL[q + 1], runL[q], runU[p]);
                    ++q;
                }
            }
        }
    };

    const Source &m_src;
    GridParts m_parts;
    float m_gap;
    int m_W = 0;
    int m_H = 0;
    int m_threads = 1;
    std::vector<Band> m_bands;
    Ids m_end;
    // After scanLines(): each line's first ids (triangles: of its walls), then the ends.
    std::vector<Ids> m_lines;
    // The merged top: which top corners some face uses (one bit per corner, lines of m_words
    // words), the top ids before each word, and the rectangles in row order.
    size_t m_words = 0;
    std::vector<uint64_t> m_needed;
    std::vector<uint32_t> m_rank;
    std::vector<Rect> m_rects;
};

} // namespace detail
} // namespace libMesh
