/*
 * Builds a panel with one check box per options session, each followed by a form of editors made
 * from the Qt properties of that session's settings object. setSessions stores the list, rebuilds
 * every block and signals that the active set changed, and activeSessions reads the check boxes
 * back. Edits go straight into the settings object through writeSetting, which emits
 * settingsEdited and returns the value the object kept, so number boxes can show a value the
 * setter clamped. Unchecking a session disables its editors but leaves its values as they are.
 */
#include "host/CapabilityPanelWidget.h"

#include "host/IOptionsSession.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace {

// The label of a setting: the settings class may name it with Q_CLASSINFO("label:<property>",
// "..."); otherwise it is made from the property name ("outputFolder" -> "Output folder",
// "baseMm" -> "Base"; its box shows the unit).
QString labelFor(const QMetaObject *meta, const char *propertyName)
{
    // The key is "label:" plus the exact property name, so a label given for another spelling is
    // not found.
    const int info = meta->indexOfClassInfo(QByteArray("label:") + propertyName);
    if (info >= 0)
        return QString::fromUtf8(meta->classInfo(info).value());

    QString name = QString::fromLatin1(propertyName);
    // The size check keeps a property named just "Mm" whole instead of chopping it to an empty
    // label.
    if (name.endsWith(QLatin1String("Mm")) && name.size() > 2)
        name.chop(2);
    QString label;
    // Each capital starts a new word in lower case, so "maxDPI" becomes "Max d p i".
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (i == 0)
            label += c.toUpper();
        else if (c.isUpper())
            label += QLatin1Char(' ') + c.toLower();
        else
            label += c;
    }
    return label;
}

} // namespace

// One block per session: a check box that makes the session active and, below it, an editor
// for every property of the session's settings object.
struct CapabilityPanelWidget::Entry
{
    // The panel does not own the session; rebuild deletes the widgets and this struct, never the
    // session.
    IOptionsSession *session = nullptr;
    // The box is a child of the panel and owns the check box and the editors, so deleting it
    // deletes both.
    QWidget *box = nullptr;
    QCheckBox *check = nullptr;
    QWidget *editors = nullptr;
};

CapabilityPanelWidget::CapabilityPanelWidget(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
}

// Deletes only the Entry structs; their boxes are child widgets and go with this widget.
CapabilityPanelWidget::~CapabilityPanelWidget()
{
    qDeleteAll(m_entries);
}

void CapabilityPanelWidget::setSessions(const QList<IOptionsSession *> &sessions)
{
    // Null sessions are kept in the list that sessions() returns, but rebuild gives them no block.
    m_sessions = sessions;
    rebuild();
    // Emitted even if nothing changed, because every rebuilt block starts checked.
    emit activeSessionsChanged();
}

QList<IOptionsSession *> CapabilityPanelWidget::sessions() const
{
    return m_sessions;
}

QList<IOptionsSession *> CapabilityPanelWidget::activeSessions() const
{
    QList<IOptionsSession *> active;
    // The result follows the order of the non-null sessions as they were given.
    for (const Entry *e : m_entries) {
        if (e->check && e->check->isChecked())
            active.append(e->session);
    }
    return active;
}

void CapabilityPanelWidget::setSessionActive(IOptionsSession *session, bool active)
{
    for (Entry *e : m_entries) {
        // Does not stop at the first match, so a session listed twice has all its boxes set.
        // setChecked emits toggled only on a real change, which then emits activeSessionsChanged.
        if (e->session == session && e->check)
            e->check->setChecked(active);
    }
}

void CapabilityPanelWidget::rebuild()
{
    // The boxes go first: after qDeleteAll the Entry pointers to them are gone and the widgets
    // would stay on screen.
    for (Entry *e : m_entries)
        delete e->box; // the session's widgets go with their box
    qDeleteAll(m_entries);
    m_entries.clear();

    for (IOptionsSession *s : m_sessions) {
        if (!s)
            continue;
        auto *e = new Entry;
        e->session = s;
        e->box = new QWidget(this);
        // Object names are built from the id, so two sessions with the same id get the same names.
        e->box->setObjectName(QStringLiteral("sessionBox_") + s->id());
        auto *boxLayout = new QVBoxLayout(e->box);
        boxLayout->setContentsMargins(0, 0, 0, 0);

        const QString label = s->displayName().isEmpty() ? s->id() : s->displayName();
        e->check = new QCheckBox(label, e->box);
        e->check->setObjectName(QStringLiteral("session_") + s->id());
        // Every session starts active, whatever was checked before the rebuild.
        e->check->setChecked(true);
        boxLayout->addWidget(e->check);

        e->editors = new QWidget(e->box);
        e->editors->setObjectName(QStringLiteral("sessionEditors_") + s->id());
        auto *form = new QFormLayout(e->editors);
        form->setContentsMargins(20, 0, 0, 4);
        // A long label puts its field on the next line rather than squeezing it.
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        if (QObject *settings = s->settingsObject())
            addEditors(settings, form);
        boxLayout->addWidget(e->editors);
        // A session without a settings object, or whose properties have no editor type, shows only
        // its check box.
        if (form->rowCount() == 0)
            e->editors->hide();

        QWidget *editors = e->editors;
        // The editors start enabled to match the initial check, and the connection ends when
        // either widget is deleted.
        connect(e->check, &QCheckBox::toggled, editors, &QWidget::setEnabled);
        connect(e->check, &QCheckBox::toggled, this,
                &CapabilityPanelWidget::activeSessionsChanged);
        m_layout->addWidget(e->box);
        m_entries.append(e);
    }
}

void CapabilityPanelWidget::addEditors(QObject *settings, QFormLayout *form)
{
    const QMetaObject *meta = settings->metaObject();
    // Only the settings' own properties; QObject's objectName is not a setting.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // DESIGNABLE false lets a settings class keep a property out of the panel.
        if (!property.isReadable() || !property.isWritable() || !property.isDesignable())
            continue;
        // The name points into the class's meta-object data, so the lambdas below keep the raw
        // pointer instead of a copy.
        const char *name = property.name();
        const QString objectName = QString::fromLatin1(name);
        const QVariant value = property.read(settings);
        QWidget *editor = nullptr;

        switch (property.userType()) {
        case QMetaType::QString: {
            auto *line = new QLineEdit(value.toString(), form->parentWidget());
            line->setObjectName(objectName);
            line->setMinimumWidth(line->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 24);
            // textEdited fires only for typing, so the setText of the Browse button does not write
            // the setting a second time.
            connect(line, &QLineEdit::textEdited, this, [this, settings, name](const QString &t) {
                writeSetting(settings, name, t);
            });
            editor = line;
            if (objectName == QLatin1String("outputFolder")) {
                // A folder is easier picked than typed.
                auto *row = new QWidget(form->parentWidget());
                auto *h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                // The line edit moves into the row, and the row becomes the form's field in its
                // place.
                line->setParent(row);
                h->addWidget(line, 1);
                auto *browse = new QPushButton(tr("Browse..."), row);
                browse->setObjectName(objectName + QStringLiteral("Browse"));
                // Keeps Enter in an enclosing dialog from opening the folder picker.
                browse->setAutoDefault(false);
                h->addWidget(browse);
                connect(browse, &QPushButton::clicked, this, [this, settings, name, line] {
                    const QString dir = QFileDialog::getExistingDirectory(
                        this, tr("Output Folder"), line->text());
                    // A cancelled dialog returns an empty string, which leaves both the text and
                    // the setting unchanged.
                    if (dir.isEmpty())
                        return;
                    line->setText(dir);
                    writeSetting(settings, name, dir);
                });
                editor = row;
            }
            break;
        }
        case QMetaType::Bool: {
            auto *check = new QCheckBox(form->parentWidget());
            check->setObjectName(objectName);
            check->setChecked(value.toBool());
            connect(check, &QCheckBox::toggled, this, [this, settings, name](bool on) {
                writeSetting(settings, name, on);
            });
            editor = check;
            break;
        }
        case QMetaType::Int: {
            auto *spin = new QSpinBox(form->parentWidget());
            spin->setObjectName(objectName);
            // A stored value outside this range is shown clamped to it by setValue.
            spin->setRange(-1000000, 1000000);
            spin->setValue(value.toInt());
            connect(spin, &QSpinBox::valueChanged, this, [this, settings, name, spin](int v) {
                const QVariant stored = writeSetting(settings, name, v);
                // If the setter clamps 150 to 100, writeSetting returns 100 and the box is set
                // back to it.
                if (stored.toInt() != v) {
                    // Without the blocker, the corrected value would be written again and
                    // settingsEdited emitted twice.
                    const QSignalBlocker block(spin);
                    spin->setValue(stored.toInt()); // the settings clamped it
                }
            });
            editor = spin;
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            auto *spin = new QDoubleSpinBox(form->parentWidget());
            spin->setObjectName(objectName);
            // Lengths read as the main window shows them: "0.60 mm" (the settings class may
            // ask for more decimals with Q_CLASSINFO("decimals:<property>", "3")).
            const int info = meta->indexOfClassInfo(QByteArray("decimals:") + name);
            // For example "baseMm" gets 2 decimals and " mm", "scale" gets 3 decimals and no
            // suffix, and a "decimals:" class info overrides both counts.
            const bool length = objectName.endsWith(QLatin1String("Mm"));
            spin->setDecimals(info >= 0 ? QByteArray(meta->classInfo(info).value()).toInt()
                                        : (length ? 2 : 3));
            if (length)
                spin->setSuffix(QStringLiteral(" mm"));
            // The step stays 0.01 whatever number of decimals was chosen.
            spin->setSingleStep(0.01);
            spin->setRange(-1000000.0, 1000000.0);
            spin->setValue(value.toDouble());
            connect(spin, &QDoubleSpinBox::valueChanged, this,
                    [this, settings, name, spin](double v) {
                        const QVariant stored = writeSetting(settings, name, v);
                        if (!qFuzzyCompare(stored.toDouble(), v)) {
                            const QSignalBlocker block(spin);
                            spin->setValue(stored.toDouble());
                        }
                    });
            editor = spin;
            break;
        }
        default:
            break; // no editor for other types
        }
        // Properties of other types add no row; a form left with none is hidden by rebuild.
        if (editor)
            form->addRow(labelFor(meta, name), editor);
    }
}

QVariant CapabilityPanelWidget::writeSetting(QObject *settings, const char *name,
                                            const QVariant &value)
{
    // The write goes through the property's setter, which may adjust or refuse the value; reading
    // it back returns what the object holds. settingsEdited is emitted for every write either way.
    settings->setProperty(name, value);
    emit settingsEdited();
    return settings->property(name);
}
