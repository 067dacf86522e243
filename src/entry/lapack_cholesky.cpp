/*
 * Factors a symmetric positive definite matrix in place and inverts it from that factor, using
 * only the lower triangle; invert needs the A that a successful factor call left behind.
 */
#include "entry/lapack_cholesky.h"

#include <cmath>
#include <cstddef>

// Character lengths are passed to Fortran as hidden arguments (FCONE).
#define USE_FC_LEN_T
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

namespace quenmora {
namespace entry {

bool LapackCholeskySolver::factor(double* A, int n) {
    if (n < 1) return true;
    const std::size_t ld = static_cast<std::size_t>(n);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i)
            if (!std::isfinite(A[i + j * ld])) return false;
    int info = 0;
    F77_CALL(dpotrf)("L", &n, A, &n, &info FCONE);
    // A positive info means a leading minor is not positive definite.
    return info == 0;
}

void LapackCholeskySolver::invert(double* A, int n) {
    if (n < 1) return;
    int info = 0;
    F77_CALL(dpotri)("L", &n, A, &n, &info FCONE);
}

}  // namespace entry
}  // namespace quenmora
