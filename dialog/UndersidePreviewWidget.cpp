/*
 * Draws the first tile of the current cut as seen from below, with its label, mounting pockets and
 * seam key slots placed through UndersideLabel, UndersidePocket and SeamKeys from the model's
 * settings and the host's relief. Model signals, setRelief and setBaseMm all go through schedule,
 * which folds a burst of changes into one deferred recompute. recompute reruns place, repaints and
 * emits placementChanged, so the panel can read notes() and the key layout. place stores its
 * results in members that paintEvent and notes() only read.
 */
#include "dialog/UndersidePreviewWidget.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "state/ImageTilerState.h"

namespace {

// Cells of about this size: enough to place things as the export does, cheap to redo.
constexpr double PreviewPitchMm = 0.5;

} // namespace

// Each of the listed model signals schedules a recompute; the first placement runs directly so the
// widget starts with one.
UndersidePreviewWidget::UndersidePreviewWidget(ImageTilerState *model, QWidget *parent)
    : QWidget(parent)
    , state(model)
{
    setObjectName(QStringLiteral("undersidePreview"));
    setToolTip(QStringLiteral("The first tile's back, turned over: its label, mounting pockets "
                              "and seam key slots where the export puts them."));
    if (state) {
        for (auto signal : {&ImageTilerState::printFilesChanged, &ImageTilerState::imageChanged,
                            &ImageTilerState::overallSizeMmChanged,
                            &ImageTilerState::pieceSizeMmChanged,
                            &ImageTilerState::rowsColsChanged, &ImageTilerState::splitModeChanged,
                            &ImageTilerState::detailMmChanged, &ImageTilerState::manualSplitsChanged,
                            &ImageTilerState::checkerboardChanged})
            connect(state, signal, this, &UndersidePreviewWidget::schedule);
        // The gaps between tiles decide where the seams' keys go.
        connect(state, &ImageTilerState::tileSpacingXChanged, this,
                &UndersidePreviewWidget::schedule);
        connect(state, &ImageTilerState::tileSpacingYChanged, this,
                &UndersidePreviewWidget::schedule);
        connect(state, &ImageTilerState::destructiveSpacingChanged, this,
                &UndersidePreviewWidget::schedule);
    }
    recompute();
}

QSize UndersidePreviewWidget::sizeHint() const
{
    return {160, 110};
}

void UndersidePreviewWidget::setRelief(std::shared_ptr<const std::vector<uint16_t>> levels,
                                       int width, int height, double baseMm, double layerMm)
{
    // Levels whose count is not width × height are dropped and the relief becomes unknown, so
    // place never indexes past them; the base and layer heights are kept either way.
    const bool usable = levels && width > 0 && height > 0
        && levels->size() == size_t(width) * size_t(height);
    m_levels = usable ? std::move(levels) : nullptr;
    m_width = usable ? width : 0;
    m_height = usable ? height : 0;
    m_baseMm = baseMm;
    m_layerMm = layerMm;
    schedule();
}

void UndersidePreviewWidget::setBaseMm(double baseMm)
{
    if (baseMm == m_baseMm)
        return;
    m_baseMm = baseMm;
    schedule();
}

void UndersidePreviewWidget::schedule()
{
    // A recompute already queued will see this change too, so later calls return here. The flag is
    // cleared before recompute, so changes made during it queue another. With this widget as the
    // timer's context, a pending call is dropped if the widget is destroyed.
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        m_queued = false;
        recompute();
    });
}

QStringList UndersidePreviewWidget::notes() const
{
    QStringList notes;
    // A reason is reported only for an option that is on and was not placed; an empty reason adds
    // nothing.
    if (state && state->undersideLabels() && !m_label.placed && !m_label.reason.isEmpty())
        notes << QStringLiteral("No label: ") + m_label.reason;
    if (state && state->mountingPockets() != UndersidePocket::Kind::None && !m_pockets.placed
        && !m_pockets.reason.isEmpty())
        notes << QStringLiteral("No pockets: ") + m_pockets.reason;
    return notes;
}

void UndersidePreviewWidget::recompute()
{
    place();
    update();
    emit placementChanged();
}

// Every result is reset first, so an early return leaves nothing from an earlier cut to draw or
// report.
void UndersidePreviewWidget::place()
{
    m_label = {};
    m_pockets = {};
    m_keys = {};
    m_slots.clear();
    m_name.clear();
    m_fromRelief = false;
    m_w = m_h = 0;
    // Nothing to place while all are off (the picture is hidden then).
    if (!state
        || (!state->undersideLabels() && state->mountingPockets() == UndersidePocket::Kind::None
            && state->seamKeys() == SeamKeys::Shape::None)) {
        return;
    }
    const GridLayout::CutPlan plan = state->cutPlan();
    // The keys of the whole cut (their slots must meet the neighbours'), sized from the
    // relief's base; without it they are not known yet.
    if (state->seamKeys() != SeamKeys::Shape::None) {
        // The relief goes to the key placement only when it covers the whole cut image pixel for
        // pixel; otherwise keys are placed without it.
        const bool wholeRelief = m_levels && m_width == plan.cutImageSizePx.width()
            && m_height == plan.cutImageSizePx.height();
        SeamKeys::ImageRelief image;
        if (wholeRelief) {
            image.width = m_width;
            image.height = m_height;
            image.levels = m_levels->data();
            image.baseMm = m_baseMm;
            image.layerMm = m_layerMm;
        }
        // With an unknown base only the shape is recorded, and slots are taken only from a layout
        // marked ok.
        if (m_baseMm > 0)
            m_keys = SeamKeys::place(state->seamKeys(), plan, m_baseMm,
                                     wholeRelief ? &image : nullptr);
        else
            m_keys.shape = state->seamKeys();
        if (m_keys.ok)
            m_slots = m_keys.slotsOf(0);
    }
    if (plan.tiles.isEmpty()) {
        return;
    }
    const GridLayout::TileInfo &tile = plan.tiles.front();
    // For example, a grid tile at row 0, column 0 is named "R1C1"; a checkerboard's first tile is
    // "1".
    m_name = plan.kind == GridLayout::CutKind::Checkerboard
        ? QStringLiteral("1")
        : QStringLiteral("R%1C%2").arg(tile.row + 1).arg(tile.col + 1);
    m_x0 = tile.xOffsetMm;
    m_y0 = tile.yOffsetMm;
    m_w = tile.sizeMm.width();
    m_h = tile.sizeMm.height();
    if (!(m_w > 0) || !(m_h > 0)) {
        return;
    }

    // The tile's relief in cells of about half a millimetre, each as thin as its thinnest
    // pixel; a tile thick everywhere when the host's relief is not known.
    const int cw = std::max(1, int(std::lround(m_w / PreviewPitchMm)));
    const int ch = std::max(1, int(std::lround(m_h / PreviewPitchMm)));
    std::vector<uint16_t> cells(size_t(cw) * size_t(ch), uint16_t(1));
    UndersideLabel::Relief relief;
    relief.width = cw;
    relief.height = ch;
    relief.xOffsetMm = m_x0;
    relief.yOffsetMm = m_y0;
    relief.pitchXmm = m_w / cw;
    relief.pitchYmm = m_h / ch;
    const QRect px = tile.sourceRectPx;
    // The relief is used only for an unrotated plan whose tile rectangle lies inside the levels;
    // otherwise level 1 with a 100 mm base stands.
    if (m_levels && !plan.rotated && px.isValid() && px.right() < m_width
        && px.bottom() < m_height && px.left() >= 0 && px.top() >= 0) {
        // Each cell starts at the largest level and keeps the minimum of the pixels that fall in
        // it.
        std::fill(cells.begin(), cells.end(), uint16_t(0xffff));
        const uint16_t *levels = m_levels->data();
        for (int y = 0; y < px.height(); ++y) {
            // A pixel maps to cell y·ch/height, computed in 64 bits. For example, pixel 299 of 300
            // into 120 cells gives 119.6, truncated to 119; std::min keeps the result inside the
            // last cell.
            const int cy = std::min(ch - 1, int(int64_t(y) * ch / px.height()));
            const uint16_t *row = levels + size_t(px.top() + y) * size_t(m_width) + size_t(px.left());
            uint16_t *out = cells.data() + size_t(cy) * size_t(cw);
            for (int x = 0; x < px.width(); ++x) {
                uint16_t &c = out[std::min(cw - 1, int(int64_t(x) * cw / px.width()))];
                c = std::min(c, row[x]);
            }
        }
        relief.baseMm = m_baseMm;
        relief.layerMm = m_layerMm;
        m_fromRelief = true;
    } else {
        relief.baseMm = 100; // thick everywhere
        relief.layerMm = 0.1;
    }
    relief.levels = cells.data();

    // As the export does: the slots first, the pockets clear of them, the label clear of both.
    std::vector<UndersideLabel::KeepOut> keepOut;
    if (m_keys.ok)
        keepOut = m_keys.keepOut(0);
    if (state->mountingPockets() != UndersidePocket::Kind::None)
        m_pockets = UndersidePocket::place(state->pocketSettings(), relief, keepOut);
    if (state->undersideLabels()) {
        UndersideLabel::Settings s;
        s.depthMm = state->labelDepthMm();
        const std::vector<UndersideLabel::KeepOut> pockets = m_pockets.keepOut();
        keepOut.insert(keepOut.end(), pockets.begin(), pockets.end());
        m_label = UndersideLabel::place(m_name, relief, s, keepOut);
    }
}

// Fits the tile into the widget with a 4-pixel margin, keeping its aspect ratio, and mirrors both
// axes so the tile reads as turned over.
void UndersidePreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().window());
    const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
    if (!(m_w > 0) || !(m_h > 0)) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("No tile to show"));
        return;
    }
    if (area.height() < 8)
        return;
    const double scale = std::min(area.width() / m_w, area.height() / m_h);
    const QSizeF size(m_w * scale, m_h * scale);
    const QRectF tileRect(area.center().x() - size.width() / 2,
                          area.center().y() - size.height() / 2, size.width(), size.height());
    // Seen from below: the picture's left is on the right.
    const auto map = [&](double x, double y) {
        return QPointF(tileRect.right() - (x - m_x0) * scale,
                       tileRect.bottom() - (y - m_y0) * scale);
    };
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(QColor(0xd9, 0xd4, 0xc7));
    p.drawRect(tileRect);

    const QColor recess(0x5a, 0x55, 0x4c);
    p.setPen(Qt::NoPen);
    p.setBrush(recess);
    if (m_label.placed) {
        for (int r = 0; r < m_label.rows; ++r) {
            for (int c = 0; c < m_label.cols; ++c) {
                if (!m_label.recessed(c, r))
                    continue;
                const double x = m_label.leftMm + c * m_label.dotMm;
                const double y = m_label.topMm - r * m_label.dotMm;
                // The flipped mapping swaps the rectangle's corners; normalized() puts them back
                // in order so the dot draws.
                p.drawRect(QRectF(map(x, y), map(x + m_label.dotMm, y - m_label.dotMm)).normalized());
            }
        }
    }
    for (const SeamKeys::Slot &slot : m_slots) {
        if (slot.outline.empty())
            continue;
        QPainterPath path;
        path.moveTo(map(slot.outline[0][0], slot.outline[0][1]));
        for (const auto &q : slot.outline)
            path.lineTo(map(q[0], q[1]));
        path.closeSubpath();
        p.drawPath(path);
    }
    for (const UndersidePocket::Pocket &pocket : m_pockets.pockets) {
        // The upper outline, when present, is drawn dashed and unfilled before the opening's
        // outline is filled.
        for (const auto *outline : {&pocket.recess.upper, &pocket.recess.outline}) {
            if (outline->empty())
                continue;
            QPainterPath path;
            path.moveTo(map((*outline)[0][0], (*outline)[0][1]));
            for (const auto &q : *outline)
                path.lineTo(map(q[0], q[1]));
            path.closeSubpath();
            // A keyhole's chamber, above the lip, dashed around its opening.
            const bool chamber = outline == &pocket.recess.upper;
            p.setPen(chamber ? QPen(recess, 1, Qt::DashLine) : Qt::NoPen);
            p.setBrush(chamber ? Qt::NoBrush : QBrush(recess));
            p.drawPath(path);
        }
    }
}
