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

#include <algorithm>
#include <cmath>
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
// the paired vector (lambda1) and of the difference vector (lambda2), in the
// order of their first cells (a_row, a_col), row after row: units that share
// a row follow each other, as the coordinate descent wants them. A cell is
// visited once; the second cell of a restricted pair with a positive fusion
// weight is skipped (its pair was emitted at the first cell, which comes
// earlier in this order), and that of a pair whose fusion weight is 0 is a
// lone entry of its own.
template <class F>
void for_each_unit(int n, Weights lambda1, Weights lambda2, TypeFlags type, F f) {
    const int p = n / 2;
    const int q = p * (p - 1) / 2;
    // Offsets of the inside and across runs in the difference vector (the
    // vertex run starts at 0) and of the classes in the paired vector.
    const int inside_offset = type.vertex ? p : 0;
    const int across_offset = inside_offset + (type.inside ? q : 0);
    const int inside = 2 * p, inside_image = 2 * p + q;
    const int across = 2 * p + 2 * q, across_image = 2 * p + 3 * q, links = 2 * p + 4 * q;
    auto triangle = [](int r, int c) { return c * (c - 1) / 2 + r; };  // r < c
    auto fusion = [&](bool restricted, int diff) { return restricted ? lambda2[diff] : 0.0; };
    auto lone = [&](int row, int col, int position) {
        f(NewtonUnit{row, col, -1, -1, lambda1[position], 0.0, 0.0});
    };
    // The first cell of a restricted pair: the pair, or a lone entry when its
    // fusion weight is 0 (the second cell is then visited as one too).
    auto first = [&](int r1, int c1, int pos1, int r2, int c2, int pos2, double l) {
        if (l > 0.0)
            f(NewtonUnit{r1, c1, r2, c2, lambda1[pos1], lambda1[pos2], l});
        else
            lone(r1, c1, pos1);
    };
    for (int i = 0; i < p; ++i) {
        // vertex (i, i) with (p + i, p + i); inside (i, c) with (p + i, p + c)
        first(i, i, i, p + i, p + i, p + i, fusion(type.vertex, i));
        for (int c = i + 1; c < p; ++c) {
            const int t = triangle(i, c);
            first(i, c, inside + t, p + i, p + c, inside_image + t,
                  fusion(type.inside, inside_offset + t));
        }
        // across: (i, p + r) for r < i is the second cell of the pair whose
        // first is (r, p + i); (i, p + i) links partners; (i, p + c) for
        // c > i is the first cell of the pair with (c, p + i)
        for (int r = 0; r < i; ++r) {
            const int t = triangle(r, i);
            if (!(fusion(type.across, across_offset + t) > 0.0))
                lone(i, p + r, across_image + t);
        }
        lone(i, p + i, links + i);
        for (int c = i + 1; c < p; ++c) {
            const int t = triangle(i, c);
            first(i, p + c, across + t, c, p + i, across_image + t,
                  fusion(type.across, across_offset + t));
        }
    }
    for (int i = 0; i < p; ++i) {
        // second cells of the vertex and inside pairs
        if (!(fusion(type.vertex, i) > 0.0)) lone(p + i, p + i, p + i);
        for (int c = i + 1; c < p; ++c) {
            const int t = triangle(i, c);
            if (!(fusion(type.inside, inside_offset + t) > 0.0))
                lone(p + i, p + c, inside_image + t);
        }
    }
}

// The violation of a lone entry x with gradient entry g and weight w: the
// distance of -g from w d|x|. Inline, as the solver's optimality check
// calls it for most of the n(n+1)/2 units.
inline double lone_violation(double x, double g, double w) {
    if (x > 0.0) return std::fabs(g + w);
    if (x < 0.0) return std::fabs(g - w);
    return std::max(std::fabs(g) - w, 0.0);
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
