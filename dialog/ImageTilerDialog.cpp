#include "dialog/ImageTilerDialog.h"

#include "dialog/BedFitPanel.h"
#include "dialog/FilamentPanel.h"
#include "dialog/FilamentUsagePanel.h"
#include "dialog/FocusOrder.h"
#include "dialog/WheelGuard.h"
#include "host/CapabilityPanelWidget.h"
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
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

const char kGeometryKey[] = "ImageTilerDialog/geom";
const char kSettingsOrg[] = "Brindlecote";
const char kSettingsApp[] = "Grandloom";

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
        const QSignalBlocker blocker(squareTileCheck);
        squareTileCheck->setChecked(isSquareTile(overall));
    }
    overallWidthSpin->setValue(overall.width());
    overallHeightSpin->setValue(overall.height());
    const QSizeF piece = state->pieceSizeMm();
    pieceWidthSpin->setValue(piece.width());
    pieceHeightSpin->setValue(piece.height());
    rowsSpin->setValue(state->rows());
    colsSpin->setValue(state->cols());
    switch (state->splitMode()) {
    case ImageTilerState::SplitMode::ByPieceSize:
        pieceSizeRadio->setChecked(true);
        break;
    case ImageTilerState::SplitMode::Checkerboard:
        checkerboardRadio->setChecked(true);
        break;
    default:
        gridCountRadio->setChecked(true);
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
    if (tileBorderCheck) {
        tileBorderCheck->setVisible(hasBorder);
        // Not silent: the box's handler writes the result back into the model.
        tileBorderCheck->setChecked(hasBorder && state && state->checkerBordersEnabled());
    }
    updateFinalSizeLabel();
    if (bedPanel)
        bedPanel->setHostBorderMm(hasBorder ? double(borderWidthMm) : 0.0);
    if (filamentUsage)
        filamentUsage->setHostBorder(hasBorder, double(borderWidthMm), double(borderHeightMm));
}

void ImageTilerDialog::setSessions(QList<IOptionsSession *> sessions)
{
    if (panel)
        panel->setSessions(sessions);
    WheelGuard::install(this); // the sessions' own controls
    if (isVisible())
        applyTabOrder();
}

void ImageTilerDialog::setFilamentFallback(const QList<Filament> &filaments, int levels)
{
    if (filamentPanel)
        filamentPanel->setFallback(filaments, levels);
}

void ImageTilerDialog::setHostProjectName(const QString &name)
{
    hostProjectName = name;
}

void ImageTilerDialog::applyTabOrder()
{
    // Tab follows the window as it reads: the settings column, the preview column, the
    // buttons; the session panel's controls sit in the settings column.
    FocusOrder::applyVisualOrder(
        this, {leftScroll, nullptr, findChild<QDialogButtonBox *>(QStringLiteral("buttons"))});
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
    fitLeftColumnWidth();
    sizeToImageAspectRight();
    geometryRestored = true;
    applyTabOrder();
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

    const auto *scroll = findChild<QScrollArea *>();
    const int leftW = scroll ? scroll->sizeHint().width() : 280;
    const int leftH = scroll && scroll->widget() ? scroll->widget()->sizeHint().height() : 0;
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
    const int capH = std::min(inner.height(), 768);
    const int roomH = capH - m.bottom() - m.top() - buttonHeight - 8;
    const int roomW = inner.width() - 10 - m.right() - m.left() - leftWidth;

    const double w = std::max(imageSize.width(), 1);
    const double h = std::max(imageSize.height(), 1);
    const double rw = std::max(roomW, 1);
    const double rh = std::max(roomH, 1);
    double s = std::min(rh / h, 1.0);
    if (s * w > rw)
        s = std::min(rw / w, s);
    const int pw = int(std::round(w * s));
    const int ph = int(std::round(h * s));

    const int width = std::min(m.left() + m.right() + pw + leftWidth + 10, inner.width());
    const int contentH = std::max({ph, leftHeight, 1});
    const int height = std::min(contentH + m.bottom() + m.top() + 8 + buttonHeight, capH);
    const QPoint centre = inner.center();
    return QRect(centre.x() - width / 2, centre.y() - height / 2, width, height);
}
