/*
 * Turns an image into a grid of per-pixel levels, level 0 where a pixel is mostly transparent and
 * 1 up to the setting's level count by luminance elsewhere. fromImage maps bands of rows on
 * several threads into one vector, then the constructor keeps it as a shared read-only vector
 * together with the relief settings. heightMmForLevel turns a level into millimetres.
 * getDualHeightMapForLayer hands the same shared levels and settings to a DualHeightMap for
 * meshing.
 */
#include "host/HeightMap.h"

#include "host/DualHeightMap.h"
#include "tintavor/mesh/HugePages.h"
#include "tintavor/mesh/MeshLogging.h"

#include <QDebug>

#include <algorithm>
#include <thread>

HeightMap::HeightMap(int width, int height, std::vector<uint16_t> levels,
                     ReliefSettings settings)
    : m_settings(settings)
{
    // A side of zero or less, or a level count other than width times height, keeps the map empty.
    if (width <= 0 || height <= 0 || levels.size() != size_t(width) * size_t(height)) {
        // A fully empty input (0 x 0, no levels) is the ordinary empty map and is not logged.
        if (width != 0 || height != 0 || !levels.empty())
            qCWarning(lcMesh, "HeightMap: %d x %d does not match %zu levels; the map is empty",
                      width, height, levels.size());
        return;
    }
    m_width = width;
    m_height = height;
    m_levels = std::make_shared<const std::vector<uint16_t>>(std::move(levels));
}

int HeightMap::levelFor(QRgb pixel, int levels)
{
    if (qAlpha(pixel) < 128)
        return 0;
    // A level count below 1 acts as 1, so every opaque pixel then gets level 1.
    const int steps = std::clamp(levels, 1, 65535) - 1;
    // Luminance times 1000 (0..255000), then rounded onto 0..steps with halves up, in
    // integers so that every platform maps a pixel to the same level.
    const int64_t y1000 = 299 * qRed(pixel) + 587 * qGreen(pixel) + 114 * qBlue(pixel);
    // With 256 levels, steps is 255: white gives (255000*255+127500)/255000 = 255, so level 256,
    // and black gives level 1, so opaque pixels span 1..levels.
    return 1 + int((y1000 * steps + 127500) / 255000);
}

std::shared_ptr<HeightMap> HeightMap::fromImage(const QImage &image,
                                                const ReliefSettings &settings)
{
    if (image.isNull())
        return std::make_shared<HeightMap>();
    // Non-premultiplied, so that a half-transparent pixel keeps its own colour.
    const QImage argb = image.format() == QImage::Format_ARGB32
            ? image
            : image.convertToFormat(QImage::Format_ARGB32);
    const int w = argb.width();
    const int h = argb.height();
    const size_t count = size_t(w) * size_t(h);
    std::vector<uint16_t> levels;
    levels.reserve(count);
    // The buffer is reserved but not yet touched, so the advice can take effect before resize
    // writes the zeros.
    libMesh::detail::adviseHugePages(levels.data(), count * sizeof(uint16_t));
    levels.resize(count);
    // Every pixel maps on its own: bands of rows on every core.
    const auto mapRows = [&argb, &levels, w, &settings](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
            uint16_t *out = levels.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x)
                out[x] = uint16_t(levelFor(line[x], settings.levels));
        }
    };
    constexpr size_t PixelsPerThread = size_t(1) << 20;
    // One thread per 2^20 pixels, at most one per core and one per row, and never fewer than one:
    // 12 million pixels on 8 cores give min(11, 8) = 8.
    const int threads = int(std::clamp<size_t>(
        std::min<size_t>(count / PixelsPerThread, std::thread::hardware_concurrency()), 1,
        size_t(h)));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(mapRows, int(int64_t(h) * t / threads),
                             int(int64_t(h) * (t + 1) / threads));
    // The calling thread maps band 0, rows [0, h/threads), which ends where the first helper's
    // band begins.
    mapRows(0, int(int64_t(h) / threads));
    for (std::thread &helper : helpers)
        helper.join();
    return std::make_shared<HeightMap>(w, h, std::move(levels), settings);
}

int HeightMap::maxLevel() const
{
    if (m_levels->empty())
        return 0;
    return *std::max_element(m_levels->begin(), m_levels->end());
}

bool HeightMap::hasMaterial() const
{
    return std::any_of(m_levels->begin(), m_levels->end(), [](uint16_t l) { return l != 0; });
}

double HeightMap::heightMmForLevel(int level) const
{
    if (level <= 0)
        return 0.0;
    // Level 1 stands at baseMm and each level above adds layerMm: with base 0.6 and layer 0.2,
    // level 4 gives 1.2 mm.
    return m_settings.baseMm + double(level - 1) * m_settings.layerMm;
}

std::vector<std::vector<int>> HeightMap::grid() const
{
    std::vector<std::vector<int>> rows(static_cast<size_t>(m_height));
    for (int y = 0; y < m_height; ++y) {
        const uint16_t *in = m_levels->data() + size_t(y) * size_t(m_width);
        rows[size_t(y)].assign(in, in + m_width);
    }
    return rows;
}

std::shared_ptr<DualHeightMap> HeightMap::getDualHeightMapForLayer(int /*layer*/) const
{
    auto dual = std::make_shared<DualHeightMap>();
    // The counts are of corners, one more than pixels on each axis. The levels vector is shared,
    // not copied.
    dual->xCount = uint64_t(m_width) + 1;
    dual->yCount = uint64_t(m_height) + 1;
    dual->pixelWidth = m_width;
    dual->pixelHeight = m_height;
    dual->levels = m_levels;
    dual->baseMm = m_settings.baseMm;
    dual->layerMm = m_settings.layerMm;
    dual->fullResolution = m_settings.fullResolution;
    return dual;
}
