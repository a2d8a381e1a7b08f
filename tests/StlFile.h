#pragma once

// A binary STL read back for checks: header, count, facets, and the edge test that tells a
// closed, consistently oriented solid.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

struct StlFile
{
    bool ok = false;  ///< the file's size matches its facet count
    QByteArray header;
    quint32 count = 0;
    qint64 size = 0;
    std::vector<std::array<float, 12>> facets; ///< normal, then the three corners

    float minOf(int axis) const
    {
        float v = std::numeric_limits<float>::max();
        for (const auto &f : facets)
            for (int i = 3 + axis; i < 12; i += 3)
                v = std::min(v, f[size_t(i)]);
        return v;
    }
    float maxOf(int axis) const
    {
        float v = std::numeric_limits<float>::lowest();
        for (const auto &f : facets)
            for (int i = 3 + axis; i < 12; i += 3)
                v = std::max(v, f[size_t(i)]);
        return v;
    }
    /// Heights of the corners lying on the plane x = `x`, ascending, each once.
    QList<float> zAtX(float x) const
    {
        QList<float> zs;
        for (const auto &f : facets)
            for (int i = 3; i < 12; i += 3)
                if (qAbs(f[size_t(i)] - x) < 1e-4f)
                    zs.append(f[size_t(i) + 2]);
        std::sort(zs.begin(), zs.end());
        zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
        return zs;
    }
};

inline StlFile readStl(const QString &path)
{
    StlFile stl;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return stl;
    const QByteArray data = f.readAll();
    stl.size = data.size();
    if (data.size() < 84)
        return stl;
    stl.header = data.left(80);
    stl.count = qFromLittleEndian<quint32>(data.constData() + 80);
    for (qint64 off = 84; off + 50 <= data.size(); off += 50) {
        std::array<float, 12> facet;
        for (int k = 0; k < 12; ++k) {
            const quint32 bits = qFromLittleEndian<quint32>(data.constData() + off + 4 * k);
            std::memcpy(&facet[size_t(k)], &bits, 4);
        }
        stl.facets.push_back(facet);
    }
    stl.ok = stl.size == 84 + 50 * qint64(stl.count);
    return stl;
}

/// Empty when every directed edge (by corner position) is matched by as many edges running
/// the other way — exactly one each where `strict`, i.e. no two surfaces touch — and the file
/// has facets; otherwise what is wrong.
inline QString edgeProblems(const StlFile &stl, bool strict = true)
{
    if (stl.facets.empty())
        return QStringLiteral("no facets");
    using Point = std::tuple<float, float, float>;
    std::map<std::pair<Point, Point>, int> edges;
    for (const auto &f : stl.facets) {
        const Point p[3] = {{f[3], f[4], f[5]}, {f[6], f[7], f[8]}, {f[9], f[10], f[11]}};
        for (int i = 0; i < 3; ++i)
            ++edges[{p[i], p[(i + 1) % 3]}];
    }
    for (const auto &[edge, n] : edges) {
        const auto back = edges.find({edge.second, edge.first});
        const int m = back == edges.end() ? 0 : back->second;
        if (n != m || (strict && n != 1))
            return QStringLiteral("edge used %1 times, reverse %2 times").arg(n).arg(m);
    }
    return QString();
}
