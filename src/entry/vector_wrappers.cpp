// .Call wrappers around the paired vector and the half vector.
#include <Rcpp.h>

#include "entry/arguments.h"
#include "entry/routines.h"
#include "vectorisation/paired_vector.h"

namespace {

Rcpp::NumericVector paired_vector_of(const Rcpp::NumericMatrix& m) {
    quenmora::entry::check_covers_square(m, "m");
    quenmora::entry::check_paired_rows(m, "m");
    const quenmora::PairedLayout layout(m.nrow());
    Rcpp::NumericVector out(layout.length);
    quenmora::mat2vec(m.begin(), layout.n, out.begin());
    return out;
}

Rcpp::NumericVector half_vector_of(const Rcpp::NumericMatrix& m) {
    quenmora::entry::check_covers_square(m, "m");
    quenmora::entry::check_half_rows(m, "m");
    const int a = m.nrow();
    Rcpp::NumericVector out(a * (a - 1) / 2);
    quenmora::half_vec(m.begin(), a, out.begin());
    return out;
}

// The call convention of a one-matrix routine: Rcpp's random-number scope,
// the matrix conversion (with Rcpp's messages), and every failure turned
// into an R error by END_RCPP.
SEXP call_with_matrix(SEXP mSEXP, Rcpp::NumericVector (*compute)(const Rcpp::NumericMatrix&)) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const Rcpp::NumericMatrix m(mSEXP);
    result = compute(m);
    return result;
    END_RCPP
}

}  // namespace

extern "C" SEXP _quenmora_mat2vec(SEXP mSEXP) { return call_with_matrix(mSEXP, &paired_vector_of); }

extern "C" SEXP _quenmora_half_vec(SEXP mSEXP) { return call_with_matrix(mSEXP, &half_vector_of); }
