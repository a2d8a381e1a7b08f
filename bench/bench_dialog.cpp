// Opening the tiling dialog on a large image, and repainting its preview after an edit.
// Goals: construct + first show under 300 ms; one preview repaint under 16 ms.

#include "dialog/ImageTilerDialog.h"
#include "dialog/ImagePreviewWidget.h"
#include "state/ImageTilerState.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Red rises with x and green with y (at x = 3000 of 6000, red is 3000 * 255 / 6000 = 127), while
// blue comes from bits of x ^ y, so the picture is not flat anywhere.
QImage makeImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x * 255) / w, (y * 255) / h, ((x ^ y) >> 4) & 0xff);
    }
    return img;
}

// Nanoseconds to milliseconds as a double, so repaints well under 1 ms keep their fractions.
double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Falls back to the offscreen platform only when the caller set none, so the bench runs
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    const QImage image = makeImage(6000, 4000);
    ImageTilerState state;
    state.setImage(image, false);

    const int runs = 5;
    std::vector<double> openTimes;
    std::vector<double> repaintTimes;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        // Built inside the loop and destroyed at its end, so each run times a fresh construction
        // on the same loaded state.
        ImageTilerDialog dialog(&state);
        dialog.show();
        auto *preview = dialog.findChild<ImagePreviewWidget *>(QStringLiteral("preview"));
        // Lets the pending show events run; the synchronous repaint then makes the first picture
        // part of the timed span.
        QApplication::processEvents();
        preview->repaint(); // the first picture is on screen
        openTimes.push_back(ms(t));

        auto *width = dialog.findChild<QDoubleSpinBox *>(QStringLiteral("overallWidthSpin"));
        for (int i = 0; i < 20; ++i) {
            // Each call differs from the one before it (run 1 steps 501, 511, ..., 691), so every
            // timed repaint follows a real change.
            width->setValue(500 + 10 * i + run); // an edit: the grid over the picture changes
            QElapsedTimer r;
            r.start();
            preview->repaint();
            repaintTimes.push_back(ms(r));
        }
        dialog.hide();
    }
    // After sorting, the middle element is the median (index 2 of 5 openings, index 50 of 100
    // repaints) and the last is the worst.
    std::sort(openTimes.begin(), openTimes.end());
    std::sort(repaintTimes.begin(), repaintTimes.end());
    std::printf("dialog on a 6000 x 4000 image\n");
    std::printf("  construct + first show: median %.1f ms, worst %.1f ms (goal < 300 ms)\n",
                openTimes[openTimes.size() / 2], openTimes.back());
    std::printf("  preview repaint after an edit: median %.2f ms, worst %.2f ms "
                "(goal < 16 ms)\n",
                repaintTimes[repaintTimes.size() / 2], repaintTimes.back());
    return 0;
}
