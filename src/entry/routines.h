// The .Call routines of the package, as registered with R.
#ifndef QUENMORA_ENTRY_ROUTINES_H
#define QUENMORA_ENTRY_ROUTINES_H

#include <Rinternals.h>

extern "C" {
// Returns a * (a - 1) / 2 numbers for a matrix of a rows, so 4 rows give 6.
SEXP _quenmora_half_vec(SEXP m);
SEXP _quenmora_mat2vec(SEXP m);
SEXP _quenmora_admm_quenmora_internal(SEXP S, SEXP X, SEXP lambda1, SEXP lambda2, SEXP rho1,
                                      SEXP rho2, SEXP adapt_rho1, SEXP adapt_rho2,
                                      SEXP max_iter, SEXP eps_abs, SEXP eps_rel, SEXP type,
                                      SEXP n_diff);
SEXP _quenmora_fit(SEXP S, SEXP lambda1, SEXP lambda2, SEXP type, SEXP settings, SEXP start);
// Works on a copy of start, so the caller's matrix keeps its values.
SEXP _quenmora_newton(SEXP S, SEXP lambda1, SEXP lambda2, SEXP type, SEXP settings,
                      SEXP start);
// Stops with an error when length(scales) * max(1, n) exceeds the int range.
SEXP _quenmora_newton_chain(SEXP S, SEXP lambda1, SEXP lambda2, SEXP type, SEXP settings,
                            SEXP scales, SEXP start);
// Stops on fewer than 2 rows or any non-finite entry, missing values included.
SEXP _quenmora_kendall(SEXP data);
SEXP _quenmora_log_det(SEXP S, SEXP d);
}

#endif
