#pragma once

#include <QString>

#include <cstdint>
#include <vector>

/// Writes a binary STL (80-byte header, little-endian count, facet normals from the
/// triangles) through a temporary file renamed into place; false (and no file under `path`)
/// on any failure, with the reason in `error` when given.
bool writeBinarySTL(const QString &path, const std::vector<float> &vertices,
                    const std::vector<uint32_t> &indices, QString *error = nullptr);
