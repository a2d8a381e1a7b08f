#include "printfiles/UndersideCut.h"
#include "printfiles/UndersideLabel.h"
#include "printfiles/UndersideMeshing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <functional>
#include <memory>
#include <thread>

namespace UndersideCut {

namespace {

using namespace UndersideMeshing;

constexpr uint32_t None = std::numeric_limits<uint32_t>::max();

Outline rounded(const Outline &outline)
{
    Outline out;
    out.reserve(outline.size());
    for (const auto &p : outline)
        out.push_back({double(float(p[0])), double(float(p[1]))});
    return out;
}

Box boundsOf(const Outline &outline, double pad)
{
    Box b{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
          std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    for (const auto &p : outline) {
        b.x0 = std::min(b.x0, p[0]);
        b.y0 = std::min(b.y0, p[1]);
        b.x1 = std::max(b.x1, p[0]);
        b.y1 = std::max(b.y1, p[1]);
    }
    return {b.x0 - pad, b.y0 - pad, b.x1 + pad, b.y1 + pad};
}

bool validOutline(const Outline &outline)
{
    if (outline.size() < 3)
        return false;
    for (const auto &p : outline) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            return false;
    }
    return floatArea(outline) > 0;
}

// The vertices cut adds, after the mesh's own.
struct Added
{
    uint32_t first = 0;
    std::vector<float> xyz;

    uint32_t add(float x, float y, float z)
    {
        const uint32_t id = first + uint32_t(xyz.size() / 3);
        xyz.insert(xyz.end(), {x, y, z});
        return id;
    }
};

// Side from a to b (seen from above, the recess on its left) between the heights of lo and hi.
void wall(std::vector<uint32_t> &indices, uint32_t a, uint32_t b, uint32_t ad, uint32_t bd)
{
    indices.insert(indices.end(), {a, ad, bd, a, bd, b});
}

// Triangles (in mesh order) with every corner at the mesh's lowest z (`zMin`, found on the
// way) and reaching into `all`. One sweep over the vertices finds the lowest z and marks the
// corners there (a bit each), then one over the triangles picks them; both in parallel chunks
// whose finds are joined in order, so that the result does not depend on the thread count.
std::vector<uint32_t> bottomTrianglesNear(const libMesh::Mesh &mesh, const Box &all,
                                          float *zMin)
{
    const size_t vertexCount = mesh.vertexCount(), triangleCount = mesh.triangleCount();
    const size_t workers = workersFor(triangleCount);
    const float *v = mesh.vertices.data();
    const uint32_t *ix = mesh.indices.data();
    // Each block of vertices is marked against the lowest z up to it (read while it is in
    // the cache); marks made against a z that turns out not to be the lowest are cleared
    // afterwards. Blocks are whole bytes of marks, so that no two threads write one byte.
    constexpr size_t Block = 1 << 16;
    const size_t blocks = (vertexCount + Block - 1) / Block;
    std::unique_ptr<uint8_t[]> low(new uint8_t[blocks * (Block / 8)]);
    std::vector<float> markedAt(blocks);
    std::vector<float> lowest(workers, std::numeric_limits<float>::max());
    onThreads(workers, [&](size_t w) {
        const size_t first = blocks * w / workers, last = blocks * (w + 1) / workers;
        float z = std::numeric_limits<float>::max();
        for (size_t k = first; k < last; ++k) {
            const size_t from = k * Block, to = std::min(vertexCount, from + Block);
            for (size_t i = from; i < to; ++i)
                z = std::min(z, v[3 * i + 2]);
            markedAt[k] = z;
            uint8_t *bits = low.get() + from / 8;
            std::fill(bits, bits + Block / 8, uint8_t(0));
            for (size_t i = from; i < to; ++i)
                bits[(i - from) >> 3] |= uint8_t(v[3 * i + 2] == z) << ((i - from) & 7);
        }
        lowest[w] = z;
    });
    // (+0 for a bottom at zero, whichever of -0 and +0 the threads saw first.)
    const float z = *std::min_element(lowest.begin(), lowest.end()) + 0.0f;
    *zMin = z;
    for (size_t k = 0; k < blocks; ++k) {
        if (markedAt[k] != z)
            std::fill(low.get() + k * (Block / 8), low.get() + (k + 1) * (Block / 8), uint8_t(0));
    }
    const auto isLow = [&low](uint32_t i) { return (low[i >> 3] >> (i & 7)) & 1; };
    std::vector<std::vector<uint32_t>> found(workers);
    onThreads(workers, [&](size_t w) {
        const size_t from = triangleCount * w / workers, to = triangleCount * (w + 1) / workers;
        std::vector<uint32_t> &mine = found[w];
        for (size_t t = from; t < to; ++t) {
            const uint32_t a = ix[3 * t], b = ix[3 * t + 1], c = ix[3 * t + 2];
            if (!(isLow(a) & isLow(b) & isLow(c)))
                continue; // not wholly on the bottom
            const float *p = v + 3 * size_t(a), *q = v + 3 * size_t(b), *r = v + 3 * size_t(c);
            if (std::max({p[0], q[0], r[0]}) < all.x0 || std::min({p[0], q[0], r[0]}) > all.x1
                || std::max({p[1], q[1], r[1]}) < all.y0 || std::min({p[1], q[1], r[1]}) > all.y1)
                continue; // away from the recesses
            mine.push_back(uint32_t(t));
        }
    });
    std::vector<uint32_t> out;
    for (const auto &part : found)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The boxes around what is cut that the replaced bottom reaches into: a little beyond each
// recess, so that the recess outlines keep clear of the outline of what is replaced.
std::vector<Box> reachBoxes(const UndersideLabel::Label *label, const std::vector<Recess> &recesses)
{
    std::vector<Box> boxes;
    if (label) {
        const double width = label->cols * label->dotMm, height = label->rows * label->dotMm;
        const double pad = 0.25 * label->dotMm;
        boxes.push_back({label->leftMm - pad, label->topMm - height - pad,
                         label->leftMm + width + pad, label->topMm + pad});
    }
    for (const Recess &r : recesses)
        boxes.push_back(boundsOf(r.outline, 0.5));
    return boxes;
}

Box boundsOfAll(const std::vector<Box> &boxes)
{
    Box all = boxes.front();
    for (const Box &b : boxes)
        all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1),
               std::max(all.y1, b.y1)};
    return all;
}

// The recesses with their outlines rounded to the mesh's floats; false when one has no
// outline or depth.
bool roundedRecesses(const std::vector<Recess> &in, std::vector<Recess> *out)
{
    out->reserve(in.size());
    for (const Recess &r : in) {
        if (!validOutline(r.outline) || !(r.depthMm > 0)
            || (!r.upper.empty() && (!validOutline(r.upper) || !(r.upperDepthMm > r.depthMm))))
            return false;
        Recess f = r;
        f.outline = rounded(r.outline);
        f.upper = rounded(r.upper);
        out->push_back(std::move(f));
    }
    return true;
}

} // namespace

double floatArea(const Outline &outline)
{
    const Outline r = rounded(outline);
    double twice = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const auto &p = r[i], &q = r[(i + 1) % r.size()];
        twice += p[0] * q[1] - q[0] * p[1];
    }
    return twice / 2;
}

bool inside(const Outline &outline, double x, double y)
{
    bool in = false;
    for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const double xi = outline[i][0], yi = outline[i][1];
        const double xj = outline[j][0], yj = outline[j][1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            in = !in;
    }
    return in;
}

double Recess::volumeMm3() const
{
    const double lower = floatArea(outline) * depthMm;
    if (upper.empty())
        return lower;
    return lower + floatArea(upper) * (upperDepthMm - depthMm);
}

std::array<double, 4> reach(const UndersideLabel::Label *label,
                            const std::vector<Recess> &recessesIn)
{
    std::vector<Recess> recesses;
    if (!roundedRecesses(recessesIn, &recesses))
        recesses.clear();
    const std::vector<Box> boxes = reachBoxes(label, recesses);
    if (boxes.empty())
        return {0, 0, 0, 0};
    const Box all = boundsOfAll(boxes);
    return {all.x0, all.y0, all.x1, all.y1};
}

bool plan(const libMesh::Mesh &mesh, const UndersideLabel::Label *label,
          const std::vector<Recess> &recessesIn, Patch *patch, QString *error)
{
    if (label) {
        if (!label->placed || label->cols <= 0 || label->rows <= 0)
            return fail(error, QStringLiteral("there is no label to cut"));
        if (!(label->dotMm > 0) || !(label->depthMm > 0))
            return fail(error, QStringLiteral("the label has no size or depth"));
    }
    if (!label && recessesIn.empty())
        return fail(error, QStringLiteral("there is nothing to cut"));
    std::vector<Recess> recesses;
    if (!roundedRecesses(recessesIn, &recesses))
        return fail(error, QStringLiteral("a recess has no outline or depth"));
    const size_t vertexCount = mesh.vertexCount();
    const size_t triangleCount = mesh.triangleCount();
    if (triangleCount == 0)
        return fail(error, QStringLiteral("the mesh is empty"));
    const float *v = mesh.vertices.data();

    // The bottom triangles a little beyond each recess are replaced, so that the recess
    // outlines keep clear of the outline of what is replaced.
    const std::vector<Box> boxes = reachBoxes(label, recesses);

    // Only the triangles with a corner on the bottom near a recess are looked at closely; the
    // rest of a large mesh is passed over in two parallel sweeps.
    float zMin = 0;
    const std::vector<uint32_t> candidates =
        bottomTrianglesNear(mesh, boundsOfAll(boxes), &zMin);
    std::vector<uint32_t> replacedIds;
    std::unordered_set<uint64_t> inner; // directed edges of replaced triangles
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    const uint32_t *ix = mesh.indices.data();
    for (const uint32_t t : candidates) {
        const uint32_t a = ix[3 * size_t(t)], b = ix[3 * size_t(t) + 1], c = ix[3 * size_t(t) + 2];
        if (v[3 * a + 2] != zMin || v[3 * b + 2] != zMin || v[3 * c + 2] != zMin)
            continue;
        const double p[2] = {v[3 * a], v[3 * a + 1]}, q[2] = {v[3 * b], v[3 * b + 1]},
                     r[2] = {v[3 * c], v[3 * c + 1]};
        const double area = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
        if (!(area < 0))
            continue; // not facing down
        if (std::none_of(boxes.begin(), boxes.end(),
                         [&](const Box &box) { return overlaps(p, q, r, box); }))
            continue; // away from every recess
        replacedIds.push_back(t);
        for (const auto &[x, y] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
            edges.emplace_back(x, y);
            inner.insert((uint64_t(x) << 32) | y);
        }
    }
    if (edges.empty())
        return fail(error, label ? QStringLiteral("the label is not on the tile's bottom")
                                 : QStringLiteral("the recesses are not on the tile's bottom"));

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
    // New vertices: on the bottom, and above them where the recess's sides end.
    Added added;
    added.first = uint32_t(vertexCount);
    const uint32_t firstNew = added.first;
    std::unordered_map<uint32_t, uint32_t> deep; // bottom vertex -> its copy at the recess floor
    const auto bottomVertex = [&](double x, double y, double depthMm, uint32_t *high) {
        const uint32_t id = added.add(float(x), float(y), zMin);
        *high = added.add(float(x), float(y), float(double(zMin) + depthMm));
        Cdt::Vertex_handle h = cdt.insert(Point(float(x), float(y)));
        h->info() = id;
        handles.emplace(id, h);
        return id;
    };

    // Label dots: corners on a grid, so that every corner stays a vertex.
    std::vector<uint32_t> shallow;
    const auto corner = [&](int c, int r) {
        uint32_t &id = shallow[size_t(r) * size_t(label->cols + 1) + size_t(c)];
        if (id == None) {
            uint32_t d = 0;
            id = bottomVertex(label->leftMm + c * label->dotMm, label->topMm - r * label->dotMm,
                              label->depthMm, &d);
            deep.emplace(id, d);
        }
        return id;
    };
    // Recesses: the outline's corners on the bottom and where its sides end.
    struct Ring
    {
        std::vector<uint32_t> low, high;
    };
    std::vector<Ring> rings(recesses.size());

    try {
        for (const auto &[a, b] : edges) {
            if (inner.count((uint64_t(b) << 32) | a))
                continue;
            outline.insert(edgeKey(a, b));
            cdt.insert_constraint(handle(a), handle(b));
        }
        if (label) {
            shallow.assign(size_t(label->cols + 1) * size_t(label->rows + 1), None);
            // Recess outlines, one dot side at a time.
            for (int r = 0; r <= label->rows; ++r) {
                for (int c = 0; c <= label->cols; ++c) {
                    if (c < label->cols && label->recessed(c, r) != label->recessed(c, r - 1))
                        cdt.insert_constraint(handles[corner(c, r)], handles[corner(c + 1, r)]);
                    if (r < label->rows && label->recessed(c, r) != label->recessed(c - 1, r))
                        cdt.insert_constraint(handles[corner(c, r)], handles[corner(c, r + 1)]);
                }
            }
        }
        for (size_t k = 0; k < recesses.size(); ++k) {
            const Recess &rec = recesses[k];
            Ring &ring = rings[k];
            for (const auto &p : rec.outline) {
                uint32_t high = 0;
                ring.low.push_back(bottomVertex(p[0], p[1], rec.depthMm, &high));
                ring.high.push_back(high);
                if (rec.upper.empty())
                    deep.emplace(ring.low.back(), high);
            }
            for (size_t i = 0; i < ring.low.size(); ++i)
                cdt.insert_constraint(handles[ring.low[i]],
                                      handles[ring.low[(i + 1) % ring.low.size()]]);
        }
    } catch (const std::exception &e) {
        return fail(error, QStringLiteral("a recess outline crosses the tile's: %1")
                               .arg(QString::fromUtf8(e.what())));
    }
    if (cdt.number_of_vertices() != handles.size())
        return fail(error, QStringLiteral("a recess meets the mesh's vertices"));

    // Inside the patch: faces reached from outside across an odd number of its outline's edges.
    markInside(cdt, outline, firstNew);

    // Which recess a point of the bottom lies in: -1 none, 0 the label, k + 1 recess k.
    const auto recessAt = [&](double x, double y) {
        if (label) {
            const int col = int(std::floor((x - label->leftMm) / label->dotMm));
            const int row = int(std::floor((label->topMm - y) / label->dotMm));
            if (label->recessed(col, row))
                return 0;
        }
        for (size_t k = 0; k < recesses.size(); ++k) {
            if (inside(recesses[k].outline, x, y))
                return int(k) + 1;
        }
        return -1;
    };

    // The new triangles first, so that a refusal below leaves the mesh as it was.
    std::vector<uint32_t> indices;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        const Point c = CGAL::centroid(f->vertex(0)->point(), f->vertex(1)->point(),
                                       f->vertex(2)->point());
        const int in = recessAt(c.x(), c.y());
        if (f->info() != 1) {
            if (in >= 0)
                return fail(error, in == 0
                                       ? QStringLiteral("the label is not wholly on the tile's bottom")
                                       : QStringLiteral("a recess is not wholly on the tile's bottom"));
            continue;
        }
        if (in > 0 && !recesses[size_t(in - 1)].upper.empty())
            continue; // open to the chamber above
        uint32_t id[3];
        for (int k = 0; k < 3; ++k) {
            id[k] = f->vertex(k)->info();
            if (in >= 0) {
                const auto it = deep.find(id[k]);
                if (it == deep.end())
                    return fail(error, QStringLiteral("a recess reaches the tile's outline"));
                id[k] = it->second;
            }
        }
        // Counter-clockwise from above; the bottom and the recess floors face down.
        indices.insert(indices.end(), {id[0], id[2], id[1]});
    }
    if (label) {
        const UndersideLabel::Label &l = *label;
        for (int r = 0; r <= l.rows; ++r) {
            for (int c = 0; c <= l.cols; ++c) {
                if (c < l.cols && l.recessed(c, r) != l.recessed(c, r - 1)) {
                    const uint32_t a = corner(c, r), b = corner(c + 1, r);
                    // Dot (c, r) lies below the line (smaller y); walking +x it is on the right.
                    if (l.recessed(c, r))
                        wall(indices, b, a, deep[b], deep[a]);
                    else
                        wall(indices, a, b, deep[a], deep[b]);
                }
                if (r < l.rows && l.recessed(c, r) != l.recessed(c - 1, r)) {
                    const uint32_t a = corner(c, r), b = corner(c, r + 1);
                    // Walking from a down to b (-y), dot (c, r) to the right of the line is on
                    // the left.
                    if (l.recessed(c, r))
                        wall(indices, a, b, deep[a], deep[b]);
                    else
                        wall(indices, b, a, deep[b], deep[a]);
                }
            }
        }
    }
    for (size_t k = 0; k < recesses.size(); ++k) {
        const Recess &rec = recesses[k];
        const Ring &ring = rings[k];
        const size_t n = ring.low.size();
        for (size_t i = 0; i < n; ++i)
            wall(indices, ring.low[i], ring.low[(i + 1) % n], ring.high[i], ring.high[(i + 1) % n]);
        if (rec.upper.empty())
            continue;
        // The chamber: a ledge at the lower outline's top, facing up, around it; sides up to
        // the chamber's roof; the roof facing down.
        Cdt top;
        std::vector<uint32_t> lower, upperLow, upperHigh;
        std::unordered_map<uint32_t, uint32_t> roof; // ledge-height vertex -> its roof copy
        const float zTop = float(double(zMin) + rec.upperDepthMm);
        try {
            std::vector<Cdt::Vertex_handle> hs;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t id = ring.high[i];
                Cdt::Vertex_handle h = top.insert(Point(rec.outline[i][0], rec.outline[i][1]));
                h->info() = id;
                hs.push_back(h);
                roof.emplace(id, added.add(float(rec.outline[i][0]), float(rec.outline[i][1]), zTop));
            }
            for (size_t i = 0; i < n; ++i)
                top.insert_constraint(hs[i], hs[(i + 1) % n]);
            hs.clear();
            for (const auto &p : rec.upper) {
                const uint32_t low = added.add(float(p[0]), float(p[1]),
                                               float(double(zMin) + rec.depthMm));
                const uint32_t high = added.add(float(p[0]), float(p[1]), zTop);
                upperLow.push_back(low);
                upperHigh.push_back(high);
                roof.emplace(low, high);
                Cdt::Vertex_handle h = top.insert(Point(p[0], p[1]));
                h->info() = low;
                hs.push_back(h);
            }
            for (size_t i = 0; i < hs.size(); ++i)
                top.insert_constraint(hs[i], hs[(i + 1) % hs.size()]);
        } catch (const std::exception &e) {
            return fail(error, QStringLiteral("a recess's chamber crosses its opening: %1")
                                   .arg(QString::fromUtf8(e.what())));
        }
        if (top.number_of_vertices() != n + rec.upper.size())
            return fail(error, QStringLiteral("a recess's chamber meets its opening"));
        for (auto f = top.finite_faces_begin(); f != top.finite_faces_end(); ++f) {
            const Point c = CGAL::centroid(f->vertex(0)->point(), f->vertex(1)->point(),
                                           f->vertex(2)->point());
            if (!inside(rec.upper, c.x(), c.y()))
                continue;
            const uint32_t a = f->vertex(0)->info(), b = f->vertex(1)->info(),
                           d = f->vertex(2)->info();
            indices.insert(indices.end(), {roof[a], roof[d], roof[b]});
            if (!inside(rec.outline, c.x(), c.y()))
                indices.insert(indices.end(), {a, b, d});
        }
        const size_t m = upperLow.size();
        for (size_t i = 0; i < m; ++i)
            wall(indices, upperLow[i], upperLow[(i + 1) % m], upperHigh[i],
                 upperHigh[(i + 1) % m]);
    }

    patch->replaced = std::move(replacedIds);
    patch->firstVertex = firstNew;
    patch->vertices = std::move(added.xyz);
    patch->indices = std::move(indices);
    return true;
}

Arrangement arrange(size_t count, const Patch &patch)
{
    // The new triangles take the replaced ones' places; more of them go to the end, fewer
    // leave the last triangles' places to fill the rest.
    Arrangement a;
    const size_t fresh = patch.indices.size() / 3;
    const size_t inPlace = std::min(fresh, patch.replaced.size());
    for (size_t k = 0; k < inPlace; ++k)
        a.puts.emplace_back(patch.replaced[k], k);
    if (fresh >= patch.replaced.size()) {
        for (size_t k = inPlace; k < fresh; ++k)
            a.puts.emplace_back(count + k - inPlace, k);
        a.count = count + fresh - inPlace;
        return a;
    }
    // Holes left: fill each from the end, taking the last triangle that is not itself a
    // hole; holes at the end just go.
    std::vector<uint32_t> holes(patch.replaced.begin() + std::ptrdiff_t(inPlace),
                                patch.replaced.end());
    std::sort(holes.begin(), holes.end());
    size_t first = 0, last = holes.size(); // holes not yet filled: [first, last)
    while (first < last) {
        if (holes[last - 1] == count - 1) {
            --last;
            --count;
            continue;
        }
        a.moves.emplace_back(count - 1, holes[first++]);
        --count;
    }
    a.count = count;
    return a;
}

void apply(libMesh::Mesh &mesh, const Patch &patch)
{
    const Arrangement a = arrange(mesh.triangleCount(), patch);
    if (a.count > mesh.triangleCount())
        growBy(mesh.indices, 3 * (a.count - mesh.triangleCount()));
    uint32_t *out = mesh.indices.data();
    for (const auto &[place, k] : a.puts)
        std::copy_n(patch.indices.data() + 3 * k, 3, out + 3 * place);
    for (const auto &[from, to] : a.moves)
        std::copy_n(out + 3 * from, 3, out + 3 * to);
    mesh.indices.resize(3 * a.count);
    const size_t at = mesh.vertices.size();
    growBy(mesh.vertices, patch.vertices.size());
    std::copy(patch.vertices.begin(), patch.vertices.end(),
              mesh.vertices.begin() + std::ptrdiff_t(at));
}

bool cut(libMesh::Mesh &mesh, const UndersideLabel::Label *label,
         const std::vector<Recess> &recesses, QString *error)
{
    Patch patch;
    if (!plan(mesh, label, recesses, &patch, error))
        return false;
    apply(mesh, patch);
    return true;
}

} // namespace UndersideCut

namespace UndersideLabel {

bool deboss(libMesh::Mesh &mesh, const Label &label, QString *error)
{
    return UndersideCut::cut(mesh, &label, {}, error);
}

} // namespace UndersideLabel
