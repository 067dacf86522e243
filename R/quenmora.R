#' Sparse paired concentration matrix
#'
#' Estimates the concentration (inverse covariance) matrix of 2p variables
#' that form two groups of p, with a weighted lasso penalty and a symmetry
#' (fusion) penalty on the differences between paired entries. See
#' [quenmora-package] for the model.
#'
#' @section Pairing convention:
#' By default rows and columns `1..p` of `S` (or columns `1..p` of `data`)
#' are the first group, `p+1..2p` the second, and variable `k` is paired with
#' variable `p + k`. With `pairs` the pairing comes from the names instead:
#' either a list of two character vectors, the first and the second member
#' of each pair (`list(c("a_t1", "b_t1"), c("a_t2", "b_t2"))`), or two
#' suffixes that mark the groups (`c("_t1", "_t2")`: `a_t1` is paired with
#' `a_t2`). Every variable must be in exactly one pair, and every name must
#' be found. The variables are then put in paired order (the first members
#' in the order given, or in the order of the columns for suffixes, then
#' their partners): the estimate, its dimnames and every accessor are in that
#' order, with the user's names, and `preprocessing$pairs` lists the pairs.
#' A `lambda1` matrix is given in the order of the variables as given (it is
#' reordered with them); a `lambda1` vector is in the paired order.
#'
#' @section Data preparation:
#' *Standardising.* With `data`, the variables are standardised by default
#' (`standardize = "pair"`), as users of other graphical-model software
#' expect (the graphical lasso is usually run on the correlation matrix):
#' without it the units of the variables decide which entries the lasso
#' keeps. The fusion penalty compares paired entries, so both members of a
#' pair are divided by one common scale, the square root of their mean
#' variance: the units of each pair are removed while the ratio of the two
#' members is kept, so a pair measured twice on the same scale (an item at
#' two time points, a left and a right measurement) is compared as it was
#' measured. `standardize = "variable"` divides each variable by its own
#' standard deviation (`S` becomes the correlation matrix): paired entries
#' are then compared as correlations, and two entries that are equal after
#' standardising are generally not equal in the original units. `"none"`
#' keeps `S` as it is. For `S` input the default is `"none"`. The estimate is
#' the concentration matrix of the variables on the scale asked for: with
#' `"pair"` or `"variable"` that of the standardised variables, whose scales
#' are in `preprocessing$scale` (the concentration matrix in the original
#' units is `D^-1 X D^-1`, D the diagonal matrix of the scales; with
#' `"pair"` it has the same zeros and the same fused pairs). Partial
#' correlations and the graph do not depend on the choice of scale.
#'
#' *Missing values* in `data` are refused unless `na_action` says what to
#' do: `"complete"` drops the rows with a missing value (their number is in
#' `preprocessing$n_dropped`, and `nobs` counts the rows kept); `"pairwise"`
#' computes each entry of `S` from the rows where both variables are
#' observed (divisor their number) and replaces the result by the nearest
#' positive semidefinite matrix (negative eigenvalues set to zero); `nobs`
#' is then the smallest number of rows behind an entry. Infinite values and
#' non-numeric columns are always refused.
#'
#' @section Scaling and tuning values:
#' The solver is an ADMM whose behaviour depends on the scale of `S`. Before
#' the call, `S`, `lambda1` and `lambda2` are divided by `scale`, the power of
#' two nearest to the mean of the diagonal of `S`, and the estimate is
#' multiplied back by `1 / scale`. Dividing by a power of two is exact in
#' floating point, so this changes no result beyond the choice of starting
#' point: a problem and its rescaled copy (by a power of two) take the same
#' iterations and give estimates that differ only by the factor. The tuning
#' values `rho1`, `rho2`, `eps_abs` and `eps_rel` refer to this standardised
#' problem; their defaults were chosen by measurement on simulated problems
#' with p from 5 to 200 and covariance scales from 1e-8 to 1e8.
#'
#' The run stops when the primal residual (the distance between the
#' estimate `X` and its sparse split copy) and the dual residual are both
#' below their tolerances, `eps_abs * sqrt(p(2p+1)) + eps_rel * size`, where
#' size is the norm of the iterates (primal) or of the scaled dual (dual).
#'
#' @section Screening:
#' With `screen = TRUE` the problem is split, before any iteration, into
#' blocks of variables that the penalty leaves connected, and only the blocks
#' are solved; the estimate is exactly zero between blocks. The split is
#' exact: it changes the result only within the solver's tolerance.
#'
#' *Weight convention.* The penalty sums over all entries of the matrix, as
#' the graphical lasso does: the lasso term is
#' \eqn{\sum_{i,j} w_{ij} |X_{ij}|}{sum over all (i, j) of w_ij |X_ij|}, so an
#' off-diagonal weight acts on `X[i, j]` and on `X[j, i]` (a weight given in
#' the paired vector, one per distinct entry, serves both), and a restricted
#' pair off the diagonal, `(a, b)`, is fused in both triangles,
#' \eqn{\lambda_2 (|X_a - X_b| + |X_{a'} - X_{b'}|)}{lambda2 (|X_a - X_b| +
#' |X_a' - X_b'|)} with `a'`, `b'` the transposed cells (a vertex pair counts
#' once). With G = X^-1 - S, the optimality conditions for an off-diagonal
#' entry then read \eqn{G_{ij} \in w_{ij}\,\partial|X_{ij}| + \lambda_2\,\partial|X_a -
#' X_b|}{G_ij in w_ij d|X_ij| + lambda2 d|X_a - X_b|} (the factor 2 of the
#' symmetric entry appears on both sides and cancels).
#'
#' *The rule.* Join two variables i != j when both entries `(i, j)` of a
#' would-be block-diagonal X can not be zero, namely
#' \itemize{
#'   \item for an entry outside the restricted classes (or with zero fusion
#'     weight, and always for the entries `(k, p+k)`) when \eqn{|S_{ij}| >
#'     w_{ij}}{|S_ij| > w_ij};
#'   \item for a restricted pair `(a, b)` with fusion weight \eqn{\lambda_2
#'     > 0}{lambda2 > 0} when no t in \eqn{[-\lambda_2, \lambda_2]}{[-lambda2,
#'     lambda2]} gives both \eqn{|S_a + t| \le w_a}{|S_a + t| <= w_a} and
#'     \eqn{|S_b - t| \le w_b}{|S_b - t| <= w_b} (then both cells of the pair
#'     are joined);
#' }
#' and join every variable k to its partner p + k. The blocks are the
#' connected components of this graph.
#'
#' *Why it is exact.* (1) A component is closed under the group swap, since
#' it holds the partner of each of its members. Hence the two cells of a
#' restricted pair, `(r, c)` and `(p+r, p+c)` or `(r, p+c)` and `(c, p+r)`,
#' lie both inside one block or both between blocks. (2) Order each block
#' as a paired problem: its first-group members increasing, then their
#' partners in the same order. This keeps every pair class and its order
#' (an inside pair stays inside, an across pair `r < c` stays across), so
#' the block's problem is the same paired problem with the weights and
#' restricted pairs that fall inside it. (3) Let X be block diagonal with
#' each block the solution of its own problem. Its inverse is block diagonal
#' too, so inside a block the optimality conditions are the block's own,
#' which hold. Between blocks X and its inverse are zero and the conditions
#' read \eqn{-S_{ij} = w_{ij} s_{ij} + \lambda_2 g}{-S_ij = w_ij s_ij + lambda2 g}
#' with \eqn{s_{ij}, g \in [-1, 1]}{s_ij, g in [-1, 1]} and, for a restricted
#' pair, the same g with the opposite sign for its second cell: solvable
#' exactly when the pair was not joined. The problem being strictly convex,
#' this X is its unique solution. Without fusion the rule is the graphical
#' lasso's \eqn{|S_{ij}| > w_{ij}}{|S_ij| > w_ij}; fusion can only split
#' further. The rule is sharp: when a joined entry (or pair) is the only
#' link between two groups of variables, the solution links them too (the
#' entry, or one entry of the pair, is non-zero), as the conditions above
#' fail. Only the partner links are kept where no fusion needs them, since
#' the routine solves paired problems.
#'
#' All blocks use the `scale` of the full `S`. A block of one pair is a 2 x 2
#' problem. Each block stops on its own residual tests, so its estimate is
#' within its own tolerance of the joint solution; the zero tolerance of the
#' accessors uses the largest `eps_primal` over the blocks.
#'
#' @param S A symmetric numeric 2p x 2p matrix, usually a sample covariance
#'   matrix. Give either `S` or `data`.
#' @param lambda1 Lasso weights: a non-negative number (the same weight for
#'   every entry, diagonal included), a vector of length p(2p+1) in the
#'   paired order of the distinct entries, or a symmetric 2p x 2p matrix of
#'   weights (entry `(i, j)` weights `|X[i, j]|`). The weight of an
#'   off-diagonal distinct entry acts in both triangles; see the section
#'   Screening.
#' @param lambda2 Fusion weights: a non-negative number, or a vector with one
#'   weight per restricted pair (length `n_diff`: p for "V", p(p-1)/2 each for
#'   "I" and "A", in that order).
#' @param type Which classes of paired entries are pulled together: a string
#'   made of the letters "V" (vertex: the diagonal entries of partners), "I"
#'   (inside: the entries within the first group and their images within the
#'   second) and "A" (across: the block between the groups and its
#'   transpose), in any order. `""` fuses nothing.
#' @param data Alternatively to `S`, an N x 2p numeric matrix or data frame
#'   of observations; `S` is then its sample covariance with divisor N (the
#'   maximum likelihood estimate), standardised as `standardize` says, and
#'   column names become the dimnames of the estimate.
#' @param rho1 Starting penalty of the outer ADMM, for the standardised
#'   problem.
#' @param rho2 Starting penalty of the inner ADMM.
#' @param adapt_rho1,adapt_rho2 Rebalance the penalties by the residuals.
#' @param max_iter Largest number of iterations, of the outer and of each
#'   inner ADMM run.
#' @param eps_abs,eps_rel Absolute and relative tolerances of both loops.
#' @param screen Split the problem into the blocks the penalty leaves
#'   connected and solve each alone (see the section Screening); `FALSE`
#'   solves the full problem at once.
#' @param standardize How the variables are standardised: `"pair"` (one
#'   common scale per pair), `"variable"` (each its own), `"none"`, or
#'   `NULL` for `"pair"` with `data` and `"none"` with `S`. See the section
#'   "Data preparation".
#' @param pairs `NULL` to pair variable k with p + k, or the pairs by name:
#'   a list of two character vectors or two suffixes (see the section
#'   "Pairing convention").
#' @param na_action What to do with missing values in `data`: `"fail"` (an
#'   error), `"complete"` or `"pairwise"` (see the section "Data
#'   preparation").
#' @param penalize_diagonal Whether `lambda1` also weights the diagonal
#'   entries; `FALSE` sets their weights to zero (the weights given for the
#'   diagonal by a matrix or vector `lambda1` as well).
#'
#' @return An object of class "quenmora": a list with
#'   \item{estimate}{the estimated 2p x 2p concentration matrix;}
#'   \item{run}{the figures of the run: `n_iter`, `converged`, the final
#'     residuals and tolerances (`res_primal`, `res_dual`, `eps_primal`,
#'     `eps_dual`, for the standardised problem), `last_rho1` and
#'     `n_iter_rho1_update_last`. With screening these are the figures of the
#'     largest block (the first of the largest), except `converged`, `TRUE`
#'     when every block converged, and `eps_primal`, the largest over the
#'     blocks;}
#'   \item{lambda1, lambda2, type, p, n_diff}{the penalty as used;}
#'   \item{control}{the tuning values;}
#'   \item{scale}{the factor by which `S` was divided;}
#'   \item{nobs}{the number of observations when `data` was given, else `NA`;}
#'   \item{screening}{the blocks: `n_blocks`, `largest` (the number of
#'     variables of the largest block), `membership` (the block of each
#'     variable, blocks numbered by their first member) and `blocks`, a data
#'     frame with one row per block: its `size` (variables), `n_iter`,
#'     `converged`, `res_primal`, `eps_primal`, `res_dual` and `eps_dual`.
#'     Without screening, one block of all variables;}
#'   \item{call}{the call;}
#'   \item{preprocessing}{the data preparation: `standardize`, `scale` (the
#'     scale of each variable, in paired order), `na_action`, `n_dropped`
#'     (rows dropped for missing values) and `pairs` (a data frame of the
#'     names of the `first` and `second` member of each pair, `NULL` without
#'     names).}
#'   Use [concentration()], [adjacency()], [edges()] and [fused_pairs()] to
#'   read it, and `summary()` for counts per class.
#'
#' @section Warnings:
#' When no estimate exists, a warning of class "quenmora_warning_unbounded"
#' comes before the run, naming the cause: a variable without variance and
#' without a `lambda1` weight on its diagonal entry (nor vertex fusion to a
#' partner that has either), or a singular `S` with `lambda1` = 0. A run that
#' stops at `max_iter` warns with class "quenmora_warning_not_converged".
#' The update of the split copy fuses a restricted pair and then
#' soft-thresholds each entry by its own lasso weight, which is exact only
#' when both entries of the pair carry the same weight; a `lambda1` matrix
#' or vector that gives partner entries different weights where `lambda2` is
#' positive draws a warning of class "quenmora_warning_unequal_weights"
#' before the run.
#'
#' @seealso [concentration()], [summary.quenmora()].
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(100 * 8), 100, 8,
#'             dimnames = list(NULL, c(paste0("left", 1:4), paste0("right", 1:4))))
#' fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
#' fit
#' summary(fit)
#' round(concentration(fit), 2)
#'
#' # the same model from a covariance matrix, fusing only the diagonal
#' S <- cov(Y)
#' quenmora(S, lambda1 = 0.1, lambda2 = 0.05, type = "V")
#' @export
quenmora <- function(S, lambda1, lambda2 = 0, type = "VIA", data = NULL,
                     rho1 = 1, rho2 = 1, adapt_rho1 = TRUE, adapt_rho2 = TRUE,
                     max_iter = 10000L, eps_abs = 1e-7, eps_rel = 1e-7, screen = TRUE,
                     standardize = NULL, pairs = NULL,
                     na_action = c("fail", "complete", "pairwise"), penalize_diagonal = TRUE) {
  call <- match.call()
  here <- sys.call()
  input <- prepare_input(if (!missing(S)) S, data, standardize, pairs, na_action, here,
                         S_missing = missing(S))
  S <- input$S
  nobs <- input$nobs
  if (missing(lambda1))
    abort_argument("lambda1", "given", "missing", here)
  p <- nrow(S) / 2
  type <- check_type(type, here)
  n_diff <- count_differences(p, type)
  if (is.matrix(lambda1) && length(lambda1) == length(S)) lambda1 <- lambda1[input$order, input$order]
  lambda1 <- check_lambda1(lambda1, p, here)
  lambda1 <- unpenalised_diagonal(lambda1, p,
                                  check_flag(penalize_diagonal, "penalize_diagonal", here))
  lambda2 <- check_lambda2(lambda2, n_diff, here)
  control <- list(
    rho1 = check_positive(rho1, "rho1", here),
    rho2 = check_positive(rho2, "rho2", here),
    adapt_rho1 = check_flag(adapt_rho1, "adapt_rho1", here),
    adapt_rho2 = check_flag(adapt_rho2, "adapt_rho2", here),
    max_iter = check_count(max_iter, "max_iter", here),
    eps_abs = check_positive(eps_abs, "eps_abs", here),
    eps_rel = check_non_negative(eps_rel, "eps_rel", here),
    screen = check_flag(screen, "screen", here)
  )

  warn_if_unbounded(S, lambda1, lambda2, type, here)
  warn_if_unequal_pair_weights(lambda1, lambda2, p, type, here)

  scale <- scale_of(S)
  if (control$screen) {
    fit <- run_screened(S / scale, lambda1 / scale, lambda2 / scale, type, control)
    failure <- fit$first_failure
    screening <- fit$screening
    run <- fit$run
  } else {
    fit <- run_estimation(S / scale, lambda1 / scale, lambda2 / scale, type, n_diff, control)
    failure <- if (!fit$converged) fit
    screening <- unscreened(fit, nrow(S))
    run <- fit
  }
  estimate <- fit$X / scale
  dimnames(estimate) <- dimnames(S)
  if (!is.null(failure))
    warning(not_converged_warning(failure, control$max_iter, here))

  structure(list(
    estimate = estimate,
    run = run[c("n_iter", "converged", "res_primal", "res_dual", "eps_primal", "eps_dual",
                "last_rho1", "n_iter_rho1_update_last")],
    lambda1 = lambda1, lambda2 = lambda2, type = type, p = as.integer(p), n_diff = n_diff,
    control = control, scale = scale, nobs = nobs, screening = screening, call = call,
    preprocessing = input$preprocessing
  ), class = "quenmora")
}

# The power of two nearest to the mean diagonal of S (1 for a zero diagonal).
scale_of <- function(S) {
  size <- mean(diag(S))
  if (!is.finite(size) || size <= 0) return(1)
  2^round(log2(size))
}

run_estimation <- function(S, lambda1, lambda2, type, n_diff, control) {
  n <- nrow(S)
  .Call(`_quenmora_admm_quenmora_internal`, S, matrix(0, n, n), lambda1, lambda2,
        control$rho1, control$rho2, control$adapt_rho1, control$adapt_rho2,
        control$max_iter, control$eps_abs, control$eps_rel, type, n_diff)
}

not_converged_warning <- function(fit, max_iter, call) {
  message <- sprintf(paste(
    "The estimation stopped at `max_iter` = %d iterations without converging",
    "(primal residual %.3g against tolerance %.3g, dual residual %.3g against %.3g).",
    "Increase `max_iter` or loosen `eps_abs` and `eps_rel`."),
    max_iter, fit$res_primal, fit$eps_primal, fit$res_dual, fit$eps_dual)
  structure(class = c("quenmora_warning_not_converged", "warning", "condition"),
            list(message = message, call = call))
}
