#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

/// A whole range of a file read or written at its offset: pread()/pwrite() again until every
/// byte is done, so threads sharing a descriptor each handle their own range.
namespace FileRange {

namespace detail {

template<class Call, class Byte>
bool whole(Call call, int fd, Byte *data, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = call(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

} // namespace detail

/// False when the file ends first or reading fails.
inline bool readAt(int fd, void *data, size_t size, uint64_t offset)
{
    return detail::whole(::pread, fd, static_cast<char *>(data), size, offset);
}

/// False when writing fails.
inline bool writeAt(int fd, const void *data, size_t size, uint64_t offset)
{
    return detail::whole(::pwrite, fd, static_cast<const char *>(data), size, offset);
}

} // namespace FileRange
