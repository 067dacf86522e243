// estimation/admm/: the ADMM solver. This header is its entry point, the
// outer ADMM; the rest of the folder serves it: the X-update's dense
// eigendecomposition (eigensolver.h), the Z-update as an inner ADMM
// (inner_admm.h) or as the exact proximal step (pair_prox.h), and Anderson
// acceleration (anderson.h). It shares only weights.h, soft_threshold.h and
// iteration_hook.h in estimation/ with the proximal Newton solver.
//
// The outer ADMM on the split X = Z for
//     minimise -log det X + tr(S X) + lasso(lambda1) + fusion(lambda2).
//
// Each iteration: X-update in closed form from one symmetric
// eigendecomposition of D = rho1 (Z - U) - S, Z-update by admm_inner,
// U-update U += X - Z, then the residuals, the stopping test and, when asked,
// the rebalancing of rho1.
//
// The settings' further options change the Z- and U-updates and the
// rebalancing of rho1 (the residuals and the stopping test stay as they are;
// the rebalancing weighs max(||X - Z||, ||H - Z||) against
// rho1 ||Z - Zold||, see
// convergence_step):
//   - z_update: the inner ADMM (admm_inner) or the exact proximal step of
//     the two penalties (paired_prox);
//   - alpha: over-relaxation; the Z- and U-updates use
//     H = alpha X + (1 - alpha) Zold in place of X, that is
//     T = H + U, Z = prox(T), U = T - Z;
//   - memory: Anderson acceleration of the iteration on T (T is replaced by
//     its extrapolation before the proximal step), its memory cleared
//     whenever rho1 changes; an iteration whose extrapolated start proves
//     worse than the point it came from is undone (no residual test, the
//     next one starts from that point's plain image);
//   - stop_on_nonfinite: stop at once when a residual is not finite (also
//     inside the inner ADMM), and say so in the figures.
// Their defaults give the plain algorithm: every figure is then the same as
// without these options.
#ifndef QUENMORA_ESTIMATION_ADMM_OUTER_ADMM_H
#define QUENMORA_ESTIMATION_ADMM_OUTER_ADMM_H

#include <string>

#include <Eigen/Dense>

#include "estimation/admm/anderson.h"
#include "estimation/admm/eigensolver.h"
#include "estimation/admm/inner_admm.h"
#include "estimation/weights.h"
#include "vectorisation/difference_operator.h"

namespace quenmora {

enum class ZUpdate { inner, exact };

struct OuterSettings {
    double rho1;
    double rho2;
    bool adapt_rho1;
    bool adapt_rho2;
    int max_iter;
    double eps_abs;
    double eps_rel;
    TypeFlags type;
    int n_diff;
    ZUpdate z_update = ZUpdate::inner;
    double alpha = 1.0;
    int memory = 0;
    bool stop_on_nonfinite = false;
};

// A start from a previous run's final state, and where to put this run's.
// Z_in and W_in (the unscaled dual rho1 U) start the run with rho1 at its
// settings value (U = W_in / rho1); null pointers start from zero. Z_out and
// W_out, when not null, receive the final Z and rho1 U. All n x n.
struct SolverState {
    const double* Z_in = nullptr;
    const double* W_in = nullptr;
    double* Z_out = nullptr;
    double* W_out = nullptr;
};

// Figures of a run, as reported to the caller.
struct RunFigures {
    double res_primal = 0.0;
    double res_dual = 0.0;
    int n_iter = 0;
    int n_iter_rho1_update_last = 0;
    double last_rho1 = 0.0;
    double eps_primal = 0.0;
    double eps_dual = 0.0;
    bool converged = false;
    // With stop_on_nonfinite: the run stopped because a residual was not
    // finite (in the outer loop or in an inner ADMM).
    bool nonfinite = false;
};

// Runs the estimation. S and X are n x n column-major; X receives the
// estimate and is left as it is when no iteration runs. Preconditions (the
// caller's): n even; lambda1 of length 1 or >= n(n+1)/2; lambda2 of length 1
// or >= n_diff; n_diff = n_diff_of(n, type); rho1 > 0.
//
// solver does the eigendecompositions and symmetric products of the
// X-update (Eigen's when null); where it fails, Eigen's solver takes over
// for that iteration.
RunFigures admm_quenmora_internal(const double* S, int n, double* X, Weights lambda1,
                                  Weights lambda2, const OuterSettings& settings,
                                  IterationHook hook = nullptr,
                                  SymmetricEigensolver* solver = nullptr,
                                  const SolverState* state = nullptr);

// The residual, stopping and adaptation step that ends iteration k, on the
// driver's working state. Returns true when the run has converged; when not
// and adapt_rho1 is set it may change rho1, U and
// figures.n_iter_rho1_update_last. X, Z, Zold and U are symmetric, as the
// driver keeps them. The rebalancing compares ||X - Z|| with ||Z - Zold||;
// given balance_primal >= 0, it compares the larger of balance_primal and
// ||X - Z|| with the dual residual rho1 ||Z - Zold|| instead (the
// accelerated iterations' rule).
bool convergence_step(const Eigen::Ref<const Eigen::MatrixXd>& X, const Eigen::MatrixXd& Z,
                      const Eigen::MatrixXd& Zold, Eigen::MatrixXd& U, double& rho1, int k,
                      double eps_abs, double eps_rel, bool adapt_rho1, RunFigures& figures,
                      double balance_primal = -1.0);

// Allocating form, for tests: returns the estimate and fills figures.
Eigen::MatrixXd admm_quenmora_internal(const Eigen::MatrixXd& S, const Eigen::MatrixXd& X,
                                       const Eigen::VectorXd& lambda1,
                                       const Eigen::VectorXd& lambda2, double rho1, double rho2,
                                       bool adapt_rho1, bool adapt_rho2, int max_iter,
                                       double eps_abs, double eps_rel, const std::string& type,
                                       int n_diff, RunFigures& figures);

}  // namespace quenmora

#endif
