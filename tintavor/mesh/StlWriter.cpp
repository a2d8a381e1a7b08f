#include "host/StlWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

namespace {

constexpr size_t FacetBytes = 50;
constexpr size_t FacetsPerChunk = 1 << 15; // ~1.6 MB per write
constexpr unsigned MaxWorkers = 8;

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

// Writes every facet chunk at its place in the file through `writeAt(offset, data, size)`,
// which must be safe to call from several threads at once. Large meshes are made and written
// on worker threads, each with a buffer of its own, so facets are made and copied out in
// parallel; the first refused write stops all of them.
template<class WriteAt>
bool writeChunks(const float *v, const uint32_t *idx, size_t triangles, qint64 firstOffset,
                 WriteAt &&writeAt)
{
    const size_t chunks = (triangles + FacetsPerChunk - 1) / FacetsPerChunk;
    const unsigned workers = chunks >= 8
            ? std::clamp(std::thread::hardware_concurrency(), 1u, MaxWorkers)
            : 1;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        std::vector<char> buffer(FacetsPerChunk * FacetBytes);
        for (size_t c = next++; c < chunks && !failed; c = next++) {
            const size_t first = c * FacetsPerChunk;
            const size_t n = std::min(FacetsPerChunk, triangles - first);
            const size_t bytes = makeFacets(v, idx, first, n, buffer.data());
            if (!writeAt(firstOffset + qint64(first * FacetBytes), buffer.data(), bytes))
                failed = true;
        }
    };
    if (workers == 1) {
        work();
        return !failed;
    }
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back(work);
    for (std::thread &t : threads)
        t.join();
    return !failed;
}

// Writes all of `data` at `offset` without moving the file position; false on any error,
// with errno telling why.
bool writeAllAt(int fd, qint64 offset, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size, off_t(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        data += done;
        offset += done;
        size -= size_t(done);
    }
    return true;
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
    const int fd = file.handle();

    char header[84] = {};
    // Must not begin with "solid": some readers would take the file for ASCII STL.
    static const char title[] = "Grandloom binary STL, millimetres";
    std::memcpy(header, title, sizeof(title) - 1);
    qToLittleEndian(uint32_t(triangles), header + 80);
    std::atomic<int> writeErrno{0};
    const auto writeAt = [fd, &writeErrno](qint64 offset, const char *data, size_t size) {
        if (writeAllAt(fd, offset, data, size))
            return true;
        writeErrno = errno;
        return false;
    };
    const bool ok = writeAt(0, header, sizeof(header))
            && writeChunks(vertices.data(), indices.data(), triangles, sizeof(header), writeAt);
    if (!ok) {
        return fail(error, QStringLiteral("Cannot write %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(writeErrno))));
    }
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
