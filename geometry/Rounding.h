#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

/// Rounding shared by the cuts and the diagram: halves go away from zero, and every conversion
/// to int is clamped (NaN becomes 0) so that absurd inputs cannot overflow.
namespace GeometryRounding {

/// `v` clamped to [lo, hi] and truncated toward zero; NaN gives 0 clamped.
inline int clampToInt(double v, int lo = std::numeric_limits<int>::min(),
                      int hi = std::numeric_limits<int>::max())
{
    if (std::isnan(v))
        return std::clamp(0, lo, hi);
    if (v <= double(lo))
        return lo;
    if (v >= double(hi))
        return hi;
    return int(v);
}

/// Nearest integer, halves away from zero.
inline int roundToInt(double v)
{
    return clampToInt(std::round(v));
}

/// Slack for quotients that are whole numbers in decimal but not in binary: 8.4 / 1.2 gives
/// 7.000000000000001, which must not count as more than 7 whole steps.
inline double stepSlack(double v)
{
    return 1e-9 * std::max(1.0, std::abs(v));
}

/// Whole steps of `step` needed to cover `v` (the ceiling, ignoring floating-point noise).
inline double ceilSteps(double v, double step)
{
    const double q = v / step;
    return std::ceil(q - stepSlack(q));
}

/// Whole steps of `step` that fit into `v` (truncation, ignoring floating-point noise).
inline double truncSteps(double v, double step)
{
    const double q = v / step;
    return std::trunc(q + (q >= 0 ? stepSlack(q) : -stepSlack(q)));
}

} // namespace GeometryRounding
