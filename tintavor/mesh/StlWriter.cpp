#include "host/StlWriter.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr size_t FacetBytes = 50;
constexpr size_t FacetsPerChunk = 1 << 16; // ~3 MB per write

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

inline char *putFloat(char *out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    qToLittleEndian(bits, out);
    return out + 4;
}

} // namespace

bool writeBinarySTL(const QString &path, const std::vector<float> &vertices,
                    const std::vector<uint32_t> &indices, QString *error)
{
    // Everything that can be checked is checked before the file is touched.
    if (vertices.size() % 3 != 0 || indices.size() % 3 != 0)
        return fail(error, QStringLiteral("The mesh arrays are not made of whole vertices and "
                                          "triangles."));
    const size_t triangles = indices.size() / 3;
    if (triangles == 0)
        return fail(error, QStringLiteral("The mesh has no triangles; nothing to write to %1.")
                                   .arg(path));
    if (triangles > std::numeric_limits<uint32_t>::max())
        return fail(error, QStringLiteral("The mesh has too many triangles for STL."));
    const size_t vertexCount = vertices.size() / 3;
    for (uint32_t index : indices) {
        if (index >= vertexCount)
            return fail(error, QStringLiteral("The mesh refers to vertex %1 of %2.")
                                       .arg(index)
                                       .arg(vertexCount));
    }
    for (float v : vertices) {
        if (!std::isfinite(v))
            return fail(error, QStringLiteral("The mesh has a coordinate that is not a number."));
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));

    char header[84] = {};
    // Must not begin with "solid": some readers would take the file for ASCII STL.
    static const char title[] = "Grandloom binary STL, millimetres";
    std::memcpy(header, title, sizeof(title) - 1);
    qToLittleEndian(uint32_t(triangles), header + 80);
    bool ok = file.write(header, sizeof(header)) == qint64(sizeof(header));

    std::vector<char> chunk(FacetsPerChunk * FacetBytes);
    const float *v = vertices.data();
    const uint32_t *idx = indices.data();
    size_t t = 0;
    while (ok && t < triangles) {
        const size_t n = std::min(FacetsPerChunk, triangles - t);
        char *out = chunk.data();
        for (size_t k = 0; k < n; ++k, ++t) {
            const float *a = v + size_t(idx[3 * t]) * 3;
            const float *b = v + size_t(idx[3 * t + 1]) * 3;
            const float *c = v + size_t(idx[3 * t + 2]) * 3;
            const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
            const float vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
            float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (len > 0) {
                nx /= len;
                ny /= len;
                nz /= len;
            } else {
                nx = ny = nz = 0; // degenerate facet: readers recompute it
            }
            out = putFloat(out, nx);
            out = putFloat(out, ny);
            out = putFloat(out, nz);
            for (const float *p : {a, b, c}) {
                out = putFloat(out, p[0]);
                out = putFloat(out, p[1]);
                out = putFloat(out, p[2]);
            }
            *out++ = 0; // attribute byte count
            *out++ = 0;
        }
        const qint64 bytes = qint64(out - chunk.data());
        ok = file.write(chunk.data(), bytes) == bytes;
    }
    if (!ok) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    if (!file.commit())
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    return true;
}
