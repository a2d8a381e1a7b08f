#include "host/StlWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace {

constexpr size_t FacetBytes = 50;
constexpr size_t FacetsPerChunk = 1 << 15; // ~1.6 MB per write
constexpr unsigned MaxWorkers = 4;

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

// Facets [first, first + count) as STL records at `out`; returns the bytes written.
size_t makeFacets(const float *v, const uint32_t *idx, size_t first, size_t count, char *out)
{
    char *const start = out;
    for (size_t t = first; t < first + count; ++t) {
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
    return size_t(out - start);
}

// Makes the facet chunks in order, on worker threads for large meshes, and hands each one
// to `sink` on the calling thread; stops at the first chunk the sink refuses. A small ring
// of chunk buffers keeps the memory bounded whatever the mesh size.
template<class Sink>
bool produceChunks(const float *v, const uint32_t *idx, size_t triangles, Sink &&sink)
{
    const size_t chunks = (triangles + FacetsPerChunk - 1) / FacetsPerChunk;
    const unsigned workers = chunks >= 8
            ? std::clamp(std::thread::hardware_concurrency(), 1u, MaxWorkers)
            : 0;
    if (workers == 0) {
        std::vector<char> buffer(FacetsPerChunk * FacetBytes);
        for (size_t c = 0; c < chunks; ++c) {
            const size_t first = c * FacetsPerChunk;
            const size_t n = std::min(FacetsPerChunk, triangles - first);
            if (!sink(buffer.data(), makeFacets(v, idx, first, n, buffer.data())))
                return false;
        }
        return true;
    }

    struct Slot
    {
        std::vector<char> data;
        size_t bytes = 0;
        size_t chunk = 0; // the chunk this slot is for
        bool ready = false;
    };
    const size_t slotCount = 2 * size_t(workers);
    std::vector<Slot> ring(slotCount);
    for (size_t s = 0; s < slotCount; ++s) {
        ring[s].data.resize(FacetsPerChunk * FacetBytes);
        ring[s].chunk = s;
    }
    std::mutex mutex;
    std::condition_variable filled, freed;
    bool abort = false;

    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (size_t c = w; c < chunks; c += workers) {
                Slot &slot = ring[c % slotCount];
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    freed.wait(lock, [&] { return abort || slot.chunk == c; });
                    if (abort)
                        return;
                }
                const size_t first = c * FacetsPerChunk;
                const size_t n = std::min(FacetsPerChunk, triangles - first);
                const size_t bytes = makeFacets(v, idx, first, n, slot.data.data());
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    slot.bytes = bytes;
                    slot.ready = true;
                }
                filled.notify_all();
            }
        });
    }

    bool ok = true;
    for (size_t c = 0; c < chunks && ok; ++c) {
        Slot &slot = ring[c % slotCount];
        {
            std::unique_lock<std::mutex> lock(mutex);
            filled.wait(lock, [&] { return slot.ready && slot.chunk == c; });
        }
        ok = sink(slot.data.data(), slot.bytes);
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot.ready = false;
            slot.chunk = c + slotCount;
            abort = !ok;
        }
        freed.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    return ok;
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

    // The facets go to a temporary file beside `path`, renamed over it only once every byte
    // is written and the file closed without error: a crash or a full disk leaves at most a
    // stray temporary file, never a truncated STL under the final name, and an earlier file
    // there stays as it was until the rename replaces it in one step. (No sync to disk: an
    // STL can always be made again, and syncing a large file costs several times its write.)
    const QFileInfo target(path);
    if (target.isDir())
        return fail(error, QStringLiteral("Cannot write %1: it is a folder.").arg(path));
    const QFileDevice::Permissions previousPermissions =
        target.exists() ? target.permissions() : QFileDevice::Permissions();
    QTemporaryFile file(target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.part")
                                                          .arg(target.fileName())));
    if (!file.open())
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // QTemporaryFile opens buffered; reopen the same file unbuffered for the big chunks.
    QFile out;
    if (!out.open(file.handle(), QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::DontCloseHandle))
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));

    char header[84] = {};
    // Must not begin with "solid": some readers would take the file for ASCII STL.
    static const char title[] = "Grandloom binary STL, millimetres";
    std::memcpy(header, title, sizeof(title) - 1);
    qToLittleEndian(uint32_t(triangles), header + 80);
    const auto sink = [&out](const char *data, size_t size) {
        return out.write(data, qint64(size)) == qint64(size);
    };
    const bool ok = sink(header, sizeof(header))
            && produceChunks(vertices.data(), indices.data(), triangles, sink);
    if (!ok)
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
    out.close();
    const QString temporary = file.fileName();
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // rename(2) replaces an existing file atomically; QFile::rename would refuse it.
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        return fail(error, QStringLiteral("Cannot write %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    file.setAutoRemove(false); // it has become `path`
    // A temporary file is private to its owner; the STL gets the usual permissions, or those
    // of the file it replaced.
    QFile::setPermissions(target.absoluteFilePath(),
                          previousPermissions ? previousPermissions
                                              : QFile::ReadOwner | QFile::WriteOwner
                                                    | QFile::ReadUser | QFile::WriteUser
                                                    | QFile::ReadGroup | QFile::ReadOther);
    return true;
}
