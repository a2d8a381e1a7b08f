#pragma once

#include <QByteArray>
#include <QString>

/// True when `fileName` is, as a whole, the name of a tile output of `projectName`:
/// projectName_Row_<n>_Col_<n>_<W>x<H>.stl, projectName_Tile_<n>_R<n>C<n>_<W>x<H>.stl, the
/// .3mf forms of both, or the .png forms without the size; every <...> one or more ASCII
/// digits. Also the project's seam key pieces, projectName_SeamKey_<shape>_<L>x<W>x<D>.stl
/// (or .3mf), shape straight or butterfly, each size with at most one decimal.
bool isProjectTileFile(const QString &fileName, const QString &projectName);

/// Writes `bytes` to `path` through a temporary file beside it (".<name>.XXXXXX.part") that
/// is renamed over `path` only once it is complete, so a failed write (a full disk) leaves no
/// partial file under the final name and an earlier file stays until it is replaced. A
/// symbolic link at `path` is replaced, never written through. False with the reason in
/// `error` (may be null).
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

/// Longest file name, in bytes of the file system's encoding, that may be written into
/// `folder` (or, while it does not exist yet, its nearest existing parent): the file system's
/// name limit less the room the temporary name beside it needs.
int maxOutputFileNameBytes(const QString &folder);
