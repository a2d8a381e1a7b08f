// Cutting and diagram figures for a large image.
//
// Cuts an 8000 x 6000 ARGB image into a 10 x 10 grid and compares the time with one full-image
// QImage::copy() in the same run (goal: at most 1.5 times), counts the bytes the cut allocates
// (goal: about one image), and renders the assembly diagram at short side 800, showing that the
// full-size picture is scaled once.

#include "geometry/GridLayout.h"
#include "geometry/GridLayoutRenderer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <vector>

// ---- allocation counter -----------------------------------------------------------------
// The bench replaces the C allocator entry points (glibc lets an executable interpose them) and
// forwards to glibc's own, so every allocation, Qt's image buffers included, is counted.

extern "C" {
// The replacements below forward to these glibc entry points; calling malloc, free and the rest
// from inside them would call the replacements again.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

std::atomic<long long> g_allocatedBytes{0}; // sum of all allocation sizes
// Bytes currently held. Each allocation adds its usable size and each free subtracts it, so this
// rises and falls around each measured call.
std::atomic<long long> g_liveBytes{0};
// Highest value g_liveBytes reached since the last Window was constructed, because the Window
// constructor resets it to the live figure of that moment.
std::atomic<long long> g_peakLiveBytes{0};
std::atomic<size_t> g_watchSize{0};          // allocations at least this large are counted
std::atomic<int> g_watchedCount{0};
std::atomic<size_t> g_exactSize{0};          // allocations of exactly this size are counted
std::atomic<int> g_exactCount{0};

// Counts the usable size rather than the requested size. This includes the allocator's rounding
// and equals what noteFree later subtracts for the same block, so g_liveBytes returns to its level
// once everything is freed.
void noteAlloc(void *p)
{
    if (!p)
        return;
    const long long n = (long long)malloc_usable_size(p);
    g_allocatedBytes += n;
    const long long live = (g_liveBytes += n);
    long long peak = g_peakLiveBytes.load();
    // compare_exchange_weak reloads peak on failure. The loop stops once this thread stores live,
    // or once another thread has stored a value at least as high.
    while (live > peak && !g_peakLiveBytes.compare_exchange_weak(peak, live)) {
    }
    const size_t watch = g_watchSize.load();
    if (watch && size_t(n) >= watch)
        ++g_watchedCount;
    const size_t exact = g_exactSize.load();
    // Accepts sizes from exact up to 4095 bytes above it, since the usable size can exceed the
    // request. For the 1067 x 800 canvas, exact is 3,414,400, and blocks of 3,414,400 to 3,418,495
    // bytes are counted.
    if (exact && size_t(n) >= exact && size_t(n) < exact + 4096)
        ++g_exactCount;
}

// Null is skipped, as in free, so freeing null leaves the figures unchanged.
void noteFree(void *p)
{
    if (p)
        g_liveBytes -= (long long)malloc_usable_size(p);
}

} // namespace

extern "C" {
void *malloc(size_t n)
{
    void *p = __libc_malloc(n);
    noteAlloc(p);
    return p;
}
void *calloc(size_t n, size_t s)
{
    void *p = __libc_calloc(n, s);
    noteAlloc(p);
    return p;
}
// Realloc may move or free the old block, so its size must be read before the call.
void *realloc(void *old, size_t n)
{
    const long long oldSize = old ? (long long)malloc_usable_size(old) : 0;
    void *p = __libc_realloc(old, n);
    // A null result with n above 0 leaves the old block in place, so nothing changes. With n equal
    // to 0, the old block counts as released, and noteAlloc then ignores the null result.
    if (p || n == 0) {
        g_liveBytes -= oldSize;
        noteAlloc(p);
    }
    return p;
}
void free(void *p)
{
    noteFree(p);
    __libc_free(p);
}
void *memalign(size_t a, size_t n)
{
    void *p = __libc_memalign(a, n);
    noteAlloc(p);
    return p;
}
// Both aligned forms go through the replaced memalign, so each such allocation is counted exactly
// once.
void *aligned_alloc(size_t a, size_t n)
{
    return memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n)
{
    void *p = memalign(a, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}

// ---- measurements -----------------------------------------------------------------------

namespace {

// Marks the start of a measured span. Because the constructor rewrites the global peak, only the
// most recently built Window reports a meaningful peakAbove.
struct Window
{
    long long allocated = 0;
    long long liveAtStart = 0;
    Window()
        : allocated(g_allocatedBytes.load())
        , liveAtStart(g_liveBytes.load())
    {
        g_peakLiveBytes = liveAtStart;
    }
    long long allocatedSince() const { return g_allocatedBytes.load() - allocated; }
    long long peakAbove() const { return g_peakLiveBytes.load() - liveAtStart; }
};

// Takes its argument by copy so it can sort it. It returns the upper middle element, which with
// Rounds at 7 is index 3, the fourth fastest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double mib(long long bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// Fills every pixel with a value derived from x and y, fully opaque, so the image holds varied
// content rather than a uniform fill.
QImage makeSource(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba((x * 7) & 0xff, (y * 5) & 0xff, ((x + y) * 3) & 0xff, 0xff);
    }
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    // Uses the offscreen platform, so the bench runs without a display, unless the caller has
    // already chosen a platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    constexpr int W = 8000;
    constexpr int H = 6000;
    constexpr int Rounds = 7;
    const QImage source = makeSource(W, H);
    // 8000 x 6000 pixels at 4 bytes each is 192,000,000 bytes, about 183.1 MiB. Every image ratio
    // printed below is measured against this figure.
    const long long imageBytes = source.sizeInBytes();
    std::printf("source: %d x %d ARGB32, %.1f MiB\n", W, H, mib(imageBytes));

    // Alternate the two operations so both see the same allocator and cache state.
    std::vector<double> copyMs;
    std::vector<double> cutMs;
    long long cutAllocated = 0;
    long long cutPeak = 0;
    long long tileBytes = 0;
    qsizetype tileCount = 0;
    // Each operation sits in its own block, so the full copy is freed before the cut starts, and
    // the tiles are freed before the next round begins.
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer t;
        {
            t.start();
            const QImage full = source.copy();
            copyMs.push_back(t.nsecsElapsed() / 1e6);
            if (full.isNull())
                return 1;
        }
        {
            const Window w;
            t.start();
            const QList<GridLayout::TileInfo> tiles = GridLayout::splitImageForOutput(
                source, 10, 10, QSizeF(800, 600), true, 0, 0, false, 0.1);
            cutMs.push_back(t.nsecsElapsed() / 1e6);
            // These figures are overwritten in every round, so the printed byte counts come from
            // the last round, while the times are medians.
            cutAllocated = w.allocatedSince();
            cutPeak = w.peakAbove();
            tileBytes = 0;
            for (const GridLayout::TileInfo &tile : tiles)
                tileBytes += tile.image.sizeInBytes();
            tileCount = tiles.size();
        }
    }
    const double copyMedian = median(copyMs);
    const double cutMedian = median(cutMs);
    std::printf("\ncut 10 x 10 grid (%lld tiles), median of %d rounds:\n",
                (long long)tileCount, Rounds);
    std::printf("  full-image QImage::copy(): %8.2f ms\n", copyMedian);
    std::printf("  grid cut:                  %8.2f ms\n", cutMedian);
    std::printf("  ratio cut / copy:          %8.2f   (goal <= 1.50)\n", cutMedian / copyMedian);
    std::printf("  tile pixels (sizeInBytes): %8.1f MiB = %.3f images\n", mib(tileBytes),
                double(tileBytes) / imageBytes);
    std::printf("  bytes allocated by cut:    %8.1f MiB = %.3f images (peak live %.1f MiB)\n",
                mib(cutAllocated), double(cutAllocated) / imageBytes, mib(cutPeak));

    // Diagram: the worker's call, short side 800.
    const QList<GridLayout::TileInfo> tiles =
        GridLayout::splitImageForOutput(source, 10, 10, QSizeF(800, 600), true, 0, 0, false, 0.1);
    // Keeps the source's aspect ratio with a short side of 800. qRound(8000 × 800 / 6000) gives
    // qRound(1066.67), which is 1067.
    const QSize canvas(qRound(W * 800.0 / H), 800);
    // Four bytes per pixel for a 32-bit canvas: 1067 × 800 × 4 is 3,414,400.
    const size_t canvasBytes = size_t(canvas.width()) * canvas.height() * 4;
    std::vector<double> renderMs;
    std::vector<double> scaleMs;
    int fullSizeBuffers = 0;
    int canvasSizeBuffers = 0;
    long long renderPeak = 0;
    QSize rendered;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer t;
        {
            t.start();
            const QImage once = source.scaled(canvas, Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation);
            scaleMs.push_back(t.nsecsElapsed() / 1e6);
        }
        {
            const Window w;
            // The counters are cleared and the thresholds set just before the render. The
            // thresholds are reset to zero right after it, so allocations outside the call are not
            // counted.
            g_watchedCount = 0;
            g_exactCount = 0;
            // Any buffer at least as large as the source counts as a full-size buffer.
            g_watchSize = size_t(imageBytes);
            g_exactSize = canvasBytes;
            t.start();
            const QImage diagram = GridLayoutRenderer::renderFromTiles(source, tiles, 800, true);
            renderMs.push_back(t.nsecsElapsed() / 1e6);
            g_watchSize = 0;
            g_exactSize = 0;
            fullSizeBuffers = g_watchedCount.load();
            canvasSizeBuffers = g_exactCount.load();
            renderPeak = w.peakAbove();
            rendered = diagram.size();
        }
    }
    const double scaleMedian = median(scaleMs);
    const double renderMedian = median(renderMs);
    std::printf("\ndiagram at short side 800 (%d x %d), median of %d rounds:\n",
                rendered.width(), rendered.height(), Rounds);
    std::printf("  one smooth QImage::scaled(): %8.2f ms\n", scaleMedian);
    std::printf("  renderFromTiles():           %8.2f ms\n", renderMedian);
    std::printf("  ratio render / one scale:    %8.2f\n", renderMedian / scaleMedian);
    std::printf("  canvas-sized buffers:        %8d   (the scaled picture and the canvas)\n",
                canvasSizeBuffers);
    std::printf("  full-size buffers:           %8d   (peak live %.1f MiB = %.2f images)\n",
                fullSizeBuffers, mib(renderPeak), double(renderPeak) / imageBytes);

    // Labels: a 100 x 100 image cut 50 x 50 draws 2500 tiny tiles on an 800 x 800 diagram,
    // each of which tries its label forms; against the same image as one tile.
    {
        const QImage small = makeSource(100, 100);
        const auto cut = [&small](int n) {
            return GridLayout::splitImageForOutput(small, n, n, QSizeF(100, 100), true, 0, 0,
                                                   false, 1.0);
        };
        const QList<GridLayout::TileInfo> one = cut(1), many = cut(50);
        std::vector<double> oneMs, manyMs;
        for (int round = 0; round < Rounds; ++round) {
            QElapsedTimer t;
            t.start();
            GridLayoutRenderer::renderFromTiles(small, one, 800, true);
            oneMs.push_back(t.nsecsElapsed() / 1e6);
            t.start();
            GridLayoutRenderer::renderFromTiles(small, many, 800, true);
            manyMs.push_back(t.nsecsElapsed() / 1e6);
        }
        // Subtracting the one-tile time removes the fixed cost of the canvas, then the result is
        // divided among the 2499 extra tiles. For example, 50 ms cut against 2 ms whole gives 48 /
        // 2499, about 0.019 ms per tile.
        const double perTile = (median(manyMs) - median(oneMs)) / double(many.size() - 1);
        std::printf("\ndiagram of a 100 x 100 image cut 50 x 50 (%lld tiles), median of %d "
                    "rounds:\n", static_cast<long long>(many.size()), Rounds);
        std::printf("  one tile %.2f ms, cut %.2f ms: %.3f ms per extra tile (the whole "
                    "export's goal is 0.5)\n", median(oneMs), median(manyMs), perTile);
    }
    return 0;
}
