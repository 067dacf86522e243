// The exact minimiser of one restricted pair's block in the Newton
// direction's coordinate descent: over (x, y), minimise
//     1/2 (A x^2 + 2 H x y + B y^2) + p x + q y + wa |x| + wb |y| + l |x - y|
// with A B > H^2 (the pair's 2 x 2 block of a positive definite Hessian),
// wa, wb, l >= 0.
//
// The three kink lines x = 0, y = 0 and x = y cut the plane into six open
// sectors, on each of which the objective is one smooth quadratic. The
// minimum of a convex function lies either inside a sector, where it is that
// sector's stationary point, or on a kink line, where it is the minimum along
// that line (a one-dimensional soft-threshold, whose kink is the origin).
// The minimiser is therefore the best of at most ten candidates, each
// evaluated with the true objective. Candidates on kink lines come first and
// are kept on ties, so a minimum on a line is returned exactly on it: x or y
// exactly 0, or x exactly equal to y.
#ifndef QUENMORA_ESTIMATION_NEWTON_FUSED_BLOCK_H
#define QUENMORA_ESTIMATION_NEWTON_FUSED_BLOCK_H

namespace quenmora {

struct FusedBlock {
    double A, H, B;  // quadratic form
    double p, q;     // linear terms
    double wa, wb;   // lasso weights of x and y
    double l;        // fusion weight
};

// The block's objective at (x, y).
double fused_block_objective(const FusedBlock& block, double x, double y);

// Writes the minimiser into x and y.
void fused_block_minimise(const FusedBlock& block, double& x, double& y);

}  // namespace quenmora

#endif
