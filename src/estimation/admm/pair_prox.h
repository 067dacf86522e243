// The exact Z-update: the proximal step of the lasso and fusion penalties.
//
// On the paired vector a of T (the matrix the Z-update pulls towards), the
// step minimises
//     1/2 ||z - a||^2 + sum_i kappa1_i |z_i| + sum_j kappa2_j |(F z)_j|,
// kappa1 = lambda1 / rho1, kappa2 = lambda2 / rho1. An off-diagonal entry
// stands for two cells of the symmetric matrix in both the Frobenius term and
// the penalties, so this vector problem is the matrix problem divided by 2
// there and unchanged on the diagonal: the same minimiser.
//
// No paired position is in two differences, so the problem separates into
// restricted pairs (two entries and one fusion term) and lone entries (plain
// soft-thresholding). For a pair with values (a, b), lasso levels (k1, k2)
// and fusion level k, the optimality conditions read
//     a - x = k1 s1 + k g,   b - y = k2 s2 - k g,
// s1 in d|x|, s2 in d|y|, g in d|x - y|. For a fixed g they give
// x(g) = soft(a - k g, k1), y(g) = soft(b + k g, k2), and x(g) - y(g) does
// not increase with g. Hence:
//   - if x(1) > y(1), then g = 1 is consistent and (x(1), y(1)) is optimal;
//   - else if x(-1) < y(-1), then g = -1 and (x(-1), y(-1)) is optimal;
//   - else the pair is fused, x = y = t, and t minimises
//     1/2 (t - a)^2 + 1/2 (t - b)^2 + (k1 + k2) |t|, so
//     t = soft((a + b) / 2, (k1 + k2) / 2).
// This holds for equal and for unequal k1, k2.
#ifndef QUENMORA_ESTIMATION_ADMM_PAIR_PROX_H
#define QUENMORA_ESTIMATION_ADMM_PAIR_PROX_H

#include "estimation/weights.h"
#include "vectorisation/difference_operator.h"

namespace quenmora {

// Minimiser (x, y) of 1/2 (x-a)^2 + 1/2 (y-b)^2 + k1|x| + k2|y| + k|x-y|
// for non-negative k1, k2, k.
void pair_prox(double a, double b, double k1, double k2, double k, double& x, double& y);

// The proximal step on a paired vector of dimension n (length n(n+1)/2),
// in place: every entry of v is replaced. Weight lengths as for admm_inner.
void paired_prox(double* v, int n, Weights lambda1, Weights lambda2, double rho1,
                 TypeFlags type);

}  // namespace quenmora

#endif
