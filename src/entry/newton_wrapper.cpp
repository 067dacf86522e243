// .Call wrapper of the proximal Newton solver.
//
//   _quenmora_newton(S, lambda1, lambda2, type, settings, start)
//
// settings: a named list with max_iter (Newton steps at most) and tolerance
// (the largest optimality violation accepted), and optionally threads (of
// the Cholesky kernels, 1 when absent), sweep_slope and sweep_relative (the
// coordinate-descent rule, see estimation/newton/proximal_newton.h) and
// band_rows (the rows of a band of the coordinate descent, 0 or absent for
// the automatic choice; see estimation/newton/newton_direction.h) and
// wide_kernels (FALSE for the portable kernels; see
// estimation/newton/wide_kernels.h) and single_direction (FALSE keeps the
// coordinate descent's store in double; see
// estimation/newton/newton_direction.h).
// start: NULL, or an n x n matrix to start from (used when positive
// definite).
// Returns a list with X, the run figures in the names of the other
// estimation routines (res_primal is the optimality violation of X and
// eps_primal the tolerance; res_dual is 0 and eps_dual the tolerance, as the
// run has no dual residual), `objective`, `stalled` (no step decreased the
// objective), `start_used`, `n_free`, `nonfinite` (the violation is not
// finite) and `state`, a list with Z = X and W = X^-1.
#include <Rcpp.h>

#include <cmath>
#include <string>

#include "entry/arguments.h"
#include "entry/routines.h"
#include "estimation/newton/proximal_newton.h"
#include "vectorisation/difference_operator.h"

namespace {

using quenmora::entry::poll_interrupt;

}  // namespace

extern "C" SEXP _quenmora_newton(SEXP SSEXP, SEXP lambda1SEXP, SEXP lambda2SEXP,
                                 SEXP typeSEXP, SEXP settingsSEXP, SEXP startSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const quenmora::entry::ProblemArguments arguments(SSEXP, lambda1SEXP, lambda2SEXP, typeSEXP,
                                                      settingsSEXP);
    const auto& [S, lambda1, lambda2, type, list, shape] = arguments;

    const auto [n, flags, n_diff, lambda1_length, lambda2_length] = shape;
    quenmora::entry::check_non_negative(lambda1, lambda1_length, "lambda1");
    quenmora::entry::check_non_negative(lambda2, lambda2_length, "lambda2");
    const auto [max_iter, tolerance] = quenmora::entry::newton_limits(list);

    // The estimate and its inverse go into fresh matrices: the start, when
    // given, is copied, so no R value the caller holds changes.
    Rcpp::NumericMatrix X(n, n), W(n, n);
    const bool warm = !Rf_isNull(startSEXP);
    if (warm) {
        const Rcpp::NumericMatrix start(startSEXP);
        quenmora::entry::check_square(start, n, "start");
        std::copy(start.begin(), start.end(), X.begin());
    }

    quenmora::NewtonSettings settings{max_iter, tolerance, flags};
    settings.threads = quenmora::entry::newton_threads(list);
    settings.wide_kernels = quenmora::entry::newton_wide_kernels(list);
    settings.single_direction = quenmora::entry::newton_single_direction(list);
    // optional: the coordinate-descent rule (for the benchmarks)
    if (list.containsElementNamed("sweep_slope"))
        settings.sweep_slope = Rcpp::as<double>(list["sweep_slope"]);
    if (list.containsElementNamed("sweep_relative"))
        settings.sweep_relative = Rcpp::as<double>(list["sweep_relative"]);
    if (!(settings.sweep_slope >= 0.0) || !(settings.sweep_relative >= 0.0))
        Rcpp::stop("`sweep_slope` and `sweep_relative` must be non-negative numbers.");
    if (list.containsElementNamed("band_rows")) {
        settings.band_rows = Rcpp::as<int>(list["band_rows"]);
        if (settings.band_rows < 0)  // NA is the smallest int
            Rcpp::stop("`band_rows` must be a non-negative count.");
    }
    const quenmora::NewtonFigures figures = quenmora::proximal_newton(
        S.begin(), n, X.begin(), W.begin(), warm, {lambda1.begin(), lambda1_length},
        {lambda2.begin(), lambda2_length}, settings, nullptr, &poll_interrupt);

    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("X") = X, Rcpp::Named("res_primal") = figures.violation,
        Rcpp::Named("res_dual") = 0.0, Rcpp::Named("n_iter") = figures.n_iter,
        Rcpp::Named("n_iter_rho1_update_last") = 0,
        Rcpp::Named("eps_primal") = tolerance, Rcpp::Named("eps_dual") = tolerance,
        Rcpp::Named("converged") = figures.converged,
        Rcpp::Named("objective") = figures.objective, Rcpp::Named("stalled") = figures.stalled,
        Rcpp::Named("start_used") = figures.start_used, Rcpp::Named("n_free") = figures.n_free,
        Rcpp::Named("sweeps") = figures.sweeps, Rcpp::Named("backtracks") = figures.backtracks,
        Rcpp::Named("nonfinite") = !std::isfinite(figures.violation));
    out["state"] = Rcpp::List::create(Rcpp::Named("Z") = X, Rcpp::Named("W") = W);
    result = out;
    return result;
    END_RCPP
}
