/*
 * Turns a height map into a shaded preview image. Each output pixel samples one map cell, gets a
 * surface normal from the height differences of its neighbours, and is lit by a fixed directional
 * light with Lambert shading. Level colours come from the filaments, or from a gradient where no
 * filament covers a level. Level 0 stays transparent.
 */
#include "runtime/ReliefShader.h"

#include "host/HeightMap.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ReliefShader {

QImage render(const HeightMap &map, double detailMm, int maxSide,
              const QList<Filament> &filaments)
{
    if (map.width() <= 0 || map.height() <= 0)
        return QImage();
    // step is the sampling stride: the long side divided by maxSide, rounded up. For example, 5000
    // x 3000 with maxSide 1600 gives ceil(3.125) = 4, so the image is 1250 x 750.
    const int step = std::max(1, int(std::ceil(double(std::max(map.width(), map.height()))
                                               / double(std::max(1, maxSide)))));
    const int w = (map.width() + step - 1) / step;
    const int h = (map.height() + step - 1) / step;
    const int maxLevel = std::max(1, map.maxLevel());
    // The distance between sampled pixels grows with step, so slopes keep their true scale after
    // downsampling. The floor of 1e-6 avoids a division by zero.
    const double pixelMm = std::max(1e-6, detailMm) * step;
    // Real reliefs are very flat; steeper shading makes the layers readable on screen.
    const double exaggeration = 6.0;

    auto heightAt = [&](int sx, int sy) {
        // Clamping makes border pixels reuse the edge sample instead of reading outside the map.
        // There the difference spans one step but is still divided by two.
        sx = std::clamp(sx, 0, w - 1);
        sy = std::clamp(sy, 0, h - 1);
        const int level = map.level(std::min(sx * step, map.width() - 1),
                                    std::min(sy * step, map.height() - 1));
        return map.heightMmForLevel(level);
    };

    // Light from the upper left and somewhat above.
    const double lx = -0.5, ly = -0.5, lz = 0.7;
    const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);

    // The colour of every level, looked up once.
    std::vector<QColor> levelColors(size_t(maxLevel) + 1);
    for (int level = 1; level <= maxLevel; ++level) {
        const Filament *f = Filaments::filamentForLevel(filaments, level);
        if (f) {
            levelColors[size_t(level)] = QColor(f->color);
        } else {
            const double t = double(level) / double(maxLevel);
            levelColors[size_t(level)] = QColor::fromRgbF(float((70 + t * 180) / 255),
                                                          float((80 + t * 156) / 255),
                                                          float((100 + t * 110) / 255));
        }
    }

    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int level = map.level(std::min(x * step, map.width() - 1),
                                        std::min(y * step, map.height() - 1));
            if (level == 0) {
                line[x] = qRgba(0, 0, 0, 0);
                continue;
            }
            const double dx = (heightAt(x + 1, y) - heightAt(x - 1, y)) / (2 * pixelMm);
            const double dy = (heightAt(x, y + 1) - heightAt(x, y - 1)) / (2 * pixelMm);
            const double nx = -dx * exaggeration, ny = -dy * exaggeration, nz = 1.0;
            const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            const double lambert = std::max(0.0, (nx * lx + ny * ly + nz * lz) / (nl * ll));
            // The shade runs from 0.35 in full shadow to 1.1 facing the light, so lit faces can
            // brighten past the base colour. The clamps below keep each channel within 0-255.
            const double shade = 0.35 + 0.75 * lambert;

            // The min keeps a level above maxLevel from indexing past levelColors.
            const QColor &c = levelColors[size_t(std::min(level, maxLevel))];
            const double r = c.red(), g = c.green(), b = c.blue();
            line[x] = qRgb(std::clamp(int(r * shade), 0, 255), std::clamp(int(g * shade), 0, 255),
                           std::clamp(int(b * shade), 0, 255));
        }
    }
    return image;
}

} // namespace ReliefShader
