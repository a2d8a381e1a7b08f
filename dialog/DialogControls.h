#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>

/// Small helpers the tiling dialog's groups share: the kinds of boxes they use and setting a
/// control without running its handler.
namespace DialogControls {

/// Millimetre box: 2 decimals, 0.1 to 100000 mm in steps of 1.
inline QDoubleSpinBox *mmSpin(QWidget *parent, const char *name)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setDecimals(2);
    spin->setRange(0.1, 100000.0);
    spin->setSingleStep(1.0);
    spin->setSuffix(QStringLiteral(" mm"));
    return spin;
}

/// Count box: 1 to `maximum` in steps of 1.
inline QSpinBox *countSpin(QWidget *parent, const char *name, int maximum)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(1, maximum);
    spin->setSingleStep(1);
    return spin;
}

/// A text translated in the tiling dialog's context, wherever its group builds it.
inline QString trDialog(const char *text)
{
    return QCoreApplication::translate("ImageTilerDialog", text);
}

template<typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

inline void setSilently(QDoubleSpinBox *spin, double v)
{
    const QSignalBlocker blocker(spin);
    spin->setValue(v);
}

inline void setSilently(QSpinBox *spin, int v)
{
    const QSignalBlocker blocker(spin);
    spin->setValue(v);
}

inline void setSilently(QCheckBox *check, bool on)
{
    const QSignalBlocker blocker(check);
    check->setChecked(on);
}

/// The boxes show two decimals. A box value that differs from the model's only by that
/// rounding stands for the model's own value: loading a box must not change the model.
double unlessOnlyRounded(const QDoubleSpinBox *box, double boxValue, double modelValue);

} // namespace DialogControls
