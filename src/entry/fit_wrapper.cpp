// .Call wrapper of the package's own estimation entry: the outer ADMM with
// the options of OuterSettings, a warm start from a previous run's state, and
// the final state returned for the next run.
//
//   _quenmora_fit(S, lambda1, lambda2, type, settings, start)
//
// settings: a named list with rho1, rho2, adapt_rho1, adapt_rho2, max_iter,
// eps_abs, eps_rel, z_update ("exact" or "inner"), alpha and memory.
// start: NULL, or a list with Z and W (n x n; W = rho1 U, the unscaled dual).
// Returns a list with X, the run figures (as the other estimation routine),
// `nonfinite` (the run stopped on a non-finite residual) and `state`, a list
// with the final Z and W.
#include <Rcpp.h>

#include <cmath>
#include <string>

#include "entry/arguments.h"
#include "entry/lapack_eigensolver.h"
#include "entry/routines.h"
#include "entry/run_figures.h"
#include "estimation/admm/outer_admm.h"
#include "vectorisation/difference_operator.h"

using quenmora::entry::poll_interrupt;
using quenmora::entry::setting;

extern "C" SEXP _quenmora_fit(SEXP SSEXP, SEXP lambda1SEXP, SEXP lambda2SEXP, SEXP typeSEXP,
                              SEXP settingsSEXP, SEXP startSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const quenmora::entry::ProblemArguments arguments(SSEXP, lambda1SEXP, lambda2SEXP, typeSEXP,
                                                      settingsSEXP);
    const auto& [S, lambda1, lambda2, type, list, shape] = arguments;

    const auto [n, flags, n_diff, lambda1_length, lambda2_length] = shape;

    quenmora::OuterSettings settings{setting<double>(list, "rho1"),
                                     setting<double>(list, "rho2"),
                                     setting<bool>(list, "adapt_rho1"),
                                     setting<bool>(list, "adapt_rho2"),
                                     setting<int>(list, "max_iter"),
                                     setting<double>(list, "eps_abs"),
                                     setting<double>(list, "eps_rel"),
                                     flags,
                                     n_diff};
    const std::string z_update = setting<std::string>(list, "z_update");
    if (z_update == "exact")
        settings.z_update = quenmora::ZUpdate::exact;
    else if (z_update != "inner")
        Rcpp::stop("`z_update` must be \"exact\" or \"inner\", not \"%s\".", z_update.c_str());
    settings.alpha = setting<double>(list, "alpha");
    settings.memory = setting<int>(list, "memory");
    settings.stop_on_nonfinite = true;
    for (double rho : {settings.rho1, settings.rho2})
        if (!(rho > 0.0) || !std::isfinite(rho))
            Rcpp::stop("`rho1` and `rho2` must be positive finite numbers.");
    if (!(settings.alpha > 0.0 && settings.alpha < 2.0))
        Rcpp::stop("`alpha` must lie in (0, 2), not %g.", settings.alpha);
    if (settings.max_iter == NA_INTEGER || settings.memory == NA_INTEGER ||
        settings.memory < 0 || settings.memory > quenmora::AndersonAccelerator::max_memory)
        Rcpp::stop("`max_iter` must be a count and `memory` a count up to %i.",
                   quenmora::AndersonAccelerator::max_memory);

    Rcpp::NumericMatrix X(n, n);
    Rcpp::NumericMatrix Z_out(n, n), W_out(n, n);
    quenmora::SolverState state;
    state.Z_out = Z_out.begin();
    state.W_out = W_out.begin();
    Rcpp::NumericMatrix Z_in, W_in;
    if (!Rf_isNull(startSEXP)) {
        const Rcpp::List start(startSEXP);
        Z_in = Rcpp::NumericMatrix(Rcpp::as<SEXP>(start["Z"]));
        W_in = Rcpp::NumericMatrix(Rcpp::as<SEXP>(start["W"]));
        quenmora::entry::check_square(Z_in, n, "start$Z");
        quenmora::entry::check_square(W_in, n, "start$W");
        state.Z_in = Z_in.begin();
        state.W_in = W_in.begin();
    }

    quenmora::entry::LapackEigensolver solver = quenmora::entry::preferred_solver(n);
    const quenmora::RunFigures figures = quenmora::admm_quenmora_internal(
        S.begin(), n, X.begin(), {lambda1.begin(), lambda1_length},
        {lambda2.begin(), lambda2_length}, settings, &poll_interrupt, &solver, &state);

    Rcpp::List figures_list = quenmora::entry::run_figures_list(
        X, figures, figures.converged && !figures.nonfinite);
    figures_list["nonfinite"] = figures.nonfinite;
    figures_list["state"] = Rcpp::List::create(Rcpp::Named("Z") = Z_out,
                                               Rcpp::Named("W") = W_out);
    result = figures_list;
    return result;
    END_RCPP
}
