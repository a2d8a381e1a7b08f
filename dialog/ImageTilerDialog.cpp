#include "dialog/ImageTilerDialog.h"

#include "dialog/BedFitPanel.h"
#include "dialog/CheckerboardGroup.h"
#include "dialog/FilamentPanel.h"
#include "dialog/FilamentUsagePanel.h"
#include "dialog/FocusOrder.h"
#include "dialog/ImagePreviewWidget.h"
#include "dialog/ModeGroup.h"
#include "dialog/OutputGroup.h"
#include "dialog/PrintFilesGroup.h"
#include "dialog/SizeGroups.h"
#include "dialog/SettingsColumns.h"
#include "dialog/WheelGuard.h"
#include "host/CapabilityPanelWidget.h"
#include "host/IOptionsSession.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

const char kGeometryKey[] = "ImageTilerDialog/geom";
const char kSettingsOrg[] = "Brindlecote";
const char kSettingsApp[] = "Grandloom";
/// Height the dialog's content takes at least, where the screen has it: room for the preview.
constexpr int kPreferredPreviewHeight = 560;

} // namespace

ImageTilerDialog::ImageTilerDialog(ImageTilerState *tilerState, QWidget *parent)
    : QDialog(parent)
    , state(tilerState)
{
    setObjectName(QStringLiteral("ImageTilerDialog"));
    setWindowTitle(QStringLiteral("Grandloom - Tiled Images"));

    buildUi();
    wire();
    refreshEnabled();
    refreshManualCut();
    WheelGuard::install(this);

    if (!state)
        return;
    // Signals stay live: every value goes through its handler exactly as a user edit would,
    // so the loaded size passes the aspect rule and the mode's entry steps run.
    const QSizeF overall = state->overallSizeMm();
    {
        // Square Tile shows the stored tile before the sizes pass the square rule.
        const QSignalBlocker blocker(sizeGroups->squareTileCheck);
        sizeGroups->squareTileCheck->setChecked(isSquareTile(overall));
    }
    sizeGroups->overallWidthSpin->setValue(overall.width());
    sizeGroups->overallHeightSpin->setValue(overall.height());
    const QSizeF piece = state->pieceSizeMm();
    sizeGroups->pieceWidthSpin->setValue(piece.width());
    sizeGroups->pieceHeightSpin->setValue(piece.height());
    sizeGroups->rowsSpin->setValue(state->rows());
    sizeGroups->colsSpin->setValue(state->cols());
    switch (state->splitMode()) {
    case ImageTilerState::SplitMode::ByPieceSize:
        modeGroup->pieceSizeRadio()->setChecked(true);
        break;
    case ImageTilerState::SplitMode::Checkerboard:
        modeGroup->checkerboardRadio()->setChecked(true);
        break;
    default:
        modeGroup->gridCountRadio()->setChecked(true);
        break;
    }
    const QSize px = state->imagePixelSize();
    const QSizeF suggested = state->suggestedOverallSizeMm();
    imageInfoLabel->setText(QStringLiteral("Image: %1 x %2 px | Suggested: %3 x %4 mm")
                                .arg(px.width())
                                .arg(px.height())
                                .arg(QString::number(suggested.width(), 'f', 1),
                                     QString::number(suggested.height(), 'f', 1)));
}

ImageTilerDialog::~ImageTilerDialog() = default;

bool ImageTilerDialog::isSquareTile(const QSizeF &size)
{
    // Square as far as the size boxes (2 decimals) can tell.
    return std::abs(size.width() - size.height()) < 0.005;
}

void ImageTilerDialog::setBorderInfo(bool border, float widthMm, float heightMm)
{
    hasBorder = border;
    borderWidthMm = widthMm;
    borderHeightMm = heightMm;
    if (checkerboardGroup)
        checkerboardGroup->setHostBorder(hasBorder);
    updateFinalSizeLabel();
    const double barMm = hasBorder ? double(borderWidthMm) : 0.0;
    if (bedPanel)
        bedPanel->setHostBorderMm(barMm);
    if (preview)
        preview->setHostBorderMm(barMm);
    if (filamentUsage)
        filamentUsage->setHostBorder(hasBorder, double(borderWidthMm), double(borderHeightMm));
}

void ImageTilerDialog::setSessions(QList<IOptionsSession *> sessions)
{
    if (!panel)
        return;
    outputGroup->setSessions(sessions);
    WheelGuard::install(this); // the sessions' own controls
    // OK follows the project name at once: when sessions are switched on or off (a signal a
    // host's panel may offer) and when an output session's name changes (its property's
    // notify signal); the guard's polling stays as the fallback.
    const QMetaMethod refresh =
        QTimer::staticMetaObject.method(QTimer::staticMetaObject.indexOfSlot("start()"));
    const int switched = panel->metaObject()->indexOfSignal("activeSessionsChanged()");
    if (switched >= 0)
        connect(panel, panel->metaObject()->method(switched), okRefresh, refresh,
                Qt::UniqueConnection);
    for (IOptionsSession *session : std::as_const(sessions)) {
        QObject *settings = session ? session->settingsObject() : nullptr;
        if (!settings)
            continue;
        const QMetaObject *meta = settings->metaObject();
        const int index = meta->indexOfProperty("projectName");
        if (index >= 0 && meta->property(index).hasNotifySignal())
            connect(settings, meta->property(index).notifySignal(), okRefresh, refresh,
                    Qt::UniqueConnection);
    }
    refreshOk();
    if (isVisible())
        applyTabOrder();
}

void ImageTilerDialog::setFilamentFallback(const QList<Filament> &filaments, int levels)
{
    if (printFiles)
        printFiles->filamentPanel()->setFallback(filaments, levels);
}

void ImageTilerDialog::setHostProjectName(const QString &name)
{
    hostProjectName = name;
}

void ImageTilerDialog::applyTabOrder()
{
    // Tab follows the window as it reads: the settings column, the preview column, the
    // buttons; the session panel's controls sit in the settings column.
    QWidget *first = settingsColumns ? settingsColumns->column(0) : leftScroll;
    QWidget *second = settingsColumns ? settingsColumns->column(1) : nullptr;
    FocusOrder::applyVisualOrder(
        this, {first, second, leftScroll, nullptr,
               findChild<QDialogButtonBox *>(QStringLiteral("buttons"))});
}

CapabilityPanelWidget *ImageTilerDialog::sessionPanel() const
{
    return panel;
}

bool ImageTilerDialog::event(QEvent *e)
{
    // Enter must neither press a button nor close the dialog; the focused control has already
    // seen the key (a spin box commits its typed value).
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            e->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

void ImageTilerDialog::closeEvent(QCloseEvent *e)
{
    QSettings settings{QLatin1String(kSettingsOrg), QLatin1String(kSettingsApp)};
    settings.setValue(QLatin1String(kGeometryKey), saveGeometry());
    QDialog::closeEvent(e);
}

void ImageTilerDialog::showEvent(QShowEvent *e)
{
    WheelGuard::install(this);
    QDialog::showEvent(e);
    if (geometryRestored)
        return;
    sizeToImageAspectRight();
    geometryRestored = true;
    applyTabOrder();
    refreshOk();
    const QSettings settings{QLatin1String(kSettingsOrg), QLatin1String(kSettingsApp)};
    if (settings.contains(QLatin1String(kGeometryKey)))
        restoreGeometry(settings.value(QLatin1String(kGeometryKey)).toByteArray());
}

void ImageTilerDialog::accept()
{
    // A cut the export would refuse is not accepted here either; the reason is on show.
    if (state && !currentPlan().ok) {
        refreshCutProblem();
        return;
    }
    QDialog::accept();
}

void ImageTilerDialog::reject()
{
    QDialog::reject();
}

void ImageTilerDialog::sizeToImageAspectRight()
{
    QScreen *scr = screen();
    QWidget *parent = parentWidget();
    if (!scr && parent)
        scr = parent->screen();
    if (!scr && parent && parent->window()->windowHandle())
        scr = parent->window()->windowHandle()->screen();
    if (!scr)
        scr = QGuiApplication::screenAt(QCursor::pos());
    if (!scr)
        scr = QGuiApplication::primaryScreen();
    const QRect avail = scr ? scr->availableGeometry() : QRect(0, 0, 1366, 768);

    chooseSettingsColumns(avail);
    fitLeftColumnWidth();
    const auto *scroll = findChild<QScrollArea *>();
    const int leftW = scroll ? std::max(scroll->sizeHint().width(), scroll->minimumWidth()) : 280;
    // A little more than the settings hint: labels that wrap once the column has its final
    // width must not bring the scroll bar back.
    const int leftH = scroll && scroll->widget() ? scroll->widget()->sizeHint().height() + 16 : 0;
    const auto *box = findChild<QDialogButtonBox *>();
    const int buttonsH = box ? box->sizeHint().height() : 44;
    const QMargins m = layout() ? layout()->contentsMargins() : QMargins(12, 12, 12, 12);

    QSize img(1920, 1080);
    if (state && !state->image().isNull())
        img = state->image().size();

    setGeometry(aspectRightGeometry(avail, leftW, buttonsH, m, img, leftH));
}

QRect ImageTilerDialog::aspectRightGeometry(const QRect &available, int leftWidth,
                                            int buttonHeight, const QMargins &m,
                                            const QSize &imageSize, int leftHeight)
{
    const QRect inner = available.adjusted(24, 24, -24, -24);
    const int roomH = std::max(inner.height() - m.bottom() - m.top() - buttonHeight - 8, 1);
    const int roomW = std::max(inner.width() - 10 - m.right() - m.left() - leftWidth, 1);

    // As tall as the settings need (all of them in view), never less than a comfortable
    // preview, never more than the screen has; the preview then takes the image's aspect at
    // that height, up to the width the screen leaves.
    const int contentH = std::min(roomH, std::max(leftHeight, kPreferredPreviewHeight));
    const double w = std::max(imageSize.width(), 1);
    const double h = std::max(imageSize.height(), 1);
    const int pw = std::clamp(int(std::round(contentH * w / h)), 1, roomW);

    const int width = std::min(m.left() + m.right() + pw + leftWidth + 10, inner.width());
    const int height = contentH + m.bottom() + m.top() + 8 + buttonHeight;
    const QPoint centre = inner.center();
    return QRect(centre.x() - width / 2, centre.y() - height / 2, width, height);
}
