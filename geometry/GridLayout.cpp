#include "geometry/GridLayout.h"

#include "geometry/Rounding.h"
#include "geometry/GeometryLogging.h"

#include <QTransform>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace GridLayout {

namespace {

using GeometryRounding::ceilSteps;
using GeometryRounding::clampToInt;
using GeometryRounding::truncSteps;

// A crop beyond any real cell only shrinks the tile to its 1-pixel minimum; capping it keeps
// the rectangle arithmetic far away from int overflow.
constexpr int MaxCropPx = 1 << 30;

/// One row or column of cells: first pixel and extent in pixels (0 for a duplicate split).
struct Span
{
    int start = 0;
    int size = 0;
};

/// A spacing as the cuts use it: gaps and crops cannot be negative or infinite.
double usableSpacing(double mm)
{
    return std::isfinite(mm) && mm > 0 ? mm : 0.0;
}

bool exceedsTileLimit(qint64 count)
{
    if (count <= MaxTileCount)
        return false;
    qCWarning(lcGeometry,
              "Grandloom: a cut into %lld tiles exceeds the limit of %d tiles; nothing was cut",
              static_cast<long long>(count), MaxTileCount);
    return true;
}

int clampCoordinate(qint64 v)
{
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

/// The pixels of `rect`; QImage::copy() of a null rectangle would copy the whole image, so an
/// empty cell gives a null image.
QImage copyCell(const QImage &image, const QRect &rect)
{
    return rect.isEmpty() ? QImage() : image.copy(rect);
}

/// `count` spans covering `extent` pixels; the first extent % count spans get the remainder.
std::vector<Span> evenSpans(int extent, int count)
{
    std::vector<Span> spans;
    spans.reserve(size_t(count));
    const int base = extent / count;
    const int extra = extent % count;
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        const int size = base + (i < extra ? 1 : 0);
        spans.push_back({pos, size});
        pos += size;
    }
    return spans;
}

/// Spans between 0, every split and `extent`, in ascending order. Splits outside the image are
/// taken as the nearest edge: the cell they bound collapses to a 1-pixel tile at that edge
/// instead of becoming an arbitrarily large empty tile.
std::vector<Span> splitSpans(const QList<int> &splits, int extent)
{
    std::vector<int> edges;
    edges.reserve(size_t(splits.size()) + 2);
    edges.push_back(0);
    for (int v : splits)
        edges.push_back(std::clamp(v, 0, extent));
    edges.push_back(extent);
    std::sort(edges.begin(), edges.end());

    std::vector<Span> spans;
    spans.reserve(edges.size() - 1);
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        spans.push_back({edges[i], edges[i + 1] - edges[i]});
    return spans;
}

/// Crop in pixels for a half gap of `halfGapMm` at `mmPerPx`; no scale means no crop.
int cropPx(double halfGapMm, double mmPerPx)
{
    if (!(mmPerPx > 0))
        return 0;
    return clampToInt(std::round(halfGapMm / mmPerPx), 0, MaxCropPx);
}

} // namespace

QSize destructiveCropPx(const QSize &imageSizePx, const QSizeF &overallSizeMm,
                        double tileSpacingXmm, double tileSpacingYmm, double detailMm)
{
    if (!(detailMm > 0 && std::isfinite(detailMm)))
        return QSize(0, 0);
    const int imageW = imageSizePx.width();
    const int imageH = imageSizePx.height();
    const double kx = imageW > 0 ? overallSizeMm.width() / imageW : 0.0;
    const double ky = imageH > 0 ? overallSizeMm.height() / imageH : 0.0;
    // Each side of a seam loses half the spacing, rounded up to whole detail steps so the
    // printed edges stay on the pixel grid.
    const double halfX = ceilSteps(usableSpacing(tileSpacingXmm) * 0.5, detailMm) * detailMm;
    const double halfY = ceilSteps(usableSpacing(tileSpacingYmm) * 0.5, detailMm) * detailMm;
    return QSize(cropPx(halfX, kx), cropPx(halfY, ky));
}

namespace {

/// The shared body of the grid and the manual-split cut: crops inner seams (destructive) or
/// lays the tiles out with gaps, cell by cell, row by row. Tile images stay null.
QList<TileInfo> layoutCells(const QSize &imageSizePx, const std::vector<Span> &cols,
                            const std::vector<Span> &rows, const QSizeF &overallSizeMm,
                            bool yFromBottom, double tileSpacingXmm, double tileSpacingYmm,
                            bool destructiveSpacing, double detailMm)
{
    const int imageW = imageSizePx.width();
    const int imageH = imageSizePx.height();
    const double kx = imageW > 0 ? overallSizeMm.width() / imageW : 0.0;
    const double ky = imageH > 0 ? overallSizeMm.height() / imageH : 0.0;
    const double sx = usableSpacing(tileSpacingXmm);
    const double sy = usableSpacing(tileSpacingYmm);
    const int rowCount = int(rows.size());
    const int colCount = int(cols.size());

    int cropX = 0;
    int cropY = 0;
    double gapX = 0.0;
    double gapY = 0.0;
    if (!destructiveSpacing) {
        gapX = sx;
        gapY = sy;
    } else {
        const QSize crop = destructiveCropPx(imageSizePx, overallSizeMm, sx, sy, detailMm);
        cropX = crop.width();
        cropY = crop.height();
    }

    struct Line
    {
        int start = 0;
        int extent = 0;
        double extentMm = 0.0;
        double offsetMm = 0.0;
    };
    // Inner seams lose the crop on both sides, outer edges nothing; never below 1 pixel.
    const auto cropped = [](const std::vector<Span> &spans, int crop, double mmPerPx) {
        std::vector<Line> lines;
        lines.reserve(spans.size());
        const int count = int(spans.size());
        for (int i = 0; i < count; ++i) {
            const qint64 before = i > 0 ? crop : 0;
            const qint64 after = i < count - 1 ? crop : 0;
            const int extent = int(std::max<qint64>(qint64(spans[size_t(i)].size) - before - after,
                                                    1));
            lines.push_back({clampCoordinate(spans[size_t(i)].start + before), extent,
                             extent * mmPerPx, 0.0});
        }
        return lines;
    };
    std::vector<Line> columns = cropped(cols, cropX, kx);
    std::vector<Line> tileRows = cropped(rows, cropY, ky);

    // Offsets come from the sizes of the tiles themselves, so neighbours meet exactly (or
    // stand exactly one gap apart) whatever the crop rounded to.
    double xAcc = 0.0;
    for (Line &c : columns) {
        c.offsetMm = xAcc;
        xAcc += c.extentMm + gapX;
    }
    double yAcc = 0.0;
    if (yFromBottom) {
        for (auto it = tileRows.rbegin(); it != tileRows.rend(); ++it) {
            it->offsetMm = yAcc;
            yAcc += it->extentMm + gapY;
        }
    } else {
        for (Line &r : tileRows) {
            r.offsetMm = yAcc;
            yAcc += r.extentMm + gapY;
        }
    }

    QList<TileInfo> tiles;
    tiles.reserve(qsizetype(rowCount) * colCount);
    for (int i = 0; i < rowCount; ++i) {
        const Line &r = tileRows[size_t(i)];
        for (int j = 0; j < colCount; ++j) {
            const Line &c = columns[size_t(j)];
            tiles.append(TileInfo{QImage(), QRect(c.start, r.start, c.extent, r.extent),
                                  QSizeF(c.extentMm, r.extentMm), j, i, c.offsetMm,
                                  r.offsetMm});
        }
    }
    return tiles;
}

/// Fills every tile's image with the pixels of its rectangle (zero outside the image).
QList<TileInfo> withPixels(const QImage &image, QList<TileInfo> tiles)
{
    for (TileInfo &tile : tiles)
        tile.image = image.copy(tile.sourceRectPx);
    return tiles;
}

} // namespace

QList<TileInfo> layoutGrid(const QSize &imageSizePx, int rows, int cols,
                           const QSizeF &overallSizeMm, bool yFromBottom, double tileSpacingXmm,
                           double tileSpacingYmm, bool destructiveSpacing, double detailMm)
{
    if (imageSizePx.isEmpty() || rows < 1 || cols < 1)
        return {};
    if (exceedsTileLimit(qint64(rows) * cols))
        return {};
    return layoutCells(imageSizePx, evenSpans(imageSizePx.width(), cols),
                       evenSpans(imageSizePx.height(), rows), overallSizeMm, yFromBottom,
                       tileSpacingXmm, tileSpacingYmm, destructiveSpacing, detailMm);
}

QList<TileInfo> layoutSplits(const QSize &imageSizePx, const QList<int> &verticalSplitsPx,
                             const QList<int> &horizontalSplitsPx, const QSizeF &overallSizeMm,
                             bool yFromBottom, double tileSpacingXmm, double tileSpacingYmm,
                             bool destructiveSpacing, double detailMm)
{
    if (imageSizePx.isEmpty())
        return {};
    if (exceedsTileLimit((qint64(verticalSplitsPx.size()) + 1)
                         * (qint64(horizontalSplitsPx.size()) + 1)))
        return {};
    return layoutCells(imageSizePx, splitSpans(verticalSplitsPx, imageSizePx.width()),
                       splitSpans(horizontalSplitsPx, imageSizePx.height()), overallSizeMm,
                       yFromBottom, tileSpacingXmm, tileSpacingYmm, destructiveSpacing,
                       detailMm);
}

QList<TileInfo> splitImageForOutput(const QImage &image, int rows, int cols,
                                    const QSizeF &overallSizeMm, bool yFromBottom,
                                    double tileSpacingXmm, double tileSpacingYmm,
                                    bool destructiveSpacing, double detailMm)
{
    if (image.isNull())
        return {};
    return withPixels(image, layoutGrid(image.size(), rows, cols, overallSizeMm, yFromBottom,
                                        tileSpacingXmm, tileSpacingYmm, destructiveSpacing,
                                        detailMm));
}

QList<TileInfo> splitImageForOutput(const QImage &image, const QList<int> &verticalSplitsPx,
                                    const QList<int> &horizontalSplitsPx,
                                    const QSizeF &overallSizeMm, bool yFromBottom,
                                    double tileSpacingXmm, double tileSpacingYmm,
                                    bool destructiveSpacing, double detailMm)
{
    if (image.isNull())
        return {};
    return withPixels(image, layoutSplits(image.size(), verticalSplitsPx, horizontalSplitsPx,
                                          overallSizeMm, yFromBottom, tileSpacingXmm,
                                          tileSpacingYmm, destructiveSpacing, detailMm));
}

QImage checkerboardSource(const QImage &image, bool rotate90)
{
    return rotate90 && !image.isNull()
        ? image.transformed(QTransform().rotate(90), Qt::FastTransformation)
        : image;
}

QList<TileInfo> checkerboardTiles(const QImage &image, const QSizeF &tileSizeMm, int tilesPerRow,
                                  int totalTiles, bool skipFirst, bool rotate90,
                                  double tileSpacingXmm, double tileSpacingYmm, double detailMm,
                                  bool yFromBottom, int imageOffsetPx)
{
    if (image.isNull())
        return {};
    QList<TileInfo> tiles = layoutCheckerboard(image.size(), tileSizeMm, tilesPerRow, totalTiles,
                                               skipFirst, rotate90, tileSpacingXmm,
                                               tileSpacingYmm, detailMm, yFromBottom,
                                               imageOffsetPx);
    if (tiles.isEmpty())
        return tiles;
    const QImage source = checkerboardSource(image, rotate90);
    for (TileInfo &tile : tiles)
        tile.image = copyCell(source, tile.sourceRectPx);
    return tiles;
}

QList<TileInfo> layoutCheckerboard(const QSize &imageSizePx, const QSizeF &tileSizeMm,
                                   int tilesPerRow, int totalTiles, bool skipFirst,
                                   bool rotate90, double tileSpacingXmm, double tileSpacingYmm,
                                   double detailMm, bool yFromBottom, int imageOffsetPx,
                                   int layoutPerRow)
{
    if (imageSizePx.isEmpty() || tilesPerRow < 1 || totalTiles < 1)
        return {};
    if (exceedsTileLimit(totalTiles))
        return {};

    const qint64 perRow = tilesPerRow;
    const qint64 total = totalTiles;
    const qint64 rowCount = std::max<qint64>((total + perRow - 1) / perRow, 1);
    const int width = rotate90 ? imageSizePx.height() : imageSizePx.width();
    const int height = rotate90 ? imageSizePx.width() : imageSizePx.height();

    // Cells take the tile's aspect ratio and the perRow x rowCount cells fit inside the image.
    const double aspect = tileSizeMm.width() / std::max(tileSizeMm.height(), 0.001);
    int cellW = int(width / perRow);
    int cellH = int(height / rowCount);
    if (double(cellW) / std::max(cellH, 1) > aspect)
        cellW = std::min(clampToInt(cellH * aspect, 0), cellW);
    else
        cellH = std::min(clampToInt(double(cellW) / aspect, 0), std::max(cellH, 1));

    // The offset slides the cells along the axis with more room left over, never past it.
    const qint64 leftoverX = width - perRow * cellW;
    const qint64 leftoverY = height - rowCount * cellH;
    const qint64 offset = std::max(imageOffsetPx, 0);
    const qint64 offsetX = leftoverX > leftoverY ? std::clamp<qint64>(offset, 0, leftoverX) : 0;
    const qint64 offsetY =
        leftoverX > leftoverY ? 0 : std::clamp<qint64>(offset, 0, std::max<qint64>(leftoverY, 0));

    // Tiles are whole pixels at the detail size.
    double tileW = tileSizeMm.width();
    double tileH = tileSizeMm.height();
    if (detailMm > 0 && std::isfinite(detailMm)) {
        tileW = std::max(truncSteps(tileW, detailMm), 1.0) * detailMm;
        tileH = std::max(truncSteps(tileH, detailMm), 1.0) * detailMm;
    }
    const double sx = usableSpacing(tileSpacingXmm);
    const double sy = usableSpacing(tileSpacingYmm);
    const double pitch = tileW + sx;

    // The cut: tiles take the cells in reading order, from the second cell on with skipFirst,
    // until the tiles are made or the cells run out.
    QList<TileInfo> tiles;
    tiles.reserve(qsizetype(std::min(total, perRow * rowCount)));
    for (qint64 pos = skipFirst ? 1 : 0; tiles.size() < total; ++pos) {
        const qint64 row = pos / perRow;
        if (row >= rowCount)
            break;
        const qint64 col = pos % perRow;
        const QRect rect(clampCoordinate(offsetX + col * cellW),
                         clampCoordinate(offsetY + row * cellH), cellW, cellH);
        tiles.append(TileInfo{QImage(), rect, QSizeF(tileW, tileH), int(col), int(row), 0.0,
                              0.0});
    }

    // The assembly: rows of layoutPerRow tiles, each tile one position from the next (an empty
    // position between them), every odd row shifted by one position; skipFirst shifts the even
    // rows instead, so a second export fills exactly the positions the first leaves empty.
    const qint64 assemblyPerRow = layoutPerRow >= 1 ? layoutPerRow : perRow;
    const qint64 made = tiles.size();
    const qint64 assemblyRows = std::max<qint64>((made + assemblyPerRow - 1) / assemblyPerRow, 1);
    for (qint64 i = 0; i < made; ++i) {
        const qint64 row = i / assemblyPerRow;
        const qint64 place = i % assemblyPerRow;
        const bool shifted = (row % 2 == 1) != skipFirst;
        TileInfo &tile = tiles[qsizetype(i)];
        tile.xOffsetMm = 2.0 * pitch * double(place) + (shifted ? pitch : 0.0);
        // Counted from the nearer edge, so the bottom row sits at exactly 0.
        tile.yOffsetMm = yFromBottom ? double(assemblyRows - 1 - row) * (tileH + sy)
                                     : double(row) * (tileH + sy);
    }
    return tiles;
}

} // namespace GridLayout
