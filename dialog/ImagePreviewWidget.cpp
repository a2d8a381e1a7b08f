/*
 * Draws the tiling dialog's preview: the image fitted into the widget inside an 8 px margin, with
 * the model's current cut plan laid over it. plate() turns that plan into tiles in widget
 * coordinates, with names, sizes and bed overhangs, and paintEvent draws from it; labelLines picks
 * how much of each tile's label fits its cell. setState sends the model's image changes to
 * setImage and its other change signals to a repaint. setImage empties the scaled-pixmap and
 * brightness caches, which scaledFor and imageIsBright refill on the next paint, and the line and
 * label colours follow that brightness.
 */
#include "dialog/ImagePreviewWidget.h"

#include "geometry/BedFit.h"
#include "geometry/CutPlan.h"
#include "state/BedCheck.h"
#include "state/ImageTilerState.h"
#include "state/PrinterBeds.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

// One fixed decimal, so 240 becomes "240.0"; labelLines splits these strings at spaces and 'x' and
// parses them back, so the two formats must stay in step.
QString mm1(double v)
{
    return QString::number(v, 'f', 1);
}

/// "22.0 mm too wide", "5.0 mm too tall" or both.
QString overText(const QSizeF &excess)
{
    QStringList parts;
    // Only positive excess is named, so a tile over in neither axis gives an empty string; for
    // (22, 5) the result is "22.0 mm too wide, 5.0 mm too tall", and labelLines relies on the ", "
    // separator and the leading number of each part.
    if (excess.width() > 0)
        parts << QStringLiteral("%1 mm too wide").arg(mm1(excess.width()));
    if (excess.height() > 0)
        parts << QStringLiteral("%1 mm too tall").arg(mm1(excess.height()));
    return parts.join(QStringLiteral(", "));
}

/// Padding around a label's text inside its backing box, and between box and cell edge.
constexpr double kPad = 3.0;

} // namespace


ImagePreviewWidget::ImagePreviewWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(200, 150);
    setAutoFillBackground(true);
}

ImagePreviewWidget::~ImagePreviewWidget() = default;

QSize ImagePreviewWidget::sizeHint() const
{
    return QSize(480, 360);
}

// Removes every connection from the old model to this widget, so a later model's signals are the
// only ones that reach it.
void ImagePreviewWidget::setState(ImageTilerState *newState)
{
    // Follow one model only.
    if (state)
        disconnect(state, nullptr, this, nullptr);
    // state is a QPointer, so it reads null once the model is destroyed; the image lambda checks
    // it for that reason.
    state = newState;
    if (state) {
        connect(state, &ImageTilerState::imageChanged, this, [this] {
            if (state)
                setImage(state->image());
        });
        const auto repaint = [this] { update(); };
        connect(state, &ImageTilerState::overallSizeMmChanged, this, repaint);
        connect(state, &ImageTilerState::pieceSizeMmChanged, this, repaint);
        connect(state, &ImageTilerState::rowsColsChanged, this, repaint);
        connect(state, &ImageTilerState::splitModeChanged, this, repaint);
        // Everything else the cut depends on repaints too: the preview shows the export's cut.
        connect(state, &ImageTilerState::manualSplitsChanged, this, repaint);
        connect(state, &ImageTilerState::checkerboardChanged, this, repaint);
        connect(state, &ImageTilerState::destructiveSpacingChanged, this, repaint);
        connect(state, &ImageTilerState::tileSpacingXChanged, this, repaint);
        connect(state, &ImageTilerState::tileSpacingYChanged, this, repaint);
        connect(state, &ImageTilerState::detailMmChanged, this, repaint);
        connect(state, &ImageTilerState::bedChanged, this, repaint);
        // Shows the model's current image at once instead of waiting for its next imageChanged.
        setImage(state->image());
    } else {
        setImage(QImage());
    }
}

void ImagePreviewWidget::setImage(const QImage &newImage)
{
    // Clearing both caches and setting brightness to -1 makes the next paint rescale and
    // re-measure the new image.
    image = newImage;
    scaledCache = QPixmap();
    scaledCacheSize = QSize();
    brightness = -1;
    update();
}

void ImagePreviewWidget::setHostBorderMm(double mm)
{
    // Zero, negative and NaN widths all become 0 (NaN fails the > test); an unchanged value skips
    // the repaint.
    mm = mm > 0 ? mm : 0.0;
    if (mm == hostBorderMm)
        return;
    hostBorderMm = mm;
    update();
}

// Fits by comparing aspect ratios: a 1920x1080 image (a about 1.78) in a 400x400 area is wider
// than the area, so w = 400, h = 225, and it is centred 87.5 px down.
QRectF ImagePreviewWidget::imageDrawRect(QSize imageSize, QRect area)
{
    if (imageSize.isEmpty() || area.isEmpty())
        return QRectF(area);
    const double a = double(imageSize.width()) / double(imageSize.height());
    double w = 0.0;
    double h = 0.0;
    if (a > double(area.width()) / double(area.height())) {
        w = area.width();
        h = area.width() / a;
    } else {
        h = area.height();
        w = area.height() * a;
    }
    return QRectF(area.x() + (area.width() - w) * 0.5, area.y() + (area.height() - h) * 0.5, w, h);
}

const QPixmap &ImagePreviewWidget::scaledFor(const QRectF &target)
{
    // The cache is sized in device pixels, at least 1x1, so a HiDPI screen gets a sharp copy; it
    // is keyed on that size alone, which is why setImage must clear it.
    const qreal dpr = devicePixelRatioF();
    const QSize want(std::max(1, qRound(target.width() * dpr)),
                     std::max(1, qRound(target.height() * dpr)));
    if (scaledCache.isNull() || scaledCacheSize != want) {
        // Halve with the fast filter first while the image is far larger than the target: a
        // smooth scale from full resolution costs tens of milliseconds for a camera image.
        QImage src = image;
        // Both sides must exceed four times the target. For 4000x3000 towards 400x300 the loop
        // gives 2000x1500, then 1000x750, and stops because 1000 is not above 1600; the smooth
        // scale then starts from 1000x750.
        while (src.width() > want.width() * 4 && src.height() > want.height() * 4)
            src = src.scaled(src.width() / 2, src.height() / 2, Qt::IgnoreAspectRatio,
                             Qt::FastTransformation);
        QImage scaled = src.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaledCache = QPixmap::fromImage(scaled);
        // With the ratio set, the pixmap's logical size matches target, and drawPixmap maps its
        // whole rect onto it.
        scaledCache.setDevicePixelRatio(dpr);
        scaledCacheSize = want;
    }
    return scaledCache;
}

bool ImagePreviewWidget::imageIsBright()
{
    if (brightness < 0) {
        // A 32x32 fast thumbnail in grey is enough for the mean; it is computed once per image and
        // kept in brightness.
        const QImage small = image.scaled(32, 32, Qt::KeepAspectRatio, Qt::FastTransformation)
                                 .convertToFormat(QImage::Format_Grayscale8);
        quint64 sum = 0;
        for (int y = 0; y < small.height(); ++y) {
            const uchar *line = small.constScanLine(y);
            for (int x = 0; x < small.width(); ++x)
                sum += line[x];
        }
        // The floor of 1 keeps the division defined when the thumbnail has no pixels (a null
        // image).
        const double pixels = std::max(small.width() * small.height(), 1);
        const double mean = double(sum) / (pixels * 255.0);
        brightness = mean > 0.5 ? 1 : 0;
    }
    return brightness == 1;
}

ImagePreviewWidget::Plate ImagePreviewWidget::plate() const
{
    Plate plate;
    if (image.isNull())
        return plate;
    // imageRect is filled even without a model or tiles, so paintEvent can always draw the image.
    plate.imageRect = imageDrawRect(image.size(), rect().adjusted(8, 8, -8, -8));
    if (!state)
        return plate;
    const GridLayout::CutPlan plan = state->cutPlan();
    if (plan.tiles.isEmpty())
        return plate;

    // Image pixels to widget coordinates (rectangles of a rotated board are turned back).
    const QRectF target = plate.imageRect;
    // Widget pixels per image pixel on each axis; the same factors turn every tile rectangle.
    const double sx = target.width() / image.width();
    const double sy = target.height() / image.height();
    const bool checker = plan.kind == GridLayout::CutKind::Checkerboard;
    QList<BedFit::Oversize> over;
    // Oversize is checked only with a bed chosen; the host's border width is passed along because
    // it counts towards the bed.
    if (state->hasBed())
        over = BedCheck::oversize(*state, plan.tiles, hostBorderMm);

    // The largest tile is the one of greatest area in millimetres; with the strict > the first of
    // equal tiles wins.
    qsizetype largest = -1;
    double largestArea = -1.0;
    for (qsizetype i = 0; i < plan.tiles.size(); ++i) {
        const GridLayout::TileInfo &tile = plan.tiles.at(i);
        const QRect r = GridLayout::rectInImage(plan, tile.sourceRectPx);
        PlateTile t;
        t.rect = QRectF(target.left() + r.x() * sx, target.top() + r.y() * sy, r.width() * sx,
                        r.height() * sy);
        // Checkerboard tiles are numbered by their place in the plan, others by 1-based row and
        // column, as in "R2C3".
        t.name = checker ? QStringLiteral("Tile %1").arg(i + 1)
                         : QStringLiteral("R%1C%2").arg(tile.row + 1).arg(tile.col + 1);
        t.size = mm1(tile.sizeMm.width()) + QLatin1Char('x') + mm1(tile.sizeMm.height())
            + QStringLiteral(" mm");
        // At most one oversize entry per tile is used: the first whose index matches.
        for (const BedFit::Oversize &o : std::as_const(over)) {
            if (o.index == i) {
                t.tooBig = true;
                t.over = overText(o.excessMm);
                break;
            }
        }
        const double area = tile.sizeMm.width() * tile.sizeMm.height();
        if (area > largestArea) {
            largestArea = area;
            largest = i;
        }
        plate.tiles.append(t);
    }

    // The usable bed, to scale, centred on the largest tile: what sticks out does not fit.
    // It lies the way round that leaves less of the tile outside, as the fit would turn it.
    const QSizeF usable = state->hasBed() ? state->bedUsableAreaMm() : QSizeF();
    if (largest >= 0 && usable.isValid() && !usable.isEmpty()) {
        const GridLayout::TileInfo &tile = plan.tiles.at(largest);
        const PlateTile &t = plate.tiles.at(largest);
        if (tile.sizeMm.width() > 0 && tile.sizeMm.height() > 0) {
            // The overhang sums what sticks out on each axis. A 300x200 tile on a 250x280 bed
            // overhangs 50 as is and 20 turned (280x250), so the turned bed is drawn; on a tie the
            // bed keeps its given orientation.
            const auto overhang = [&tile](const QSizeF &bed) {
                return std::max(0.0, tile.sizeMm.width() - bed.width())
                    + std::max(0.0, tile.sizeMm.height() - bed.height());
            };
            const QSizeF turned = usable.transposed();
            const QSizeF bed = overhang(turned) < overhang(usable) ? turned : usable;
            // Widget pixels per millimetre of this tile, so the bed is drawn at the tile's scale.
            const double kx = t.rect.width() / tile.sizeMm.width();
            const double ky = t.rect.height() / tile.sizeMm.height();
            const QSizeF onWidget(bed.width() * kx, bed.height() * ky);
            plate.bedRect = QRectF(t.rect.center().x() - onWidget.width() / 2,
                                   t.rect.center().y() - onWidget.height() / 2,
                                   onWidget.width(), onWidget.height());
            // The caption names the bed's own size, not the turned one drawn.
            plate.bedText = QStringLiteral("Bed %1 mm").arg(PrinterBeds::sizeText(usable));
        }
    }
    return plate;
}

// Tries each form from longest to shortest and returns the first that fits.
QStringList ImagePreviewWidget::labelLines(const PlateTile &tile, const QSizeF &room,
                                           const QFontMetricsF &metrics)
{
    // From the whole label down to the name alone: sizes in whole millimetres, the overhang as
    // its largest amount.
    const QString shortSize = tile.size.section(QLatin1Char(' '), 0, 0);
    // "240.0x300.0 mm" gives shortSize "240.0x300.0" and roundSize "240x300"; a size without
    // exactly one 'x' keeps shortSize.
    QString roundSize = shortSize;
    {
        const QStringList wh = shortSize.split(QLatin1Char('x'));
        if (wh.size() == 2)
            roundSize = QString::number(qRound(wh.at(0).toDouble())) + QLatin1Char('x')
                + QString::number(qRound(wh.at(1).toDouble()));
    }
    QList<QStringList> forms;
    if (tile.tooBig) {
        double most = 0.0;
        // For "22.0 mm too wide, 5.0 mm too tall" the largest leading number is 22.0, shown as
        // "+22.0 mm".
        for (const QString &part : tile.over.split(QStringLiteral(", ")))
            most = std::max(most, part.section(QLatin1Char(' '), 0, 0).toDouble());
        const QString shortOver = QStringLiteral("+%1 mm").arg(mm1(most));
        forms = {{tile.name, tile.size, tile.over},
                 {tile.name, roundSize, shortOver},
                 {tile.name, shortOver},
                 {tile.name}};
    } else {
        forms = {{tile.name, tile.size}, {tile.name, roundSize}, {tile.name}};
    }
    const double lineH = metrics.height();
    for (const QStringList &lines : std::as_const(forms)) {
        double w = 0.0;
        for (const QString &line : lines)
            w = std::max(w, metrics.horizontalAdvance(line));
        // Four pads on each axis: one inside the backing box on each side (drawBacked adds 2 *
        // kPad) and one between box and cell edge on each side.
        if (w + 4 * kPad <= room.width() && lines.size() * lineH + 4 * kPad <= room.height())
            return lines;
    }
    return {};
}

void ImagePreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The background is painted here with the palette's Base brush, so the margin around the image
    // and an empty preview show that colour.
    p.fillRect(rect(), palette().brush(palette().currentColorGroup(), QPalette::Base));

    if (image.isNull())
        return;
    const Plate plate = this->plate();
    const QRectF target = plate.imageRect;
    const QPixmap &pix = scaledFor(target);
    p.drawPixmap(target, pix, QRectF(pix.rect()));

    // Without a model only the image is drawn, with no frame or cut.
    if (!state)
        return;
    const GridLayout::CutPlan plan = state->cutPlan();

    const bool bright = imageIsBright();
    // Black lines over a bright image and white over a dark one, each with the other colour as a
    // thin core.
    const QColor mainColor = bright ? Qt::black : Qt::white;
    const QColor accentColor = bright ? Qt::white : Qt::black;
    QPen mainPen(mainColor, 3, Qt::SolidLine);
    // Cosmetic pens keep their width in device pixels whatever the painter's transform.
    mainPen.setCosmetic(true);
    QPen accentPen(accentColor, 1, Qt::SolidLine);
    accentPen.setCosmetic(true);

    // Every outline and cut line is drawn wide in the main colour, then thin in the accent
    // colour on top, so it stays visible on any image.
    const auto drawRectBoth = [&](const QRectF &r) {
        p.setBrush(Qt::NoBrush);
        p.setPen(mainPen);
        p.drawRect(r);
        p.setPen(accentPen);
        p.drawRect(r);
    };
    const auto drawLineBoth = [&](const QPointF &a, const QPointF &b) {
        p.setPen(mainPen);
        p.drawLine(a, b);
        p.setPen(accentPen);
        p.drawLine(a, b);
    };

    drawRectBoth(target);
    if (plan.tiles.isEmpty())
        return;

    // Tiles the bed cannot take are tinted red under their lines.
    for (const PlateTile &t : plate.tiles) {
        if (t.tooBig)
            p.fillRect(t.rect.intersected(target), QColor(229, 57, 53, 110));
    }

    const double sx = target.width() / image.width();
    const double sy = target.height() / image.height();
    const auto onWidget = [&](const QRect &cutRect) {
        const QRect r = GridLayout::rectInImage(plan, cutRect);
        return QRectF(target.left() + r.x() * sx, target.top() + r.y() * sy, r.width() * sx,
                      r.height() * sy);
    };

    if (plan.kind == GridLayout::CutKind::Checkerboard) {
        // Each tile is one cell of the image; cells between them are not printed.
        for (const PlateTile &t : plate.tiles)
            drawRectBoth(t.rect);
    } else {
        // Bands a crop cuts away are shaded: those pixels are not printed.
        QColor shade = mainColor;
        shade.setAlpha(130);
        // Removed bands take the main colour at about half opacity, clipped to the image.
        for (const QRect &band : plan.removedPx)
            p.fillRect(onWidget(band).intersected(target), shade);

        // A line at every tile edge inside the image (two per seam where a crop removes a
        // band).
        QList<int> xs;
        QList<int> ys;
        for (const GridLayout::TileInfo &tile : plan.tiles) {
            const QRect r = tile.sourceRectPx;
            xs << r.x() << r.x() + r.width();
            ys << r.y() << r.y() + r.height();
        }
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::sort(ys.begin(), ys.end());
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        // Manual splits are drawn as one thin dashed line instead of the two-pen line.
        const bool manual = plan.kind == GridLayout::CutKind::ManualSplits;
        QPen dashPen(mainColor, 1, Qt::DashLine);
        dashPen.setCosmetic(true);
        const auto drawCut = [&](const QPointF &a, const QPointF &b) {
            if (manual) {
                p.setPen(dashPen);
                p.drawLine(a, b);
            } else {
                drawLineBoth(a, b);
            }
        };
        for (int x : std::as_const(xs)) {
            // Edges on or past the image border are skipped: the frame drawn earlier already
            // covers them.
            if (x <= 0 || x >= image.width())
                continue;
            const double wx = target.left() + x * sx;
            drawCut(QPointF(wx, target.top()), QPointF(wx, target.bottom()));
        }
        for (int y : std::as_const(ys)) {
            if (y <= 0 || y >= image.height())
                continue;
            const double wy = target.top() + y * sy;
            drawCut(QPointF(target.left(), wy), QPointF(target.right(), wy));
        }
    }

    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);
    const QFontMetricsF metrics(font, this);
    // Lines above were drawn without antialiasing; it applies only to the bed outline and labels
    // drawn after this.
    p.setRenderHint(QPainter::Antialiasing, true);
    // A label sits on a dark box of its own, so it reads on any picture.
    const auto drawBacked = [&](const QRectF &area, const QStringList &lines, bool warn,
                                Qt::Alignment where) {
        double w = 0.0;
        for (const QString &line : lines)
            w = std::max(w, metrics.horizontalAdvance(line));
        // The box is the widest line plus a pad on each side, and one font height per line plus a
        // pad top and bottom.
        const QSizeF box(w + 2 * kPad, lines.size() * metrics.height() + 2 * kPad);
        QPointF at(area.center().x() - box.width() / 2, area.center().y() - box.height() / 2);
        // A left-aligned box sits one pad in from the area's top-left corner; any other alignment
        // centres it.
        if (where & Qt::AlignLeft)
            at = area.topLeft() + QPointF(kPad, kPad);
        const QRectF back(at, box);
        p.setPen(Qt::NoPen);
        p.setBrush(warn ? QColor(150, 20, 20, 215) : QColor(0, 0, 0, 190));
        p.drawRoundedRect(back, 3, 3);
        p.setPen(Qt::white);
        p.drawText(back.adjusted(kPad, kPad, -kPad, -kPad), Qt::AlignCenter, lines.join('\n'));
    };

    // The bed's usable area on the largest tile: dashed, light on a dark edge.
    if (!plate.bedRect.isNull()) {
        QPen under(QColor(0, 0, 0, 170), 4);
        under.setCosmetic(true);
        QPen bedPen(QColor(79, 195, 247), 2, Qt::DashLine);
        bedPen.setCosmetic(true);
        p.setBrush(Qt::NoBrush);
        p.setPen(under);
        p.drawRect(plate.bedRect);
        p.setPen(bedPen);
        p.drawRect(plate.bedRect);
        // The caption is placed in the part of the bed inside the image, and only when it fits the
        // width and a third of that height.
        const QRectF room = plate.bedRect.intersected(target);
        if (metrics.horizontalAdvance(plate.bedText) + 4 * kPad <= room.width()
            && metrics.height() + 4 * kPad <= room.height() / 3)
            drawBacked(room, {plate.bedText}, false, Qt::AlignLeft | Qt::AlignTop);
    }

    for (const PlateTile &t : plate.tiles) {
        // Labels come last so they lie over every line and tint; the room is the tile's whole
        // rectangle, not the part inside the image.
        const QStringList lines = labelLines(t, t.rect.size(), metrics);
        if (!lines.isEmpty())
            drawBacked(t.rect, lines, t.tooBig, Qt::AlignCenter);
    }
}
