#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "export/TileExportSettings.h"
#include "geometry/CutPlan.h"

/// An export as a transaction over its output folder: every file is written into a hidden
/// staging folder inside the output folder (same file system), and only a finished set is
/// renamed into place, replacing the previous set. A cancelled, failed or killed export leaves
/// the previous set as it was; the next export clears what a killed one left behind.
namespace OutputStaging {

/// Name of the staging folder inside the output folder.
QString stagingFolderName();
/// outputFolder/.grandloom-staging
QString stagingPath(const QString &outputFolder);
/// Name of the note a kept partial set leaves in the output folder (hidden, JSON).
QString partialNoteName();

/// The folders that hold one file per tile; files of the project's tile pattern in them belong
/// to a set and are replaced as a whole.
QStringList tileFolders();

/// The side files of a set (beside the tile folders), as names in the output folder. Only
/// used to check them before an export; the commit moves whatever the export staged.
QStringList sideFiles(const QString &projectName, const TileExportSettings &settings, int tiles);

/// Why the staging folder cannot be used, or empty: a link or a file at its place.
QString stagingProblem(const QString &outputFolder);

/// Clears what an earlier export left: a staging folder whose commit had begun is finished
/// (its files are complete), any other is removed. `note` says what was done (may be null).
/// False with `error` when the leftover cannot be cleared.
bool clearLeftover(const QString &outputFolder, QString *note, QString *error);

/// Creates an empty staging folder. False with `error`.
bool create(const QString &outputFolder, QString *error);

/// Removes the staging folder and everything in it (never through a link).
void discard(const QString &outputFolder);

/// Moves the staged set into place: every staged file replaces the file of the same path in
/// the output folder (one rename each), then the previous set's tile files that the new set
/// does not replace are removed (files of `projectName`'s tile pattern in the tile folders),
/// except the `keep` ones (paths relative to the output folder: tiles a resumed export took
/// over). A partial note of this project that the new set does not stage is removed too.
/// A journal written first lets clearLeftover() finish a commit that a kill interrupted.
/// False with `error` when a file could not be moved; the files moved so far stay.
bool commit(const QString &outputFolder, const QString &projectName, const QSet<QString> &keep,
            QString *error);

/// True when a commit into `outputFolder` began moving files and did not end (the next
/// clearLeftover() finishes it).
bool commitPending(const QString &outputFolder);

/// A kept partial set, as its note describes it.
struct PartialSet
{
    bool present = false;     ///< a note of this project is in the folder
    QString fingerprint;      ///< of the settings that decide the tiles
    int tileCount = 0;        ///< tiles of the whole set
    QStringList finished;     ///< names of the tiles that were made (or had nothing to print)
    QStringList missing;      ///< names of the tiles still to make
    QStringList files;        ///< tile files of the set, relative to the output folder
};

/// The partial set of `projectName` in `outputFolder`, if there is one.
PartialSet readPartial(const QString &outputFolder, const QString &projectName);

/// The note's content for a partial set of `projectName`.
QByteArray partialNote(const QString &projectName, const PartialSet &set);

/// Tile files staged so far, relative to the staging folder (e.g. "STLs/P_Row_1_Col_1_6x8.stl").
QStringList stagedTileFiles(const QString &outputFolder, const QString &projectName);

/// What decides the tiles' content: the cut, the detail, the image's pixels, the print
/// settings and `extra` (relief, filaments, border, project name). Equal fingerprints give
/// equal tile files.
QString fingerprint(const TileExportSettings &settings, const QJsonObject &extra);

/// Estimated bytes of the files an export of `tiles` writes (all of them when `tiles` is the
/// whole cut): two triangles per pixel, 50 bytes each in an STL, about 20 in a 3MF.
qint64 estimatedBytes(const TileExportSettings &settings,
                      const QList<GridLayout::TileInfo> &tiles);

/// Why `needed` bytes do not fit into `outputFolder`'s file system, or empty. `available`
/// overrides the free space found (for tests; negative: ask the file system).
QString spaceProblem(const QString &outputFolder, qint64 needed, qint64 available = -1);

} // namespace OutputStaging
