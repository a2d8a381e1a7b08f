#pragma once

#include <QString>

#include <array>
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

} // namespace UndersideCut
