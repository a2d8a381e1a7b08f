/*
 * Puts one shared event filter, a child of `root` named "wheelGuard", on every spin box and combo
 * box below `root`. A dynamic property marks each guarded control, so later calls skip it and
 * reuse the same filter.
 */
#include "dialog/WheelGuard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace {

class Filter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel) {
            auto *widget = qobject_cast<QWidget *>(watched);
            // Only an unfocused widget's wheel is stopped here; returning true keeps the control
            // from acting on it, while focused controls and all other events pass through
            // unchanged.
            if (widget && !widget->hasFocus()) {
                // Ignored, so the application hands the wheel to the parent instead.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

namespace WheelGuard {

void install(QWidget *root)
{
    if (!root)
        return;
    static const char kGuarded[] = "grandloomWheelGuarded";
    // Only direct children are searched, which finds the filter an earlier call made, so each root
    // keeps a single filter.
    auto *filter = root->findChild<Filter *>(QStringLiteral("wheelGuard"),
                                             Qt::FindDirectChildrenOnly);
    if (!filter) {
        filter = new Filter(root);
        filter->setObjectName(QStringLiteral("wheelGuard"));
    }
    QList<QWidget *> controls;
    for (QAbstractSpinBox *box : root->findChildren<QAbstractSpinBox *>())
        controls.append(box);
    for (QComboBox *box : root->findChildren<QComboBox *>())
        controls.append(box);
    for (QWidget *control : controls) {
        if (control->property(kGuarded).toBool())
            continue;
        // The mark is set before the filter goes in, so a second install() never installs it twice
        // on a control that recursive findChildren finds again.
        control->setProperty(kGuarded, true);
        // The wheel neither focuses the control nor, unfocused, changes it.
        if (control->focusPolicy() == Qt::WheelFocus)
            control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(filter);
    }
}

} // namespace WheelGuard
