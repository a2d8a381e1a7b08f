/*
 * Finds one named entry's stored bytes in a zip file by reading only parts of it. It scans the
 * tail for the end record, follows a ZIP64 locator if one sits just before it, reads the whole
 * central directory into memory, walks its headers to the named entry and then checks that entry's
 * local header. Each offset read from the file must fall before the region that follows it
 * (directory before end record, data before directory), so a stray value fails with a reason
 * instead of reading elsewhere. find() fills the Entry as it goes, so after a failure the entry
 * may be partly filled.
 */
#include "printfiles/ZipEntryData.h"

#include "printfiles/FileRange.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ZipEntryData {

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034b50;
constexpr uint32_t CentralHeaderSignature = 0x02014b50;
constexpr uint32_t EndSignature = 0x06054b50;
constexpr uint32_t Zip64EndSignature = 0x06064b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
// Fixed sizes of each record before its variable-length parts; the field offsets used below count
// from the record's signature.
constexpr int64_t EndSize = 22;
constexpr int64_t Zip64EndSize = 56;
constexpr int64_t Zip64LocatorSize = 20;
constexpr int64_t CentralHeaderSize = 46;
constexpr int64_t LocalHeaderSize = 30;
// The end record's comment length is a 2-byte field, so the end record starts no further than
// EndSize + LargestComment bytes before the file's end.
constexpr int64_t LargestComment = 0xFFFF;
// A central directory this large is not one of the few-entry packages this reads.
constexpr int64_t LargestDirectory = 64 << 20;

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Little-endian fields, read byte by byte so that the host's byte order does not matter.
uint64_t field(const QByteArray &bytes, int64_t at, int width)
{
    uint64_t value = 0;
    // Builds the value from the highest byte down: for width 2 and bytes 0x34 0x12 the loop takes
    // 0x12, then 0x34, giving 0x1234. The caller keeps at + width within bytes, and each call in
    // this file does.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[qsizetype(at + i)]);
    return value;
}

bool readAt(int fd, int64_t offset, int64_t size, QByteArray *out)
{
    // The buffer is sized to exactly size bytes before the read, so its contents match the range
    // asked for when the read succeeds.
    out->resize(qsizetype(size));
    return FileRange::readAt(fd, out->data(), size_t(size), uint64_t(offset));
}

// The entry's sizes and header offset where the 32-bit fields of its central header say they
// are in its ZIP64 extra field: in that field's order, only those that are 0xFFFFFFFF.
bool takeZip64(const QByteArray &extra, Entry *entry, bool size, bool compressed, bool offset)
{
    // Walks the extra field's blocks, each a 2-byte id, a 2-byte length and that many bytes; a
    // block that runs past the field's end fails rather than reading beyond it.
    for (int64_t at = 0; at + 4 <= extra.size();) {
        const uint64_t id = field(extra, at, 2);
        const int64_t length = int64_t(field(extra, at + 2, 2));
        if (at + 4 + length > extra.size())
            return false;
        // Only a block with this id holds the 8-byte values, and the first such block decides the
        // result.
        if (id == 0x0001) {
            int64_t next = at + 4;
            // Takes the next 8-byte value only for a field the header marked, in the order size,
            // compressed size, offset. A marked value that would run past the block fails, and so
            // does one too large for int64_t, which turns negative after the cast.
            const auto take = [&](bool wanted, int64_t *value) {
                if (!wanted)
                    return true;
                if (next + 8 > at + 4 + length)
                    return false;
                *value = int64_t(field(extra, next, 8));
                next += 8;
                return *value >= 0;
            };
            return take(size, &entry->size) && take(compressed, &entry->compressedSize)
                && take(offset, &entry->headerOffset);
        }
        at += 4 + length;
    }
    // With no such block, the marked fields have no true value to read, so the entry cannot be
    // placed.
    return false;
}

} // namespace

bool find(int fd, const QByteArray &name, Entry *entry, QString *error)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    const int64_t fileSize = int64_t(st.st_size);
    const auto broken = [&](const char *what) {
        return fail(error, QStringLiteral("not a zip file that can be read here (%1)")
                               .arg(QLatin1String(what)));
    };

    // The end record, behind which only the archive's comment may follow.
    const int64_t tailSize = std::min(fileSize, EndSize + LargestComment);
    // Reads at most the last EndSize + LargestComment bytes; for a 100-byte file tailSize is 100.
    // A file shorter than EndSize cannot hold an end record.
    QByteArray tail;
    if (tailSize < EndSize || !readAt(fd, fileSize - tailSize, tailSize, &tail))
        return broken("too short");
    int64_t end = -1;
    // Searches backwards from the latest place the record could start. A match must also have its
    // comment length reach exactly to the file's end, which rejects signature bytes that happen to
    // lie inside a comment.
    for (int64_t at = tailSize - EndSize; at >= 0; --at) {
        if (field(tail, at, 4) == EndSignature
            && at + EndSize + int64_t(field(tail, at + 20, 2)) == tailSize) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return broken("no end record");
    const int64_t endOffset = fileSize - tailSize + end;
    // A nonzero disk number or directory disk number means the archive spans several files.
    if (field(tail, end + 4, 2) != 0 || field(tail, end + 6, 2) != 0)
        return broken("split archive");
    // These fields are 2 and 4 bytes wide; a ZIP64 end record, if present, replaces them with
    // 8-byte values.
    uint64_t entries = field(tail, end + 10, 2);
    int64_t directorySize = int64_t(field(tail, end + 12, 4));
    int64_t directoryOffset = int64_t(field(tail, end + 16, 4));
    // The directory must end before whichever record follows it: here the end record, or the ZIP64
    // end record once that is found.
    int64_t directoryEnd = endOffset;

    // A ZIP64 end record, found through its locator just before the end record, holds the
    // directory's true size and place.
    QByteArray locator;
    // Only when the 20 bytes before the end record begin with the locator signature; otherwise the
    // plain end record's values stand.
    if (endOffset >= Zip64LocatorSize
        && readAt(fd, endOffset - Zip64LocatorSize, Zip64LocatorSize, &locator)
        && field(locator, 0, 4) == Zip64LocatorSignature) {
        const int64_t at = int64_t(field(locator, 8, 8));
        QByteArray record;
        // The ZIP64 end record must lie wholly before its locator, and its signature must match,
        // or the whole file is refused.
        if (at < 0 || at + Zip64EndSize > endOffset - Zip64LocatorSize
            || !readAt(fd, at, Zip64EndSize, &record) || field(record, 0, 4) != Zip64EndSignature)
            return broken("broken ZIP64 end record");
        if (field(record, 16, 4) != 0 || field(record, 20, 4) != 0)
            return broken("split archive");
        entries = field(record, 32, 8);
        directorySize = int64_t(field(record, 40, 8));
        directoryOffset = int64_t(field(record, 48, 8));
        directoryEnd = at;
    }
    // Written as offset > end - size instead of offset + size > end, so no sum can overflow. For
    // example, offset 100, size 50 and end 140 fail, because 100 > 90.
    if (directorySize < 0 || directoryOffset < 0 || directorySize > LargestDirectory
        || directoryOffset > directoryEnd - directorySize)
        return broken("central directory out of place");

    QByteArray directory;
    if (!readAt(fd, directoryOffset, directorySize, &directory))
        return broken("cut short");
    bool found = false;
    int64_t at = 0;
    // Stops at the first header whose name matches. The loop runs for at most the directory's
    // entry count, and each header must fit within the directory bytes read.
    for (uint64_t i = 0; i < entries && !found; ++i) {
        if (at + CentralHeaderSize > directorySize
            || field(directory, at, 4) != CentralHeaderSignature)
            return broken("broken central directory");
        const int64_t nameLength = int64_t(field(directory, at + 28, 2));
        const int64_t extraLength = int64_t(field(directory, at + 30, 2));
        const int64_t commentLength = int64_t(field(directory, at + 32, 2));
        // Each of the three lengths is a 2-byte field, so next stays small and cannot overflow.
        const int64_t next = at + CentralHeaderSize + nameLength + extraLength + commentLength;
        if (next > directorySize)
            return broken("broken central directory");
        // Compares the name byte for byte, with no case folding and no change of path separators.
        if (directory.mid(qsizetype(at + CentralHeaderSize), qsizetype(nameLength)) == name) {
            found = true;
            entry->method = uint16_t(field(directory, at + 10, 2));
            entry->crc = uint32_t(field(directory, at + 16, 4));
            entry->compressedSize = int64_t(field(directory, at + 20, 4));
            entry->size = int64_t(field(directory, at + 24, 4));
            entry->headerOffset = int64_t(field(directory, at + 42, 4));
            // A 4-byte field holding all ones means the true value is in the ZIP64 extra field.
            // For an entry whose two sizes are marked but whose offset is not, takeZip64 reads two
            // 8-byte values, in that order.
            const bool size = entry->size == 0xFFFFFFFF;
            const bool compressed = entry->compressedSize == 0xFFFFFFFF;
            const bool offset = entry->headerOffset == 0xFFFFFFFF;
            if ((size || compressed || offset)
                && !takeZip64(directory.mid(qsizetype(at + CentralHeaderSize + nameLength),
                                            qsizetype(extraLength)),
                              entry, size, compressed, offset))
                return broken("broken ZIP64 field");
        }
        at = next;
    }
    if (!found)
        return fail(error, QStringLiteral("the zip file has no entry %1")
                               .arg(QString::fromUtf8(name)));

    // The local header repeats the name; its extra field may differ from the directory's.
    QByteArray local;
    // The local header must end before the directory starts; the test is written so that it cannot
    // overflow.
    if (entry->headerOffset > directoryOffset - LocalHeaderSize
        || !readAt(fd, entry->headerOffset, LocalHeaderSize, &local)
        || field(local, 0, 4) != LocalHeaderSignature)
        return broken("broken local header");
    const int64_t nameLength = int64_t(field(local, 26, 2));
    const int64_t extraLength = int64_t(field(local, 28, 2));
    // Uses the local header's own name and extra lengths, because its extra field may differ in
    // length from the one in the directory.
    entry->dataOffset = entry->headerOffset + LocalHeaderSize + nameLength + extraLength;
    QByteArray localName;
    // The method and name must match the directory's, so a header offset that points at a
    // different entry is caught.
    if (field(local, 8, 2) != entry->method || nameLength != name.size()
        || !readAt(fd, entry->headerOffset + LocalHeaderSize, nameLength, &localName)
        || localName != name)
        return broken("local header of another entry");
    // The stored bytes must end before the directory starts.
    if (entry->compressedSize > directoryOffset - entry->dataOffset)
        return broken("entry data out of place");
    return true;
}

} // namespace ZipEntryData
