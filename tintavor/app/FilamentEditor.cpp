/*
 * Editable list of filaments, one row per filament with a colour button, a name, a start level, a
 * density and a remove button, plus Add, From Image and a red problem label. `setFilaments`
 * replaces the list and level count and calls `rebuild`, which recreates every row and wires its
 * edits straight into `m_filaments`. Row edits call `edited`, which validates the whole list with
 * `Filaments::validate` and emits `filamentsEdited` only when it passes. Adding, removing or
 * recolouring rebuilds the rows. From Image only emits `resetRequested`, leaving it to the
 * receiver to call `setFilaments`.
 */
#include "FilamentEditor.h"

#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QIcon swatch(const QString &color)
{
    // A 16 x 16 icon: a transparent pixmap filled by a rectangle in the filament colour with a
    // dark grey outline.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(60, 60, 60));
    painter.setBrush(QColor(color));
    painter.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

} // namespace

FilamentEditor::FilamentEditor(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rowsWidget = new QWidget(this);
    rowsWidget->setObjectName(QStringLiteral("rowsWidget"));
    // Holds only the filament rows, so `rebuild` can empty it without touching the buttons or the
    // label.
    m_rows = new QVBoxLayout(rowsWidget);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    layout->addWidget(rowsWidget);

    auto *buttons = new QHBoxLayout;
    addButton = new QPushButton(tr("Add"), this);
    addButton->setObjectName(QStringLiteral("addButton"));
    defaultsButton = new QPushButton(tr("From Image"), this);
    defaultsButton->setObjectName(QStringLiteral("defaultsButton"));
    defaultsButton->setToolTip(tr("Four filaments spread over the image's levels"));
    buttons->addWidget(addButton);
    buttons->addWidget(defaultsButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    problemLabel = new QLabel(this);
    problemLabel->setObjectName(QStringLiteral("problemLabel"));
    problemLabel->setWordWrap(true);
    problemLabel->setStyleSheet(QStringLiteral("color: #b00020;"));
    problemLabel->hide();
    layout->addWidget(problemLabel);

    connect(addButton, &QPushButton::clicked, this, &FilamentEditor::addFilament);
    // No state changes here; the receiver of `resetRequested` supplies the new list.
    connect(defaultsButton, &QPushButton::clicked, this, &FilamentEditor::resetRequested);
}

void FilamentEditor::setFilaments(const QList<Filament> &filaments, int levels)
{
    m_filaments = filaments;
    // At least one level, e.g. 0 becomes 1, so the level spin boxes always have a non-empty range.
    m_levels = std::max(1, levels);
    rebuild();
}

QString FilamentEditor::problem() const
{
    QString error;
    // An empty string means the list is valid.
    return Filaments::validate(m_filaments, m_levels, &error) ? QString() : error;
}

void FilamentEditor::rebuild()
{
    // Deleting each row widget also deletes its child controls and with them their connections, so
    // old lambdas stop firing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget(); // the row widgets are owned by this editor alone
        delete item;
    }
    for (int i = 0; i < m_filaments.size(); ++i) {
        const Filament &f = m_filaments[i];
        auto *row = new QWidget(rowsWidget);
        row->setObjectName(QStringLiteral("filamentRow%1").arg(i));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto *colorButton = new QToolButton(row);
        colorButton->setObjectName(QStringLiteral("colorButton"));
        colorButton->setIcon(swatch(f.color));
        colorButton->setToolTip(tr("%1 - click to choose the colour").arg(f.color));
        auto *nameEdit = new QLineEdit(f.name, row);
        nameEdit->setObjectName(QStringLiteral("nameEdit"));
        auto *levelSpin = new QSpinBox(row);
        levelSpin->setObjectName(QStringLiteral("levelSpin"));
        // The upper bound grows to the stored start level so that an out-of-range value is shown
        // rather than clamped: with 4 levels and a start of 6 the range is 1 to 6.
        levelSpin->setRange(1, std::max(m_levels, f.startLevel));
        levelSpin->setValue(f.startLevel);
        levelSpin->setPrefix(tr("from "));
        // Without keyboard tracking, typing fires `valueChanged` only when editing finishes, not
        // on every keystroke.
        levelSpin->setKeyboardTracking(false);
        levelSpin->setEnabled(i > 0); // the first filament always starts at the base
        levelSpin->setToolTip(tr("First level printed in this filament"));
        auto *densitySpin = new QDoubleSpinBox(row);
        densitySpin->setObjectName(QStringLiteral("densitySpin"));
        densitySpin->setRange(Filaments::MinDensity, Filaments::MaxDensity);
        densitySpin->setDecimals(2);
        densitySpin->setSingleStep(0.01);
        densitySpin->setSuffix(tr(" g/cm³"));
        // Values are set before the connections below, so filling in a row does not trigger
        // `edited`.
        densitySpin->setValue(f.densityGcm3);
        densitySpin->setKeyboardTracking(false);
        densitySpin->setToolTip(tr("Density of this filament (PLA 1.24, PETG 1.27, ABS 1.04): "
                                   "turns its volume into grams"));
        auto *removeButton = new QToolButton(row);
        removeButton->setObjectName(QStringLiteral("removeButton"));
        removeButton->setText(QStringLiteral("\u2212"));
        removeButton->setToolTip(tr("Remove this filament"));
        removeButton->setEnabled(m_filaments.size() > 1);
        h->addWidget(colorButton);
        h->addWidget(nameEdit, 1);
        h->addWidget(levelSpin);
        h->addWidget(densitySpin);
        h->addWidget(removeButton);
        m_rows->addWidget(row);

        // Each lambda captures its row index; the `i < size` guards keep a stale index from
        // reaching past the list.
        connect(colorButton, &QToolButton::clicked, this, [this, i] { pickColor(i); });
        connect(nameEdit, &QLineEdit::editingFinished, this, [this, i, nameEdit] {
            // Names are compared trimmed, so adding only surrounding spaces emits nothing.
            if (i < m_filaments.size() && m_filaments[i].name != nameEdit->text().trimmed()) {
                m_filaments[i].name = nameEdit->text().trimmed();
                edited();
            }
        });
        connect(densitySpin, &QDoubleSpinBox::valueChanged, this, [this, i](double value) {
            if (i < m_filaments.size() && m_filaments[i].densityGcm3 != value) {
                m_filaments[i].densityGcm3 = value;
                edited();
            }
        });
        connect(levelSpin, &QSpinBox::valueChanged, this, [this, i](int value) {
            if (i < m_filaments.size() && m_filaments[i].startLevel != value) {
                m_filaments[i].startLevel = value;
                edited();
            }
        });
        connect(removeButton, &QToolButton::clicked, this, [this, i] {
            if (i < m_filaments.size() && m_filaments.size() > 1) {
                m_filaments.removeAt(i);
                // When the first filament is removed, the next one becomes first and is forced to
                // start at level 1, matching its disabled spin box.
                if (i == 0)
                    m_filaments[0].startLevel = 1;
                // Deleting the row that sent the click must wait until the click is over.
                QMetaObject::invokeMethod(this, [this] { rebuild(); edited(); },
                                          Qt::QueuedConnection);
            }
        });
    }
    // Same check as `edited`, but a rebuild only shows the problem and does not emit.
    const QString reason = problem();
    problemLabel->setText(reason);
    problemLabel->setVisible(!reason.isEmpty());
    // Add is enabled only below the maximum count and while the last filament starts below the top
    // level, so a new one can start one level higher: with 4 levels and the last starting at 3,
    // the new one starts at 4.
    addButton->setEnabled(m_filaments.size() < Filaments::MaxCount
                          && (m_filaments.isEmpty() || m_filaments.last().startLevel < m_levels));
}

void FilamentEditor::edited()
{
    const QString reason = problem();
    problemLabel->setText(reason);
    problemLabel->setVisible(!reason.isEmpty());
    // Invalid edits stay in `m_filaments` and are shown in the label, but listeners only ever
    // receive a valid list.
    if (reason.isEmpty())
        emit filamentsEdited(m_filaments);
}

void FilamentEditor::addFilament()
{
    Filament f;
    f.name = tr("Filament %1").arg(m_filaments.size() + 1);
    f.color = QStringLiteral("#FFFFFF");
    // One level above the last filament, capped at `m_levels`.
    f.startLevel = m_filaments.isEmpty() ? 1 : std::min(m_levels, m_filaments.last().startLevel + 1);
    m_filaments.append(f);
    rebuild();
    edited();
}

void FilamentEditor::pickColor(int row)
{
    if (row >= m_filaments.size())
        return;
    // The dialog is modal; cancelling it returns an invalid colour, which leaves the filament
    // unchanged.
    const QColor chosen = QColorDialog::getColor(QColor(m_filaments[row].color), this,
                                                 tr("Colour of %1").arg(m_filaments[row].name));
    if (!chosen.isValid())
        return;
    // Stored as uppercase `#RRGGBB`.
    m_filaments[row].color = chosen.name(QColor::HexRgb).toUpper();
    rebuild();
    edited();
}
