#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "tintavor/mesh/GridMesher.h"

namespace libMesh {
namespace detail {

/// Writes a binary STL whose facets are made band by band while it is written: `makeBand(k,
/// band)` fills band k of `bands` (called on up to `threads` threads at once, for different
/// bands), and the facets of `tailIndices` over `tailVertices` (a frame, or nothing) follow
/// the last band. Each thread writes the facets of the band it made at the band's place in
/// the file as soon as the bands before it are counted, so no whole-mesh array is made and
/// the memory stays a few bands' worth. The file is the one writeBinarySTL() writes for the
/// same triangles, made through a temporary file renamed into place; false with the reason
/// in `error` on any failure (no file under `path` then, an earlier one left as it was).
bool streamBinarySTL(const QString &path, size_t bands,
                     const std::function<void(size_t, BandMesh &)> &makeBand,
                     const float *tailVertices, size_t tailVertexValues,
                     const uint32_t *tailIndices, size_t tailIndexValues, int threads,
                     QString *error = nullptr);

} // namespace detail
} // namespace libMesh
