#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

/// Where an entry's data lies in a finished zip file, read from the file's central directory
/// and the entry's local header (ZIP64 records included), so that the entry's stored bytes can
/// be read in place with pread(). libzip reads entries but does not say where they lie.
namespace ZipEntryData {

struct Entry
{
    int64_t headerOffset = 0;   ///< of the entry's local header
    int64_t dataOffset = 0;     ///< of its stored (compressed) bytes
    int64_t compressedSize = 0;
    int64_t size = 0;           ///< uncompressed
    uint32_t crc = 0;           ///< of the uncompressed bytes
    uint16_t method = 0;        ///< 0 stored, 8 deflated
};

/// Finds the entry named `name` in the zip file open as `fd`; false with the reason when the
/// file is not a zip file this reads (split archives are not), is cut short or has no such
/// entry.
bool find(int fd, const QByteArray &name, Entry *entry, QString *error = nullptr);

} // namespace ZipEntryData
