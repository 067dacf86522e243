// The Z-update of the outer ADMM: an inner ADMM on the paired vector.
//
// With a = paired vector of X + U, it solves
//     minimise 1/2 ||beta - a||^2 + sum_j kappa2_j |gamma_j|
//     subject to F beta = gamma,            kappa2 = lambda2 / rho1,
// by scaled ADMM with penalty rho2 (residual balancing when adapt_rho2),
// then soft-thresholds beta by kappa1 = lambda1 / rho1 and returns the
// symmetric matrix of the result. Because F F^T = 2 I the beta-update is the
// closed form beta = a + c F^T (gamma - eta - F a), c = rho2 / (2 rho2 + 1).
//
// A pass costs O(n_diff): positions of the paired vector that F does not
// read have F^T(.) = 0 there, so their beta is a + c 0 in every pass and is
// formed once, after the last pass, like beta everywhere; their zero terms
// are left out of the norms, which sum the remaining terms in increasing
// position order.
#ifndef QUENMORA_ESTIMATION_ADMM_INNER_ADMM_H
#define QUENMORA_ESTIMATION_ADMM_INNER_ADMM_H

#include <string>

#include <Eigen/Dense>

#include "estimation/iteration_hook.h"
#include "estimation/weights.h"
#include "vectorisation/difference_operator.h"

namespace quenmora {

struct InnerSettings {
    double rho1;
    double rho2;
    bool adapt_rho2;
    int max_iter;
    double eps_abs;
    double eps_rel;
    int n_diff;
    TypeFlags type;
    // Called once per outer iteration, before the X-update, and every 1024
    // inner passes.
    IterationHook hook = nullptr;
    // Stop at once when a residual is not finite (reported in the
    // workspace's `nonfinite`).
    bool stop_on_nonfinite = false;
};

// Working vectors of one solve, sized once for a dimension and reused by
// every call with that dimension.
struct InnerWorkspace {
    Eigen::VectorXd a;                                               // paired space
    Eigen::VectorXd Fa, w, gamma, eta, kappa2, tau, step2, eta2;  // difference space
    bool nonfinite = false;  // the last call stopped on a non-finite residual

    void resize(int n, int n_diff);
};

// Writes the Z-update into Z (n x n). X and U are n x n, column-major.
// Preconditions (the caller's): lambda1 of length 1 or >= n(n+1)/2,
// lambda2 of length 1 or >= n_diff, n_diff equal to n_diff_of(n, type),
// n even, workspace resized for (n, n_diff).
void admm_inner(const double* X, const double* U, int n, Weights lambda1, Weights lambda2,
                const InnerSettings& settings, InnerWorkspace& ws, double* Z);

// Allocating form.
Eigen::MatrixXd admm_inner(const Eigen::MatrixXd& X, const Eigen::MatrixXd& U, double rho1,
                           const Eigen::VectorXd& lambda1, const Eigen::VectorXd& lambda2,
                           double rho2, bool adapt_rho2, int max_iter, double eps_abs,
                           double eps_rel, int n_diff, const std::string& type);

}  // namespace quenmora

#endif
