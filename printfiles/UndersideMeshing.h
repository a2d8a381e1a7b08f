#pragma once

// Pieces shared by the cuts into a tile's underside (recesses in the bottom face, seam key
// slots through the bottom of a side wall): the triangulation they retriangulate with, the
// overlap test that picks the triangles to replace, and growing the mesh's large arrays.

#include <QString>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace UndersideMeshing {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, K>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<int, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
// Constraints never cross: the outlines a cut inserts lie apart from each other.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<
    K, Tds, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Point = K::Point_2;

inline bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

/// The edge a-b whichever way it runs.
inline uint64_t edgeKey(uint32_t a, uint32_t b)
{
    return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
}

struct Box
{
    double x0, y0, x1, y1;
};

/// Whether the triangle (2D) and the box overlap (separating axes: the box's two and the
/// triangle's three).
inline bool overlaps(const double *p, const double *q, const double *r, const Box &box)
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

/// Runs work(0) .. work(workers - 1), on that many threads.
inline void onThreads(size_t workers, const std::function<void(size_t)> &work)
{
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w)
        threads.emplace_back(work, w);
    work(0);
    for (std::thread &t : threads)
        t.join();
}

/// Threads for a sweep over `count` records: one for small meshes.
inline size_t workersFor(size_t count)
{
    return count < 200000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

/// Makes room for `extra` more values at the end of a mesh array (left for the caller to
/// fill), with capacity for `spare` more beyond. When the array has no spare capacity (meshers
/// size them exactly), the copy into the larger one is spread over a few threads: for a large
/// tile most of its cost is the first touch of the new pages.
template<class Array>
void growBy(Array &array, size_t extra, size_t spare = 0)
{
    const size_t size = array.size();
    if (array.capacity() >= size + extra || size < (size_t(1) << 20)) {
        array.resize(size + extra);
        return;
    }
    Array bigger;
    bigger.reserve(size + extra + spare);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Large pages where the system gives them on request: far fewer first touches.
    {
        constexpr uintptr_t huge = uintptr_t(2) << 20;
        const auto at = reinterpret_cast<uintptr_t>(bigger.data());
        const uintptr_t begin = (at + huge - 1) & ~(huge - 1);
        const uintptr_t end = (at + bigger.capacity() * sizeof(bigger[0])) & ~(huge - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    bigger.resize(size + extra); // left uninitialised by the mesh arrays' allocator
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    onThreads(workers, [&](size_t w) {
        const size_t from = size * w / workers, to = size * (w + 1) / workers;
        std::copy(array.data() + from, array.data() + to, bigger.data() + from);
    });
    array.swap(bigger);
}

/// Floods the triangulation from outside: faces reached across an odd number of `outline`
/// edges (between vertices numbered below `limit`) are inside (info 1), the rest 0.
inline void markInside(Cdt &cdt, const std::unordered_set<uint64_t> &outline,
                       uint32_t limit = std::numeric_limits<uint32_t>::max())
{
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
                && a->info() < limit && b->info() < limit
                && outline.count(edgeKey(a->info(), b->info()));
            n->info() = crosses ? 1 - f->info() : f->info();
            stack.push_back(n);
        }
    }
}

} // namespace UndersideMeshing
