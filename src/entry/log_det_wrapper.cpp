// .Call wrapper of the log-determinant of S plus a diagonal.
//
//   _quenmora_log_det(S, d)
//
// S: an n x n symmetric matrix (only its lower triangle is read); d: one
// number or n numbers, added to S's diagonal. Returns log det(S + diag(d))
// from its Cholesky factor (Eigen's blocked factorisation, the one the
// Newton solver uses: a few times faster than R's chol() on the reference
// LAPACK), or NA when S + diag(d) is not numerically positive definite or
// holds a non-finite value. S is not modified.
#include <Rcpp.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "entry/routines.h"
#include "estimation/newton/cholesky.h"

extern "C" SEXP _quenmora_log_det(SEXP SSEXP, SEXP dSEXP) {
    BEGIN_RCPP
    const Rcpp::NumericMatrix S(SSEXP);
    const Rcpp::NumericVector d(dSEXP);
    const int n = S.nrow();
    if (S.ncol() != n) Rcpp::stop("`S` must be a square matrix.");
    if (d.size() != 1 && d.size() != n)
        Rcpp::stop("`d` must hold one number or one per row of `S`.");
    const std::size_t m = static_cast<std::size_t>(n);
    const std::size_t stride = d.size() == 1 ? 0 : 1;
    const double* added = d.begin();
    std::vector<double> A(S.begin(), S.end());
    for (std::size_t i = 0; i < m; ++i) A[i * (m + 1)] += added[i * stride];
    quenmora::EigenCholeskySolver cholesky;
    if (!cholesky.factor(A.data(), n)) return Rcpp::wrap(NA_REAL);
    double sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) sum += std::log(A[i * (m + 1)]);
    return Rcpp::wrap(2.0 * sum);
    END_RCPP
}
