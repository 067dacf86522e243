// A chain of problems solved in order by the proximal Newton solver: the
// problems share S, the type and the fusion weights and differ in the lasso
// weights, point k having scale_k * lambda1 (lambda1 a scalar or a paired
// vector of relative weights). A regularisation path is such a chain along
// decreasing scales.
//
// At each point the problem is screened into blocks (estimation/screening.h;
// one block of every variable when screening is off) and each block solved
// by proximal_newton(), started from the previous point's estimate
// restricted to the block's variables (a principal submatrix of a positive
// definite matrix is positive definite), the first point from `start` when
// given.
// The estimate of a point is block diagonal, its inverse too.
//
// A chain with a degree limit stops after the first point at which some
// variable has at least max_degree neighbours (non-zero off-diagonal entries
// in its column): the points after it are not solved. Along decreasing
// scales the estimates grow denser, and a caller uses the limit to end a
// path where the estimate has more neighbours for a variable than the data
// can support.
#ifndef QUENMORA_ESTIMATION_NEWTON_NEWTON_CHAIN_H
#define QUENMORA_ESTIMATION_NEWTON_NEWTON_CHAIN_H

#include "estimation/iteration_hook.h"
#include "estimation/newton/cholesky.h"
#include "estimation/newton/proximal_newton.h"
#include "estimation/weights.h"

namespace quenmora {

struct ChainProblem {
    const double* S;     // n x n, column-major
    int n;               // even
    Weights lambda1;     // relative lasso weights: a scalar or a paired vector
    Weights lambda2;     // fusion weights: a scalar or one per restricted pair
    const double* scales;  // n_points non-negative multipliers of lambda1
    int n_points;
    bool screen;
    int max_degree = 0;  // the degree limit; 0: none
};

// The run of one block of one point.
struct ChainBlock {
    int point;  // from 0
    int size;   // variables
    NewtonFigures figures;
};

// Storage for the results, provided by the caller. Point k's estimate is
// the n x n matrix X[k] (zero between blocks; one matrix per point, so that
// the caller can hand each to its own owner without a copy, and a point the
// chain does not reach is never written); W, one n x n matrix, receives the
// inverse of the last point solved (the solver's working inverse of every
// point in turn). membership[k n + i] is the block of variable i at point k
// (blocks numbered from 0 by their smallest member), n_blocks[k] the number
// of its blocks; `blocks` receives the runs, point after point, each point's
// blocks in their order: at most n_points * max(1, n / 2) of them.
struct ChainOutput {
    double* const* X;
    double* W;
    int* membership;
    int* n_blocks;
    ChainBlock* blocks;
};

// What a chain wrote: the block runs and the points solved (n_points, or
// fewer when the degree limit stopped the chain).
struct ChainCount {
    int runs;
    int points;
};

// Solves the chain. `start`, when not null, is an n x n matrix the first
// point starts from. cholesky and hook as for proximal_newton() (null: one
// EigenCholeskySolver on settings.threads threads serves every block); hook
// is also called before every block.
ChainCount newton_chain(const ChainProblem& problem, const NewtonSettings& settings,
                        const double* start, const ChainOutput& out,
                        CholeskySolver* cholesky = nullptr, IterationHook hook = nullptr);

// The largest number of non-zero off-diagonal entries in a column of the
// n x n matrix X.
int largest_degree(const double* X, int n);

}  // namespace quenmora

#endif
