#include "dialog/ImagePreviewWidget.h"

#include "state/ImageTilerState.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

bool fuzzyEqual(double a, double b)
{
    return qFuzzyIsNull(a - b) || qFuzzyCompare(a, b);
}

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
    const int rows = state->effectiveRows();
    const int cols = state->effectiveCols();
    if (rows < 1 || cols < 1)
        return;

    const bool bright = imageIsBright();
    const QColor mainColor = bright ? Qt::black : Qt::white;
    const QColor accentColor = bright ? Qt::white : Qt::black;
    QPen mainPen(mainColor, 3, Qt::SolidLine);
    mainPen.setCosmetic(true);
    QPen accentPen(accentColor, 1, Qt::SolidLine);
    accentPen.setCosmetic(true);

    // Every outline and grid line is drawn wide in the main colour, then thin in the accent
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

    const QList<int> &vSplits = state->manualVerticalSplitsPx();
    const QList<int> &hSplits = state->manualHorizontalSplitsPx();
    const double imgW = image.width();
    const double imgH = image.height();

    if (!state->useManualSplits() || (vSplits.isEmpty() && hSplits.isEmpty())) {
        QRectF grid = target;
        const QSizeF tile = state->overallSizeMm();
        if (state->splitMode() == ImageTilerState::SplitMode::Checkerboard && tile.width() > 0
            && tile.height() > 0) {
            const double gw = tile.width() * cols;
            const double gh = tile.height() * rows;
            const double k = std::min(target.width() / gw, target.height() / gh);
            grid.setSize(QSizeF(gw * k, gh * k));
            const double lx = target.width() - gw * k;
            const double ly = target.height() - gh * k;
            const double offset = state->checkerImageOffset();
            if (lx > ly) {
                const double shift = imgW > 0 ? offset * target.width() / imgW : 0.0;
                grid.moveLeft(target.left() + std::min(shift, lx));
            } else {
                const double shift = imgH > 0 ? offset * target.height() / imgH : 0.0;
                grid.moveTop(target.top() + std::min(shift, ly));
            }
        }
        for (int i = 1; i < cols; ++i) {
            const double x = grid.left() + grid.width() * i / cols;
            drawLineBoth(QPointF(x, grid.top()), QPointF(x, grid.bottom()));
        }
        for (int i = 1; i < rows; ++i) {
            const double y = grid.top() + grid.height() * i / rows;
            drawLineBoth(QPointF(grid.left(), y), QPointF(grid.right(), y));
        }
        if (!fuzzyEqual(grid.left(), target.left()) || !fuzzyEqual(grid.top(), target.top())
            || !fuzzyEqual(grid.width(), target.width())
            || !fuzzyEqual(grid.height(), target.height()))
            drawRectBoth(grid);
        return;
    }

    QPen dashPen(mainColor, 1, Qt::DashLine);
    dashPen.setCosmetic(true);
    p.setPen(dashPen);
    for (int x : vSplits) {
        const double px = target.left() + target.width() * x / imgW;
        p.drawLine(QPointF(px, target.top()), QPointF(px, target.bottom()));
    }
    for (int y : hSplits) {
        const double py = target.top() + target.height() * y / imgH;
        p.drawLine(QPointF(target.left(), py), QPointF(target.right(), py));
    }

    QList<int> xs{0};
    xs += vSplits;
    xs << image.width();
    std::sort(xs.begin(), xs.end());
    QList<int> ys{0};
    ys += hSplits;
    ys << image.height();
    std::sort(ys.begin(), ys.end());

    const QSizeF overall = state->overallSizeMm();
    const double kx = imgW > 0 ? overall.width() / imgW : 0.1;
    const double ky = imgH > 0 ? overall.height() / imgH : 0.1;
    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);
    p.setPen(mainColor);
    for (int i = 0; i + 1 < ys.size(); ++i) {
        for (int j = 0; j + 1 < xs.size(); ++j) {
            const QString text = QString::number((xs[j + 1] - xs[j]) * kx, 'f', 1)
                + QLatin1Char('x') + QString::number((ys[i + 1] - ys[i]) * ky, 'f', 1)
                + QStringLiteral(" mm");
            const QPointF topLeft(target.left() + target.width() * xs[j] / imgW,
                                  target.top() + target.height() * ys[i] / imgH);
            const QPointF bottomRight(target.left() + target.width() * xs[j + 1] / imgW,
                                      target.top() + target.height() * ys[i + 1] / imgH);
            p.drawText(QRectF(topLeft, bottomRight), Qt::AlignCenter, text);
        }
    }
}
