// The tiling dialog driven as a user would: typing, clicking, switching modes; checked on the
// settings model and on the texts the dialog shows.

#include "dialog/FilamentUsagePanel.h"
#include "dialog/ImageTilerDialog.h"
#include "dialog/ImagePreviewWidget.h"
#include "dialog/UndersideLabelPanel.h"
#include "dialog/UndersidePreviewWidget.h"
#include "export/FilamentEstimate.h"
#include "export/TileExportSettings.h"
#include "host/CapabilityPanelWidget.h"
#include "host/IOptionsSession.h"
#include "state/ImageTilerState.h"

#include <QtTest>
#include <QtWidgets>

namespace {

using Mode = ImageTilerState::SplitMode;

// Builds a uniform grey RGB32 image of the given pixel size, so every pixel maps to the same
// relief level and results depend only on dimensions and the image's default resolution.
QImage makeImage(int w, int h)
{
    // A freshly constructed QImage keeps its default dots-per-metre, so the suggested millimetre
    // size checked later is derived from that default and not from anything set here.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::gray);
    return img;
}

// Looks a control up by object name through the whole child tree, so each check is tied to the
// dialog's exact object names.
template<typename T>
T *child(QObject *parent, const char *name)
{
    // findChild returns nullptr when no child of type T carries the name, and callers use the
    // result directly, so a renamed control must be renamed here too.
    return parent->findChild<T *>(QLatin1String(name));
}

/// Clicks a control as a user would, once pending layout changes have placed it. Check and
/// radio buttons are clicked on their indicator (a wide row is not clickable everywhere).
void click(QWidget *w)
{
    // Delivers queued events such as pending layout requests first, so width() and height() below
    // describe where the control really sits before the click point is chosen.
    QCoreApplication::sendPostedEvents();
    // Only check boxes and radio buttons get the indicator treatment; every other widget, push
    // buttons included, is clicked at its centre.
    const bool indicator = qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w);
    // The indicator point is at most 8 px in from the left: a 300 px wide check box is hit at x =
    // 8, a 10 px wide one at x = 5, always at half the height.
    const QPoint at = indicator ? QPoint(std::min(8, w->width() / 2), w->height() / 2)
                                : w->rect().center();
    // A real mouse press and release, so the control goes through the same pressed, released and
    // toggled path a user click takes.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
}

/// Types `text` into a spin box as a user would; `commit` presses Enter afterwards.
void typeInto(QAbstractSpinBox *spin, const QString &text, bool commit = true)
{
    // Key events from QTest go to the given widget, and focus makes the spin box treat them as
    // editing of its line edit.
    spin->setFocus();
    // Selecting all first makes the typed text replace the shown value; without it "400" would be
    // appended to whatever was there.
    spin->selectAll();
    // Sends one key press per character, so a spin box that reports every keystroke sees each
    // intermediate value, such as "4" and then "40".
    QTest::keyClicks(spin, text);
    // With commit false the text stays typed but unconfirmed, which lets a caller check that the
    // model has not yet taken it.
    if (commit)
        QTest::keyClick(spin, Qt::Key_Enter);
}

/// A host option session with a settings object carrying a project name.
class FakeSession final : public IOptionsSession
{
public:
    // The id serves as both id and display name; the project name goes into a dynamic property on
    // the settings object, the only setting this fake carries.
    FakeSession(const QString &id, const QString &projectName)
        : m_id(id)
    {
        // An empty projectName makes a session with no usable name, which the OK tests use to keep
        // OK disabled.
        m_settings.setProperty("projectName", projectName);
    }
    QString id() const override { return m_id; }
    QString displayName() const override { return m_id; }
    // The interface hands out a mutable pointer from a const method, so the member is cast; the
    // object lives exactly as long as this session.
    QObject *settingsObject() const override { return const_cast<QObject *>(&m_settings); }
    // Returns an empty object; nothing in these tests reads a session's JSON.
    QJsonObject toJson() const override { return {}; }

private:
    // Returned by both id() and displayName(); the dialog's session check boxes are named
    // "session_" followed by this id.
    QString m_id;
    // A plain QObject whose only content is the projectName dynamic property set in the
    // constructor.
    QObject m_settings;
};

/// A mesh and an output session as the host offers them; the output names the project "Cat".
struct HostSessions
{
    // The mesh session is named "Mesh" and its check box "session_mesh.relief" is expected to be
    // offered to the user.
    FakeSession mesh{QStringLiteral("mesh.relief"), QStringLiteral("Mesh")};
    // The output session's id decides which session is treated as the writer of files; its check
    // box is expected to stay hidden.
    FakeSession output{QStringLiteral("output.stl"), QStringLiteral("Cat")};
};

/// Gives `dialog` the host's sessions and shows it; false when the window never appears.
bool showWithSessions(ImageTilerDialog &dialog, HostSessions &sessions)
{
    // Only raw pointers are passed, so both sessions must stay alive while the dialog can still
    // reach them.
    dialog.setSessions({&sessions.mesh, &sessions.output});
    // show() alone does not guarantee the window is on screen yet; the wait below does that.
    dialog.show();
    // qWaitForWindowExposed returns false after its timeout, and every caller wraps this in
    // QVERIFY so the test stops there.
    return QTest::qWaitForWindowExposed(&dialog);
}

// The settings key under which the dialog keeps its window geometry between openings; only
// geometryIsSavedOnlyOnClose reads it.
const char kGeomKey[] = "ImageTilerDialog/geom";

// Reads through a fresh QSettings each call, so it sees whatever the dialog last wrote; it is an
// invalid QVariant while nothing has been stored.
QVariant storedGeometry()
{
    // The same organisation and application names that init() clears, so each test starts without
    // a stored geometry.
    return QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Grandloom")).value(kGeomKey);
}

} // namespace

/// A host session's relief settings: a base thickness edited while the dialog is open.
class BaseSettings final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double baseMm READ baseMm WRITE setBaseMm NOTIFY changed)
public:
    // The property's READ accessor, read by whatever follows the property by name.
    double baseMm() const { return m_baseMm; }
    // Writes the thickness and announces it; followBaseMm in the seam-keys test relies on the
    // changed signal to learn of 4.0 mm.
    void setBaseMm(double mm)
    {
        // Setting the current value again returns early and emits nothing, so followers recompute
        // only on a real change.
        if (mm == m_baseMm)
            return;
        m_baseMm = mm;
        // The NOTIFY signal of baseMm; emitted after the field holds the new value, so a slot
        // reading baseMm() gets 4.0 and not 0.6.
        emit changed();
    }

signals:
    // Carries no argument; receivers read baseMm() themselves.
    void changed();

private:
    // Starts at 0.6 mm, the same thin base the seam-keys test rejects through setRelief, so only
    // the explicit 4.0 mm makes keys possible.
    double m_baseMm = 0.6;
};

// Each private slot is one Qt Test function; the ones ending in _data supply the rows that the
// slot of the same name runs once each.
class TestDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before any test function.
    void initTestCase()
    {
        // Switches QStandardPaths to its test locations for the rest of the run, keeping the
        // dialog's stored files apart from a real user's.
        QStandardPaths::setTestModeEnabled(true);
    }

    // Qt Test runs this before every test function and every data row.
    void init()
    {
        // Removes every value this application stored, such as the window geometry, so one test's
        // saved state cannot change the first-show size of the next.
        QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Grandloom")).clear();
        // A second store holds the host's Theme value; clearing it makes each guide test start
        // with no host theme unless it writes one.
        QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Tintavor-Shadewise")).clear();
    }

    // Opens the dialog on a fully configured model and reads the values back from the controls
    // without touching them.
    void opensWithTheModelsValues()
    {
        ImageTilerState state;
        // 1000 x 500 px; at the default 96 dpi the suggested size is 1000 × 25.4 / 96 = 264.58 mm
        // and 500 × 25.4 / 96 = 132.29 mm, shown rounded as 264.6 x 132.3.
        state.setImage(makeImage(1000, 500), false);
        // With the detail unlocked, the overall size below is taken as given instead of being
        // derived from the detail.
        state.setDetailLocked(false);
        // 800 x 400 keeps the image's 2:1 proportions, so the aspect rule applied on opening has
        // nothing to change.
        state.setOverallSizeMm(QSizeF(800, 400));
        state.setPieceSizeMm(QSizeF(150, 120));
        state.setSplitMode(Mode::ByGridCount);
        state.setRows(3);
        state.setCols(5);
        // Cropped spacing is turned on before the dialog exists, so the crop check box must read
        // its state from the model when built.
        state.setDestructiveSpacing(true);
        // The dialog is never shown in this test, so every check reads widget values, not what is
        // on screen.
        ImageTilerDialog dialog(&state);

        // The object name and title are fixed strings; the title is "Grandloom - Tiled Images"
        // regardless of the model's content.
        QCOMPARE(dialog.objectName(), QStringLiteral("ImageTilerDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Grandloom - Tiled Images"));
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallWidthSpin")->value(), 800.0);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallHeightSpin")->value(), 400.0);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "pieceWidthSpin")->value(), 150.0);
        QCOMPARE(child<QSpinBox>(&dialog, "rowsSpin")->value(), 3);
        QCOMPARE(child<QSpinBox>(&dialog, "colsSpin")->value(), 5);
        // Grid mode in the model selects the grid radio; the piece-size radio, the default, must
        // be cleared.
        QVERIFY(child<QRadioButton>(&dialog, "gridCountRadio")->isChecked());
        QVERIFY(!child<QRadioButton>(&dialog, "pieceSizeRadio")->isChecked());
        // A crop already on in the model shows when the dialog opens.
        QVERIFY(child<QCheckBox>(&dialog, "cropSpacingCheck")->isChecked());
        // A new QImage carries 96 dpi.
        QCOMPARE(child<QLabel>(&dialog, "imageInfoLabel")->text(),
                 QStringLiteral("Image: 1000 x 500 px | Suggested: 264.6 x 132.3 mm"));
        // The session panel exists even before any session is given, and it is the child named
        // "panel".
        QVERIFY(dialog.sessionPanel());
        QCOMPARE(dialog.sessionPanel(), child<CapabilityPanelWidget>(&dialog, "panel"));
        // The model is unchanged by opening in the grid mode.
        QCOMPARE(state.rows(), 3);
        QCOMPARE(state.overallSizeMm(), QSizeF(800, 400));
    }

    // Checks that loading the spin boxes, which show two decimals, leaves the model's finer detail
    // untouched.
    void openingKeepsValuesFinerThanTheBoxesShow()
    {
        // 300 dpi: 0.0847 mm per pixel, shown as 0.08 in the detail box. Loading the boxes
        // must not round the model's detail (the lock would then resize the print).
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        // 25.4 / 300 = 0.08467 mm per pixel, which a two-decimal box shows as 0.08.
        state.setDetailMm(25.4 / 300.0);
        // Kept to prove that opening the dialog does not resize the print through the detail lock.
        const QSizeF overall = state.overallSizeMm();
        ImageTilerDialog dialog(&state);
        // An exact comparison: any rounding to 0.08 on opening would fail here.
        QCOMPARE(state.detailMm(), 25.4 / 300.0);
        QCOMPARE(state.overallSizeMm(), overall);
        // The box still shows the rounded value even though the model keeps the finer one.
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "detailSpin")->value(), 0.08);
        // A real edit still goes through.
        child<QDoubleSpinBox>(&dialog, "detailSpin")->setValue(0.1);
        QCOMPARE(state.detailMm(), 0.1);
        // Locked detail scales the print: 1000 px × 0.1 mm = 100 mm and 500 px × 0.1 mm = 50 mm.
        QCOMPARE(state.overallSizeMm(), QSizeF(100, 50));
    }

    // Each row gives the screen's available area, the image size and the settings column's height,
    // and the exact window rectangle expected on first show.
    void firstShowGeometry_data()
    {
        // Each row gives the screen's available area; the expected window must fall inside it.
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("image");
        // The settings column's content height in pixels; 0 means it asks for no height of its
        // own.
        QTest::addColumn<int>("leftHeight");
        QTest::addColumn<QRect>("expected");
        // Left column 280 wide, buttons 44 high, margins 12.
        QTest::newRow("short settings: a comfortable preview height")
            << QRect(0, 0, 1920, 1080) << QSize(1000, 1000) << 0 << QRect(522, 221, 874, 636);
        // A 900 px column on a 1080 screen gives a 976 px window; the width follows from the
        // image's square shape.
        QTest::newRow("tall settings: as tall as they are, the preview as high")
            << QRect(0, 0, 1920, 1080) << QSize(1000, 1000) << 900 << QRect(352, 51, 1214, 976);
        // 1032 is the 1080 px screen less 48 px, the same 24 px inset on each side that
        // firstShowFitsTheScreen checks.
        QTest::newRow("settings taller than the screen: the screen's height")
            << QRect(0, 0, 1920, 1080) << QSize(1000, 1000) << 2000
            << QRect(324, 23, 1270, 1032);
        // 1872 is the 1920 px width less 48 px: the 8:1 image is capped by the screen's width, not
        // by its height.
        QTest::newRow("very wide image: as wide as the screen allows")
            << QRect(0, 0, 1920, 1080) << QSize(4000, 500) << 900 << QRect(23, 51, 1872, 976);
        // A 100 x 50 px image is not shown at its own size; the window grows past it to fill the
        // room available.
        QTest::newRow("small image is enlarged into the room")
            << QRect(0, 0, 1920, 1080) << QSize(100, 50) << 600 << QRect(202, 201, 1514, 676);
        // The same case as the tall-settings row on a screen starting at x = 1920: 352 + 1920 =
        // 2272, and the size stays 1214 x 976.
        QTest::newRow("second screen to the right")
            << QRect(1920, 0, 1920, 1080) << QSize(1000, 1000) << 900
            << QRect(2272, 51, 1214, 976);
        // On a 600 px high screen the window is 600 − 48 = 552 px high, whatever the settings
        // column asks for.
        QTest::newRow("small screen: never taller than its inner area")
            << QRect(0, 0, 1366, 600) << QSize(1000, 1000) << 2000 << QRect(287, 23, 790, 552);
    }

    // Exercises the static geometry function directly, so exact rectangles can be checked without
    // creating or showing a window.
    void firstShowGeometry()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, image);
        QFETCH(int, leftHeight);
        QFETCH(QRect, expected);
        // The fixed arguments are the column width, the button row height and the margins; only
        // the table's four values change between rows.
        QCOMPARE(ImageTilerDialog::aspectRightGeometry(available, 280, 44,
                                                       QMargins(12, 12, 12, 12), image,
                                                       leftHeight),
                 expected);
    }

    // Checks that opening brings a stored overall size into the image's proportions.
    void openingFitsTheSizeToTheImage()
    {
        // Loading the overall size passes it through the aspect rule: a stored size of other
        // proportions than the image is brought to the image's (width first, then height).
        ImageTilerState state;
        // A 1600 x 1000 px image has a 1.6:1 ratio.
        state.setImage(makeImage(1600, 1000), false);
        // Unlocked, so the size follows the aspect rule alone and not the detail.
        state.setDetailLocked(false);
        ImageTilerDialog dialog(&state);
        // 480 / 300 = 1.6, the image's ratio; the model itself is changed by opening here, unlike
        // in the grid test above.
        QCOMPARE(state.overallSizeMm(), QSizeF(480, 300));
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallWidthSpin")->value(), 480.0);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallHeightSpin")->value(), 300.0);
    }

    // Without a model the dialog must still open, its controls must still affect each other, and
    // Escape must still close it.
    void opensWithoutAModel()
    {
        // nullptr in place of a state: the dialog runs with its controls only.
        ImageTilerDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The controls still react to each other.
        child<QCheckBox>(&dialog, "spacingLinkedCheck")->setChecked(false);
        QVERIFY(child<QDoubleSpinBox>(&dialog, "spacingYSpin")->isEnabled());
        // Escape is sent to the dialog itself; with no model nothing can veto closing.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // Rejected and not Accepted: Escape is a cancel.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Checks that the three mode radios behave as one exclusive group and that each choice reaches
    // the model.
    void modeButtonsAreOneChoice()
    {
        ImageTilerState state;
        ImageTilerDialog dialog(&state);
        auto *piece = child<QRadioButton>(&dialog, "pieceSizeRadio");
        auto *grid = child<QRadioButton>(&dialog, "gridCountRadio");
        auto *checker = child<QRadioButton>(&dialog, "checkerboardRadio");
        // Piece size is the mode a fresh model starts in.
        QVERIFY(piece->isChecked());
        // QAbstractButton::click() emits the same signals as a user click without any mouse
        // events; the dialog is not shown, so the mouse helper would have no placed widget.
        checker->click();
        QVERIFY(checker->isChecked() && !piece->isChecked() && !grid->isChecked());
        QCOMPARE(state.splitMode(), Mode::Checkerboard);
        grid->click();
        QVERIFY(grid->isChecked() && !checker->isChecked());
        QCOMPARE(state.splitMode(), Mode::ByGridCount);
        // isVisibleTo is used because the dialog is never shown: it asks whether the group would
        // be visible, which isVisible cannot answer for a hidden window.
        QVERIFY(!child<QGroupBox>(&dialog, "checkerGroup")->isVisibleTo(&dialog));
        // Outside the checkerboard mode the overall group keeps its print-size title; the
        // checkerboard renames it "Tile Size".
        QCOMPARE(child<QGroupBox>(&dialog, "overallGroup")->title(),
                 QStringLiteral("Overall Output Size"));
    }

    // Checks the output format combo and the two 3MF-only options in both directions: user edits
    // into the model, and model changes into the controls.
    void printFilesChoiceFollowsTheModel()
    {
        ImageTilerState state;
        ImageTilerDialog dialog(&state);
        auto *format = child<QComboBox>(&dialog, "formatCombo");
        auto *plates = child<QCheckBox>(&dialog, "projectPackageCheck");
        auto *pause = child<QCheckBox>(&dialog, "pauseCheck");
        // STL by default; the 3MF options wait for a 3MF format.
        QCOMPARE(format->currentText(), QStringLiteral("STL"));
        // Both 3MF options stay disabled while only STL files are written.
        QVERIFY(!plates->isEnabled() && !pause->isEnabled());
        // The combo is found by its shown text; renaming that entry also changes this test.
        format->setCurrentIndex(format->findText(QStringLiteral("STL and 3MF")));
        QCOMPARE(state.outputFormat(), ImageTilerState::OutputFormat::Both);
        // Any format that includes 3MF enables the plate and pause options.
        QVERIFY(plates->isEnabled() && pause->isEnabled());
        plates->click();
        pause->click();
        // Each programmatic click toggled a check box that started unticked.
        QVERIFY(state.projectPackage() && state.pauseForColourSwaps());
        // The model's own changes show (a project loaded while the dialog is open).
        state.setOutputFormat(ImageTilerState::OutputFormat::ThreeMf);
        // Setting the format in the model moves the combo to the matching entry, whose text
        // differs from the plain "3MF" group title.
        QCOMPARE(format->currentText(), QStringLiteral("3MF with colour swaps"));
        state.setPauseForColourSwaps(false);
        // Turning the pause off in the model unticks the box while the dialog is open.
        QVERIFY(!pause->isChecked());
    }

    // Underside labels: off by default, the depth only editable with them on, and a project
    // loaded while the dialog is open shows its choice.
    void undersideLabelsFollowTheModel()
    {
        // The dialog is not shown; all checks use check state, enabled state and value.
        ImageTilerState state;
        ImageTilerDialog dialog(&state);
        auto *labels = child<QCheckBox>(&dialog, "undersideLabelsCheck");
        auto *depth = child<QDoubleSpinBox>(&dialog, "labelDepthSpin");
        QVERIFY(!labels->isChecked() && !depth->isEnabled());
        // The depth box holds 0.4 mm even while disabled, so turning labels on shows a real value
        // at once.
        QCOMPARE(depth->value(), 0.4);
        // Turning labels on both writes the model and enables the depth box.
        labels->click();
        QVERIFY(state.undersideLabels());
        QVERIFY(depth->isEnabled());
        // The depth reaches the model only after labels are on; the box was disabled before.
        depth->setValue(0.6);
        QCOMPARE(state.labelDepthMm(), 0.6);
        // Two model changes in a row must both come back into the controls.
        state.setUndersideLabels(false);
        state.setLabelDepthMm(1.0);
        QVERIFY(!labels->isChecked() && !depth->isEnabled());
        // The box shows 1.0 even though it is disabled again.
        QCOMPARE(depth->value(), 1.0);
    }

    // Mounting pockets: none by default, size and count shown only with a kind chosen, settings
    // that cannot make pockets said at once; the picture of the first tile's back places the
    // pockets and the label, and a base thick enough for labels suggests them.
    void pocketsFollowTheModelAndThePictureShowsThem()
    {
        // Checks the pocket controls, the hint texts and the underside picture against the model
        // and against a relief handed in from outside.
        ImageTilerState state;
        // 400 x 300 px, the same 4:3 ratio as the 200 x 150 mm size below, so the aspect rule
        // leaves that size as it is.
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(qRgb(120, 120, 120));
        state.setImage(image, false);
        state.setOverallSizeMm(QSizeF(200, 150));
        ImageTilerDialog dialog(&state);
        auto *kind = child<QComboBox>(&dialog, "pocketsCombo");
        auto *count = child<QComboBox>(&dialog, "pocketCountCombo");
        auto *diameter = child<QDoubleSpinBox>(&dialog, "pocketDiameterSpin");
        auto *hint = child<QLabel>(&dialog, "pocketHint");
        auto *labelHint = child<QLabel>(&dialog, "labelHint");
        // The picture is looked up by type and name; it is also expected to exist while hidden.
        auto *picture = dialog.findChild<UndersidePreviewWidget *>("undersidePreview");
        QVERIFY(picture);
        QCOMPARE(kind->currentData().toInt(), int(UndersidePocket::Kind::None));
        // With no pocket kind, both the count combo and the picture stay hidden.
        QVERIFY(!count->isVisibleTo(&dialog) && !picture->isVisibleTo(&dialog));

        // The combo's item data holds the integer value of UndersidePocket::Kind, so the test
        // picks entries by value, not by text.
        kind->setCurrentIndex(kind->findData(int(UndersidePocket::Kind::Magnet)));
        QCOMPARE(state.mountingPockets(), UndersidePocket::Kind::Magnet);
        QVERIFY(count->isVisibleTo(&dialog) && picture->isVisibleTo(&dialog));
        // Polled because the picture may update after the model does; magnets start with four
        // pockets.
        QTRY_COMPARE(int(picture->pockets().pockets.size()), 4);
        // The count combo's item data is the pocket count itself; 1 picks a single pocket.
        count->setCurrentIndex(count->findData(1));
        QCOMPARE(state.pocketCount(), 1);
        diameter->setValue(10);
        QCOMPARE(state.pocketDiameterMm(), 10.0);
        // A 10 mm diameter and a count of 1 leave exactly one pocket in the picture.
        QTRY_COMPARE(int(picture->pockets().pockets.size()), 1);
        state.setUndersideLabels(true);
        // Turning labels on in the model is enough for the picture to place a label.
        QTRY_VERIFY(picture->label().placed);
        // The picture shows the first tile, named R1C1 for row 1, column 1.
        QCOMPARE(picture->tileName(), QStringLiteral("R1C1"));

        state.setMountingPockets(UndersidePocket::Kind::Keyhole);
        diameter->setValue(3);
        // Changing the kind in the model moves the combo to the keyhole entry.
        QCOMPARE(kind->currentData().toInt(), int(UndersidePocket::Kind::Keyhole));
        // A keyhole of 3 mm gives a hint containing "Cannot make these"; the hint text is printed
        // if the check fails.
        QVERIFY2(hint->text().contains("Cannot make these"), qPrintable(hint->text()));

        // The host's relief: a base of 1 mm suggests labels while they are off; a thin one
        // (everywhere level 1 of 0.6 mm) does not, and the picture has no place for pockets.
        state.setUndersideLabels(false);
        // Every pixel at level 1, a relief with no raised parts, so only the base thickness
        // decides what fits.
        auto levels = std::make_shared<std::vector<uint16_t>>(size_t(400 * 300), uint16_t(1));
        // Passes the base as the fourth argument: 1.0 mm is thick enough for the label hint to
        // suggest labels.
        dialog.undersidePanel()->setRelief(levels, 400, 300, 1.0, 0.1);
        // isVisibleTo because the dialog is not shown in this test.
        QVERIFY(labelHint->isVisibleTo(&dialog));
        QVERIFY2(labelHint->text().contains("Suggested"), qPrintable(labelHint->text()));
        // The same relief with a 0.6 mm base hides the label suggestion again.
        dialog.undersidePanel()->setRelief(levels, 400, 300, 0.6, 0.1);
        QVERIFY(!labelHint->isVisibleTo(&dialog));
        // With the thin base, an 8 mm magnet pocket cannot be placed, and the picture gives a
        // reason.
        diameter->setValue(8);
        // Both parts must hold: nothing placed, and a non-empty reason explaining why.
        QTRY_VERIFY(!picture->pockets().placed && !picture->pockets().reason.isEmpty());
    }

    // Seam keys: off by default and saved through the model; without the relief their size
    // is the export's to find; a base too thin is refused in the panel while OK stays (the
    // export goes on without keys); a base edited in the dialog gives their count and size,
    // and the picture shows the first tile's slots with the label clear of them. A
    // checkerboard's tiles stand alone: the option is disabled and says why.
    void seamKeysFollowTheModelAndTheBase()
    {
        // Covers seam keys from choosing them to counting them, and their interplay with the
        // label, the base and the checkerboard mode.
        ImageTilerState state;
        state.setImage(makeImage(300, 200), false);
        // 600 x 400 mm keeps the 300 x 200 px image's 3:2 proportions.
        state.setOverallSizeMm(QSizeF(600, 400));
        state.setSplitMode(Mode::ByGridCount);
        state.setRows(2);
        // Two rows of three 200 mm tiles: two vertical seams in each row and three horizontal ones
        // between the rows, the seven seams counted below.
        state.setCols(3);
        ImageTilerDialog dialog(&state);
        HostSessions sessions;
        // The dialog is shown with both sessions so that OK's state, checked later, depends only
        // on the keys.
        QVERIFY(showWithSessions(dialog, sessions));
        auto *keys = child<QComboBox>(&dialog, "seamKeysCombo");
        auto *hint = child<QLabel>(&dialog, "keyHint");
        auto *picture = dialog.findChild<UndersidePreviewWidget *>("undersidePreview");
        // OK is taken from the button box by its standard role.
        QPushButton *ok =
            child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Ok);
        QCOMPARE(keys->currentData().toInt(), int(SeamKeys::Shape::None));
        QVERIFY(!picture->isVisibleTo(&dialog) && !hint->isVisibleTo(&dialog));

        // The combo's data holds the integer value of SeamKeys::Shape.
        keys->setCurrentIndex(keys->findData(int(SeamKeys::Shape::Butterfly)));
        QCOMPARE(state.seamKeys(), SeamKeys::Shape::Butterfly);
        // The model saves the shape under data.seamKeys as the text "butterfly", not as a number.
        QCOMPARE(state.toJson().value("data").toObject().value("seamKeys").toString(),
                 QStringLiteral("butterfly"));
        QVERIFY(picture->isVisibleTo(&dialog));
        // With no relief known yet, the hint leaves the key size to be worked out when exporting.
        QTRY_VERIFY2(hint->text().contains("when exporting"), qPrintable(hint->text()));

        auto levels = std::make_shared<std::vector<uint16_t>>(size_t(300 * 200), uint16_t(1));
        // A 0.6 mm base is too thin for keys; the hint names the thickness needed.
        dialog.undersidePanel()->setRelief(levels, 300, 200, 0.6, 0.1);
        QTRY_VERIFY2(hint->text().contains("at least 1.6 mm"), qPrintable(hint->text()));
        QVERIFY(hint->isVisibleTo(&dialog));
        // The refused keys cut no slots into the first tile.
        QVERIFY(picture->tileSlots().empty());
        // A refused key base does not block OK: the export goes ahead without keys.
        QVERIFY(ok->isEnabled());

        BaseSettings base;
        // From here on the panel takes its base thickness from this object's baseMm property and
        // its changed signal.
        dialog.undersidePanel()->followBaseMm(&base);
        // A 4 mm base is enough; the count and size come out of the panel, not out of setRelief.
        base.setBaseMm(4.0);
        // Seven seams of 200 mm, two keys each.
        QTRY_COMPARE(hint->text(), QStringLiteral("14 keys, 24 × 12 × 2 mm"));
        // Labels are turned on after the keys so that the label has to be placed around slots that
        // already exist.
        state.setUndersideLabels(true);
        QTRY_VERIFY(picture->label().placed);
        // A copy, so that the loop below does not depend on the picture's own list staying
        // unchanged.
        const std::vector<SeamKeys::Slot> slotList = picture->tileSlots();
        QCOMPARE(int(slotList.size()), 4); // R1C1: two at its right edge, two at its bottom
        const UndersideLabel::Label &label = picture->label();
        // The box starts at leftMm, is cols × dotMm wide, and spans rows × dotMm ending at topMm,
        // so topMm is its largest y.
        const QRectF labelBox(label.leftMm, label.topMm - label.rows * label.dotMm,
                              label.cols * label.dotMm, label.rows * label.dotMm);
        for (const SeamKeys::Slot &slot : slotList) {
            QPolygonF outline;
            for (const auto &p : slot.outline)
                outline << QPointF(p[0], p[1]);
            // Comparing bounding rectangles is stricter than comparing outlines: a slot whose
            // bounds miss the label cannot touch it.
            QVERIFY(!outline.boundingRect().intersects(labelBox));
        }

        state.setSplitMode(Mode::Checkerboard);
        // In checkerboard mode the combo is disabled, and its tooltip mentions the mode to explain
        // why.
        QVERIFY(!keys->isEnabled());
        QVERIFY2(keys->toolTip().contains("Checkerboard"), qPrintable(keys->toolTip()));
        // Polled, since the hint may disappear only after the panel updates.
        QTRY_VERIFY(!hint->isVisibleTo(&dialog));
        QCOMPARE(state.seamKeys(), SeamKeys::Shape::Butterfly); // kept for the grid
        state.setSplitMode(Mode::ByGridCount);
        // Back in grid mode the combo is usable again, with the butterfly choice it kept.
        QVERIFY(keys->isEnabled());
        // A project loaded while the dialog is open shows its choice.
        state.setSeamKeys(SeamKeys::Shape::Straight);
        // A shape set in the model while the dialog is open shows in the combo.
        QCOMPARE(keys->currentData().toInt(), int(SeamKeys::Shape::Straight));
        // Straight keys give the same count and size here as butterfly ones.
        QTRY_COMPARE(hint->text(), QStringLiteral("14 keys, 24 × 12 × 2 mm"));
    }

    // Each row pairs a grid with the packages text the dialog shows; the dialog splits plates into
    // packages of at most 36.
    void platePackagesAreCountedBeforeExport_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QString>("text");
        // A 2 x 3 grid gives 6 tiles, one plate each, well inside one package.
        QTest::newRow("one package") << 2 << 3 << "1 package, 6 plate(s), laid out for a 256 x 256 mm bed.";
        // 6 x 6 = 36 plates, exactly the limit, still one package.
        QTest::newRow("36 tiles, one package")
            << 6 << 6 << "1 package, 36 plate(s), laid out for a 256 x 256 mm bed.";
        // 7 x 10 = 70 tiles; 70 / 36 rounds up to 2 packages, and the text changes to the plural
        // form with the limit named.
        QTest::newRow("70 tiles, two packages")
            << 7 << 10
            << "2 packages (at most 36 plates each) for 70 tiles, laid out for a 256 x 256 mm "
               "bed.";
    }

    // Checks that the package count is shown as soon as plate packages are chosen, without running
    // an export.
    void platePackagesAreCountedBeforeExport()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QString, text);
        ImageTilerState state;
        state.setImage(makeImage(1000, 700), false);
        state.setSplitMode(Mode::ByGridCount);
        state.setRows(rows);
        state.setCols(cols);
        // A bed with an empty name and a 256 x 256 mm size; the text names the size and not the
        // bed.
        state.setBed(QString(), QSizeF(256, 256));
        ImageTilerDialog dialog(&state);
        auto *label = child<QLabel>(&dialog, "platePackagesLabel");
        // Hidden until a 3MF format and plate packages are both chosen.
        QVERIFY(!label->isVisibleTo(&dialog)); // no plate packages asked for yet
        state.setOutputFormat(ImageTilerState::OutputFormat::ThreeMf);
        state.setProjectPackage(true);
        // Setting the two options in the model, not through the controls, is enough to show the
        // label.
        QVERIFY(label->isVisibleTo(&dialog));
        QCOMPARE(label->text(), text);
    }

    // Checks that typing either overall size keeps the image's 2:1 proportions in both the model
    // and the other box.
    void aspectRuleKeepsImageProportions()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *width = child<QDoubleSpinBox>(&dialog, "overallWidthSpin");
        auto *height = child<QDoubleSpinBox>(&dialog, "overallHeightSpin");

        typeInto(width, QStringLiteral("400"));
        // 400 mm wide for a 2:1 image gives 200 mm high.
        QCOMPARE(state.overallSizeMm(), QSizeF(400, 200));
        QCOMPARE(height->value(), 200.0);
        typeInto(height, QStringLiteral("100"));
        // Typing the height adjusts the width: 100 mm high gives 200 mm wide.
        QCOMPARE(state.overallSizeMm(), QSizeF(200, 100));
        QCOMPARE(width->value(), 200.0);
        // The dialog is still open: Enter committed the value and went no further.
        QVERIFY(dialog.isVisible());
    }

    // Checks which boxes wait for Enter before writing the model and which one writes on each
    // keystroke.
    void typingCommitsOnlyOnEnterExceptSpacing()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Sizes, detail and grid counts take a typed value only on Enter (or focus loss).
        const auto typeThenEnter = [&](const char *name, const QString &text,
                                       const std::function<bool()> &changed) {
            // Found by the common base class, so the same helper handles both integer and decimal
            // boxes.
            auto *spin = child<QAbstractSpinBox>(&dialog, name);
            typeInto(spin, text, false);
            // The name is the failure message. A failure inside the lambda returns from the lambda
            // only, so the test function continues after it.
            QVERIFY2(!changed(), name);
            // Enter is the only thing that changes here, so any model change seen next comes from
            // the commit.
            QTest::keyClick(spin, Qt::Key_Enter);
            // After Enter the model must hold the typed value.
            QVERIFY2(changed(), name);
        };
        typeThenEnter("overallWidthSpin", QStringLiteral("400"),
                      [&] { return state.overallSizeMm().width() == 400; });
        typeThenEnter("pieceHeightSpin", QStringLiteral("70"),
                      [&] { return state.pieceSizeMm().height() == 70; });
        typeThenEnter("detailSpin", QStringLiteral("0.5"),
                      [&] { return state.detailMm() == 0.5; });
        // Switching to grid mode first, because the rows box is disabled in piece-size mode.
        click(child<QRadioButton>(&dialog, "gridCountRadio"));
        typeThenEnter("rowsSpin", QStringLiteral("7"), [&] { return state.rows() == 7; });

        // The spacing box reports every keystroke, and the final size follows at once.
        typeInto(child<QDoubleSpinBox>(&dialog, "spacingXSpin"), QStringLiteral("5"), false);
        // The spacing box updated the model without Enter; typeInto was called with commit false.
        QCOMPARE(state.tileSpacingXmm(), 5.0);
        // After the 0.5 mm detail the print is 1000 px × 0.5 = 500 mm wide, and two 5 mm gaps
        // between three columns make 510 mm.
        QVERIFY(child<QLabel>(&dialog, "finalSizeLabel")->text().startsWith("510.0 x "));
    }

    // Checks the Square Tile option in checkerboard mode: when ticked the width drives the height;
    // when unticked the two are independent.
    void checkerboardTileSide()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        // A host project size is given so that entering the checkerboard sets up a starting tile.
        state.setHostProjectSizeMm(QSizeF(200, 150));
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The mouse helper is used because the dialog is shown, so the click goes through the real
        // widget.
        click(child<QRadioButton>(&dialog, "checkerboardRadio"));
        auto *square = child<QCheckBox>(&dialog, "squareTileCheck");
        auto *width = child<QDoubleSpinBox>(&dialog, "overallWidthSpin");

        // With Square Tile the height follows the width ...
        QVERIFY(square->isChecked());
        // isVisible is meaningful here because the dialog is shown; with Square Tile on, there is
        // no height box to edit.
        QVERIFY(!child<QDoubleSpinBox>(&dialog, "overallHeightSpin")->isVisible());
        typeInto(width, QStringLiteral("40"));
        QCOMPARE(state.overallSizeMm(), QSizeF(40, 40));
        // ... without it the height stays, whatever the image's proportions.
        click(square);
        QVERIFY(child<QDoubleSpinBox>(&dialog, "overallHeightSpin")->isVisible());
        typeInto(width, QStringLiteral("60"));
        // Only the width changed, to 60 mm; the 40 mm height stays though the image is 2:1.
        QCOMPARE(state.overallSizeMm(), QSizeF(60, 40));
    }

    // Each row gives a restored tile size, whether Square Tile should open ticked, and the size
    // after typing a 60 mm width.
    void squareTileFollowsTheModel_data()
    {
        QTest::addColumn<QSizeF>("tile");
        QTest::addColumn<bool>("square");
        QTest::addColumn<QSizeF>("afterWidth60");
        // A 50 x 30 tile is not square: the box opens unticked and the 30 mm height survives the
        // width edit.
        QTest::newRow("50 x 30 tile") << QSizeF(50, 30) << false << QSizeF(60, 30);
        // A square tile opens ticked, and the height follows the width to 60 mm.
        QTest::newRow("square tile") << QSizeF(50, 50) << true << QSizeF(60, 60);
    }

    // A restored checkerboard tile shows as it is: Square Tile only for a square one, and a
    // width edit keeps a non-square tile's height.
    void squareTileFollowsTheModel()
    {
        // The tile size stored in the model before the dialog opens.
        QFETCH(QSizeF, tile);
        QFETCH(bool, square);
        QFETCH(QSizeF, afterWidth60);
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        state.setSplitMode(Mode::Checkerboard);
        // Unlocked so that the stored tile size is taken as given and not derived from the detail.
        state.setDetailLocked(false);
        state.setOverallSizeMm(tile);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Opening must not reshape the stored tile in this mode; the grid modes' aspect rule does
        // not apply.
        QCOMPARE(state.overallSizeMm(), tile);
        QCOMPARE(child<QCheckBox>(&dialog, "squareTileCheck")->isChecked(), square);
        // The height box is visible exactly when the tile is not square.
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallHeightSpin")->isVisible(), !square);
        typeInto(child<QDoubleSpinBox>(&dialog, "overallWidthSpin"), QStringLiteral("60"));
        QCOMPARE(state.overallSizeMm(), afterWidth60);
    }

    // Ticking the lock again in checkerboard mode keeps the tile and sets the detail at which
    // one cut position (1000 / 8 pixels here) is that wide.
    void lockInCheckerboardKeepsTheTile()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        state.setSplitMode(Mode::Checkerboard);
        state.setDetailLocked(false);
        state.setOverallSizeMm(QSizeF(50, 50));
        // 0.3 mm is deliberately not the matching detail, so the lock has to change it.
        state.setDetailMm(0.3);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The model starts unlocked, so one click locks it.
        click(child<QCheckBox>(&dialog, "detailLockCheck"));
        QVERIFY(state.detailLocked());
        QCOMPARE(state.overallSizeMm(), QSizeF(50, 50));
        // 50 mm over 1000 / 8 = 125 px per cut position gives 50 / 125 = 0.4 mm per pixel.
        QCOMPARE(state.detailMm(), 0.4);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallWidthSpin")->value(), 50.0);
        // Both boxes show what the model now holds.
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "detailSpin")->value(), 0.4);
    }

    // Each row gives a host project size and whether entering the checkerboard prepares a tile
    // from it, and if so of what side.
    void checkerboardEntryFromHostProject_data()
    {
        QTest::addColumn<QSizeF>("hostSize");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<double>("tile");
        // 200 x 150 mm becomes a board of 25 mm square tiles.
        QTest::newRow("200 x 150 mm project: 25 mm square tiles") << QSizeF(200, 150) << true
                                                                  << 25.0;
        // A 10 x 400 mm host size does not give a starting tile; entering the mode leaves size,
        // spacing and bevel as they were.
        QTest::newRow("10 x 400 mm project: only the mode changes") << QSizeF(10, 400) << false
                                                                    << 0.0;
        // A null QSizeF stands for no host size at all.
        QTest::newRow("no host size: only the mode changes") << QSizeF() << false << 0.0;
    }

    // Checks what entering the checkerboard does to controls, spacing and bevel, with and without
    // a starting tile taken from the host.
    void checkerboardEntryFromHostProject()
    {
        QFETCH(QSizeF, hostSize);
        QFETCH(bool, prepared);
        QFETCH(double, tile);
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        state.setHostProjectSizeMm(hostSize);
        // 3 mm gaps, which a prepared entry must reset to 0 and an unprepared one must keep.
        state.setTileSpacingMm(3, 3);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Entry by a real click, because preparing the tile happens on the user's switch to this
        // mode.
        click(child<QRadioButton>(&dialog, "checkerboardRadio"));

        QCOMPARE(state.splitMode(), Mode::Checkerboard);
        QVERIFY(child<QGroupBox>(&dialog, "checkerGroup")->isVisible());
        QVERIFY(!child<QGroupBox>(&dialog, "pieceGroup")->isVisible());
        QCOMPARE(child<QGroupBox>(&dialog, "overallGroup")->title(), QStringLiteral("Tile Size"));
        // Cropping spacing out of the image and the split editor do not apply to a board; both are
        // disabled.
        QVERIFY(!child<QCheckBox>(&dialog, "cropSpacingCheck")->isEnabled());
        QVERIFY(!child<QPushButton>(&dialog, "manualSplitButton")->isEnabled());
        // The prepared branch checks tile, spacing and bevel; the other checks that the grid's
        // values stayed.
        if (prepared) {
            QCOMPARE(state.overallSizeMm(), QSizeF(tile, tile));
            QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallWidthSpin")->value(), tile);
            QCOMPARE(state.tileSpacingXmm(), 0.0);
            QCOMPARE(state.tileSpacingYmm(), 0.0);
            QCOMPARE(child<QDoubleSpinBox>(&dialog, "spacingXSpin")->value(), 0.0);
            QVERIFY(!state.bevelEnabled());
            QVERIFY(!child<QCheckBox>(&dialog, "bevelCheck")->isChecked());
            // The bevel box is disabled along with the unticked bevel.
            QVERIFY(!child<QDoubleSpinBox>(&dialog, "bevelSpin")->isEnabled());
        } else {
            // 600 x 300 mm is the 1000 x 500 px image at the 0.6 mm per pixel of a fresh model.
            QCOMPARE(state.overallSizeMm(), QSizeF(600, 300));
            QCOMPARE(state.tileSpacingXmm(), 3.0);
            // Unprepared entry keeps the bevel on, as a fresh model has it.
            QVERIFY(state.bevelEnabled());
        }
    }

    // Each row gives a piece size and the grid counts that switching to grid mode must start from.
    void gridStartsFromThePieceGrid_data()
    {
        QTest::addColumn<QSizeF>("piece");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        // The default print is 600 x 300 mm: 600 / 250 = 2.4 rounds up to 3 columns, 300 / 200 =
        // 1.5 up to 2 rows.
        QTest::newRow("250 x 200 mm pieces: 2.4 -> 3 cols, 1.5 -> 2 rows")
            << QSizeF(250, 200) << 2 << 3;
        // 600 / 300 = 2 and 300 / 300 = 1, whole numbers, so no rounding up.
        QTest::newRow("300 x 300 mm pieces: exactly 2 cols, 1 row") << QSizeF(300, 300) << 1 << 2;
        // Pieces of 900 mm exceed the print in both directions and give the smallest grid, 1 x 1.
        QTest::newRow("pieces larger than the print: 1 x 1") << QSizeF(900, 900) << 1 << 1;
    }

    // Checks that switching from piece size to grid count keeps the same cut and swaps which boxes
    // are editable.
    void gridStartsFromThePieceGrid()
    {
        QFETCH(QSizeF, piece);
        QFETCH(int, rows);
        QFETCH(int, cols);
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        state.setPieceSizeMm(piece);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // In piece-size mode the rows box shows a derived count and cannot be edited.
        QVERIFY(!child<QSpinBox>(&dialog, "rowsSpin")->isEnabled());
        click(child<QRadioButton>(&dialog, "gridCountRadio"));
        QCOMPARE(state.splitMode(), Mode::ByGridCount);
        QCOMPARE(state.rows(), rows);
        QCOMPARE(state.cols(), cols);
        QCOMPARE(child<QSpinBox>(&dialog, "rowsSpin")->value(), rows);
        QCOMPARE(child<QSpinBox>(&dialog, "colsSpin")->value(), cols);
        // After the switch the grid boxes are editable and the piece boxes are not.
        QVERIFY(child<QSpinBox>(&dialog, "rowsSpin")->isEnabled());
        QVERIFY(!child<QDoubleSpinBox>(&dialog, "pieceWidthSpin")->isEnabled());
    }

    // Checks linked spacing both ways: edits in the boxes and changes made in the model.
    void linkedSpacing()
    {
        ImageTilerState state;
        // Equal gaps make the dialog open with the link ticked.
        state.setTileSpacingMm(4, 4);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *linked = child<QCheckBox>(&dialog, "spacingLinkedCheck");
        auto *x = child<QDoubleSpinBox>(&dialog, "spacingXSpin");
        auto *y = child<QDoubleSpinBox>(&dialog, "spacingYSpin");
        QVERIFY(linked->isChecked());

        // Linked: the Y box cannot be edited away from X (the edit is undone).
        y->setValue(9);
        QCOMPARE(y->value(), 4.0);
        QCOMPARE(state.tileSpacingYmm(), 4.0);
        // A typed X value is copied to Y in the model and in the box.
        typeInto(x, QStringLiteral("6"));
        QCOMPARE(state.tileSpacingXmm(), 6.0);
        QCOMPARE(state.tileSpacingYmm(), 6.0);
        QCOMPARE(y->value(), 6.0);

        // Unlinking enables Y and writes its value; then Y edits go to the model alone.
        click(linked);
        QVERIFY(y->isEnabled());
        // Unlinked, a Y value reaches the model on its own and leaves X at 6.
        typeInto(y, QStringLiteral("2"));
        QCOMPARE(state.tileSpacingYmm(), 2.0);
        QCOMPARE(state.tileSpacingXmm(), 6.0);
        // Linking again copies X into Y.
        click(linked);
        QCOMPARE(state.tileSpacingYmm(), 6.0);
        QVERIFY(!y->isEnabled());

        // Model changes come back into the boxes.
        state.setTileSpacingXmm(1.5);
        QCOMPARE(x->value(), 1.5);
        QCOMPARE(y->value(), 1.5);
    }

    // Checks that unequal gaps in the model open the dialog unlinked and keep Y as it was.
    void opensUnlinkedForDifferentSpacings()
    {
        ImageTilerState state;
        state.setTileSpacingMm(4, 7);
        ImageTilerDialog dialog(&state);
        QVERIFY(!child<QCheckBox>(&dialog, "spacingLinkedCheck")->isChecked());
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "spacingYSpin")->value(), 7.0);
        // The model's Y gap is not overwritten by X on opening.
        QCOMPARE(state.tileSpacingYmm(), 7.0);
    }

    // Checks the detail box against the lock: locked, detail and print size drive each other;
    // unlocked, the detail changes alone.
    void detailBoxFollowsTheModel()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *detail = child<QDoubleSpinBox>(&dialog, "detailSpin");

        // Locked: a new detail resizes the print, and both overall boxes show it.
        typeInto(detail, QStringLiteral("0.5"));
        // Locked is the default, so this typed detail rescales the print.
        QCOMPARE(state.detailMm(), 0.5);
        // 1000 px × 0.5 mm = 500 mm and 500 px × 0.5 mm = 250 mm.
        QCOMPARE(state.overallSizeMm(), QSizeF(500, 250));
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallWidthSpin")->value(), 500.0);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallHeightSpin")->value(), 250.0);
        // The bevel in millimetres is its unit count times the detail: the default 1.5 units × 0.5
        // mm = 0.75 mm.
        QCOMPARE(child<QLabel>(&dialog, "bevelMmLabel")->text(), QStringLiteral("~ 0.75 mm"));

        // A size edit changes the detail through the lock; the box follows.
        typeInto(child<QDoubleSpinBox>(&dialog, "overallWidthSpin"), QStringLiteral("300"));
        // 300 mm over 1000 px gives 0.3 mm per pixel.
        QCOMPARE(state.detailMm(), 0.3);
        QCOMPARE(detail->value(), 0.3);

        // Unlocked: the detail changes alone.
        click(child<QCheckBox>(&dialog, "detailLockCheck"));
        QVERIFY(!state.detailLocked());
        typeInto(detail, QStringLiteral("0.2"));
        QCOMPARE(state.detailMm(), 0.2);
        // Unlocked, the 0.2 mm detail leaves the 300 x 150 mm print as it was.
        QCOMPARE(state.overallSizeMm(), QSizeF(300, 150));
    }

    // Checks that the bevel box follows the bevel check box, from the user and from the model, and
    // that its millimetre label follows the units.
    void bevelBoxFollowsTheCheckBox()
    {
        ImageTilerState state;
        state.setDetailLocked(false);
        // With a 0.2 mm detail the default 1.5 bevel units show as 1.5 × 0.2 = 0.30 mm.
        state.setDetailMm(0.2);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *check = child<QCheckBox>(&dialog, "bevelCheck");
        auto *spin = child<QDoubleSpinBox>(&dialog, "bevelSpin");
        QCOMPARE(child<QLabel>(&dialog, "bevelMmLabel")->text(), QStringLiteral("~ 0.30 mm"));
        QVERIFY(spin->isEnabled());
        // The bevel starts on, so this click turns it off in the model and disables the box.
        click(check);
        QVERIFY(!state.bevelEnabled());
        QVERIFY(!spin->isEnabled());
        // Turning the bevel on in the model ticks the box and enables the spin box.
        state.setBevelEnabled(true);
        QVERIFY(check->isChecked());
        QVERIFY(spin->isEnabled());
        spin->setValue(2.5);
        QCOMPARE(state.bevelUnits(), 2.5);
        // 2.5 units × 0.2 mm = 0.50 mm.
        QCOMPARE(child<QLabel>(&dialog, "bevelMmLabel")->text(), QStringLiteral("~ 0.50 mm"));
    }

    // Each row gives a typed piece size, the pieces text and the two threshold lines it must
    // produce.
    void pieceTexts_data()
    {
        // Piece size in millimetres, typed into the two piece boxes.
        QTest::addColumn<QSizeF>("piece");
        QTest::addColumn<QString>("pieces");
        QTest::addColumn<QString>("thresholds");
        // The largest tile the cut makes: 1000 px in 3 columns gives 334, 333, 333 px at
        // 0.6 mm per pixel.
        QTest::newRow("200 x 200 mm pieces")
            << QSizeF(200, 200) << QStringLiteral("Pieces: 2 x 3 | Actual per-piece: 200.40 x "
                                                  "150.00 mm")
            << QStringLiteral("Cols 3 -> 2 when Piece Width at least 300.00 mm\n"
                              "Rows 2 -> 1 when Piece Height at least 300.00 mm");
        // A 600 mm wide piece covers the whole 600 mm print in one column; 300 / 100 = 3 rows of
        // 500 / 3 px, the largest 167 px × 0.6 = 100.2 mm. Three rows drop to two once pieces are
        // 300 / 2 = 150 mm high.
        QTest::newRow("one column")
            << QSizeF(600, 100) << QStringLiteral("Pieces: 3 x 1 | Actual per-piece: 600.00 x "
                                                  "100.20 mm")
            << QStringLiteral("Cols is 1; cannot reduce further\n"
                              "Rows 3 -> 2 when Piece Height at least 150.00 mm");
    }

    // Types the two piece sizes into the shown dialog and compares the derived texts exactly.
    void pieceTexts()
    {
        QFETCH(QSizeF, piece);
        QFETCH(QString, pieces);
        QFETCH(QString, thresholds);
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // QString::number writes 200.0 as "200", the same text a user would type.
        typeInto(child<QDoubleSpinBox>(&dialog, "pieceWidthSpin"),
                 QString::number(piece.width()));
        typeInto(child<QDoubleSpinBox>(&dialog, "pieceHeightSpin"),
                 QString::number(piece.height()));
        // With 200 mm pieces, 300 / 200 = 1.5 gives 2 rows of 250 px × 0.6 = 150 mm, and the
        // thresholds are 600 / 2 and 300 / 1 = 300 mm.
        QCOMPARE(child<QLabel>(&dialog, "piecesLabel")->text(), pieces);
        QCOMPARE(child<QLabel>(&dialog, "thresholdLabel")->text(), thresholds);
        // The grid boxes show the derived grid in this mode.
        QCOMPARE(child<QSpinBox>(&dialog, "rowsSpin")->value(), state.effectiveRows());
        QCOMPARE(child<QSpinBox>(&dialog, "colsSpin")->value(), state.effectiveCols());
    }

    // In grid mode the threshold label shows a fixed explanation instead of thresholds.
    void gridThresholdText()
    {
        ImageTilerState state;
        state.setSplitMode(Mode::ByGridCount);
        ImageTilerDialog dialog(&state);
        // The dialog need not be shown: the label's text is set from the start.
        QCOMPARE(child<QLabel>(&dialog, "thresholdLabel")->text(),
                 QStringLiteral("By Grid Count: thresholds are defined by piece size, not "
                                "overall size."));
    }

    // Each row gives a host border, whether gaps are cropped from the image, and the two size
    // texts expected.
    void finalSize_data()
    {
        QTest::addColumn<double>("border");
        QTest::addColumn<bool>("crop");
        QTest::addColumn<QString>("finalSize");
        // An empty string marks that the border info label must be hidden.
        QTest::addColumn<QString>("tileInfo"); // empty: hidden
        // Two 5 mm gaps across and one down: 600 + 10 = 610 and 300 + 5 = 305.
        QTest::newRow("gaps added") << 0.0 << false << QStringLiteral("610.0 x 305.0 mm")
                                    << QString();
        // Columns of 334, 333 and 333 px at 0.6 mm per pixel: the first is 200.4 mm wide.
        QTest::newRow("gaps and a 3 mm border")
            << 3.0 << false << QStringLiteral("616.0 x 311.0 mm (incl. 3.0 mm border)")
            << QStringLiteral("Tile: 200.4 x 150.0 mm | Largest tile (with border): 203.4 x "
                              "153.0 mm");
        // Half of 5 mm is 2.6 mm in 0.2 mm steps, 4 px at 0.6 mm per pixel: columns of 330,
        // 325 and 329 px, rows of 246 px, packed edge to edge.
        QTest::newRow("gaps cropped from the image")
            << 0.0 << true << QStringLiteral("590.4 x 295.2 mm")
            << QStringLiteral("Tile: 198.0 x 147.6 mm | Largest tile (with border): 198.0 x "
                              "147.6 mm");
    }

    // Runs each row against a 2 x 3 grid of a 600 x 300 mm print with 5 mm gaps.
    void finalSize()
    {
        QFETCH(double, border);
        QFETCH(bool, crop);
        QFETCH(QString, finalSize);
        QFETCH(QString, tileInfo);
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        // Unlocked so that the 600 x 300 size stands while the detail is 0.2 mm, the step the
        // cropped spacing is rounded to.
        state.setDetailLocked(false);
        state.setDetailMm(0.2);
        state.setOverallSizeMm(QSizeF(600, 300));
        state.setSplitMode(Mode::ByGridCount);
        state.setRows(2);
        state.setCols(3);
        ImageTilerDialog dialog(&state);
        // A zero border turns the host border off; the last two arguments pass the same width.
        dialog.setBorderInfo(border > 0, float(border), float(border));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Linked gaps, so Y becomes 5 mm too, giving gaps in both directions.
        typeInto(child<QDoubleSpinBox>(&dialog, "spacingXSpin"), QStringLiteral("5"));
        // Clicked only in the crop row; the model starts without cropping.
        if (crop)
            click(child<QCheckBox>(&dialog, "cropSpacingCheck"));
        // The model's crop flag must match the row before any text is compared.
        QCOMPARE(state.destructiveSpacing(), crop);

        // In the crop row, 330 + 325 + 329 = 984 px × 0.6 = 590.4 mm and 2 × 246 = 492 px × 0.6 =
        // 295.2 mm.
        QCOMPARE(child<QLabel>(&dialog, "finalSizeLabel")->text(), finalSize);
        auto *info = child<QLabel>(&dialog, "borderInfoLabel");
        // isVisible is meaningful here because the dialog is shown.
        QCOMPARE(info->isVisible(), !tileInfo.isEmpty());
        if (!tileInfo.isEmpty())
            QCOMPARE(info->text(), tileInfo);
    }

    // Checks that the final size counts hand-placed split lines only while they are in use.
    void finalSizeCountsSplitLinesOnlyWhenUsed()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        state.setDetailLocked(false);
        // No rows or columns are set, so the grid is a single tile.
        state.setSplitMode(Mode::ByGridCount); // 1 x 1 grid
        state.setTileSpacingMm(5, 5);
        // Two vertical lines at 300 and 700 px would make three columns.
        state.setManualVerticalSplitsPx({300, 700});
        ImageTilerDialog dialog(&state);
        auto *label = child<QLabel>(&dialog, "finalSizeLabel");
        // Lines left over from a cancelled split editor do not count.
        QCOMPARE(label->text(), QStringLiteral("600.0 x 300.0 mm"));
        // Using the lines does not refresh the text by itself; the spacing changes below do.
        state.setUseManualSplits(true);
        state.setTileSpacingXmm(5.5);
        state.setTileSpacingXmm(5); // any refresh of the texts
        // Three columns from the two lines, two 5 mm gaps: 610 mm; still one row, so 300 mm high.
        QCOMPARE(label->text(), QStringLiteral("610.0 x 300.0 mm"));
    }

    // Each row gives whether lines were in use before, whether the editor is accepted, and the
    // final size text expected.
    void finalSizeFollowsTheSplitEditorsAnswer_data()
    {
        QTest::addColumn<bool>("usedBefore");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("finalSize");
        // Accepting the editor starts using its two lines: three columns, two gaps, 610 mm.
        QTest::newRow("OK: cut along the lines")
            << false << true << QStringLiteral("610.0 x 300.0 mm");
        // Cancel with lines previously off leaves the single-tile 600 mm.
        QTest::newRow("Cancel: still the grid") << false << false
                                                << QStringLiteral("600.0 x 300.0 mm");
        // Cancel with lines previously on keeps them and the 610 mm.
        QTest::newRow("Cancel: still the lines") << true << false
                                                 << QStringLiteral("610.0 x 300.0 mm");
    }

    // Opens the split editor with a real click and answers it from a timer, then checks the model
    // and the size text.
    void finalSizeFollowsTheSplitEditorsAnswer()
    {
        QFETCH(bool, usedBefore);
        QFETCH(bool, accept);
        QFETCH(QString, finalSize);
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        state.setSplitMode(Mode::ByGridCount);
        state.setTileSpacingMm(5, 5);
        state.setManualVerticalSplitsPx({300, 700});
        state.setUseManualSplits(usedBefore);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The timer runs during the click, inside whatever event loop the editor runs, and is the
        // only thing that answers the editor.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // Only a modal dialog is answered: the editor is reached through the application's
            // active modal widget.
            auto *editor = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // Skips ticks where no modal is active, where the active modal is the tiler dialog
            // itself, or where the editor is not yet visible.
            if (!editor || editor == &dialog || !editor->isVisible())
                return;
            accept ? editor->accept() : editor->reject();
        });
        // A 10 ms interval keeps the wait short once the editor appears.
        poll.start(10);
        click(child<QPushButton>(&dialog, "manualSplitButton"));
        // Stopped once the click returns, so the timer cannot answer a later dialog in this test.
        poll.stop();
        // Lines are in use after OK, or if they already were.
        QCOMPARE(state.useManualSplits(), accept || usedBefore);
        QCOMPARE(child<QLabel>(&dialog, "finalSizeLabel")->text(), finalSize);
    }

    // Checks every checkerboard text for a square picture, through Max Per Row, borders, Skip
    // First and spacing.
    void checkerboardTexts()
    {
        ImageTilerState state;
        state.setImage(makeImage(1500, 1500), false);
        // The board's starting tile needs a host size; 300 x 300 mm gives 50 mm tiles.
        state.setHostProjectSizeMm(QSizeF(300, 300)); // 50 mm tiles on entry
        ImageTilerDialog dialog(&state);
        // A 3 mm host border, so the tile border check box is shown and starts ticked.
        dialog.setBorderInfo(true, 3.0f, 3.0f);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *border = child<QCheckBox>(&dialog, "tileBorderCheck");
        click(child<QRadioButton>(&dialog, "checkerboardRadio"));
        // Unticks the tile border, so the first texts are checked without frames.
        click(border);
        QVERIFY(!state.checkerBordersEnabled());
        // 1500 px in 6 cells is 250 px per cell, and 50 mm / 250 px = 0.2 mm per pixel.
        QCOMPARE(state.detailMm(), 0.2);

        // Cut into 6 x 6 cells of the square picture; assembled in rows of Max Per Row (4)
        // on every second position, odd rows shifted by one: 8 positions of 50 mm, 8 rows.
        QCOMPARE(child<QLabel>(&dialog, "piecesLabel")->text(),
                 QStringLiteral("Tile: 50.00 x 50.00 mm | Grid: 6x6 (32 tiles) | Assembly: "
                                "400.0 x 400.0 mm"));
        // 32 tiles at 4 per row makes 8 rows.
        QCOMPARE(child<QLabel>(&dialog, "thresholdLabel")->text(),
                 QStringLiteral("Checkerboard: 32 tiles, 4 per row, 8 rows | Assembly: 400.0 x "
                                "400.0 mm"));
        // Without border the final size is the assembly alone plus the tile count.
        QCOMPARE(child<QLabel>(&dialog, "finalSizeLabel")->text(),
                 QStringLiteral("400.0 x 400.0 mm (32 tiles)"));
        // The per-tile border text is hidden while tile borders are off.
        QVERIFY(!child<QLabel>(&dialog, "borderInfoLabel")->isVisible());
        // The assembly picture is shown in this mode.
        QVERIFY(child<QWidget>(&dialog, "assemblyPreview")->isVisible());

        // Max Per Row reshapes the board, not the cut.
        auto *perRow = child<QSpinBox>(&dialog, "maxPerRowSpin");
        // Eight per row on every second position spans 16 positions × 50 mm = 800 mm, and 32 / 8 =
        // 4 rows give 200 mm.
        typeInto(perRow, QStringLiteral("8"));
        QCOMPARE(child<QLabel>(&dialog, "thresholdLabel")->text(),
                 QStringLiteral("Checkerboard: 32 tiles, 8 per row, 4 rows | Assembly: 800.0 x "
                                "200.0 mm"));
        // The cut into 6 x 6 cells does not change with Max Per Row.
        QVERIFY(child<QLabel>(&dialog, "piecesLabel")->text().contains("Grid: 6x6"));
        // Back to 4 per row, so the border checks below start from the 400 x 400 board.
        typeInto(perRow, QStringLiteral("4"));

        // Ticks the tile border again.
        click(border);
        click(child<QCheckBox>(&dialog, "skipFirstCheck"));
        // 400 + 2 × 3 = 406 mm: the border adds 3 mm on each side of the assembly.
        QCOMPARE(child<QLabel>(&dialog, "finalSizeLabel")->text(),
                 QStringLiteral("406.0 x 406.0 mm (32 tiles, incl. 3.0 mm border)"));
        // Each tile gains 3 mm on every side: 50 + 6 = 56 mm.
        QCOMPARE(child<QLabel>(&dialog, "borderInfoLabel")->text(),
                 QStringLiteral("Each tile: 56.0 x 56.0 mm (with border)"));
        // Skip First is named at the end of the threshold text.
        QVERIFY(child<QLabel>(&dialog, "thresholdLabel")->text().endsWith(" (skip first)"));

        // In this mode the spacing boxes feed the assembly size.
        typeInto(child<QDoubleSpinBox>(&dialog, "spacingXSpin"), QStringLiteral("50"));
        QCOMPARE(state.tileSpacingYmm(), 50.0);
        // The expected size is taken from the model's plan instead of being written out, so only
        // the 6 mm border is checked in the text.
        const QSizeF assembly = state.cutPlan().assemblySizeMm;
        QCOMPARE(child<QLabel>(&dialog, "finalSizeLabel")->text(),
                 QStringLiteral("%1 x %2 mm (32 tiles, incl. 3.0 mm border)")
                     .arg(assembly.width() + 6, 0, 'f', 1)
                     .arg(assembly.height() + 6, 0, 'f', 1));
    }

    // Trying the checkerboard loses nothing of the grid, and the board keeps its own setup:
    // each family of modes gets back its size, spacings and bevel.
    void switchingModesKeepsEachSetup()
    {
        ImageTilerState state;
        // 1500 x 999 px and the 500 x 333 mm size below share one ratio: each pixel count is three
        // times the millimetres.
        state.setImage(makeImage(1500, 999), false);
        state.setHostProjectSizeMm(QSizeF(240, 240)); // the board starts with 40 mm tiles
        state.setSplitMode(Mode::ByGridCount);
        state.setRows(3);
        state.setCols(4);
        state.setOverallSizeMm(QSizeF(500, 333));
        state.setTileSpacingMm(5, 5);
        state.setBevelEnabled(true);
        state.setBevelUnits(2);
        // Kept to prove that the detail comes back exactly after the detour through the board.
        const double gridDetail = state.detailMm();
        {
            ImageTilerDialog dialog(&state);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(state.rows(), 3); // opening keeps the grid
            QCOMPARE(state.cols(), 4);

            click(child<QRadioButton>(&dialog, "checkerboardRadio"));
            // 240 mm host size over the board's cells gives the 40 mm starting tile; spacing and
            // bevel are cleared on entry.
            QCOMPARE(state.overallSizeMm(), QSizeF(40, 40));
            QCOMPARE(state.tileSpacingXmm(), 0.0);
            QVERIFY(!state.bevelEnabled());
            // The board's own settings are changed so that a return to it can be told apart from a
            // fresh entry.
            typeInto(child<QDoubleSpinBox>(&dialog, "spacingXSpin"), QStringLiteral("2"));
            typeInto(child<QDoubleSpinBox>(&dialog, "overallWidthSpin"), QStringLiteral("30"));
            // Square Tile is on after entry, so 30 mm wide means 30 mm high.
            QCOMPARE(state.overallSizeMm(), QSizeF(30, 30));

            click(child<QRadioButton>(&dialog, "gridCountRadio"));
            QCOMPARE(state.splitMode(), Mode::ByGridCount);
            QCOMPARE(state.rows(), 3);
            QCOMPARE(state.cols(), 4);
            // The grid's size, detail, spacings and bevel all come back as they were before the
            // board.
            QCOMPARE(state.overallSizeMm(), QSizeF(500, 333));
            QCOMPARE(state.detailMm(), gridDetail);
            QCOMPARE(state.tileSpacingXmm(), 5.0);
            QCOMPARE(state.tileSpacingYmm(), 5.0);
            QVERIFY(state.bevelEnabled());
            QCOMPARE(state.bevelUnits(), 2.0);
            QCOMPARE(child<QSpinBox>(&dialog, "colsSpin")->value(), 4);
            QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallWidthSpin")->value(), 500.0);
            QCOMPARE(child<QDoubleSpinBox>(&dialog, "spacingXSpin")->value(), 5.0);
            QVERIFY(child<QCheckBox>(&dialog, "bevelCheck")->isChecked());

            // Back on the board: its own setup, not the starting tile again.
            click(child<QRadioButton>(&dialog, "checkerboardRadio"));
            // A second entry restores the 30 mm tile and 2 mm gap, not the 40 mm starting tile.
            QCOMPARE(state.overallSizeMm(), QSizeF(30, 30));
            QCOMPARE(state.tileSpacingXmm(), 2.0);
            QVERIFY(!state.bevelEnabled());
            QCOMPARE(child<QDoubleSpinBox>(&dialog, "spacingXSpin")->value(), 2.0);
        }
        // Opening the dialog again on the board changes nothing.
        ImageTilerDialog again(&state);
        QCOMPARE(state.overallSizeMm(), QSizeF(30, 30));
        // Opening again must neither restart the tile from the host size nor clear the gap.
        QCOMPARE(state.tileSpacingXmm(), 2.0);
    }

    // A project whose mode number names no mode is shown and exported in the mode it had.
    void unknownModeFromAProjectKeepsTheMode()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        state.setSplitMode(Mode::ByGridCount);
        state.setRows(2);
        // 7 names no SplitMode, so the earlier grid mode must remain.
        state.fromJson(QJsonObject{{"splitMode", 7}});
        ImageTilerDialog dialog(&state);
        QVERIFY(child<QRadioButton>(&dialog, "gridCountRadio")->isChecked());
        // The model's cut still uses the two rows set before loading.
        QCOMPARE(state.cutPlan().rows, 2);
        // Only the first twelve characters are compared, enough to see two rows in grid terms.
        QCOMPARE(child<QLabel>(&dialog, "piecesLabel")->text().left(12),
                 QStringLiteral("Pieces: 2 x "));
    }

    // A cut with a tile of no pixels of its own: the reason is shown and OK stays disabled
    // until the settings cut the image again.
    void unusableCutDisablesOk()
    {
        ImageTilerState state;
        // Only 100 px wide, so columns quickly run out of pixels.
        state.setImage(makeImage(100, 50), false);
        state.setSplitMode(Mode::ByGridCount);
        // A single named output session, so only the cut can disable OK.
        FakeSession output(QStringLiteral("output.stl"), QStringLiteral("Cat"));
        ImageTilerDialog dialog(&state);
        dialog.setSessions({&output});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton *ok = child<QDialogButtonBox>(&dialog, "buttons")
                              ->button(QDialogButtonBox::Ok);
        auto *problem = child<QLabel>(&dialog, "cutProblemLabel");
        // Polled, because OK's project-name check may still be pending right after showing.
        QTRY_VERIFY(ok->isEnabled());
        QVERIFY(!problem->isVisible());

        // 101 columns over 100 px leaves at least one column with no pixel of its own.
        typeInto(child<QSpinBox>(&dialog, "colsSpin"), QStringLiteral("101"));
        QCOMPARE(state.cols(), 101);
        // The label's text must name the count, so the user sees which setting is at fault.
        QVERIFY(problem->isVisible());
        QVERIFY2(problem->text().contains("101 columns"), qPrintable(problem->text()));
        QVERIFY(!ok->isEnabled());
        QTest::qWait(400); // the project-name guard looks again meanwhile
        QVERIFY(!ok->isEnabled());
        // QAbstractButton::click does nothing on a disabled button, so the dialog cannot be
        // accepted this way.
        ok->click();
        QVERIFY(dialog.isVisible());

        // Four columns of 25 px each make a valid cut again.
        typeInto(child<QSpinBox>(&dialog, "colsSpin"), QStringLiteral("4"));
        QVERIFY(!problem->isVisible());
        // Polled, because OK may come back only after the name check runs.
        QTRY_VERIFY(ok->isEnabled());

        // Cropping more spacing than a column has pixels (10 pixels, 8 from each side).
        typeInto(child<QSpinBox>(&dialog, "colsSpin"), QStringLiteral("10"));
        click(child<QCheckBox>(&dialog, "cropSpacingCheck"));
        // The large typed gap is rounded and cropped from each side of every column, more than 10
        // px can give.
        typeInto(child<QDoubleSpinBox>(&dialog, "spacingXSpin"), QStringLiteral("100"));
        QVERIFY(problem->isVisible());
        QVERIFY2(problem->text().contains("column 2 is only 10 pixels"),
                 qPrintable(problem->text()));
        QVERIFY(!ok->isEnabled());
        // Turning cropping off again makes the cut valid, with the gap added instead.
        click(child<QCheckBox>(&dialog, "cropSpacingCheck"));
        QVERIFY(!problem->isVisible());
        QTRY_VERIFY(ok->isEnabled());
    }

    // Each row gives a checkerboard project's two gaps, equal or different.
    void reopeningKeepsCheckerboardSpacing_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        // Equal gaps must open linked.
        QTest::newRow("linked gaps") << 50.0 << 50.0;
        // Different gaps must open unlinked and keep Y at 30.
        QTest::newRow("different gaps") << 50.0 << 30.0;
    }

    // Checks that opening the dialog on a board without a host size keeps both gaps and chooses
    // the link by their equality.
    void reopeningKeepsCheckerboardSpacing()
    {
        // A checkerboard project without a usable host size keeps its gaps when the dialog
        // opens (in this mode the boxes are written back into the model).
        QFETCH(double, x);
        QFETCH(double, y);
        ImageTilerState state;
        state.setImage(makeImage(1000, 1000), false);
        state.setSplitMode(Mode::Checkerboard);
        // Set after the mode, so nothing resets them before the dialog opens.
        state.setTileSpacingMm(x, y);
        ImageTilerDialog dialog(&state);
        QCOMPARE(state.tileSpacingXmm(), x);
        QCOMPARE(state.tileSpacingYmm(), y);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "spacingXSpin")->value(), x);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "spacingYSpin")->value(), y);
        // Linked exactly when the two gaps are equal.
        QCOMPARE(child<QCheckBox>(&dialog, "spacingLinkedCheck")->isChecked(), x == y);
    }

    // Each row gives an image size and the offset slider's maximum for a 3 x 3 board of square
    // tiles.
    void offsetSliderRange_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<int>("maximum");
        // Three square cells fill the 900 px height, 300 px each, so they cover 900 of the 1200 px
        // width; 1200 − 900 = 300 px is left to shift.
        QTest::newRow("1200 x 900, 3 x 3 square tiles: 300 px spare") << QSize(1200, 900) << 300;
        // The cells cover the image exactly, so there is nothing to shift and the slider is
        // hidden.
        QTest::newRow("900 x 900 covered exactly: no slider") << QSize(900, 900) << 0;
    }

    // Checks the offset slider's range and visibility, and that moving it reaches the model.
    void offsetSliderRange()
    {
        QFETCH(QSize, imageSize);
        QFETCH(int, maximum);
        ImageTilerState state;
        state.setImage(makeImage(imageSize.width(), imageSize.height()), false);
        state.setSplitMode(Mode::Checkerboard);
        // Nine tiles on a board give the 3 x 3 grid checked below.
        state.setCheckerTotalTiles(9);
        state.setOverallSizeMm(QSizeF(50, 50));
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(state.effectiveCols(), 3);
        QCOMPARE(state.effectiveRows(), 3);
        auto *slider = child<QSlider>(&dialog, "offsetSlider");
        // The maximum is the spare pixel count; 0 means nothing to offset.
        QCOMPARE(slider->maximum(), maximum);
        // Slider and label are shown only when there is something to offset.
        QCOMPARE(slider->isVisible(), maximum > 0);
        QCOMPARE(child<QLabel>(&dialog, "offsetLabel")->isVisible(), maximum > 0);
        // A value is set only when 120 lies inside the range.
        if (maximum > 0) {
            slider->setValue(120);
            // The slider writes the offset in pixels, unchanged.
            QCOMPARE(state.checkerImageOffset(), 120);
        }
    }

    // Checks that the tile border box appears and is ticked when the host has a border and is
    // hidden, cleared and off in the model when it has none.
    void borderCheckFollowsHostBorder()
    {
        ImageTilerState state;
        state.setSplitMode(Mode::Checkerboard);
        ImageTilerDialog dialog(&state);
        auto *check = child<QCheckBox>(&dialog, "tileBorderCheck");
        dialog.setBorderInfo(true, 2.0f, 2.0f);
        // isHidden and not isVisible: the dialog is never shown, and isHidden reflects only the
        // box's own state.
        QVERIFY(!check->isHidden());
        QVERIFY(check->isChecked());
        dialog.setBorderInfo(false, 0.0f, 0.0f);
        QVERIFY(check->isHidden());
        QVERIFY(!check->isChecked());
        // Losing the host border also turns tile borders off in the model, not only in the box.
        QVERIFY(!state.checkerBordersEnabled());
    }

    // Checks that the suggested-size button applies the size the image's own resolution gives.
    void suggestedSize()
    {
        ImageTilerState state;
        QImage img = makeImage(1000, 500);
        img.setDotsPerMeterX(10000); // 0.1 mm per pixel
        img.setDotsPerMeterY(10000);
        state.setImage(img, false);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The button writes the suggestion into both the model and the boxes.
        click(child<QPushButton>(&dialog, "useSuggestedButton"));
        // 1000 px × 0.1 mm = 100 mm and 500 px × 0.1 mm = 50 mm.
        QCOMPARE(state.overallSizeMm(), QSizeF(100, 50));
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallWidthSpin")->value(), 100.0);
        QCOMPARE(child<QDoubleSpinBox>(&dialog, "overallHeightSpin")->value(), 50.0);
    }

    // Checks that neither Return nor Enter, on any button or in a box, closes the dialog, while
    // Escape does.
    void enterNeverClosesEscapeRejects()
    {
        ImageTilerState state;
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *buttons = child<QDialogButtonBox>(&dialog, "buttons");
        // Every button is tried, OK and Cancel alike; none may act on Enter or Return.
        for (QAbstractButton *b : buttons->buttons()) {
            b->setFocus();
            QTest::keyClick(b, Qt::Key_Return);
            QTest::keyClick(b, Qt::Key_Enter);
            QVERIFY(dialog.isVisible());
        }
        // A box committed with Enter must not close the dialog either.
        typeInto(child<QSpinBox>(&dialog, "totalTilesSpin"), QStringLiteral("12"));
        QVERIFY(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // Escape hides the dialog and sets the Rejected result.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Checks that OK needs a project name from the running output session and accepts once one is
    // present.
    void okNeedsAProjectName()
    {
        ImageTilerState state;
        state.setImage(makeImage(100, 50), false);
        HostSessions sessions;
        ImageTilerDialog dialog(&state);
        QVERIFY(showWithSessions(dialog, sessions));
        QPushButton *ok = child<QDialogButtonBox>(&dialog, "buttons")
                              ->button(QDialogButtonBox::Ok);
        // Without an active output session there is no project name: OK does not accept.
        dialog.sessionPanel()->setSessionActive(&sessions.output, false);
        // A programmatic click does nothing on a disabled button, so the dialog stays open.
        ok->click();
        QVERIFY(dialog.isVisible());
        dialog.sessionPanel()->setSessionActive(&sessions.output, true);
        // Polled, because OK may be re-enabled only on the name check's next run.
        QTRY_VERIFY(ok->isEnabled());
        // A real mouse click on OK; an enabled OK accepts and hides the dialog.
        click(ok);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // OK shows the project name's state as soon as the sessions are there, not only after
    // the guard's next look (a window grabbed right after opening showed OK disabled).
    void okFollowsTheSessionsAtOnce()
    {
        ImageTilerState state;
        state.setImage(makeImage(100, 50), false);
        HostSessions sessions;
        ImageTilerDialog dialog(&state);
        QPushButton *ok = child<QDialogButtonBox>(&dialog, "buttons")
                              ->button(QDialogButtonBox::Ok);
        // Before any session the dialog has no project name, so OK starts disabled.
        QVERIFY(!ok->isEnabled()); // no name yet
        dialog.setSessions({&sessions.mesh, &sessions.output});
        // No wait here: the session change itself must update OK.
        QVERIFY(ok->isEnabled());
        // The output session always runs in this dialog: its switch is not offered.
        QVERIFY(!child<QCheckBox>(&dialog, "session_output.stl")->isVisibleTo(&dialog));
        QVERIFY(child<QCheckBox>(&dialog, "session_mesh.relief")->isVisibleTo(&dialog));
    }

    // Opening, showing and switching the dialog's modes prints nothing on the console.
    void openingPrintsNoWarnings()
    {
        // Static because the handler below must be a captureless lambda to convert to the
        // QtMessageHandler function pointer.
        static QStringList messages;
        // Cleared each run, since the static list keeps its contents between calls.
        messages.clear();
        // Replaces the message handler for the duration of the block, keeping the previous one for
        // restoring.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                // The offscreen platform's own notice is no warning of ours.
                if (type != QtDebugMsg && type != QtInfoMsg
                    && !text.contains(QLatin1String("propagateSizeHints")))
                    messages << text;
            });
        {
            // Inner scope: the dialog is destroyed while the handler is still installed, so
            // messages from destruction count too.
            ImageTilerState state;
            state.setImage(makeImage(600, 400), false);
            // A 180 x 180 mm bed, so the bed texts are also built.
            state.setBed(QString(), QSizeF(180, 180));
            HostSessions sessions;
            ImageTilerDialog dialog(&state);
            dialog.setBorderInfo(true, 3.0f, 3.0f);
            dialog.setHostProjectName(QStringLiteral("Host"));
            // When the window never appears, only the construction is checked for messages.
            if (showWithSessions(dialog, sessions)) {
                click(child<QRadioButton>(&dialog, "checkerboardRadio"));
                click(child<QRadioButton>(&dialog, "gridCountRadio"));
                // Sessions given a second time must not warn either.
                dialog.setSessions({&sessions.mesh, &sessions.output});
                QTest::qWait(200); // the guard's polling
            }
        }
        // Restored before checking, so a failed QVERIFY does not leave this handler behind for
        // later tests.
        qInstallMessageHandler(previous);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }

    // Each row gives an output format as an integer and the output group's title for it.
    void outputGroupIsNamedForWhatIsWritten_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("title");
        using F = ImageTilerState::OutputFormat;
        QTest::newRow("STL") << int(F::Stl) << QStringLiteral("Output: STL files");
        QTest::newRow("3MF") << int(F::ThreeMf) << QStringLiteral("Output: 3MF files");
        QTest::newRow("both") << int(F::Both) << QStringLiteral("Output: STL and 3MF files");
    }

    // Checks that the output group's title names the files written, updating on a model change
    // after the dialog exists.
    void outputGroupIsNamedForWhatIsWritten()
    {
        QFETCH(int, format);
        QFETCH(QString, title);
        ImageTilerState state;
        ImageTilerDialog dialog(&state);
        // The format changes after the dialog is built, so the title must follow the model.
        state.setOutputFormat(ImageTilerState::OutputFormat(format));
        QCOMPARE(child<QGroupBox>(&dialog, "outputGroup")->title(), title);
    }

    // Without an output session the export goes under the host's own project name, so OK
    // needs only that; an output session's own name still decides while it runs.
    void okTakesTheHostsNameWithoutAnOutputSession()
    {
        ImageTilerState state;
        state.setImage(makeImage(100, 50), false);
        ImageTilerDialog dialog(&state);
        // The host's name comes in before showing; no session is given yet.
        dialog.setHostProjectName(QStringLiteral("HostProject"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton *ok = child<QDialogButtonBox>(&dialog, "buttons")
                              ->button(QDialogButtonBox::Ok);
        QTRY_VERIFY(ok->isEnabled());

        // An output session whose project name is empty.
        FakeSession unnamed(QStringLiteral("output.stl"), QString());
        // While that session runs, its empty name counts, and OK is disabled.
        dialog.setSessions({&unnamed});
        QTRY_VERIFY(!ok->isEnabled());
        // Switching the session off makes the host's name count again.
        dialog.sessionPanel()->setSessionActive(&unnamed, false);
        QTRY_VERIFY(ok->isEnabled());
        click(ok);
        // The real click accepted the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Checks the filament table: fallback rows, edits copied into the model, validation, removal
    // and reset.
    void filamentTableEditsTheProjectsList()
    {
        ImageTilerState state;
        ImageTilerDialog dialog(&state);
        // Each fallback filament has a name, a colour and a starting level.
        const QList<Filament> fallback{{QStringLiteral("Black"), QStringLiteral("#000000"), 1},
                                       {QStringLiteral("White"), QStringLiteral("#FFFFFF"), 10}};
        // The fallback list and 25 levels; the table shows this list until the project has its
        // own.
        dialog.setFilamentFallback(fallback, 25);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *table = child<QTableWidget>(&dialog, "filamentTable");
        // The list the export would take shows until the project has its own.
        QCOMPARE(table->rowCount(), 2);
        // Showing the fallback writes nothing into the model.
        QVERIFY(state.filaments().isEmpty());
        // Column 2 holds each row's starting-level spin box.
        auto *level = qobject_cast<QSpinBox *>(table->cellWidget(1, 2));
        QVERIFY(level);
        // The first row's level box is disabled.
        QVERIFY(!qobject_cast<QSpinBox *>(table->cellWidget(0, 2))->isEnabled());
        // The first edit copies the whole shown list into the model with the change applied.
        level->setValue(12);
        QCOMPARE(state.filaments().size(), 2);
        QCOMPARE(state.filaments()[1].startLevel, 12);
        // Each filament's density, for the estimate's grams, is saved with it.
        auto *density = qobject_cast<QDoubleSpinBox *>(table->cellWidget(1, 3));
        QVERIFY(density);
        // Fallback filaments show a density of 1.24 g/cm³.
        QCOMPARE(density->value(), 1.24);
        density->setValue(1.27);
        QCOMPARE(state.filaments()[1].densityGcm3, 1.27);
        // Only the edited row's density changes.
        QCOMPARE(state.filaments()[0].densityGcm3, 1.24);

        // Adding a row also adds a filament to the model.
        click(child<QPushButton>(&dialog, "addFilamentButton"));
        QTRY_COMPARE(table->rowCount(), 3);
        QCOMPARE(state.filaments().size(), 3);
        // The new row starts at level 13, after the last row's 12.
        QCOMPARE(state.filaments()[2].startLevel, 13);

        // A list that cannot be printed stays in the table with the reason, not in the model.
        auto *name = qobject_cast<QLineEdit *>(table->cellWidget(2, 1));
        name->clear();
        // QLineEdit::clear does not emit editingFinished, so it is emitted by hand as if the user
        // left the field.
        emit name->editingFinished();
        QCOMPARE(state.filaments().size(), 3);
        // The model keeps the last valid name, "Filament 3", while the table holds the empty one.
        QCOMPARE(state.filaments()[2].name, QStringLiteral("Filament 3"));
        auto *problem = child<QLabel>(&dialog, "filamentProblemLabel");
        QVERIFY(problem->isVisible());
        QVERIFY(problem->text().contains(QStringLiteral("name is empty")));

        // Column 4 holds each row's remove button.
        click(qobject_cast<QToolButton *>(table->cellWidget(2, 4)));
        QTRY_COMPARE(table->rowCount(), 2);
        QCOMPARE(state.filaments().size(), 2);
        // Removing the invalid row clears the problem text.
        QVERIFY(!problem->isVisible());

        // Reset empties the model's list and the table shows the fallback again.
        click(child<QPushButton>(&dialog, "resetFilamentsButton"));
        QVERIFY(state.filaments().isEmpty());
        // The second fallback row's level is its original 10 again.
        QTRY_COMPARE(qobject_cast<QSpinBox *>(table->cellWidget(1, 2))->value(), 10);
    }

    // Checks that the mouse wheel changes only a spin box that has focus, so scrolling the
    // settings column never edits values by accident.
    void wheelChangesOnlySpinBoxesWithFocus()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        HostSessions sessions;
        ImageTilerDialog dialog(&state);
        QVERIFY(showWithSessions(dialog, sessions));
        // A synthetic wheel event at the target's centre, sent straight to it.
        const auto wheel = [](QWidget *target) {
            const QPointF pos = QPointF(target->rect().center());
            // Angle delta (0, −120) is one notch downward; the pixel delta is empty.
            QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &event);
        };
        // Scrolling over the settings column leaves every value alone...
        child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Cancel)->setFocus();
        const QList<QAbstractSpinBox *> boxes = dialog.findChildren<QAbstractSpinBox *>();
        // More than five boxes, so the loop covers a real set of controls.
        QVERIFY(boxes.size() > 5);
        for (QAbstractSpinBox *box : boxes) {
            // Compared as text, which covers integer and decimal boxes alike.
            const QString before = box->text();
            wheel(box);
            QCOMPARE(box->text(), before);
            // The wheel must not give a box focus either.
            QVERIFY(!box->hasFocus());
        }
        // ...and a box being edited still takes it.
        auto *width = child<QDoubleSpinBox>(&dialog, "overallWidthSpin");
        // Focused now, so the same wheel notch must reach this box.
        width->setFocus();
        const double before = width->value();
        wheel(width);
        // One notch down lowers the value.
        QVERIFY(width->value() < before);
    }

    // Checks the tab order: visible controls only, following the window's columns, ending in the
    // button row.
    void tabFollowsTheWindowsReadingOrder()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        HostSessions sessions;
        ImageTilerDialog dialog(&state);
        QVERIFY(showWithSessions(dialog, sessions));

        // Press Tab from the first control until focus comes back to it.
        QWidget *first = child<QRadioButton>(&dialog, "pieceSizeRadio");
        first->setFocus();
        // The starting control counts as the first stop.
        QList<QWidget *> visited{first};
        // At most 80 Tab presses, so the loop ends even if focus never returns to the first
        // control.
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            // Back at the start: the cycle is complete.
            if (now == first)
                break;
            visited.append(now);
        }
        // Object names in the order the stops were visited.
        QStringList names;
        for (QWidget *w : visited) {
            // Every stop is a control the user can see, never the window or a frame.
            QVERIFY2(w && w != &dialog && w->isVisible(), qPrintable(names.join(", ")));
            // A scroll area must not take focus itself.
            QVERIFY2(!w->inherits("QScrollArea"), qPrintable(names.join(", ")));
            names << w->objectName();
        }
        // The first settings column top to bottom (a group's boxes together), then the second
        // with the print files and the sessions, then the preview column, then the buttons.
        // Controls not named here may come between.
        const QStringList expected = {
            "pieceSizeRadio", "overallWidthSpin", "overallHeightSpin", "pieceWidthSpin",
            "pieceHeightSpin", "useSuggestedButton", "detailLockCheck", "detailSpin",
            "bevelCheck", "bevelSpin", "spacingLinkedCheck", "spacingXSpin", "cropSpacingCheck",
            "saveTilesCheck", "bedCombo", "formatCombo", "session_mesh.relief",
            "manualSplitButton"};
        // Index of the previous expected name; starts below any valid index.
        qsizetype last = -1;
        for (const QString &name : expected) {
            // indexOf gives −1 for a name never reached, which is never greater than the previous
            // index, so every listed control must be visited.
            const qsizetype at = names.indexOf(name);
            QVERIFY2(at > last, qPrintable(name + ": " + names.join(", ")));
            last = at;
        }
        // Everything after the preview column's button belongs to the button row.
        auto *buttons = child<QDialogButtonBox>(&dialog, "buttons");
        // At least one stop must follow the split button.
        QVERIFY(last + 1 < names.size());
        // Every later stop must lie inside the button box.
        for (qsizetype i = last + 1; i < names.size(); ++i)
            QVERIFY(buttons->isAncestorOf(visited.at(i)));
    }

    // Checks that the window geometry is stored on close only, restored on the next first show,
    // and not reapplied on later shows.
    void geometryIsSavedOnlyOnClose()
    {
        ImageTilerState state;
        {
            ImageTilerDialog dialog(&state);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Cancel closes without storing geometry.
            child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Cancel)->click();
            // Nothing stored after a cancel.
            QVERIFY(!storedGeometry().isValid());
        }
        QRect closedAt;
        {
            ImageTilerDialog dialog(&state);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Resized so that the stored geometry differs from the first-show size.
            dialog.resize(dialog.width() - 40, dialog.height() - 30);
            closedAt = dialog.geometry();
            // close() stores the geometry.
            dialog.close();
            QVERIFY(storedGeometry().isValid());
        }
        // Kept to check that the later cancel does not overwrite it.
        const QVariant saved = storedGeometry();
        {
            ImageTilerDialog dialog(&state);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Only the size is compared; the position can be placed elsewhere.
            QCOMPARE(dialog.geometry().size(), closedAt.size());
            // A second show of the same dialog neither resizes nor restores again.
            dialog.hide();
            // Resized while hidden, so a second show must not undo it.
            dialog.resize(dialog.width() - 20, dialog.height() - 20);
            const QSize resized = dialog.size();
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(dialog.size(), resized);
            // Cancel again, which must store nothing.
            child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Cancel)->click();
        }
        // The stored value is still the one written on close.
        QCOMPARE(storedGeometry(), saved);
    }

    // Checks that a very wide image still gives a first-show window inside the screen.
    void firstShowFitsTheScreen()
    {
        ImageTilerState state;
        state.setImage(makeImage(4000, 500), false);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The available area less 24 px on each side.
        const QRect inner = dialog.screen()->availableGeometry().adjusted(24, 24, -24, -24);
        QVERIFY(dialog.width() <= inner.width());
        QVERIFY(dialog.height() <= inner.height());
    }

    // Checks that a small image leaves the settings column wide enough and the window tall enough.
    void smallImageLeavesTheSettingsReadable()
    {
        // A small image gives a narrow preview column; the settings column must still show
        // its controls whole (it has no horizontal scroll bar) and get a usable height.
        ImageTilerState state;
        state.setImage(makeImage(120, 80), false);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *scroll = child<QScrollArea>(&dialog, "leftScroll");
        // Polled until the layout settles; the content may be narrower at first.
        QTRY_VERIFY(scroll->widget()->width() >= scroll->widget()->minimumSizeHint().width());
        QVERIFY(scroll->viewport()->width() >= scroll->widget()->minimumSizeHint().width());
        // Confirms the screen from main's configuration file is in use, so the 400 px height check
        // below is made on a desktop screen.
        QCOMPARE(dialog.screen()->availableGeometry().size(), QSize(1920, 1080));
        QVERIFY(dialog.height() >= 400);
    }

    // Checks that the settings column leaves room on its right for the scroll bar only when it
    // scrolls.
    void leftColumnMakesRoomForItsScrollBar()
    {
        ImageTilerState state;
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *scroll = child<QScrollArea>(&dialog, "leftScroll");
        QLayout *column = scroll->widget()->layout();
        // 300 px high is too short for the column, so it scrolls.
        dialog.resize(dialog.width(), 300);
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // The right margin equals the style's scroll bar width.
        QCOMPARE(column->contentsMargins().right(),
                 scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll));
        // 3000 px high fits everything, so there is no scrolling.
        dialog.resize(dialog.width(), 3000);
        QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
        // Without a scroll bar the right margin is 0.
        QCOMPARE(column->contentsMargins().right(), 0);
    }

    // Each row gives the host's Theme setting and the background colour the guide's text must use.
    void guideFollowsTheTheme_data()
    {
        QTest::addColumn<QVariant>("theme");
        QTest::addColumn<QString>("background");
        // Value 1 gives a dark background.
        QTest::newRow("host theme dark") << QVariant(1) << QStringLiteral("#2b2b2b");
        // Value 0 gives a white background.
        QTest::newRow("host theme light") << QVariant(0) << QStringLiteral("#ffffff");
        // A value that is neither 0 nor 1 falls back to light.
        QTest::newRow("other host value: light") << QVariant(7) << QStringLiteral("#ffffff");
        // No setting follows the system, which is light on the offscreen platform.
        QTest::newRow("no host setting: the system's (light here)")
            << QVariant() << QStringLiteral("#ffffff");
    }

    // Checks the checkerboard guide's title and its text background against the host's theme
    // setting.
    void guideFollowsTheTheme()
    {
        QFETCH(QVariant, theme);
        QFETCH(QString, background);
        // An invalid QVariant leaves the setting unwritten.
        if (theme.isValid()) {
            QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Tintavor-Shadewise"))
                .setValue(QStringLiteral("Theme"), theme);
        }
        // Built after the theme setting is written, and without a model.
        ImageTilerDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QString styleSheet;
        QString title;
        // The guide is answered from this timer, just as the split editor is answered in its test.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // The guide is a child dialog named checkerboardGuide.
            auto *guide = dialog.findChild<QDialog *>(QStringLiteral("checkerboardGuide"));
            if (!guide || !guide->isVisible())
                return;
            title = guide->windowTitle();
            // The style sheet of its text browser carries the background colour.
            if (auto *browser = guide->findChild<QTextBrowser *>())
                styleSheet = browser->styleSheet();
            // Accepting ends the guide, so the click below returns.
            guide->accept();
        });
        poll.start(10);
        click(child<QPushButton>(&dialog, "guideButton"));
        // Stopped once the click has returned.
        poll.stop();
        QCOMPARE(title, QStringLiteral("Grandloom - Checkerboard Guide"));
        QVERIFY2(styleSheet.contains(background), qPrintable(styleSheet));
    }
    // --- The printer's bed ------------------------------------------------------------------

    void fitToBed_data()
    {
        // Each row gives a split mode, whether hand-placed lines are on, a host border, and the
        // grid and summary the fit must produce.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("manualLines");
        QTest::addColumn<float>("border");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QString>("summary");

        // 590 x 280 mm on a 250 x 210 bed with 5 mm margin: 240 x 200 mm usable.
        const QString six =
            QStringLiteral("6 tiles, 2 rows × 3 columns, each 196.7 x 140.0 mm, fits 250 x 210 "
                           "with 5 mm margin");
        // 590 / 240 = 2.46 rounds up to 3 columns of 196.7 mm; 280 / 200 = 1.4 up to 2 rows of 140
        // mm.
        QTest::newRow("piece size") << int(Mode::ByPieceSize) << false << 0.0f << 2 << 3 << six;
        // Fitting replaces the hand-placed lines with the same 2 x 3 grid.
        QTest::newRow("grid count over hand-placed lines")
            << int(Mode::ByGridCount) << true << 0.0f << 2 << 3 << six;
        // A 45 mm bar on the outer edges leaves no room for three columns.
        QTest::newRow("host border counts")
            << int(Mode::ByGridCount) << false << 45.0f << 2 << 4
            << QStringLiteral("8 tiles, 2 rows × 4 columns, each 147.5 x 140.0 mm (192.5 x 185.0 "
                              "mm with border), fits 250 x 210 with 5 mm margin");
    }

    // Picks a bed from the combo, fits the print to it, and checks the grid, the summary and the
    // kept split lines.
    void fitToBed()
    {
        QFETCH(int, mode);
        QFETCH(bool, manualLines);
        QFETCH(float, border);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QString, summary);

        ImageTilerState state;
        // 1416 / 3 = 472 px and 1416 / 4 = 354 px, whole columns for both counts the rows expect.
        state.setImage(makeImage(1416, 672), false); // 12 px to 5 mm: 3 or 4 columns cut evenly
        state.setDetailLocked(false);
        state.setOverallSizeMm({590, 280});
        state.setSplitMode(Mode(mode));
        // The single line at 700 px is either in use or only stored, per row.
        state.setUseManualSplits(manualLines);
        state.setManualVerticalSplitsPx({700});
        ImageTilerDialog dialog(&state);
        // The third argument is 2.0 for every row; only the border width varies.
        dialog.setBorderInfo(border > 0, border, 2.0f);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        auto *combo = child<QComboBox>(&dialog, "bedCombo");
        auto *fit = child<QPushButton>(&dialog, "fitToBedButton");
        auto *label = child<QLabel>(&dialog, "bedFitLabel");
        // Without a bed, fit is disabled.
        QVERIFY(!fit->isEnabled()); // nothing to fit to yet
        // The combo's item data is a bed id, which the model stores as its name.
        combo->setCurrentIndex(combo->findData(QStringLiteral("i3-250x210")));
        QCOMPARE(state.bedName(), QStringLiteral("i3-250x210"));
        QCOMPARE(state.bedSizeMm(), QSizeF(250, 210));
        QVERIFY(fit->isEnabled());

        click(fit);
        // With a 45 mm border, 196.7 + 45 = 241.7 mm exceeds the usable 240, so the fit goes to 4
        // columns: 147.5 + 45 = 192.5 mm.
        QCOMPARE(state.effectiveRows(), rows);
        QCOMPARE(state.effectiveCols(), cols);
        // After a fit the lines are no longer used, though the list is kept.
        QVERIFY(!state.hasManualSplits());
        QCOMPARE(state.manualVerticalSplitsPx(), QList<int>{700}); // kept for the editor
        // The grid boxes show the fitted counts in either mode.
        QCOMPARE(child<QSpinBox>(&dialog, "rowsSpin")->value(), rows);
        QCOMPARE(child<QSpinBox>(&dialog, "colsSpin")->value(), cols);
        QCOMPARE(label->text(), summary);
        // All tiles fit, so the warning is hidden.
        QVERIFY(child<QLabel>(&dialog, "bedWarningLabel")->isHidden());
        // Piece-size mode: fitting sets the piece size, and the boxes show it.
        if (mode == int(Mode::ByPieceSize)) {
            QCOMPARE(child<QDoubleSpinBox>(&dialog, "pieceWidthSpin")->value(),
                     state.pieceSizeMm().width());
            QVERIFY(child<QLabel>(&dialog, "piecesLabel")
                        ->text()
                        .startsWith(QStringLiteral("Pieces: %1 x %2 |").arg(rows).arg(cols)));
        }
    }

    // Checks the oversize summary and warning, with bed margin and host border included.
    void oversizeWarningNamesTheTiles()
    {
        ImageTilerState state;
        state.setImage(makeImage(1000, 500), false);
        state.setDetailLocked(false);
        // 500 mm over 1000 px is 0.5 mm per pixel.
        state.setOverallSizeMm({500, 250});
        state.setSplitMode(Mode::ByGridCount);
        state.setUseManualSplits(true);
        // The line at 600 px splits into 600 × 0.5 = 300 mm and 400 × 0.5 = 200 mm columns, both
        // 250 mm tall.
        state.setManualVerticalSplitsPx({600}); // 300 and 200 mm wide, 250 mm tall
        state.setBed(QStringLiteral("corexy-256"), {256, 256});
        // No margin, so the whole 256 x 256 mm is usable.
        state.setBedMarginMm(0);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        auto *combo = child<QComboBox>(&dialog, "bedCombo");
        auto *label = child<QLabel>(&dialog, "bedFitLabel");
        auto *warning = child<QLabel>(&dialog, "bedWarningLabel");
        QCOMPARE(combo->currentData().toString(), QStringLiteral("corexy-256"));
        // Only the 300 mm tile is too big.
        QCOMPARE(label->text(), QStringLiteral("1 of 2 tiles does not fit 256 x 256"));
        QVERIFY(!warning->isHidden());
        // 300 − 256 = 44 mm too wide, named by row and column.
        QCOMPARE(warning->text(),
                 QStringLiteral("Too big for the bed:\nRow 1, Col 1: 300.0 x 250.0 mm, 44.0 mm "
                                "too wide for the usable 256 x 256 mm"));

        // A margin typed in shrinks the usable area; the second tile no longer fits either.
        typeInto(child<QDoubleSpinBox>(&dialog, "bedMarginSpin"), QStringLiteral("5"));
        // A 5 mm margin leaves 246 mm, less than the 250 mm tile height.
        QCOMPARE(state.bedMarginMm(), 5.0);
        QCOMPARE(label->text(),
                 QStringLiteral("2 of 2 tiles do not fit 256 x 256 with 5 mm margin"));
        // A header line and two tile lines are two line breaks.
        QCOMPARE(warning->text().count(QLatin1Char('\n')), 2);

        // The host's border bars belong to the tiles they are printed with.
        typeInto(child<QDoubleSpinBox>(&dialog, "bedMarginSpin"), QStringLiteral("0"));
        // With a 3.5 mm border, column 2 is 200 + 3.5 = 203.5 mm wide and 250 + 7 = 257 mm tall,
        // one millimetre over 256.
        dialog.setBorderInfo(true, 3.5f, 2.0f);
        QVERIFY(warning->text().contains(QLatin1String("Row 1, Col 2: 203.5 x 257.0 mm with "
                                                       "border, 1.0 mm too tall")));

        // No bed: no warning, and a hint instead of a verdict.
        combo->setCurrentIndex(0);
        QVERIFY(!state.hasBed());
        QVERIFY(warning->isHidden());
        // Without a bed, fit is disabled.
        QVERIFY(!child<QPushButton>(&dialog, "fitToBedButton")->isEnabled());
    }

    // Checks the bed fit for board tiles with their frames, turning tiles when that helps, and
    // dropping frames.
    void checkerboardTilesAreCheckedWithTheirFrames()
    {
        ImageTilerState state;
        state.setImage(makeImage(600, 400), false);
        state.setDetailLocked(false);
        // 0.5 mm per pixel with the detail unlocked, so the 200 x 100 tile stays as set.
        state.setDetailMm(0.5);
        state.setSplitMode(Mode::Checkerboard);
        state.setOverallSizeMm({200, 100});
        // Four tiles give a 2 x 2 board.
        state.setCheckerTotalTiles(4);
        ImageTilerDialog dialog(&state);
        // A 5 mm frame on each side of each tile.
        dialog.setBorderInfo(true, 5.0f, 2.0f);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // A size typed in is a bed without a name.
        typeInto(child<QDoubleSpinBox>(&dialog, "bedWidthSpin"), QStringLiteral("120"));
        typeInto(child<QDoubleSpinBox>(&dialog, "bedDepthSpin"), QStringLiteral("220"));
        typeInto(child<QDoubleSpinBox>(&dialog, "bedMarginSpin"), QStringLiteral("0"));
        QCOMPARE(state.bedSizeMm(), QSizeF(120, 220));
        QVERIFY(state.bedName().isEmpty());
        auto *combo = child<QComboBox>(&dialog, "bedCombo");
        // The last combo entry stands for a typed size.
        QCOMPARE(combo->currentIndex(), combo->count() - 1); // "Other size"
        // The fit button is disabled here.
        QVERIFY(!child<QPushButton>(&dialog, "fitToBedButton")->isEnabled());

        // 210 x 110 mm with its frame: fits only turned.
        auto *label = child<QLabel>(&dialog, "bedFitLabel");
        auto *warning = child<QLabel>(&dialog, "bedWarningLabel");
        // 200 + 10 = 210 mm and 100 + 10 = 110 mm; only turned, 110 × 210, does a tile fit within
        // 120 × 220.
        QCOMPARE(label->text(), QStringLiteral("4 tiles, each 200.0 x 100.0 mm (210.0 x 110.0 mm "
                                               "with border), fits 120 x 220 (tiles turned by "
                                               "90\u00b0)"));
        QVERIFY(warning->isHidden());

        // A 15 mm frame gives 230 x 130 mm, too big either way round.
        dialog.setBorderInfo(true, 15.0f, 2.0f);
        QCOMPARE(label->text(), QStringLiteral("4 of 4 tiles do not fit 120 x 220"));
        // 230 − 220 = 10 mm and 130 − 120 = 10 mm over, measured for the tile turned.
        QVERIFY(warning->text().contains(QLatin1String("Tile 4 (row 2, col 2): 230.0 x 130.0 mm "
                                                       "with border, 10.0 mm too wide and 10.0 "
                                                       "mm too tall")));

        // Without the frame on each tile they fit again.
        click(child<QCheckBox>(&dialog, "tileBorderCheck"));
        QVERIFY(!state.checkerBordersEnabled());
        QVERIFY(warning->isHidden());
    }
    // Checks that a user's own bed can be saved by name, used in another dialog, and removed
    // again.
    void ownBedIsSavedAndForgotten()
    {
        ImageTilerState state;
        state.setImage(makeImage(600, 400), false);
        ImageTilerDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        typeInto(child<QDoubleSpinBox>(&dialog, "bedWidthSpin"), QStringLiteral("300"));
        typeInto(child<QDoubleSpinBox>(&dialog, "bedDepthSpin"), QStringLiteral("200"));

        // Answer the name question as the user would.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // Only an input dialog is answered.
            auto *ask = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!ask)
                return;
            ask->setTextValue(QStringLiteral("Workshop"));
            ask->accept();
        });
        poll.start(10);
        click(child<QPushButton>(&dialog, "saveBedButton"));
        // Stopped once the save click has returned.
        poll.stop();

        auto *combo = child<QComboBox>(&dialog, "bedCombo");
        auto *remove = child<QPushButton>(&dialog, "removeBedButton");
        QCOMPARE(state.bedName(), QStringLiteral("Workshop"));
        // The entry text gives the name, the size and "(mine)".
        QCOMPARE(combo->currentText(), QStringLiteral("Workshop, 300 x 200 (mine)"));
        // Only the user's own beds can be removed.
        QVERIFY(remove->isEnabled());

        // A second dialog lists it, and picking it chooses it.
        {
            ImageTilerState other;
            ImageTilerDialog second(&other);
            auto *list = child<QComboBox>(&second, "bedCombo");
            list->setCurrentIndex(list->findText(QStringLiteral("Workshop, 300 x 200 (mine)")));
            // Picking it sets the size in the other model.
            QCOMPARE(other.bedSizeMm(), QSizeF(300, 200));
        }

        // Removing it deletes the entry from the list.
        click(remove);
        QCOMPARE(combo->findText(QStringLiteral("Workshop, 300 x 200 (mine)")), -1);
        QVERIFY(state.bedName().isEmpty());
        // The bed's size stays chosen after removal, as an unnamed size.
        QCOMPARE(state.bedSizeMm(), QSizeF(300, 200)); // the size stays chosen
        // The combo shows the typed-size entry again.
        QCOMPARE(combo->currentIndex(), combo->count() - 1);
        QVERIFY(!remove->isEnabled());
    }

    // The estimate box: totals for the cut as it is, following the cut, the border and the
    // filament settings; the same figures the export would write.
    void filamentEstimateFollowsTheCut()
    {
        ImageTilerState state;
        // 120 x 80 px at 240 x 160 mm is 2 mm per pixel.
        state.setImage(makeImage(120, 80), false);
        state.setOverallSizeMm(QSizeF(240, 160));
        state.setSplitMode(Mode::ByGridCount);
        state.setRows(1);
        state.setCols(1);
        ImageTilerDialog dialog(&state);
        HostSessions sessions;
        QVERIFY(showWithSessions(dialog, sessions));
        FilamentUsagePanel *panel = dialog.filamentUsagePanel();
        QVERIFY(panel);
        auto *label = child<QLabel>(panel, "usageLabel");
        // Before a relief is given, the estimate has no filaments to report.
        QVERIFY(label->text().contains("no filaments"));

        // Left half level 5, right half level 20 of 25.
        FilamentVolume::Relief relief;
        relief.width = 120;
        relief.height = 80;
        // 120 × 80 levels, one per pixel in row-major order.
        std::vector<uint16_t> levels(120 * 80);
        // i % 120 is the column: the left 60 are level 5, the right 60 level 20.
        for (size_t i = 0; i < levels.size(); ++i)
            levels[i] = i % 120 < 60 ? 5 : 20;
        relief.levels = std::make_shared<const std::vector<uint16_t>>(levels);
        // Black from level 1, White from level 10; the left half, at level 5, never needs White.
        panel->setRelief(relief, {{"Black", "#101010", 1, 1.24}, {"White", "#F0F0F0", 10, 1.24}},
                         {0.2, 0.08});
        // The estimate is polled until ready.
        QTRY_VERIFY(panel->isReady());
        QCOMPARE(int(panel->usage().tiles.size()), 1);
        QTRY_VERIFY(label->text().contains("Black") && label->text().contains(" g"));
        const double oneTile = panel->usage().totalGrams(0) + panel->usage().totalGrams(1);
        // One swap to White for the single tile.
        QCOMPARE(panel->usage().swaps(1), 1);

        // Two columns: the left tile never reaches White. A new tile edge bevels both sides,
        // so the parts take a little less, but the second tile does not swap.
        typeInto(child<QSpinBox>(&dialog, "colsSpin"), "2");
        // Two tiles are counted after the column change.
        QTRY_COMPARE(int(panel->usage().tiles.size()), 2);
        QCOMPARE(panel->usage().swaps(1), 1);
        // The left tile's White volume is exactly 0.
        QCOMPARE(panel->usage().tiles[0].volumeMm3[1], 0.0);
        const double twoTiles = panel->usage().totalGrams(0) + panel->usage().totalGrams(1);
        QVERIFY(twoTiles < oneTile);

        // A border adds to both; a purge of 0 takes the colour change's share away.
        dialog.setBorderInfo(true, 5, 1);
        QTRY_VERIFY(panel->usage().totalGrams(0) + panel->usage().totalGrams(1) > twoTiles);
        const double white = panel->usage().totalGrams(1);
        // Purge is typed in the panel's own box.
        typeInto(child<QDoubleSpinBox>(panel, "purgeSpin"), "0");
        QCOMPARE(state.purgeMmPerSwap(), 0.0);
        // No purge: White, used after a swap, needs less.
        QTRY_VERIFY(panel->usage().totalGrams(1) < white);
        // The diameter changes metres, not grams.
        const double metres = panel->usage().totalMetres(0);
        auto *diameter = child<QComboBox>(panel, "diameterCombo");
        // Entries hold the diameter as item data.
        diameter->setCurrentIndex(diameter->findData(2.85));
        QCOMPARE(state.filamentDiameterMm(), 2.85);
        // The metres must drop below half.
        QTRY_VERIFY(panel->usage().totalMetres(0) < metres * 0.5);
    }

    // The estimate box leaves out the labels and pockets cut into the tiles' backs, as the
    // export does: its figures are the export's Filaments.csv, for options set while it shows.
    void filamentEstimateLeavesOutTheBacks_data()
    {
        QTest::addColumn<bool>("labels");
        QTest::addColumn<int>("pockets");
        QTest::addColumn<bool>("checkerboard");
        // Nothing cut into the backs: the baseline.
        QTest::newRow("nothing") << false << int(UndersidePocket::Kind::None) << false;
        QTest::newRow("labels") << true << int(UndersidePocket::Kind::None) << false;
        QTest::newRow("magnets") << false << int(UndersidePocket::Kind::Magnet) << false;
        QTest::newRow("keyholes") << false << int(UndersidePocket::Kind::Keyhole) << false;
        QTest::newRow("labels and keyholes")
            << true << int(UndersidePocket::Kind::Keyhole) << false;
        // The board, turned by 90°, with both labels and magnets.
        QTest::newRow("checkerboard labels and magnets")
            << true << int(UndersidePocket::Kind::Magnet) << true;
    }

    // Checks that the estimate's CSV text equals the export's for each back option, and that only
    // the bottom filament is reduced.
    void filamentEstimateLeavesOutTheBacks()
    {
        QFETCH(bool, labels);
        QFETCH(int, pockets);
        QFETCH(bool, checkerboard);
        ImageTilerState state;
        // Darker on the left: the relief is not the same everywhere.
        QImage image(160, 100, QImage::Format_RGB32);
        image.fill(Qt::gray);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 50; ++x)
                image.setPixel(x, y, qRgb(90, 90, 90));
        state.setImage(image, false);
        // 320 x 200 mm keeps the 160:100 ratio.
        state.setOverallSizeMm(QSizeF(320, 200));
        state.setSplitMode(checkerboard ? Mode::Checkerboard : Mode::ByGridCount);
        state.setRows(1);
        // Two tiles side by side in grid mode.
        state.setCols(2);
        // Only the board turns its tiles.
        state.setCheckerRotate90(checkerboard); // the turned relief
        ImageTilerDialog dialog(&state);
        HostSessions sessions;
        QVERIFY(showWithSessions(dialog, sessions));
        FilamentUsagePanel *panel = dialog.filamentUsagePanel();
        QVERIFY(panel);

        // A base thick enough for labels and pockets everywhere.
        PrintFiles::Colours colours;
        // A 2 mm base, thick enough for labels and pockets.
        colours.baseMm = 2.0;
        colours.layerMm = 0.2;
        colours.levels = 25;
        colours.filaments = {{"Black", "#101010", 1, 1.24}, {"White", "#F0F0F0", 10, 1.24}};
        // The same relief, filaments and layers the export builds from these colours.
        panel->setRelief(FilamentEstimate::reliefOf(image, colours),
                         FilamentEstimate::spoolsOf(colours.filaments),
                         FilamentEstimate::layersOf(colours));
        // Live recesses follow the model, so later option changes reach the panel.
        panel->setRecesses(FilamentEstimate::liveRecesses(&state));
        QTRY_VERIFY(panel->isReady());
        const GridLayout::CutPlan plan = state.cutPlan();
        // The cut must be valid; its tiles give the names.
        QVERIFY(plan.ok);
        QCOMPARE(plan.rotated, checkerboard);
        QStringList names;
        // Tiles are named 1, 2 and onward in the CSV text.
        for (int i = 0; i < plan.tiles.size(); ++i)
            names << QString::number(i + 1);
        // Built fresh from the model each call, so it always reflects the current options.
        const auto exported = [&] {
            return FilamentEstimate::csvText(
                FilamentEstimate::estimate(TileExportSettings(state), plan, colours, {}), names);
        };
        // Adds every tile's volume of filament 0, the bottom colour, which labels and pockets cut
        // into.
        const auto bottomMm3 = [](const FilamentUsage::Usage &usage) {
            double sum = 0;
            for (const FilamentUsage::TileUsage &tile : usage.tiles)
                sum += tile.volumeMm3[0];
            return sum;
        };
        const QByteArray plain = exported();
        // The panel's CSV must match the export byte for byte.
        QTRY_COMPARE(FilamentEstimate::csvText(panel->usage(), names), plain);
        const double plainBottom = bottomMm3(panel->usage());

        // The options change while the box shows: it follows them.
        state.setUndersideLabels(labels);
        state.setMountingPockets(UndersidePocket::Kind(pockets));
        const QByteArray backs = exported();
        QTRY_COMPARE(FilamentEstimate::csvText(panel->usage(), names), backs);
        // Only when something is cut must the figures change.
        if (labels || pockets != int(UndersidePocket::Kind::None)) {
            QVERIFY(backs != plain);
            // Cuts in the back remove bottom filament.
            QVERIFY(bottomMm3(panel->usage()) < plainBottom);
            // The tiles stay, what is cut into them changes: the box follows that too.
            state.setLabelDepthMm(0.6);
            state.setPocketDiameterMm(8);
            const QByteArray deeper = exported();
            QVERIFY(deeper != backs);
            QTRY_COMPARE(FilamentEstimate::csvText(panel->usage(), names), deeper);
        }
        // The filament above the base keeps all it had.
        const FilamentUsage::Usage live = panel->usage();
        state.setUndersideLabels(false);
        state.setMountingPockets(UndersidePocket::Kind::None);
        // Clearing the options restores the baseline figures.
        QTRY_COMPARE(FilamentEstimate::csvText(panel->usage(), names), plain);
        // Filament 1 sits above the base, so its volume does not change.
        for (size_t i = 0; i < live.tiles.size(); ++i)
            QCOMPARE(live.tiles[i].volumeMm3[1], panel->usage().tiles[i].volumeMm3[1]);
    }
};


// A desktop-sized offscreen screen (the platform's default is 800 x 600), so that the sizing
// is checked where users meet it.
int main(int argc, char **argv)
{
    // The XXXXXX is replaced by a unique suffix; the file exists until main returns, so the
    // platform can read it.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("tst_dialog_screen_XXXXXX.json")));
    // write returns −1 on failure; flush makes the content reach disk before the platform reads
    // the file.
    if (!file.open()
        || file.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920,
                          "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96,
                          "dpr": 1}]})")
               < 0
        || !file.flush()) {
        // Without the file the offscreen screen would not be the desktop size the checks assume.
        qWarning("cannot write the screen configuration");
        return 1;
    }
    const QString config = file.fileName();
    // Set before QApplication exists, because the platform plugin is chosen when QApplication is
    // constructed.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
    QApplication app(argc, argv);
    TestDialog test;
    // Records the source directory for QFINDTESTDATA, as QTEST_MAIN would.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dialog.moc"
