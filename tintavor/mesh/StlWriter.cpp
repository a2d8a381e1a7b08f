#include "host/StlWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

namespace {

constexpr size_t FacetBytes = 50;
constexpr size_t FacetsPerChunk = 1 << 15; // ~1.6 MB per block
constexpr unsigned MaxWorkers = 8;

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool writeAll(int fd, const char *data, size_t size);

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

// Makes the facets on worker threads, a block each at a time, and writes the blocks in file
// order from the calling thread alone: one writer streams large blocks to the file while the
// facets of the next blocks are made, and no two threads contend for the file. A ring of
// workers + 2 block buffers bounds the memory. The first refused write stops everything.
bool writeChunks(int fd, const float *v, const uint32_t *idx, size_t triangles)
{
    const size_t chunks = (triangles + FacetsPerChunk - 1) / FacetsPerChunk;
    const unsigned workers = chunks >= 4
            ? std::clamp(std::thread::hardware_concurrency(), 1u, MaxWorkers)
            : 0;
    if (workers == 0) {
        std::vector<char> buffer(std::min(triangles, FacetsPerChunk) * FacetBytes);
        for (size_t c = 0; c < chunks; ++c) {
            const size_t first = c * FacetsPerChunk;
            const size_t n = std::min(FacetsPerChunk, triangles - first);
            if (!writeAll(fd, buffer.data(), makeFacets(v, idx, first, n, buffer.data())))
                return false;
        }
        return true;
    }

    struct Slot
    {
        std::vector<char> buffer;
        size_t bytes = 0;
        size_t chunk = 0;
        bool ready = false;
    };
    const size_t slotCount = size_t(workers) + 2;
    std::vector<Slot> ring(slotCount);
    std::mutex mutex;
    std::condition_variable madeOne, wroteOne;
    size_t nextChunk = 0;
    size_t written = 0; // chunks written so far
    bool failed = false;

    const auto work = [&] {
        std::vector<char> *buffer = nullptr;
        for (;;) {
            size_t c = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (failed || nextChunk >= chunks)
                    return;
                c = nextChunk++;
                // The slot is free once the chunk that used it before has been written.
                wroteOne.wait(lock, [&] { return failed || written + slotCount > c; });
                if (failed)
                    return;
                buffer = &ring[c % slotCount].buffer;
            }
            if (buffer->empty())
                buffer->resize(FacetsPerChunk * FacetBytes);
            const size_t first = c * FacetsPerChunk;
            const size_t n = std::min(FacetsPerChunk, triangles - first);
            const size_t bytes = makeFacets(v, idx, first, n, buffer->data());
            {
                std::lock_guard<std::mutex> lock(mutex);
                Slot &slot = ring[c % slotCount];
                slot.bytes = bytes;
                slot.chunk = c;
                slot.ready = true;
            }
            madeOne.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back(work);

    bool ok = true;
    int writeErrno = 0;
    for (size_t c = 0; c < chunks && ok; ++c) {
        Slot &slot = ring[c % slotCount];
        {
            std::unique_lock<std::mutex> lock(mutex);
            madeOne.wait(lock, [&] { return slot.ready && slot.chunk == c; });
        }
        ok = writeAll(fd, slot.buffer.data(), slot.bytes);
        if (!ok)
            writeErrno = errno;
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot.ready = false;
            written = c + 1;
            failed = !ok;
        }
        wroteOne.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    if (!ok)
        errno = writeErrno;
    return ok;
}

// Writes all of `data` at the file position; false on any error, with errno telling why.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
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
        size -= size_t(done);
    }
    return true;
}

} // namespace

bool writeBinarySTL(const QString &path, const float *vertices, size_t vertexValues,
                    const uint32_t *indices, size_t indexValues, QString *error)
{
    // Everything that can be checked is checked before the file is touched.
    if (vertexValues % 3 != 0 || indexValues % 3 != 0)
        return fail(error, QStringLiteral("The mesh arrays are not made of whole vertices and "
                                          "triangles."));
    const size_t triangles = indexValues / 3;
    if (triangles == 0)
        return fail(error, QStringLiteral("The mesh has no triangles; nothing to write to %1.")
                                   .arg(path));
    if (triangles > std::numeric_limits<uint32_t>::max())
        return fail(error, QStringLiteral("The mesh has too many triangles for STL."));
    const size_t vertexCount = vertexValues / 3;
    for (size_t k = 0; k < indexValues; ++k) {
        const uint32_t index = indices[k];
        if (index >= vertexCount)
            return fail(error, QStringLiteral("The mesh refers to vertex %1 of %2.")
                                       .arg(index)
                                       .arg(vertexCount));
    }
    for (size_t k = 0; k < vertexValues; ++k) {
        if (!std::isfinite(vertices[k]))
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
    const bool ok = writeAll(fd, header, sizeof(header))
            && writeChunks(fd, vertices, indices, triangles);
    if (!ok) {
        return fail(error, QStringLiteral("Cannot write %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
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
