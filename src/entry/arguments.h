// Shape checks on converted arguments. Each failure is an R error whose
// message names the argument and says what was expected.
#ifndef QUENMORA_ENTRY_ARGUMENTS_H
#define QUENMORA_ENTRY_ARGUMENTS_H

#include <Rcpp.h>

#include <string>

#include "vectorisation/difference_operator.h"

namespace quenmora {
namespace entry {

// Non-negative dimensions, and the storage really holds nrow x ncol values.
void check_storage(const Rcpp::NumericMatrix& m, const char* name);

// At least as many columns as rows (only the leading square is read).
void check_covers_square(const Rcpp::NumericMatrix& m, const char* name);

// An even row count whose paired vector length fits in 32 bits.
void check_paired_rows(const Rcpp::NumericMatrix& m, const char* name);

// A row count a with a(a - 1) within 32 bits.
void check_half_rows(const Rcpp::NumericMatrix& m, const char* name);

// An n x n matrix with valid storage.
void check_square(const Rcpp::NumericMatrix& m, int n, const char* name);

// The dimension n of a square covariance matrix S of even dimension whose
// n x n products stay within 32-bit indices.
int paired_dimension(const Rcpp::NumericMatrix& S);

// The sizes of one estimation problem: the dimension of S, the parsed type,
// the number of fusion differences and the lengths the core reads of the
// two weight vectors (each checked against what the problem needs).
struct ProblemShape {
    int n;
    TypeFlags flags;
    int n_diff;
    int lambda1_length;
    int lambda2_length;
};
ProblemShape problem_shape(const Rcpp::NumericMatrix& S, const std::string& type,
                           const Rcpp::NumericVector& lambda1,
                           const Rcpp::NumericVector& lambda2);

// The converted arguments every estimation routine takes (S, the two weight
// vectors, the type, the settings list) and the problem's sizes.
struct ProblemArguments {
    Rcpp::NumericMatrix S;
    Rcpp::NumericVector lambda1, lambda2;
    std::string type;
    Rcpp::List settings;
    ProblemShape shape;

    ProblemArguments(SEXP S_, SEXP lambda1_, SEXP lambda2_, SEXP type_, SEXP settings_);
};

// The length the core reads of a weight vector: 1 for a single weight,
// otherwise `needed` (a shorter vector is an error).
int weight_length(R_xlen_t length, R_xlen_t needed, const char* name);

// The first `length` values of w are non-negative and finite.
void check_non_negative(const Rcpp::NumericVector& w, R_xlen_t length, const char* name);

// The element `name` of a settings list, converted to T; an error when
// the list lacks it.
template <class T>
T setting(const Rcpp::List& settings, const char* name) {
    if (!settings.containsElementNamed(name))
        Rcpp::stop("`settings` must hold an element `%s`.", name);
    return Rcpp::as<T>(settings[name]);
}

// The limits every Newton routine reads from its settings list: `max_iter`
// (a non-negative count) and `tolerance` (a non-negative number).
struct NewtonLimits {
    int max_iter;
    double tolerance;
};
NewtonLimits newton_limits(const Rcpp::List& settings);

// The optional `threads` of a Newton routine's settings list: a whole
// number >= 1, 1 when the list lacks it.
int newton_threads(const Rcpp::List& settings);

// The optional `wide_kernels` of a Newton routine's settings list: TRUE
// (the default) runs the wide kernels where the CPU has them, FALSE the
// portable ones (estimation/newton/wide_kernels.h).
bool newton_wide_kernels(const Rcpp::List& settings);

// The optional `single_direction`: TRUE (the default) lets the coordinate
// descent keep its store in float where that pays, FALSE keeps it in
// double (estimation/newton/newton_direction.h).
bool newton_single_direction(const Rcpp::List& settings);

// The iteration hook of the solvers: lets R handle a pending interrupt.
void poll_interrupt();

}  // namespace entry
}  // namespace quenmora

#endif
