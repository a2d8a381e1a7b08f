#pragma once

#include <QString>

/// Checks an export makes on what it is about to write, before it writes anything.
namespace OutputGuards {

/// Bytes a writer's own temporary names add to a file name beyond the ".<name>.XXXXXX.part"
/// that every file is written through: a 3MF package is zipped into a further temporary file
/// beside that one, the zip library adding ".XXXXXX".
int extraTemporaryNameBytes(const QString &fileName);

/// Why the export's lock at `path` cannot be taken because of what is there: a symbolic link,
/// a folder, a named pipe, a socket or a device. Empty when nothing is there or a regular file
/// (an earlier export's lock). Checked before the lock is opened, which a named pipe would
/// block forever.
QString lockEntryProblem(const QString &path);

} // namespace OutputGuards
