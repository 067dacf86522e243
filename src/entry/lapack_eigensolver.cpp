/*
 * Computes eigendecompositions and lower-triangle products W W^T through LAPACK, BLAS or Eigen, as
 * chosen at construction. prepare sizes the buffers for one n, and decompose reuses them until n
 * changes. preferred_solver makes the choice from n and from what tuned_blas finds in the running
 * process.
 */
#include "entry/lapack_eigensolver.h"

#include <cmath>
#include <cstddef>

#ifndef _WIN32
#include <dlfcn.h>
#endif

// Character lengths are passed to Fortran as hidden arguments (FCONE).
#define USE_FC_LEN_T
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

namespace quenmora {
namespace entry {

namespace {

// Checks the lower triangle only, since the LAPACK calls are made with "L" and do not read the
// rest.
bool lower_is_finite(const double* D, int n) {
    const std::size_t ld = static_cast<std::size_t>(n);
    for (int j = 0; j < n; ++j) {
        const double* column = D + j * ld;
        for (int i = j; i < n; ++i)
            if (!std::isfinite(column[i])) return false;
    }
    return true;
}

}  // namespace

void LapackEigensolver::prepare(int n) {
    // decompose compares its n with this value to decide whether the buffers still fit.
    n_ = n;
    if (method_ == Method::eigen) {
        eigen_.prepare(n);
        return;
    }
    if (n < 1) return;
    const int lda = n;
    double work_size = 0.0;
    int iwork_size = 0;
    // A work length of -1 makes LAPACK report the sizes it wants in the first work entries without
    // touching the matrix, so dummies can stand in for the arrays.
    const int query = -1;
    int info = 0;
    if (method_ == Method::relatively_robust) {
        vectors_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        support_.resize(2 * static_cast<std::size_t>(n));
        const double bound = 0.0, abstol = 0.0;
        const int index = 0;
        int found = 0, support = 0;
        double dummy = 0.0;
        F77_CALL(dsyevr)("V", "A", "L", &n, &dummy, &lda, &bound, &bound, &index, &index,
                         &abstol, &found, &dummy, &dummy, &lda, &support, &work_size, &query,
                         &iwork_size, &query, &info FCONE FCONE FCONE);
    } else {
        double dummy = 0.0;
        F77_CALL(dsyevd)("V", "L", &n, &dummy, &lda, &dummy, &work_size, &query, &iwork_size,
                         &query, &info FCONE FCONE);
    }
    // LAPACK needs arrays of at least one element, and the sizes stay 0 if the query reports
    // nothing.
    work_.resize(static_cast<std::size_t>(work_size > 1.0 ? work_size : 1.0));
    iwork_.resize(static_cast<std::size_t>(iwork_size > 1 ? iwork_size : 1));
}

// Destroys the contents of D. The eigenvectors returned lie in D itself for dsyevd but in vectors_
// for dsyevr, where the next decomposition overwrites them, so callers must use the returned
// pointer and not assume D.
double* LapackEigensolver::decompose(double* D, int n, double* values) {
    if (n != n_) prepare(n);
    if (method_ == Method::eigen) return eigen_.decompose(D, n, values);
    if (n < 1) return D;
    // LAPACK gives no guarantee on non-finite input: leave it to the caller.
    if (!lower_is_finite(D, n)) return nullptr;
    const int lda = n;
    const int lwork = static_cast<int>(work_.size());
    const int liwork = static_cast<int>(iwork_.size());
    int info = 0;
    if (method_ == Method::relatively_robust) {
        const double bound = 0.0, abstol = 0.0;
        const int index = 0;
        int found = 0;
        F77_CALL(dsyevr)("V", "A", "L", &n, D, &lda, &bound, &bound, &index, &index, &abstol,
                         &found, values, vectors_.data(), &lda, support_.data(), work_.data(),
                         &lwork, iwork_.data(), &liwork, &info FCONE FCONE FCONE);
        // Range "A" asks for the whole spectrum, so fewer than n eigenvalues counts as a failure.
        if (info != 0 || found != n) return nullptr;
        return vectors_.data();
    }
    F77_CALL(dsyevd)("V", "L", &n, D, &lda, values, work_.data(), &lwork, iwork_.data(), &liwork,
                     &info FCONE FCONE);
    return info == 0 ? D : nullptr;
}

void LapackEigensolver::lower_gram(const double* W, int n, double* X) {
    if (gram_ == Gram::eigen || n < 1) {
        SymmetricEigensolver::lower_gram(W, n, X);
        return;
    }
    const double one = 1.0, zero = 0.0;
    // With a zero beta, BLAS does not read the old X, which may be uninitialised. The strict upper
    // triangle is left as it was.
    F77_CALL(dsyrk)("L", "N", &n, &n, &one, W, &n, &zero, X, &n FCONE FCONE);
}

bool tuned_blas() {
#if defined(_WIN32) || !defined(RTLD_DEFAULT)
    return false;
#else
    // The symbol lookup runs once per process, on the first call, and later calls reuse its
    // answer.
    static const bool tuned = [] {
        for (const char* symbol :
             {"openblas_get_config", "MKL_Get_Version", "bli_info_get_version_str",
              "ATL_buildinfo"})
            if (dlsym(RTLD_DEFAULT, symbol) != nullptr) return true;
        return false;
    }();
    return tuned;
#endif
}

LapackEigensolver preferred_solver(int n) {
    // Below about n = 128 Eigen's solver beats LAPACK's, whose blocked code
    // (and a tuned BLAS's threads) does not pay off yet. Above, dsyevr is
    // the faster with the reference BLAS and dsyevd with a tuned one. A
    // tuned BLAS's dsyrk is several times faster than Eigen's rank update,
    // the reference BLAS's several times slower.
    const bool tuned = tuned_blas();
    using Method = LapackEigensolver::Method;
    // The two choices are independent: with a tuned BLAS, n = 100 pairs Eigen's decomposition with
    // dsyrk, and n = 128 already takes dsyevd.
    const Method method = n < 128 ? Method::eigen
                          : tuned ? Method::divide_and_conquer
                                  : Method::relatively_robust;
    return LapackEigensolver(method, tuned ? LapackEigensolver::Gram::dsyrk
                                           : LapackEigensolver::Gram::eigen);
}

}  // namespace entry
}  // namespace quenmora
