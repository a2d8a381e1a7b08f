#include "geometry/GridLayoutRenderer.h"

#include "geometry/Rounding.h"
#include "geometry/GeometryLogging.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>
#include <QtDebug>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace GridLayoutRenderer {

namespace {

using GeometryRounding::roundToInt;

/// Sorted, distinct edge positions strictly inside (0, extent), scaled to the canvas. The image
/// border is never a cut, so it gets no line.
std::vector<int> innerCutLines(std::vector<qint64> edges, int extent, double scale)
{
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<int> lines;
    for (qint64 v : edges) {
        if (v > 0 && v < extent)
            lines.push_back(roundToInt(double(v) * scale));
    }
    return lines;
}

void drawCutLines(QPainter &painter, const std::vector<int> &xs, const std::vector<int> &ys,
                  int canvasW, int canvasH)
{
    // A white halo under a black dashed line keeps the cuts readable on any picture.
    const QPen halo(Qt::white, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPen dashes(Qt::black, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    for (const QPen &pen : {halo, dashes}) {
        painter.setPen(pen);
        for (int x : xs)
            painter.drawLine(QPoint(x, 0), QPoint(x, canvasH - 1));
        for (int y : ys)
            painter.drawLine(QPoint(0, y), QPoint(canvasW - 1, y));
    }
}

qint64 roundScaled(qint64 v, double scale)
{
    return qint64(std::round(double(v) * scale));
}

/// The label font at every size a diagram uses, its metrics made once per size and the widths
/// of texts measured once per size: thousands of tiles share a handful of sizes and many of
/// their texts.
class LabelFonts
{
public:
    explicit LabelFonts(const QFont &base) : m_base(base) {}

    QFont font(int px) const
    {
        QFont f = m_base;
        f.setPixelSize(px);
        return f;
    }

    const QFontMetrics &metrics(int px)
    {
        if (size_t(px) >= m_metrics.size())
            m_metrics.resize(size_t(px) + 1);
        std::optional<QFontMetrics> &m = m_metrics[size_t(px)];
        if (!m)
            m.emplace(font(px));
        return *m;
    }

    int lineSpacing(int px) { return metrics(px).lineSpacing(); }

    // The widest of `lines` at `px`.
    int width(const QStringList &lines, int px)
    {
        int w = 0;
        for (const QString &text : lines) {
            const auto key = qMakePair(px, text);
            auto it = m_widths.constFind(key);
            if (it == m_widths.constEnd())
                it = m_widths.insert(key, metrics(px).horizontalAdvance(text));
            w = std::max(w, *it);
        }
        return w;
    }

private:
    QFont m_base;
    std::vector<std::optional<QFontMetrics>> m_metrics; // by pixel size
    QHash<QPair<int, QString>, int> m_widths;
};

void drawLabel(QPainter &painter, const TileLabel &label, LabelFonts &fonts)
{
    if (label.lines.isEmpty())
        return;
    // Nothing to draw for a box wholly off the canvas.
    const QPaintDevice *canvas = painter.device();
    const QRect &box = label.box;
    if (box.right() < 0 || box.bottom() < 0 || box.left() >= canvas->width()
        || box.top() >= canvas->height())
        return;
    painter.setFont(fonts.font(label.fontPx));
    const int lineSpacing = fonts.lineSpacing(label.fontPx);

    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    painter.setBrush(QColor(255, 255, 255, 0xAF));
    painter.drawRoundedRect(box, 4, 4);

    const int pad = (box.height() - int(label.lines.size()) * lineSpacing) / 2;
    QRect line(box.left(), box.top() + pad, box.width(), lineSpacing);
    for (const QString &text : label.lines) {
        painter.drawText(line, Qt::AlignCenter, text);
        line.translate(0, lineSpacing - 1);
    }
}

TileLabel fitLabelWith(const GridLayout::TileInfo &tile, int index, double scale,
                       TileLabels labels, LabelFonts &fonts)
{
    // 64-bit edges: a rectangle far outside the image must not overflow on its way here.
    const QRect &src = tile.sourceRectPx;
    const qint64 left = roundScaled(src.x(), scale);
    const qint64 top = roundScaled(src.y(), scale);
    const qint64 right = roundScaled(qint64(src.x()) + src.width(), scale);
    const qint64 bottom = roundScaled(qint64(src.y()) + src.height(), scale);
    // The label never spills out of its tile: 2 pixels stay free on every side.
    const qint64 roomW = right - left - 4;
    const qint64 roomH = bottom - top - 4;
    if (roomW < 1 || roomH < 1)
        return {};

    const QString rc = QStringLiteral("R%1C%2").arg(tile.row + 1).arg(tile.col + 1);
    const bool byIndex = labels == TileLabels::TileIndex;
    const QString size = QStringLiteral("%1 x %2 mm")
                             .arg(tile.sizeMm.width(), 0, 'f', 1)
                             .arg(tile.sizeMm.height(), 0, 'f', 1);
    const QString shortSize = QStringLiteral("%1 x %2")
                                  .arg(qRound64(tile.sizeMm.width()))
                                  .arg(qRound64(tile.sizeMm.height()));
    const QString name = byIndex ? QStringLiteral("Tile %1").arg(index) : rc;
    const QList<QStringList> forms = {
        {byIndex ? QStringLiteral("Tile %1, %2").arg(index).arg(rc)
                 : QStringLiteral("Row %1, Col %2").arg(tile.row + 1).arg(tile.col + 1),
         size},
        {name, shortSize},
        {name},
        {byIndex ? QString::number(index) : rc},
    };

    // Each form takes the largest size from the normal one down to the minimum at which it
    // fits, before the next (shorter) form is tried; the full form keeps the usual 6-pixel
    // padding, the others 2. Text grows with its font size, so the sizes are searched by
    // halving, and only once the form's height fits: a tiny tile shapes a text or two, not
    // every form at every size.
    const int normalPx = labelFontPixelSize(scale);
    for (int f = 0; f < forms.size(); ++f) {
        const QStringList &lines = forms.at(f);
        const int pad = f == 0 ? 6 : 2;
        const auto boxH = [&](int px) {
            return int(lines.size()) * fonts.lineSpacing(px) + 2 * pad;
        };
        const auto fitsW = [&](int px) { return fonts.width(lines, px) + 2 * pad <= roomW; };
        int high = normalPx;
        while (high >= MinLabelFontPx && boxH(high) > roomH)
            --high;
        if (high < MinLabelFontPx || !fitsW(MinLabelFontPx))
            continue;
        int low = MinLabelFontPx; // fits
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (fitsW(mid))
                low = mid;
            else
                high = mid - 1;
        }
        const int px = low;
        const int boxW = fonts.width(lines, px) + 2 * pad;
        const int h = boxH(px);
        const qint64 centreX = (left + right) / 2;
        const qint64 centreY = (top + bottom) / 2;
        TileLabel label;
        label.lines = lines;
        label.fontPx = px;
        label.box = QRect(int(centreX - boxW / 2), int(centreY - h / 2), boxW, h);
        return label;
    }
    return {};
}


// Seam keys' marks: filled outlines with a white halo.
const QColor KeyFill(232, 120, 16);
const QColor KeyEdge(70, 35, 0);

void drawKey(QPainter &painter, const QPolygonF &outline)
{
    QPainterPath path;
    path.addPolygon(outline);
    path.closeSubpath();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setBrush(KeyFill);
    painter.setPen(QPen(KeyEdge, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

// `outline` scaled about its middle so that its longer side is at least `minimum` long.
QPolygonF atLeast(const QPolygonF &outline, double minimum)
{
    const QRectF box = outline.boundingRect();
    const double longer = std::max(box.width(), box.height());
    if (!(longer > 0) || longer >= minimum)
        return outline;
    const double f = minimum / longer;
    const QPointF c = box.center();
    return QTransform().translate(c.x(), c.y()).scale(f, f).translate(-c.x(), -c.y()).map(outline);
}


// One output pixel's share of the source pixels along one axis: the first source pixel and
// the weights of the consecutive pixels from there.
struct Span
{
    int first = 0;
    std::vector<float> weights;
};

// Spans of `out` output pixels over `in` source pixels (out <= in): each output pixel averages
// the source area it covers, partly covered pixels by the part they give.
std::vector<Span> areaSpans(int in, int out)
{
    std::vector<Span> spans(static_cast<size_t>(out));
    const double step = double(in) / out;
    for (int j = 0; j < out; ++j) {
        const double from = j * step;
        const double to = std::min(double(in), (j + 1) * step);
        Span &span = spans[size_t(j)];
        span.first = std::min(int(std::floor(from)), in - 1);
        for (int i = span.first; i < in && i < to; ++i) {
            const double overlap = std::min(to, i + 1.0) - std::max(from, double(i));
            span.weights.push_back(float(overlap / step));
        }
    }
    return spans;
}

// `image` shrunk to w x h by area averaging (as Qt's smooth scaling does), row by row: Qt
// would first convert a non-premultiplied picture into a premultiplied copy of its full size,
// tens of megabytes while the tiles are meshed. Other formats and enlargements go to Qt.
QImage areaScaled(const QImage &image, int w, int h)
{
    const QImage::Format format = image.format();
    if ((format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied
         && format != QImage::Format_RGB32)
        || w > image.width() || h > image.height() || w <= 0 || h <= 0)
        return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(w, h, format == QImage::Format_RGB32 ? QImage::Format_RGB32
                                                    : QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    const std::vector<Span> columns = areaSpans(image.width(), w);
    const std::vector<Span> rows = areaSpans(image.height(), h);
    const bool premultiply = format == QImage::Format_ARGB32;
    std::vector<float> across(size_t(w) * 4); // one source row, shrunk across
    std::vector<float> sum(size_t(w) * 4);    // the output row being summed
    int acrossRow = -1;
    for (int oy = 0; oy < h; ++oy) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const Span &rowSpan = rows[size_t(oy)];
        for (size_t k = 0; k < rowSpan.weights.size(); ++k) {
            const int sy = rowSpan.first + int(k);
            if (sy != acrossRow) { // a row on the border of two output rows is shrunk once
                const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(sy));
                for (int ox = 0; ox < w; ++ox) {
                    const Span &span = columns[size_t(ox)];
                    float a = 0, r = 0, g = 0, b = 0;
                    for (size_t m = 0; m < span.weights.size(); ++m) {
                        QRgb p = line[span.first + int(m)];
                        if (premultiply)
                            p = qPremultiply(p);
                        const float f = span.weights[m];
                        a += f * float(qAlpha(p));
                        r += f * float(qRed(p));
                        g += f * float(qGreen(p));
                        b += f * float(qBlue(p));
                    }
                    float *o = across.data() + 4 * size_t(ox);
                    o[0] = a;
                    o[1] = r;
                    o[2] = g;
                    o[3] = b;
                }
                acrossRow = sy;
            }
            const float f = rowSpan.weights[k];
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += f * across[i];
        }
        auto *outLine = reinterpret_cast<QRgb *>(out.scanLine(oy));
        const auto channel = [](float v) { return std::clamp(int(v + 0.5f), 0, 255); };
        for (int ox = 0; ox < w; ++ox) {
            const float *v = sum.data() + 4 * size_t(ox);
            const int a = format == QImage::Format_RGB32 ? 255 : channel(v[0]);
            outLine[ox] = qRgba(std::min(channel(v[1]), a), std::min(channel(v[2]), a),
                                std::min(channel(v[3]), a), a);
        }
    }
    return out;
}

} // namespace

TileLabel fitLabel(const GridLayout::TileInfo &tile, int index, double scale, TileLabels labels,
                   const QFont &baseFont)
{
    LabelFonts fonts(baseFont);
    return fitLabelWith(tile, index, scale, labels, fonts);
}

int labelFontPixelSize(double scale)
{
    return std::max(11, roundToInt(12.0 * scale));
}

QImage renderFromTiles(const QImage &image, const QList<GridLayout::TileInfo> &tiles,
                       int shortSidePx, bool drawSourceImage, TileLabels labels,
                       const QList<QPolygonF> &keysPx)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return {};
    const int imageW = image.width();
    const int imageH = image.height();
    const int shortSide = std::min(imageW, imageH);
    double scale =
        shortSidePx >= 1 && shortSidePx != shortSide ? double(shortSidePx) / shortSide : 1.0;

    double scaledW = std::max(std::round(imageW * scale), 1.0);
    double scaledH = std::max(std::round(imageH * scale), 1.0);
    if (scaledW > MaxCanvasSidePx || scaledH > MaxCanvasSidePx
        || scaledW * scaledH > double(MaxCanvasPixels)) {
        // A very long image: its short side at the asked size would make the long side too
        // long to paint. Draw it smaller, as large as the limits allow, instead of not at all.
        const double fit = std::min({double(MaxCanvasSidePx) / imageW,
                                     double(MaxCanvasSidePx) / imageH,
                                     std::sqrt(double(MaxCanvasPixels) / imageW / imageH)});
        scale = std::min(scale, fit);
        scaledW = std::min(std::max(std::floor(imageW * scale), 1.0), double(MaxCanvasSidePx));
        scaledH = std::min(std::max(std::floor(imageH * scale), 1.0), double(MaxCanvasSidePx));
        qCInfo(lcGeometry,
               "Grandloom: assembly diagram drawn at %.0f x %.0f pixels, the largest size "
               "possible",
               scaledW, scaledH);
    }
    const int canvasW = int(scaledW);
    const int canvasH = int(scaledH);

    QImage canvas(canvasW, canvasH, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        qCWarning(lcGeometry, "Grandloom: no memory for an assembly diagram of %d x %d pixels",
                  canvasW, canvasH);
        return {};
    }
    canvas.fill(Qt::white);

    std::vector<qint64> xEdges;
    std::vector<qint64> yEdges;
    xEdges.reserve(size_t(tiles.size()) * 2);
    yEdges.reserve(size_t(tiles.size()) * 2);
    for (const GridLayout::TileInfo &tile : tiles) {
        const QRect &r = tile.sourceRectPx;
        xEdges.push_back(r.x());
        xEdges.push_back(qint64(r.x()) + r.width());
        yEdges.push_back(r.y());
        yEdges.push_back(qint64(r.y()) + r.height());
    }
    const std::vector<int> xs = innerCutLines(std::move(xEdges), imageW, scale);
    const std::vector<int> ys = innerCutLines(std::move(yEdges), imageH, scale);

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (drawSourceImage) {
        // Scale the full-size picture once, with area averaging, and paint the result 1:1;
        // asking the painter to scale would resample a large image with plain bilinear taps.
        if (canvasW == imageW && canvasH == imageH)
            painter.drawImage(QPoint(0, 0), image);
        else
            painter.drawImage(QPoint(0, 0), areaScaled(image, canvasW, canvasH));
    }

    drawCutLines(painter, xs, ys, canvasW, canvasH);
    if (!keysPx.isEmpty()) {
        const QTransform toCanvas = QTransform::fromScale(scale, scale);
        for (const QPolygonF &key : keysPx) {
            if (key.size() >= 3)
                drawKey(painter, atLeast(toCanvas.map(key), MinKeyMarkPx));
        }
    }

    LabelFonts fonts(painter.font());
    int index = 0;
    for (const GridLayout::TileInfo &tile : tiles)
        drawLabel(painter, fitLabelWith(tile, ++index, scale, labels, fonts), fonts);

    painter.end();
    return canvas;
}

QImage withKeyLegend(const QImage &diagram, const QPolygonF &symbol, const QStringList &lines)
{
    if (diagram.isNull() || lines.isEmpty())
        return diagram;
    QFont font;
    font.setPixelSize(std::max(11, diagram.height() / 40));
    const QFontMetrics metrics(font);
    const int pad = metrics.height() / 2;
    const int lineHeight = metrics.lineSpacing();
    const int symbolW = 2 * metrics.height();
    const int strip = pad + int(lines.size()) * lineHeight + pad;

    QImage canvas(diagram.width(), diagram.height() + strip, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, diagram);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The mark as on the diagram, fitted to the first line.
    const QRectF box = symbol.boundingRect();
    if (symbol.size() >= 3 && box.width() > 0 && box.height() > 0) {
        const QRectF slot(pad, diagram.height() + pad, symbolW, lineHeight);
        const double f = std::min((slot.width() - 4) / box.width(),
                                  (slot.height() - 4) / box.height());
        drawKey(painter, QTransform()
                             .translate(slot.center().x(), slot.center().y())
                             .scale(f, f)
                             .translate(-box.center().x(), -box.center().y())
                             .map(symbol));
    }
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = diagram.height() + pad;
    for (const QString &line : lines) {
        painter.drawText(QRect(pad + symbolW + pad, y, canvas.width() - symbolW - 3 * pad,
                               lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    painter.end();
    return canvas;
}

} // namespace GridLayoutRenderer
