/*
 * Builds a box spanning x0..x1, y0..y1 and z 0..height as eight corners and twelve triangles.
 */
#pragma once

// A closed box mesh, counter-clockwise from outside, for the 3MF tests.

#include <cstdint>

#include "host/Mesh.h"

inline libMesh::Mesh box(float x0, float y0, float x1, float y1, float height)
{
    libMesh::Mesh mesh;
    const float xs[2] = {x0, x1}, ys[2] = {y0, y1}, zs[2] = {0.0f, height};
    // Bits 0, 1 and 2 of k pick x, y and z; k = 5 gives (x1, y0, height).
    for (int k = 0; k < 8; ++k) {
        mesh.vertices.push_back(xs[k & 1]);
        mesh.vertices.push_back(ys[(k >> 1) & 1]);
        mesh.vertices.push_back(zs[(k >> 2) & 1]);
    }
    // Triangles come in pairs: bottom, top, then the y0, y1, x0 and x1 sides.
    const uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                   {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
                                   {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto &f : faces)
        mesh.indices.insert(mesh.indices.end(), {f[0], f[1], f[2]});
    return mesh;
}
