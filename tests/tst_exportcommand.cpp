// The export command behind the plug-in's menu action, run against the stand-in host: its
// warnings, the dialog, and what ends up on disk and in the host.

#include "dialog/ImageTilerDialog.h"
#include "host/MultiWaitDialog.h"
#include "host/ProgressCenter.h"
#include "plugin/GrandloomPlugin.h"
#include "runtime/TintavorHost.h"
#include "state/ImageTilerState.h"
#include "TestImages.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>

namespace {

/// Answers the modal windows the command opens: message boxes are recorded and confirmed;
/// the tiling dialog gets `onDialog`, which decides how it closes.
class ModalDriver : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QWidget *parent = nullptr;
    };

    explicit ModalDriver(std::function<void(ImageTilerDialog &)> onDialog)
        : m_onDialog(std::move(onDialog))
    {
        connect(&m_poll, &QTimer::timeout, this, &ModalDriver::poll);
        m_poll.start(20);
    }

    QList<Box> boxes;
    int dialogsSeen = 0;

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_handled)
            return;
        m_handled = modal;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes.append({box->windowTitle(), box->text(), box->parentWidget()});
            box->button(QMessageBox::Ok)->click();
        } else if (auto *dialog = qobject_cast<ImageTilerDialog *>(modal)) {
            ++dialogsSeen;
            m_onDialog(*dialog);
        }
    }

    std::function<void(ImageTilerDialog &)> m_onDialog;
    QTimer m_poll;
    QPointer<QWidget> m_handled;
};

void pressCancel(ImageTilerDialog &dialog)
{
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
}

void pressOk(ImageTilerDialog &dialog)
{
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    QTRY_VERIFY(ok->isEnabled());
    ok->click();
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class TestExportCommand : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_mainWindow;
    std::unique_ptr<TintavorHost> m_host;
    std::unique_ptr<GrandloomPlugin> m_plugin;
    QAction *m_action = nullptr;

    ImageTilerState *state() const { return m_plugin->state(); }
    QString outputFolder() const { return m_dir.filePath(QStringLiteral("out")); }

    /// A host with a project open: the image is loaded and its mesh built.
    void openProject(const QImage &image, double detailMm = 0.5)
    {
        m_host->setDetailMm(detailMm);
        const QSizeF size(image.width() * detailMm, image.height() * detailMm);
        m_host->setProjectSizeMm(size);
        m_host->loadImage(size, image);
        QVERIFY(m_host->waitForMesh());
        QVERIFY(m_host->currentMeshId() != 0);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Grandloom")).clear();
        m_mainWindow = std::make_unique<QWidget>();
        m_host = std::make_unique<TintavorHost>();
        m_host->setMainWindow(m_mainWindow.get());
        m_host->setProjectName(QStringLiteral("Cat"));
        m_host->setOutputFolder(outputFolder());
        m_action = nullptr;
        connect(m_host.get(), &TintavorHost::menuActionAdded, this,
                [this](QAction *action) { m_action = action; });
        m_plugin = std::make_unique<GrandloomPlugin>();
        m_plugin->initialize(m_host.get());
        QVERIFY(m_action);
        QDir(outputFolder()).removeRecursively();
    }

    void cleanup()
    {
        m_plugin.reset();
        m_host.reset();
        m_mainWindow.reset();
    }

    // The plug-in owns its menu action: it goes when the plug-in goes, and the host's menu
    // list no longer offers it.
    void menuActionBelongsToThePlugin()
    {
        QPointer<QAction> action = m_action;
        QCOMPARE(action->parent(), m_plugin.get());
        m_plugin.reset();
        QVERIFY(action.isNull());
        QVERIFY(m_host->menuActions().isEmpty());
    }

    void noMeshWarnsAndStops()
    {
        ModalDriver driver(pressOk);
        m_action->trigger();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("No Mesh Available"));
        QCOMPARE(driver.boxes[0].text, QStringLiteral("You need to load an image or project first."));
        QCOMPARE(driver.boxes[0].parent, m_mainWindow.get());
        QCOMPARE(driver.dialogsSeen, 0);
        QVERIFY(state()->image().isNull());
        QVERIFY(!QFileInfo::exists(outputFolder()));
    }

    void cancelWritesNothing()
    {
        const QImage image = colourField(60, 40);
        openProject(image);
        ModalDriver driver(pressCancel);
        m_action->trigger();
        QCOMPARE(driver.dialogsSeen, 1);
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(!QFileInfo::exists(outputFolder()));
        QVERIFY(!m_host->exportRunning());
        // The settings took the host's image, size and detail for next time.
        QCOMPARE(state()->imagePixelSize(), QSize(60, 40));
        QCOMPARE(state()->hostProjectSizeMm(), QSizeF(30, 20));
        QCOMPARE(state()->detailMm(), 0.5);
        QCOMPARE(state()->overallSizeMm(), QSizeF(30, 20));
    }

    void pixmendWarnsThenGoesOn()
    {
        openProject(colourField(60, 40));
        m_host->setPixmendAdjustments(true);
        ModalDriver driver(pressCancel);
        m_action->trigger();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Pixmend Not Supported"));
        QVERIFY(driver.boxes[0].text.startsWith(
            QStringLiteral("Pixmend adjustments cannot be applied to individual tiles.")));
        QVERIFY(driver.boxes[0].text.contains(QStringLiteral("\n\nTo include Pixmend")));
        QCOMPARE(driver.dialogsSeen, 1);
    }

    void storedSizeKeptUnlessItsProportionsDiffer_data()
    {
        QTest::addColumn<QSizeF>("stored");
        QTest::addColumn<bool>("rederived");
        // The host image is 2:1.
        QTest::newRow("same proportions") << QSizeF(300, 150) << false;
        QTest::newRow("off by exactly 0.05") << QSizeF(205, 100) << false;
        QTest::newRow("off by more") << QSizeF(210, 100) << true;
    }

    void storedSizeKeptUnlessItsProportionsDiffer()
    {
        QFETCH(QSizeF, stored);
        QFETCH(bool, rederived);
        openProject(colourField(80, 40), 0.5);
        // Settings from an earlier run on an image of the same proportions.
        state()->setImage(colourField(40, 20), false);
        state()->setDetailLocked(false);
        state()->setDetailMm(1.0);
        state()->setOverallSizeMm(stored);
        ModalDriver driver(pressCancel);
        m_action->trigger();
        QCOMPARE(driver.dialogsSeen, 1);
        QCOMPARE(state()->imagePixelSize(), QSize(80, 40));
        // The detail tells the decision apart (the open dialog fits a kept size to the image).
        QCOMPARE(state()->detailMm(), rederived ? 0.5 : 1.0);
        if (rederived)
            QCOMPARE(state()->overallSizeMm(), QSizeF(40, 20));
    }

    void checkerboardTileSizeIsKept()
    {
        openProject(colourField(80, 40), 0.5);
        // A checkerboard set up earlier on the same image: its size is one square tile.
        state()->setImage(colourField(80, 40), false);
        state()->setSplitMode(ImageTilerState::SplitMode::Checkerboard);
        state()->setDetailLocked(false);
        state()->setOverallSizeMm(QSizeF(12, 12));
        ModalDriver driver(pressCancel);
        m_action->trigger();
        QCOMPARE(driver.dialogsSeen, 1);
        QCOMPARE(state()->splitMode(), ImageTilerState::SplitMode::Checkerboard);
        QCOMPARE(state()->overallSizeMm(), QSizeF(12, 12));
    }

    void planningFailureWarnsAndWritesNothing()
    {
        openProject(colourField(60, 40));
        // A name the host cannot use as a file name: the host refuses to plan.
        m_host->setProjectName(QStringLiteral("a/b"));
        ModalDriver driver(pressOk);
        m_action->trigger();
        QCOMPARE(driver.dialogsSeen, 1);
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Grandloom Planning Failed"));
        QVERIFY(driver.boxes[0].text.contains(QStringLiteral("a/b")));
        QVERIFY(!QFileInfo::exists(outputFolder()));
        QVERIFY(!m_host->exportRunning());
    }

    void okRunsTheExportAndRestoresTheHost()
    {
        const QImage image = colourField(60, 40);
        openProject(image, 0.5);
        const quint64 meshBefore = m_host->currentMeshId();
        QSignalSpy reported(m_host.get(), &TintavorHost::exportReported);
        bool retriggeredWhileRunning = false;
        ModalDriver driver([&](ImageTilerDialog &dialog) {
            // Two columns and two rows: the grid mode with 2 x 2.
            dialog.findChild<QRadioButton *>(QStringLiteral("gridCountRadio"))->click();
            dialog.findChild<QSpinBox *>(QStringLiteral("rowsSpin"))->setValue(2);
            dialog.findChild<QSpinBox *>(QStringLiteral("colsSpin"))->setValue(2);
            pressOk(dialog);
            // The menu stays usable while the tiles are made; a second export must not start
            // on the settings the worker is reading.
            QTimer::singleShot(30, this, [&] {
                retriggeredWhileRunning = m_host->exportRunning();
                m_action->trigger();
            });
        });
        m_action->trigger();
        if (retriggeredWhileRunning)
            QCOMPARE(driver.dialogsSeen, 1);
        else
            qWarning("the export ended before it could be triggered again");
        QVERIFY(driver.boxes.isEmpty());

        // The STL session keeps each project in its own folder.
        const QString folder = outputFolder() + QStringLiteral("/Cat");
        const QStringList files = filesBelow(folder);
        QVERIFY2(files.contains(QStringLiteral("Cat.tvp")), qPrintable(files.join(", ")));
        QVERIFY(files.contains(QStringLiteral("GridLayout.png")));
        QCOMPARE(files.filter(QRegularExpression(QStringLiteral("^STLs/.*\\.stl$"))).size(), 4);
        QVERIFY(files.contains(QStringLiteral("STLs/Cat_Row_1_Col_1_15x10.stl")));

        // The host is back on its own project.
        QCOMPARE(m_host->currentImage().size(), image.size());
        QCOMPARE(m_host->currentImage().pixel(5, 5), image.pixel(5, 5));
        QCOMPARE(m_host->detailMm(), 0.5f);
        QVERIFY(m_host->currentMeshId() != meshBefore);
        QVERIFY(m_host->waitForMesh());
        QVERIFY(!m_host->exportRunning());
        QVERIFY(!m_host->batchRunning());

        // The host hears how it went, with the counts and where the files are.
        QCOMPARE(reported.count(), 1);
        const QVariantMap summary = reported.first().first().toMap();
        QCOMPARE(summary.value("status").toString(), QStringLiteral("finished"));
        QCOMPARE(summary.value("tiles").toInt(), 4);
        QCOMPARE(summary.value("written").toInt(), 4);
        QCOMPARE(summary.value("skipped").toInt() + summary.value("failed").toInt(), 0);
        QCOMPARE(summary.value("outputFolder").toString(), QDir(folder).absolutePath());
        // The progress window named the last tile it made.
        if (MultiWaitDialog *progress = m_host->progressCenter()->dialog)
            QCOMPARE(progress->rowDetail("mesh.tile"),
                     QStringLiteral("Tile 4 of 4: Cat_Row_2_Col_2"));
    }

    // Cancelled half-way, the export asks what becomes of its finished tiles: "Keep" puts
    // them in place as a partial set, "Resume" also makes the missing ones at once, and
    // leaving the folder as it was keeps the set that was there.
    void cancelledExportOffersToKeepOrResume_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("stls"); // -1: the tiles finished before the cancel
        QTest::addColumn<QString>("status");
        QTest::newRow("leave the folder") << "discardButton" << 1 << "cancelled";
        QTest::newRow("keep the finished tiles") << "keepPartialButton" << -1 << "cancelled";
        QTest::newRow("resume") << "resumeButton" << 24 << "finished";
    }

    void cancelledExportOffersToKeepOrResume()
    {
        QFETCH(QString, button);
        QFETCH(int, stls);
        QFETCH(QString, status);
        openProject(colourField(60, 40), 0.5);
        // The folder holds an earlier set of one tile.
        const QString folder = outputFolder() + QStringLiteral("/Cat");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/STLs")));
        QFile earlier(folder + QStringLiteral("/STLs/Cat_Row_1_Col_1_30x20.stl"));
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("old") == 3);
        earlier.close();

        QSignalSpy reported(m_host.get(), &TintavorHost::exportReported);
        QString question;
        QTimer poll;
        QPointer<QWidget> handled;
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == handled)
                return;
            handled = modal;
            if (auto *dialog = qobject_cast<ImageTilerDialog *>(modal)) {
                dialog->findChild<QRadioButton *>(QStringLiteral("gridCountRadio"))->click();
                dialog->findChild<QSpinBox *>(QStringLiteral("rowsSpin"))->setValue(4);
                dialog->findChild<QSpinBox *>(QStringLiteral("colsSpin"))->setValue(6);
                pressOk(*dialog);
            } else if (modal->objectName() == QLatin1String("incompleteExportBox")) {
                question = qobject_cast<QMessageBox *>(modal)->text();
                modal->findChild<QPushButton *>(button)->click();
            }
        });
        poll.start(10);
        // Cancelled once the first tile is written (the worker finishes the one it is on). The
        // tiles are slowed down a little, so the busy machine's GUI thread sees that in time.
        connect(m_host.get(), &TintavorHost::imageLoaded, this, [] { QThread::msleep(30); },
                Qt::DirectConnection);
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            const QString staged = folder + QStringLiteral("/.grandloom-staging/STLs");
            if (QDir(staged).entryList(QDir::Files).size() >= 1 && m_host->progressCenter()->dialog
                && m_host->progressCenter()->dialog->cancelRow(QStringLiteral("mesh.tile")))
                watch.stop();
        });
        watch.start(1);
        m_action->trigger();

        const QRegularExpressionMatch made =
            QRegularExpression(QStringLiteral("^The export was cancelled: ([0-9]+) of 24 tiles"))
                .match(question);
        QVERIFY2(made.hasMatch() && made.captured(1).toInt() < 24, qPrintable(question));
        if (stls < 0)
            stls = made.captured(1).toInt();
        QVERIFY2(question.endsWith(QStringLiteral("Nothing in %1 was changed.")
                                       .arg(QDir::toNativeSeparators(folder))),
                 qPrintable(question));
        QCOMPARE(QDir(folder + QStringLiteral("/STLs")).entryList(QDir::Files).size(), stls);
        QCOMPARE(QFileInfo(earlier.fileName()).size() == 3, button == "discardButton");
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.grandloom-staging")));
        QCOMPARE(reported.count(), 1);
        const QVariantMap summary = reported.first().first().toMap();
        QCOMPARE(summary.value("status").toString(), status);
        if (button == "resumeButton")
            QCOMPARE(summary.value("resumed").toInt(), made.captured(1).toInt());
        QVERIFY(!m_host->exportRunning());
    }
};

QTEST_MAIN(TestExportCommand)
#include "tst_exportcommand.moc"
