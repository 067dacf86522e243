// .Call wrapper of the estimation: converts the thirteen arguments, refuses
// inputs the solver cannot serve, runs it on a private copy of X and returns
// the result list.
#include <Rcpp.h>

#include <cmath>
#include <string>

#include "entry/arguments.h"
#include "entry/lapack_eigensolver.h"
#include "entry/routines.h"
#include "entry/run_figures.h"
#include "estimation/admm/outer_admm.h"
#include "vectorisation/difference_operator.h"

namespace {

using quenmora::entry::check_storage;

// Largest dimension whose paired vector index n(n+1) stays within 32 bits.
constexpr int max_dimension = 46340;

void check_dimensions(const Rcpp::NumericMatrix& S, const Rcpp::NumericMatrix& X) {
    check_storage(S, "S");
    check_storage(X, "X");
    if (S.nrow() != S.ncol())
        Rcpp::stop("`S` must be a square matrix, not %i x %i.", S.nrow(), S.ncol());
    if (S.nrow() % 2 != 0)
        Rcpp::stop("`S` must have an even dimension (2p for p pairs), not %i.", S.nrow());
    if (S.nrow() > max_dimension)
        Rcpp::stop("`S` must have dimension at most %i, not %i.", max_dimension, S.nrow());
    if (X.nrow() != S.nrow() || X.ncol() != S.ncol())
        Rcpp::stop("`X` must have the dimensions of `S` (%i x %i), not %i x %i.", S.nrow(),
                   S.ncol(), X.nrow(), X.ncol());
}

// Returns the length the solver sees: 1, or the `needed` leading values of a
// longer vector (whose own length may not fit in an int).
int check_weights(R_xlen_t length, R_xlen_t needed, const char* name, const char* what) {
    if (length != 1 && length < needed)
        Rcpp::stop("`%s` must have length 1 or at least %lld (%s), not %lld.", name,
                   static_cast<long long>(needed), what, static_cast<long long>(length));
    return length == 1 ? 1 : static_cast<int>(needed);
}

// Lets a long run be stopped with Ctrl-C: Rcpp throws when R has a pending
// interrupt, the core unwinds, and the wrapper hands the interrupt to R.
void poll_interrupt() { Rcpp::checkUserInterrupt(); }

void check_penalty(double rho, const char* name) {
    if (!(rho > 0.0) || !std::isfinite(rho))
        Rcpp::stop("`%s` must be a positive finite number, not %g.", name, rho);
}

}  // namespace

extern "C" SEXP _quenmora_admm_quenmora_internal(
    SEXP SSEXP, SEXP XSEXP, SEXP lambda1SEXP, SEXP lambda2SEXP, SEXP rho1SEXP, SEXP rho2SEXP,
    SEXP adapt_rho1SEXP, SEXP adapt_rho2SEXP, SEXP max_iterSEXP, SEXP eps_absSEXP,
    SEXP eps_relSEXP, SEXP typeSEXP, SEXP n_diffSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    // Conversions in a fixed order: the first failure is the one reported.
    const Rcpp::NumericMatrix S(SSEXP);
    const Rcpp::NumericVector lambda2(lambda2SEXP);
    const std::string type = Rcpp::as<std::string>(typeSEXP);
    const int n_diff = Rcpp::as<int>(n_diffSEXP);
    const double eps_rel = Rcpp::as<double>(eps_relSEXP);
    const double eps_abs = Rcpp::as<double>(eps_absSEXP);
    const int max_iter = Rcpp::as<int>(max_iterSEXP);
    const bool adapt_rho2 = Rcpp::as<bool>(adapt_rho2SEXP);
    const bool adapt_rho1 = Rcpp::as<bool>(adapt_rho1SEXP);
    const double rho2 = Rcpp::as<double>(rho2SEXP);
    const double rho1 = Rcpp::as<double>(rho1SEXP);
    const Rcpp::NumericVector lambda1(lambda1SEXP);
    const Rcpp::NumericMatrix X_arg(XSEXP);

    // Inputs that would read or write out of bounds or divide by zero.
    check_dimensions(S, X_arg);
    const int n = S.nrow();
    const quenmora::TypeFlags flags = quenmora::parse_type(type);
    const int expected_n_diff = quenmora::n_diff_of(n, flags);
    if (n_diff != expected_n_diff)
        Rcpp::stop("`n_diff` must be %i, the number of differences that type \"%s\" selects "
                   "for dimension %i, not %s.",
                   expected_n_diff, type.c_str(), n,
                   n_diff == NA_INTEGER ? "NA" : std::to_string(n_diff).c_str());
    const R_xlen_t paired_length = static_cast<R_xlen_t>(n) * (n + 1) / 2;
    const int lambda1_length = check_weights(Rf_xlength(lambda1), paired_length, "lambda1",
                                             "one weight per paired entry");
    const int lambda2_length =
        check_weights(Rf_xlength(lambda2), n_diff, "lambda2", "one weight per difference");
    check_penalty(rho1, "rho1");
    check_penalty(rho2, "rho2");

    // The estimate goes into a private copy, so no R value the caller holds
    // changes; the copy keeps every attribute of X.
    Rcpp::NumericMatrix X = Rcpp::clone(X_arg);

    const quenmora::OuterSettings settings{rho1,    rho2,    adapt_rho1, adapt_rho2, max_iter,
                                           eps_abs, eps_rel, flags,      n_diff};
    // The X-update's eigendecompositions and products: R's LAPACK and BLAS,
    // or Eigen's where that is faster for this n and BLAS.
    quenmora::entry::LapackEigensolver solver = quenmora::entry::preferred_solver(n);
    const quenmora::RunFigures figures = quenmora::admm_quenmora_internal(
        S.begin(), n, X.begin(),
        {lambda1.begin(), lambda1_length}, {lambda2.begin(), lambda2_length}, settings,
        &poll_interrupt, &solver);

    result = quenmora::entry::run_figures_list(X, figures, figures.converged);
    return result;
    END_RCPP
}
