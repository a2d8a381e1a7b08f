#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

class DualHeightMap;

/// Settings of the relief: how image luminance becomes height levels and millimetres.
struct ReliefSettings
{
    double baseMm = 0.6;   ///< thickness of level 1 (the base every opaque pixel gets)
    double layerMm = 0.08; ///< height added per level above 1
    int levels = 25;       ///< number of levels an opaque pixel can take (1..levels)
    /// Meshes get two triangles per pixel; otherwise level areas of the top are merged into
    /// larger pieces of the same surface.
    bool fullResolution = false;
};

/// Integer height level per image pixel: 0 = transparent (no material), 1..levels for opaque
/// pixels, brighter is higher. The mapping is absolute (it depends on the pixel alone), so a
/// tile cut from an image has exactly the levels of those pixels in the whole image.
///
/// Mapping: a pixel with alpha < 128 is transparent (level 0). Otherwise its luminance
/// Y = (299 R + 587 G + 114 B) / 1000 (0..255, colour channels not premultiplied) gives
/// level = 1 + round(Y * (levels - 1) / 255): black is level 1, white is level `levels`.
/// A level L > 0 stands `baseMm + (L - 1) * layerMm` millimetres tall.
class HeightMap
{
public:
    HeightMap() = default;
    /// `levels` holds width * height values, row 0 at the top; a size mismatch or a negative
    /// size gives an empty (null) map.
    HeightMap(int width, int height, std::vector<uint16_t> levels, ReliefSettings settings);

    /// Levels of `image` under `settings` (a null image gives an empty map).
    static std::shared_ptr<HeightMap> fromImage(const QImage &image,
                                                const ReliefSettings &settings);
    /// The level of one non-premultiplied pixel value (alpha < 128 gives 0); `levels` is
    /// brought into 1..65535.
    static int levelFor(QRgb pixel, int levels);

    bool isNull() const { return m_width == 0 || m_height == 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int level(int x, int y) const
    {
        return (*m_levels)[size_t(y) * size_t(m_width) + size_t(x)];
    }
    const std::vector<uint16_t> &levels() const { return *m_levels; }
    /// True when some pixel has material (a level above 0).
    bool hasMaterial() const;
    const ReliefSettings &settings() const { return m_settings; }
    /// Highest level present (0 for an empty or fully transparent map).
    int maxLevel() const;
    /// Height in millimetres of a level (0 for level 0).
    double heightMmForLevel(int level) const;
    /// The levels as rows of ints, row 0 at the top (the host's heightGrid()).
    std::vector<std::vector<int>> grid() const;

    /// The map as the mesh builder reads it (this stand-in has one layer; `layer` is ignored).
    /// It shares the levels with this map.
    std::shared_ptr<DualHeightMap> getDualHeightMapForLayer(int layer) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::shared_ptr<const std::vector<uint16_t>> m_levels =
            std::make_shared<const std::vector<uint16_t>>();
    ReliefSettings m_settings;
};
