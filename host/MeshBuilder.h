#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "host/Mesh.h"

class DualHeightMap;

/// Builds the closed relief mesh of one height map, in millimetres: x right, y up (image row 0
/// at the largest y), z up from a flat bottom at z = 0; the footprint starts at the offsets and
/// is pixel width * detailX by pixel height * detailY.
///
/// The top has one vertex per pixel corner whose height is the mean height of the opaque
/// pixels touching it, so a uniform region meets a neighbouring tile at the same height.
/// Pixels whose four corners have the same height are merged into rectangles of that height,
/// unless the map or the options ask for full resolution; the surface stays the same and
/// no vertex lies inside another facet's edge.
/// Walls run down to z = 0 around the outside and around every transparent hole. Where two
/// opaque pixels touch only at a corner, each gets its own copy of that corner, pulled
/// `epsilon` into its pixel, so every edge of the written STL belongs to exactly two facets.
class MeshBuilder
{
public:
    struct Options
    {
        bool invertY = false;      ///< image row 0 at the smallest y instead of the largest
        bool buildTop = true;      ///< the three parts; leaving one out gives an open mesh
        bool buildWalls = true;
        bool buildBottom = true;
        bool mergeFlatRuns = true; ///< one bottom strip per run of opaque pixels in a row
        float epsilon = 0.001f;    ///< mm between pixels touching only at a corner (<= 0: default)
        int64_t threads = 4;       ///< threads for large maps (bands of >= 64 rows)
        float insetLeft = 0;   ///< bevel (pixels) toward the left neighbour (sign ignored)
        float insetRight = 0;  ///< bevel toward the right neighbour (sign ignored)
        float insetBelow = 0;  ///< bevel toward the neighbour below (sign ignored)
        float insetAbove = 0;  ///< bevel toward the neighbour above (sign ignored)
        float optionsScalar = 0; ///< base thickness (height of level 1) in mm; 0 = the map's own
        /// Two triangles per pixel, as when the map asks for it; otherwise level areas of the
        /// top are merged into larger pieces of the same surface.
        bool fullResolution = false;
    };

    /// `builderScalar` is the layer height (mm added per level above 1); 0 = the map's own.
    /// A bevel inset of n pixels lowers the top over the last n pixels toward that edge so
    /// that it reaches the base thickness at the edge.
    MeshBuilder(std::shared_ptr<DualHeightMap> dual, float xOffsetMm, float yOffsetMm,
                float detailXmm, float detailYmm, float builderScalar, const Options &options);

    /// A closed, watertight, outward-oriented mesh of the relief; empty (with a warning in the
    /// log) when the inputs are unusable.
    libMesh::Mesh generateMesh() const;
    /// As above; false with the reason in `error` when the inputs are unusable.
    bool generateMesh(libMesh::Mesh &mesh, QString *error) const;

    /// Writes the mesh generateMesh() makes, followed by `frame` (a border, or nothing), as
    /// the binary STL writeBinarySTL() would write for them, but streamed: bands of rows are
    /// meshed and written in parallel and no whole-mesh array is made. False with the reason
    /// in `error` when the inputs are unusable or the file cannot be written.
    bool streamBinarySTL(const QString &path, const libMesh::Mesh &frame,
                         QString *error = nullptr) const;

private:
    friend class MeshBuilderRecords;
    class ReliefSource;
    struct Relief;
    bool prepare(Relief &relief, QString *error) const;

    std::shared_ptr<DualHeightMap> m_dual;
    float m_xOffsetMm;
    float m_yOffsetMm;
    float m_detailXmm;
    float m_detailYmm;
    float m_builderScalar; ///< layer height in millimetres; 0 = the height map's own
    Options m_options;
};
