#pragma once

#include <QString>
#include <QStringList>

/// Removes earlier tile outputs of `projectName` lying directly in `folder`: files named
/// projectName + "_Row_..." or projectName + "_Tile_..." ending in .stl or .png. Nothing else,
/// never another project's files, never recursively. Lists the removed file names in `removed`
/// (may be null) and returns how many were removed.
int cleanProjectFolder(const QString &folder, const QString &projectName, QStringList *removed);
