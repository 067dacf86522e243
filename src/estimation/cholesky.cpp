#include "estimation/cholesky.h"

#include <cmath>
#include <cstddef>

#include <Eigen/Dense>

namespace quenmora {

namespace {

using Matrix = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using Block = Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// Blocks at most this size are done by plain loops.
constexpr Eigen::Index small_block = 32;

// The lower triangle of L (lower triangular, diagonal included) becomes
// that of L^-1. With L = [L11 0; L21 L22], L^-1 = [A 0; C B] where
// A = L11^-1, B = L22^-1 and C = -B L21 A.
void invert_lower(Block L, double* work) {
    const Eigen::Index n = L.rows();
    if (n <= small_block) {
        for (Eigen::Index j = 0; j < n; ++j) {
            L(j, j) = 1.0 / L(j, j);
            for (Eigen::Index i = j + 1; i < n; ++i) {
                double sum = 0.0;
                for (Eigen::Index k = j; k < i; ++k) sum -= L(i, k) * L(k, j);
                L(i, j) = sum / L(i, i);
            }
        }
        return;
    }
    const Eigen::Index h = n / 2;
    Block L11 = L.topLeftCorner(h, h);
    Block L21 = L.bottomLeftCorner(n - h, h);
    Block L22 = L.bottomRightCorner(n - h, n - h);
    invert_lower(L11, work);
    Eigen::Map<Eigen::MatrixXd> product(work, n - h, h);
    product.noalias() = L21 * L11.triangularView<Eigen::Lower>();
    L22.triangularView<Eigen::Lower>().solveInPlace(product);
    L21 = -product;
    invert_lower(L22, work);
}

// The lower triangle of M (lower triangular) becomes that of M^T M. With
// M = [M11 0; M21 M22], M^T M = [M11^T M11 + M21^T M21, .; M22^T M21,
// M22^T M22].
void lower_gram(Block M, double* work) {
    const Eigen::Index n = M.rows();
    if (n <= small_block) {
        for (Eigen::Index j = 0; j < n; ++j)
            for (Eigen::Index i = j; i < n; ++i) {
                double sum = 0.0;
                for (Eigen::Index k = i; k < n; ++k) sum += M(k, i) * M(k, j);
                M(i, j) = sum;
            }
        return;
    }
    const Eigen::Index h = n / 2;
    Block M11 = M.topLeftCorner(h, h);
    Block M21 = M.bottomLeftCorner(n - h, h);
    Block M22 = M.bottomRightCorner(n - h, n - h);
    lower_gram(M11, work);
    M11.selfadjointView<Eigen::Lower>().rankUpdate(M21.transpose());
    Eigen::Map<Eigen::MatrixXd> product(work, n - h, h);
    product.noalias() = M22.triangularView<Eigen::Lower>().transpose() * M21;
    M21 = product;
    lower_gram(M22, work);
}

}  // namespace

bool EigenCholeskySolver::factor(double* A, int n) {
    Matrix a(A, n, n, Eigen::OuterStride<>(n));
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i)
            if (!std::isfinite(a(i, j))) return false;
    // Works on the lower triangle in place; -1 means positive definite.
    return Eigen::internal::llt_inplace<double, Eigen::Lower>::blocked(a) == -1;
}

void EigenCholeskySolver::invert(double* A, int n) {
    if (n < 1) return;
    const std::size_t half = static_cast<std::size_t>(n - n / 2);
    if (workspace_.size() < half * half) workspace_.resize(half * half);
    Matrix a(A, n, n, Eigen::OuterStride<>(n));
    Block whole = a.topLeftCorner(n, n);
    invert_lower(whole, workspace_.data());
    lower_gram(whole, workspace_.data());
}

}  // namespace quenmora
