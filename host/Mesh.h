#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace libMesh {

/// An allocator that leaves new elements of a resize() uninitialised (plain values only).
/// Mesh arrays of hundreds of megabytes are then first touched by the threads that fill
/// them, in parallel, instead of being zeroed by one thread beforehand.
template<typename T>
struct UninitAllocator : std::allocator<T>
{
    static_assert(std::is_trivial_v<T>, "only for plain values");
    template<typename U>
    struct rebind
    {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template<typename U>
    UninitAllocator(const UninitAllocator<U> &) noexcept
    {
    }
    template<typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template<typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

using FloatArray = std::vector<float, UninitAllocator<float>>;
using IndexArray = std::vector<uint32_t, UninitAllocator<uint32_t>>;

/// A triangle mesh as two plain arrays: xyz per vertex, three indices per triangle,
/// counter-clockwise seen from outside.
struct Mesh
{
    FloatArray vertices;
    IndexArray indices;

    size_t vertexCount() const { return vertices.size() / 3; }
    size_t triangleCount() const { return indices.size() / 3; }
    /// Appends `other`, shifting its indices.
    void append(const Mesh &other);
};

} // namespace libMesh
