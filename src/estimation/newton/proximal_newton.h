// estimation/newton/: the proximal Newton solver. This header is the solver
// of one problem and newton_chain.h runs it along a chain of lasso scales,
// screened into blocks (estimation/screening.h); the rest of the folder
// serves it: its coordinates and their optimality (newton_units.h), the
// Newton direction by coordinate descent (newton_direction.h) with the exact
// minimiser of a restricted pair's block (fused_block.h), and the Cholesky
// factorisation and inverse (cholesky.h). It shares only weights.h,
// soft_threshold.h and iteration_hook.h in estimation/ with the ADMM solver.
//
// The proximal Newton solver for
//     minimise -log det X + tr(S X) + sum_ij w_ij |X_ij| + fusion
// (conventions of newton_units.h).
//
// Each iteration, at X with W = X^-1 from its Cholesky factor (for the
// diagonal start, W and log det X directly, without a factorisation):
//   1. optimality: the largest unit violation (the minimum-norm subgradient
//      in the maximum norm) is computed exactly; the run stops when it is at
//      most the tolerance. It is the figure the run reports, so the returned
//      estimate is certified by the solver's own inverse;
//   2. the free set: units with a non-zero entry or a positive violation
//      (the others satisfy their conditions at zero and keep D = 0);
//   3. the Newton direction by coordinate descent over the free set
//      (newton_direction.h), giving the trial point T = X + D;
//   4. Armijo backtracking from step 1, the Cholesky factorisation of the
//      trial point serving as its positive-definiteness test and giving its
//      log det; an accepted step 1 stores T itself, so the estimate's zeros
//      are exact zeros and its fused pairs exactly equal;
//   5. W from the accepted point's factor.
// The run stops unconverged when max_iter iterations are used or when no
// step decreases the objective (the direction no longer descends, or every
// step is refused: the limit of the arithmetic), and says which.
#ifndef QUENMORA_ESTIMATION_NEWTON_PROXIMAL_NEWTON_H
#define QUENMORA_ESTIMATION_NEWTON_PROXIMAL_NEWTON_H

#include <cstddef>
#include <memory>
#include <vector>

#include "estimation/iteration_hook.h"
#include "estimation/newton/cholesky.h"
#include "estimation/newton/newton_units.h"
#include "estimation/weights.h"
#include "vectorisation/difference_operator.h"

namespace quenmora {

struct NewtonSettings {
    int max_iter;      // Newton iterations at most
    double tolerance;  // largest unit violation accepted as optimal
    TypeFlags type;
    // Coordinate descent in iteration k (from 0): at most
    // 1 + floor(sweep_slope k) sweeps, fewer once a sweep changes no entry
    // by more than sweep_relative times the largest entry of the direction.
    double sweep_slope = 1.0;
    double sweep_relative = 1e-3;
    // Threads of the Cholesky factorisations and inverses of the solver's
    // own EigenCholeskySolver (a solver passed in keeps its own count).
    int threads = 1;
    // Rows of a band of the coordinate descent (newton_direction.h): 0 for
    // the automatic choice of band_rows_for().
    int band_rows = 0;
    // The wide kernels (wide_kernels.h) where the CPU has them, for the
    // solver's own EigenCholeskySolver and the coordinate descent.
    bool wide_kernels = true;
    // The descent's store in float from single_from_dimension on, while
    // W's scale allows (newton_direction.h); a float direction that
    // fails (no decrease it predicts or no step it admits) is solved again
    // in double, and the run keeps double from there.
    bool single_direction = true;
};

struct NewtonFigures {
    int n_iter = 0;          // Newton steps taken
    double violation = 0.0;  // largest unit violation at the returned X
    double objective = 0.0;  // objective at the returned X
    bool converged = false;
    bool stalled = false;      // stopped because no step decreased the objective
    bool start_used = false;   // the given start was positive definite and used
    int n_free = 0;            // free units of the last iteration
    int sweeps = 0;            // coordinate-descent sweeps, all iterations
    int backtracks = 0;        // halvings of the step, all iterations
};

// Storage of at least `size` values that is allocated but not written:
// pages that are never used are never touched, so that the store of the
// precision a run does not use costs no memory.
template <class Real>
struct UntouchedBuffer {
    std::unique_ptr<Real[]> values;
    std::size_t size = 0;

    Real* fit(std::size_t wanted) {
        if (size < wanted) {
            values.reset(new Real[wanted]);
            size = wanted;
        }
        return values.get();
    }
};

// The solver's working storage: the factor L, the trial point T, the
// descent's stores in both precisions (newton_direction.h) and the free
// units. A caller that solves many problems (the blocks of a path) passes
// one workspace to all of them: it grows to the largest n and is then
// reused, so that no run allocates (or touches fresh pages) again.
struct NewtonWorkspace {
    std::vector<double> L, T;
    UntouchedBuffer<double> V, rows;
    UntouchedBuffer<float> W_single, V_single, rows_single;
    std::vector<NewtonUnit> free_units;

    // Makes room for dimension n.
    void fit(std::size_t n);
};

// S is n x n (n even), column-major. X (n x n) holds the start when `warm`
// is true and receives the estimate; W (n x n) receives X^-1. A start that
// is not positive definite (or not finite) is replaced by the diagonal
// start X_ii = 1 / (S_ii + w_ii). lambda1 of length 1 or >= n(n+1)/2,
// lambda2 of length 1 or >= n_diff_of(n, type); weights non-negative.
// cholesky does the factorisations and inverses (Eigen's, on
// settings.threads threads, when null); hook is called once per iteration
// and per coordinate-descent sweep; workspace null means storage of the
// run's own.
NewtonFigures proximal_newton(const double* S, int n, double* X, double* W, bool warm,
                              Weights lambda1, Weights lambda2,
                              const NewtonSettings& settings,
                              CholeskySolver* cholesky = nullptr,
                              IterationHook hook = nullptr,
                              NewtonWorkspace* workspace = nullptr);

}  // namespace quenmora

#endif
