#include "host/FileUtils.h"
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
    static void touch(const QString &path)
    {
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
        f.write("x");
    }

private slots:
    void cleanProjectFolder_removesOnlyThatProjectsTiles_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("removed");

        QTest::newRow("row tile stl") << "Cat" << "Cat_Row_1_Col_1_10x10.stl" << true;
        QTest::newRow("checker tile png") << "Cat" << "Cat_Tile_3_R1C2.png" << true;
        QTest::newRow("upper-case suffix") << "Cat" << "Cat_Row_2_Col_1_5x5.STL" << true;
        QTest::newRow("other project sharing the prefix") << "Cat" << "Catalog_Row_1.stl"
                                                          << false;
        QTest::newRow("other project before the name") << "Cat" << "BigCat_Row_1.stl" << false;
        QTest::newRow("case differs") << "Cat" << "cat_Row_1_Col_1.stl" << false;
        QTest::newRow("wrong suffix") << "Cat" << "Cat_Row_1.txt" << false;
        QTest::newRow("suffix only inside") << "Cat" << "Cat_Row_1.stl.bak" << false;
        QTest::newRow("project file") << "Cat" << "Cat.tvp" << false;
        QTest::newRow("diagram") << "Cat" << "GridLayout.png" << false;
        QTest::newRow("no separator") << "Cat" << "CatRow_1.stl" << false;
        QTest::newRow("wildcard name is literal") << "C*" << "Cat_Row_1.stl" << false;
        QTest::newRow("wildcard name matches itself") << "C*" << "C*_Row_1.stl" << true;
        QTest::newRow("regex name is literal") << "C.t" << "Cat_Row_1.stl" << false;
    }

    void cleanProjectFolder_removesOnlyThatProjectsTiles()
    {
        QFETCH(QString, project);
        QFETCH(QString, file);
        QFETCH(bool, removed);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        touch(dir.filePath(file));
        QStringList names;
        const int count = cleanProjectFolder(dir.path(), project, &names);
        QCOMPARE(count, removed ? 1 : 0);
        QCOMPARE(QFile::exists(dir.filePath(file)), !removed);
        QCOMPARE(names, removed ? QStringList{file} : QStringList{});
    }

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

    void cleanProjectFolder_emptyNameOrMissingFolderRemovesNothing()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("_Row_1.stl")));
        QCOMPARE(cleanProjectFolder(dir.path(), QString(), nullptr), 0);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("_Row_1.stl"))));
        QCOMPARE(cleanProjectFolder(dir.filePath(QStringLiteral("missing")),
                                    QStringLiteral("Cat"), nullptr), 0);
    }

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
        QJsonObject doc{{QStringLiteral("keep"), true}};
        QString error;
        QVERIFY(!ProjectFile::readJson(path, doc, &error));
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("p.tvp")));
        QCOMPARE(doc.value(QStringLiteral("keep")).toBool(), true);
    }

    void projectJson_failedWriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!ProjectFile::writeJson(dir.filePath(QStringLiteral("missing/p.tvp")),
                                        QJsonObject(), &error));
        QVERIFY2(error.contains(QStringLiteral("does not exist")), qPrintable(error));

        // A project whose name is taken by a folder cannot be written, and the folder stays.
        QDir(dir.path()).mkdir(QStringLiteral("taken.tvp"));
        QVERIFY(!ProjectFile::writeJson(dir.filePath(QStringLiteral("taken.tvp")),
                                        QJsonObject(), &error));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken.tvp"))).isDir());
    }
};

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
