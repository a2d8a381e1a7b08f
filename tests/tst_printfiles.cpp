// What the plug-in works out for its print files without help from the host: reading back the
// STL a host's job wrote, the level of a pixel, and which filaments an export takes (the
// project's, the host's through its operation found by name, or the default shades).
#include "export/PrintFiles.h"
#include "host/HeightMap.h"
#include "host/StlWriter.h"
#include "printfiles/StlReader.h"

#include "StubHost.h"

#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>

namespace {

// A host with a relief; `filamentList` is what its invokable projectFilaments() answers.
class FilamentHost final : public QObject, public StubHost
{
    Q_OBJECT
public:
    std::shared_ptr<HeightMap> map;
    QVariantList filamentList;

    std::shared_ptr<HeightMap> heightMap() const override { return map; }
    Q_INVOKABLE QVariantList projectFilaments() const { return filamentList; }
};

// A QObject host without the operation.
class PlainHost final : public QObject, public StubHost
{
    Q_OBJECT
public:
    std::shared_ptr<HeightMap> map;
    std::shared_ptr<HeightMap> heightMap() const override { return map; }
};

QVariantMap filament(const QString &name, const QString &color, int start)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("color"), color},
            {QStringLiteral("startLevel"), start}};
}

std::shared_ptr<HeightMap> gradientMap()
{
    QImage image(25, 2, QImage::Format_ARGB32);
    for (int x = 0; x < image.width(); ++x) {
        const int v = x * 255 / (image.width() - 1);
        image.setPixel(x, 0, qRgb(v, v, v));
        image.setPixel(x, 1, qRgb(v, v, v));
    }
    return HeightMap::fromImage(image, ReliefSettings());
}

// A closed tetrahedron as the host's mesh library would hand it to the STL writer.
libMesh::Mesh tetrahedron()
{
    libMesh::Mesh mesh;
    for (float v : {0.f, 0.f, 0.f, 10.f, 0.f, 0.f, 0.f, 10.f, 0.f, 0.f, 0.f, 10.f})
        mesh.vertices.push_back(v);
    for (uint32_t i : {0u, 1u, 2u, 0u, 3u, 1u, 0u, 2u, 3u, 1u, 3u, 2u})
        mesh.indices.push_back(i);
    return mesh;
}

using Facet = std::array<float, 9>;

// A binary STL of `facets` (normals left zero).
QByteArray stlBytes(const std::vector<Facet> &facets)
{
    QByteArray bytes(84 + 50 * qsizetype(facets.size()), '\0');
    qToLittleEndian<quint32>(quint32(facets.size()), bytes.data() + 80);
    for (size_t t = 0; t < facets.size(); ++t)
        std::memcpy(bytes.data() + 84 + 50 * t + 12, facets[t].data(), 36);
    return bytes;
}

// Facets of a w x h grid of unit squares in a shuffled order, so that the first use of a
// corner can come late in the file and far from the others.
std::vector<Facet> shuffledGrid(int w, int h)
{
    std::vector<Facet> facets;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float x0 = float(x), x1 = float(x + 1), y0 = float(y), y1 = float(y + 1);
            const float z = float((x * 7 + y * 3) % 5);
            facets.push_back({x0, y0, z, x1, y0, z, x1, y1, z});
            facets.push_back({x0, y0, z, x1, y1, z, x0, y1, z});
        }
    }
    QRandomGenerator rng(5);
    std::shuffle(facets.begin(), facets.end(), rng);
    return facets;
}

// Every corner a position of its own.
std::vector<Facet> soup(int count)
{
    std::vector<Facet> facets;
    for (int t = 0; t < count; ++t) {
        const float b = float(t) * 3;
        facets.push_back({b, 0, 0, b + 1, 0, 0, b + 2, 1, 0});
    }
    return facets;
}

// First-use numbering done the plain way, one corner after the other.
libMesh::Mesh plainFirstUse(const std::vector<Facet> &facets)
{
    libMesh::Mesh mesh;
    std::map<std::array<uint32_t, 3>, uint32_t> seen;
    for (const Facet &f : facets) {
        for (int c = 0; c < 3; ++c) {
            std::array<uint32_t, 3> key;
            std::memcpy(key.data(), f.data() + 3 * c, 12);
            const auto [it, added] = seen.emplace(key, uint32_t(mesh.vertexCount()));
            if (added)
                mesh.vertices.insert(mesh.vertices.end(), f.begin() + 3 * c, f.begin() + 3 * c + 3);
            mesh.indices.push_back(it->second);
        }
    }
    return mesh;
}

} // namespace

class TestPrintFiles : public QObject
{
    Q_OBJECT

private slots:
    void stlReadBack_givesTheWrittenMesh()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tile.stl");
        const libMesh::Mesh written = tetrahedron();
        QVERIFY(writeBinarySTL(path, written.vertices, written.indices));

        libMesh::Mesh read;
        QString error;
        QVERIFY2(StlReader::readBinary(path, &read, &error), qPrintable(error));
        // Corners shared by several facets come back as one vertex each, in first-use order,
        // which for a mesh whose triangles use its vertices in order is the mesh itself.
        QCOMPARE(std::vector<float>(read.vertices.begin(), read.vertices.end()),
                 std::vector<float>(written.vertices.begin(), written.vertices.end()));
        QCOMPARE(std::vector<uint32_t>(read.indices.begin(), read.indices.end()),
                 std::vector<uint32_t>(written.indices.begin(), written.indices.end()));
    }

    // Read on several threads, the numbers are those of reading one corner after the other.
    void stlReadBack_numbersVerticesInFirstUseOrder_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("shuffled grid of 90k facets") << 0;
        QTest::newRow("soup: no shared corner (the table grows)") << 1;
        QTest::newRow("signed zeros stay apart") << 2;
    }

    void stlReadBack_numbersVerticesInFirstUseOrder()
    {
        QFETCH(int, which);
        std::vector<Facet> facets;
        if (which == 0)
            facets = shuffledGrid(300, 150);
        else if (which == 1)
            facets = soup(60000);
        else
            facets = {{0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f},
                      {-0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 1.f, 0.f, 0.f}};
        QTemporaryDir dir;
        const QString path = dir.filePath("tile.stl");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stlBytes(facets));
        file.close();

        libMesh::Mesh read;
        QString error;
        QVERIFY2(StlReader::readBinary(path, &read, &error), qPrintable(error));
        const libMesh::Mesh plain = plainFirstUse(facets);
        QCOMPARE(read.vertexCount(), plain.vertexCount());
        QVERIFY(std::vector<float>(read.vertices.begin(), read.vertices.end())
                == std::vector<float>(plain.vertices.begin(), plain.vertices.end()));
        QVERIFY(std::vector<uint32_t>(read.indices.begin(), read.indices.end())
                == std::vector<uint32_t>(plain.indices.begin(), plain.indices.end()));
        if (which == 2)
            QCOMPARE(read.vertexCount(), size_t(4));
    }

    void stlReadBack_refusesDamagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");

        QByteArray good(84 + 50, '\0');
        qToLittleEndian<quint32>(1, good.data() + 80);
        QByteArray truncated = good.left(84 + 20);
        QByteArray countTooHigh = good;
        qToLittleEndian<quint32>(2, countTooHigh.data() + 80);
        QByteArray notANumber = good;
        qToLittleEndian<quint32>(0x7FC00000u, notANumber.data() + 84 + 12); // NaN x
        QByteArray infinite = good;
        qToLittleEndian<quint32>(0x7F800000u, infinite.data() + 84 + 40); // +inf z

        QTest::newRow("shorter than a header") << QByteArray(40, 'x') << "not a binary STL";
        QTest::newRow("cut off in a facet") << truncated << "damaged";
        QTest::newRow("count above the facets") << countTooHigh << "counts 2 triangles";
        QTest::newRow("NaN coordinate") << notANumber << "not a number";
        QTest::newRow("infinite coordinate") << infinite << "not a number";
        // Bad facets in different chunks of the parallel read: the first is named.
        std::vector<Facet> many = soup(50000);
        many[30001][4] = std::numeric_limits<float>::quiet_NaN();
        many[45000][0] = std::numeric_limits<float>::infinity();
        QTest::newRow("first of two bad facets") << stlBytes(many)
                                                 << "triangle 30002 has a coordinate";
    }

    void stlReadBack_refusesDamagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.stl");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        libMesh::Mesh mesh = tetrahedron();
        QString error;
        QVERIFY(!StlReader::readBinary(path, &mesh, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(mesh.vertices.empty() && mesh.indices.empty());
    }

    void stlReadBack_missingFile()
    {
        libMesh::Mesh mesh;
        QString error;
        QVERIFY(!StlReader::readBinary(QStringLiteral("/nonexistent/tile.stl"), &mesh, &error));
        QVERIFY(error.contains("Cannot read"));
    }

    // The plug-in's own level of a pixel must be the host's, or a tile's swaps would miss
    // the levels its mesh has.
    void levelOfPixel_matchesTheHostsHeightMap()
    {
        const QList<QRgb> pixels{qRgba(0, 0, 0, 0),      qRgba(255, 255, 255, 127),
                                 qRgba(0, 0, 0, 128),    qRgb(255, 255, 255),
                                 qRgb(128, 128, 128),    qRgb(255, 0, 0),
                                 qRgb(0, 255, 0),        qRgb(0, 0, 255),
                                 qRgb(10, 200, 90),      qRgb(5, 5, 5)};
        for (int levels : {1, 2, 25, 256, 70000}) {
            for (QRgb p : pixels)
                QCOMPARE(PrintFiles::levelOfPixel(p, levels), HeightMap::levelFor(p, levels));
        }
        // Every grey step on the way up, where rounding halves decide.
        for (int v = 0; v < 256; ++v)
            QCOMPARE(PrintFiles::levelOfPixel(qRgb(v, v, v), 25),
                     HeightMap::levelFor(qRgb(v, v, v), 25));
    }

    // A tile's highest level, which decides its swaps, is the highest of its pixels' levels:
    // transparent pixels count for nothing, however bright.
    void maxLevelOf_isTheHighestPixelLevel_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QRect>("rect");
        QImage noisy(37, 23, QImage::Format_ARGB32);
        QRandomGenerator rng(7);
        for (int y = 0; y < noisy.height(); ++y)
            for (int x = 0; x < noisy.width(); ++x)
                noisy.setPixel(x, y, rng.generate() | (x % 3 ? 0xFF000000u : 0u));
        QImage dim(20, 10, QImage::Format_ARGB32);
        dim.fill(qRgb(40, 40, 40));
        dim.setPixel(3, 4, qRgba(255, 255, 255, 127)); // bright but transparent
        dim.setPixel(9, 9, qRgba(90, 90, 90, 128));
        QImage clear(8, 8, QImage::Format_ARGB32);
        clear.fill(qRgba(255, 255, 255, 0));
        QTest::newRow("noisy, whole") << noisy << noisy.rect();
        QTest::newRow("noisy, reaching past it") << noisy << QRect(20, 5, 40, 40);
        QTest::newRow("noisy as RGB32") << noisy.convertToFormat(QImage::Format_RGB32)
                                        << QRect(2, 3, 17, 11);
        QTest::newRow("noisy as grey") << noisy.convertToFormat(QImage::Format_Grayscale8)
                                       << QRect(0, 0, 30, 20);
        QTest::newRow("dim with a bright hole") << dim << dim.rect();
        QTest::newRow("transparent") << clear << clear.rect();
    }

    void maxLevelOf_isTheHighestPixelLevel()
    {
        QFETCH(QImage, image);
        QFETCH(QRect, rect);
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        const QRect inside = rect.intersected(image.rect());
        for (int levels : {1, 2, 7, 25, 65535}) {
            int expected = 0;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    expected = std::max(expected, PrintFiles::levelOfPixel(argb.pixel(x, y), levels));
            QCOMPARE(PrintFiles::maxLevelOf(image, rect, levels), expected);
        }
    }

    void highestLevelAndMaterial()
    {
        const std::shared_ptr<HeightMap> map = gradientMap();
        QCOMPARE(PrintFiles::highestLevel(*map), map->maxLevel());
        QVERIFY(PrintFiles::hasMaterial(*map));
        const HeightMap empty;
        QCOMPARE(PrintFiles::highestLevel(empty), 0);
        QVERIFY(!PrintFiles::hasMaterial(empty));
        const HeightMap transparent(2, 1, {0, 0}, ReliefSettings());
        QVERIFY(!PrintFiles::hasMaterial(transparent));
    }

    // Which list an export takes: the project's own, else the host's (asked by name), else
    // four default shades spread over the relief.
    void coloursOf_choosesTheFilaments()
    {
        FilamentHost host;
        host.map = gradientMap();
        host.filamentList = {filament("Ink", "#111111", 1), filament("Paper", "#eeeeee", 9)};
        const QList<Filament> project{{QStringLiteral("Mine"), QStringLiteral("#123456"), 1}};

        QCOMPARE(PrintFiles::coloursOf(host, project).filaments, project);

        const QList<Filament> fromHost = PrintFiles::coloursOf(host).filaments;
        QCOMPARE(fromHost.size(), 2);
        QCOMPARE(fromHost[1].name, QStringLiteral("Paper"));
        QCOMPARE(fromHost[1].color, QStringLiteral("#EEEEEE"));
        QCOMPARE(fromHost[1].startLevel, 9);

        const QList<Filament> defaults = Filaments::defaults(host.map.get(), 25);
        // A list the relief cannot have (a start above its 25 levels) is not the host's.
        host.filamentList = {filament("Ink", "#111111", 1), filament("Sky", "#0000FF", 40)};
        QCOMPARE(PrintFiles::coloursOf(host).filaments, defaults);
        host.filamentList.clear();
        QCOMPARE(PrintFiles::coloursOf(host).filaments, defaults);

        PlainHost plain;
        plain.map = host.map;
        QCOMPARE(PrintFiles::coloursOf(plain).filaments, defaults);
        QVERIFY(PrintFiles::hostFilaments(plain, 25).isEmpty());

        // Not a QObject at all: no operation to find.
        StubHost stub;
        QVERIFY(PrintFiles::hostFilaments(stub, 25).isEmpty());
        QCOMPARE(PrintFiles::coloursOf(stub).filaments.first().startLevel, 1);
    }
};

QTEST_GUILESS_MAIN(TestPrintFiles)
#include "tst_printfiles.moc"
