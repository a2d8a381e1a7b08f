/*
 * Tests the host's file helpers with Qt Test: cleanProjectFolder, which deletes a project's
 * generated tile files from one folder, writeFileAtomically, and ProjectFile's JSON read and
 * write. Each test builds its fixture in a fresh QTemporaryDir. Many tests add a second "outside"
 * directory whose contents must survive, so a link leading out of the folder shows whether an
 * operation reached through it. Data-driven tests pair a _data slot with the slot of the same
 * name, and QFETCH reads the columns by the names added there.
 */
#include "host/FileUtils.h"
#include "printfiles/OutputFiles.h"
#include "tintavor/fileutils/ProjectFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

class TestFileUtils : public QObject
{
    Q_OBJECT

private:
    // Creates or truncates a file holding the single byte "x"; later checks rely on that byte or
    // on a size of 1. A failed QVERIFY2 here only returns from the helper, so the failure is
    // recorded but the calling test runs on.
    static void touch(const QString &path)
    {
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
        f.write("x");
    }

private slots:
    // Each row puts one file alone in the folder and says whether cleaning the given project must
    // delete it. The true rows fix the accepted shapes: the exact project name, then
    // "_Row_N_Col_N" or "_Tile_N_RnCn", then "_WxH.stl" for meshes or bare ".png" for images. The
    // false rows require case-sensitive names, ASCII digits only, a lower-case suffix at the very
    // end, and no prefix match against longer project names.
    void cleanProjectFolder_removesOnlyThatProjectsTiles_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("removed");

        QTest::newRow("row tile stl") << "Cat" << "Cat_Row_1_Col_1_10x10.stl" << true;
        QTest::newRow("checker tile stl") << "Cat" << "Cat_Tile_12_R3C4_50x50.stl" << true;
        QTest::newRow("row tile png") << "Cat" << "Cat_Row_2_Col_13.png" << true;
        QTest::newRow("checker tile png") << "Cat" << "Cat_Tile_3_R1C2.png" << true;
        QTest::newRow("upper-case suffix is not ours") << "Cat" << "Cat_Row_2_Col_1_5x5.STL"
                                                       << false;
        QTest::newRow("other project sharing the prefix") << "Cat" << "Catalog_Row_1.stl"
                                                          << false;
        QTest::newRow("other project before the name") << "Cat" << "BigCat_Row_1.stl" << false;
        QTest::newRow("case differs") << "Cat" << "cat_Row_1_Col_1_1x1.stl" << false;
        QTest::newRow("wrong suffix") << "Cat" << "Cat_Row_1_Col_1_1x1.txt" << false;
        QTest::newRow("suffix only inside") << "Cat" << "Cat_Row_1_Col_1_1x1.stl.bak" << false;
        QTest::newRow("temporary file") << "Cat" << ".Cat_Row_1_Col_1_1x1.stl.Ab12Cd.part"
                                        << false;
        QTest::newRow("project file") << "Cat" << "Cat.tvp" << false;
        QTest::newRow("diagram") << "Cat" << "GridLayout.png" << false;
        QTest::newRow("no separator") << "Cat" << "CatRow_1_Col_1_1x1.stl" << false;
        // A name with "*" or "." must match only its own characters, so the project name is not
        // used as a wildcard or regex pattern.
        QTest::newRow("wildcard name is literal") << "C*" << "Cat_Row_1_Col_1_1x1.stl" << false;
        QTest::newRow("wildcard name matches itself") << "C*" << "C*_Row_1_Col_1_1x1.stl"
                                                      << true;
        QTest::newRow("regex name is literal") << "C.t" << "Cat_Row_1_Col_1_1x1.stl" << false;
        // Neighbour projects whose names start with this project's name and a tile word.
        QTest::newRow("tiles of project P_Row_9") << "P" << "P_Row_9_Row_1_Col_1_30x20.stl"
                                                  << false;
        QTest::newRow("tiles of project P_Tile_set") << "P" << "P_Tile_set_Row_1_Col_1_30x20.stl"
                                                     << false;
        QTest::newRow("image tile of P_Row_9") << "P" << "P_Row_9_Row_1_Col_1.png" << false;
        // The size part is required on .stl tiles and forbidden on .png tiles, as the next row
        // shows from the other side.
        QTest::newRow("stl without its size") << "P" << "P_Row_1_Col_1.stl" << false;
        QTest::newRow("png with a size") << "P" << "P_Row_1_Col_1_30x20.png" << false;
        QTest::newRow("empty number") << "P" << "P_Row__Col_1_3x3.stl" << false;
        QTest::newRow("more after the size") << "P" << "P_Row_1_Col_1_30x20x5.stl" << false;
        QTest::newRow("words after the numbers") << "P" << "P_Row_1_Col_1_precious.stl" << false;
        QTest::newRow("non-ASCII digits") << "P" << QString::fromUtf8("P_Row_\u0661_Col_1_1x1.stl")
                                          << false;
    }

    // The returned count, the file's survival and the reported names must agree: one name equal to
    // the file when it is removed, an empty list otherwise.
    void cleanProjectFolder_removesOnlyThatProjectsTiles()
    {
        QFETCH(QString, project);
        QFETCH(QString, file);
        QFETCH(bool, removed);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        touch(dir.filePath(file));
        QStringList names;
        // The third argument collects the names of the deleted files, relative to the folder.
        const int count = cleanProjectFolder(dir.path(), project, &names);
        QCOMPARE(count, removed ? 1 : 0);
        QCOMPARE(QFile::exists(dir.filePath(file)), !removed);
        QCOMPARE(names, removed ? QStringList{file} : QStringList{});
    }

    // Only a regular file directly inside the folder may go. A matching name in "sub", a directory
    // named like a tile and a matching symlink to a file outside all survive, and the link's
    // target is untouched. The count of 1 and the single reported name prove none of the others
    // was deleted.
    void cleanProjectFolder_neverRecursesOrFollowsLinks()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        QDir(dir.path()).mkdir(QStringLiteral("Cat_Row_9.stl")); // a folder, not a file
        touch(dir.filePath(QStringLiteral("sub/Cat_Row_1_Col_1.stl")));
        touch(dir.filePath(QStringLiteral("Cat_Row_1_Col_1_10x10.stl")));
        touch(outside.filePath(QStringLiteral("precious.stl")));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("precious.stl")),
                            dir.filePath(QStringLiteral("Cat_Row_2_Col_1_10x10.stl"))));

        QStringList names;
        QCOMPARE(cleanProjectFolder(dir.path(), QStringLiteral("Cat"), &names), 1);
        QCOMPARE(names, QStringList{QStringLiteral("Cat_Row_1_Col_1_10x10.stl")});
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("sub/Cat_Row_1_Col_1.stl"))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Cat_Row_9.stl"))).isDir());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Cat_Row_2_Col_1_10x10.stl"))).isSymLink());
        QVERIFY(QFile::exists(outside.filePath(QStringLiteral("precious.stl"))));
    }

    // A folder given as a link is not cleaned: its target may be anywhere.
    void cleanProjectFolder_neverCleansThroughAFolderLink()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString tile = outside.filePath(QStringLiteral("Cat_Row_1_Col_1_10x10.stl"));
        touch(tile);
        const QString link = dir.filePath(QStringLiteral("STLs"));
        QVERIFY(QFile::link(outside.path(), link));
        // A null names pointer is accepted; the result is 0 and the tile behind the linked folder
        // stays.
        QCOMPARE(cleanProjectFolder(link, QStringLiteral("Cat"), nullptr), 0);
        QVERIFY(QFile::exists(tile));
    }

    // The "existing" column says what occupies the destination path before the write.
    void writeFileAtomically_data()
    {
        QTest::addColumn<QString>("existing"); // what is at the path before
        QTest::addColumn<bool>("ok");
        QTest::newRow("new file") << "none" << true;
        QTest::newRow("replaces a file") << "file" << true;
        QTest::newRow("replaces a link, not its target") << "link" << true;
        QTest::newRow("replaces a dangling link") << "dangling" << true;
        QTest::newRow("a folder is refused") << "folder" << false;
        QTest::newRow("missing parent folder") << "no parent" << false;
    }

    // Every row writes "new content" to GridLayout.png. On success the path must be a regular
    // file, not a link, holding exactly the new bytes; on failure the error text must name the
    // file. In every row the outside file keeps its byte "x", outside gains no entry, and no
    // temporary remains in dir.
    void writeFileAtomically()
    {
        QFETCH(QString, existing);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("precious.png"));
        touch(target);
        QString path = dir.filePath(QStringLiteral("GridLayout.png"));
        if (existing == "file")
            touch(path);
        else if (existing == "link")
            QVERIFY(QFile::link(target, path));
        else if (existing == "dangling")
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("missing.png")), path));
        else if (existing == "folder")
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("GridLayout.png")));
        else if (existing == "no parent")
            path = dir.filePath(QStringLiteral("missing/GridLayout.png"));

        QString error;
        // The :: prefix calls the free function, because this test slot has the same name.
        QCOMPARE(::writeFileAtomically(path, QByteArray("new content"), &error), ok);
        const QFileInfo info(path);
        if (ok) {
            QVERIFY(!info.isSymLink());
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("new content"));
        } else {
            QVERIFY2(error.contains(QStringLiteral("GridLayout.png")), qPrintable(error));
        }
        // Nothing outside changes, and no temporary file is left behind.
        QFile precious(target);
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("x"));
        // Hidden entries are listed too, so a dot-file written through a link into outside would
        // be caught.
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden
                                                | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("precious.png")});
        // Leftover temporaries are looked for by their .part ending, hidden ones included.
        QCOMPARE(QDir(dir.path()).entryList(QStringList{QStringLiteral("*.part")},
                                            QDir::Files | QDir::Hidden),
                 QStringList());
    }

    void projectJson_readIsCapped_data()
    {
        QTest::addColumn<QString>("path");
        // /dev/zero never reaches end of file, so only the size cap can stop this read; the row
        // needs a Unix-like system.
        QTest::newRow("endless device") << "/dev/zero";
        QTest::newRow("large file") << "FILE";
    }

    // A device or a huge file is refused after the limit, not read until memory runs out.
    void projectJson_readIsCapped()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        if (path == "FILE") {
            path = dir.filePath(QStringLiteral("big.tvp"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Writes 3 << 20, that is 3 MiB, of spaces and then "{}": valid JSON, so the refusal
            // can only come from the size.
            f.write(QByteArray(3 << 20, ' ') + "{}");
        }
        QJsonObject doc;
        QString error;
        // The last argument caps the read at 1 MiB; the shift is done in qint64.
        QVERIFY(!ProjectFile::readJson(path, doc, &error, qint64(1) << 20));
        QVERIFY2(error.contains(QStringLiteral("too large")), qPrintable(error));
    }

    // An empty project name must not match "_Row_1.stl", which is tile-shaped apart from the name,
    // and a folder that does not exist yields 0 rather than an error.
    void cleanProjectFolder_emptyNameOrMissingFolderRemovesNothing()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("_Row_1.stl")));
        QCOMPARE(cleanProjectFolder(dir.path(), QString(), nullptr), 0);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("_Row_1.stl"))));
        QCOMPARE(cleanProjectFolder(dir.filePath(QStringLiteral("missing")),
                                    QStringLiteral("Cat"), nullptr), 0);
    }

    // Writing and reading back must give an equal object, nested array included.
    void projectJson_roundTrips()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.tvp"));
        QJsonObject doc{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QJsonArray{1, 2}}};
        QString error;
        QVERIFY2(ProjectFile::writeJson(path, doc, &error), qPrintable(error));
        QJsonObject back;
        QVERIFY2(ProjectFile::readJson(path, back, &error), qPrintable(error));
        QCOMPARE(back, doc);
    }

    // Each row gives the file's bytes and a fragment the error must contain. An empty file is
    // reported like broken JSON, while valid JSON whose top level is an array gets its own
    // message.
    void projectJson_readErrorsNameTheProblem_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("broken json") << QByteArray("{\"a\": ") << "is not a valid project file";
        QTest::newRow("array at top") << QByteArray("[1,2]") << "no JSON object";
        QTest::newRow("empty file") << QByteArray() << "is not a valid project file";
    }

    void projectJson_readErrorsNameTheProblem()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.tvp"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // The object is filled in advance so the test can check that a failed read leaves the
        // caller's object as it was.
        QJsonObject doc{{QStringLiteral("keep"), true}};
        QString error;
        QVERIFY(!ProjectFile::readJson(path, doc, &error));
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("p.tvp")));
        QCOMPARE(doc.value(QStringLiteral("keep")).toBool(), true);
    }

    // Checks three write failures or hazards: a missing parent folder fails with "does not exist";
    // a path that is a symlink ends up as a regular file while the link target keeps its single
    // byte; a directory at the path makes the write fail and stays a directory.
    void projectJson_failedWriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!ProjectFile::writeJson(dir.filePath(QStringLiteral("missing/p.tvp")),
                                        QJsonObject(), &error));
        QVERIFY2(error.contains(QStringLiteral("does not exist")), qPrintable(error));

        // A project whose name is a link is written beside it, not through it.
        QTemporaryDir outside;
        const QString precious = outside.filePath(QStringLiteral("precious.tvp"));
        touch(precious);
        const QString linked = dir.filePath(QStringLiteral("linked.tvp"));
        QVERIFY(QFile::link(precious, linked));
        QVERIFY2(ProjectFile::writeJson(linked, QJsonObject{{QStringLiteral("a"), 1}}, &error),
                 qPrintable(error));
        QVERIFY(!QFileInfo(linked).isSymLink());
        QCOMPARE(QFileInfo(precious).size(), 1);

        // A project whose name is taken by a folder cannot be written, and the folder stays.
        QDir(dir.path()).mkdir(QStringLiteral("taken.tvp"));
        QVERIFY(!ProjectFile::writeJson(dir.filePath(QStringLiteral("taken.tvp")),
                                        QJsonObject(), &error));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken.tvp"))).isDir());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; the moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
