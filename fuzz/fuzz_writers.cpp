// The swap list and the 3MF package fed hostile names: a name the filament list accepts is
// written, read back and found unchanged (in the swap list, quoted before a formula start);
// one it refuses never reaches a file.
#include "FuzzCommon.h"

#include <QFile>
#include <QTemporaryDir>

#include "export/PrintFiles.h"
#include "printfiles/Filaments.h"
#include "printfiles/ThreeMfWriter.h"
#include "tests/ThreeMfFile.h"

namespace {

// The CSV's fields, quotes undone.
QStringList csvFields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted && c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == c) {
            field += c;
            ++i;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(',') && !quoted) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    return fields << field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzApplication();
    // The input is UTF-16 text, so that lone surrogates and every other code unit arrive.
    const QString name = QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
    Filament f;
    f.name = name;
    f.color = QStringLiteral("#808080");
    f.startLevel = 2;
    Filament base;
    base.name = QStringLiteral("Base");
    base.color = QStringLiteral("#101010");
    const QList<Filament> list{base, f};
    QString error;
    if (!Filaments::validate(list, 25, &error))
        return 0;

    static QTemporaryDir dir;
    // The swap list: one line per swap, the name in its fourth field. Names with line breaks
    // are quoted, so the whole file is read as CSV.
    PrintFiles::TileSwaps tile;
    tile.name = QStringLiteral("T_Row_1_Col_1");
    tile.maxLevel = 25;
    tile.swaps = Filaments::swaps(list, 0.6, 0.08, 25);
    FUZZ_CHECK(tile.swaps.size() == 1);
    const QString csvPath = dir.filePath(QStringLiteral("Swaps.csv"));
    FUZZ_CHECK(PrintFiles::writeSwapsCsv(csvPath, {tile}, &error));
    QFile csv(csvPath);
    FUZZ_CHECK(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    const QString row = text.section(QLatin1Char('\n'), 1).chopped(1);
    const QStringList fields = csvFields(row);
    // A name a spreadsheet would take for a formula is kept as text: a quote goes before it.
    QString expected = name;
    if (!name.isEmpty() && QStringLiteral("=+-@\t\r").contains(name.front()))
        expected.prepend(QLatin1Char('\''));
    FUZZ_CHECK(fields.size() == 5 && fields[3] == expected);

    // The package: its XML parts parse, and the change carries the name.
    libMesh::Mesh mesh;
    mesh.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    mesh.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    const QString package = dir.filePath(QStringLiteral("t.3mf"));
    ThreeMf::MeshRef ref{&mesh.vertices, &mesh.indices};
    const ThreeMf::ColourChange change{0.68, f.color, name};
    FUZZ_CHECK(ThreeMf::writePart(package, ref, name, {change}, ThreeMf::PrintSetup(), &error));
    const ThreeMfFile file = readThreeMf(package);
    FUZZ_CHECK(file.ok);
    for (auto it = file.entries.cbegin(); it != file.entries.cend(); ++it) {
        if (!it.key().endsWith(QLatin1String(".xml")) && !it.key().endsWith(QLatin1String(".model"))
            && !it.key().endsWith(QLatin1String(".rels")))
            continue;
        QXmlStreamReader xml(it.value());
        while (!xml.atEnd())
            xml.readNext();
        FUZZ_CHECK(!xml.hasError());
    }
    return 0;
}
