#include "estimation/newton/cholesky.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>

#include <Eigen/Dense>

#include "estimation/threads.h"

namespace quenmora {

namespace {

using Index = Eigen::Index;
using Matrix = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using Block = Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// Blocks at most this size are done by plain loops.
constexpr Index small_block = 32;

// A product is cut between threads only into parts of at least this many
// rows or columns: below that the threads cost more than they save.
constexpr Index min_part = 64;

// The number of parts that `extent` rows or columns are cut into.
int parts_of(Index extent, int threads) {
    return static_cast<int>(std::max<Index>(1, std::min<Index>(threads, extent / min_part)));
}

// Calls part(k) for k = 0, ..., parts - 1, each on a thread of its own
// when there are several. An exception (Eigen's std::bad_alloc) may not
// leave a thread: the first is caught and thrown again after the threads
// are done.
template <class Part>
void run_parts(int parts, const Part& part) {
#ifdef _OPENMP
    if (parts > 1) {
        note_threads_started();
        Eigen::initParallel();
        std::exception_ptr failure;
#pragma omp parallel for num_threads(parts) schedule(static, 1)
        for (int k = 0; k < parts; ++k) {
            try {
                part(k);
            } catch (...) {
#pragma omp critical(quenmora_cholesky_failure)
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        return;
    }
#endif
    for (int k = 0; k < parts; ++k) part(k);
}

// part(start, length) for the ranges of equal length that cut [0, extent).
template <class Part>
void cut_evenly(Index extent, int threads, const Part& part) {
    const int parts = parts_of(extent, threads);
    run_parts(parts, [&](int k) {
        const Index start = extent * k / parts, end = extent * (k + 1) / parts;
        part(start, end - start);
    });
}

// The first column of part k of the lower triangle of an extent x extent
// matrix cut into `parts` ranges of columns with about equal numbers of
// entries: the columns from c on hold about (extent - c)^2 / 2 of them.
Index triangle_cut(Index extent, int k, int parts) {
    const double rest = std::sqrt(1.0 - static_cast<double>(k) / parts);
    return extent - static_cast<Index>(std::llround(static_cast<double>(extent) * rest));
}

// part(start, length) for column ranges of about equal shares of the lower
// triangle of an extent x extent matrix.
template <class Part>
void cut_triangle(Index extent, int threads, const Part& part) {
    const int parts = parts_of(extent, threads);
    run_parts(parts, [&](int k) {
        const Index start = triangle_cut(extent, k, parts);
        const Index end = k + 1 == parts ? extent : triangle_cut(extent, k + 1, parts);
        part(start, end - start);
    });
}

// The lower triangle of C += sign U U^T (U has C's rows). A range of
// columns takes its diagonal block by a symmetric rank update and the rows
// below it by a general product; a single range is the update whole.
template <class Factor>
void lower_rank_update(Block C, const Factor& U, double sign, int threads) {
    const Index m = C.rows();
    cut_triangle(m, threads, [&](Index start, Index length) {
        const Index below = m - start - length;
        C.block(start, start, length, length)
            .selfadjointView<Eigen::Lower>()
            .rankUpdate(U.middleRows(start, length), sign);
        if (below > 0)
            C.block(start + length, start, below, length).noalias() +=
                sign * (U.bottomRows(below) * U.middleRows(start, length).transpose());
    });
}

// The lower triangle of A becomes its Cholesky factor, as Eigen's blocked
// right-looking factorisation (the same block size) does it, with the
// panel solve cut by rows and the trailing update by columns. False when
// A is not numerically positive definite.
bool factor_lower(Block A, int threads) {
    using Kernel = Eigen::internal::llt_inplace<double, Eigen::Lower>;
    const Index size = A.rows();
    if (size < 32) return Kernel::unblocked(A) == -1;
    Index block_size = size / 8;
    block_size = std::min<Index>(std::max<Index>(block_size / 16 * 16, 8), 128);
    for (Index k = 0; k < size; k += block_size) {
        const Index bs = std::min(block_size, size - k), rest = size - k - bs;
        Block A11 = A.block(k, k, bs, bs);
        if (Kernel::unblocked(A11) != -1) return false;
        if (rest == 0) break;
        Block A21 = A.block(k + bs, k, rest, bs);
        cut_evenly(rest, threads, [&](Index start, Index length) {
            A11.transpose().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(
                A21.middleRows(start, length));
        });
        lower_rank_update(A.block(k + bs, k + bs, rest, rest), A21, -1.0, threads);
    }
    return true;
}

// The three lower blocks of M = [M11 0; M21 M22], M11 of half the size, and
// the workspace viewed as a matrix of M21's shape.
struct Halves {
    Block M11, M21, M22;
    Eigen::Map<Eigen::MatrixXd> product;
};

Halves halves(Block M, double* work) {
    const Index n = M.rows(), h = n / 2;
    return {M.topLeftCorner(h, h), M.bottomLeftCorner(n - h, h),
            M.bottomRightCorner(n - h, n - h), Eigen::Map<Eigen::MatrixXd>(work, n - h, h)};
}

// The lower triangle of L (lower triangular, diagonal included) becomes
// that of L^-1. With L = [L11 0; L21 L22], L^-1 = [A 0; C B] where
// A = L11^-1, B = L22^-1 and C = -B L21 A: L21 A cut by rows, the solve
// with L22 by columns.
void invert_lower(Block L, double* work, int threads) {
    const Index n = L.rows();
    if (n <= small_block) {
        for (Index j = 0; j < n; ++j) {
            L(j, j) = 1.0 / L(j, j);
            for (Index i = j + 1; i < n; ++i) {
                double sum = 0.0;
                for (Index k = j; k < i; ++k) sum -= L(i, k) * L(k, j);
                L(i, j) = sum / L(i, i);
            }
        }
        return;
    }
    Halves b = halves(L, work);
    invert_lower(b.M11, work, threads);
    cut_evenly(b.M21.rows(), threads, [&](Index start, Index length) {
        b.product.middleRows(start, length).noalias() =
            b.M21.middleRows(start, length) * b.M11.triangularView<Eigen::Lower>();
    });
    cut_evenly(b.M21.cols(), threads, [&](Index start, Index length) {
        b.M22.triangularView<Eigen::Lower>().solveInPlace(b.product.middleCols(start, length));
    });
    b.M21 = -b.product;
    invert_lower(b.M22, work, threads);
}

// The lower triangle of M (lower triangular) becomes that of M^T M. With
// M = [M11 0; M21 M22], M^T M = [M11^T M11 + M21^T M21, .; M22^T M21,
// M22^T M22]: the rank update cut by columns of the triangle, M22^T M21 by
// columns.
void lower_gram(Block M, double* work, int threads) {
    const Index n = M.rows();
    if (n <= small_block) {
        for (Index j = 0; j < n; ++j)
            for (Index i = j; i < n; ++i) {
                double sum = 0.0;
                for (Index k = i; k < n; ++k) sum += M(k, i) * M(k, j);
                M(i, j) = sum;
            }
        return;
    }
    Halves b = halves(M, work);
    lower_gram(b.M11, work, threads);
    lower_rank_update(b.M11, b.M21.transpose(), 1.0, threads);
    cut_evenly(b.M21.cols(), threads, [&](Index start, Index length) {
        b.product.middleCols(start, length).noalias() =
            b.M22.triangularView<Eigen::Lower>().transpose() * b.M21.middleCols(start, length);
    });
    b.M21 = b.product;
    lower_gram(b.M22, work, threads);
}

}  // namespace

EigenCholeskySolver::EigenCholeskySolver(int threads) : threads_(usable_threads(threads)) {}

bool EigenCholeskySolver::factor(double* A, int n) {
    Matrix a(A, n, n, Eigen::OuterStride<>(n));
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i)
            if (!std::isfinite(a(i, j))) return false;
    return factor_lower(a.topLeftCorner(n, n), threads_);
}

void EigenCholeskySolver::invert(double* A, int n) {
    if (n < 1) return;
    const std::size_t half = static_cast<std::size_t>(n - n / 2);
    if (workspace_.size() < half * half) workspace_.resize(half * half);
    Matrix a(A, n, n, Eigen::OuterStride<>(n));
    Block whole = a.topLeftCorner(n, n);
    invert_lower(whole, workspace_.data(), threads_);
    lower_gram(whole, workspace_.data(), threads_);
}

}  // namespace quenmora
