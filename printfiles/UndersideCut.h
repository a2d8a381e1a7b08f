#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/Mesh.h"

namespace UndersideLabel {
struct Label;
}

/// Recesses cut into the bottom face of a finished, closed mesh: labels, magnet pockets,
/// keyhole slots. The bottom triangles around them are replaced by a constrained triangulation
/// of the same outline with the recess outlines in it, so the mesh stays closed and the rest of
/// it is untouched, whichever mesher made it.
namespace UndersideCut {

using Outline = std::vector<std::array<double, 2>>;

/// A recess: a simple polygon (counter-clockwise seen from above, in the mesh's x/y) cut
/// `depthMm` up from the bottom face. With an `upper` outline it goes on as a wider chamber
/// above that, to `upperDepthMm` from the bottom: an undercut, as a keyhole slot needs (the
/// screw head slides under the lip the narrower outline leaves). `upper` must hold `outline`
/// strictly inside it.
struct Recess
{
    Outline outline;
    double depthMm = 0;
    Outline upper;
    double upperDepthMm = 0;

    /// Volume taken out, with the outlines' corners rounded to the mesh's float coordinates.
    double volumeMm3() const;
};

/// Area of a polygon after rounding its corners to floats, as the mesh stores them.
double floatArea(const Outline &outline);

/// Whether `p` lies inside the polygon (even-odd).
bool inside(const Outline &outline, double x, double y);

/// Cuts `label` (when not null) and `recesses` into the bottom face (the triangles at the
/// mesh's lowest z facing down) of the closed mesh `mesh`. False with the reason, and the mesh
/// unchanged, when a recess does not lie wholly on the bottom face or the mesh cannot be cut.
bool cut(libMesh::Mesh &mesh, const UndersideLabel::Label *label,
         const std::vector<Recess> &recesses, QString *error = nullptr);

/// A cut worked out on a mesh but not made yet: the bottom triangles that give way, and the
/// triangles and vertices that take their place.
struct Patch
{
    std::vector<uint32_t> replaced; ///< triangles that give way, by index, in mesh order
    uint32_t firstVertex = 0;       ///< the mesh's vertex count: added vertices' ids follow
    std::vector<float> vertices;    ///< xyz of the added vertices
    std::vector<uint32_t> indices;  ///< the new triangles, three vertex ids each
};

/// Works out cut() without changing the mesh. False with the reason when cut() would refuse.
bool plan(const libMesh::Mesh &mesh, const UndersideLabel::Label *label,
          const std::vector<Recess> &recesses, Patch *patch, QString *error = nullptr);

/// Where a patch's triangles go among a mesh's `count` triangles: the first take the replaced
/// ones' places, more go to the end, fewer leave places that the last triangles fill (so that
/// nothing else of a large mesh moves).
struct Arrangement
{
    std::vector<std::pair<size_t, size_t>> puts;  ///< (place, new triangle)
    std::vector<std::pair<size_t, size_t>> moves; ///< (from, to), after the puts, in order
    size_t count = 0;                             ///< triangles after the cut
};
Arrangement arrange(size_t count, const Patch &patch);

/// Makes a planned cut in the mesh it was planned on, as arrange() places it.
void apply(libMesh::Mesh &mesh, const Patch &patch);

/// The box (x0, y0, x1, y1) that the bottom triangles a cut replaces reach into.
std::array<double, 4> reach(const UndersideLabel::Label *label,
                            const std::vector<Recess> &recesses);

/// cut() made in the binary STL file at `path`, in place: only the facets that change are
/// written (the file is read once to find the bottom; not at all when `written`, the mesh the
/// file was written from, facet i from triangle i, is given). The result is the file cut()
/// and a whole new STL would give. False with the reason, and the file unchanged, when the
/// cut is refused; `fileFailed` is then set when reading or writing the file failed (a file
/// left damaged by a failed write is removed).
bool cutStl(const QString &path, const libMesh::Mesh *written, const UndersideLabel::Label *label,
            const std::vector<Recess> &recesses, QString *error = nullptr,
            bool *fileFailed = nullptr);

} // namespace UndersideCut
