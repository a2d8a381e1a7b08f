#include "printfiles/StlReader.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace StlReader {

namespace {

constexpr qint64 kHeaderBytes = 84;
constexpr qint64 kTriangleBytes = 50;
constexpr size_t kSpareTriangles = 16384;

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

uint32_t readU32(const uchar *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool fail(libMesh::Mesh *mesh, QString *error, const QString &text)
{
    mesh->vertices.clear();
    mesh->indices.clear();
    if (error)
        *error = text;
    return false;
}

} // namespace

bool readBinary(const QString &path, libMesh::Mesh *mesh, QString *error)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(mesh, error, QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
    const qint64 size = file.size();
    if (size < kHeaderBytes)
        return fail(mesh, error, QStringLiteral("%1 is not a binary STL file.").arg(shown));
    // Mapped, not read: a tile's STL may be hundreds of megabytes.
    const uchar *data = file.map(0, size);
    QByteArray copy;
    if (!data) {
        copy = file.readAll();
        if (copy.size() != size)
            return fail(mesh, error, QStringLiteral("Cannot read %1.").arg(shown));
        data = reinterpret_cast<const uchar *>(copy.constData());
    }
    const uint32_t count = readU32(data + 80);
    if (size != kHeaderBytes + kTriangleBytes * qint64(count)) {
        return fail(mesh, error,
                    QStringLiteral("%1 is damaged: it counts %2 triangles but has %3 bytes.")
                        .arg(shown)
                        .arg(count)
                        .arg(size));
    }
    if (qint64(count) * 3 > qint64(std::numeric_limits<uint32_t>::max()))
        return fail(mesh, error, QStringLiteral("%1 has too many triangles.").arg(shown));

    mesh->vertices.clear();
    mesh->indices.clear();
    // Room for what the plug-in cuts into the bottom afterwards (labels, pockets), so that
    // the large array is not copied for a few thousand more triangles.
    mesh->indices.reserve(size_t(count) * 3 + kSpareTriangles * 3);
    mesh->indices.resize(size_t(count) * 3);
    // Closed relief meshes have about half as many vertices as triangles.
    mesh->vertices.reserve(size_t(count) * 3 / 2 + 3 + kSpareTriangles * 3);
    std::unordered_map<Key, uint32_t, KeyHash> seen;
    seen.reserve(size_t(count) / 2 + 1);
    const uchar *p = data + kHeaderBytes;
    for (uint32_t t = 0; t < count; ++t, p += kTriangleBytes) {
        for (int corner = 0; corner < 3; ++corner) {
            const uchar *v = p + 12 + 12 * corner; // after the facet normal
            const Key key{readU32(v), readU32(v + 4), readU32(v + 8)};
            float xyz[3];
            std::memcpy(&xyz[0], &key.x, 4);
            std::memcpy(&xyz[1], &key.y, 4);
            std::memcpy(&xyz[2], &key.z, 4);
            if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
                return fail(mesh, error,
                            QStringLiteral("%1 is damaged: triangle %2 has a coordinate that "
                                           "is not a number.")
                                .arg(shown)
                                .arg(t + 1));
            }
            const auto [it, added] = seen.try_emplace(key, uint32_t(mesh->vertices.size() / 3));
            if (added) {
                mesh->vertices.push_back(xyz[0]);
                mesh->vertices.push_back(xyz[1]);
                mesh->vertices.push_back(xyz[2]);
            }
            mesh->indices[size_t(t) * 3 + size_t(corner)] = it->second;
        }
    }
    return true;
}

} // namespace StlReader
