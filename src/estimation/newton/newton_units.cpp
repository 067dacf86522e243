#include "estimation/newton/newton_units.h"

#include <algorithm>
#include <cmath>

namespace quenmora {

namespace {

// The interval w d|x|.
void subgradient_range(double x, double w, double& lo, double& hi) {
    if (x > 0.0) {
        lo = hi = w;
    } else if (x < 0.0) {
        lo = hi = -w;
    } else {
        lo = -w;
        hi = w;
    }
}

double interval_distance(double v, double lo, double hi) {
    return std::max({lo - v, v - hi, 0.0});
}

}  // namespace

double unit_violation(const NewtonUnit& unit, double x_a, double g_a, double x_b,
                      double g_b) {
    if (unit.lone()) return lone_violation(x_a, g_a, unit.wa);
    double lo_a, hi_a;
    subgradient_range(x_a, unit.wa, lo_a, hi_a);
    double lo_b, hi_b, t_lo, t_hi;
    subgradient_range(x_b, unit.wb, lo_b, hi_b);
    subgradient_range(x_a - x_b, unit.l, t_lo, t_hi);
    // The t that satisfy each entry's condition exactly:
    //   -g_a - t in [lo_a, hi_a]  <=>  t in [-g_a - hi_a, -g_a - lo_a],
    //   -g_b + t in [lo_b, hi_b]  <=>  t in [g_b + lo_b, g_b + hi_b].
    const double a_lo = -g_a - hi_a, a_hi = -g_a - lo_a;
    const double b_lo = g_b + lo_b, b_hi = g_b + hi_b;
    // The larger distance is convex in t: its minimiser over the line is a
    // point common to both ranges or the middle of the gap between them,
    // and over [t_lo, t_hi] that point clamped into it.
    const double m_lo = std::max(a_lo, b_lo), m_hi = std::min(a_hi, b_hi);
    const double best = m_lo <= m_hi ? m_lo : 0.5 * (m_lo + m_hi);
    const double t = std::min(std::max(best, t_lo), t_hi);
    return std::max(interval_distance(t, a_lo, a_hi), interval_distance(t, b_lo, b_hi));
}

double unit_penalty(const NewtonUnit& unit, double x_a, double x_b) {
    double value = unit.wa * std::fabs(x_a);
    if (!unit.lone()) value += unit.wb * std::fabs(x_b) + unit.l * std::fabs(x_a - x_b);
    return unit.diagonal() ? value : 2.0 * value;
}

double unit_penalty_change(const NewtonUnit& unit, double x_a, double t_a, double x_b,
                           double t_b) {
    double value = unit.wa * (std::fabs(t_a) - std::fabs(x_a));
    if (!unit.lone())
        value += unit.wb * (std::fabs(t_b) - std::fabs(x_b)) +
                 unit.l * (std::fabs(t_a - t_b) - std::fabs(x_a - x_b));
    return unit.diagonal() ? value : 2.0 * value;
}

}  // namespace quenmora
