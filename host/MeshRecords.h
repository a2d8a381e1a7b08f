#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

class MeshBuilder;

namespace libMesh {

/// A mesh builder's mesh handed out as ranges of the arrays generateMesh() would give, made
/// band by band when they are asked for, so that a writer can take the vertices and then the
/// triangles in order without the whole mesh in memory. Every range holds exactly the numbers
/// of the same range of those arrays. The ranges may be asked for from several threads at
/// once.
class MeshRecords
{
public:
    virtual ~MeshRecords() = default;
    virtual uint64_t vertexCount() const = 0;
    virtual uint64_t triangleCount() const = 0;
    /// Smallest x, y, z, then largest x, y, z of the vertices.
    virtual void bounds(float box[6]) const = 0;
    /// Vertices [first, first + count), xyz each; false for a range past the end.
    virtual bool vertices(uint64_t first, uint64_t count, float *out) const = 0;
    /// Triangles [first, first + count), three indices each; false for a range past the end.
    virtual bool triangles(uint64_t first, uint64_t count, uint32_t *out) const = 0;
};

/// An optional operation of a host's mesh library, looked up by this name at run time (the
/// library need not have it): makes the records of `builder`'s mesh on up to `threads`
/// threads, or null with the reason in `error` when the builder's inputs are unusable. The
/// caller deletes the records; they read the builder's height map, which must outlive them.
constexpr const char MeshRecordsSymbol[] = "tintavor_mesh_records_v1";
using MeshRecordsFunction = MeshRecords *(*)(const MeshBuilder *builder, int threads,
                                              QString *error);

} // namespace libMesh
