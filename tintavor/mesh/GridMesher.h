#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

namespace libMesh {
namespace detail {

/// Vertex and triangle counts of a grid solid, as 64-bit values so that an oversized grid can
/// be refused before anything is allocated.
struct GridCounts
{
    uint64_t vertices = 0;
    uint64_t triangles = 0;
};

/// Which parts of the solid to emit, and how the bottom is laid out.
struct GridParts
{
    bool top = true;
    bool walls = true;
    bool bottom = true;
    bool mergeRuns = true; ///< one bottom strip per run of cells instead of one per cell
};

/// Meshes a grid of cells (pixels) into one closed solid: a top over every filled cell with
/// one vertex per cell corner, vertical walls down to z = 0 along every edge between a filled
/// and an empty cell (the outside counts as empty), and a flat bottom at z = 0.
///
/// The bottom is laid out per run of filled cells in a row as a strip between the two lines
/// of the row, with vertices only where a wall or a neighbouring run needs one; this keeps
/// the bottom small while leaving no T-junction.
///
/// A corner where two filled cells touch only diagonally gets one vertex per cell, each
/// pulled `pinchGap` into its own cell, so that no edge (by index or by position) is shared
/// by more than two triangles.
///
/// The grid is walked line by line, so besides the output each thread keeps only a few rows.
/// Large grids are split into bands of rows meshed in parallel; the Source's const functions
/// are then called from several threads at once.
/// `Source` provides:
///   int width() const; int height() const;              // cells
///   void row(int y, uint8_t *filled, float *height) const;
///       // cells of row y (0 = top, y grows downward) at filled[1..width], height[1..width]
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
    }

    /// Counts what fill() will write, splitting the grid into up to `threads` bands of rows
    /// that are counted and later filled in parallel.
    GridCounts count(int threads = 1)
    {
        const int lines = m_src.height() + 1;
        // Bands of fewer than 64 rows are not worth a thread.
        const int bands = std::max(1, std::min({threads, 64, lines / 64}));
        m_bands.assign(size_t(bands), Band());
        for (int k = 0; k < bands; ++k) {
            m_bands[size_t(k)].firstLine = int(int64_t(lines) * k / bands);
            m_bands[size_t(k)].endLine = int(int64_t(lines) * (k + 1) / bands);
        }
        forEachBand([this](Band &band) {
            Walker<false> w(*this, nullptr, nullptr, 0);
            w.run(band.firstLine, band.endLine, 0);
            band.vertices = w.vertexCount;
            band.triangles = w.triangleCount;
        });
        GridCounts total;
        for (Band &band : m_bands) {
            band.firstVertex = total.vertices;
            band.firstTriangle = total.triangles;
            total.vertices += band.vertices;
            total.triangles += band.triangles;
        }
        return total;
    }

    /// Writes exactly the counted vertices (xyz) at `vertices` and triangles at `indices`,
    /// the indices starting at `firstVertex`. count() must have run.
    void fill(float *vertices, uint32_t *indices, uint32_t firstVertex)
    {
        uint64_t totalVertices = 0;
        for (const Band &band : m_bands)
            totalVertices += band.vertices;
        forEachBand([&](Band &band) {
            const size_t k = size_t(&band - m_bands.data());
            // The band after this one owns the next line; its ids start where its vertices do.
            const uint64_t nextFirst =
                    k + 1 < m_bands.size() ? m_bands[k + 1].firstVertex : totalVertices;
            Walker<true> w(*this, vertices + band.firstVertex * 3,
                           indices + band.firstTriangle * 3,
                           uint32_t(firstVertex + band.firstVertex));
            w.run(band.firstLine, band.endLine, uint32_t(firstVertex + nextFirst));
        });
    }

private:
    // Rows of the grid handled by one thread: it owns (emits) the vertices of lines
    // [firstLine, endLine) and the cell rows between them and line endLine, whose vertex ids
    // it derives without emitting them.
    struct Band
    {
        int firstLine = 0;
        int endLine = 0;
        uint64_t vertices = 0;
        uint64_t triangles = 0;
        uint64_t firstVertex = 0;
        uint64_t firstTriangle = 0;
    };

    template<class F>
    void forEachBand(F &&work)
    {
        std::vector<std::thread> threads;
        for (size_t k = 1; k < m_bands.size(); ++k)
            threads.emplace_back([&work, this, k] { work(m_bands[k]); });
        work(m_bands[0]);
        for (std::thread &t : threads)
            t.join();
    }

    // One pass over a band; Emit = false only counts. Keeping both passes in one body
    // guarantees that the counts match what is written.
    template<bool Emit>
    struct Walker
    {
        const GridMesher &m;
        float *vOut;
        uint32_t *iOut;
        uint32_t next;
        uint64_t vertexCount = 0;
        uint64_t triangleCount = 0;
        bool idsOnly = false; // the first line of the next band: ids, but no output

        int W = 0, H = 0;
        // Cell rows above (u) and below (l) the current line, padded by one empty cell on
        // each side so that corner i sees cells i - 1 and i at [i] and [i + 1].
        std::vector<uint8_t> uFill, lFill;
        std::vector<float> uH, lH;
        // Vertex ids of the current line and the one before: "A" as seen from the row above
        // the line, "B" from the row below; they differ only at diagonal pinches.
        std::vector<uint32_t> topA, topB, botA, botB, prevTopB, prevBotB;
        std::vector<uint32_t> runU, runL;
        std::vector<int> runUx, runLx;

        Walker(const GridMesher &mesher, float *v, uint32_t *idx, uint32_t first)
            : m(mesher), vOut(v), iOut(idx), next(first)
        {
        }

        uint32_t vertex(float x, float y, float z)
        {
            if (idsOnly)
                return next++;
            if constexpr (Emit) {
                *vOut++ = x;
                *vOut++ = y;
                *vOut++ = z;
            }
            ++vertexCount;
            return next++;
        }

        void triangle(uint32_t a, uint32_t b, uint32_t c)
        {
            if constexpr (Emit) {
                *iOut++ = a;
                *iOut++ = b;
                *iOut++ = c;
            }
            ++triangleCount;
        }

        // Wall quad along a boundary walked from corner a to corner b with the filled cell on
        // the left (seen from above), so that it faces outward.
        void wall(uint32_t aBot, uint32_t bBot, uint32_t bTop, uint32_t aTop)
        {
            triangle(aBot, bBot, bTop);
            triangle(aBot, bTop, aTop);
        }

        void loadRow(int y, std::vector<uint8_t> &fill, std::vector<float> &h)
        {
            if (y < 0 || y >= H) {
                std::fill(fill.begin(), fill.end(), uint8_t(0));
                std::fill(h.begin(), h.end(), 0.0f);
                return;
            }
            fill[0] = 0;
            fill[size_t(W) + 1] = 0;
            h[0] = 0;
            h[size_t(W) + 1] = 0;
            m.m_src.row(y, fill.data(), h.data());
        }

        void run(int firstLine, int endLine, uint32_t nextBandFirst)
        {
            W = m.m_src.width();
            H = m.m_src.height();
            if (W <= 0 || H <= 0)
                return;
            const size_t n = size_t(W) + 2;
            uFill.assign(n, 0);
            lFill.assign(n, 0);
            uH.assign(n, 0);
            lH.assign(n, 0);
            const size_t c = size_t(W) + 1;
            topA.assign(c, None);
            topB.assign(c, None);
            botA.assign(c, None);
            botB.assign(c, None);
            prevTopB.assign(c, None);
            prevBotB.assign(c, None);

            loadRow(firstLine - 1, uFill, uH);
            loadRow(firstLine, lFill, lH);
            const int last = std::min(endLine, H);
            for (int j = firstLine; j <= last; ++j) {
                if (j > firstLine) {
                    std::swap(uFill, lFill);
                    std::swap(uH, lH);
                    loadRow(j, lFill, lH);
                }
                if (j == endLine) {
                    idsOnly = true;
                    next = nextBandFirst;
                }
                line(j);
                if (j > firstLine)
                    cellRow(j - 1);
                // After the row above, so that the triangle order does not depend on where
                // the bands meet: any number of threads writes the same mesh.
                if (!idsOnly)
                    lineWalls();
                std::swap(prevTopB, topB);
                std::swap(prevBotB, botB);
            }
        }

        // Vertices of line j (corners between cell rows j - 1 and j).
        void line(int j)
        {
            const float yj = m.m_src.y(j);
            const float g = m.m_gap;
            const bool allNeeded = !m.m_parts.mergeRuns;
            for (int i = 0; i <= W; ++i) {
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
                    const float hA = pinchL ? uH[size_t(i)] : uH[size_t(i) + 1];
                    const float hB = pinchL ? lH[size_t(i) + 1] : lH[size_t(i)];
                    const float dxA = pinchL ? -g : g;
                    const float xA = xi + dxA, yA = yj + g;
                    const float xB = xi - dxA, yB = yj - g;
                    topA[size_t(i)] = vertex(xA, yA, m.m_src.adjust(i, j, hA));
                    topB[size_t(i)] = vertex(xB, yB, m.m_src.adjust(i, j, hB));
                    botA[size_t(i)] = vertex(xA, yA, 0.0f);
                    botB[size_t(i)] = vertex(xB, yB, 0.0f);
                    continue;
                }
                const float sum = (tl ? uH[size_t(i)] : 0.0f) + (tr ? uH[size_t(i) + 1] : 0.0f)
                        + (bl ? lH[size_t(i)] : 0.0f) + (br ? lH[size_t(i) + 1] : 0.0f);
                const float h = m.m_src.adjust(i, j, sum / float(filled));
                topA[size_t(i)] = topB[size_t(i)] = vertex(xi, yj, h);
                // The bottom needs a vertex wherever a run starts or ends on either side or
                // a wall touches the corner; everywhere else the strips pass straight over.
                const bool needed = allNeeded || tl != tr || bl != br || tl != bl || tr != br;
                botA[size_t(i)] = botB[size_t(i)] = needed ? vertex(xi, yj, 0.0f) : None;
            }
        }

        // Walls along the current line, between the cells above and below it.
        void lineWalls()
        {
            if (!m.m_parts.walls)
                return;
            for (int i = 0; i < W; ++i) {
                const bool above = uFill[size_t(i) + 1], below = lFill[size_t(i) + 1];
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
        void cellRow(int /*r*/)
        {
            const std::vector<uint8_t> &f = uFill; // row r is the row above line r + 1
            if (m.m_parts.top) {
                for (int x = 0; x < W; ++x) {
                    if (!f[size_t(x) + 1])
                        continue;
                    const uint32_t tlv = prevTopB[size_t(x)], trv = prevTopB[size_t(x) + 1];
                    const uint32_t blv = topA[size_t(x)], brv = topA[size_t(x) + 1];
                    triangle(blv, brv, trv);
                    triangle(blv, trv, tlv);
                }
            }
            if (m.m_parts.walls) {
                for (int i = 0; i <= W; ++i) {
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
                if (m.m_parts.mergeRuns) {
                    while (end < W && f[size_t(end) + 1])
                        ++end;
                }
                strip(x, end);
                x = end;
            }
        }

        // Bottom of the run of cells [a, b) in the current row: a zipper between the needed
        // vertices of its upper and lower line, facing down.
        void strip(int a, int b)
        {
            runU.clear();
            runL.clear();
            runUx.clear();
            runLx.clear();
            for (int i = a; i <= b; ++i) {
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
    std::vector<Band> m_bands;
};

} // namespace detail
} // namespace libMesh
