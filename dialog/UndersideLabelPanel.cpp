/*
 * Builds the controls for the tiles' backs and keeps them in step with the ImageTilerState model
 * in both directions. Each control calls its setter on the model directly. The model's
 * printFilesChanged and splitModeChanged signals, and any new relief base, rerun showModel, which
 * refills the controls under signal blockers, rebuilds tooltips and notes, and ends in
 * showPlacement. The preview computes its placement from the same model and emits placementChanged
 * after each recompute, so showPlacement reads its notes and key layout again once they are
 * current. The relief base is held here as reliefBaseMm, where 0 means unknown, and passed on to
 * the preview.
 */
#include "dialog/UndersideLabelPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dialog/UndersidePreviewWidget.h"
#include "state/ImageTilerState.h"

namespace {

// Material kept over a label's recess.
constexpr double LabelClearanceMm = 0.3;

// Millimetre spin box with one decimal and a 0.1 step, for the pocket diameter and depth; the
// range is set before any value, so showModel's later setValue calls are clamped to it.
QDoubleSpinBox *millimetres(QWidget *parent, const char *name, double minimum, double maximum)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(minimum, maximum);
    spin->setDecimals(1);
    spin->setSingleStep(0.1);
    spin->setSuffix(QStringLiteral(" mm"));
    return spin;
}

} // namespace

// Lays the controls out in three rows and fills them from the model. It wires them up only when a
// model exists; without one, the label check box and the pocket kind and seam key combos stay
// disabled as showModel leaves them.
UndersideLabelPanel::UndersideLabelPanel(ImageTilerState *model, QWidget *parent)
    : QWidget(parent)
    , state(model)
{
    setObjectName(QStringLiteral("undersideLabelPanel"));
    // Compact: two options to a row, and the notes beside the picture of a tile's back, so
    // that the print files fit a 1000-pixel screen with everything on.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // Labels: on or off, and their depth.
    auto *labelRow = new QHBoxLayout;
    undersideLabelsCheck = new QCheckBox(QStringLiteral("Label the tiles' backs"), this);
    undersideLabelsCheck->setObjectName(QStringLiteral("undersideLabelsCheck"));
    undersideLabelsCheck->setToolTip(
        QStringLiteral("Each tile's name as on the diagram and an arrow to the top are debossed "
                       "into its bottom face, mirrored so they read with the tile turned over. "
                       "Thin tiles get a shallower label or none; the export names them."));
    auto *depthLabel = new QLabel(QStringLiteral("Depth:"), this);
    labelDepthSpin = new QDoubleSpinBox(this);
    labelDepthSpin->setObjectName(QStringLiteral("labelDepthSpin"));
    labelDepthSpin->setRange(ImageTilerState::kMinLabelDepthMm, ImageTilerState::kMaxLabelDepthMm);
    labelDepthSpin->setDecimals(2);
    labelDepthSpin->setSingleStep(0.1);
    labelDepthSpin->setSuffix(QStringLiteral(" mm"));
    labelDepthSpin->setToolTip(QStringLiteral("How deep the label goes into the tile's back."));
    depthLabel->setBuddy(labelDepthSpin);
    labelRow->addWidget(undersideLabelsCheck);
    labelRow->addSpacing(12);
    labelRow->addWidget(depthLabel);
    labelRow->addWidget(labelDepthSpin);
    labelRow->addStretch();

    // Mounting pockets: the kind and count, then size and depth.
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    auto *pocketLabel = new QLabel(QStringLiteral("Mounting pockets:"), this);
    pocketsCombo = new QComboBox(this);
    pocketsCombo->setObjectName(QStringLiteral("pocketsCombo"));
    // Each entry carries its enum value as item data; showModel finds the entry by that data and
    // the lambdas below cast it back, so the entry order does not matter.
    pocketsCombo->addItem(QStringLiteral("None"), int(UndersidePocket::Kind::None));
    pocketsCombo->addItem(QStringLiteral("Magnet pockets"), int(UndersidePocket::Kind::Magnet));
    pocketsCombo->addItem(QStringLiteral("Keyhole slots (screws)"),
                          int(UndersidePocket::Kind::Keyhole));
    pocketsCombo->setToolTip(
        QStringLiteral("Round pockets for magnets, or keyhole slots to hang the tile on screws, "
                       "cut into each tile's back where the relief leaves enough material over "
                       "them. Tiles that cannot take them are named in the export's summary."));
    pocketLabel->setBuddy(pocketsCombo);
    pocketCountCombo = new QComboBox(this);
    pocketCountCombo->setObjectName(QStringLiteral("pocketCountCombo"));
    // The data is the pocket count itself, matched against pockets.layout in showModel and passed
    // unchanged to setPocketCount.
    pocketCountCombo->addItem(QStringLiteral("4 (corners)"), 4);
    pocketCountCombo->addItem(QStringLiteral("2 (top corners)"), 2);
    pocketCountCombo->addItem(QStringLiteral("1 (middle)"), 1);
    pocketCountCombo->setToolTip(QStringLiteral("Pockets per tile; small tiles get one in the "
                                                "middle."));

    pocketSizeRow = new QWidget(this);
    auto *sizeRow = new QHBoxLayout(pocketSizeRow);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    auto *diameterLabel = new QLabel(QStringLiteral("Diameter:"), pocketSizeRow);
    pocketDiameterSpin = millimetres(pocketSizeRow, "pocketDiameterSpin",
                                     UndersidePocket::kMinDiameterMm,
                                     UndersidePocket::kMaxDiameterMm);
    diameterLabel->setBuddy(pocketDiameterSpin);
    auto *pocketDepthLabel = new QLabel(QStringLiteral("Depth:"), pocketSizeRow);
    pocketDepthSpin = millimetres(pocketSizeRow, "pocketDepthSpin", UndersidePocket::kMinDepthMm,
                                  UndersidePocket::kMaxDepthMm);
    pocketDepthLabel->setBuddy(pocketDepthSpin);
    sizeRow->addWidget(diameterLabel);
    sizeRow->addWidget(pocketDiameterSpin);
    sizeRow->addSpacing(6);
    sizeRow->addWidget(pocketDepthLabel);
    sizeRow->addWidget(pocketDepthSpin);
    sizeRow->addStretch();

    auto *keysLabel = new QLabel(QStringLiteral("Seam keys:"), this);
    seamKeysCombo = new QComboBox(this);
    seamKeysCombo->setObjectName(QStringLiteral("seamKeysCombo"));
    seamKeysCombo->addItem(QStringLiteral("Off"), int(SeamKeys::Shape::None));
    seamKeysCombo->addItem(QStringLiteral("Straight key"), int(SeamKeys::Shape::Straight));
    seamKeysCombo->addItem(QStringLiteral("Butterfly key"), int(SeamKeys::Shape::Butterfly));
    keysLabel->setBuddy(seamKeysCombo);

    grid->addWidget(pocketLabel, 0, 0);
    grid->addWidget(pocketsCombo, 0, 1);
    grid->addWidget(pocketCountCombo, 0, 2);
    grid->addWidget(pocketSizeRow, 1, 1, 1, 2);
    grid->setColumnStretch(3, 1);
    // The keys' row sits beside the picture, its combo in line with the pockets' above.
    keysLabel->setMinimumWidth(pocketLabel->sizeHint().width());
    auto *keysRow = new QHBoxLayout;
    keysRow->addWidget(keysLabel);
    keysRow->addWidget(seamKeysCombo);
    keysRow->addStretch();

    // The keys, and what cannot be made and why, beside the picture of a tile's back.
    const auto hint = [this](const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    };
    labelHint = hint("labelHint");
    pocketHint = hint("pocketHint");
    keyHint = hint("keyHint");
    placementHint = hint("placementHint");
    undersidePreview = new UndersidePreviewWidget(state, this);
    undersidePreview->setMinimumSize(120, 90);
    undersidePreview->setMaximumSize(200, 140);
    auto *notes = new QVBoxLayout;
    notes->setContentsMargins(0, 0, 0, 0);
    notes->addLayout(keysRow);
    notes->addWidget(labelHint);
    notes->addWidget(pocketHint);
    notes->addWidget(keyHint);
    notes->addWidget(placementHint);
    notes->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->addLayout(notes, 1);
    bottom->addWidget(undersidePreview, 0, Qt::AlignTop);

    layout->addLayout(labelRow);
    layout->addLayout(grid);
    layout->addLayout(bottom);

    // This first fill runs before any connection exists, so it writes nothing back to the model.
    showModel();
    if (!state)
        return;
    connect(state, &ImageTilerState::printFilesChanged, this, &UndersideLabelPanel::showModel);
    connect(state, &ImageTilerState::splitModeChanged, this, &UndersideLabelPanel::showModel);
    // The preview recomputes on a deferred timer, so its key layout and notes have to be read
    // again here once they match the model, and not only at the end of showModel.
    connect(undersidePreview, &UndersidePreviewWidget::placementChanged, this,
            &UndersideLabelPanel::showPlacement);
    connect(undersideLabelsCheck, &QCheckBox::toggled, state,
            &ImageTilerState::setUndersideLabels);
    connect(labelDepthSpin, &QDoubleSpinBox::valueChanged, state,
            &ImageTilerState::setLabelDepthMm);
    connect(pocketsCombo, &QComboBox::currentIndexChanged, this, [this] {
        state->setMountingPockets(UndersidePocket::Kind(pocketsCombo->currentData().toInt()));
    });
    connect(pocketCountCombo, &QComboBox::currentIndexChanged, this,
            [this] { state->setPocketCount(pocketCountCombo->currentData().toInt()); });
    connect(pocketDiameterSpin, &QDoubleSpinBox::valueChanged, state,
            &ImageTilerState::setPocketDiameterMm);
    connect(pocketDepthSpin, &QDoubleSpinBox::valueChanged, state,
            &ImageTilerState::setPocketDepthMm);
    connect(seamKeysCombo, &QComboBox::currentIndexChanged, this, [this] {
        state->setSeamKeys(SeamKeys::Shape(seamKeysCombo->currentData().toInt()));
    });
}

void UndersideLabelPanel::setRelief(std::shared_ptr<const std::vector<uint16_t>> levels,
                                    int width, int height, double baseMm, double layerMm)
{
    // A zero, negative or non-finite base becomes 0, the unknown value, which keysRefusal,
    // showPlacement and the label suggestion treat as not known.
    reliefBaseMm = std::isfinite(baseMm) && baseMm > 0 ? baseMm : 0;
    undersidePreview->setRelief(std::move(levels), width, height, reliefBaseMm, layerMm);
    showModel();
}

void UndersideLabelPanel::setBaseMm(double baseMm)
{
    // The base is normalised before the comparison, so a NaN arriving while the base is already
    // unknown counts as no change and causes no refresh.
    baseMm = std::isfinite(baseMm) && baseMm > 0 ? baseMm : 0;
    if (baseMm == reliefBaseMm)
        return;
    reliefBaseMm = baseMm;
    undersidePreview->setBaseMm(reliefBaseMm);
    showModel();
}

// Reads the property through Qt's meta-object system, so any QObject with a baseMm property will
// do. All connections from an earlier source to this panel are dropped first, so only one source
// drives the base. When the property has a notify signal, that signal is tied to
// readFollowedBaseMm; otherwise the base is read only once, here.
void UndersideLabelPanel::followBaseMm(QObject *settings)
{
    if (!settings)
        return;
    const QMetaObject *meta = settings->metaObject();
    const int index = meta->indexOfProperty("baseMm");
    // A source without baseMm is ignored, and an earlier source stays followed.
    if (index < 0)
        return;
    if (baseSource)
        disconnect(baseSource, nullptr, this, nullptr);
    baseSource = settings;
    baseProperty = meta->property(index);
    if (baseProperty.hasNotifySignal())
        connect(settings, baseProperty.notifySignal(), this,
                metaObject()->method(metaObject()->indexOfSlot("readFollowedBaseMm()")));
    readFollowedBaseMm();
}

// baseSource is a QPointer, so once the followed object is destroyed it reads as null and nothing
// changes. A value that does not convert to a double is also ignored, because ok stays false.
void UndersideLabelPanel::readFollowedBaseMm()
{
    bool ok = false;
    const double mm = baseSource ? baseProperty.read(baseSource).toDouble(&ok) : 0.0;
    if (ok)
        setBaseMm(mm);
}

bool UndersideLabelPanel::keysStandAlone() const
{
    return state && state->splitMode() == ImageTilerState::SplitMode::Checkerboard;
}

// Returns empty unless keys are asked for, the split is not a checkerboard and the base is known.
// In that case it returns the refusal SeamKeys::sizeFor gives for that shape and base.
QString UndersideLabelPanel::keysRefusal() const
{
    // The export then goes on without keys and says why, as here; a checkerboard's tiles
    // simply get none, and an unknown base is the export's to judge.
    if (!state || state->seamKeys() == SeamKeys::Shape::None || keysStandAlone()
        || !(reliefBaseMm > 0))
        return {};
    return SeamKeys::sizeFor(state->seamKeys(), reliefBaseMm).refusal;
}

// Refills every control from the model, then the tooltips and notes that depend on it, then the
// placement notes. With no model it shows labels off, a 0.4 mm depth, default pocket settings and
// no keys.
void UndersideLabelPanel::showModel()
{
    const bool on = state && state->undersideLabels();
    const double depth = state ? state->labelDepthMm() : 0.4;
    const UndersidePocket::Settings pockets =
        state ? state->pocketSettings() : UndersidePocket::Settings();
    const bool pocketsOn = pockets.kind != UndersidePocket::Kind::None;
    {
        // The blockers stop these setters from firing the connections above, which would write
        // each value straight back into the model and make it emit its change signals again.
        const QSignalBlocker blockCheck(undersideLabelsCheck);
        const QSignalBlocker blockSpin(labelDepthSpin);
        const QSignalBlocker blockKind(pocketsCombo);
        const QSignalBlocker blockCount(pocketCountCombo);
        const QSignalBlocker blockDiameter(pocketDiameterSpin);
        const QSignalBlocker blockDepth(pocketDepthSpin);
        const QSignalBlocker blockKeys(seamKeysCombo);
        undersideLabelsCheck->setChecked(on);
        labelDepthSpin->setValue(depth);
        // findData gives -1 for a value with no entry; std::max then falls back to the first entry
        // instead of leaving the combo empty.
        pocketsCombo->setCurrentIndex(std::max(0, pocketsCombo->findData(int(pockets.kind))));
        pocketCountCombo->setCurrentIndex(
            std::max(0, pocketCountCombo->findData(int(pockets.layout))));
        pocketDiameterSpin->setValue(pockets.diameterMm);
        pocketDepthSpin->setValue(pockets.depthMm);
        seamKeysCombo->setCurrentIndex(
            std::max(0, seamKeysCombo->findData(int(state ? state->seamKeys()
                                                           : SeamKeys::Shape::None))));
    }
    undersideLabelsCheck->setEnabled(state != nullptr);
    pocketsCombo->setEnabled(state != nullptr);
    labelDepthSpin->setEnabled(on);
    // What each option needs is in its tooltip; the notes beside the picture say only what
    // cannot be made, and suggest labels where the relief's base alone is thick enough for a
    // full-depth one.
    const QString labelNeeds =
        QStringLiteral("Labels need %1 mm of relief; thinner tiles get a shallower label or none.")
            .arg(depth + LabelClearanceMm, 0, 'f', 1);
    labelDepthSpin->setToolTip(QStringLiteral("How deep the label goes. ") + labelNeeds);
    // The label is suggested only while labels are off and the base reaches 0.4 mm plus the
    // clearance, that is 0.7 mm. The 1e-9 lets a base of exactly 0.7 pass despite rounding in the
    // sum. An unknown base, 0, never qualifies.
    const bool suggest = !on && reliefBaseMm >= 0.4 + LabelClearanceMm - 1e-9;
    labelHint->setVisible(suggest);
    labelHint->setText(QStringLiteral("Suggested: the relief's base is %1 mm thick, enough for "
                                      "a label on every tile.")
                           .arg(reliefBaseMm, 0, 'f', 1));
    // The count and size matter only with pockets on, so they are hidden, not just disabled, when
    // the kind is None.
    pocketCountCombo->setVisible(pocketsOn);
    pocketSizeRow->setVisible(pocketsOn);
    const bool keyhole = pockets.kind == UndersidePocket::Kind::Keyhole;
    const QString pocketNeeds =
        QStringLiteral("%1 need %2 mm of relief over them; tiles thinner there get none.")
            .arg(keyhole ? QStringLiteral("Keyhole slots") : QStringLiteral("Pockets"))
            .arg(UndersidePocket::neededMm(pockets), 0, 'f', 1);
    pocketDiameterSpin->setToolTip(
        (keyhole ? QStringLiteral("The hole for the screw head; the slot runs up from it. ")
                 : QStringLiteral("The magnet pocket's diameter. "))
        + pocketNeeds);
    pocketDepthSpin->setToolTip(pocketNeeds);
    const QString refused = pocketsOn ? UndersidePocket::refusal(pockets) : QString();
    pocketHint->setVisible(!refused.isEmpty());
    pocketHint->setText(QStringLiteral("Cannot make these pockets: %1.").arg(refused));

    const bool keysOn = state && state->seamKeys() != SeamKeys::Shape::None;
    // For a checkerboard the combo is disabled and its tooltip says why; the stored shape is kept
    // and still shown in the combo.
    seamKeysCombo->setEnabled(state != nullptr && !keysStandAlone());
    seamKeysCombo->setToolTip(
        keysStandAlone()
            ? QStringLiteral("Checkerboard tiles stand alone: seam keys join the tiles of a grid "
                             "or manual cut.")
            : QStringLiteral("Slots cut into the backs of both tiles at every inner seam, and a "
                             "key piece (a file of its own, printed flat) pressed in across the "
                             "seam. A straight key lines the tiles up; a butterfly key, narrow "
                             "at the seam, also holds them together. Keys are sized from the "
                             "relief's base: half of it deep, for a base of at least %1 mm.")
                  .arg(SeamKeys::kMinBaseMm, 0, 'f', 1));

    // The picture shows only while something is drawn on it. showPlacement must run after this
    // line, because it reads the preview's notes only while the preview is visible in the panel.
    undersidePreview->setVisible(on || pocketsOn || keysOn);
    showPlacement();
}

void UndersideLabelPanel::showPlacement()
{
    // isVisibleTo(this) asks whether the preview would show along with the panel, so the notes
    // stay current even while the panel itself is hidden.
    const QStringList notes = undersidePreview->isVisibleTo(this) ? undersidePreview->notes()
                                                                  : QStringList();
    placementHint->setText(QStringLiteral("First tile: ") + notes.join(QLatin1Char(' ')));
    placementHint->setVisible(!notes.isEmpty());

    // The keys: why there are none, or how many of which size, and the seams that lost some.
    const bool keysOn = state && state->seamKeys() != SeamKeys::Shape::None;
    const SeamKeys::Layout &keys = undersidePreview->seamKeys();
    QString text;
    // The cases are checked in order. Keys off or a checkerboard gives no note; next comes a
    // refusal for this base; next an unknown base. The preview's layout is used only when it was
    // made for the current shape, because the preview recomputes after the model changes. In any
    // other case the text stays empty and the note is hidden.
    if (!keysOn || keysStandAlone()) {
        text.clear();
    } else if (const QString refused = keysRefusal(); !refused.isEmpty()) {
        text = refused;
    } else if (!(reliefBaseMm > 0)) {
        text = QStringLiteral("Seam keys are sized from the relief's base when exporting.");
    } else if (keys.ok && keys.shape == state->seamKeys()) {
        text = keyCountText(keys);
    } else if (!keys.refusal.isEmpty()) {
        text = QStringLiteral("No seam keys: %1").arg(keys.refusal);
    }
    keyHint->setText(text);
    keyHint->setToolTip(keysOn && keys.ok ? keys.notes().join(QLatin1Char('\n')) : QString());
    keyHint->setVisible(!text.isEmpty());
}

// A layout with no inner seams, and one with seams but no keys, each get their own message.
// Otherwise there is one part per size that has keys, followed by the losses. For example, counts
// {12, 0} give "12 keys, 24 × 12 × 2 mm", and the unused size is skipped.
QString UndersideLabelPanel::keyCountText(const SeamKeys::Layout &keys)
{
    if (keys.seams.empty())
        return QStringLiteral("No seam keys: the cut has no inner seams.");
    if (keys.keys.empty())
        return QStringLiteral("No seam keys: no seam has room for one.");
    // "12 keys, 24 × 12 × 2 mm", a part per size (the seams' gaps can differ).
    const std::vector<int> counts = keys.countBySize();
    QStringList parts;
    for (size_t i = 0; i < keys.sizes.size() && i < counts.size(); ++i) {
        if (counts[i] == 0)
            continue;
        const SeamKeys::Size &size = keys.sizes[i];
        // Three significant digits with 'g' drop trailing zeros, so 24.0 prints as 24 and 1.5 as
        // 1.5.
        const auto mm = [](double v) { return QString::number(v, 'g', 3); };
        parts << QStringLiteral("%1 %2, %3 × %4 × %5 mm")
                     .arg(counts[i])
                     .arg(counts[i] == 1 ? QStringLiteral("key") : QStringLiteral("keys"))
                     .arg(mm(size.lengthMm()), mm(size.widthMm), mm(size.depthMm));
    }
    // Keys that holes or thin relief moved or left off, counted (the tooltip says where).
    int leftOff = 0;
    // A seam that placed more keys than it wanted counts as zero rather than a negative. For
    // example, seams wanting 3 and 4 keys that placed 2 and 4 give 1 left off; with one key
    // shifted as well, the text ends " (1 left off, 1 moved for holes or thin relief)".
    for (const SeamKeys::Seam &seam : keys.seams)
        leftOff += std::max(0, seam.wanted - seam.placed);
    const auto moved = std::count_if(keys.keys.begin(), keys.keys.end(),
                                     [](const SeamKeys::Key &k) { return k.shiftMm != 0; });
    QStringList changes;
    if (leftOff > 0)
        changes << QStringLiteral("%1 left off").arg(leftOff);
    if (moved > 0)
        changes << QStringLiteral("%1 moved").arg(moved);
    QString text = parts.join(QStringLiteral("; "));
    if (!changes.isEmpty())
        text += QStringLiteral(" (%1 for holes or thin relief)")
                    .arg(changes.join(QStringLiteral(", ")));
    return text;
}
