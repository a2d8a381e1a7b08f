#pragma once

// Checks on a mesh made in memory: its volume and whether it is a closed, consistently
// oriented solid as an STL reader would see it.

#include <QString>

#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "host/Mesh.h"

namespace MeshChecks {

inline std::array<double, 3> at(const libMesh::Mesh &m, uint32_t i)
{
    return {m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]};
}

inline double signedVolume(const libMesh::Mesh &m)
{
    double volume = 0;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const auto a = at(m, m.indices[3 * t]), b = at(m, m.indices[3 * t + 1]),
                   c = at(m, m.indices[3 * t + 2]);
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
                   + a[2] * (b[0] * c[1] - b[1] * c[0]))
                / 6.0;
    }
    return volume;
}

// Closed, oriented and 2-manifold as an STL reader sees it (vertices by position): every
// directed edge once and its reverse once, no degenerate facet.
inline QString edgeProblems(const libMesh::Mesh &m)
{
    using Key = std::array<float, 3>;
    std::map<std::pair<Key, Key>, int> edges;
    const auto key = [&m](uint32_t i) {
        return Key{m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]};
    };
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const auto a = at(m, m.indices[3 * t]), b = at(m, m.indices[3 * t + 1]),
                   c = at(m, m.indices[3 * t + 2]);
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        if (std::sqrt(nx * nx + ny * ny + nz * nz) < 1e-12)
            return QStringLiteral("degenerate facet %1").arg(t);
        for (int e = 0; e < 3; ++e) {
            if (++edges[{key(m.indices[3 * t + e]), key(m.indices[3 * t + (e + 1) % 3])}] > 1)
                return QStringLiteral("directed edge used twice (facet %1)").arg(t);
        }
    }
    for (const auto &[edge, uses] : edges) {
        if (!edges.count({edge.second, edge.first}))
            return QStringLiteral("edge without its reverse");
    }
    return {};
}

} // namespace MeshChecks
