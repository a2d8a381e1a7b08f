#pragma once

#include <QString>

#include "host/Mesh.h"

/// Reads the binary STL files a host's mesh job writes back into a mesh, so that the print
/// files made from them (3MF packages) hold exactly what the STL holds.
namespace StlReader {

/// Reads the binary STL at `path` into `mesh`: vertices at the same position (bit for bit)
/// become one, in the order of their first use, so a mesh written as an indexed mesh comes
/// back with its own vertices and triangles. Checked: the file must be 84 + 50 n bytes for
/// the n triangles its header counts, and every coordinate finite. False with the reason
/// (and `mesh` emptied) otherwise.
bool readBinary(const QString &path, libMesh::Mesh *mesh, QString *error = nullptr);

} // namespace StlReader
