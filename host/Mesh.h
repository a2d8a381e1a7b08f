#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace libMesh {

/// A triangle mesh as two plain arrays: xyz per vertex, three indices per triangle,
/// counter-clockwise seen from outside.
struct Mesh
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;

    size_t vertexCount() const { return vertices.size() / 3; }
    size_t triangleCount() const { return indices.size() / 3; }
    /// Appends `other`, shifting its indices.
    void append(const Mesh &other);
};

} // namespace libMesh
