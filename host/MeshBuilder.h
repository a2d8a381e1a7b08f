#pragma once

#include <cstdint>
#include <memory>

#include "host/Mesh.h"

class DualHeightMap;

/// Builds the closed relief mesh of one height map, in millimetres: x right, y up (image row 0
/// at the largest y), z up from a flat bottom at z = 0; the footprint starts at the offsets.
class MeshBuilder
{
public:
    struct Options
    {
        bool invertY = false;
        bool buildTop = true;
        bool buildWalls = true;
        bool buildBottom = true;
        bool mergeFlatRuns = true;
        float epsilon = 0.001f;
        int64_t threads = 4;
        float insetLeft = 0;   ///< bevel (pixels) toward the left neighbour
        float insetRight = 0;  ///< bevel toward the right neighbour (sign ignored)
        float insetBelow = 0;  ///< bevel toward the neighbour below (sign ignored)
        float insetAbove = 0;  ///< bevel toward the neighbour above
        float optionsScalar = 0; ///< base thickness in millimetres; 0 = the height map's own
    };

    MeshBuilder(std::shared_ptr<DualHeightMap> dual, float xOffsetMm, float yOffsetMm,
                float detailXmm, float detailYmm, float builderScalar, const Options &options);

    /// A closed, watertight, outward-oriented mesh of the relief.
    libMesh::Mesh generateMesh() const;

private:
    std::shared_ptr<DualHeightMap> m_dual;
    float m_xOffsetMm;
    float m_yOffsetMm;
    float m_detailXmm;
    float m_detailYmm;
    float m_builderScalar; ///< layer height in millimetres; 0 = the height map's own
    Options m_options;
};
