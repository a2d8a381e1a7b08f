#pragma once

#include <QString>

#include <cstdint>
#include <vector>

/// Writes a binary STL (80-byte header, little-endian count, facet normals from the
/// triangles) through a temporary file renamed into place; false (and no file under `path`,
/// an earlier file there left as it was) on any failure, with the reason in `error` when
/// given. A mesh without triangles, with an index out of range or a coordinate that is not a
/// finite number is refused. The output is streamed; no copy of the mesh is made.
bool writeBinarySTL(const QString &path, const std::vector<float> &vertices,
                    const std::vector<uint32_t> &indices, QString *error = nullptr);
