/*
 * Edits the project's filament list as a table of cell widgets over a working copy, rows.
 * showModel fills rows from the model's own list, or from the fallback when the model's list is
 * empty, and then rebuilds the table. Each cell edit changes rows, then edited validates it
 * against the relief's level count. Only a valid list is written to the model, and the pushing
 * flag keeps that write's change signal from rebuilding the table under the widget that caused it.
 * Row count changes and colour picks rebuild the table through a queued call, because the clicked
 * button lives in the table.
 */
#include "dialog/FilamentPanel.h"

#include <QColor>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QDoubleSpinBox>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "dialog/WheelGuard.h"
#include "state/ImageTilerState.h"

namespace {

// Column indices of the table. ColumnCount comes last, so it equals the number of columns and
// sizes both the table and the width loop.
enum Column { ColourColumn, NameColumn, LevelColumn, DensityColumn, RemoveColumn, ColumnCount };

// A colour square as the button's icon (no style sheet: one would restyle the whole
// dialog's combo boxes).
void paintSwatch(QPushButton *button, const QString &color)
{
    QPixmap swatch(18, 18);
    swatch.fill(QColor(color));
    QPainter painter(&swatch);
    painter.setPen(button->palette().color(QPalette::Mid));
    // The rectangle is shrunk by one pixel so the outline falls inside the 18×18 pixmap.
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    painter.end();
    button->setIcon(QIcon(swatch));
    button->setToolTip(color);
}

} // namespace

FilamentPanel::FilamentPanel(ImageTilerState *tilerState, QWidget *parent)
    : QGroupBox(QStringLiteral("Filaments (bottom to top)"), parent), state(tilerState)
{
    setObjectName(QStringLiteral("filamentPanel"));
    auto *layout = new QVBoxLayout(this);
    filamentTable = new QTableWidget(0, ColumnCount, this);
    filamentTable->setObjectName(QStringLiteral("filamentTable"));
    filamentTable->setHorizontalHeaderLabels(
        {QStringLiteral("Colour"), QStringLiteral("Name"), QStringLiteral("From level"),
         QStringLiteral("Density"), QString()});
    filamentTable->verticalHeader()->setVisible(false);
    filamentTable->setSelectionMode(QAbstractItemView::NoSelection);
    // Nothing is edited as a table item; every cell holds its own widget.
    filamentTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView *header = filamentTable->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    filamentTable->setToolTip(QStringLiteral("The filament printed from each relief level up; "
                                             "the 3MF files and Swaps.csv swap at these levels."));
    layout->addWidget(filamentTable);

    auto *buttons = new QHBoxLayout;
    addFilamentButton = new QPushButton(QStringLiteral("Add"), this);
    addFilamentButton->setObjectName(QStringLiteral("addFilamentButton"));
    resetFilamentsButton = new QPushButton(QStringLiteral("Use defaults"), this);
    resetFilamentsButton->setObjectName(QStringLiteral("resetFilamentsButton"));
    resetFilamentsButton->setToolTip(QStringLiteral("The host's filaments, or four shades "
                                                    "spread over the relief's levels."));
    buttons->addWidget(addFilamentButton);
    buttons->addWidget(resetFilamentsButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    filamentProblemLabel = new QLabel(this);
    filamentProblemLabel->setObjectName(QStringLiteral("filamentProblemLabel"));
    filamentProblemLabel->setWordWrap(true);
    QPalette warning = filamentProblemLabel->palette();
    // A dark red text colour set through the palette, so no style sheet is needed.
    warning.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    filamentProblemLabel->setPalette(warning);
    filamentProblemLabel->hide();
    layout->addWidget(filamentProblemLabel);

    connect(addFilamentButton, &QPushButton::clicked, this, &FilamentPanel::addFilament);
    connect(resetFilamentsButton, &QPushButton::clicked, this, [this] {
        // An empty list clears the project's own filaments, so showModel falls back to the host's
        // list or the default shades. The direct call below also covers a panel with no model.
        if (state)
            state->setFilaments({});
        showModel();
    });
    if (state)
        connect(state, &ImageTilerState::filamentsChanged, this, &FilamentPanel::showModel);
    showModel();
}

void FilamentPanel::setFallback(const QList<Filament> &filaments, int reliefLevels)
{
    fallback = filaments;
    // Levels never drop below 1, so the level boxes and validation always have a range. For
    // example, 0 relief levels becomes 1.
    levels = std::max(1, reliefLevels);
    showModel();
}

QString FilamentPanel::problem() const
{
    QString error;
    // Validates the shown rows, not the model's list, so the message also covers fallback rows and
    // edits that have not been pushed.
    return Filaments::validate(rows, levels, &error) ? QString() : error;
}

void FilamentPanel::showModel()
{
    // Set only by edited while it writes rows to the model.
    if (pushing)
        return; // our own edit coming back: the table already shows it
    const QList<Filament> own = state ? state->filaments() : QList<Filament>();
    // An empty own list means the project has no list, so the fallback is shown and the first edit
    // pushes it as the project's own.
    rows = own.isEmpty() ? fallback : own;
    rebuild();
}

void FilamentPanel::rebuild()
{
    // Blocks the table's own signals while the cell widgets are replaced. setCellWidget drops the
    // widgets the previous build left in each cell.
    const QSignalBlocker blocker(filamentTable);
    filamentTable->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const Filament &f = rows[i];
        auto *colour = new QPushButton(filamentTable);
        colour->setObjectName(QStringLiteral("filamentColourButton"));
        colour->setFixedWidth(36);
        paintSwatch(colour, f.color);
        connect(colour, &QPushButton::clicked, this, [this, i] { pickColor(i); });
        filamentTable->setCellWidget(i, ColourColumn, colour);

        auto *name = new QLineEdit(f.name, filamentTable);
        name->setObjectName(QStringLiteral("filamentNameEdit"));
        connect(name, &QLineEdit::editingFinished, this, [this, i, name] {
            // The bounds check guards against rows shrinking before the queued rebuild replaces
            // these widgets. The compare skips editingFinished calls, such as a lost focus, that
            // leave the name unchanged.
            if (i < rows.size() && rows[i].name != name->text()) {
                rows[i].name = name->text();
                edited();
            }
        });
        filamentTable->setCellWidget(i, NameColumn, name);

        auto *level = new QSpinBox(filamentTable);
        level->setObjectName(QStringLiteral("filamentLevelSpin"));
        // The upper limit rises to a stored start level above the relief's level count, so the box
        // does not clamp it. For example, 4 levels and a start of 6 give a range of 1 to 6.
        level->setRange(1, std::max(levels, f.startLevel));
        // Set before the connect below, so filling the box does not count as an edit.
        level->setValue(f.startLevel);
        level->setEnabled(i > 0); // the first filament starts at the base
        // The box takes focus by tab or click only, not by the mouse wheel.
        level->setFocusPolicy(Qt::StrongFocus);
        connect(level, &QSpinBox::valueChanged, this, [this, i](int value) {
            if (i < rows.size()) {
                rows[i].startLevel = value;
                edited();
            }
        });
        filamentTable->setCellWidget(i, LevelColumn, level);

        // For the weight in the filament estimate: PLA 1.24, PETG about 1.27, ABS 1.04.
        auto *density = new QDoubleSpinBox(filamentTable);
        density->setObjectName(QStringLiteral("filamentDensitySpin"));
        density->setRange(Filaments::MinDensity, Filaments::MaxDensity);
        density->setDecimals(2);
        density->setSingleStep(0.01);
        density->setSuffix(QStringLiteral(" g/cm\u00b3"));
        density->setValue(f.densityGcm3);
        density->setFocusPolicy(Qt::StrongFocus);
        density->setToolTip(QStringLiteral("The filament's density, for the grams in the "
                                           "filament estimate (PLA 1.24 g/cm\u00b3)."));
        connect(density, &QDoubleSpinBox::valueChanged, this, [this, i](double value) {
            // The compare skips valueChanged calls that leave the stored density as it is.
            if (i < rows.size() && rows[i].densityGcm3 != value) {
                rows[i].densityGcm3 = value;
                edited();
            }
        });
        filamentTable->setCellWidget(i, DensityColumn, density);

        auto *remove = new QToolButton(filamentTable);
        remove->setObjectName(QStringLiteral("removeFilamentButton"));
        remove->setText(QStringLiteral("\u2212"));
        remove->setToolTip(QStringLiteral("Remove this filament"));
        // Matches removeFilament's guard: the last remaining filament cannot be removed.
        remove->setEnabled(rows.size() > 1);
        connect(remove, &QToolButton::clicked, this, [this, i] { removeFilament(i); });
        filamentTable->setCellWidget(i, RemoveColumn, remove);
    }
    // Compact: as tall as its rows, up to six, then it scrolls.
    int height = filamentTable->horizontalHeader()->sizeHint().height() + 2;
    // Header height plus 2 plus up to six row heights. For example, a header of 25 and three rows
    // of 30 give 117.
    for (int i = 0; i < std::min<int>(int(rows.size()), 6); ++i)
        height += filamentTable->rowHeight(i);
    filamentTable->setFixedHeight(height);
    // Wide enough for the names to read whole: the Name column gets what the others leave.
    const QFontMetrics metrics = filamentTable->fontMetrics();
    // The name column is at least as wide as "Light Grey". Each name can widen it up to 1.2 times
    // that width. For example, with a base of 60 px, a 100 px name gives 72.
    int nameWidth = metrics.horizontalAdvance(QStringLiteral("Light Grey"));
    for (const Filament &f : rows)
        nameWidth = std::max(nameWidth,
                             std::min(metrics.horizontalAdvance(f.name), 12 * nameWidth / 10));
    int width = 2 * filamentTable->frameWidth() + nameWidth + metrics.averageCharWidth() * 3;
    for (int c = 0; c < ColumnCount; ++c) {
        if (c == NameColumn)
            continue;
        // Each other column takes the wider of its header hint and its widest cell widget.
        int column = filamentTable->horizontalHeader()->sectionSizeHint(c);
        for (int i = 0; i < filamentTable->rowCount(); ++i) {
            if (const QWidget *cell = filamentTable->cellWidget(i, c))
                column = std::max(column, cell->sizeHint().width());
        }
        width += column;
    }
    // More than six rows scroll, so the scroll bar's width is added.
    if (rows.size() > 6)
        width += filamentTable->verticalScrollBar()->sizeHint().width();
    filamentTable->setMinimumWidth(width);
    addFilamentButton->setEnabled(rows.size() < Filaments::MaxCount);
    // Reset only does something while the project has its own list.
    resetFilamentsButton->setEnabled(state && !state->filaments().isEmpty());
    // An empty list shows no problem text.
    const QString why = rows.isEmpty() ? QString() : problem();
    filamentProblemLabel->setText(why);
    filamentProblemLabel->setVisible(!why.isEmpty());
    // Scrolling the dialog over the table must not change a start level.
    WheelGuard::install(this);
}

void FilamentPanel::edited()
{
    // The problem text updates on every edit, even one that does not reach the model.
    const QString why = problem();
    filamentProblemLabel->setText(why);
    filamentProblemLabel->setVisible(!why.isEmpty());
    if (why.isEmpty() && state) {
        // Suppresses showModel while the model reports this list back, which would otherwise
        // rebuild the table mid-handler.
        pushing = true;
        state->setFilaments(rows);
        pushing = false;
    }
    // The first valid push makes the list the project's own, so reset becomes available.
    resetFilamentsButton->setEnabled(state && !state->filaments().isEmpty());
}

void FilamentPanel::addFilament()
{
    Filament f;
    // The default name numbers the new row. For example, three rows give "Filament 4".
    f.name = QStringLiteral("Filament %1").arg(rows.size() + 1);
    f.color = QStringLiteral("#808080");
    // Starts one level above the last row, capped at the level count. For example, with 4 levels
    // and a last start of 4 it stays 4. An empty list starts at 1.
    f.startLevel = rows.isEmpty() ? 1 : std::min(levels, rows.last().startLevel + 1);
    rows.append(f);
    // Queued, so edited below runs first against the new rows and the table is rebuilt afterwards.
    rebuildLater();
    edited();
}

void FilamentPanel::removeFilament(int row)
{
    if (row < 0 || row >= rows.size() || rows.size() <= 1)
        return;
    rows.removeAt(row);
    // The row that becomes first always starts at level 1, since the first filament prints from
    // the base.
    if (!rows.isEmpty())
        rows.first().startLevel = 1;
    rebuildLater();
    edited();
}

void FilamentPanel::pickColor(int row)
{
    if (row < 0 || row >= rows.size())
        return;
    const QColor chosen = QColorDialog::getColor(QColor(rows[row].color), this,
                                                 QStringLiteral("Filament colour"));
    // An invalid colour, as on cancel, leaves the row unchanged.
    if (!chosen.isValid())
        return;
    // Stored as upper-case "#RRGGBB".
    rows[row].color = chosen.name(QColor::HexRgb).toUpper();
    rebuildLater();
    edited();
}

void FilamentPanel::rebuildLater()
{
    // Called from the clicked signal of a button in the table, which the rebuild replaces.
    QMetaObject::invokeMethod(this, &FilamentPanel::rebuild, Qt::QueuedConnection);
}
