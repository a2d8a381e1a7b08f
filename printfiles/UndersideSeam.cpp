#include "printfiles/SeamKeys.h"
#include "printfiles/UndersideMeshing.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

// Slots open at a tile's edge: unlike a recess inside the bottom face, a slot takes a piece
// out of the side wall as well. The bottom triangles around the slots and the wall triangles
// around their openings are replaced by constrained triangulations of the same outlines with
// the slots in them; the two meet at the bottom edge of the wall, split at the same new
// vertices, so that the mesh stays closed.
namespace SeamKeys {

namespace {

using namespace UndersideMeshing;

constexpr float kPadMm = 0.5f;       // triangles this near a slot are replaced
constexpr double kEdgeSnapMm = 0.05; // how far the mesh's edge may lie from the slot's

uint64_t directed(uint32_t a, uint32_t b)
{
    return (uint64_t(a) << 32) | b;
}

// A slot as the cut handles it: its outline rounded to floats, the opening's two corners on
// the mesh's own edge coordinate.
struct Prepared
{
    UndersideCut::Outline outline;
    int axis = 0;        // the coordinate that is constant on the wall: 0 x, 1 y
    int outward = 1;     // the wall's normal along that axis
    size_t open = 0;     // the opening runs from outline[open] to outline[open + 1]
    float edge = 0;      // the wall's coordinate, as the mesh has it
    float zTop = 0;      // the slot's roof
    Box box{};           // around the outline, padded
    double lo = 0, hi = 0; // the opening along the wall
    int plane = -1;
    uint32_t v0 = 0, v1 = 0; // bottom vertices at lo and hi
};

// Appends `values` to a mesh array, with room for what the label and pockets cut next adds.
template<class Array, class Values>
void appendTo(Array &array, const Values &values)
{
    const size_t size = array.size();
    growBy(array, values.size(), size / 64);
    std::copy(values.begin(), values.end(), array.data() + size);
}

} // namespace

bool cut(libMesh::Mesh &mesh, const std::vector<Slot> &slotList, CutResult *result,
         QString *error)
{
    if (result)
        *result = {};
    if (slotList.empty())
        return true;

    const size_t vertexCount = mesh.vertexCount(), triangleCount = mesh.triangleCount();
    if (triangleCount == 0)
        return fail(error, QStringLiteral("the mesh is empty"));
    const float *v = mesh.vertices.data();
    const uint32_t *ix = mesh.indices.data();

    // The bottom: the lowest z.
    float zMin = std::numeric_limits<float>::max();
    {
        const size_t workers = workersFor(vertexCount);
        std::vector<float> mins(workers, zMin);
        onThreads(workers, [&](size_t w) {
            float m = mins[w];
            for (size_t i = vertexCount * w / workers; i < vertexCount * (w + 1) / workers; ++i)
                m = std::min(m, v[3 * i + 2]);
            mins[w] = m;
        });
        zMin = *std::min_element(mins.begin(), mins.end());
    }

    std::vector<Prepared> prepared;
    for (const Slot &slot : slotList) {
        Prepared p;
        p.axis = slot.edge == Slot::Edge::Left || slot.edge == Slot::Edge::Right ? 0 : 1;
        p.outward = slot.edge == Slot::Edge::Right || slot.edge == Slot::Edge::Above ? 1 : -1;
        if (slot.outline.size() < 3 || !(slot.depthMm > 0) || !std::isfinite(slot.edgeMm))
            return fail(error, QStringLiteral("a slot has no outline or depth"));
        for (const auto &q : slot.outline) {
            if (!std::isfinite(q[0]) || !std::isfinite(q[1]))
                return fail(error, QStringLiteral("a slot has no outline or depth"));
            p.outline.push_back({double(float(q[0])), double(float(q[1]))});
        }
        if (UndersideCut::floatArea(p.outline) <= 0)
            return fail(error, QStringLiteral("a slot's outline is not counter-clockwise"));
        // The opening: the one side whose two corners lie on the edge.
        int onEdge = 0;
        const size_t n = p.outline.size();
        for (size_t i = 0; i < n; ++i) {
            const bool a = slot.outline[i][size_t(p.axis)] == slot.edgeMm;
            const bool b = slot.outline[(i + 1) % n][size_t(p.axis)] == slot.edgeMm;
            onEdge += a ? 1 : 0;
            if (a && b)
                p.open = i;
        }
        if (onEdge != 2
            || slot.outline[(p.open + 1) % n][size_t(p.axis)] != slot.edgeMm
            || slot.outline[p.open][size_t(p.axis)] != slot.edgeMm)
            return fail(error, QStringLiteral("a slot does not open on the tile's edge"));
        p.edge = float(slot.edgeMm);
        p.zTop = float(double(zMin) + slot.depthMm);
        Box b{p.outline[0][0], p.outline[0][1], p.outline[0][0], p.outline[0][1]};
        for (const auto &q : p.outline)
            b = {std::min(b.x0, q[0]), std::min(b.y0, q[1]), std::max(b.x1, q[0]),
                 std::max(b.y1, q[1])};
        p.box = {b.x0 - kPadMm, b.y0 - kPadMm, b.x1 + kPadMm, b.y1 + kPadMm};
        const int along = 1 - p.axis;
        p.lo = std::min(p.outline[p.open][size_t(along)],
                        p.outline[(p.open + 1) % n][size_t(along)]);
        p.hi = std::max(p.outline[p.open][size_t(along)],
                        p.outline[(p.open + 1) % n][size_t(along)]);
        prepared.push_back(std::move(p));
    }

    // The triangles of the bottom near a slot, and those of a vertical wall near a slot's
    // opening. One byte per vertex first (on the bottom; within a slot's box), so that the
    // triangles far from every slot (most of them: the top) are passed over on those bytes
    // alone. Parallel chunks joined in order: the same on any thread count.
    Box all = prepared.front().box;
    for (const Prepared &p : prepared)
        all = {std::min(all.x0, p.box.x0), std::min(all.y0, p.box.y0),
               std::max(all.x1, p.box.x1), std::max(all.y1, p.box.y1)};
    const auto inSomeBox = [&](float x0, float y0, float x1, float y1) {
        if (x1 < all.x0 || x0 > all.x1 || y1 < all.y0 || y0 > all.y1)
            return false;
        return std::any_of(prepared.begin(), prepared.end(), [&](const Prepared &p) {
            return x1 >= p.box.x0 && x0 <= p.box.x1 && y1 >= p.box.y0 && y0 <= p.box.y1;
        });
    };
    std::unique_ptr<uint8_t[]> flags(new uint8_t[vertexCount]);
    {
        const size_t workers = workersFor(vertexCount);
        onThreads(workers, [&](size_t w) {
            for (size_t i = vertexCount * w / workers; i < vertexCount * (w + 1) / workers; ++i) {
                const float *p = v + 3 * i;
                flags[i] = uint8_t((p[2] == zMin ? 1 : 0)
                                   | (inSomeBox(p[0], p[1], p[0], p[1]) ? 2 : 0));
            }
        });
    }
    const size_t workers = workersFor(triangleCount);
    std::vector<std::vector<uint32_t>> bottoms(workers), walls(workers);
    onThreads(workers, [&](size_t w) {
        for (size_t t = triangleCount * w / workers; t < triangleCount * (w + 1) / workers;
             ++t) {
            const uint8_t fa = flags[ix[3 * t]], fb = flags[ix[3 * t + 1]],
                          fc = flags[ix[3 * t + 2]];
            const bool bottom = (fa & fb & fc & 1) != 0;
            // Off the bottom, only a triangle with a corner in a slot's box can meet a slot's
            // opening (the side walls are one pixel wide); a bottom triangle may span a box.
            if (!bottom && !((fa | fb | fc) & 2))
                continue;
            const float *a = v + 3 * size_t(ix[3 * t]), *b = v + 3 * size_t(ix[3 * t + 1]),
                        *c = v + 3 * size_t(ix[3 * t + 2]);
            if (!((fa | fb | fc) & 2)
                && !inSomeBox(std::min({a[0], b[0], c[0]}), std::min({a[1], b[1], c[1]}),
                              std::max({a[0], b[0], c[0]}), std::max({a[1], b[1], c[1]})))
                continue;
            if (bottom) {
                bottoms[w].push_back(uint32_t(t));
                continue;
            }
            for (int axis = 0; axis < 2; ++axis) {
                if (a[axis] == b[axis] && b[axis] == c[axis]) {
                    walls[w].push_back(uint32_t(t));
                    break;
                }
            }
        }
    });
    flags.reset();

    // Each slot's wall: the nearest vertical plane facing out at its edge.
    for (Prepared &p : prepared) {
        float best = p.edge;
        double bestDistance = kEdgeSnapMm;
        bool found = false;
        for (const auto &part : walls) {
            for (const uint32_t t : part) {
                const float *a = v + 3 * size_t(ix[3 * t]), *b = v + 3 * size_t(ix[3 * t + 1]),
                            *c = v + 3 * size_t(ix[3 * t + 2]);
                if (!(a[p.axis] == b[p.axis] && b[p.axis] == c[p.axis]))
                    continue;
                const int along = 1 - p.axis;
                if (std::max({a[along], b[along], c[along]}) < p.lo
                    || std::min({a[along], b[along], c[along]}) > p.hi
                    || std::min({a[2], b[2], c[2]}) != zMin)
                    continue;
                const double distance = std::abs(double(a[p.axis]) - double(p.edge));
                if (distance <= bestDistance) {
                    bestDistance = distance;
                    best = a[p.axis];
                    found = true;
                }
            }
        }
        if (!found)
            return fail(error, QStringLiteral("the tile has no side wall where a slot opens"));
        p.edge = best;
        p.outline[p.open][size_t(p.axis)] = best;
        p.outline[(p.open + 1) % p.outline.size()][size_t(p.axis)] = best;
    }
    // Slots on one wall share its triangulation.
    struct Plane
    {
        int axis;
        int outward;
        float edge;
        std::vector<size_t> slotList;
    };
    std::vector<Plane> planes;
    for (size_t k = 0; k < prepared.size(); ++k) {
        Prepared &p = prepared[k];
        auto it = std::find_if(planes.begin(), planes.end(), [&](const Plane &q) {
            return q.axis == p.axis && q.outward == p.outward && q.edge == p.edge;
        });
        if (it == planes.end()) {
            planes.push_back({p.axis, p.outward, p.edge, {}});
            it = planes.end() - 1;
        }
        p.plane = int(it - planes.begin());
        it->slotList.push_back(k);
    }

    // The bottom patch.
    std::vector<uint32_t> replaced;
    std::unordered_set<uint64_t> bottomEdges; // directed
    for (const auto &part : bottoms) {
        for (const uint32_t t : part) {
            const uint32_t a = ix[3 * size_t(t)], b = ix[3 * size_t(t) + 1],
                           c = ix[3 * size_t(t) + 2];
            const double p[2] = {v[3 * a], v[3 * a + 1]}, q[2] = {v[3 * b], v[3 * b + 1]},
                         r[2] = {v[3 * c], v[3 * c + 1]};
            const double area = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
            if (!(area < 0))
                continue; // not facing down
            if (std::none_of(prepared.begin(), prepared.end(),
                             [&](const Prepared &s) { return overlaps(p, q, r, s.box); }))
                continue;
            replaced.push_back(t);
            for (const auto &[x, y] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}})
                bottomEdges.insert(directed(x, y));
        }
    }
    // Each wall's patch.
    std::vector<std::vector<uint32_t>> wallPatch(planes.size());
    std::vector<std::unordered_set<uint64_t>> wallEdges(planes.size());
    for (const auto &part : walls) {
        for (const uint32_t t : part) {
            const uint32_t ia = ix[3 * size_t(t)], ib = ix[3 * size_t(t) + 1],
                           ic = ix[3 * size_t(t) + 2];
            const float *a = v + 3 * size_t(ia), *b = v + 3 * size_t(ib), *c = v + 3 * size_t(ic);
            for (size_t pl = 0; pl < planes.size(); ++pl) {
                const Plane &plane = planes[pl];
                const int ax = plane.axis, along = 1 - ax;
                if (!(a[ax] == plane.edge && b[ax] == plane.edge && c[ax] == plane.edge))
                    continue;
                // Facing out: the normal's component along the axis has the wall's sign.
                const double u1 = double(b[along]) - a[along], u2 = double(b[2]) - a[2];
                const double w1 = double(c[along]) - a[along], w2 = double(c[2]) - a[2];
                double normal = u1 * w2 - u2 * w1; // (along, z) cross
                if (ax == 1)
                    normal = -normal; // y = x-along: (z, x) order flips the sign
                if (!(normal * plane.outward > 0))
                    continue;
                const auto nearSlot = [&](size_t k) {
                    const Prepared &s = prepared[k];
                    return std::max({a[along], b[along], c[along]}) >= s.lo - kPadMm
                        && std::min({a[along], b[along], c[along]}) <= s.hi + kPadMm
                        && std::min({a[2], b[2], c[2]}) <= s.zTop + kPadMm;
                };
                const bool near =
                    std::any_of(plane.slotList.begin(), plane.slotList.end(), nearSlot);
                if (!near)
                    continue;
                wallPatch[pl].push_back(t);
                for (const auto &[x, y] : {std::pair{ia, ib}, std::pair{ib, ic}, std::pair{ic, ia}})
                    wallEdges[pl].insert(directed(x, y));
                break;
            }
        }
    }
    if (replaced.empty())
        return fail(error, QStringLiteral("the slots are not on the tile's bottom"));
    for (size_t pl = 0; pl < planes.size(); ++pl) {
        if (wallPatch[pl].empty())
            return fail(error, QStringLiteral("the tile has no side wall where a slot opens"));
    }

    // New vertices after the mesh's own.
    std::vector<float> added;
    const auto addVertex = [&](float x, float y, float z) {
        const uint32_t id = uint32_t(vertexCount + added.size() / 3);
        added.insert(added.end(), {x, y, z});
        return id;
    };
    const auto pos = [&](uint32_t id) -> const float * {
        return id < vertexCount ? v + 3 * size_t(id)
                                : added.data() + 3 * (size_t(id) - vertexCount);
    };
    std::unordered_map<uint32_t, uint32_t> deep; // bottom vertex -> its copy at the slot roof

    // The openings' corners on the wall's bottom edge: an existing vertex where one is there.
    std::map<std::pair<int, float>, uint32_t> junctionAt; // (plane, along) -> vertex
    for (const uint64_t e : bottomEdges) {
        const uint32_t a = uint32_t(e >> 32), b = uint32_t(e);
        if (bottomEdges.count(directed(b, a)))
            continue;
        for (const uint32_t id : {a, b}) {
            for (size_t pl = 0; pl < planes.size(); ++pl) {
                if (v[3 * size_t(id) + size_t(planes[pl].axis)] == planes[pl].edge)
                    junctionAt.emplace(
                        std::pair{int(pl), v[3 * size_t(id) + size_t(1 - planes[pl].axis)]}, id);
            }
        }
    }
    for (Prepared &p : prepared) {
        const size_t n = p.outline.size();
        for (const size_t i : {p.open, (p.open + 1) % n}) {
            const auto &q = p.outline[i];
            const float along = float(q[size_t(1 - p.axis)]);
            const auto it = junctionAt.find({p.plane, along});
            const uint32_t id = it != junctionAt.end()
                ? it->second
                : addVertex(float(q[0]), float(q[1]), zMin);
            deep.emplace(id, addVertex(float(q[0]), float(q[1]), p.zTop));
            (along == float(p.lo) ? p.v0 : p.v1) = id;
        }
    }

    // An edge on a wall's bottom line keeps the parts outside the openings on that line.
    using Edges = std::vector<std::pair<uint32_t, uint32_t>>;
    const auto splitJunction = [&](uint32_t a, uint32_t b, Edges &out, bool *touched) {
        *touched = false;
        for (size_t pl = 0; pl < planes.size(); ++pl) {
            const Plane &plane = planes[pl];
            const int ax = plane.axis, along = 1 - ax;
            if (!(pos(a)[ax] == plane.edge && pos(b)[ax] == plane.edge && pos(a)[2] == zMin
                  && pos(b)[2] == zMin))
                continue;
            const double ta = pos(a)[along], tb = pos(b)[along];
            const double lo = std::min(ta, tb), hi = std::max(ta, tb);
            // Breakpoints along the edge, low to high: (along, vertex, opens an opening).
            std::vector<std::pair<double, uint32_t>> cuts;
            std::vector<std::pair<double, double>> gaps;
            for (const size_t k : plane.slotList) {
                const Prepared &s = prepared[k];
                if (s.hi <= lo || s.lo >= hi)
                    continue;
                gaps.emplace_back(s.lo, s.hi);
                cuts.emplace_back(s.lo, s.v0);
                cuts.emplace_back(s.hi, s.v1);
            }
            if (gaps.empty())
                return;
            *touched = true;
            // Walk from low to high, keeping what lies outside every opening.
            std::vector<std::pair<double, uint32_t>> points{{lo, ta < tb ? a : b}};
            for (const auto &c : cuts) {
                if (c.first > lo && c.first < hi)
                    points.push_back(c);
            }
            points.emplace_back(hi, ta < tb ? b : a);
            std::sort(points.begin(), points.end(),
                      [](const auto &x, const auto &y) { return x.first < y.first; });
            for (size_t i = 0; i + 1 < points.size(); ++i) {
                const double mid = (points[i].first + points[i + 1].first) / 2;
                const bool inOpening = std::any_of(gaps.begin(), gaps.end(), [&](const auto &g) {
                    return mid > g.first && mid < g.second;
                });
                if (inOpening || points[i].second == points[i + 1].second)
                    continue;
                if (ta < tb)
                    out.emplace_back(points[i].second, points[i + 1].second);
                else
                    out.emplace_back(points[i + 1].second, points[i].second);
            }
            return;
        }
    };

    // A patch of the mesh triangulated anew in the plane of two coordinates (`u`, `w`), its
    // points carrying their vertices' ids; `outline` holds the edges that bound it.
    struct Patch
    {
        int u = 0, w = 1;
        Cdt cdt;
        std::unordered_map<uint32_t, Cdt::Vertex_handle> handles;
        std::unordered_set<uint64_t> outline;
    };
    // Keeps the edge a-b in the patch's triangulation (CGAL throws where constraints cross).
    const auto join = [&](Patch &patch, uint32_t a, uint32_t b) {
        const auto handle = [&](uint32_t id) {
            auto it = patch.handles.find(id);
            if (it != patch.handles.end())
                return it->second;
            const float *q = pos(id);
            Cdt::Vertex_handle h = patch.cdt.insert(Point(q[patch.u], q[patch.w]));
            h->info() = id;
            patch.handles.emplace(id, h);
            return h;
        };
        patch.cdt.insert_constraint(handle(a), handle(b));
    };
    const auto bound = [&](Patch &patch, uint32_t a, uint32_t b) {
        patch.outline.insert(edgeKey(a, b));
        join(patch, a, b);
    };
    // Bounds the patch by the edges of `edges` that have no reverse there, less their parts in
    // an opening on a wall's bottom line; the edges that lose such parts go into `split`.
    const auto boundBy = [&](Patch &patch, const std::unordered_set<uint64_t> &edges,
                             std::set<uint64_t> &split) {
        for (const uint64_t e : edges) {
            const uint32_t a = uint32_t(e >> 32), b = uint32_t(e);
            if (edges.count(directed(b, a)))
                continue;
            Edges pieces;
            bool touched = false;
            splitJunction(a, b, pieces, &touched);
            if (!touched)
                pieces = {{a, b}};
            else
                split.insert(edgeKey(a, b));
            for (const auto &[x, y] : pieces)
                bound(patch, x, y);
        }
    };

    std::vector<uint32_t> indices; // the new triangles
    std::set<uint64_t> splitFromBottom, splitFromWalls;

    // The bottom: its outline with the openings' edges split, the slots in it; inside a slot
    // the roof.
    {
        Patch bottom;
        try {
            boundBy(bottom, bottomEdges, splitFromBottom);
            for (Prepared &p : prepared) {
                const size_t n = p.outline.size();
                std::vector<uint32_t> ring(n);
                for (size_t i = 0; i < n; ++i) {
                    if (i == p.open || i == (p.open + 1) % n) {
                        const float along = float(p.outline[i][size_t(1 - p.axis)]);
                        ring[i] = along == float(p.lo) ? p.v0 : p.v1;
                        continue;
                    }
                    ring[i] = addVertex(float(p.outline[i][0]), float(p.outline[i][1]), zMin);
                    deep.emplace(ring[i], addVertex(float(p.outline[i][0]),
                                                    float(p.outline[i][1]), p.zTop));
                }
                for (size_t i = 0; i < n; ++i)
                    join(bottom, ring[i], ring[(i + 1) % n]);
                bottom.outline.insert(edgeKey(ring[p.open], ring[(p.open + 1) % n]));
                // The slot's sides, up to its roof (the slot on the left of each side).
                for (size_t i = 0; i < n; ++i) {
                    if (i == p.open)
                        continue;
                    const uint32_t a = ring[i], b = ring[(i + 1) % n];
                    indices.insert(indices.end(), {a, deep[a], deep[b], a, deep[b], b});
                }
            }
        } catch (const std::exception &e) {
            return fail(error, QStringLiteral("a slot crosses the outline of the tile's bottom: %1")
                                   .arg(QString::fromUtf8(e.what())));
        }
        if (bottom.cdt.number_of_vertices() != bottom.handles.size())
            return fail(error, QStringLiteral("a slot meets the mesh's vertices"));
        markInside(bottom.cdt, bottom.outline);
        for (auto f = bottom.cdt.finite_faces_begin(); f != bottom.cdt.finite_faces_end(); ++f) {
            const Point c = CGAL::centroid(f->vertex(0)->point(), f->vertex(1)->point(),
                                           f->vertex(2)->point());
            const bool inSlot =
                std::any_of(prepared.begin(), prepared.end(), [&](const Prepared &p) {
                    return UndersideCut::inside(p.outline, c.x(), c.y());
                });
            if (f->info() != 1) {
                if (inSlot)
                    return fail(error, QStringLiteral("a slot is not wholly on the tile's bottom"));
                continue;
            }
            uint32_t id[3];
            for (int k = 0; k < 3; ++k) {
                id[k] = f->vertex(k)->info();
                if (inSlot) {
                    const auto it = deep.find(id[k]);
                    if (it == deep.end())
                        return fail(error, QStringLiteral("a slot reaches the outline of the "
                                                          "tile's bottom"));
                    id[k] = it->second;
                }
            }
            // The bottom and the slot roofs face down.
            indices.insert(indices.end(), {id[0], id[2], id[1]});
        }
    }

    // Each wall: its outline with the openings cut out of its bottom edge.
    for (size_t pl = 0; pl < planes.size(); ++pl) {
        const Plane &plane = planes[pl];
        Patch wall;
        wall.u = 1 - plane.axis;
        wall.w = 2;
        try {
            boundBy(wall, wallEdges[pl], splitFromWalls);
            for (const size_t k : plane.slotList) {
                const Prepared &p = prepared[k];
                const uint32_t a = p.v0, b = p.v1, ad = deep[a], bd = deep[b];
                for (const auto &[x, y] : {std::pair{a, ad}, std::pair{ad, bd}, std::pair{bd, b}})
                    bound(wall, x, y);
            }
        } catch (const std::exception &e) {
            return fail(error, QStringLiteral("a slot reaches the top of the tile's side wall: %1")
                                   .arg(QString::fromUtf8(e.what())));
        }
        if (wall.cdt.number_of_vertices() != wall.handles.size())
            return fail(error, QStringLiteral("a slot meets the side wall's vertices"));
        markInside(wall.cdt, wall.outline);
        for (auto f = wall.cdt.finite_faces_begin(); f != wall.cdt.finite_faces_end(); ++f) {
            if (f->info() != 1)
                continue;
            uint32_t id[3] = {f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()};
            // Counter-clockwise in (along, z) faces +x on an x wall and -y on a y wall.
            const int facing = plane.axis == 0 ? 1 : -1;
            if (facing != plane.outward)
                std::swap(id[1], id[2]);
            indices.insert(indices.end(), {id[0], id[1], id[2]});
        }
        for (const uint32_t t : wallPatch[pl])
            replaced.push_back(t);
    }
    // Both sides of every split edge were replaced, so no edge is left with a lone vertex on it.
    if (splitFromBottom != splitFromWalls)
        return fail(error, QStringLiteral("the slots' openings do not meet the side wall"));

    // The new triangles take the replaced ones' places; the rest go to the end, or the last
    // triangles fill the places left over.
    std::sort(replaced.begin(), replaced.end());
    const size_t fresh = indices.size() / 3;
    const size_t inPlace = std::min(fresh, replaced.size());
    for (size_t k = 0; k < inPlace; ++k)
        std::copy_n(indices.data() + 3 * k, 3, mesh.indices.data() + 3 * size_t(replaced[k]));
    if (fresh >= replaced.size()) {
        appendTo(mesh.indices, std::vector<uint32_t>(indices.begin() + std::ptrdiff_t(3 * inPlace),
                                                     indices.end()));
    } else {
        // Holes (ascending) are filled from the end, skipping last triangles that are holes
        // themselves.
        size_t lo = inPlace, hi = replaced.size(), count = triangleCount;
        uint32_t *out = mesh.indices.data();
        while (lo < hi) {
            if (replaced[hi - 1] == count - 1) {
                --hi;
                --count;
                continue;
            }
            std::copy_n(out + 3 * (count - 1), 3, out + 3 * size_t(replaced[lo++]));
            --count;
        }
        mesh.indices.resize(3 * count);
    }
    appendTo(mesh.vertices, added);

    if (result) {
        result->cutSlots = int(prepared.size());
        for (const Prepared &p : prepared)
            result->volumeMm3 +=
                UndersideCut::floatArea(p.outline) * (double(p.zTop) - double(zMin));
    }
    return true;
}

} // namespace SeamKeys
