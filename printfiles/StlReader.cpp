#include "printfiles/StlReader.h"

#include <QDir>
#include <QFile>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace StlReader {

namespace {

constexpr qint64 kHeaderBytes = 84;
constexpr qint64 kTriangleBytes = 50;
constexpr size_t kSpareTriangles = 16384;

constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

// Asks for huge pages under the 2 MB-aligned inside of a large buffer not touched yet: the
// passes below reach into hundreds of megabytes at random, and with small pages nearly every
// reach also misses the address cache.
void adviseHugePages(const void *data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The corners of a binary STL's facets, read in place: corner c is corner c % 3 of facet c / 3.
struct Corners
{
    const uchar *facets = nullptr;
    uint64_t count = 0;

    const uchar *at(uint64_t c) const
    {
        return facets + (c / 3) * uint64_t(kTriangleBytes) + 12 + 12 * (c % 3);
    }
};

uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

uint64_t hashOf(const uchar *p)
{
    uint64_t xy;
    uint32_t z;
    std::memcpy(&xy, p, 8);
    std::memcpy(&z, p + 8, 4);
    return mix(xy ^ mix(uint64_t(z) + 0x9E3779B97F4A7C15ull));
}

// Runs work(state, first, end) over [0, n) in chunks on up to `threads` threads, each with its
// own state made by make(); a thread takes its chunks in rising order.
template<class Make, class F>
void forChunksWith(uint64_t n, int threads, Make &&make, F &&work)
{
    constexpr uint64_t Chunk = 1 << 16;
    const uint64_t chunks = (n + Chunk - 1) / Chunk;
    std::atomic<uint64_t> next{0};
    const auto loop = [&] {
        auto state = make();
        for (uint64_t k = next++; k < chunks; k = next++)
            work(*state, k * Chunk, std::min(n, (k + 1) * Chunk));
    };
    std::vector<std::thread> pool;
    for (uint64_t t = 1; t < std::min<uint64_t>(uint64_t(std::max(threads, 1)), chunks); ++t)
        pool.emplace_back(loop);
    loop();
    for (std::thread &t : pool)
        t.join();
}

// Runs work(first, end) over [0, n) in chunks on up to `threads` threads.
template<class F>
void forChunks(uint64_t n, int threads, F &&work)
{
    forChunksWith(
        n, threads, [] { return std::make_unique<int>(0); },
        [&work](int &, uint64_t first, uint64_t end) { work(first, end); });
}

// The distinct corner positions of a facet list, each under the first corner that has it: an
// open-addressed table of corner numbers, the positions compared where the file holds them.
// Filled on several threads at once; the first corner wins whatever the order of the threads.
// Afterwards each place is given the number of its position.
class FirstUse
{
public:
    FirstUse(const Corners &corners, uint64_t size)
        : m_corners(corners), m_mask(size - 1), m_slots(new std::atomic<uint32_t>[size])
    {
        m_used = 0;
        adviseHugePages(m_slots.get(), size * sizeof(uint32_t));
    }

    void clear(int threads)
    {
        forChunks(m_mask + 1, threads, [this](uint64_t first, uint64_t end) {
            for (uint64_t s = first; s < end; ++s)
                m_slots[s].store(kEmpty, std::memory_order_relaxed);
        });
    }

    // What one thread adds. The positions it met lately are remembered: most corners share
    // their position with a corner a few facets before, and find it there without a look
    // into the large table. The positions it added first are counted in batches, so that the
    // threads do not all write the one count.
    class Adder
    {
    public:
        Adder(FirstUse &t, int threads)
            : m_table(t)
            , m_batch(std::max<uint64_t>(1, (t.m_mask + 1) / 16 / uint64_t(threads)))
            , m_recent(RecentSize)
        {
        }
        ~Adder() { m_table.m_used += m_added; }

        // Adds corner c (larger than any this adder added before) and returns the place of
        // its position; kEmpty when the table is too full to go on (at most three quarters
        // full, plus a sixteenth the batches hold back).
        uint32_t add(uint32_t c)
        {
            const uchar *key = m_table.m_corners.at(c);
            const uint64_t hash = hashOf(key);
            Recent &recent = m_recent[(hash >> 40) & (RecentSize - 1)];
            // An earlier corner of this adder had the position: the table holds that one or
            // an earlier one, never c.
            if (recent.place != kEmpty && std::memcmp(recent.key, key, 12) == 0)
                return recent.place;
            bool first = false;
            const uint32_t place = m_table.add(c, hash, &first);
            std::memcpy(recent.key, key, 12);
            recent.place = place;
            if (first && ++m_added == m_batch) {
                m_added = 0;
                if ((m_table.m_used += m_batch) * 4 > (m_table.m_mask + 1) * 3)
                    return kEmpty;
            }
            return place;
        }

    private:
        static constexpr size_t RecentSize = 1 << 14;
        struct Recent
        {
            uint32_t key[3];
            uint32_t place = kEmpty;
        };
        FirstUse &m_table;
        uint64_t m_batch;
        uint64_t m_added = 0;
        std::vector<Recent> m_recent;
    };

    // Calls work(c) for the first corner c of every position, on several threads.
    template<class F>
    void forEachFirst(int threads, F &&work) const
    {
        forChunks(m_mask + 1, threads, [&](uint64_t first, uint64_t end) {
            for (uint64_t s = first; s < end; ++s) {
                const uint32_t held = m_slots[s].load(std::memory_order_relaxed);
                if (held != kEmpty)
                    work(held);
            }
        });
    }

    // Replaces each place's first corner by number(corner).
    template<class F>
    void renumber(int threads, F &&number)
    {
        forChunks(m_mask + 1, threads, [&](uint64_t first, uint64_t end) {
            for (uint64_t s = first; s < end; ++s) {
                const uint32_t held = m_slots[s].load(std::memory_order_relaxed);
                if (held != kEmpty)
                    m_slots[s].store(number(held), std::memory_order_relaxed);
            }
        });
    }

    // What the place holds: a first corner, or after renumber() a vertex number.
    uint32_t at(uint32_t place) const { return m_slots[place].load(std::memory_order_relaxed); }

private:
    uint32_t add(uint32_t c, uint64_t hash, bool *first)
    {
        const uchar *key = m_corners.at(c);
        for (uint64_t s = hash & m_mask;; s = (s + 1) & m_mask) {
            uint32_t held = m_slots[s].load(std::memory_order_relaxed);
            if (held == kEmpty) {
                if (m_slots[s].compare_exchange_strong(held, c, std::memory_order_relaxed)) {
                    *first = true;
                    return uint32_t(s);
                }
            }
            if (std::memcmp(m_corners.at(held), key, 12) != 0)
                continue;
            while (c < held
                   && !m_slots[s].compare_exchange_weak(held, c, std::memory_order_relaxed)) {
            }
            return uint32_t(s);
        }
    }

    Corners m_corners;
    uint64_t m_mask;
    std::unique_ptr<std::atomic<uint32_t>[]> m_slots;
    std::atomic<uint64_t> m_used;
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

    const Corners corners{data + kHeaderBytes, uint64_t(count) * 3};
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));

    // Every coordinate a number: the first facet that has one that is not is named.
    std::atomic<uint32_t> badFacet{kEmpty};
    forChunks(corners.count, threads, [&](uint64_t first, uint64_t end) {
        for (uint64_t c = first; c < end; ++c) {
            float xyz[3];
            std::memcpy(xyz, corners.at(c), 12);
            if (std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]))
                continue;
            uint32_t seen = badFacet.load();
            while (uint32_t(c / 3) < seen && !badFacet.compare_exchange_weak(seen, uint32_t(c / 3))) {
            }
            return;
        }
    });
    if (badFacet.load() != kEmpty) {
        return fail(mesh, error,
                    QStringLiteral("%1 is damaged: triangle %2 has a coordinate that is not a "
                                   "number.")
                        .arg(shown)
                        .arg(uint64_t(badFacet.load()) + 1));
    }

    mesh->vertices.clear();
    mesh->indices.clear();
    // Room for what the plug-in cuts into the bottom afterwards (labels, pockets), so that
    // the large arrays are not copied for a few thousand more triangles.
    mesh->indices.reserve(size_t(count) * 3 + kSpareTriangles * 3);
    adviseHugePages(mesh->indices.data(), mesh->indices.capacity() * sizeof(uint32_t));
    mesh->indices.resize(size_t(count) * 3);
    // The indices hold each corner's place in the table until they get the vertex numbers.
    uint32_t *indices = mesh->indices.data();
    // The distinct positions, each under its first corner. Closed relief meshes have about a
    // sixth as many positions as corners; a table that fills up is made twice as large.
    uint64_t tableSize = 1024;
    while (tableSize * 3 < corners.count)
        tableSize *= 2;
    std::unique_ptr<FirstUse> table;
    for (bool full = true; full; tableSize *= 2) {
        // Places are numbered in 32 bits, kEmpty kept free.
        if (tableSize > (uint64_t(1) << 31))
            return fail(mesh, error, QStringLiteral("%1 has too many vertices.").arg(shown));
        table = std::make_unique<FirstUse>(corners, tableSize);
        table->clear(threads);
        std::atomic<bool> overflow{false};
        forChunksWith(
            corners.count, threads,
            [&] { return std::make_unique<FirstUse::Adder>(*table, threads); },
            [&](FirstUse::Adder &adder, uint64_t first, uint64_t end) {
                for (uint64_t c = first; c < end && !overflow.load(std::memory_order_relaxed);
                     ++c) {
                    indices[c] = adder.add(uint32_t(c));
                    if (indices[c] == kEmpty)
                        overflow = true;
                }
            });
        full = overflow.load();
    }

    // Vertex numbers in the order of first use: a first corner's number is the count of
    // first corners before it.
    const uint64_t words = (corners.count + 63) / 64;
    std::unique_ptr<std::atomic<uint64_t>[]> firsts(new std::atomic<uint64_t>[words]);
    forChunks(words, threads, [&](uint64_t first, uint64_t end) {
        for (uint64_t w = first; w < end; ++w)
            firsts[w].store(0, std::memory_order_relaxed);
    });
    table->forEachFirst(threads, [&](uint32_t c) {
        firsts[c / 64].fetch_or(uint64_t(1) << (c % 64), std::memory_order_relaxed);
    });
    std::vector<uint32_t> before(words);
    uint64_t vertexCount = 0;
    for (uint64_t w = 0; w < words; ++w) {
        before[w] = uint32_t(vertexCount);
        vertexCount += uint64_t(__builtin_popcountll(firsts[w].load(std::memory_order_relaxed)));
    }
    const auto numberOf = [&](uint64_t c) {
        const uint64_t below = firsts[c / 64].load(std::memory_order_relaxed)
            & ((uint64_t(1) << (c % 64)) - 1);
        return before[c / 64] + uint32_t(__builtin_popcountll(below));
    };

    table->renumber(threads, numberOf);
    mesh->vertices.reserve(size_t(vertexCount) * 3 + kSpareTriangles * 3);
    adviseHugePages(mesh->vertices.data(), mesh->vertices.capacity() * sizeof(float));
    mesh->vertices.resize(size_t(vertexCount) * 3);
    float *vertices = mesh->vertices.data();
    forChunks(corners.count, threads, [&](uint64_t first, uint64_t end) {
        for (uint64_t c = first; c < end; ++c) {
            const uint32_t id = table->at(indices[c]);
            indices[c] = id;
            if (firsts[c / 64].load(std::memory_order_relaxed) & (uint64_t(1) << (c % 64)))
                std::memcpy(vertices + size_t(id) * 3, corners.at(c), 12);
        }
    });
    return true;
}

} // namespace StlReader
