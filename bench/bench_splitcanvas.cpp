// Repaint cost of the split canvas while a line is dragged over a large image.
//
//   bench_splitcanvas                      200-move drag over a 6000 x 4000 image
//   bench_splitcanvas --screenshot FILE    renders the split editor with a few lines, both
//                                          mirrors on and a hover preview to FILE (PNG)
//
// Run it on the offscreen platform (QT_QPA_PLATFORM=offscreen) or under a display.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "splitter/ManualSplitDialog.h"
#include "splitter/SplitCanvasWidget.h"
#include "state/ImageTilerState.h"

namespace {

// A landscape-like picture: sky gradient, a sun and rolling hills, so lines and labels can be
// judged on light and dark parts alike.
QImage demoImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor(40, 70, 140));
    sky.setColorAt(0.6, QColor(240, 180, 120));
    p.fillRect(img.rect(), sky);
    QRadialGradient sun(w * 0.7, h * 0.35, h * 0.18);
    sun.setColorAt(0.0, QColor(255, 250, 220));
    sun.setColorAt(1.0, QColor(255, 200, 120, 0));
    p.fillRect(img.rect(), sun);
    const QColor hills[] = {QColor(60, 110, 70), QColor(35, 80, 50), QColor(20, 45, 30)};
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath path;
        path.moveTo(0, h);
        for (int x = 0; x <= w; x += std::max(1, w / 200)) {
            const double t = double(x) / w;
            const double y = h * (0.55 + 0.12 * layer)
                             + h * 0.06 * std::sin(t * 6.3 * (layer + 1) + layer)
                             + h * 0.03 * std::sin(t * 23.0 + layer * 2);
            path.lineTo(x, y);
        }
        path.lineTo(w, h);
        path.closeSubpath();
        p.fillPath(path, hills[layer]);
    }
    return img;
}

// CPU time of this thread: separates the canvas's own cost from time lost to other processes
// on a busy machine.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void sendMouse(QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

int runScreenshot(const QString &path)
{
    ImageTilerState state;
    state.setImage(demoImage(1600, 1000), false);
    state.setOverallSizeMm(QSizeF(480.0, 300.0));
    state.setManualMirrorVertical(true);
    state.setManualMirrorHorizontal(true);
    state.setManualVerticalSplitsPx({420, 800, 1180});
    state.setManualHorizontalSplitsPx({330, 670});

    ManualSplitDialog dialog(&state);
    dialog.show();
    QApplication::processEvents();
    auto *canvas = dialog.findChild<SplitCanvasWidget *>(QStringLiteral("canvas"));
    auto *topBottom = dialog.findChild<QCheckBox *>(QStringLiteral("topBottomBox"));
    auto *leftRight = dialog.findChild<QCheckBox *>(QStringLiteral("leftRightBox"));
    auto *buttons = dialog.findChild<QWidget *>(QStringLiteral("buttons"));
    if (!canvas || !topBottom || !leftRight || !buttons) {
        std::fprintf(stderr, "the dialog lacks its canvas, boxes or buttons\n");
        return 1;
    }
    // Size it as the first showing would on a 1280 x 800 desktop.
    dialog.resize(ManualSplitDialog::initialGeometry(QRect(0, 0, 1280, 800)).size());
    QApplication::processEvents();

    // Find the image's top edge (first row below the ruler band that is neither background
    // nor ruler), then rest the pointer a little below it at a quarter of the width: the
    // preview of a vertical line and, with the mirror on, its partner appear.
    const QImage plain = canvas->grab().toImage();
    const int x = plain.width() * 3 / 10;
    const QColor background = canvas->palette().color(QPalette::Window);
    int top = 0;
    bool inRuler = false;
    for (int y = 0; y < plain.height(); ++y) {
        const QColor c = plain.pixelColor(x, y);
        if (c == QColor(245, 245, 245)) {
            inRuler = true;
        } else if (inRuler && c != background) {
            top = y;
            break;
        }
    }
    sendMouse(canvas, QEvent::MouseMove, QPoint(x, top + 15), Qt::NoButton, Qt::NoButton);
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    if (!shot.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
    return 0;
}

int runDrag()
{
    ImageTilerState state;
    state.setImage(demoImage(6000, 4000), false);
    state.setManualVerticalSplitsPx({1000, 3000, 5000});
    state.setManualHorizontalSplitsPx({2000});

    // A child of a plain window, so that resizing it is immediate.
    QWidget window;
    window.resize(1400, 950);
    SplitCanvasWidget canvas(&state, &window);
    canvas.resize(1400, 950);
    window.show();
    QApplication::processEvents();

    // A new size rescales the image once; later repaints reuse the scaled copy.
    QElapsedTimer timer;
    timer.start();
    canvas.resize(1400, 940);
    canvas.repaint();
    const double firstMs = timer.nsecsElapsed() / 1e6;
    canvas.resize(1400, 950);
    canvas.repaint();

    // The handle of the line at 3000 sits where the canvas's layout puts the image centre:
    // margins 22 left and top, 8 right and bottom, image scaled to fit and centred.
    const int areaW = canvas.width() - 30;
    const int areaH = canvas.height() - 30;
    const double scale = std::min(areaW / 6000.0, areaH / 4000.0);
    const int rw = int(std::lround(6000 * scale));
    const int rh = int(std::lround(4000 * scale));
    const QRect r(22 + (areaW - rw) / 2, 22 + (areaH - rh) / 2, rw, rh);
    const QPoint grip(r.left() + int(std::lround(rw / 2.0)), (2 * r.top() + rh) / 2);
    sendMouse(&canvas, QEvent::MouseMove, grip, Qt::NoButton, Qt::NoButton);
    sendMouse(&canvas, QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);

    const int moves = 200;
    std::vector<double> ms;
    std::vector<double> cpuMs;
    ms.reserve(moves);
    cpuMs.reserve(moves);
    for (int i = 1; i <= moves; ++i) {
        const QPoint pos = grip + QPoint(i * 2, 0);
        timer.restart();
        const double cpuStart = threadCpuMs();
        sendMouse(&canvas, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
        canvas.repaint();
        ms.push_back(timer.nsecsElapsed() / 1e6);
        cpuMs.push_back(threadCpuMs() - cpuStart);
        if (i == 1 && state.manualVerticalSplitsPx().contains(3000)) {
            std::fprintf(stderr, "the press did not grab the handle of the line at 3000\n");
            return 1;
        }
    }
    sendMouse(&canvas, QEvent::MouseButtonRelease, grip + QPoint(moves * 2, 0), Qt::LeftButton,
              Qt::NoButton);

    std::sort(ms.begin(), ms.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    const double median = (ms[moves / 2 - 1] + ms[moves / 2]) / 2.0;
    std::printf("split canvas drag, image 6000x4000, widget %dx%d, %d moves\n", canvas.width(),
                canvas.height(), moves);
    std::printf("  repaint after a resize (rescales):    %8.2f ms\n", firstMs);
    std::printf("  repaint per move, median:              %8.2f ms\n", median);
    std::printf("  repaint per move, worst:               %8.2f ms\n", ms.back());
    std::printf("  repaint per move, 95th percentile:     %8.2f ms\n", ms[moves * 95 / 100]);
    std::printf("  worst in thread CPU time:              %8.2f ms\n", cpuMs.back());
    std::printf("  goal: under 16 ms per move -> %s\n", ms.back() < 16.0 ? "met" : "MISSED");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int shot = args.indexOf(QStringLiteral("--screenshot"));
    if (shot >= 0) {
        if (shot + 1 >= args.size()) {
            std::fprintf(stderr, "usage: %s --screenshot FILE.png\n", argv[0]);
            return 2;
        }
        return runScreenshot(args.at(shot + 1));
    }
    return runDrag();
}
