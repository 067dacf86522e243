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

// Where the descent keeps V = W D and its copies of rows of V, and the
// copy of W that its dot products and row updates read (W itself for
// double). With float the memory traffic of a unit's update halves and a
// vector holds twice the lanes. The arithmetic in float is that of the
// cross terms W D W alone, whose rounding (relative 2^-24) shrinks with D;
// the gradient's S_ij - W_ij, the curvatures and T stay in double, so the
// descent's zeros and fused pairs stay exact and the solver's certificate,
// computed afresh in double, is unchanged.
template <class Real>
struct DirectionStore {
    const Real* W;  // n x n
    Real* V;        // n x n
    Real* rows;     // (2 band_rows + 2) n for the rule's band_rows
};

// From this dimension on float pays: below it a unit's update is bound by
// the latency of its short dot product, which the conversions lengthen.
constexpr int single_from_dimension = 48;

// S, W, X, T are n x n column-major. On entry T = X and store.V = 0
// (D = 0); on return T = X + D and store.V = W D. The units come in the
// order of order_units() for rule.band_rows: a unit's gradient reads a copy
// of its first row of V; with one row a band the units of a row follow
// each other and share the copy, with bands the copies of a band's rows
// (and, with pairs, of their partner rows) are held together and its units
// go column after column, so that the columns of W and V a column's units
// read stay in the cache across the band's rows. Returns the number of
// sweeps made. Defined for Real = double and float.
template <class Real>
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<Real> store);

// The explicit instantiation of a newton_direction() template of this
// signature for one Real (in the namespace where it stands).
#define QUENMORA_DIRECTION_INSTANCE(Real)                                                  \
    template int newton_direction(const double*, const double*, const double*, int,       \
                                  const NewtonUnit*, int, const DirectionRule&, double*, \
                                  DirectionStore<Real>)

// Writes W rounded to float into W_single (n x n) and returns true, or
// returns false (writing nothing) when a diagonal entry of W lies outside
// [2^-100, 2^100]: the entries of W might then leave float's normal range.
bool single_copy(const double* W, int n, float* W_single);

}  // namespace quenmora

#endif
