#include "splitter/ManualSplitDialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "splitter/SplitCanvasWidget.h"

ManualSplitDialog::ManualSplitDialog(ImageTilerState *state_, QWidget *parent)
    : QDialog(parent)
    , state(state_)
{
    setObjectName(QStringLiteral("ManualSplitDialog"));
    setWindowTitle(QStringLiteral("Manual Split"));
    setModal(true);
    setSizeGripEnabled(true);
    buildUi();
    hookState();
}

ManualSplitDialog::~ManualSplitDialog() = default;

void ManualSplitDialog::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    canvas = new SplitCanvasWidget(state, this);
    canvas->setObjectName(QStringLiteral("canvas"));
    layout->addWidget(canvas, 1);

    topBottomBox = new QCheckBox(QStringLiteral("Vertical Mirror (top-bottom)"), canvas);
    topBottomBox->setObjectName(QStringLiteral("topBottomBox"));
    leftRightBox = new QCheckBox(QStringLiteral("Horizontal Mirror (left-right)"), canvas);
    leftRightBox->setObjectName(QStringLiteral("leftRightBox"));
    canvas->setMirrorCheckBoxes(topBottomBox, leftRightBox);
    topBottomBox->setToolTip(QStringLiteral("Mirror across the X-axis (affects horizontal lines)"));
    leftRightBox->setToolTip(QStringLiteral("Mirror across the Y-axis (affects vertical lines)"));

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 0);

    // The canvas's own handler has already brought the list in line; these find nothing left
    // to change, but keep each box tied to its axis even without the canvas handler.
    SplitCanvasWidget *c = canvas;
    connect(topBottomBox, &QCheckBox::toggled, c, [c](bool on) {
        if (on)
            c->applyHorizontalMirrorNow();
        else
            c->removeHorizontalMirrorsNow();
    });
    connect(leftRightBox, &QCheckBox::toggled, c, [c](bool on) {
        if (on)
            c->applyVerticalMirrorNow();
        else
            c->removeVerticalMirrorsNow();
    });
}

void ManualSplitDialog::hookState()
{
    if (!state)
        return;
    // What Cancel puts back.
    opened = Opened{state->manualVerticalSplitsPx(), state->manualHorizontalSplitsPx(),
                    state->manualMirrorVertical(), state->manualMirrorHorizontal()};
    topBottomBox->setChecked(state->manualMirrorHorizontal());
    leftRightBox->setChecked(state->manualMirrorVertical());
    connect(state, &ImageTilerState::manualMirrorChanged, this, &ManualSplitDialog::resyncMirrors);
}

void ManualSplitDialog::resyncMirrors()
{
    if (!state)
        return;
    // A box that already shows its flag was the one clicked, and its edit has done the
    // mirroring. A flag changed elsewhere brings its box along and mirrors its own axis only:
    // the lines of the other axis are never touched.
    const bool horizontalChanged = topBottomBox->isChecked() != state->manualMirrorHorizontal();
    const bool verticalChanged = leftRightBox->isChecked() != state->manualMirrorVertical();
    const QSignalBlocker blockTopBottom(topBottomBox);
    const QSignalBlocker blockLeftRight(leftRightBox);
    topBottomBox->setChecked(state->manualMirrorHorizontal());
    leftRightBox->setChecked(state->manualMirrorVertical());
    if (!canvas)
        return;
    if (horizontalChanged) {
        if (state->manualMirrorHorizontal())
            canvas->applyHorizontalMirrorNow();
        else
            canvas->removeHorizontalMirrorsNow();
    }
    if (verticalChanged) {
        if (state->manualMirrorVertical())
            canvas->applyVerticalMirrorNow();
        else
            canvas->removeVerticalMirrorsNow();
    }
}

void ManualSplitDialog::reject()
{
    // Cancel (also Escape and the window's close button) leaves the lines and the mirror
    // settings as they were when the editor opened. The flags go back first, so the lists
    // end exactly as they were.
    if (state) {
        state->setManualMirrorVertical(opened.mirrorVertical);
        state->setManualMirrorHorizontal(opened.mirrorHorizontal);
        state->setManualVerticalSplitsPx(opened.vertical);
        state->setManualHorizontalSplitsPx(opened.horizontal);
    }
    QDialog::reject();
}

void ManualSplitDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!sized) {
        sizeToImageAspect();
        sized = true;
    }
}

ManualSplitDialog::SizingMetrics
ManualSplitDialog::currentMetrics(const QRect &availableGeometry) const
{
    SizingMetrics m;
    m.availableGeometry = availableGeometry;
    if (state && !state->image().isNull())
        m.imageSize = state->image().size();
    if (topBottomBox)
        m.topBottomHint = topBottomBox->sizeHint();
    if (leftRightBox)
        m.leftRightHint = leftRightBox->sizeHint();
    if (QLayout *l = layout()) {
        m.margins = l->contentsMargins();
        if (auto *box = qobject_cast<QBoxLayout *>(l))
            m.spacing = box->spacing();
    }
    m.buttonHeight = buttons ? buttons->sizeHint().height() : 0;
    return m;
}

QRect ManualSplitDialog::geometryForImage(const SizingMetrics &m)
{
    // Canvas margins: the rulers (22) above and left of the image, 8 on its right, and the
    // strip of mirror boxes below it (as SplitCanvasWidget lays them out).
    constexpr int kRuler = 22;
    constexpr int kRight = 8;
    const QRect g = m.availableGeometry.adjusted(40, 40, -40, -40);
    const bool haveImage = m.imageSize.isValid() && !m.imageSize.isEmpty();
    const int iw = haveImage ? std::max(1, m.imageSize.width()) : 1920;
    const int ih = haveImage ? std::max(1, m.imageSize.height()) : 1080;

    const int hc = m.margins.left() + m.margins.right();
    const int vc = m.spacing + m.margins.top() + m.margins.bottom() + m.buttonHeight;
    const int roomW = std::max(1, g.width() - hc);
    const int roomH = std::max(1, g.height() - vc);
    int bottom = SplitCanvasWidget::bottomReserve(roomW, m.topBottomHint, m.leftRightHint);

    const double sx = double(roomW - kRuler - kRight) / iw;
    const double sy = double(roomH - bottom - kRuler) / ih;
    double s = std::min(sx, sy);
    if (s <= 0.05)
        s = 0.05;
    if (s > 1.0)
        s = 1.0;

    const int w = int(std::lround(s * iw));
    const int h = int(std::lround(s * ih));
    // A narrow (portrait) image still gets a canvas wide enough for the boxes in one row
    // when the screen has room for that row; the image is then centred in it.
    int canvasW = std::max(kRuler + w + kRight,
                           SplitCanvasWidget::minimumWidthFor(m.topBottomHint, m.leftRightHint));
    const QSize &a = m.topBottomHint;
    const QSize &b = m.leftRightHint;
    if (a.isValid() && b.isValid()) {
        const int rowW = a.width() + 8 + b.width() + 16;
        if (rowW <= roomW)
            canvasW = std::max(canvasW, rowW);
    }
    bottom = SplitCanvasWidget::bottomReserve(canvasW, m.topBottomHint, m.leftRightHint);

    const int width = std::min(hc + canvasW, std::max(1, g.width()));
    const int height = std::min(vc + kRuler + h + bottom, std::max(1, g.height()));
    const QPoint c = g.center();
    return QRect(c.x() - width / 2, c.y() - height / 2, width, height);
}

void ManualSplitDialog::sizeToImageAspect()
{
    QScreen *screen = nullptr;
    if (QWidget *p = parentWidget()) {
        if (QWindow *handle = p->window()->windowHandle())
            screen = handle->screen();
        if (!screen)
            screen = p->screen();
    }
    if (!screen)
        screen = this->screen();
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return; // nowhere to size against; keep the layout's own size

    setGeometry(geometryForImage(currentMetrics(screen->availableGeometry())));
}

void ManualSplitDialog::onMirrorH(bool on)
{
    if (state)
        state->setManualMirrorHorizontal(on);
    if (on && canvas)
        canvas->applyHorizontalMirrorNow();
}

void ManualSplitDialog::onMirrorV(bool on)
{
    if (state)
        state->setManualMirrorVertical(on);
    if (on && canvas)
        canvas->applyVerticalMirrorNow();
}
