/*
 * Reads a 3MF package back for checks. readThreeMf opens the zip with libzip's consistency check
 * and reads every entry to its end, so a bad CRC or short read stops it with ok false and an
 * error. It then streams 3D/3dmodel.model and fills objects, build-item transforms, unit and
 * namespace; vertex and triangle elements go to the object opened last. asStl turns one object
 * into StlFile facets, optionally moved by a build item's translation. xmlElements lists any
 * element's attributes from an entry, and readWithLib3mf, built only with GRANDLOOM_HAVE_LIB3MF,
 * reads the first mesh object through lib3mf for comparison.
 */
#pragma once

// A 3MF package read back for checks with libzip (which also checks every entry's CRC) and
// QXmlStreamReader: its entries, and the model's objects, build items and meshes.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <zip.h>

#include <array>
#include <vector>

#include "StlFile.h"

struct ThreeMfObject
{
    // Taken from the "id" attribute; 0 when it is missing or not a number.
    int id = 0;
    QString name;
    // Flat x, y, z triples: vertex n starts at index 3n.
    std::vector<float> vertices;
    // Triples of vertex numbers, one triple per triangle, indexing vertices as above.
    std::vector<uint32_t> indices;
};

struct ThreeMfFile
{
    // Set only after every entry was read and the model XML parsed without error; entries read
    // before a failure stay filled.
    bool ok = false;
    QString error;
    QMap<QString, QByteArray> entries;
    // True for entries stored with deflate compression.
    QMap<QString, bool> deflated;
    QList<ThreeMfObject> objects;
    QStringList transforms; ///< build items' transforms, in order
    // Empty when the model element has no unit attribute.
    QString unit;
    QString modelNamespace;

    /// The object's triangles as STL facets, moved by the translation of build item `item`.
    StlFile asStl(int object, int item = -1) const
    {
        StlFile stl;
        const ThreeMfObject &o = objects[object];
        // No translation when item is negative.
        float t[3] = {0, 0, 0};
        if (item >= 0) {
            // A 3MF transform is 12 numbers, a 3x3 matrix followed by the translation, so fields 9
            // to 11 are x, y and z; the matrix part is not applied. The string must hold at least
            // 12 space-separated fields.
            const QStringList m = transforms[item].split(QLatin1Char(' '));
            for (int k = 0; k < 3; ++k)
                t[k] = m[9 + k].toFloat();
        }
        // A trailing incomplete triple of indices gives no facet.
        for (size_t i = 0; i + 2 < o.indices.size(); i += 3) {
            // Slots 0 to 2, the facet normal, stay zero; corner c's coordinate k goes to 3 + 3c +
            // k, e.g. corner 1's z to slot 8.
            std::array<float, 12> f{};
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    f[size_t(3 + 3 * c + k)] = o.vertices[3 * o.indices[i + size_t(c)]
                                                          + size_t(k)] + t[k];
            stl.facets.push_back(f);
        }
        // Count mirrors the facets built, as an STL header would state it.
        stl.count = quint32(stl.facets.size());
        stl.ok = true;
        return stl;
    }
};

inline ThreeMfFile readThreeMf(const QString &path)
{
    ThreeMfFile file;
    int code = 0;
    // On failure libzip's error code lands in code and is reported in the message.
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS,
                          &code);
    if (!zip) {
        file.error = QStringLiteral("cannot open as zip (%1)").arg(code);
        return file;
    }
    const zip_int64_t n = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(zip, zip_uint64_t(i), 0, &st);
        zip_file_t *entry = zip_fopen_index(zip, zip_uint64_t(i), 0);
        QByteArray data;
        // The buffer is sized to the entry's uncompressed size so one read can take it all.
        data.resize(qsizetype(st.size));
        // -1 when the entry could not be opened, which fails the check below.
        const zip_int64_t got = entry ? zip_fread(entry, data.data(), st.size) : -1;
        // Reading to the end makes libzip compare the CRC; a mismatch fails the read.
        char extra = 0;
        const zip_int64_t more = entry ? zip_fread(entry, &extra, 1) : -1;
        if (entry)
            zip_fclose(entry);
        // Fails on a short read, on any byte past the stated size, or on a read error; the archive
        // is closed before returning.
        if (got != zip_int64_t(st.size) || more != 0) {
            file.error = QStringLiteral("cannot read %1").arg(QString::fromUtf8(st.name));
            zip_close(zip);
            return file;
        }
        // An entry name seen twice keeps the later data.
        file.entries.insert(QString::fromUtf8(st.name), data);
        file.deflated.insert(QString::fromUtf8(st.name), st.comp_method == ZIP_CM_DEFLATE);
    }
    zip_close(zip);

    QXmlStreamReader xml(file.entries.value(QStringLiteral("3D/3dmodel.model")));
    // Retaken after each append, since appending to the QList can move its elements; vertex and
    // triangle elements before any object are skipped.
    ThreeMfObject *object = nullptr;
    while (!xml.atEnd()) {
        // Only start elements carry the data read here; text, end tags and the rest are passed
        // over.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        // Only the local name is compared, so these elements match in any namespace.
        const QStringView name = xml.name();
        if (name == QLatin1String("model")) {
            file.unit = a.value(QStringLiteral("unit")).toString();
            file.modelNamespace = xml.namespaceUri().toString();
        } else if (name == QLatin1String("object")) {
            file.objects.append(ThreeMfObject());
            object = &file.objects.last();
            object->id = a.value(QStringLiteral("id")).toInt();
            object->name = a.value(QStringLiteral("name")).toString();
        } else if (name == QLatin1String("vertex") && object) {
            // A missing coordinate reads as 0.
            for (const char *k : {"x", "y", "z"})
                object->vertices.push_back(a.value(QLatin1String(k)).toFloat());
        } else if (name == QLatin1String("triangle") && object) {
            // A missing or non-numeric index reads as 0.
            for (const char *k : {"v1", "v2", "v3"})
                object->indices.push_back(a.value(QLatin1String(k)).toUInt());
        } else if (name == QLatin1String("item")) {
            // An item without a transform adds an empty string, keeping positions aligned with the
            // build items.
            file.transforms.append(a.value(QStringLiteral("transform")).toString());
        }
    }
    // Objects and transforms gathered before the error remain, but ok stays false.
    if (xml.hasError()) {
        file.error = QStringLiteral("model XML: %1").arg(xml.errorString());
        return file;
    }
    file.ok = true;
    return file;
}

/// The attributes of every `element` in an XML entry, in order.
inline QList<QMap<QString, QString>> xmlElements(const QByteArray &xmlText, const QString &element)
{
    QList<QMap<QString, QString>> list;
    QXmlStreamReader xml(xmlText);
    while (!xml.atEnd()) {
        // Matched by local name, so a prefixed element with that name counts too.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == element) {
            QMap<QString, QString> attributes;
            // An attribute name repeated across namespaces keeps the last value.
            for (const QXmlStreamAttribute &a : xml.attributes())
                attributes.insert(a.name().toString(), a.value().toString());
            list.append(attributes);
        }
    }
    return list;
}

#ifdef GRANDLOOM_HAVE_LIB3MF
#include <Model/COM/NMR_DLLInterfaces.h>

/// The first mesh object of a 3MF as Debian's lib3mf reads it.
inline bool readWithLib3mf(const QString &path, ThreeMfObject *object, QString *problem)
{
    using namespace NMR;
    PLib3MFModel *model = nullptr;
    if (lib3mf_createmodel(&model) != LIB3MF_OK) {
        *problem = QStringLiteral("lib3mf: cannot create a model");
        return false;
    }
    PLib3MFModelReader *reader = nullptr;
    // The short-circuit skips reading the file when no 3MF reader could be had.
    bool ok = lib3mf_model_queryreader(model, "3mf", &reader) == LIB3MF_OK
        && lib3mf_reader_readfromfileutf8(reader, QFile::encodeName(path).constData())
            == LIB3MF_OK;
    if (!ok)
        *problem = QStringLiteral("lib3mf cannot read %1").arg(path);
    PLib3MFModelResourceIterator *iterator = nullptr;
    BOOL more = false;
    // Only the first mesh object from the iterator is read; the others are ignored.
    if (ok && lib3mf_model_getmeshobjects(model, &iterator) == LIB3MF_OK
        && lib3mf_resourceiterator_movenext(iterator, &more) == LIB3MF_OK && more) {
        PLib3MFModelResource *resource = nullptr;
        lib3mf_resourceiterator_getcurrent(iterator, &resource);
        DWORD vertices = 0, triangles = 0;
        lib3mf_meshobject_getvertexcount(resource, &vertices);
        lib3mf_meshobject_gettrianglecount(resource, &triangles);
        // Buffers sized from the counts just read, so the get calls below fill them whole.
        std::vector<MODELMESHVERTEX> v(vertices);
        std::vector<MODELMESHTRIANGLE> t(triangles);
        lib3mf_meshobject_getvertices(resource, v.data(), vertices, nullptr);
        lib3mf_meshobject_gettriangleindices(resource, t.data(), triangles, nullptr);
        for (const MODELMESHVERTEX &p : v)
            object->vertices.insert(object->vertices.end(),
                                    {p.m_fPosition[0], p.m_fPosition[1], p.m_fPosition[2]});
        for (const MODELMESHTRIANGLE &i : t)
            object->indices.insert(object->indices.end(),
                                   {i.m_nIndices[0], i.m_nIndices[1], i.m_nIndices[2]});
        lib3mf_release(resource);
    } else if (ok) {
        ok = false;
        *problem = QStringLiteral("lib3mf finds no mesh object");
    }
    // Iterator and reader are released only if they were created; the model is released on every
    // path.
    if (iterator)
        lib3mf_release(iterator);
    if (reader)
        lib3mf_release(reader);
    lib3mf_release(model);
    return ok;
}
#endif
