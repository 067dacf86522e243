#include "estimation/newton/cholesky.h"

#include <cmath>
#include <cstddef>

#include <Eigen/Dense>

namespace quenmora {

namespace {

using Matrix = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using Block = Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// Blocks at most this size are done by plain loops.
constexpr Eigen::Index small_block = 32;

// The three lower blocks of M = [M11 0; M21 M22], M11 of half the size, and
// the workspace viewed as a matrix of M21's shape.
struct Halves {
    Block M11, M21, M22;
    Eigen::Map<Eigen::MatrixXd> product;
};

Halves halves(Block M, double* work) {
    const Eigen::Index n = M.rows(), h = n / 2;
    return {M.topLeftCorner(h, h), M.bottomLeftCorner(n - h, h),
            M.bottomRightCorner(n - h, n - h), Eigen::Map<Eigen::MatrixXd>(work, n - h, h)};
}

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
    Halves b = halves(L, work);
    invert_lower(b.M11, work);
    b.product.noalias() = b.M21 * b.M11.triangularView<Eigen::Lower>();
    b.M22.triangularView<Eigen::Lower>().solveInPlace(b.product);
    b.M21 = -b.product;
    invert_lower(b.M22, work);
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
    Halves b = halves(M, work);
    lower_gram(b.M11, work);
    b.M11.selfadjointView<Eigen::Lower>().rankUpdate(b.M21.transpose());
    b.product.noalias() = b.M22.triangularView<Eigen::Lower>().transpose() * b.M21;
    b.M21 = b.product;
    lower_gram(b.M22, work);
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
