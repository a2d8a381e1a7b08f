#include "printfiles/ThreeMfWriter.h"

#include "printfiles/FileRange.h"
#include "printfiles/Filaments.h"
#include "printfiles/ZipEntryData.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QXmlStreamWriter>

#include <zip.h>
#include <zlib.h>
#ifdef GRANDLOOM_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace ThreeMf {

namespace {

constexpr size_t VerticesPerChunk = 1 << 15;
constexpr size_t TrianglesPerChunk = 1 << 15;
// zlib's level where ISA-L is missing, or for data that does not fit ISA-L's room: the XML is
// repetitive, level 1 already shrinks it ~6x.
constexpr int ZlibLevel = 1;
// Room for one formatted record: three shortest floats (at most 15 characters each) or three
// 32-bit indices, with the element's fixed text.
constexpr size_t VertexRecordRoom = 112;
constexpr size_t TriangleRecordRoom = 96;

const char *const kModelNamespace = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// --- Model XML in pieces ------------------------------------------------------------------

class PackedInput;

// A piece of the model XML: fixed bytes, a run of vertex or triangle records of one mesh, or a
// chunk of a packed mesh, already deflated. Pieces marked `body` are a part's vertices and
// triangles, which a package may keep as a packed mesh for further packages.
struct Piece
{
    enum Kind { Bytes, Vertices, Triangles, Packed } kind = Bytes;
    QByteArray bytes;
    const float *vertices = nullptr;
    const uint32_t *indices = nullptr;
    size_t first = 0;
    size_t count = 0;
    std::shared_ptr<const PackedInput> packed;
    size_t packedChunk = 0;
    const MeshSource *source = nullptr; // records made as they are asked for, else the arrays
    bool body = false;
};

void addBytes(QList<Piece> &pieces, const QByteArray &bytes, bool body = false)
{
    Piece p;
    p.bytes = bytes;
    p.body = body;
    pieces.append(p);
}

void addRecords(QList<Piece> &pieces, Piece::Kind kind, const MeshRef &mesh,
                const MeshSource *source, size_t total)
{
    const size_t step = kind == Piece::Vertices ? VerticesPerChunk : TrianglesPerChunk;
    for (size_t first = 0; first < total; first += step) {
        Piece p;
        p.kind = kind;
        if (source) {
            p.source = source;
        } else {
            p.vertices = mesh.vertices->data();
            p.indices = mesh.indices->data();
        }
        p.first = first;
        p.count = std::min(step, total - first);
        p.body = true;
        pieces.append(p);
    }
}

inline char *putFloat(char *out, float value)
{
    // Shortest text that reads back as the same float: full precision, no noise digits.
    return std::to_chars(out, out + 32, value).ptr;
}

// The texts of the floats a thread wrote lately. A mesh's coordinates take few distinct
// values (the x of each column, the y of each line, the heights of the levels), and finding
// a float's shortest text costs several times more than looking it up.
class FloatTexts
{
public:
    char *put(char *out, float value)
    {
        if (!m_entries)
            return putFloat(out, value);
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        Entry &e = m_entries.get()[(bits * 0x9E3779B1u) >> (32 - SizeBits)];
        if (e.flipped != ~bits) {
            // Shortest text that reads back as the same float, as putFloat() writes it; one
            // too long for an entry is not kept.
            char text[32];
            const size_t size = size_t(putFloat(text, value) - text);
            if (size > sizeof(e.text)) {
                std::memcpy(out, text, size);
                return out + size;
            }
            std::memcpy(e.text, text, sizeof(e.text));
            e.size = uint8_t(size);
            e.flipped = ~bits;
        }
        std::memcpy(out, e.text, sizeof(e.text)); // the whole entry: a fixed-size copy
        return out + e.size;
    }

private:
    static constexpr int SizeBits = 14;
    static constexpr size_t Size = size_t(1) << SizeBits;
    // Sixteen bytes: the table stays within a core's second-level cache beside the chunk
    // being written. A mesh's coordinates are rarely longer than eleven characters.
    struct Entry
    {
        // The float's bits inverted: an unused entry, zeroed, holds those of a NaN, which no
        // coordinate written has.
        uint32_t flipped;
        uint8_t size;
        char text[11];
    };
    static_assert(sizeof(Entry) == 16);
    struct Free
    {
        void operator()(Entry *entries) const { std::free(entries); }
    };
    // Zeroed by the system: only the entries used cost pages.
    std::unique_ptr<Entry, Free> m_entries{static_cast<Entry *>(std::calloc(Size, sizeof(Entry)))};
};

// Two digits at a time: the indices are most of the model's text.
const char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233"
                           "34353637383940414243444546474849505152535455565758596061626364656667"
                           "6869707172737475767778798081828384858687888990919293949596979899";

// Up to four digits, without leading zeros.
inline char *putSmall(char *out, uint32_t value)
{
    if (value < 10) {
        *out = char('0' + value);
        return out + 1;
    }
    if (value < 100) {
        std::memcpy(out, kDigitPairs + 2 * value, 2);
        return out + 2;
    }
    if (value < 1000) {
        *out = char('0' + value / 100);
        std::memcpy(out + 1, kDigitPairs + 2 * (value % 100), 2);
        return out + 3;
    }
    std::memcpy(out, kDigitPairs + 2 * (value / 100), 2);
    std::memcpy(out + 2, kDigitPairs + 2 * (value % 100), 2);
    return out + 4;
}

// Exactly four digits.
inline char *putFour(char *out, uint32_t value)
{
    std::memcpy(out, kDigitPairs + 2 * (value / 100), 2);
    std::memcpy(out + 2, kDigitPairs + 2 * (value % 100), 2);
    return out + 4;
}

inline char *putIndex(char *out, uint32_t value)
{
    // In groups of four digits: a division by a constant per group, no loop.
    if (value < 10000)
        return putSmall(out, value);
    if (value < 100000000)
        return putFour(putSmall(out, value / 10000), value % 10000);
    const uint32_t low = value % 100000000;
    return putFour(putFour(putSmall(out, value / 100000000), low / 10000), low % 10000);
}

inline char *putText(char *out, const char *text, size_t n)
{
    std::memcpy(out, text, n);
    return out + n;
}

#define PUT(out, literal) putText(out, literal, sizeof(literal) - 1)

// A piece's records from its mesh source, into the thread's own arrays, checked as inspect()
// checks whole arrays: finite coordinates, indices of existing vertices. Null when the source
// fails or gives records that cannot be written.
const float *sourceVertices(const Piece &p)
{
    thread_local std::vector<float> values;
    values.resize(p.count * 3);
    if (!p.source->vertices(p.first, p.count, values.data()))
        return nullptr;
    for (float c : values) {
        if (!std::isfinite(c))
            return nullptr;
    }
    return values.data();
}

const uint32_t *sourceTriangles(const Piece &p)
{
    thread_local std::vector<uint32_t> values;
    values.resize(p.count * 3);
    if (!p.source->triangles(p.first, p.count, values.data()))
        return nullptr;
    const uint64_t vertices = p.source->vertexCount();
    for (uint32_t index : values) {
        if (index >= vertices)
            return nullptr;
    }
    return values.data();
}

// Room for text that is written before it is read: left uninitialised, so that only what is
// written costs pages; grows, never shrinks.
class TextRoom
{
public:
    char *data() { return m_data.get(); }
    void reserve(size_t size)
    {
        if (size > m_size) {
            m_data.reset(new char[size]);
            m_size = size;
        }
    }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
};

// The records are numbers only, so they need no escaping and are written directly; the rest
// of the document goes through QXmlStreamWriter. Formats into `buffer` (reused from chunk to
// chunk) and returns the bytes, which stay valid until the buffer is used again; null when a
// mesh source failed.
std::pair<const char *, size_t> formatPiece(const Piece &p, TextRoom &buffer)
{
    if (p.kind == Piece::Bytes)
        return {p.bytes.constData(), size_t(p.bytes.size())};
    const size_t perRecord = p.kind == Piece::Vertices ? VertexRecordRoom : TriangleRecordRoom;
    buffer.reserve(p.count * perRecord);
    char *o = buffer.data();
    if (p.kind == Piece::Vertices) {
        const float *records = p.source ? sourceVertices(p) : p.vertices + 3 * p.first;
        if (!records)
            return {nullptr, 0};
        thread_local FloatTexts texts;
        for (size_t i = 0; i < p.count; ++i) {
            const float *v = records + 3 * i;
            o = PUT(o, "<vertex x=\"");
            o = texts.put(o, v[0]);
            o = PUT(o, "\" y=\"");
            o = texts.put(o, v[1]);
            o = PUT(o, "\" z=\"");
            o = texts.put(o, v[2]);
            o = PUT(o, "\"/>\n");
        }
    } else {
        const uint32_t *records = p.source ? sourceTriangles(p) : p.indices + 3 * p.first;
        if (!records)
            return {nullptr, 0};
        for (size_t t = 0; t < p.count; ++t) {
            const uint32_t *idx = records + 3 * t;
            o = PUT(o, "<triangle v1=\"");
            o = putIndex(o, idx[0]);
            o = PUT(o, "\" v2=\"");
            o = putIndex(o, idx[1]);
            o = PUT(o, "\" v3=\"");
            o = putIndex(o, idx[2]);
            o = PUT(o, "\"/>\n");
        }
    }
    return {buffer.data(), size_t(o - buffer.data())};
}

#undef PUT

uint32_t checksum(uint32_t crc, const char *data, size_t size)
{
#ifdef GRANDLOOM_HAVE_ISAL
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char *>(data), size);
#else
    while (size > 0) { // zlib takes at most 4 GiB a call
        const uInt n = uInt(std::min<size_t>(size, 1u << 30));
        crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(data), n));
        data += n;
        size -= n;
    }
    return crc;
#endif
}

// Deflates one chunk of the model as blocks of their own that end on a byte boundary; only
// the last chunk's last block is final. No chunk refers back into another, so the chunks are
// compressed in any order, on any thread, and their concatenation is one valid stream; the
// bytes do not depend on the number of threads.
bool deflateChunk(const char *data, size_t size, bool last, QByteArray *out)
{
#ifdef GRANDLOOM_HAVE_ISAL
    // ISA-L's level 1: several times zlib's speed on this text, and a slightly smaller result
    // than zlib's level 1.
    // Left uninitialised: a small chunk touches little of it.
    thread_local const std::unique_ptr<uint8_t[]> levelBuffer(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);
    // Deflated straight into `out`, which is usually a buffer an earlier chunk was read from:
    // its pages are in place already. Only the pages the result takes are touched, so room
    // for the worst case costs address space, not memory.
    const size_t roomSize = size + size / 8 + 4096;
    // A text holding a NUL could refer back to the dictionary below (none of ours does).
    if (size <= std::numeric_limits<uint32_t>::max() / 2 && !std::memchr(data, 0, size)) {
        // ISA-L's level-1 matcher, on a stream without history, hashes the third byte from
        // the register that holds the stream's address instead of from the text, so the
        // same chunk could deflate to different (valid) bytes depending on where the thread's
        // stack lies, and a package would depend on which thread made which chunk. A history
        // of one NUL, which no text here holds, so nothing ever refers to it, keeps the
        // matcher off that path. The streaming call runs the same matcher at the same speed,
        // on the same room.
        // Zeroed first: the init leaves parts of the state unset that the call reads, and
        // what they held on the stack could change the output.
        isal_zstream z{};
        isal_deflate_init(&z);
        z.level = 1;
        z.level_buf = levelBuffer.get();
        z.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        uint8_t history = 0;
        // A quarter more than this chunk needs, so that the next, slightly larger, fits too.
        if (out->capacity() < qsizetype(roomSize))
            *out = QByteArray(qsizetype(roomSize + roomSize / 4), Qt::Uninitialized);
        else
            out->resize(qsizetype(roomSize));
        z.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(data));
        z.avail_in = uint32_t(size);
        z.next_out = reinterpret_cast<uint8_t *>(out->data());
        z.avail_out = uint32_t(roomSize);
        z.end_of_stream = last ? 1 : 0;
        z.flush = last ? NO_FLUSH : FULL_FLUSH;
        // Done when all was read and the last block written: the stream's end, or the
        // empty stored block that byte-aligns a chunk.
        if (isal_deflate_set_dict(&z, &history, 1) == COMP_OK && isal_deflate(&z) == COMP_OK
            && z.avail_in == 0
            && z.internal_state.state == (last ? ZSTATE_END : ZSTATE_NEW_HDR)) {
            out->resize(qsizetype(z.total_out));
            return true;
        }
    }
    // Did not fit the room (incompressible data), or holds a NUL: zlib below.
#endif
    z_stream zs{};
    if (deflateInit2(&zs, ZlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out->resize(qsizetype(deflateBound(&zs, uLong(size)) + 16));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    zs.avail_in = uInt(size);
    zs.next_out = reinterpret_cast<Bytef *>(out->data());
    zs.avail_out = uInt(out->size());
    const int rc = deflate(&zs, last ? Z_FINISH : Z_FULL_FLUSH);
    const bool ok = rc == (last ? Z_STREAM_END : Z_OK) && zs.avail_in == 0;
    out->resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return ok;
}

} // namespace

// --- Packed meshes ---------------------------------------------------------------------------

// A part's vertices and triangles as deflated model XML, chunk by chunk as a package stream
// made them, with each chunk's place, size, raw size and checksum. The chunks are read where
// they were written: in the model entry of the part's own package, or, for a part that has no
// package of its own, in a temporary file.
struct PackedMesh
{
    struct Chunk
    {
        qint64 offset = 0; // in the temporary file, or in the model entry's data
        qint64 size = 0;
        qint64 rawSize = 0;
        uint32_t crc = 0;       // of the raw bytes
        uint32_t storedCrc = 0; // of the deflated bytes, checked as they are read back
    };
    // The part's package as it was once written, so that a package moved or changed since is
    // never copied from.
    struct Written
    {
        QString path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        ZipEntryData::Entry model;
    };
    std::unique_ptr<QTemporaryFile> file;
    Written package;
    std::vector<Chunk> chunks;
    // The model entry's whole deflated stream as the package was given it.
    qint64 streamSize = 0;
    uint32_t streamCrc = 0;
    float box[6] = {0, 0, 0, 0, 0, 0};
    bool failed = false;

    // The chunks go into a temporary file of their own.
    bool open(QString *error)
    {
        file = std::make_unique<QTemporaryFile>(
            QDir::temp().filePath(QStringLiteral("grandloom-mesh-XXXXXX.deflate")));
        if (file->open())
            return true;
        const QString reason = file->errorString();
        file.reset();
        return fail(error, QStringLiteral("Cannot create a temporary file: %1").arg(reason));
    }

    // Starts again from nothing (a stream read a second time).
    void reset()
    {
        chunks.clear();
        streamSize = 0;
        streamCrc = 0;
        failed = file && (!file->resize(0) || !file->seek(0));
    }

    // A chunk written into the temporary file.
    void append(const QByteArray &data, qint64 rawSize, uint32_t crc)
    {
        if (failed)
            return;
        const qint64 offset = file->pos();
        if (file->write(data) != data.size()) {
            failed = true;
            return;
        }
        chunks.push_back({offset, data.size(), rawSize, crc, storedChecksum(data)});
    }

    // A chunk of the package's model stream, `offset` bytes into it.
    void note(const QByteArray &data, qint64 offset, qint64 rawSize, uint32_t crc)
    {
        chunks.push_back({offset, data.size(), rawSize, crc, storedChecksum(data)});
    }

    static uint32_t storedChecksum(const QByteArray &data)
    {
        return checksum(0, data.constData(), size_t(data.size()));
    }

    bool finish()
    {
        failed = failed || !file->flush();
        return !failed;
    }

    // Where the package now at `path` holds the model stream noted; false when it does not
    // hold the very stream (the mesh is then not kept).
    bool findIn(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        Written found;
        const bool ok = identify(fd, &found);
        ::close(fd);
        if (!ok || found.model.method != ZIP_CM_DEFLATE
            || found.model.compressedSize != streamSize || found.model.crc != streamCrc
            || chunks.empty())
            return false;
        found.path = path;
        package = found;
        return true;
    }

    static bool identify(int fd, Written *package)
    {
        struct stat st{};
        if (::fstat(fd, &st) != 0)
            return false;
        package->device = st.st_dev;
        package->inode = st.st_ino;
        package->size = st.st_size;
        package->modified = st.st_mtim;
        return ZipEntryData::find(fd, "3D/3dmodel.model", &package->model);
    }
};

namespace {

// A packed mesh open for reading its chunks, from any thread.
class PackedInput
{
public:
    explicit PackedInput(std::shared_ptr<const PackedMesh> mesh) : m_mesh(std::move(mesh)) {}
    ~PackedInput()
    {
        if (m_fd >= 0 && !m_mesh->file)
            ::close(m_fd);
    }
    PackedInput(const PackedInput &) = delete;
    PackedInput &operator=(const PackedInput &) = delete;

    // Opens the mesh's chunks where they lie; false with the reason when a package no longer
    // holds them as it did when they were noted.
    bool open(QString *error)
    {
        if (m_mesh->file) {
            m_fd = m_mesh->file->handle();
            return true;
        }
        const PackedMesh::Written &written = m_mesh->package;
        m_fd = ::open(QFile::encodeName(written.path).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return fail(error, QStringLiteral("cannot read %1, whose mesh it copies: %2")
                                   .arg(written.path,
                                        QString::fromLocal8Bit(std::strerror(errno))));
        PackedMesh::Written now;
        if (!PackedMesh::identify(m_fd, &now) || now.device != written.device
            || now.inode != written.inode || now.size != written.size
            || now.modified.tv_sec != written.modified.tv_sec
            || now.modified.tv_nsec != written.modified.tv_nsec
            || now.model.dataOffset != written.model.dataOffset
            || now.model.compressedSize != written.model.compressedSize
            || now.model.crc != written.model.crc)
            return fail(error, changedText());
        m_offset = written.model.dataOffset;
        return true;
    }

    const PackedMesh &mesh() const { return *m_mesh; }

    // True once a chunk read back was not the one written.
    bool changed() const { return m_changed; }

    QString changedText() const
    {
        return m_mesh->file ? QStringLiteral("the temporary copy of a mesh changed.")
                            : QStringLiteral("%1, whose mesh it copies, changed after it was "
                                             "written.")
                                  .arg(m_mesh->package.path);
    }

    // Chunk `index`'s deflated bytes, read with pread() so that threads can share the file,
    // and checked against the bytes written.
    bool read(size_t index, QByteArray *out) const
    {
        const PackedMesh::Chunk &c = m_mesh->chunks[index];
        out->resize(qsizetype(c.size));
        if (!FileRange::readAt(m_fd, out->data(), size_t(c.size), uint64_t(m_offset + c.offset)))
            return false;
        if (PackedMesh::storedChecksum(*out) == c.storedCrc)
            return true;
        m_changed = true;
        return false;
    }

private:
    const std::shared_ptr<const PackedMesh> m_mesh;
    int m_fd = -1;
    qint64 m_offset = 0;
    mutable std::atomic<bool> m_changed{false};
};

void addPacked(QList<Piece> &pieces, const std::shared_ptr<const PackedInput> &packed)
{
    for (size_t i = 0; i < packed->mesh().chunks.size(); ++i) {
        Piece p;
        p.kind = Piece::Packed;
        p.packed = packed;
        p.packedChunk = i;
        pieces.append(p);
    }
}

// --- Chunks made in parallel, consumed in order ---------------------------------------------

struct Chunk
{
    bool ready = false;
    bool failed = false;
    bool body = false;
    QByteArray data;  // compressed
    uint32_t crc = 0;
    qint64 rawSize = 0;
};

// Formats and compresses the pieces on worker threads, a bounded window ahead of the reader.
class ChunkPipeline
{
public:
    explicit ChunkPipeline(QList<Piece> pieces)
        : m_pieces(std::move(pieces)), m_chunks(size_t(m_pieces.size()))
    {
        // A small model is made on the reading thread: starting workers would cost more.
        m_inline = m_pieces.size() <= 8;
    }
    ~ChunkPipeline() { stop(); }

    void start()
    {
        stop();
        m_next = 0;
        m_consumed = 0;
        m_abort = false;
        for (Chunk &c : m_chunks)
            c = Chunk();
        if (m_inline)
            return;
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        m_window = size_t(workers) * 3;
        for (unsigned w = 0; w < std::min<size_t>(workers, std::max<size_t>(1, m_chunks.size()));
             ++w)
            m_threads.emplace_back([this] { work(); });
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_abort = true;
        }
        m_changed.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

    size_t count() const { return m_chunks.size(); }

    /// Takes back the bytes of a chunk that was read, to make a later chunk in: every chunk
    /// in new memory would cost the kernel a fresh page every 4 KB of the package.
    void recycle(QByteArray &&data)
    {
        if (data.isNull() || !data.isDetached())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spare.size() < m_window + m_threads.size() + 1)
            m_spare.push_back(std::move(data));
    }

    /// Waits for chunk `index` (taken in order) and hands it over; false when it failed.
    bool take(size_t index, Chunk *chunk)
    {
        if (m_inline) {
            *chunk = make(index, m_buffer);
            return !chunk->failed;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_chunks[index].ready; });
        *chunk = std::move(m_chunks[index]);
        m_chunks[index] = Chunk();
        m_consumed = index + 1;
        lock.unlock();
        m_changed.notify_all();
        return !chunk->failed;
    }

private:
    void work()
    {
        TextRoom buffer; // the formatted text of one chunk at a time
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_abort || m_next >= m_chunks.size()
                        || m_next < m_consumed + m_window;
                });
                if (m_abort || m_next >= m_chunks.size())
                    return;
                index = m_next++;
            }
            Chunk chunk = make(index, buffer);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                chunk.ready = true;
                m_chunks[index] = std::move(chunk);
            }
            m_changed.notify_all();
        }
    }

    QByteArray spare()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spare.empty())
            return QByteArray();
        QByteArray data = std::move(m_spare.back());
        m_spare.pop_back();
        return data;
    }

    Chunk make(size_t index, TextRoom &buffer)
    {
        Chunk chunk;
        chunk.data = spare();
        const Piece &piece = m_pieces[qsizetype(index)];
        chunk.body = piece.body;
        if (piece.kind == Piece::Packed) {
            // Deflated once already: copied as it is.
            const PackedMesh::Chunk &c = piece.packed->mesh().chunks[piece.packedChunk];
            chunk.failed = !piece.packed->read(piece.packedChunk, &chunk.data);
            chunk.rawSize = c.rawSize;
            chunk.crc = c.crc;
            return chunk;
        }
        const auto [raw, size] = formatPiece(piece, buffer);
        if (!raw) {
            chunk.failed = true;
            return chunk;
        }
        chunk.rawSize = qint64(size);
        chunk.crc = checksum(0, raw, size);
        chunk.failed = !deflateChunk(raw, size, index + 1 == m_chunks.size(), &chunk.data);
        return chunk;
    }

    const QList<Piece> m_pieces;
    std::vector<Chunk> m_chunks;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;
    size_t m_consumed = 0;
    size_t m_window = 8;
    bool m_abort = false;
    bool m_inline = false;
    std::vector<QByteArray> m_spare; // read chunks' buffers, to be made into again
    TextRoom m_buffer; // the reading thread's text buffer when inline
};

// A libzip source that reads the pipeline's chunks in order. It hands libzip data that is
// already deflated and tells it the size and checksum once all of it was read. Where the
// chunks of the part's body lie in the stream is noted in `keep`, when given, so that further
// packages copy them out of the finished package.
class StreamSource
{
public:
    StreamSource(QList<Piece> pieces, PackedMesh *keep)
        : m_sizeBound(sizeBound(pieces)), m_pipeline(std::move(pieces)), m_keep(keep)
    {
        zip_error_init(&m_error);
    }
    ~StreamSource() { zip_error_fini(&m_error); }

    static zip_int64_t callback(void *userdata, void *data, zip_uint64_t length,
                                zip_source_cmd_t command)
    {
        return static_cast<StreamSource *>(userdata)->handle(data, length, command);
    }

private:
    zip_int64_t handle(void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_index = 0;
            m_position = 0;
            m_current = Chunk();
            m_rawSize = 0;
            m_compressedSize = 0;
            m_crc = 0;
            m_done = false;
            if (m_keep)
                m_keep->reset();
            m_pipeline.start();
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char *>(data), length);
        case ZIP_SOURCE_CLOSE:
            m_pipeline.stop();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            zip_stat_init(st);
            st->valid |= ZIP_STAT_COMP_METHOD;
            st->comp_method = ZIP_CM_DEFLATE;
            if (m_done) {
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
                st->size = zip_uint64_t(m_rawSize);
                st->crc = zip_uint32_t(m_crc);
                st->comp_size = zip_uint64_t(m_compressedSize);
            } else if (m_sizeBound <= PlainZipLimit) {
                // Before the data is made its size is unknown, and libzip then writes ZIP64
                // records to be safe. An upper bound of the size lets it write a plain entry
                // wherever the data surely fits; the exact size follows once all is read.
                st->valid |= ZIP_STAT_SIZE;
                st->size = zip_uint64_t(m_sizeBound);
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t read(char *out, zip_uint64_t length)
    {
        zip_uint64_t given = 0;
        while (given < length) {
            if (m_position < m_current.data.size()) {
                const zip_uint64_t n = std::min<zip_uint64_t>(
                    length - given, zip_uint64_t(m_current.data.size() - m_position));
                std::memcpy(out + given, m_current.data.constData() + m_position, size_t(n));
                m_position += qsizetype(n);
                given += n;
                continue;
            }
            if (m_index >= m_pipeline.count()) {
                m_done = true;
                break;
            }
            m_pipeline.recycle(std::move(m_current.data));
            if (!m_pipeline.take(m_index++, &m_current)) {
                zip_error_set(&m_error, ZIP_ER_READ, EIO);
                return -1;
            }
            m_position = 0;
            if (m_keep && m_current.body)
                m_keep->note(m_current.data, m_compressedSize, m_current.rawSize,
                             m_current.crc);
            m_crc = uint32_t(crc32_combine(m_crc, m_current.crc, z_off_t(m_current.rawSize)));
            m_rawSize += m_current.rawSize;
            m_compressedSize += m_current.data.size();
            if (m_keep) {
                m_keep->streamSize = m_compressedSize;
                m_keep->streamCrc = m_crc;
            }
        }
        return zip_int64_t(given);
    }

    // The most bytes the pieces can format to: records never exceed the room formatPiece()
    // makes for them.
    static qint64 sizeBound(const QList<Piece> &pieces)
    {
        qint64 bound = 0;
        for (const Piece &p : pieces) {
            switch (p.kind) {
            case Piece::Bytes: bound += p.bytes.size(); break;
            case Piece::Vertices: bound += qint64(p.count) * VertexRecordRoom; break;
            case Piece::Triangles: bound += qint64(p.count) * TriangleRecordRoom; break;
            case Piece::Packed:
                bound += p.packed->mesh().chunks[p.packedChunk].rawSize;
                break;
            }
        }
        return bound;
    }

    // Largest entry libzip writes without ZIP64 records when it deflates (its own limit for
    // data whose compressed size is not known yet).
    static constexpr qint64 PlainZipLimit = 4293656963LL;

    const qint64 m_sizeBound;
    ChunkPipeline m_pipeline;
    PackedMesh *const m_keep;
    zip_error_t m_error;
    size_t m_index = 0;
    Chunk m_current;
    qsizetype m_position = 0;
    qint64 m_rawSize = 0;
    qint64 m_compressedSize = 0;
    uint32_t m_crc = 0;
    bool m_done = false;
};

// --- The zip package ------------------------------------------------------------------------

// The package's file as libzip writes it, through a descriptor: libzip's writes, a few
// kilobytes each, gathered into large ones. (Its own file output hands each to stdio, whose
// buffer is a page: a model of hundreds of megabytes took tens of thousands of system calls
// on the one thread that writes the package.) Once a package outgrows a block, full blocks
// are written on a thread of their own, in order, while libzip goes on with the next: the
// system's copying into the page cache then overlaps the making of the model. The file
// starts empty; nothing is read back.
class PackageFile
{
public:
    explicit PackageFile(int fd) : m_fd(fd) { zip_error_init(&m_error); }
    ~PackageFile()
    {
        stopWriter();
        zip_error_fini(&m_error);
    }
    PackageFile(const PackageFile &) = delete;
    PackageFile &operator=(const PackageFile &) = delete;

    static zip_int64_t callback(void *userdata, void *data, zip_uint64_t length,
                                zip_source_cmd_t command)
    {
        return static_cast<PackageFile *>(userdata)->handle(data, length, command);
    }

private:
    static constexpr size_t Capacity = size_t(2) << 20;
    // Blocks at most: one filling, the others written or waiting.
    static constexpr int MaxBlocks = 4;

    struct Block
    {
        std::unique_ptr<char[]> data;
        size_t size = 0;
        zip_uint64_t at = 0; // where its bytes go
    };

    zip_int64_t handle(void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_READ:
            return 0; // an empty file
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m_error);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->valid |= ZIP_STAT_SIZE;
            st->size = 0;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_REMOVE:
            stopWriter();
            m_block.size = 0;
            m_position = 0;
            m_end = 0;
            m_failure = 0;
            if (::ftruncate(m_fd, 0) != 0) {
                zip_error_set(&m_error, ZIP_ER_WRITE, errno);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_WRITE:
            return write(static_cast<const char *>(data), length);
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t to =
                zip_source_seek_compute_offset(m_position, m_end, data, length, &m_error);
            if (to < 0)
                return -1;
            m_position = zip_uint64_t(to);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return zip_int64_t(m_position);
        case ZIP_SOURCE_COMMIT_WRITE:
            return submit() && stopWriter() ? 0 : -1;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            m_block.size = 0;
            stopWriter();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t write(const char *data, zip_uint64_t length)
    {
        // Bytes that do not follow the gathered ones, or do not fit beside them: the gathered
        // ones go first.
        if (m_block.size > 0
            && (m_position != m_block.at + m_block.size || m_block.size + length > Capacity)
            && !submit())
            return -1;
        if (length >= Capacity) {
            // Larger than a block (libzip writes a few kilobytes at a time): after the others.
            if (!stopWriter() || !writeAt(data, size_t(length), m_position))
                return -1;
        } else {
            if (!m_block.data)
                m_block.data = takeBlock();
            if (m_block.size == 0)
                m_block.at = m_position;
            std::memcpy(m_block.data.get() + m_block.size, data, size_t(length));
            m_block.size += size_t(length);
        }
        m_position += length;
        m_end = std::max(m_end, m_position);
        return zip_int64_t(length);
    }

    // Hands the gathered bytes on: written here while the package is small, else queued for
    // the writing thread (started with the first large block).
    bool submit()
    {
        if (m_block.size == 0)
            return true;
        if (!m_writer.joinable() && m_block.size < Capacity / 2) {
            const bool ok = writeAt(m_block.data.get(), m_block.size, m_block.at);
            m_block.size = 0;
            return ok;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_failure)
            return failed(m_failure);
        if (!m_writer.joinable()) {
            m_stop = false;
            m_writer = std::thread([this] { writeBlocks(); });
        }
        m_queue.push_back(std::move(m_block));
        m_block = Block();
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    // A block to fill: a spare one, or a new one while there are fewer than MaxBlocks, or
    // else the next the writing thread is done with.
    std::unique_ptr<char[]> takeBlock()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_spare.empty() || m_blocks < MaxBlocks || m_failure; });
        if (!m_spare.empty()) {
            std::unique_ptr<char[]> block = std::move(m_spare.back());
            m_spare.pop_back();
            return block;
        }
        ++m_blocks;
        return std::unique_ptr<char[]>(new char[Capacity]);
    }

    void writeBlocks()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            Block block = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            int failure = 0;
            if (!m_failure)
                failure = writeBlock(block.data.get(), block.size, block.at);
            lock.lock();
            if (failure && !m_failure)
                m_failure = failure;
            m_spare.push_back(std::move(block.data));
            m_changed.notify_all();
        }
    }

    // Waits until every queued block is written and ends the writing thread; false when a
    // write failed.
    bool stopWriter()
    {
        if (m_writer.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stop = true;
            }
            m_changed.notify_all();
            m_writer.join();
        }
        return !m_failure || failed(m_failure);
    }

    bool failed(int code)
    {
        zip_error_set(&m_error, ZIP_ER_WRITE, code);
        return false;
    }

    bool writeAt(const char *data, size_t size, zip_uint64_t offset)
    {
        const int failure = writeBlock(data, size, offset);
        return !failure || failed(failure);
    }

    // 0, or the errno of a failed write.
    int writeBlock(const char *data, size_t size, zip_uint64_t offset) const
    {
        while (size > 0) {
            const ssize_t n = ::pwrite(m_fd, data, std::min<size_t>(size, size_t(1) << 30),
                                       off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : ENOSPC;
            data += n;
            size -= size_t(n);
            offset += zip_uint64_t(n);
        }
        return 0;
    }

    const int m_fd;
    Block m_block; // being filled
    zip_uint64_t m_position = 0;
    zip_uint64_t m_end = 0;
    zip_error_t m_error;
    // The writing thread and what it shares, under m_mutex.
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_queue;
    std::vector<std::unique_ptr<char[]>> m_spare;
    int m_blocks = 0;
    int m_failure = 0; // errno of the first failed write
    bool m_stop = false;
};

class Package
{
public:
    ~Package() { discard(); }

    bool open(const QString &path, QString *error)
    {
        m_target = QFileInfo(path);
        if (m_target.isDir())
            return fail(error, QStringLiteral("Cannot write %1: it is a folder.").arg(path));
        if (!m_target.absoluteDir().exists())
            return fail(error, QStringLiteral("Cannot write %1: the folder does not exist.")
                                   .arg(path));
        m_temporary = std::make_unique<QTemporaryFile>(m_target.absoluteDir().filePath(
            QStringLiteral(".%1.XXXXXX.part").arg(m_target.fileName())));
        if (!m_temporary->open())
            return fail(error, QStringLiteral("Cannot write %1: %2")
                                   .arg(path, m_temporary->errorString()));
        m_file = std::make_unique<PackageFile>(m_temporary->handle());
        zip_error_t ze;
        zip_error_init(&ze);
        zip_source_t *file = zip_source_function_create(&PackageFile::callback, m_file.get(),
                                                        &ze);
        m_zip = file ? zip_open_from_source(file, ZIP_CREATE | ZIP_TRUNCATE, &ze) : nullptr;
        if (!m_zip) {
            if (file)
                zip_source_free(file);
            const QString reason = QString::fromLocal8Bit(zip_error_strerror(&ze));
            zip_error_fini(&ze);
            return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, reason));
        }
        zip_error_fini(&ze);
        return true;
    }

    bool addBytes(const char *name, const QByteArray &bytes, QString *error)
    {
        // Every entry has content; an empty one is a document the XML writer gave up on.
        if (bytes.isEmpty())
            return fail(error, QStringLiteral("Cannot write %1 into %2: the XML writer failed.")
                                   .arg(QLatin1String(name), m_target.filePath()));
        m_keep.append(bytes);
        const QByteArray &kept = m_keep.last();
        zip_source_t *source = zip_source_buffer(m_zip, kept.constData(),
                                                 zip_uint64_t(kept.size()), 0);
        return add(name, source, true, error);
    }

    bool addStream(const char *name, QList<Piece> pieces, QString *error,
                   PackedMesh *keep = nullptr)
    {
        m_streams.push_back(std::make_unique<StreamSource>(std::move(pieces), keep));
        zip_source_t *source = zip_source_function(m_zip, &StreamSource::callback,
                                                   m_streams.back().get());
        return add(name, source, false, error);
    }

    bool commit(QString *error)
    {
        const QString path = m_target.filePath();
        if (zip_close(m_zip) != 0) {
            const QString reason = QString::fromLocal8Bit(zip_strerror(m_zip));
            discard();
            return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, reason));
        }
        m_zip = nullptr;
        m_streams.clear();
        m_temporary->close();
        const QFileDevice::Permissions previous =
            m_target.exists() ? m_target.permissions() : QFileDevice::Permissions();
        const QString temporary = m_temporary->fileName();
        // rename(2) replaces an earlier package in one step; QFile::rename would refuse.
        if (std::rename(QFile::encodeName(temporary).constData(),
                        QFile::encodeName(m_target.absoluteFilePath()).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            discard();
            return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, reason));
        }
        m_temporary->setAutoRemove(false);
        m_temporary.reset();
        QFile::setPermissions(m_target.absoluteFilePath(),
                              previous ? previous
                                       : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                             | QFile::WriteUser | QFile::ReadGroup
                                             | QFile::ReadOther);
        return true;
    }

    void discard()
    {
        if (m_zip)
            zip_discard(m_zip);
        m_zip = nullptr;
        m_streams.clear();
        m_temporary.reset(); // removes the temporary file
        m_file.reset();
    }

private:
    bool add(const char *name, zip_source_t *source, bool compress, QString *error)
    {
        if (!source)
            return fail(error, QString::fromLocal8Bit(zip_strerror(m_zip)));
        const zip_int64_t index = zip_file_add(m_zip, name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(error, QString::fromLocal8Bit(zip_strerror(m_zip)));
        }
        if (compress)
            zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
        // One fixed date (1980-01-01, the zip format's first day) instead of the clock: the
        // same tile gives the same package whenever it is made, so a resumed export ends with
        // the same bytes as one uninterrupted export.
        constexpr zip_uint16_t kDosTime = 0;
        constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
        if (zip_file_set_dostime(m_zip, zip_uint64_t(index), kDosTime, kDosDate, 0) != 0)
            return fail(error, QString::fromLocal8Bit(zip_strerror(m_zip)));
        return true;
    }

    QFileInfo m_target;
    std::unique_ptr<QTemporaryFile> m_temporary;
    std::unique_ptr<PackageFile> m_file; // what libzip writes the package through
    zip_t *m_zip = nullptr;
    QList<QByteArray> m_keep;
    std::vector<std::unique_ptr<StreamSource>> m_streams;
};

// --- Package parts --------------------------------------------------------------------------

QByteArray contentTypes()
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Types"));
    xml.writeDefaultNamespace(
        QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types"));
    const std::pair<const char *, const char *> defaults[] = {
        {"rels", "application/vnd.openxmlformats-package.relationships+xml"},
        {"model", "application/vnd.ms-package.3dmanufacturing-3dmodel+xml"},
        {"xml", "application/xml"},
        {"config", "text/plain"},
    };
    for (const auto &d : defaults) {
        xml.writeEmptyElement(QStringLiteral("Default"));
        xml.writeAttribute(QStringLiteral("Extension"), QLatin1String(d.first));
        xml.writeAttribute(QStringLiteral("ContentType"), QLatin1String(d.second));
    }
    xml.writeEndDocument();
    return xml.hasError() ? QByteArray() : bytes;
}

QByteArray relationships()
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Relationships"));
    xml.writeDefaultNamespace(
        QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships"));
    xml.writeEmptyElement(QStringLiteral("Relationship"));
    xml.writeAttribute(QStringLiteral("Target"), QStringLiteral("/3D/3dmodel.model"));
    xml.writeAttribute(QStringLiteral("Id"), QStringLiteral("rel0"));
    xml.writeAttribute(QStringLiteral("Type"),
                       QStringLiteral("http://schemas.microsoft.com/3dmanufacturing/2013/01/"
                                      "3dmodel"));
    xml.writeEndDocument();
    return xml.hasError() ? QByteArray() : bytes;
}

QByteArray printConfig(const PrintSetup &setup)
{
    // One "; key = value" line per setting; the first line is a comment the slicer skips.
    QByteArray text = "; " + setup.application.toUtf8() + " relief print settings\n";
    if (setup.firstLayerMm > 0)
        text += "; first_layer_height = " + Filaments::mmText(setup.firstLayerMm).toUtf8() + '\n';
    if (setup.layerMm > 0)
        text += "; layer_height = " + Filaments::mmText(setup.layerMm).toUtf8() + '\n';
    return text;
}

void writeChange(QXmlStreamWriter &xml, const char *element, const char *zKey,
                 const ColourChange &change, bool pause)
{
    xml.writeEmptyElement(QLatin1String(element));
    xml.writeAttribute(QLatin1String(zKey), Filaments::mmText(change.zMm));
    xml.writeAttribute(QStringLiteral("type"), pause ? QStringLiteral("1") : QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("extruder"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("color"), change.color);
    // A pause shows its message on the printer; the change itself names no G-code here, the
    // slicer uses the printer's own.
    xml.writeAttribute(QStringLiteral("extra"),
                       pause ? QStringLiteral("Insert %1 (%2)").arg(change.name, change.color)
                             : QString());
    xml.writeAttribute(QStringLiteral("gcode"), pause ? QStringLiteral("M601")
                                                      : QStringLiteral("M600"));
}

QByteArray prusaChanges(const QList<ColourChange> &changes, bool pause)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("custom_gcodes_per_print_z"));
    for (const ColourChange &change : changes)
        writeChange(xml, "code", "print_z", change, pause);
    xml.writeEmptyElement(QStringLiteral("mode"));
    xml.writeAttribute(QStringLiteral("value"), QStringLiteral("SingleExtruder"));
    xml.writeEndDocument();
    return xml.hasError() ? QByteArray() : bytes;
}

QByteArray orcaChanges(const QList<QList<ColourChange>> &plates, bool pause)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("custom_gcodes_per_layer"));
    for (int i = 0; i < plates.size(); ++i) {
        xml.writeStartElement(QStringLiteral("plate"));
        xml.writeEmptyElement(QStringLiteral("plate_info"));
        xml.writeAttribute(QStringLiteral("id"), QString::number(i + 1));
        for (const ColourChange &change : plates[i])
            writeChange(xml, "layer", "top_z", change, pause);
        xml.writeEmptyElement(QStringLiteral("mode"));
        xml.writeAttribute(QStringLiteral("value"), QStringLiteral("SingleExtruder"));
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return xml.hasError() ? QByteArray() : bytes;
}

QByteArray plateSettings(const QStringList &names,
                         const QList<std::pair<QString, QString>> &objectSettings)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("config"));
    auto metadata = [&xml](const QString &key, const QString &value) {
        xml.writeEmptyElement(QStringLiteral("metadata"));
        xml.writeAttribute(QStringLiteral("key"), key);
        xml.writeAttribute(QStringLiteral("value"), value);
    };
    for (int i = 0; i < names.size(); ++i) {
        xml.writeStartElement(QStringLiteral("object"));
        xml.writeAttribute(QStringLiteral("id"), QString::number(i + 1));
        metadata(QStringLiteral("name"), names[i]);
        metadata(QStringLiteral("extruder"), QStringLiteral("1"));
        for (const auto &setting : objectSettings)
            metadata(setting.first, setting.second);
        xml.writeStartElement(QStringLiteral("part"));
        xml.writeAttribute(QStringLiteral("id"), QString::number(i + 1));
        xml.writeAttribute(QStringLiteral("subtype"), QStringLiteral("normal_part"));
        metadata(QStringLiteral("name"), names[i]);
        xml.writeEndElement();
        xml.writeEndElement();
    }
    for (int i = 0; i < names.size(); ++i) {
        xml.writeStartElement(QStringLiteral("plate"));
        metadata(QStringLiteral("plater_id"), QString::number(i + 1));
        metadata(QStringLiteral("plater_name"), names[i]);
        metadata(QStringLiteral("locked"), QStringLiteral("false"));
        xml.writeStartElement(QStringLiteral("model_instance"));
        metadata(QStringLiteral("object_id"), QString::number(i + 1));
        metadata(QStringLiteral("instance_id"), QStringLiteral("0"));
        metadata(QStringLiteral("identify_id"), QString::number(i + 1));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return xml.hasError() ? QByteArray() : bytes;
}

// Checks a mesh and finds its bounding box; false with the reason for one that cannot be
// written.
bool inspect(const MeshRef &mesh, float box[6], QString *error)
{
    if (!mesh.vertices || !mesh.indices || mesh.vertices->size() % 3 != 0
        || mesh.indices->size() % 3 != 0)
        return fail(error, QStringLiteral("The mesh arrays are not made of whole vertices and "
                                          "triangles."));
    if (mesh.indices->empty())
        return fail(error, QStringLiteral("The mesh has no triangles."));
    const size_t count = mesh.vertices->size() / 3;
    if (count > std::numeric_limits<uint32_t>::max())
        return fail(error, QStringLiteral("The mesh has too many vertices."));
    for (uint32_t index : *mesh.indices) {
        if (index >= count)
            return fail(error, QStringLiteral("The mesh refers to vertex %1 of %2.")
                                   .arg(index).arg(count));
    }
    for (int a = 0; a < 3; ++a) {
        box[a] = std::numeric_limits<float>::max();
        box[a + 3] = std::numeric_limits<float>::lowest();
    }
    const float *v = mesh.vertices->data();
    for (size_t i = 0; i < count; ++i) {
        for (int a = 0; a < 3; ++a) {
            const float c = v[3 * i + size_t(a)];
            if (!std::isfinite(c))
                return fail(error, QStringLiteral("The mesh has a coordinate that is not a "
                                                  "number."));
            box[a] = std::min(box[a], c);
            box[a + 3] = std::max(box[a + 3], c);
        }
    }
    return true;
}

QString number(double value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
    return QString::fromLatin1(buffer, int(end - buffer));
}

// The translation that puts the box's footprint centre at `centre` and its bottom at z = 0.
QString placement(const float *box, const QPointF &centre)
{
    const double tx = centre.x() - (double(box[0]) + double(box[3])) / 2;
    const double ty = centre.y() - (double(box[1]) + double(box[4])) / 2;
    const double tz = 0.0 - double(box[2]); // never "-0"
    return QStringLiteral("1 0 0 0 1 0 0 0 1 %1 %2 %3").arg(number(tx), number(ty), number(tz));
}

// Start of the model document up to the opening <resources>, and its end from </resources>.
QByteArray modelHead(const PrintSetup &setup, const QString &title)
{
    QByteArray head;
    QXmlStreamWriter xml(&head);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("model"));
    xml.writeAttribute(QStringLiteral("unit"), QStringLiteral("millimeter"));
    xml.writeAttribute(QStringLiteral("xml:lang"), QStringLiteral("en-US"));
    xml.writeDefaultNamespace(QLatin1String(kModelNamespace));
    QList<std::pair<QString, QString>> metadata{{QStringLiteral("Application"),
                                                 setup.application}};
    metadata += setup.modelMetadata;
    metadata.append({QStringLiteral("Title"), title});
    for (const auto &m : std::as_const(metadata)) {
        xml.writeStartElement(QStringLiteral("metadata"));
        xml.writeAttribute(QStringLiteral("name"), m.first);
        xml.writeCharacters(m.second);
        xml.writeEndElement();
    }
    xml.writeStartElement(QStringLiteral("resources"));
    xml.writeCharacters(QStringLiteral("\n")); // closes the start tag
    return xml.hasError() ? QByteArray() : head;
}

// An object's XML around its records: the part before the vertices, between vertices and
// triangles, and after the triangles.
bool objectFrame(int id, const QString &name, QByteArray *before, QByteArray *between,
                 QByteArray *after)
{
    // Element fragments of the model document; the namespace is declared on <model>.
    QXmlStreamWriter xml(before);
    xml.writeStartElement(QStringLiteral("object"));
    xml.writeAttribute(QStringLiteral("id"), QString::number(id));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("model"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeStartElement(QStringLiteral("mesh"));
    xml.writeStartElement(QStringLiteral("vertices"));
    xml.writeCharacters(QStringLiteral("\n"));
    *between = "</vertices>\n<triangles>\n";
    *after = "</triangles>\n</mesh>\n</object>\n";
    return !xml.hasError();
}

QByteArray modelTail(const QStringList &transforms)
{
    // The closing tags of <resources> and the build; written by hand around the writer's
    // items because the writer did not open <resources> here.
    QByteArray items;
    QXmlStreamWriter xml(&items);
    xml.writeStartElement(QStringLiteral("build"));
    for (int i = 0; i < transforms.size(); ++i) {
        xml.writeEmptyElement(QStringLiteral("item"));
        xml.writeAttribute(QStringLiteral("objectid"), QString::number(i + 1));
        xml.writeAttribute(QStringLiteral("transform"), transforms[i]);
    }
    xml.writeEndElement();
    if (xml.hasError())
        return QByteArray();
    return "</resources>\n" + items + "\n</model>\n";
}

// The object's pieces, its records from the arrays of `mesh` or, when given, from `source`.
bool addMeshPieces(QList<Piece> &pieces, const MeshRef &mesh, const MeshSource *source, int id,
                   const QString &name)
{
    QByteArray before, between, after;
    if (!objectFrame(id, name, &before, &between, &after))
        return false;
    addBytes(pieces, before);
    addRecords(pieces, Piece::Vertices, mesh, source,
               source ? size_t(source->vertexCount()) : mesh.vertices->size() / 3);
    addBytes(pieces, between, true);
    addRecords(pieces, Piece::Triangles, mesh, source,
               source ? size_t(source->triangleCount()) : mesh.indices->size() / 3);
    addBytes(pieces, after, true);
    return true;
}

// The bounds of a mesh source; false with the reason for one that cannot be written.
bool inspect(const MeshSource &mesh, float box[6], QString *error)
{
    if (mesh.triangleCount() == 0)
        return fail(error, QStringLiteral("The mesh has no triangles."));
    if (mesh.vertexCount() > std::numeric_limits<uint32_t>::max())
        return fail(error, QStringLiteral("The mesh has too many vertices."));
    mesh.bounds(box);
    for (int a = 0; a < 6; ++a) {
        if (!std::isfinite(box[a]))
            return fail(error, QStringLiteral("The mesh has a coordinate that is not a "
                                              "number."));
    }
    return true;
}

bool addCommonEntries(Package &package, const PrintSetup &setup, QString *error)
{
    return package.addBytes("[Content_Types].xml", contentTypes(), error)
        && package.addBytes("_rels/.rels", relationships(), error)
        && (setup.withoutPrusaSettings
            || package.addBytes("Metadata/Slic3r_PE.config", printConfig(setup), error));
}

// The texts of a package that go into its XML: the part's name and its filament changes.
bool checkTexts(const QString &name, const QList<ColourChange> &changes, QString *error)
{
    QString problem = xmlTextProblem(name);
    if (!problem.isEmpty())
        return fail(error, QStringLiteral("The name \"%1\" cannot be written into a 3MF: %2.")
                               .arg(name, problem));
    for (const ColourChange &change : changes) {
        for (const QString &text : {change.name, change.color}) {
            problem = xmlTextProblem(text);
            if (!problem.isEmpty())
                return fail(error, QStringLiteral("The filament \"%1\" cannot be written into "
                                                  "a 3MF: %2.")
                                       .arg(text, problem));
        }
    }
    return true;
}

} // namespace

QString xmlTextProblem(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return QStringLiteral("it holds a broken character (a lone UTF-16 surrogate)");
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF)
            return QStringLiteral("it holds the control character U+%1")
                .arg(QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return QString();
}

QPointF plateOrigin(int index, int plates, const QSizeF &bedMm)
{
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(std::max(1, plates))))));
    const int col = index % columns;
    const int row = index / columns;
    return QPointF(col * bedMm.width() * 1.2, -row * bedMm.height() * 1.2);
}

namespace {

bool writePart(const QString &path, const MeshRef &mesh, const MeshSource *source,
               const float *box, const QString &name, const QList<ColourChange> &changes,
               const PrintSetup &setup, QString *error,
               std::shared_ptr<const PackedMesh> *packed)
{
    QList<Piece> pieces;
    const QByteArray head = modelHead(setup, name);
    const QPointF centre(setup.bedMm.width() / 2, setup.bedMm.height() / 2);
    const QByteArray tail = modelTail({placement(box, centre)});
    if (head.isEmpty() || tail.isEmpty())
        return fail(error, QStringLiteral("Cannot write %1: the XML writer failed.").arg(path));
    addBytes(pieces, head);
    if (!addMeshPieces(pieces, mesh, source, 1, name))
        return fail(error, QStringLiteral("Cannot write %1: the XML writer failed.").arg(path));
    addBytes(pieces, tail);

    std::shared_ptr<PackedMesh> keep;
    if (packed) {
        packed->reset();
        keep = std::make_shared<PackedMesh>();
        std::copy(box, box + 6, keep->box);
    }
    Package package;
    const bool ok = package.open(path, error) && addCommonEntries(package, setup, error)
        && package.addBytes("Metadata/Prusa_Slicer_custom_gcode_per_print_z.xml",
                            prusaChanges(changes, setup.pause), error)
        && package.addBytes("Metadata/custom_gcode_per_layer.xml",
                            orcaChanges({changes}, setup.pause), error)
        && package.addStream("3D/3dmodel.model", pieces, error, keep.get())
        && package.commit(error);
    // The package stands whether or not its mesh can be copied from it.
    if (ok && keep && keep->findIn(QFileInfo(path).absoluteFilePath()))
        *packed = std::move(keep);
    if (!ok && error && error->isEmpty())
        *error = QStringLiteral("Cannot write %1: the mesh could not be made.").arg(path);
    return ok;
}

} // namespace

bool writePart(const QString &path, const MeshRef &mesh, const QString &name,
               const QList<ColourChange> &changes, const PrintSetup &setup, QString *error,
               std::shared_ptr<const PackedMesh> *packed)
{
    float box[6];
    if (!inspect(mesh, box, error) || !checkTexts(name, changes, error))
        return false;
    return writePart(path, mesh, nullptr, box, name, changes, setup, error, packed);
}

bool writePart(const QString &path, const MeshSource &mesh, const QString &name,
               const QList<ColourChange> &changes, const PrintSetup &setup, QString *error,
               std::shared_ptr<const PackedMesh> *packed)
{
    float box[6];
    if (!inspect(mesh, box, error) || !checkTexts(name, changes, error))
        return false;
    return writePart(path, MeshRef(), &mesh, box, name, changes, setup, error, packed);
}

// --- Project package --------------------------------------------------------------------------

struct ProjectWriter::Private
{
    PrintSetup setup;
    QStringList names;
    std::vector<std::shared_ptr<const PackedMesh>> meshes;
    QList<QList<ColourChange>> changes;
    bool finished = false;

    bool check(const QString &name, const QList<ColourChange> &plateChanges,
               QString *error) const
    {
        if (finished)
            return fail(error, QStringLiteral("The project package is already written."));
        if (names.size() >= MaxPlates)
            return fail(error, QStringLiteral("A project package holds at most %1 plates.")
                                   .arg(MaxPlates));
        return checkTexts(name, plateChanges, error);
    }
};

ProjectWriter::ProjectWriter(const PrintSetup &setup)
    : d(std::make_unique<Private>())
{
    d->setup = setup;
}

ProjectWriter::~ProjectWriter() = default;

int ProjectWriter::plateCount() const
{
    return int(d->names.size());
}

bool ProjectWriter::addPlate(const MeshRef &mesh, const QString &name,
                             const QList<ColourChange> &changes, QString *error)
{
    float box[6];
    if (!d->check(name, changes, error) || !inspect(mesh, box, error))
        return false;
    // The part's body is formatted and deflated once, here; finish() copies it.
    QList<Piece> pieces;
    if (!addMeshPieces(pieces, mesh, nullptr, int(d->names.size()) + 1, name))
        return fail(error, QStringLiteral("The XML writer failed on the part \"%1\".").arg(name));
    pieces.removeFirst(); // the object's start tag, made again in finish()
    // A piece that is never the stream's last, so that no chunk of the body is final.
    addBytes(pieces, QByteArray("\n"));
    auto packed = std::make_shared<PackedMesh>();
    std::copy(box, box + 6, packed->box);
    if (!packed->open(error))
        return false;
    ChunkPipeline pipeline(pieces);
    pipeline.start();
    bool ok = true;
    for (size_t i = 0; i < pipeline.count() && ok; ++i) {
        Chunk chunk;
        ok = pipeline.take(i, &chunk);
        if (ok && chunk.body)
            packed->append(chunk.data, chunk.rawSize, chunk.crc);
    }
    pipeline.stop();
    if (!ok || !packed->finish())
        return fail(error, QStringLiteral("Cannot write the temporary file: %1")
                               .arg(packed->file->errorString()));
    return addPlate(std::move(packed), name, changes, error);
}

bool ProjectWriter::addPlate(std::shared_ptr<const PackedMesh> mesh, const QString &name,
                             const QList<ColourChange> &changes, QString *error)
{
    if (!d->check(name, changes, error))
        return false;
    if (!mesh || mesh->chunks.empty())
        return fail(error, QStringLiteral("The mesh has no triangles."));
    // Placed in finish(), once the plate count (and with it the plate grid) is known.
    d->names.append(name);
    d->meshes.push_back(std::move(mesh));
    d->changes.append(changes);
    return true;
}

bool ProjectWriter::finish(const QString &path, QString *error)
{
    if (d->finished)
        return fail(error, QStringLiteral("The project package is already written."));
    if (d->names.isEmpty())
        return fail(error, QStringLiteral("The project package has no plates."));
    d->finished = true;

    QStringList transforms;
    for (int i = 0; i < d->names.size(); ++i) {
        const float *box = d->meshes[size_t(i)]->box;
        const QPointF origin = plateOrigin(i, int(d->names.size()), d->setup.bedMm);
        transforms.append(placement(box, origin + QPointF(d->setup.bedMm.width() / 2,
                                                          d->setup.bedMm.height() / 2)));
    }

    QList<Piece> pieces;
    std::vector<std::shared_ptr<const PackedInput>> inputs;
    const QByteArray head = modelHead(d->setup, QFileInfo(path).completeBaseName());
    const QByteArray tail = modelTail(transforms);
    bool ok = !head.isEmpty() && !tail.isEmpty();
    addBytes(pieces, head);
    for (int i = 0; i < d->names.size() && ok; ++i) {
        QByteArray before, between, after;
        ok = objectFrame(i + 1, d->names[i], &before, &between, &after);
        addBytes(pieces, before);
        auto input = std::make_shared<PackedInput>(d->meshes[size_t(i)]);
        QString why;
        if (!input->open(&why)) {
            d->meshes.clear();
            return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, why));
        }
        addPacked(pieces, input);
        inputs.push_back(std::move(input));
    }
    addBytes(pieces, tail);
    if (!ok) {
        d->meshes.clear();
        return fail(error, QStringLiteral("Cannot write %1: the XML writer failed.").arg(path));
    }

    Package package;
    ok = package.open(path, error) && addCommonEntries(package, d->setup, error)
        && package.addBytes("Metadata/model_settings.config",
                            plateSettings(d->names, d->setup.objectSettings), error)
        && package.addBytes("Metadata/custom_gcode_per_layer.xml",
                            orcaChanges(d->changes, d->setup.pause), error);
    for (const auto &entry : std::as_const(d->setup.extraEntries)) {
        if (!ok)
            break;
        ok = package.addBytes(entry.first.toUtf8().constData(), entry.second, error);
    }
    ok = ok && package.addStream("3D/3dmodel.model", pieces, error) && package.commit(error);
    d->meshes.clear();
    for (const auto &input : inputs) {
        if (!ok && input->changed())
            return fail(error,
                        QStringLiteral("Cannot write %1: %2").arg(path, input->changedText()));
    }
    return ok;
}

} // namespace ThreeMf
