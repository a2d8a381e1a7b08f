#include "printfiles/UndersideLabel.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace UndersideLabel {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, K>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<int, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
// Constraints never cross: the outline of the replaced bottom and the recesses lie apart.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<
    K, Tds, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Point = K::Point_2;

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

uint64_t edgeKey(uint32_t a, uint32_t b)
{
    return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
}

struct Box
{
    double x0, y0, x1, y1;
};

// Whether the triangle (2D) and the box overlap (separating axes: the box's two and the
// triangle's three).
bool overlaps(const double *p, const double *q, const double *r, const Box &box)
{
    if (std::max({p[0], q[0], r[0]}) < box.x0 || std::min({p[0], q[0], r[0]}) > box.x1
        || std::max({p[1], q[1], r[1]}) < box.y0 || std::min({p[1], q[1], r[1]}) > box.y1)
        return false;
    const double *v[3] = {p, q, r};
    const double area = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
    const double corners[4][2] = {{box.x0, box.y0}, {box.x1, box.y0}, {box.x1, box.y1},
                                  {box.x0, box.y1}};
    for (int e = 0; e < 3; ++e) {
        const double *a = v[e], *b = v[(e + 1) % 3];
        bool allOutside = true;
        for (const auto &c : corners) {
            const double side = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (side * area >= 0) {
                allOutside = false;
                break;
            }
        }
        if (allOutside)
            return false;
    }
    return true;
}

} // namespace

bool deboss(libMesh::Mesh &mesh, const Label &label, QString *error)
{
    if (!label.placed || label.cols <= 0 || label.rows <= 0)
        return fail(error, QStringLiteral("there is no label to cut"));
    if (!(label.dotMm > 0) || !(label.depthMm > 0))
        return fail(error, QStringLiteral("the label has no size or depth"));
    const size_t vertexCount = mesh.vertexCount();
    const size_t triangleCount = mesh.triangleCount();
    if (triangleCount == 0)
        return fail(error, QStringLiteral("the mesh is empty"));
    const float *v = mesh.vertices.data();
    float zMin = std::numeric_limits<float>::max();
    for (size_t i = 0; i < vertexCount; ++i)
        zMin = std::min(zMin, v[3 * i + 2]);

    const double width = label.cols * label.dotMm, height = label.rows * label.dotMm;
    // The bottom triangles a little beyond the label are replaced, so that the label's outline
    // keeps clear of the outline of what is replaced.
    const double pad = 0.25 * label.dotMm;
    const Box box{label.leftMm - pad, label.topMm - height - pad, label.leftMm + width + pad,
                  label.topMm + pad};

    // One byte per vertex: whether it lies on the bottom (cheaper to look up than the float).
    std::vector<uint8_t> low(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i)
        low[i] = v[3 * i + 2] == zMin;
    std::vector<uint8_t> replaced(triangleCount, 0);
    std::unordered_set<uint64_t> inner; // directed edges of replaced triangles
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    const uint32_t *ix = mesh.indices.data();
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t a = ix[3 * t], b = ix[3 * t + 1], c = ix[3 * t + 2];
        if (!low[a] || !low[b] || !low[c])
            continue;
        const double p[2] = {v[3 * a], v[3 * a + 1]}, q[2] = {v[3 * b], v[3 * b + 1]},
                     r[2] = {v[3 * c], v[3 * c + 1]};
        const double area = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
        if (!(area < 0) || !overlaps(p, q, r, box))
            continue; // not facing down, or away from the label
        replaced[t] = 1;
        for (const auto &[x, y] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
            edges.emplace_back(x, y);
            inner.insert((uint64_t(x) << 32) | y);
        }
    }
    if (edges.empty())
        return fail(error, QStringLiteral("the label is not on the tile's bottom"));

    // The outline of the replaced patch: its edges that no other replaced triangle shares.
    Cdt cdt;
    std::unordered_map<uint32_t, Cdt::Vertex_handle> handles;
    std::unordered_set<uint64_t> outline;
    const auto handle = [&](uint32_t i) {
        auto it = handles.find(i);
        if (it != handles.end())
            return it->second;
        Cdt::Vertex_handle h = cdt.insert(Point(v[3 * i], v[3 * i + 1]));
        h->info() = i;
        handles.emplace(i, h);
        return h;
    };
    // The label's corners: new vertices, on the bottom and (for recesses) at the recess floor.
    const uint32_t firstNew = uint32_t(vertexCount);
    std::vector<float> added;
    std::vector<uint32_t> shallow(size_t(label.cols + 1) * size_t(label.rows + 1),
                                  std::numeric_limits<uint32_t>::max());
    std::unordered_map<uint32_t, uint32_t> deep;
    const float zDeep = float(double(zMin) + label.depthMm);
    const auto corner = [&](int c, int r) {
        uint32_t &id = shallow[size_t(r) * size_t(label.cols + 1) + size_t(c)];
        if (id == std::numeric_limits<uint32_t>::max()) {
            const float x = float(label.leftMm + c * label.dotMm);
            const float y = float(label.topMm - r * label.dotMm);
            id = firstNew + uint32_t(added.size() / 3);
            added.insert(added.end(), {x, y, zMin});
            const uint32_t d = firstNew + uint32_t(added.size() / 3);
            added.insert(added.end(), {x, y, zDeep});
            deep.emplace(id, d);
            Cdt::Vertex_handle h = cdt.insert(Point(x, y));
            h->info() = id;
            handles.emplace(id, h);
        }
        return id;
    };

    try {
        for (const auto &[a, b] : edges) {
            if (inner.count((uint64_t(b) << 32) | a))
                continue;
            outline.insert(edgeKey(a, b));
            cdt.insert_constraint(handle(a), handle(b));
        }
        // Recess outlines, one dot side at a time so that every corner stays a vertex.
        // Walls: each side between a recessed dot and a flush one, facing into the recess.
        for (int r = 0; r <= label.rows; ++r) {
            for (int c = 0; c <= label.cols; ++c) {
                if (c < label.cols && label.recessed(c, r) != label.recessed(c, r - 1))
                    cdt.insert_constraint(handles[corner(c, r)], handles[corner(c + 1, r)]);
                if (r < label.rows && label.recessed(c, r) != label.recessed(c - 1, r))
                    cdt.insert_constraint(handles[corner(c, r)], handles[corner(c, r + 1)]);
            }
        }
    } catch (const std::exception &e) {
        return fail(error, QStringLiteral("the label's outline crosses the tile's: %1")
                               .arg(QString::fromUtf8(e.what())));
    }
    if (cdt.number_of_vertices() != handles.size())
        return fail(error, QStringLiteral("the label meets the mesh's vertices"));

    // Inside the patch: faces reached from outside across an odd number of its outline's edges.
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f)
        f->info() = -1;
    std::vector<Cdt::Face_handle> stack{cdt.infinite_face()};
    cdt.infinite_face()->info() = 0;
    while (!stack.empty()) {
        const Cdt::Face_handle f = stack.back();
        stack.pop_back();
        for (int i = 0; i < 3; ++i) {
            const Cdt::Face_handle n = f->neighbor(i);
            if (n->info() != -1)
                continue;
            const Cdt::Vertex_handle a = f->vertex(Cdt::cw(i)), b = f->vertex(Cdt::ccw(i));
            const bool crosses = !cdt.is_infinite(a) && !cdt.is_infinite(b)
                && a->info() < firstNew && b->info() < firstNew
                && outline.count(edgeKey(a->info(), b->info()));
            n->info() = crosses ? 1 - f->info() : f->info();
            stack.push_back(n);
        }
    }

    // The new triangles first, so that a refusal below leaves the mesh as it was.
    std::vector<uint32_t> indices;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        const Point c = CGAL::centroid(f->vertex(0)->point(), f->vertex(1)->point(),
                                       f->vertex(2)->point());
        const int col = int(std::floor((c.x() - label.leftMm) / label.dotMm));
        const int row = int(std::floor((label.topMm - c.y()) / label.dotMm));
        const bool recess = label.recessed(col, row);
        if (f->info() != 1) {
            if (recess)
                return fail(error, QStringLiteral("the label is not wholly on the tile's bottom"));
            continue;
        }
        uint32_t id[3];
        for (int k = 0; k < 3; ++k) {
            id[k] = f->vertex(k)->info();
            if (recess) {
                const auto it = deep.find(id[k]);
                if (it == deep.end())
                    return fail(error, QStringLiteral("a recess reaches the tile's outline"));
                id[k] = it->second;
            }
        }
        // Counter-clockwise from above; the bottom and the recess floors face down.
        indices.insert(indices.end(), {id[0], id[2], id[1]});
    }
    for (int r = 0; r <= label.rows; ++r) {
        for (int c = 0; c <= label.cols; ++c) {
            // Side from corner a to b with the recessed dot on its left (seen from above).
            const auto wall = [&](uint32_t a, uint32_t b) {
                const uint32_t ad = deep[a], bd = deep[b];
                indices.insert(indices.end(), {a, ad, bd, a, bd, b});
            };
            if (c < label.cols && label.recessed(c, r) != label.recessed(c, r - 1)) {
                const uint32_t a = corner(c, r), b = corner(c + 1, r);
                // Dot (c, r) lies below the line (smaller y); walking +x it is on the right.
                if (label.recessed(c, r))
                    wall(b, a);
                else
                    wall(a, b);
            }
            if (r < label.rows && label.recessed(c, r) != label.recessed(c - 1, r)) {
                const uint32_t a = corner(c, r), b = corner(c, r + 1);
                // Walking from a down to b (-y), dot (c, r) to the right of the line is on
                // the left.
                if (label.recessed(c, r))
                    wall(a, b);
                else
                    wall(b, a);
            }
        }
    }
    // The replaced triangles leave, the others keep their order (moved down in place: the
    // relief's arrays are large, the patch is small).
    uint32_t *out = mesh.indices.data();
    size_t kept = 0;
    for (size_t t = 0; t < triangleCount; ++t) {
        if (replaced[t])
            continue;
        if (kept != t) {
            out[3 * kept] = out[3 * t];
            out[3 * kept + 1] = out[3 * t + 1];
            out[3 * kept + 2] = out[3 * t + 2];
        }
        ++kept;
    }
    mesh.indices.resize(3 * kept);
    mesh.indices.insert(mesh.indices.end(), indices.begin(), indices.end());
    mesh.vertices.insert(mesh.vertices.end(), added.begin(), added.end());
    return true;
}

} // namespace UndersideLabel
