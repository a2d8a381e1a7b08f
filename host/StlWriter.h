#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

/// Writes a binary STL (80-byte header, little-endian count, facet normals from the
/// triangles) through a temporary file renamed into place; false (and no file under `path`,
/// an earlier file there left as it was) on any failure, with the reason in `error` when
/// given. A mesh without triangles, with an index out of range or a coordinate that is not a
/// finite number is refused. The output is streamed; no copy of the mesh is made.
bool writeBinarySTL(const QString &path, const float *vertices, size_t vertexValues,
                    const uint32_t *indices, size_t indexValues, QString *error = nullptr);

/// The same for a mesh's arrays, or any vector of floats and of indices.
template<class Floats, class Indices>
bool writeBinarySTL(const QString &path, const Floats &vertices, const Indices &indices,
                    QString *error = nullptr)
{
    return writeBinarySTL(path, vertices.data(), vertices.size(), indices.data(), indices.size(),
                          error);
}
