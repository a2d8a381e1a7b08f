#include "host/StlWriter.h"
#include "tintavor/mesh/StlStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Calls `write(data, size, bytesWrittenSoFar)` until all of `data` is written; false on any
// error, with errno telling why.
template <typename Write>
bool writeEvery(const char *data, size_t size, Write write)
{
    uint64_t total = 0;
    while (size > 0) {
        const ssize_t done = write(data, size, total);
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
        total += uint64_t(done);
    }
    return true;
}

// Writes all of `data` at the file position; false on any error, with errno telling why.
bool writeAll(int fd, const char *data, size_t size)
{
    return writeEvery(data, size, [fd](const char *p, size_t n, uint64_t) {
        return ::write(fd, p, n);
    });
}


void makeHeader(char *header, uint32_t triangles)
{
    std::memset(header, 0, 84);
    // Must not begin with "solid": some readers would take the file for ASCII STL.
    static const char title[] = "Grandloom binary STL, millimetres";
    std::memcpy(header, title, sizeof(title) - 1);
    qToLittleEndian(triangles, header + 80);
}

// The facets go to a temporary file beside the target, renamed over it only once every byte
// is written and the file closed without error: a crash or a full disk leaves at most a
// stray temporary file, never a truncated STL under the final name, and an earlier file
// there stays as it was until the rename replaces it in one step. (No sync to disk: an STL
// can always be made again, and syncing a large file costs several times its write.)
class AtomicFile
{
public:
    explicit AtomicFile(const QString &path)
        : m_path(path)
        , m_target(path)
        , m_file(m_target.absoluteDir().filePath(
                  QStringLiteral(".%1.XXXXXX.part").arg(m_target.fileName())))
    {
    }

    bool open(QString *error)
    {
        if (m_target.isDir())
            return fail(error, QStringLiteral("Cannot write %1: it is a folder.").arg(m_path));
        m_previousPermissions =
            m_target.exists() ? m_target.permissions() : QFileDevice::Permissions();
        if (!m_file.open())
            return fail(error,
                        QStringLiteral("Cannot write %1: %2").arg(m_path, m_file.errorString()));
        return true;
    }

    int handle() const { return m_file.handle(); }

    bool commit(QString *error)
    {
        const QString temporary = m_file.fileName();
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return fail(error,
                        QStringLiteral("Cannot write %1: %2").arg(m_path, m_file.errorString()));
        // rename(2) replaces an existing file atomically; QFile::rename would refuse it.
        if (std::rename(QFile::encodeName(temporary).constData(),
                        QFile::encodeName(m_target.absoluteFilePath()).constData()) != 0) {
            return fail(error, QStringLiteral("Cannot write %1: %2")
                                   .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        m_file.setAutoRemove(false); // it has become the target
        // A temporary file is private to its owner; the STL gets the usual permissions, or
        // those of the file it replaced.
        QFile::setPermissions(m_target.absoluteFilePath(),
                              m_previousPermissions
                                  ? m_previousPermissions
                                  : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                        | QFile::WriteUser | QFile::ReadGroup
                                        | QFile::ReadOther);
        return true;
    }

private:
    QString m_path;
    QFileInfo m_target;
    QTemporaryFile m_file;
    QFileDevice::Permissions m_previousPermissions;
};

// Writes all of `data` at `offset`; false on any error, with errno telling why.
bool writeAllAt(int fd, const char *data, size_t size, uint64_t offset)
{
    return writeEvery(data, size, [fd, offset](const char *p, size_t n, uint64_t before) {
        return ::pwrite(fd, p, n, off_t(offset + before));
    });
}

// Lets at most `limit` threads at a time into the writes to one file. The file system takes
// one write into a file at a time anyway, and a thread that waits for it in the kernel spins
// on the file's lock for as long as the write before it takes: with two let in, one writes
// and one waits ready to follow at once, and the others sleep here instead of spinning.
class WriteGate
{
public:
    explicit WriteGate(int limit) : m_free(limit) {}

    void enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_freed.wait(lock, [this] { return m_free > 0; });
        --m_free;
    }
    void leave()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_free;
        }
        m_freed.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_free;
};

// Facets of `triangles` over `vertices`, made and written at `offset` in blocks of at most
// `block` facets through `buffer`; a block is written while it is still in this core's cache.
// Each write passes `gate` where one is given.
bool writeFacetsAt(int fd, const float *vertices, const uint32_t *indices, size_t triangles,
                   uint64_t offset, std::vector<char> &buffer, WriteGate *gate = nullptr)
{
    const size_t block = std::max<size_t>(buffer.size() / FacetBytes, 1);
    if (buffer.size() < FacetBytes)
        buffer.resize(FacetBytes);
    for (size_t first = 0; first < triangles; first += block) {
        const size_t n = std::min(block, triangles - first);
        const size_t bytes = makeFacets(vertices, indices, first, n, buffer.data());
        if (gate)
            gate->enter();
        const bool written = writeAllAt(fd, buffer.data(), bytes, offset);
        const int writeErrno = errno;
        if (gate)
            gate->leave();
        errno = writeErrno;
        if (!written)
            return false;
        offset += bytes;
    }
    return true;
}

} // namespace

namespace libMesh {
namespace detail {

bool streamBinarySTL(const QString &path, size_t bands,
                     const std::function<void(size_t, BandMesh &)> &makeBand,
                     const float *tailVertices, size_t tailVertexValues,
                     const uint32_t *tailIndices, size_t tailIndexValues, int threads,
                     QString *error)
{
    if (tailVertexValues % 3 != 0 || tailIndexValues % 3 != 0)
        return fail(error, QStringLiteral("The mesh arrays are not made of whole vertices and "
                                          "triangles."));
    for (size_t k = 0; k < tailIndexValues; ++k) {
        if (tailIndices[k] >= tailVertexValues / 3)
            return fail(error, QStringLiteral("The mesh refers to vertex %1 of %2.")
                                       .arg(tailIndices[k])
                                       .arg(tailVertexValues / 3));
    }
    AtomicFile file(path);
    if (!file.open(error))
        return false;
    const int fd = file.handle();

    // Band k starts at facet ends[k]; ends[k + 1] is known once band k is made and ends[k]
    // known, which is all a band waits for before it is written: the bands are made and
    // written in parallel, a few ahead of the oldest one still being written.
    std::vector<uint64_t> ends(bands + 1, 0);
    size_t counted = 0; // bands whose end is known
    std::atomic<size_t> nextBand{0};
    std::mutex mutex;
    std::condition_variable countedOne;
    WriteGate gate(2);
    bool failed = false;
    int writeErrno = 0;

    const auto work = [&] {
        BandMesh band;
        std::vector<char> buffer(FacetsPerChunk * FacetBytes / 4);
        for (size_t k = nextBand++; k < bands; k = nextBand++) {
            makeBand(k, band);
            const size_t n = band.triangles.size() / 3;
            uint64_t start = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                countedOne.wait(lock, [&] { return failed || counted == k; });
                if (failed)
                    return;
                start = ends[k];
                ends[k + 1] = start + n;
                counted = k + 1;
            }
            countedOne.notify_all();
            if (!writeFacetsAt(fd, band.positions.data(), band.triangles.data(), n,
                               84 + start * FacetBytes, buffer, &gate)) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failed)
                    writeErrno = errno;
                failed = true;
                countedOne.notify_all();
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t workers = std::clamp<size_t>(size_t(std::max(threads, 1)), 1, bands);
    for (size_t t = 1; t < workers; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &t : helpers)
        t.join();

    const uint64_t triangles = ends[bands] + tailIndexValues / 3;
    bool ok = !failed;
    if (ok && triangles == 0)
        return fail(error, QStringLiteral("The mesh has no triangles; nothing to write to %1.")
                                   .arg(path));
    if (ok && triangles > std::numeric_limits<uint32_t>::max())
        return fail(error, QStringLiteral("The mesh has too many triangles for STL."));
    if (ok && tailIndexValues > 0) {
        std::vector<char> buffer(FacetsPerChunk * FacetBytes / 4);
        ok = writeFacetsAt(fd, tailVertices, tailIndices, tailIndexValues / 3,
                           84 + ends[bands] * FacetBytes, buffer);
        writeErrno = errno;
    }
    if (ok) {
        char header[84];
        makeHeader(header, uint32_t(triangles));
        ok = writeAllAt(fd, header, sizeof(header), 0);
        writeErrno = errno;
    }
    if (!ok)
        return fail(error, QStringLiteral("Cannot write %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(writeErrno))));
    return file.commit(error);
}

} // namespace detail
} // namespace libMesh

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

    AtomicFile file(path);
    if (!file.open(error))
        return false;
    const int fd = file.handle();
    char header[84];
    makeHeader(header, uint32_t(triangles));
    const bool ok = writeAll(fd, header, sizeof(header))
            && writeChunks(fd, vertices, indices, triangles);
    if (!ok) {
        return fail(error, QStringLiteral("Cannot write %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return file.commit(error);
}
