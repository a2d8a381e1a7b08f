// Draws the desktop windows into PNG files so they can be looked at without a display:
//
//   render_windows OUTDIR
//
// Run it on the offscreen platform with the screen size of interest (tools/render_windows.sh
// does so for 1600 x 1000, 1024 x 700 and a scale factor of 2). Each window is sized the way
// it sizes itself when it opens on that screen, then grabbed.

#include "ImageView.h"
#include "MainWindow.h"
#include "PluginManager.h"

#include "dialog/FilamentUsagePanel.h"
#include "dialog/ImageTilerDialog.h"
#include "dialog/UndersideLabelPanel.h"
#include "dialog/UndersidePreviewWidget.h"

#include <QScrollArea>
#include <QScrollBar>
#include "export/FilamentEstimate.h"
#include "export/SeamKeyDiagram.h"
#include "host/HeightMap.h"
#include "host/IOptionsSession.h"
#include "geometry/GridLayout.h"
#include "geometry/GridLayoutRenderer.h"
#include "host/MultiWaitDialog.h"
#include "host/ProgressCenter.h"
#include "host/SessionDiscoveryPolicy.h"
#include "plugin/ExportQuestions.h"
#include "runtime/TintavorHost.h"
#include "splitter/ManualSplitDialog.h"
#include "splitter/SplitCanvasWidget.h"
#include "state/ImageTilerState.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

QString g_out;

bool save(QWidget *w, const QString &name)
{
    QApplication::processEvents();
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    const bool ok = w->grab().save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), w->width(),
                w->height());
    return ok;
}

void showAndWait(QWidget *w)
{
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        std::fprintf(stderr, "window not exposed\n");
    QApplication::processEvents();
}

// A tall picture: sky, a tower and its reflection.
QImage portraitImage()
{
    QImage img(600, 1800, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 1800);
    sky.setColorAt(0, QColor(40, 70, 140));
    sky.setColorAt(1, QColor(240, 200, 150));
    p.fillRect(img.rect(), sky);
    p.fillRect(QRect(220, 300, 160, 1300), QColor(60, 50, 45));
    p.fillRect(QRect(0, 1500, 600, 300), QColor(30, 60, 40));
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brindlecote"));
    QCoreApplication::setApplicationName(QStringLiteral("Tintavor-shots"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    std::printf("screen %dx%d (logical), scale %.1f\n", avail.width(), avail.height(),
                QGuiApplication::primaryScreen()->devicePixelRatio());

    const QImage sample(QStringLiteral(GRANDLOOM_SOURCE_DIR "/samples/sample.png"));
    bool ok = true;

    // The main window with the plug-in loaded and the sample open.
    TintavorHost host;
    MainWindow window(&host);
    host.setMainWindow(&window);
    PluginManager plugins;
    plugins.loadFrom(QCoreApplication::applicationDirPath() + QStringLiteral("/../plugins"),
                     &host);
    showAndWait(&window);
    window.openFile(QStringLiteral(GRANDLOOM_SOURCE_DIR "/samples/sample.png"));
    host.waitForMesh();
    QApplication::processEvents();
    ok &= save(&window, QStringLiteral("main-window"));

    // The report after a cancelled export.
    window.showExportReport({{"status", "cancelled"},
                             {"tiles", 24},
                             {"written", 9},
                             {"skipped", 1},
                             {"failed", 0},
                             {"outputFolder", QDir::homePath() + "/Documents/Tintavor/sample"},
                             {"problems", QStringList{"sample_Row_2_Col_3: no printable heights"}}});
    if (QMessageBox *box = window.exportReportBox()) {
        (void)QTest::qWaitForWindowExposed(box);
        ok &= save(box, QStringLiteral("export-report"));
        box->close();
    }

    // The questions about an unfinished set: after a cancel, and before a resume.
    {
        ExportRoutine::IncompleteExport what;
        what.cancelled = true;
        what.finished = 95;
        what.total = 384;
        what.what = QStringLiteral("The export was cancelled: 95 of 384 tiles were made, 289 "
                                   "not made.");
        what.outputFolder = QDir::homePath() + "/Documents/Tintavor/sample";
        const std::unique_ptr<QMessageBox> incomplete =
            ExportQuestions::incompleteBox(&window, what);
        showAndWait(incomplete.get());
        ok &= save(incomplete.get(), QStringLiteral("export-incomplete"));
        const std::unique_ptr<QMessageBox> resume = ExportQuestions::resumeBox(&window, 95, 384);
        showAndWait(resume.get());
        ok &= save(resume.get(), QStringLiteral("export-resume"));
    }

    // The progress window while tile 3 of 24 is made.
    {
        ProgressCenter *center = host.progressCenter();
        center->ensureDialog();
        QPromise<bool> promise;
        promise.start();
        promise.setProgressRange(0, 24);
        promise.setProgressValue(2);
        center->dialog->addFuture(QStringLiteral("mesh.tile"), QStringLiteral("Generate Tiles"),
                                  promise.future());
        center->dialog->show();
        (void)QTest::qWaitForWindowExposed(center->dialog);
        center->dialog->setRowDetail(QStringLiteral("mesh.tile"),
                                     QStringLiteral("Tile 3 of 24: sample_Row_1_Col_3"));
        QTest::qWait(50);
        ok &= save(center->dialog, QStringLiteral("progress"));
        promise.finish();
        QTest::qWait(50);
    }

    // The tiling dialog on the sample, with the host's sessions.
    ImageTilerState state;
    state.setImage(sample, false);
    state.setOverallSizeMm(QSizeF(600, 400));
    {
        ImageTilerDialog dialog(&state, &window);
        dialog.setBorderInfo(false, 0, 0);
        dialog.setFilamentFallback(host.filaments(), host.reliefSettings().levels);
        if (const std::shared_ptr<HeightMap> map = host.heightMap()) {
            const PrintFiles::Colours colours = PrintFiles::coloursOf(host, state.filaments());
            dialog.filamentUsagePanel()->setRelief(FilamentEstimate::reliefOf(*map),
                                                   FilamentEstimate::spoolsOf(colours.filaments),
                                                   FilamentEstimate::layersOf(colours));
            for (int i = 0; i < 500 && !dialog.filamentUsagePanel()->isReady(); ++i)
                QTest::qWait(10);
        }
        QObject owner;
        const QList<IOptionsSession *> sessions = host.discoverSessions(
            {"mesh.*", "output.*"}, &owner, &owner, nullptr, QJsonObject(),
            SessionDiscoveryPolicy());
        dialog.setSessions(sessions);
        // As the plug-in does: the tiles' backs follow a base edited in the dialog.
        for (IOptionsSession *session : sessions)
            dialog.undersidePanel()->followBaseMm(session->settingsObject());
        showAndWait(&dialog);
        ok &= save(&dialog, QStringLiteral("tiling-dialog"));
        // The settings column scrolled to its end: the print files and the filament table.
        if (auto *scroll = dialog.findChild<QScrollArea *>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QApplication::processEvents();
            ok &= save(&dialog, QStringLiteral("tiling-dialog-print-files"));
            scroll->verticalScrollBar()->setValue(0);
        }
        // Scrolled to the filament estimate.
        if (auto *scroll = dialog.findChild<QScrollArea *>()) {
            scroll->ensureWidgetVisible(dialog.filamentUsagePanel());
            QApplication::processEvents();
            ok &= save(&dialog, QStringLiteral("tiling-dialog-filaments"));
            scroll->verticalScrollBar()->setValue(0);
        }
        // The tiles' backs: labels, magnet pockets and butterfly keys on a 4 mm base (typed
        // into the relief's settings), with the picture of the first tile's.
        const double thinBase = host.reliefSettings().baseMm;
        auto *baseSpin = dialog.findChild<QDoubleSpinBox *>(QStringLiteral("baseMm"));
        if (baseSpin)
            baseSpin->setValue(4.0);
        host.waitForMesh();
        if (const std::shared_ptr<HeightMap> map = host.heightMap()) {
            const FilamentVolume::Relief relief = FilamentEstimate::reliefOf(*map);
            dialog.undersidePanel()->setRelief(relief.levels, relief.width, relief.height,
                                               relief.baseMm, relief.layerMm);
        }
        state.setUndersideLabels(true);
        state.setMountingPockets(UndersidePocket::Kind::Magnet);
        state.setPocketDiameterMm(8);
        state.setPocketDepthMm(1.0);
        state.setSeamKeys(SeamKeys::Shape::Butterfly);
        QTest::qWait(50);
        if (auto *scroll = dialog.findChild<QScrollArea *>()) {
            scroll->ensureWidgetVisible(dialog.undersidePanel());
            QApplication::processEvents();
            ok &= save(&dialog, QStringLiteral("tiling-dialog-underside"));
            scroll->verticalScrollBar()->setValue(0);
        }
        state.setUndersideLabels(false);
        state.setMountingPockets(UndersidePocket::Kind::None);
        state.setPocketDiameterMm(6.2);
        state.setPocketDepthMm(3.2);
        state.setSeamKeys(SeamKeys::Shape::None);
        if (baseSpin)
            baseSpin->setValue(thinBase);
        host.waitForMesh();
        // With hand-placed lines in use.
        state.setUseManualSplits(true); // as after OK in the split editor
        state.setManualVerticalSplitsPx({120, 240});
        state.setManualHorizontalSplitsPx({100});
        QApplication::processEvents();
        ok &= save(&dialog, QStringLiteral("tiling-dialog-manual"));
        // A bed too small for the tiles: the plate view tints them and draws the bed.
        state.setUseManualSplits(false);
        state.setBed(QString(), QSizeF(180, 180));
        QApplication::processEvents();
        ok &= save(&dialog, QStringLiteral("tiling-dialog-bed"));
        state.clearBed();
        state.setUseManualSplits(true);
        // 3MF output with plate packages for 70 tiles: two packages.
        state.setUseManualSplits(false);
        state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
        state.setRows(7);
        state.setCols(10);
        state.setOutputFormat(ImageTilerState::OutputFormat::ThreeMf);
        state.setProjectPackage(true);
        QApplication::processEvents();
        // The count sits under the print files' format.
        if (auto *scroll = dialog.findChild<QScrollArea *>(QStringLiteral("leftScroll")))
            scroll->ensureWidgetVisible(dialog.findChild<QWidget *>("platePackagesLabel"));
        QApplication::processEvents();
        ok &= save(&dialog, QStringLiteral("tiling-dialog-plates"));
        dialog.hide();
    }

    // A tile's back on its own, as on a thick tile: a label with magnet pockets in the
    // corners, and with keyhole slots in the top corners.
    {
        ImageTilerState s;
        s.setImage(sample, false);
        s.setOverallSizeMm(QSizeF(200, 150));
        s.setUndersideLabels(true);
        s.setMountingPockets(UndersidePocket::Kind::Magnet);
        s.setPocketDiameterMm(10);
        UndersidePreviewWidget picture(&s);
        picture.resize(420, 320);
        showAndWait(&picture);
        QTest::qWait(20);
        ok &= save(&picture, QStringLiteral("underside-magnets"));
        s.setMountingPockets(UndersidePocket::Kind::Keyhole);
        s.setPocketCount(2);
        QTest::qWait(20);
        ok &= save(&picture, QStringLiteral("underside-keyholes"));
        // A tile of a 2 x 2 grid on a 4 mm base: butterfly key slots at its two inner edges,
        // magnets in the corners clear of them.
        s.setOverallSizeMm(QSizeF(400, 300));
        s.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
        s.setRows(2);
        s.setCols(2);
        s.setMountingPockets(UndersidePocket::Kind::Magnet);
        s.setPocketCount(4);
        s.setSeamKeys(SeamKeys::Shape::Butterfly);
        picture.setRelief(nullptr, 0, 0, 4.0, 0.08);
        QTest::qWait(20);
        ok &= save(&picture, QStringLiteral("underside-keys"));
        picture.hide();
    }

    // The assembly diagram of a 2 x 3 grid with butterfly keys across its seams (smaller than
    // the export draws it, for the README).
    {
        ImageTilerState s;
        s.setImage(sample, false);
        s.setOverallSizeMm(QSizeF(600, 400));
        s.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
        s.setRows(2);
        s.setCols(3);
        const GridLayout::CutPlan plan = s.cutPlan();
        // On the sample's relief, as the export places them: a key that would meet the hole
        // moves along its seam.
        SeamKeys::ImageRelief relief;
        FilamentVolume::Relief levels;
        if (const std::shared_ptr<HeightMap> map = host.heightMap())
            levels = FilamentEstimate::reliefOf(*map);
        if (levels.isValid()) {
            relief.width = levels.width;
            relief.height = levels.height;
            relief.levels = levels.levels->data();
            relief.baseMm = 4.0;
            relief.layerMm = levels.layerMm;
        }
        const SeamKeys::Layout keys = SeamKeys::place(SeamKeys::Shape::Butterfly, plan, 4.0,
                                                      levels.isValid() ? &relief : nullptr);
        const QImage diagram = SeamKeyDiagram::withLegend(
            GridLayoutRenderer::renderFromTiles(sample, plan.tiles, 500, true,
                                                GridLayoutRenderer::TileLabels::RowColumn,
                                                SeamKeyDiagram::outlinesPx(keys, plan.tiles)),
            keys, QStringLiteral("sample"));
        const QString path = QDir(g_out).filePath(QStringLiteral("diagram-keys.png"));
        ok &= diagram.save(path);
        std::printf("wrote %s (%d keys)\n", qPrintable(path), int(keys.keys.size()));
    }

    // The checkerboard: the guide's chess board (32 tiles in rows of 4, spacing 0) with the
    // picture of the assembled board, then the guide itself.
    {
        ImageTilerState s;
        s.setImage(sample, false);
        s.setSplitMode(ImageTilerState::SplitMode::Checkerboard);
        s.setOverallSizeMm(QSizeF(50, 50));
        ImageTilerDialog dialog(&s, &window);
        dialog.setBorderInfo(false, 0, 0);
        showAndWait(&dialog);
        ok &= save(&dialog, QStringLiteral("tiling-dialog-checkerboard"));
        bool guideShot = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            auto *guide = dialog.findChild<QDialog *>(QStringLiteral("checkerboardGuide"));
            if (!guide || !guide->isVisible())
                return;
            poll.stop();
            QTest::qWait(100);
            guideShot = save(guide, QStringLiteral("checkerboard-guide"));
            // The whole page, pictures included, as the browser lays it out.
            if (auto *browser = guide->findChild<QTextBrowser *>()) {
                QTextDocument *doc = browser->document();
                QImage page(doc->size().toSize(), QImage::Format_ARGB32);
                page.fill(Qt::white);
                QPainter painter(&page);
                doc->drawContents(&painter);
                painter.end();
                guideShot &= page.save(QDir(g_out).filePath(
                    QStringLiteral("checkerboard-guide-page.png")));
            }
            guide->accept();
        });
        poll.start(20);
        if (auto *button = dialog.findChild<QPushButton *>(QStringLiteral("guideButton")))
            button->click();
        poll.stop();
        ok &= guideShot;
        dialog.hide();
    }

    // The split editor: landscape sample with mirrored lines, then a tall portrait picture;
    // opened on a 2 x 3 grid without lines of its own; a mirrored sliver under the minimum
    // tile size with the pointer on a handle; zoomed in on crossing lines.
    const auto splitEditor = [&](const QImage &image, const QList<int> &v, const QList<int> &h,
                                 const QString &name,
                                 const std::function<void(ImageTilerState &)> &setUp = {},
                                 const std::function<void(ManualSplitDialog &)> &act = {}) {
        ImageTilerState s;
        s.setImage(image, false);
        s.setOverallSizeMm(QSizeF(image.width() * 0.4, image.height() * 0.4));
        s.setManualMirrorVertical(true);
        s.setManualVerticalSplitsPx(v);
        s.setManualHorizontalSplitsPx(h);
        if (setUp)
            setUp(s);
        ManualSplitDialog dialog(&s, &window);
        showAndWait(&dialog);
        if (act)
            act(dialog);
        QApplication::processEvents();
        bool shot = save(&dialog, name);
        dialog.hide();
        return shot;
    };
    const int w = sample.width();
    const int h = sample.height();
    ok &= splitEditor(sample, {w / 5, w / 2, w - w / 5, w / 9, w - w / 9},
                      {sample.height() / 3}, QStringLiteral("split-editor"));
    ok &= splitEditor(portraitImage(), {200, 400}, {400, 900, 1400},
                      QStringLiteral("split-editor-portrait"));
    ok &= splitEditor(sample, {}, {}, QStringLiteral("split-editor-from-grid"),
                      [](ImageTilerState &s) {
                          s.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
                          s.setRows(2);
                          s.setCols(3);
                      });
    ok &= splitEditor(sample, {w / 2 - w / 60, w / 2 + w / 60, w / 4, w - w / 4}, {h / 2},
                      QStringLiteral("split-editor-sliver"), {}, [&](ManualSplitDialog &d) {
                          auto *canvas = d.findChild<SplitCanvasWidget *>();
                          const SplitCanvasGeometry g = canvas->geometryNow();
                          const QRect r = g.handleRect(SplitEditModel::Horizontal, 0);
                          QTest::mouseMove(canvas, r.center());
                      });
    ok &= splitEditor(sample, {w / 2, w / 2 + 3}, {h / 2}, QStringLiteral("split-editor-zoomed"),
                      {}, [&](ManualSplitDialog &d) {
                          auto *canvas = d.findChild<SplitCanvasWidget *>();
                          const SplitCanvasGeometry g = canvas->geometryNow();
                          canvas->setZoom(4.0, g.imageToWidget(QPoint(w / 2, h / 2)));
                      });

    // The assembly diagram of a checkerboard with many small tiles.
    {
        ImageTilerState s;
        s.setImage(sample, false);
        const QList<GridLayout::TileInfo> tiles = GridLayout::checkerboardTiles(
            sample, QSizeF(30, 30), 12, 60, false, false, 0, 0, 0.25, true, 0);
        const QImage diagram = GridLayoutRenderer::renderFromTiles(
            sample, tiles, 800, true, GridLayoutRenderer::TileLabels::TileIndex);
        const QString path = QDir(g_out).filePath(QStringLiteral("diagram-checkerboard.png"));
        ok &= diagram.save(path);
        std::printf("wrote %s (%d tiles)\n", qPrintable(path), int(tiles.size()));
    }

    return ok ? 0 : 1;
}
