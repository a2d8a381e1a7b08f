/*
 * Concatenates meshes: the appended indices are shifted by the earlier vertex count, so they still
 * name the other mesh's vertices.
 */
#include "host/Mesh.h"

namespace libMesh {

void Mesh::append(const Mesh &other)
{
    const auto shift = uint32_t(vertexCount());
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    const size_t start = indices.size();
    indices.insert(indices.end(), other.indices.begin(), other.indices.end());
    for (size_t k = start; k < indices.size(); ++k)
        indices[k] += shift;
}

} // namespace libMesh
