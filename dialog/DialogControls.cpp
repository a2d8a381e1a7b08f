/*
 * Keeps a model value that a decimal box only shows rounded.
 */
#include "dialog/DialogControls.h"

#include <cmath>

namespace DialogControls {

double unlessOnlyRounded(const QDoubleSpinBox *box, double boxValue, double modelValue)
{
    // For two decimals the half step is 0.005, widened slightly for floating-point error.
    const double halfStep = 0.5 * std::pow(10.0, -box->decimals()) * (1.0 + 1e-9);
    return std::abs(modelValue - boxValue) <= halfStep ? modelValue : boxValue;
}

} // namespace DialogControls
