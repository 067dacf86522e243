// The coordinates of the proximal Newton solver and their optimality.
//
// The objective is
//     -log det X + tr(S X) + sum_ij w_ij |X_ij| + fusion,
// with the lasso weight of each distinct entry applied in both triangles and
// the fusion term of a restricted pair of off-diagonal entries in both
// triangles too (a vertex pair's once). Its coordinates are units: a lone
// entry, or a restricted pair (an entry and its partner under the group
// swap, with a positive fusion weight), whose two entries the fusion term
// couples. Every distinct entry belongs to exactly one unit.
//
// With G = S - X^-1, X is optimal when for every lone entry
//     0 in G_a + w_a d|x_a|,
// and for every restricted pair some t in l d|x_a - x_b| gives
//     0 in G_a + w_a d|x_a| + t   and   0 in G_b + w_b d|x_b| - t
// (d|x| is {sign x} for x != 0 and [-1, 1] at 0). A unit's violation is the
// least, over the subgradients, of the largest distance of those sums from
// zero: the minimum-norm subgradient in the maximum norm, exactly zero at
// the optimum. Entries count as zero, and pairs as fused, only when exactly
// so: the solver stores them that way.
#ifndef QUENMORA_ESTIMATION_NEWTON_NEWTON_UNITS_H
#define QUENMORA_ESTIMATION_NEWTON_NEWTON_UNITS_H

#include <cstddef>

#include "estimation/weights.h"
#include "vectorisation/difference_operator.h"

namespace quenmora {

// Cells are (row, col) with row <= col; b_row < 0 marks a lone entry.
struct NewtonUnit {
    int a_row, a_col;
    int b_row, b_col;
    double wa, wb;  // lasso weights
    double l;       // fusion weight (0 for a lone entry)

    bool lone() const { return b_row < 0; }
    bool diagonal() const { return a_row == a_col; }
};

// Calls f(unit) for every unit of dimension n (n = 2p), with the weights of
// the paired vector (lambda1) and of the difference vector (lambda2). A
// restricted pair whose fusion weight is 0 gives two lone entries.
template <class F>
void for_each_unit(int n, Weights lambda1, Weights lambda2, TypeFlags type, F f) {
    const int p = n / 2;
    const int q = p * (p - 1) / 2;
    // Offsets of the vertex, inside and across runs in the difference vector.
    const int vertex_offset = 0;
    const int inside_offset = type.vertex ? p : 0;
    const int across_offset = inside_offset + (type.inside ? q : 0);
    auto emit = [&](int r1, int c1, int pos1, int r2, int c2, int pos2, bool restricted,
                    int diff) {
        const double l = restricted ? lambda2[diff] : 0.0;
        if (l > 0.0) {
            f(NewtonUnit{r1, c1, r2, c2, lambda1[pos1], lambda1[pos2], l});
        } else {
            f(NewtonUnit{r1, c1, -1, -1, lambda1[pos1], 0.0, 0.0});
            f(NewtonUnit{r2, c2, -1, -1, lambda1[pos2], 0.0, 0.0});
        }
    };
    for (int k = 0; k < p; ++k)
        emit(k, k, k, p + k, p + k, p + k, type.vertex, vertex_offset + k);
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) {
            const int t = c * (c - 1) / 2 + r;
            emit(r, c, 2 * p + t, p + r, p + c, 2 * p + q + t, type.inside, inside_offset + t);
        }
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) {
            // upper across (r, p + c) and its partner (p + r, c), stored as
            // the upper-triangle cell (c, p + r)
            const int t = c * (c - 1) / 2 + r;
            emit(r, p + c, 2 * p + 2 * q + t, c, p + r, 2 * p + 3 * q + t, type.across,
                 across_offset + t);
        }
    for (int k = 0; k < p; ++k)
        f(NewtonUnit{k, p + k, -1, -1, lambda1[2 * p + 4 * q + k], 0.0, 0.0});
}

// The unit's violation at x_a (and x_b), with gradient entries g_a (and g_b)
// of the smooth part, G = S - X^-1.
double unit_violation(const NewtonUnit& unit, double x_a, double g_a, double x_b,
                      double g_b);

// The unit's share of the penalty, in both triangles.
double unit_penalty(const NewtonUnit& unit, double x_a, double x_b);

// unit_penalty(t_a, t_b) - unit_penalty(x_a, x_b), with each |t| - |x|
// formed before the weights multiply it, so that a small change is not lost
// to the rounding of the two penalties.
double unit_penalty_change(const NewtonUnit& unit, double x_a, double t_a, double x_b,
                           double t_b);

}  // namespace quenmora

#endif
