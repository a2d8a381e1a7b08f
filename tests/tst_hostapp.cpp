// The Tintavor desktop window: sized to the screen, keyboard access to its menus, the wheel
// kept away from unfocused spin boxes, the user's project kept on screen during an export,
// and the report at its end.

#include "ImageView.h"
#include "MainWindow.h"

#include "runtime/TintavorHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>

namespace {

// Builds an RGB32 image filled with one colour, so what the view shows can be compared by size and
// colour alone.
QImage flatImage(int w, int h, QColor color)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    return img;
}

// Delivers one vertical wheel step to the centre of target, with no buttons or modifiers. A deltaY
// of -120 is one notch in Qt's eighths of a degree and lowers a spin box. The result is ignored by
// the tests, which read the box instead.
bool sendWheel(QWidget *target, int deltaY)
{
    // The position is in target's own coordinates, and the global position is mapped from it, so
    // both name the same point.
    const QPointF pos = QPointF(target->rect().center());
    QWheelEvent wheel(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, deltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers at once, so the spin box's new value can be read right after the call
    // returns.
    return QApplication::sendEvent(target, &wheel);
}

} // namespace

// Each slot builds its own host and window, so no state carries over between tests.
class TestHostApp : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at test locations, so windows made here do not read or write
    // the user's real settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each row gives the screen's available area, the window's minimum and the size fittedSize
    // must return. The wished size is always 1180 x 700.
    void fittedSize_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("expected");

        // On an area larger than the wish, the wish of 1180 x 700 comes back unchanged.
        QTest::newRow("roomy screen: as wished") << QRect(0, 0, 1600, 960) << QSize(400, 300)
                                                 << QSize(1180, 700);
        // A 1024 x 668 area gives 992 x 627: 32 pixels narrower and 41 lower than the area.
        QTest::newRow("1024 x 700 screen") << QRect(0, 0, 1024, 668) << QSize(400, 300)
                                           << QSize(992, 627);
        QTest::newRow("1600 x 1000 at scale 2") << QRect(0, 0, 800, 484) << QSize(400, 300)
                                                << QSize(775, 452);
        // A minimum width of 790 gives the same 775 x 452 as the row before, so a minimum wider
        // than the result does not push the window past the area.
        QTest::newRow("minimum kept where it fits") << QRect(0, 0, 800, 484)
                                                    << QSize(790, 300) << QSize(775, 452);
    }

    void fittedSize()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, minimum);
        QFETCH(QSize, expected);
        // fittedSize is static, so it is checked without building a window.
        const QSize size = MainWindow::fittedSize(QSize(1180, 700), minimum, available);
        QCOMPARE(size, expected);
        // Whatever a row expects, the result must also fit inside the area, which holds the data
        // rows themselves to that rule.
        QVERIFY(size.width() <= available.width() && size.height() <= available.height());
    }

    void windowFitsItsScreen()
    {
        // The offscreen screen is 800 x 600, smaller than the window would like.
        TintavorHost host;
        MainWindow window(&host);
        const QRect available = window.screen()->availableGeometry();
        // Checked before show(): the geometry set when the window is built already lies inside the
        // area, position included, not only its size.
        QVERIFY(available.contains(window.geometry()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Checked again after showing, because the window's size can change once it is on screen.
        QVERIFY(window.width() <= available.width());
        QVERIFY(window.height() <= available.height());
    }

    void menusHaveMnemonics()
    {
        TintavorHost host;
        MainWindow window(&host);
        // Every top-level menu title must contain an ampersand, which gives it an Alt shortcut. A
        // failing title is printed with the failure.
        for (QAction *action : window.menuBar()->actions())
            QVERIFY2(action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
        // The Plug-ins menu is checked by its exact title, so its shortcut letter is P.
        QCOMPARE(window.pluginsMenu()->title(), QStringLiteral("&Plug-ins"));
    }

    void wheelChangesOnlyTheFocusedSpinBox()
    {
        TintavorHost host;
        MainWindow window(&host);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *base = window.findChild<QDoubleSpinBox *>(QStringLiteral("baseSpin"));
        QVERIFY(base);
        // Kept so both wheel cases compare against the value before any wheel step.
        const double before = base->value();

        // Focus moves to the project name field, so base is an unfocused box when the wheel
        // reaches it.
        window.findChild<QWidget *>(QStringLiteral("projectNameEdit"))->setFocus();
        sendWheel(base, -120);
        QCOMPARE(base->value(), before);
        QVERIFY(!base->hasFocus()); // the wheel does not take focus either

        // With focus on base, the same downward step must now lower its value.
        base->setFocus();
        QVERIFY(base->hasFocus());
        sendWheel(base, -120);
        QVERIFY(base->value() < before);

        // Every spin box of the settings, the filament rows included.
        window.findChild<QWidget *>(QStringLiteral("projectNameEdit"))->setFocus();
        // Compares text rather than value, so the check holds for every QAbstractSpinBox subclass
        // in the panel, the filament rows' level boxes included.
        const auto boxes = window.findChild<QWidget *>(QStringLiteral("settingsPanel"))
                               ->findChildren<QAbstractSpinBox *>();
        for (QAbstractSpinBox *box : boxes) {
            const QString text = box->text();
            sendWheel(box, -120);
            QCOMPARE(box->text(), text);
        }
    }

    void exportKeepsTheProjectOnScreen()
    {
        TintavorHost host;
        MainWindow window(&host);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The project is a 40 x 20 picture loaded at a size of 80 x 40, which the width box shows
        // as 80.
        const QImage project = flatImage(40, 20, Qt::darkBlue);
        host.loadImage(QSizeF(80, 40), project);
        // The mesh must be ready before the view and width box are read as the project's.
        QVERIFY(host.waitForMesh());
        auto *imageView = window.findChild<ImageView *>(QStringLiteral("imageView"));
        auto *width = window.findChild<QDoubleSpinBox *>(QStringLiteral("widthSpin"));
        QCOMPARE(width->value(), 80.0);
        // The view's image is kept to compare against after the export's tile is loaded.
        const QImage shown = imageView->image();

        // The export loads its tiles into the host: the window stays on the project.
        host.setExportRunning(true);
        // The tile differs in both size and colour from the project. If the window followed it,
        // the width would read 10 and the view would show red.
        host.loadImage(QSizeF(10, 10), flatImage(5, 5, Qt::red));
        QVERIFY(host.waitForMesh());
        // Lets queued notifications from the host reach the window before the checks. Without it
        // the checks could pass only because nothing had been delivered yet.
        QCoreApplication::processEvents();
        QCOMPARE(width->value(), 80.0);
        QCOMPARE(imageView->image(), shown);

        // At its end the host has its project back and the window follows it.
        host.loadImage(QSizeF(80, 40), project);
        host.setExportRunning(false);
        QVERIFY(host.waitForMesh());
        QCoreApplication::processEvents();
        QCOMPARE(width->value(), 80.0);
        // The settings panel must be enabled once the export has ended.
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("settingsPanel"))->isEnabled());
    }

    // Each row gives a report's counts out of 24 tiles and the title and main text the box must
    // show.
    void exportReport_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("files"); // files not written
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        QTest::newRow("all written") << "finished" << 24 << 0 << 0 << 0 << "Export Finished"
                                     << "All 24 tiles were written.";
        // 20 written, 3 skipped and 1 failed add up to 24, and the text points to the details for
        // the four problems.
        QTest::newRow("some skipped or failed")
            << "finished" << 20 << 3 << 1 << 0 << "Export Finished with Problems"
            << "20 of 24 tiles were written, 3 skipped, 1 failed. Show Details names each "
               "tile or file and why.";
        // Every tile written, but a file of the export was not: never "All ... written".
        QTest::newRow("a file not written")
            << "finished" << 24 << 0 << 0 << 1 << "Export Finished with Problems"
            << "24 of 24 tiles were written, 1 file(s) not written. Show Details names each "
               "tile or file and why.";
        // 9 of 24 written leaves 15 not made. In the next row the one skipped tile comes out of
        // that count: 24 - 9 - 1 = 14.
        QTest::newRow("cancelled") << "cancelled" << 9 << 0 << 0 << 0 << "Export Cancelled"
                                   << "The export was cancelled: 9 of 24 tiles were written, "
                                      "15 not made. The tiles written are complete.";
        QTest::newRow("cancelled after a skip")
            << "cancelled" << 9 << 1 << 0 << 0 << "Export Cancelled"
            << "The export was cancelled: 9 of 24 tiles were written, 1 skipped, 14 not made. "
               "The tiles written are complete.";
    }

    void exportReport()
    {
        QFETCH(QString, status);
        QFETCH(int, written);
        QFETCH(int, skipped);
        QFETCH(int, failed);
        QFETCH(int, files);
        QFETCH(QString, title);
        QFETCH(QString, text);
        TintavorHost host;
        MainWindow window(&host);
        QString opened;
        // The folder opener is replaced so the test records the folder instead of starting a file
        // manager. Returning true reports success, so no fallback dialog may appear.
        window.setFolderOpener([&opened](const QString &folder) {
            opened = folder;
            return true;
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QStringList problems;
        // One problem line for each skipped or failed tile, then one for each file not written.
        // The box's detailed text must be exactly these lines joined by newlines.
        for (int i = 0; i < skipped + failed; ++i)
            problems << QStringLiteral("P_Row_1_Col_%1: no printable heights").arg(i + 1);
        for (int i = 0; i < files; ++i)
            problems << QStringLiteral("/tmp/out/P.plates.3mf: no space left on device");
        const QString note = QStringLiteral("Plate packages for OrcaSlicer and Bambu Studio");
        // The plug-in reports through the host's invokable, by name.
        QVERIFY(QMetaObject::invokeMethod(
            &host, "reportExport",
            Q_ARG(QVariantMap, (QVariantMap{{"status", status},
                                            {"tiles", 24},
                                            {"written", written},
                                            {"skipped", skipped},
                                            {"failed", failed},
                                            {"outputFolder", "/tmp/out"},
                                            {"problems", problems},
                                            {"filesNotWritten", files},
                                            {"notes", QStringList{note}}}))));
        // The window keeps the report box it showed, so the test can read its texts.
        QMessageBox *box = window.exportReportBox();
        QVERIFY(box && box->isVisible());
        QVERIFY(!box->isModal()); // the user can keep working
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(box->text(), text);
        // Problem lines are shown in the order the report lists them, one per line.
        QCOMPARE(box->detailedText(), problems.join('\n'));
        QVERIFY2(box->informativeText().contains(note), qPrintable(box->informativeText()));

        auto *open = box->findChild<QPushButton *>(QStringLiteral("openFolderButton"));
        QVERIFY(open);
        // Opening the folder passes the report's outputFolder to the opener. Because the opener
        // succeeded, no outputFolderBox dialog is made.
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(opened, QStringLiteral("/tmp/out"));
        QVERIFY(!window.findChild<QDialog *>(QStringLiteral("outputFolderBox")));
    }

    // Without a file manager, "Open Output Folder" shows the path with a Copy button.
    void openFolderFallsBackToThePath()
    {
        TintavorHost host;
        MainWindow window(&host);
        // An opener that fails makes the window show the path in a dialog of its own.
        window.setFolderOpener([](const QString &) { return false; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Called directly with a short report: the skipped, failed and problem entries are left
        // out, and the folder name has a space in it.
        window.showExportReport({{"status", "finished"},
                                 {"tiles", 2},
                                 {"written", 2},
                                 {"outputFolder", "/tmp/out folder"}});
        QMessageBox *box = window.exportReportBox();
        QVERIFY(box);
        auto *open = box->findChild<QPushButton *>(QStringLiteral("openFolderButton"));
        QVERIFY(open);
        // The click runs the opener, which fails, so the outputFolderBox dialog must appear.
        QTest::mouseClick(open, Qt::LeftButton);
        auto *shown = window.findChild<QDialog *>(QStringLiteral("outputFolderBox"));
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        auto *path = shown->findChild<QLineEdit *>(QStringLiteral("outputFolderPath"));
        QVERIFY(path && path->isReadOnly());
        // The path is shown with the platform's separators and keeps its space. The field is
        // read-only so the path cannot be edited.
        QCOMPARE(path->text(), QDir::toNativeSeparators(QStringLiteral("/tmp/out folder")));
        // The clipboard is cleared first, so the comparison cannot pass on text left there
        // earlier.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(shown->findChild<QPushButton *>(QStringLiteral("copyFolderButton")),
                          Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), path->text());
        // Closed so the dialog does not stay open after the test.
        shown->close();
    }
};

// Makes a QApplication main that runs every private slot in turn.
QTEST_MAIN(TestHostApp)
#include "tst_hostapp.moc"
