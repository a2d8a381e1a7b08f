/*
 * Exercises the host's editing and progress widgets. The filament editor only hands on lists whose
 * start levels rise. MultiWaitDialog rows are bound to futures, ProgressCenter delivers row
 * details from worker threads, an OK button is guarded by a project name, and the capability panel
 * binds editors to option sessions. bindRow attaches a future to a dialog row the way callers do:
 * it makes the row, drops the row's old watcher, resets its look, then connects a watcher owned by
 * the dialog. That watcher's finished signal marks the row done and lets the dialog close once no
 * row runs. The tests read and write the dialog's rows, watchers and run states directly.
 */
#include "host/CapabilityPanelWidget.h"
#include "host/IOptionsSession.h"
#include "host/MultiWaitDialog.h"
#include "host/ProgressCenter.h"
#include "host/WidgetHelpers.h"
#include "runtime/TintavorHost.h"
#include "FilamentEditor.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace {

// Binds a row to a future the way the dialog's callers do: a watcher owned by the dialog.
QFutureWatcher<bool> *bindRow(MultiWaitDialog &dialog, const QString &key,
                              const QFuture<bool> &future)
{
    // Creates the row, or retitles it if it exists. The title is the key followed by " title".
    dialog.ensureRowWidgets(key, key + QStringLiteral(" title"));
    // The row exists after ensureRowWidgets, so operator[] returns that row and does not add a new
    // one.
    MultiWaitDialog::Row &row = dialog.rows[key];
    // The old watcher goes before a new one is made, so a previous future finishing later no
    // longer reaches this row, as the rebinding test checks.
    dialog.removeWatcher(row);
    // Puts runState back to 1, the bar's maximum to 0 and clears the detail, as the tests below
    // check.
    dialog.resetRowVisuals(row);
    // Parented to the dialog, which deletes the watcher along with itself.
    auto *watcher = new QFutureWatcher<bool>(&dialog);
    row.watcher = watcher;
    // The row is looked up by key each time the future finishes, because it may be gone by then.
    // If it is, the handler does nothing.
    QObject::connect(watcher, &QFutureWatcherBase::finished, &dialog, [&dialog, key] {
        auto it = dialog.rows.find(key);
        if (it == dialog.rows.end())
            return;
        // runState 0 marks the row finished. tryCloseIfDone closes the dialog only when no row is
        // still running, as the two-row test shows.
        it->runState = 0;
        dialog.tryCloseIfDone();
    });
    // setFuture comes after connect, so even a future that has already finished reports through
    // finished.
    watcher->setFuture(future);
    return watcher;
}

} // namespace

class TestHostUi : public QObject
{
    Q_OBJECT

private slots:
    void filamentEditor_handsOnOnlyValidLists()
    {
        FilamentEditor editor;
        // Three filaments start at levels 1, 7 and 13, in rising order.
        const QList<Filament> start{{QStringLiteral("Black"), QStringLiteral("#101010"), 1},
                                    {QStringLiteral("Grey"), QStringLiteral("#808080"), 7},
                                    {QStringLiteral("White"), QStringLiteral("#F0F0F0"), 13}};
        editor.setFilaments(start, 25);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QSignalSpy edited(&editor, &FilamentEditor::filamentsEdited);
        // Each row is a widget named filamentRow plus its index, holding a spin box named
        // levelSpin.
        const auto rowSpin = [&editor](int row) {
            return editor.findChild<QWidget *>(QStringLiteral("filamentRow%1").arg(row))
                ->findChild<QSpinBox *>(QStringLiteral("levelSpin"));
        };
        auto *problem = editor.findChild<QLabel *>(QStringLiteral("problemLabel"));
        // The first filament always starts at the base.
        QVERIFY(!rowSpin(0)->isEnabled());

        // Out of order: shown, not handed on; put right: handed on.
        rowSpin(1)->setValue(15);
        // Row 1 at 15 now lies above row 2's 13. Nothing is handed on, and the problem label shows
        // why.
        QCOMPARE(edited.count(), 0);
        QVERIFY(problem->isVisible());
        QVERIFY2(problem->text().contains(QStringLiteral("must be above")),
                 qPrintable(problem->text()));
        // Row 2 at 20 puts the levels back in order (1, 15, 20), so the list is handed on once,
        // with row 1 at 15.
        rowSpin(2)->setValue(20);
        QCOMPARE(edited.count(), 1);
        QVERIFY(!problem->isVisible());
        QCOMPARE(edited.last().first().value<QList<Filament>>()[1].startLevel, 15);

        // Add puts a new filament above the last; remove takes one out.
        editor.findChild<QPushButton *>(QStringLiteral("addButton"))->click();
        // Add appends a fourth filament at 21, one above the last start level of 20.
        QCOMPARE(editor.filaments().size(), 4);
        QCOMPARE(editor.filaments().last().startLevel, 21);
        // Removing row 1 (Grey) leaves Black and then White.
        editor.findChild<QWidget *>(QStringLiteral("filamentRow1"))
            ->findChild<QToolButton *>(QStringLiteral("removeButton"))
            ->click();
        // Waits for the count, since the removal may only land once events are processed after the
        // click.
        QTRY_COMPARE(editor.filaments().size(), 3);
        QCOMPARE(editor.filaments()[1].name, QStringLiteral("White"));
        QVERIFY(editor.problem().isEmpty());
    }

    void multiWaitDialog_rowHasTitleBarAndCancel()
    {
        MultiWaitDialog dialog;
        dialog.ensureRowWidgets(QStringLiteral("mesh.tile"), QStringLiteral("Generate Tiles"));
        const MultiWaitDialog::Row &row = dialog.rows.value(QStringLiteral("mesh.tile"));
        // A new key gets a label, a bar and a cancel button, and its runState starts at 1.
        // bindRow's finish handler sets it to 0.
        QVERIFY(row.label && row.bar && row.cancelButton);
        QCOMPARE(row.label->text(), QStringLiteral("Generate Tiles"));
        QCOMPARE(row.runState, 1);

        // The same key again keeps the widgets and takes the new title.
        QLabel *label = row.label;
        // A key that already exists is not duplicated: its widgets stay and only the title
        // changes.
        dialog.ensureRowWidgets(QStringLiteral("mesh.tile"), QStringLiteral("Again"));
        QCOMPARE(dialog.rows.value(QStringLiteral("mesh.tile")).label, label);
        QCOMPARE(label->text(), QStringLiteral("Again"));
        QCOMPARE(dialog.rows.size(), 1);
    }

    void progressCenter_rowDetailFromAWorkerThread()
    {
        QWidget parent;
        ProgressCenter center(&parent);
        // Makes the dialog that the rows live in.
        center.ensureDialog();
        MultiWaitDialog *dialog = center.dialog;
        QVERIFY(dialog);
        dialog->ensureRowWidgets(QStringLiteral("mesh.tile"), QStringLiteral("Generate Tiles"));
        // The detail label is found by the name detail_ followed by the row's key.
        auto *detail = dialog->findChild<QLabel *>(QStringLiteral("detail_mesh.tile"));
        QVERIFY(detail);
        QVERIFY(detail->isHidden()); // nothing to say yet

        // The worker names each tile as it starts; the row shows the latest.
        QtConcurrent::run([&center] {
            center.setRowDetail(QStringLiteral("mesh.tile"), QStringLiteral("Tile 1 of 2: A"));
            center.setRowDetail(QStringLiteral("mesh.tile"), QStringLiteral("Tile 2 of 2: B"));
        }).waitForFinished();
        QTRY_COMPARE(dialog->rowDetail(QStringLiteral("mesh.tile")),
                     QStringLiteral("Tile 2 of 2: B"));
        // The label shows again once the row has something to say.
        QVERIFY(!detail->isHidden());
        // A key with no row is accepted and changes nothing.
        center.setRowDetail(QStringLiteral("unknown"), QStringLiteral("ignored"));

        // A new round of the row starts without the old detail.
        MultiWaitDialog::Row &row = dialog->rows[QStringLiteral("mesh.tile")];
        // Starting a new round clears the detail and hides its label again.
        dialog->resetRowVisuals(row);
        QVERIFY(dialog->rowDetail(QStringLiteral("mesh.tile")).isEmpty());
        QVERIFY(detail->isHidden());
    }

    void multiWaitDialog_cancelButtonCancelsTheRowsFuture()
    {
        MultiWaitDialog dialog;
        QPromise<bool> promise;
        // A started QPromise gives a future that runs until finish() is called, so the row stays
        // busy as long as the test needs.
        promise.start();
        bindRow(dialog, QStringLiteral("job"), promise.future());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QPushButton *cancel = dialog.rows.value(QStringLiteral("job")).cancelButton;
        QTest::mouseClick(cancel, Qt::LeftButton);
        // The cancel button cancels the row's future itself and marks the row as asked to cancel.
        // The button is disabled so it cannot be pressed twice.
        QVERIFY(promise.isCanceled());
        QVERIFY(dialog.rows.value(QStringLiteral("job")).cancelRequested);
        QVERIFY(!cancel->isEnabled());
        QVERIFY(dialog.isVisible()); // still running until the work notices

        // The result and finish fire the watcher's finished signal. The handler sets runState to
        // 0, and with no other row running the dialog closes.
        promise.addResult(false);
        promise.finish();
        QTRY_VERIFY(!dialog.isVisible());
    }

    void multiWaitDialog_staysOpenWhileAnyRowRuns()
    {
        MultiWaitDialog dialog;
        QPromise<bool> a;
        QPromise<bool> b;
        a.start();
        b.start();
        bindRow(dialog, QStringLiteral("a"), a.future());
        bindRow(dialog, QStringLiteral("b"), b.future());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QTest::keyClick(&dialog, Qt::Key_Escape); // no closing over running work
        QVERIFY(dialog.isVisible());
        // Only row a is done, so the dialog stays open while row b runs.
        a.finish();
        QTRY_COMPARE(dialog.rows.value(QStringLiteral("a")).runState, 0);
        QVERIFY(dialog.isVisible());
        b.finish();
        // With both rows finished, the dialog closes by itself.
        QTRY_VERIFY(!dialog.isVisible());
    }

    void multiWaitDialog_closingTheWindowCancelsRunningWork()
    {
        MultiWaitDialog dialog;
        QPromise<bool> running;
        running.start();
        bindRow(dialog, QStringLiteral("job"), running.future());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // close() is accepted over running work and cancels the row's future, unlike Escape in the
        // test above.
        QVERIFY(dialog.close());
        QVERIFY(running.isCanceled());
        // Ends the promise, so nothing is left running when it goes out of scope.
        running.finish();
    }

    void multiWaitDialog_rebindingReplacesTheWatcherAndResetsTheLook()
    {
        MultiWaitDialog dialog;
        QPromise<bool> first;
        first.start();
        QPointer<QFutureWatcher<bool>> old = bindRow(dialog, QStringLiteral("k"), first.future());
        MultiWaitDialog::Row &row = dialog.rows[QStringLiteral("k")];
        // The row is made to look done, with a full bar at 4 of 4 and runState 0, so the reset by
        // rebinding can be seen.
        row.bar->setRange(0, 4);
        row.bar->setValue(4);
        row.runState = 0;

        QPromise<bool> second;
        second.start();
        bindRow(dialog, QStringLiteral("k"), second.future());
        // Rebinding gives the row a new watcher, runState 1 and a bar whose maximum is back at 0.
        QVERIFY(dialog.rows.value(QStringLiteral("k")).watcher != old.data());
        QCOMPARE(dialog.rows.value(QStringLiteral("k")).runState, 1);
        QCOMPARE(dialog.rows.value(QStringLiteral("k")).bar->maximum(), 0);
        // The QPointer turns null once the old watcher is deleted. QTRY allows for deletion that
        // happens later.
        QTRY_VERIFY(old.isNull()); // disposed of
        first.finish();
        // The 20 ms wait gives any queued signal from the first future time to arrive before the
        // row is read.
        QTest::qWait(20);
        QCOMPARE(dialog.rows.value(QStringLiteral("k")).runState, 1); // old future is unheard
        second.finish();
    }

    // An export starts its worker before the GUI thread makes the progress dialog, so the
    // worker may name its tiles while the dialog is being made: the centre never reads the
    // dialog from the worker's thread (the ThreadSanitizer pass would report it), and the row
    // shows the latest detail once it exists.
    void progressCenter_rowDetailWhileTheDialogIsMade()
    {
        QWidget parent;
        ProgressCenter center(&parent);
        // go holds the worker back until the GUI thread is about to make the dialog, so the
        // details and the dialog's creation overlap.
        std::atomic<bool> go{false};
        QFuture<void> worker = QtConcurrent::run([&center, &go] {
            while (!go.load())
                QThread::yieldCurrentThread();
            // A hundred details in a row make the overlap with the dialog's creation more likely.
            for (int i = 1; i <= 100; ++i)
                center.setRowDetail(QStringLiteral("mesh.tile"), QStringLiteral("Tile %1").arg(i));
        });
        go = true;
        center.ensureDialog();
        QVERIFY(center.dialog);
        // The row may be made after many details were already sent. The final check needs only the
        // last one, Tile 100.
        center.dialog->ensureRowWidgets(QStringLiteral("mesh.tile"),
                                        QStringLiteral("Generate Tiles"));
        worker.waitForFinished();
        QTRY_COMPARE(center.dialog->rowDetail(QStringLiteral("mesh.tile")),
                     QStringLiteral("Tile 100"));
    }

    void progressCenter_ensureDialogFromAPoolThreadCreatesItOnTheGuiThread()
    {
        QWidget window;
        ProgressCenter center(&window);
        // ensureDialog is called from a pool thread.
        QFuture<void> f = QtConcurrent::run([&center] { center.ensureDialog(); });
        QTRY_VERIFY(f.isFinished());
        QVERIFY(center.dialog);
        // Even so, the dialog lives in the GUI thread and is a child of the widget given to the
        // centre.
        QCOMPARE(center.dialog->thread(), QThread::currentThread());
        QCOMPARE(center.dialog->parentWidget(), &window);
        MultiWaitDialog *first = center.dialog;
        // A second call keeps the dialog already made.
        center.ensureDialog();
        QCOMPARE(center.dialog.data(), first);
    }

    void guard_keepsOkDisabledWithoutAName()
    {
        QDialog dialog;
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                             &dialog);
        QString name;
        // The guard sees the name only through this callback, so the test changes name and waits
        // for OK to follow.
        WidgetHelpers::guardOkRequiresProjectName(&dialog, buttons, [&name] { return name; });
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton *ok = buttons->button(QDialogButtonBox::Ok);

        QVERIFY(!ok->isEnabled());
        // While disabled, OK explains why in its tooltip, and a click on it does not accept the
        // dialog.
        QVERIFY(ok->toolTip().contains(QStringLiteral("project name")));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(accepted.count(), 0);

        name = QStringLiteral("   ");
        // 300 ms gives the guard time to react. A name of blanks alone must still leave OK
        // disabled.
        QTest::qWait(300);
        QVERIFY(!ok->isEnabled()); // blanks are no name

        name = QStringLiteral("Cat");
        // A real name enables OK, clears the tooltip and lets the click accept.
        QTRY_VERIFY(ok->isEnabled());
        QVERIFY(ok->toolTip().isEmpty());
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        // Emptied while the dialog runs: OK is refused again.
        dialog.show();
        // After being accepted and shown again, the guard still works: clearing the name disables
        // OK.
        name.clear();
        QTRY_VERIFY(!ok->isEnabled());
    }

    void findOutputProjectNameIn_takesTheFirstNonEmptyName()
    {
        QObject none;
        QObject blank;
        blank.setProperty("projectName", QStringLiteral(" "));
        QObject first;
        first.setProperty("projectName", QStringLiteral("Cat"));
        QObject second;
        second.setProperty("projectName", QStringLiteral("Dog"));
        // Objects are tried in order. The null pointer, the object without the property and the
        // blank name are skipped, so Cat wins over Dog. With no usable object the result is a null
        // QString.
        QCOMPARE(WidgetHelpers::findOutputProjectNameIn({nullptr, &none, &blank, &first, &second}),
                 QStringLiteral("Cat"));
        QCOMPARE(WidgetHelpers::findOutputProjectNameIn({&none}), QString());
    }

    void capabilityPanel_checkBoxAndEditorsPerSession()
    {
        TintavorHost host;
        CapabilityPanelWidget panel;
        // The panel gets one set of editors for each session, and both sessions start active.
        panel.setSessions({host.reliefSession(), host.outputSession()});
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.activeSessions().size(), 2);

        QObject *out = host.outputSession()->settingsObject();
        QSignalSpy edited(&panel, &CapabilityPanelWidget::settingsEdited);
        auto *name = panel.findChild<QLineEdit *>(QStringLiteral("projectName"));
        QVERIFY(name);
        name->clear();
        // Typing writes each letter to the output settings' projectName property, and
        // settingsEdited fires at least once for each of the three keystrokes.
        QTest::keyClicks(name, QStringLiteral("Cat"));
        QCOMPARE(out->property("projectName").toString(), QStringLiteral("Cat"));
        QVERIFY(edited.count() >= 3);

        QVERIFY(panel.findChild<QLineEdit *>(QStringLiteral("outputFolder")));
        QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("outputFolderBrowse")));
        auto *inFolder = panel.findChild<QCheckBox *>(QStringLiteral("saveProjectInFolder"));
        QVERIFY(inFolder);
        // The check box writes through to the settings, whichever state they held before.
        inFolder->setChecked(!out->property("saveProjectInFolder").toBool());
        QCOMPARE(out->property("saveProjectInFolder").toBool(), inFolder->isChecked());

        auto *levels = panel.findChild<QSpinBox *>(QStringLiteral("levels"));
        auto *layer = panel.findChild<QDoubleSpinBox *>(QStringLiteral("layerMm"));
        QVERIFY(levels && layer);
        levels->setValue(500); // the settings keep it in range; the editor shows what they kept
        // The relief settings clamp 500 to 255, and the box is set back to the kept value.
        QCOMPARE(host.reliefSettings().levels, 255);
        QCOMPARE(levels->value(), 255);
        layer->setValue(0.1);
        // The layer box writes through to the host's mesh builder value.
        QCOMPARE(host.meshBuilderScalar(), 0.1f);

        QSignalSpy active(&panel, &CapabilityPanelWidget::activeSessionsChanged);
        // Each session's check box is named session_ followed by the session's id. The click at x
        // = 6 hits the box itself.
        auto *check = panel.findChild<QCheckBox *>(QStringLiteral("session_output.stl"));
        QVERIFY(check);
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
        QCOMPARE(active.count(), 1);
        // Only the relief session stays active after the click, and one activeSessionsChanged is
        // emitted.
        QCOMPARE(panel.activeSessions(), QList<IOptionsSession *>{host.reliefSession()});
        QVERIFY(!name->isEnabled()); // an inactive session's editors rest

        // New sessions replace the old widgets.
        panel.setSessions({host.outputSession()});
        // Exactly one projectName editor remains, so the old widgets are gone. The levels editor
        // belonged to the relief session, which is no longer set.
        QCOMPARE(panel.findChildren<QLineEdit *>(QStringLiteral("projectName")).size(), 1);
        QVERIFY(!panel.findChild<QSpinBox *>(QStringLiteral("levels")));
    }
};

// Runs every private slot in turn under a QApplication.
QTEST_MAIN(TestHostUi)
#include "tst_hostui.moc"
