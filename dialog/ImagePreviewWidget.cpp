#include "dialog/ImagePreviewWidget.h"

#include "geometry/CutPlan.h"
#include "state/ImageTilerState.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPen>

#include <algorithm>
#include <cmath>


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

void ImagePreviewWidget::setState(ImageTilerState *newState)
{
    // Follow one model only.
    if (state)
        disconnect(state, nullptr, this, nullptr);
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
        setImage(state->image());
    } else {
        setImage(QImage());
    }
}

void ImagePreviewWidget::setImage(const QImage &newImage)
{
    image = newImage;
    scaledCache = QPixmap();
    scaledCacheSize = QSize();
    brightness = -1;
    update();
}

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
    const qreal dpr = devicePixelRatioF();
    const QSize want(std::max(1, qRound(target.width() * dpr)),
                     std::max(1, qRound(target.height() * dpr)));
    if (scaledCache.isNull() || scaledCacheSize != want) {
        // Halve with the fast filter first while the image is far larger than the target: a
        // smooth scale from full resolution costs tens of milliseconds for a camera image.
        QImage src = image;
        while (src.width() > want.width() * 4 && src.height() > want.height() * 4)
            src = src.scaled(src.width() / 2, src.height() / 2, Qt::IgnoreAspectRatio,
                             Qt::FastTransformation);
        QImage scaled = src.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaledCache = QPixmap::fromImage(scaled);
        scaledCache.setDevicePixelRatio(dpr);
        scaledCacheSize = want;
    }
    return scaledCache;
}

bool ImagePreviewWidget::imageIsBright()
{
    if (brightness < 0) {
        const QImage small = image.scaled(32, 32, Qt::KeepAspectRatio, Qt::FastTransformation)
                                 .convertToFormat(QImage::Format_Grayscale8);
        quint64 sum = 0;
        for (int y = 0; y < small.height(); ++y) {
            const uchar *line = small.constScanLine(y);
            for (int x = 0; x < small.width(); ++x)
                sum += line[x];
        }
        const double pixels = std::max(small.width() * small.height(), 1);
        const double mean = double(sum) / (pixels * 255.0);
        brightness = mean > 0.5 ? 1 : 0;
    }
    return brightness == 1;
}

void ImagePreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.fillRect(rect(), palette().brush(palette().currentColorGroup(), QPalette::Base));

    if (image.isNull())
        return;
    const QRectF target = imageDrawRect(image.size(), rect().adjusted(8, 8, -8, -8));
    const QPixmap &pix = scaledFor(target);
    p.drawPixmap(target, pix, QRectF(pix.rect()));

    if (!state)
        return;
    const GridLayout::CutPlan plan = state->cutPlan();

    const bool bright = imageIsBright();
    const QColor mainColor = bright ? Qt::black : Qt::white;
    const QColor accentColor = bright ? Qt::white : Qt::black;
    QPen mainPen(mainColor, 3, Qt::SolidLine);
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

    // Image pixels to widget coordinates (rectangles of a rotated board are turned back).
    const double sx = target.width() / image.width();
    const double sy = target.height() / image.height();
    const auto onWidget = [&](const QRect &cutRect) {
        const QRect r = GridLayout::rectInImage(plan, cutRect);
        return QRectF(target.left() + r.x() * sx, target.top() + r.y() * sy, r.width() * sx,
                      r.height() * sy);
    };

    if (plan.kind == GridLayout::CutKind::Checkerboard) {
        // Each tile is one cell of the image; cells between them are not printed.
        for (const GridLayout::TileInfo &tile : plan.tiles)
            drawRectBoth(onWidget(tile.sourceRectPx));
        return;
    }

    // Bands a crop cuts away are shaded: those pixels are not printed.
    QColor shade = mainColor;
    shade.setAlpha(130);
    for (const QRect &band : plan.removedPx)
        p.fillRect(onWidget(band).intersected(target), shade);

    // A line at every tile edge inside the image (two per seam where a crop removes a band).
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

    if (!manual)
        return;
    // Hand-placed cells can differ in size: each is labelled with the size it is cut to.
    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);
    p.setPen(mainColor);
    const QFontMetrics metrics(font);
    for (const GridLayout::TileInfo &tile : plan.tiles) {
        // A label wider than its cell is shortened to whole millimetres, or left out, rather
        // than running into the neighbours.
        const QRectF cell = onWidget(tile.sourceRectPx);
        const QString forms[] = {
            QString::number(tile.sizeMm.width(), 'f', 1) + QLatin1Char('x')
                + QString::number(tile.sizeMm.height(), 'f', 1) + QStringLiteral(" mm"),
            QString::number(qRound(tile.sizeMm.width())) + QLatin1Char('x')
                + QString::number(qRound(tile.sizeMm.height())),
        };
        for (const QString &text : forms) {
            if (metrics.horizontalAdvance(text) + 10 <= cell.width()
                && metrics.height() <= cell.height()) {
                p.drawText(cell, Qt::AlignCenter, text);
                break;
            }
        }
    }
}
