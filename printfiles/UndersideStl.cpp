// Cuts made in a binary STL file in place: a tile's STL is hundreds of megabytes, of which a
// cut changes a few thousand facets.
#include "printfiles/UndersideCut.h"
#include "printfiles/FileRange.h"
#include "printfiles/UndersideLabel.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

namespace UndersideCut {

namespace {

constexpr size_t HeaderBytes = 84;
constexpr size_t FacetBytes = 50;

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

float floatAt(const char *p)
{
    uint32_t bits = uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8
        | uint32_t(uint8_t(p[2])) << 16 | uint32_t(uint8_t(p[3])) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

char *putFloat(char *out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i)
        out[i] = char((bits >> (8 * i)) & 0xff);
    return out + 4;
}

// One facet record: the normal from the corners (as STL writers make it), the corners, no
// attribute bytes.
void putFacet(char *out, const float *a, const float *b, const float *c)
{
    const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const float vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0) {
        nx /= len;
        ny /= len;
        nz /= len;
    } else {
        nx = ny = nz = 0;
    }
    for (const float f : {nx, ny, nz})
        out = putFloat(out, f);
    for (const float *p : {a, b, c}) {
        for (int i = 0; i < 3; ++i)
            out = putFloat(out, p[i]);
    }
    out[0] = out[1] = 0;
}

using FileRange::readAt;
using FileRange::writeAt;

// The facets of the file with every corner at its lowest z that reach into `all`, as a small
// mesh (corners at the same position, bit for bit, one vertex), with each triangle's facet
// number: the bottom triangles plan() looks at in the whole mesh read from the file. The file
// is read in parallel stretches; each keeps the facets at the lowest z it has seen, and the
// stretches whose lowest z is the file's are joined in order.
struct Bottom
{
    libMesh::Mesh mesh;
    std::vector<uint32_t> facets;
};

bool readBottom(int fd, size_t count, const std::array<double, 4> &all, Bottom *bottom,
                QString *error)
{
    struct Stretch
    {
        float low = std::numeric_limits<float>::max();
        std::vector<uint32_t> facets;
        std::vector<float> corners; // 9 per facet
        bool ok = true;
        bool finite = true;
    };
    const size_t workers = count < 200000
        ? 1
        : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<Stretch> stretches(workers);
    const auto read = [&](size_t w) {
        Stretch &s = stretches[w];
        constexpr size_t Chunk = 2000; // facets per read: 100 kB
        std::vector<char> buffer(Chunk * FacetBytes);
        const size_t from = count * w / workers, to = count * (w + 1) / workers;
        for (size_t first = from; first < to; first += Chunk) {
            const size_t n = std::min(Chunk, to - first);
            if (!readAt(fd, buffer.data(), n * FacetBytes, HeaderBytes + first * FacetBytes)) {
                s.ok = false;
                return;
            }
            for (size_t k = 0; k < n; ++k) {
                const char *f = buffer.data() + k * FacetBytes + 12; // after the normal
                const float za = floatAt(f + 8), zb = floatAt(f + 20), zc = floatAt(f + 32);
                const float m = std::min({za, zb, zc});
                if (m < s.low) {
                    s.low = m;
                    s.facets.clear();
                    s.corners.clear();
                }
                if (za != s.low || zb != s.low || zc != s.low)
                    continue;
                float c[9];
                for (int i = 0; i < 9; ++i)
                    c[i] = floatAt(f + 4 * i);
                if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[3])
                    || !std::isfinite(c[4]) || !std::isfinite(c[6]) || !std::isfinite(c[7])
                    || !std::isfinite(za)) {
                    s.finite = false;
                    return;
                }
                if (std::max({c[0], c[3], c[6]}) < all[0] || std::min({c[0], c[3], c[6]}) > all[2]
                    || std::max({c[1], c[4], c[7]}) < all[1]
                    || std::min({c[1], c[4], c[7]}) > all[3])
                    continue;
                s.facets.push_back(uint32_t(first + k));
                s.corners.insert(s.corners.end(), c, c + 9);
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w)
        threads.emplace_back(read, w);
    read(0);
    for (std::thread &t : threads)
        t.join();
    float low = std::numeric_limits<float>::max();
    for (const Stretch &s : stretches) {
        if (!s.ok)
            return fail(error, QStringLiteral("cannot read it: %1").arg(qt_error_string(errno)));
        if (!s.finite)
            return fail(error, QStringLiteral("it has a coordinate that is not a number"));
        low = std::min(low, s.low);
    }
    struct Key
    {
        uint32_t x, y, z;
        bool operator==(const Key &o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash
    {
        size_t operator()(const Key &k) const
        {
            uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
            h ^= (h >> 29) ^ (uint64_t(k.y) * 0xBF58476D1CE4E5B9ull);
            h ^= (h >> 31) ^ (uint64_t(k.z) * 0x94D049BB133111EBull);
            return size_t(h ^ (h >> 32));
        }
    };
    std::unordered_map<Key, uint32_t, KeyHash> seen;
    libMesh::Mesh &mesh = bottom->mesh;
    for (const Stretch &s : stretches) {
        if (s.low != low)
            continue;
        for (size_t k = 0; k < s.facets.size(); ++k) {
            bottom->facets.push_back(s.facets[k]);
            for (int corner = 0; corner < 3; ++corner) {
                const float *p = s.corners.data() + 9 * k + 3 * corner;
                Key key;
                std::memcpy(&key.x, p, 4);
                std::memcpy(&key.y, p + 1, 4);
                std::memcpy(&key.z, p + 2, 4);
                const auto [it, added] = seen.try_emplace(key, uint32_t(mesh.vertexCount()));
                if (added)
                    mesh.vertices.insert(mesh.vertices.end(), p, p + 3);
                mesh.indices.push_back(it->second);
            }
        }
    }
    return true;
}

// Writes the patch's facets into the file of `count` facets as arrange() places them: added
// facets first (beyond the end, so that a failure there leaves the file as it was), then the
// replaced places, the moves and the count. `vertex(id)` gives the position of a vertex the
// patch names; `facetOf(t)` the facet of triangle t of the mesh it was planned on.
template<class Vertex, class FacetOf>
bool writePatch(int fd, size_t count, const Patch &patch, Vertex vertex, FacetOf facetOf,
                bool *damaged)
{
    Patch placed = patch;
    for (uint32_t &t : placed.replaced)
        t = facetOf(t);
    const Arrangement a = arrange(count, placed);
    const auto record = [&](size_t k, char *out) {
        const uint32_t *ids = patch.indices.data() + 3 * k;
        putFacet(out, vertex(ids[0]), vertex(ids[1]), vertex(ids[2]));
    };
    // Facets past the end are consecutive: one write.
    std::vector<char> tail;
    for (const auto &[place, k] : a.puts) {
        if (place >= count) {
            tail.resize(tail.size() + FacetBytes);
            record(k, tail.data() + tail.size() - FacetBytes);
        }
    }
    if (!tail.empty() && !writeAt(fd, tail.data(), tail.size(), HeaderBytes + count * FacetBytes)) {
        const int saved = errno;
        if (::ftruncate(fd, off_t(HeaderBytes + count * FacetBytes)) != 0)
            *damaged = true;
        errno = saved;
        return false;
    }
    *damaged = true; // from here on a failure leaves the file half changed
    char facet[FacetBytes];
    for (const auto &[place, k] : a.puts) {
        if (place >= count)
            continue;
        record(k, facet);
        if (!writeAt(fd, facet, FacetBytes, HeaderBytes + place * FacetBytes))
            return false;
    }
    for (const auto &[from, to] : a.moves) {
        if (!readAt(fd, facet, FacetBytes, HeaderBytes + from * FacetBytes)
            || !writeAt(fd, facet, FacetBytes, HeaderBytes + to * FacetBytes))
            return false;
    }
    const uint32_t n = uint32_t(a.count);
    const char countBytes[4] = {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff),
                                char((n >> 24) & 0xff)};
    if (!writeAt(fd, countBytes, 4, 80))
        return false;
    if (a.count < count && ::ftruncate(fd, off_t(HeaderBytes + a.count * FacetBytes)) != 0)
        return false;
    *damaged = false;
    return true;
}

} // namespace

bool cutStl(const QString &path, const libMesh::Mesh *written, const UndersideLabel::Label *label,
            const std::vector<Recess> &recesses, QString *error, bool *fileFailed)
{
    if (fileFailed)
        *fileFailed = false;
    const QString shown = QDir::toNativeSeparators(path);
    const auto fileFail = [&](const QString &text) {
        if (fileFailed)
            *fileFailed = true;
        return fail(error, QStringLiteral("%1: %2").arg(shown, text));
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fileFail(QStringLiteral("cannot open it: %1").arg(qt_error_string(errno)));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st
    {
    };
    char header[HeaderBytes];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) < HeaderBytes
        || !readAt(fd, header, HeaderBytes, 0))
        return fileFail(QStringLiteral("not a binary STL file"));
    const size_t count = size_t(uint32_t(uint8_t(header[80])) | uint32_t(uint8_t(header[81])) << 8
                                | uint32_t(uint8_t(header[82])) << 16
                                | uint32_t(uint8_t(header[83])) << 24);
    if (size_t(st.st_size) != HeaderBytes + count * FacetBytes)
        return fileFail(QStringLiteral("damaged: it counts %1 triangles but has %2 bytes")
                            .arg(count)
                            .arg(qint64(st.st_size)));
    if (written && written->triangleCount() != count)
        return fileFail(QStringLiteral("it does not hold the mesh it was written from"));

    Patch patch;
    bool damaged = false;
    bool wrote = false;
    if (written) {
        if (!plan(*written, label, recesses, &patch, error))
            return false;
        const float *v = written->vertices.data();
        wrote = writePatch(
            fd, count, patch,
            [&](uint32_t id) {
                return id < patch.firstVertex ? v + 3 * size_t(id)
                                              : patch.vertices.data() + 3 * size_t(id - patch.firstVertex);
            },
            [](uint32_t t) { return t; }, &damaged);
    } else {
        if (!label && recesses.empty())
            return fail(error, QStringLiteral("there is nothing to cut"));
        Bottom bottom;
        QString why;
        if (!readBottom(fd, count, reach(label, recesses), &bottom, &why))
            return fileFail(why);
        if (bottom.mesh.indices.empty())
            return fail(error, label ? QStringLiteral("the label is not on the tile's bottom")
                                     : QStringLiteral("the recesses are not on the tile's bottom"));
        if (!plan(bottom.mesh, label, recesses, &patch, error))
            return false;
        const float *v = bottom.mesh.vertices.data();
        wrote = writePatch(
            fd, count, patch,
            [&](uint32_t id) {
                return id < patch.firstVertex ? v + 3 * size_t(id)
                                              : patch.vertices.data() + 3 * size_t(id - patch.firstVertex);
            },
            [&](uint32_t t) { return bottom.facets[t]; }, &damaged);
    }
    if (wrote)
        return true;
    const QString why = qt_error_string(errno);
    if (damaged) {
        // Half a cut is a broken solid: nothing should be printed from it.
        ::unlink(QFile::encodeName(path).constData());
        return fileFail(QStringLiteral("cannot write the cut (%1); the file is removed").arg(why));
    }
    return fileFail(QStringLiteral("cannot write the cut: %1").arg(why));
}

} // namespace UndersideCut
