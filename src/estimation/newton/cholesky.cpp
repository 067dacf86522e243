/*
 * Guards the input and scratch space of the Cholesky factorisation and inverse, then runs both on
 * the kernel build chosen once at construction.
 */
#include "estimation/newton/cholesky.h"

#include <cmath>
#include <cstddef>

#include "estimation/newton/cholesky_kernels.h"
#include "estimation/newton/wide_kernels.h"
#include "estimation/threads.h"

namespace quenmora {

EigenCholeskySolver::EigenCholeskySolver(int threads, bool wide)
    : threads_(usable_threads(threads)), wide_(wide && wide_kernels_available()) {}

bool EigenCholeskySolver::factor(double* A, int n) {
    const std::size_t m = static_cast<std::size_t>(n);
    // Only the lower triangle is read, so a NaN above the diagonal goes unnoticed; one within it
    // returns false with A still intact.
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = j; i < m; ++i)
            if (!std::isfinite(A[i + j * m])) return false;
    return wide_ ? cholesky_kernels::wide::factor(A, n, threads_)
                 : cholesky_kernels::portable::factor(A, n, threads_);
}

void EigenCholeskySolver::invert(double* A, int n) {
    if (n < 1) return;
    // Half of n rounded up: n = 5 gives 3, hence 9 doubles of workspace.
    const std::size_t half = static_cast<std::size_t>(n - n / 2);
    if (workspace_.size() < half * half) workspace_.resize(half * half);
    if (wide_)
        cholesky_kernels::wide::invert(A, n, workspace_.data(), threads_);
    else
        cholesky_kernels::portable::invert(A, n, workspace_.data(), threads_);
}

}  // namespace quenmora
