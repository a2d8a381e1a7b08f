#pragma once

#include <QString>
#include <QStringList>

/// Removes earlier tile outputs of `projectName` lying directly in `folder`: regular files
/// whose whole name is one of the project's tile names (projectName_Row_<n>_Col_<n>_<W>x<H>
/// or projectName_Tile_<n>_R<n>C<n>_<W>x<H> with .stl or .3mf, the .png forms without the
/// size). Nothing else, never another project's files, never recursively, never through a
/// symbolic link. Lists the removed file names in `removed` (may be null) and returns how
/// many were removed.
int cleanProjectFolder(const QString &folder, const QString &projectName, QStringList *removed);
