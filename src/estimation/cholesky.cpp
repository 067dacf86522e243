#include "estimation/cholesky.h"

#include <cmath>
#include <cstddef>

#include <Eigen/Dense>

namespace quenmora {

namespace {

using Map = Eigen::Map<Eigen::MatrixXd>;

}  // namespace

bool EigenCholeskySolver::factor(double* A, int n) {
    Map a(A, n, n);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i)
            if (!std::isfinite(a(i, j))) return false;
    // Works on the lower triangle in place; info 0 means positive definite.
    return Eigen::internal::llt_inplace<double, Eigen::Lower>::blocked(a) == -1;
}

void EigenCholeskySolver::invert(double* A, int n) {
    Map a(A, n, n);
    // Column by column: L^-1 (lower triangular, in place of L), then the
    // lower triangle of L^-T L^-1.
    for (int j = 0; j < n; ++j) {
        a(j, j) = 1.0 / a(j, j);
        for (int i = j + 1; i < n; ++i) {
            double sum = 0.0;
            for (int k = j; k < i; ++k) sum -= a(i, k) * a(k, j);
            a(i, j) = sum / a(i, i);
        }
    }
    // a now holds M = L^-1 below the diagonal except that the diagonal
    // entries hold 1 / L_ii, which is M's diagonal too. The inverse is
    // M^T M; its (i, j) entry, i >= j, is sum over k >= i of M_ki M_kj.
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
            double sum = 0.0;
            for (int k = i; k < n; ++k) sum += a(k, i) * a(k, j);
            a(i, j) = sum;
        }
}

}  // namespace quenmora
