#include "host/MeshBuilder.h"

#include "host/DualHeightMap.h"
#include "host/MeshRecords.h"
#include "tintavor/mesh/GridMesher.h"
#include "tintavor/mesh/HugePages.h"
#include "tintavor/mesh/MeshLogging.h"
#include "tintavor/mesh/StlStream.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Room left in the arrays for a border frame, so that appending one does not reallocate
// (and for a moment double) the whole relief.
constexpr size_t FrameReserveVertices = 64;
constexpr size_t FrameReserveTriangles = 128;

} // namespace

// The height map as the grid mesher reads it: one cell per pixel, heights in millimetres.
class MeshBuilder::ReliefSource
{
public:
    int w = 0;
    int h = 0;
    const uint16_t *levels = nullptr;
    bool invertY = false;
    float baseMm = 0;
    float layerMm = 0;
    std::vector<float> xs;
    double yOffsetMm = 0;
    double detailYmm = 0;
    // Bevel widths in pixels per edge (0 = none); "above" is the edge at image row 0.
    float bevelLeft = 0, bevelRight = 0, bevelAbove = 0, bevelBelow = 0;
    bool bevel = false;

    int width() const { return w; }
    int height() const { return h; }

    void row(int y, uint8_t *filled, float *height) const
    {
        const int imageRow = invertY ? h - 1 - y : y;
        const uint16_t *in = levels + size_t(imageRow) * size_t(w);
        // Copies in locals: the stores below cannot then change them, and the loop needs no
        // branch per pixel.
        const float base = baseMm, layer = layerMm;
        const int n = w;
        uint8_t *__restrict f = filled + 1;
        float *__restrict z = height + 1;
        const auto convert = [&](int x) {
            const int level = in[x];
            const float above = base + float(level - 1) * layer;
            f[x] = level != 0;
            z[x] = level != 0 ? above : 0.0f;
        };
        int x = 0;
#ifdef __SSE2__
        // Eight pixels at a time, lane by lane the same operations as convert().
        const __m128 vBase = _mm_set1_ps(base), vLayer = _mm_set1_ps(layer);
        const __m128i zero = _mm_setzero_si128(), one32 = _mm_set1_epi32(1);
        const __m128i one16 = _mm_set1_epi16(1);
        for (; x + 8 <= n; x += 8) {
            const __m128i l16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
            const __m128i empty16 = _mm_cmpeq_epi16(l16, zero);
            // 1 where filled: -1 + 1 where empty, 0 + 1 elsewhere.
            const __m128i set = _mm_add_epi16(empty16, one16);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(f + x), _mm_packus_epi16(set, set));
            const __m128i halves[2] = {_mm_unpacklo_epi16(l16, zero),
                                       _mm_unpackhi_epi16(l16, zero)};
            for (int k = 0; k < 2; ++k) {
                const __m128 above = _mm_add_ps(
                    vBase,
                    _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(halves[k], one32)), vLayer));
                const __m128 empty = _mm_castsi128_ps(_mm_cmpeq_epi32(halves[k], zero));
                _mm_storeu_ps(z + x + 4 * k, _mm_andnot_ps(empty, above));
            }
        }
#endif
        for (; x < n; ++x)
            convert(x);
    }

    float x(int i) const { return xs[size_t(i)]; }
    float y(int j) const { return float(yOffsetMm + double(h - j) * detailYmm); }

    // Small enough to be inlined in the mesher's loops, where most maps have no bevel.
    float adjust(int i, int j, float height) const
    {
        return bevel ? bevelled(i, j, height) : height;
    }

    float bevelled(int i, int j, float height) const
    {
        const int fromRow0 = invertY ? h - j : j;
        float f = 1.0f;
        const auto limit = [&f](float distance, float width) {
            if (width > 0)
                f = std::min(f, distance / width);
        };
        limit(float(i), bevelLeft);
        limit(float(w - i), bevelRight);
        limit(float(fromRow0), bevelAbove);
        limit(float(h - fromRow0), bevelBelow);
        return baseMm + (height - baseMm) * std::max(f, 0.0f);
    }
};

// What the mesher needs, checked and worked out from the builder's inputs.
struct MeshBuilder::Relief
{
    ReliefSource source;
    libMesh::detail::GridParts parts;
    float gap = 0;
    int threads = 1;
};

namespace {

// Pixels per band when the mesh is streamed to a file.
constexpr int StreamBandPixels = 1 << 14;

// Merging level areas pays when at least this share of the top's pixels are level.
constexpr int MergeShareDivisor = 20;

// Whether merging level areas into rectangles pays on this map. Planning the merge costs a
// pass over every pixel, whether it finds level areas or not; on a noisy picture it finds
// almost none and saves a few per cent of the triangles for that cost. A pixel whose opaque
// neighbours all share its level is level; counting those on a sample of rows tells the two
// apart for a fraction of a pass.
bool mergingPays(const uint16_t *levels, int w, int h)
{
    const int step = std::max(1, h / 256);
    int64_t filled = 0, level = 0;
    for (int y = step / 2; y < h; y += step) {
        const uint16_t *up = levels + size_t(std::max(y - 1, 0)) * size_t(w);
        const uint16_t *row = levels + size_t(y) * size_t(w);
        const uint16_t *down = levels + size_t(std::min(y + 1, h - 1)) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const uint16_t l = row[x];
            if (l == 0)
                continue;
            ++filled;
            bool same = true;
            for (int dx = std::max(x - 1, 0); dx <= std::min(x + 1, w - 1) && same; ++dx) {
                for (const uint16_t n : {up[dx], row[dx], down[dx]})
                    same = same && (n == 0 || n == l);
            }
            level += same;
        }
    }
    return level * MergeShareDivisor >= filled;
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

MeshBuilder::MeshBuilder(std::shared_ptr<DualHeightMap> dual, float xOffsetMm, float yOffsetMm,
                         float detailXmm, float detailYmm, float builderScalar,
                         const Options &options)
    : m_dual(std::move(dual))
    , m_xOffsetMm(xOffsetMm)
    , m_yOffsetMm(yOffsetMm)
    , m_detailXmm(detailXmm)
    , m_detailYmm(detailYmm)
    , m_builderScalar(builderScalar)
    , m_options(options)
{
}

libMesh::Mesh MeshBuilder::generateMesh() const
{
    libMesh::Mesh mesh;
    QString error;
    if (!generateMesh(mesh, &error))
        qCWarning(lcMesh).noquote() << "MeshBuilder:" << error;
    return mesh;
}

bool MeshBuilder::prepare(Relief &relief, QString *error) const
{
    const DualHeightMap *dual = m_dual.get();
    if (!dual)
        return fail(error, QStringLiteral("No height map to mesh."));
    const int w = dual->pixelWidth;
    const int h = dual->pixelHeight;
    if (w <= 0 || h <= 0)
        return fail(error, QStringLiteral("The height map is empty."));
    if (dual->xCount != uint64_t(w) + 1 || dual->yCount != uint64_t(h) + 1 || !dual->levels
        || dual->levels->size() != size_t(w) * size_t(h))
        return fail(error, QStringLiteral("The height map's sizes do not match its levels."));
    if (!std::isfinite(m_xOffsetMm) || !std::isfinite(m_yOffsetMm))
        return fail(error, QStringLiteral("The mesh offset is not a number."));
    if (!(m_detailXmm > 0) || !(m_detailYmm > 0) || !std::isfinite(m_detailXmm)
        || !std::isfinite(m_detailYmm))
        return fail(error, QStringLiteral("The detail (mm per pixel) must be positive."));

    // 0 selects the height map's own value; anything else must be a usable thickness.
    const auto pick = [](float own, double fallback) { return own != 0 ? double(own) : fallback; };
    const double baseMm = pick(m_options.optionsScalar, dual->baseMm);
    const double layerMm = pick(m_builderScalar, dual->layerMm);
    if (!(baseMm > 0) || !std::isfinite(baseMm))
        return fail(error, QStringLiteral("The base thickness must be positive (got %1 mm).")
                                   .arg(baseMm));
    if (!(layerMm >= 0) || !std::isfinite(layerMm))
        return fail(error, QStringLiteral("The layer height must not be negative (got %1 mm).")
                                   .arg(layerMm));
    const float insets[] = {m_options.insetLeft, m_options.insetRight, m_options.insetAbove,
                            m_options.insetBelow};
    for (float inset : insets) {
        if (!std::isfinite(inset))
            return fail(error, QStringLiteral("A bevel inset is not a number."));
    }

    ReliefSource &src = relief.source;
    src.w = w;
    src.h = h;
    src.levels = dual->levels->data();
    src.invertY = m_options.invertY;
    src.baseMm = float(baseMm);
    src.layerMm = float(layerMm);
    src.yOffsetMm = m_yOffsetMm;
    src.detailYmm = m_detailYmm;
    src.xs.resize(size_t(w) + 1);
    for (int i = 0; i <= w; ++i)
        src.xs[size_t(i)] = float(double(m_xOffsetMm) + double(i) * double(m_detailXmm));
    src.bevelLeft = std::fabs(m_options.insetLeft);
    src.bevelRight = std::fabs(m_options.insetRight);
    src.bevelAbove = std::fabs(m_options.insetAbove);
    src.bevelBelow = std::fabs(m_options.insetBelow);
    src.bevel = src.bevelLeft > 0 || src.bevelRight > 0 || src.bevelAbove > 0
            || src.bevelBelow > 0;

    // The gap at diagonal pinches stays far below a pixel whatever the option says.
    float &gap = relief.gap;
    gap = m_options.epsilon > 0 && std::isfinite(m_options.epsilon) ? m_options.epsilon
                                                                     : 0.001f;
    gap = std::min(gap, 0.1f * std::min(m_detailXmm, m_detailYmm));

    libMesh::detail::GridParts &parts = relief.parts;
    parts.top = m_options.buildTop;
    parts.walls = m_options.buildWalls;
    parts.bottom = m_options.buildBottom;
    parts.mergeRuns = m_options.mergeFlatRuns;
    parts.mergeFlat = !m_options.fullResolution && !dual->fullResolution
            && mergingPays(src.levels, w, h);
    relief.threads = int(std::clamp<int64_t>(m_options.threads, 1, 64));
    return true;
}

bool MeshBuilder::generateMesh(libMesh::Mesh &mesh, QString *error) const
{
    mesh = libMesh::Mesh();
    Relief relief;
    if (!prepare(relief, error))
        return false;
    const ReliefSource &src = relief.source;
    const libMesh::detail::GridParts &parts = relief.parts;
    const float gap = relief.gap;
    const int threads = relief.threads;
    libMesh::detail::GridMesher<ReliefSource> mesher(src, parts, gap);
    const libMesh::detail::GridCounts counts = mesher.count(threads);
    if (counts.triangles == 0)
        return fail(error, QStringLiteral("The height map has no opaque pixel."));
    if (counts.vertices + FrameReserveVertices >= libMesh::detail::GridMesher<ReliefSource>::None)
        return fail(error, QStringLiteral("The height map is too large to mesh (%1 vertices).")
                                   .arg(counts.vertices));

    // Exact sizes from the counting pass: no growth, no spare copy of the arrays.
#ifdef __GLIBC__
    // Hand memory freed by earlier steps (image decoding, project files) back to the system
    // before the largest allocation of the export, so that it does not add to the peak.
    malloc_trim(0);
#endif
    // The arrays are left uninitialised here; the mesher's threads touch them first.
    mesh.vertices.reserve(size_t(counts.vertices + FrameReserveVertices) * 3);
    mesh.indices.reserve(size_t(counts.triangles + FrameReserveTriangles) * 3);
    libMesh::detail::adviseHugePages(mesh.vertices.data(), mesh.vertices.capacity() * 4);
    libMesh::detail::adviseHugePages(mesh.indices.data(), mesh.indices.capacity() * 4);
    mesh.vertices.resize(size_t(counts.vertices) * 3);
    mesh.indices.resize(size_t(counts.triangles) * 3);
    mesher.fill(mesh.vertices.data(), mesh.indices.data(), 0);
    return true;
}

bool MeshBuilder::streamBinarySTL(const QString &path, const libMesh::Mesh &frame,
                                  QString *error) const
{
    Relief relief;
    if (!prepare(relief, error))
        return false;
#ifdef __GLIBC__
    // Memory freed by earlier steps (image decoding, the filament estimate, project files)
    // goes back to the system before the bands' buffers are made, not on top of them.
    malloc_trim(0);
#endif
    libMesh::detail::GridMesher<ReliefSource> mesher(relief.source, relief.parts, relief.gap);
    // Bands of about 32k pixels: a few megabytes each while they are made and written.
    const int rowsPerBand = std::max(1, StreamBandPixels / std::max(relief.source.w, 1));
    const size_t bands = mesher.planBands(rowsPerBand, relief.threads);
    return libMesh::detail::streamBinarySTL(
        path, bands,
        [&mesher](size_t k, libMesh::detail::BandMesh &band) { mesher.meshBand(k, band); },
        frame.vertices.data(), frame.vertices.size(), frame.indices.data(),
        frame.indices.size(), relief.threads, error);
}

// The records of a builder's mesh, made line by line. A first pass over the map counts each
// line's vertices and triangles, finds the bounds and keeps the pinch and bottom vertices,
// few on most maps; a range of top vertices or of triangles is then made from the lines
// that hold it, straight into the caller's array.
class MeshBuilderRecords final : public libMesh::MeshRecords
{
public:
    static MeshBuilderRecords *make(const MeshBuilder &builder, int threads, QString *error)
    {
        auto records = std::unique_ptr<MeshBuilderRecords>(new MeshBuilderRecords);
        if (!builder.prepare(records->m_relief, error))
            return nullptr;
        if (threads > 0)
            records->m_relief.threads = std::clamp(threads, 1, 64);
        return records->start(error) ? records.release() : nullptr;
    }

    uint64_t vertexCount() const override { return m_counts.vertices; }
    uint64_t triangleCount() const override { return m_counts.triangles; }
    void bounds(float box[6]) const override { std::copy(m_box, m_box + 6, box); }

    bool vertices(uint64_t first, uint64_t count, float *out) const override
    {
        if (first > m_counts.vertices || count > m_counts.vertices - first)
            return false;
        const uint64_t end = first + count;
        // The top block is made again line by line; the others are kept.
        uint64_t at = first;
        if (at < m_pinchStart) {
            const uint64_t stop = std::min(end, m_pinchStart);
            m_mesher->topVertices(at, stop - at, out);
            out += (stop - at) * 3;
            at = stop;
        }
        if (at < end) {
            std::copy_n(m_kept.begin() + std::ptrdiff_t((at - m_pinchStart) * 3),
                        size_t(end - at) * 3, out);
        }
        return true;
    }

    bool triangles(uint64_t first, uint64_t count, uint32_t *out) const override
    {
        if (first > m_counts.triangles || count > m_counts.triangles - first)
            return false;
        m_mesher->triangles(first, count, out);
        return true;
    }

private:
    using Mesher = libMesh::detail::GridMesher<MeshBuilder::ReliefSource>;

    bool start(QString *error)
    {
        m_mesher = std::make_unique<Mesher>(m_relief.source, m_relief.parts, m_relief.gap);
        std::vector<float> pinch;
        m_counts = m_mesher->scanLines(m_relief.threads, pinch, m_kept, m_box);
        if (m_counts.triangles == 0)
            return fail(error, QStringLiteral("The height map has no opaque pixel."));
        if (m_counts.vertices >= Mesher::None)
            return fail(error, QStringLiteral("The height map is too large to mesh (%1 vertices).")
                                       .arg(m_counts.vertices));
        // The pinch block, then the bottom block.
        m_pinchStart = m_counts.vertices - (pinch.size() + m_kept.size()) / 3;
        m_kept.insert(m_kept.begin(), pinch.begin(), pinch.end());
        return true;
    }

    MeshBuilder::Relief m_relief;
    std::unique_ptr<Mesher> m_mesher;
    libMesh::detail::GridCounts m_counts;
    uint64_t m_pinchStart = 0;
    std::vector<float> m_kept; // pinch and bottom vertices
    float m_box[6] = {};
};

extern "C" Q_DECL_EXPORT libMesh::MeshRecords *tintavor_mesh_records_v1(const MeshBuilder *builder,
                                                                         int threads,
                                                                         QString *error)
{
    if (!builder) {
        fail(error, QStringLiteral("No mesh builder."));
        return nullptr;
    }
    return MeshBuilderRecords::make(*builder, threads, error);
}
