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

}  // namespace

extern "C" SEXP _quenmora_mat2vec(SEXP mSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const Rcpp::NumericMatrix m(mSEXP);
    result = paired_vector_of(m);
    return result;
    END_RCPP
}

extern "C" SEXP _quenmora_half_vec(SEXP mSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const Rcpp::NumericMatrix m(mSEXP);
    result = half_vector_of(m);
    return result;
    END_RCPP
}
