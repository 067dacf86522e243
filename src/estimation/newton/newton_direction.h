// The proximal Newton direction by coordinate descent on the second-order
// model of the smooth part at X (W = X^-1):
//     tr((S - W) D) + 1/2 tr(W D W D) + penalty(X + D),
// over the free units only (the others keep D = 0).
//
// The iterate is kept as the trial point T = X + D itself, so an entry the
// descent sets to zero is exactly 0 and a pair it fuses is exactly equal.
// V = W D is kept up to date, so the model's gradient at one entry,
// S_ij - W_ij + (W D W)_ij = S_ij - W_ij + V(i, .) W(., j), and the update
// after a step each cost O(n). Off-diagonal entries appear in both
// triangles: the model of one is divided by 2, which leaves its minimiser.
//   - a lone entry: a one-dimensional quadratic plus w |x|, a soft-threshold;
//   - a restricted pair: fused_block_minimise on the pair's 2 x 2 block.
#ifndef QUENMORA_ESTIMATION_NEWTON_NEWTON_DIRECTION_H
#define QUENMORA_ESTIMATION_NEWTON_NEWTON_DIRECTION_H

#include "estimation/iteration_hook.h"
#include "estimation/newton/newton_units.h"

namespace quenmora {

struct DirectionRule {
    int max_sweeps;     // sweeps over the free units at most
    double relative;    // stop once a sweep changes no entry by more than
                        // relative * the largest entry of D
    IterationHook hook; // called after every sweep (may be null)
    int band_rows = 1;  // rows of a band (see below), at most max_band_rows
    bool wide = true;   // the wide build where the CPU has it (wide_kernels.h)
};

// The most rows of a band, and the dimension from which the solver bands
// its units: from there W and V no longer fit in the cache.
constexpr int max_band_rows = 16;
constexpr int band_from_dimension = 1024;

// The rows of a band for dimension n when `requested` is 0 (automatic):
// max_band_rows from band_from_dimension on, else 1; otherwise `requested`
// within [1, max_band_rows].
int band_rows_for(int n, int requested);

// Orders the free units for the descent: with band_rows = 1 row after row
// (the order for_each_unit() gives), otherwise by bands of band_rows
// consecutive first rows and, within a band, column after column (row after
// row within a column).
void order_units(NewtonUnit* units, int n_units, int band_rows);

// S, W, X, T, V are n x n column-major. On entry T = X and V = 0 (D = 0);
// on return T = X + D and V = W D. rows is workspace of
// (2 rule.band_rows + 2) n. The units come in the order of order_units() for rule.band_rows:
// a unit's gradient reads a copy of its first row of V; with one row a band
// the units of a row follow each other and share the copy, with bands the
// copies of a band's rows (and, with pairs, of their partner rows) are held
// together and its units go column after column, so that the columns of W and V a column's units read stay in the
// cache across the band's rows. Returns the number of sweeps made.
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, double* V, double* rows);

}  // namespace quenmora

#endif
