// The result list of an estimation: the estimate and the figures of its
// run, in the order R reads them.
#ifndef QUENMORA_ENTRY_RUN_FIGURES_H
#define QUENMORA_ENTRY_RUN_FIGURES_H

#include <Rcpp.h>

#include "estimation/admm/outer_admm.h"

namespace quenmora {
namespace entry {

inline Rcpp::List run_figures_list(const Rcpp::NumericMatrix& X, const RunFigures& figures,
                                   bool converged) {
    return Rcpp::List::create(
        Rcpp::Named("X") = X, Rcpp::Named("res_primal") = figures.res_primal,
        Rcpp::Named("res_dual") = figures.res_dual, Rcpp::Named("n_iter") = figures.n_iter,
        Rcpp::Named("n_iter_rho1_update_last") = figures.n_iter_rho1_update_last,
        Rcpp::Named("last_rho1") = figures.last_rho1,
        Rcpp::Named("eps_primal") = figures.eps_primal,
        Rcpp::Named("eps_dual") = figures.eps_dual, Rcpp::Named("converged") = converged);
}

}  // namespace entry
}  // namespace quenmora

#endif
