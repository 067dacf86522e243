#' Likelihood, criteria and fitted values of a paired model
#'
#' The usual model methods of R for a "quenmora" fit: the Gaussian
#' log-likelihood and, through it, [stats::AIC()] and [stats::BIC()]; the
#' sample size; the deviance; the fitted covariance matrix. They need the
#' covariance matrix the fit was computed from (stored in the fit) and, for
#' the likelihood and the deviance, the sample size: fits from `data` (and
#' every fit of a [quenmora_path()]) know it; a fit from `S` does not, and
#' its `logLik()` and `deviance()` are errors of class
#' "quenmora_error_nobs".
#'
#' With S the covariance matrix of the N observations (divisor N), X the
#' estimated concentration matrix and 2p variables, the log-likelihood is
#' \deqn{\ell = -\frac{N}{2} \left(2p \log(2\pi) + \mathrm{tr}(S X) - \log\det X\right)}{
#'   l = -N/2 (2p log(2 pi) + tr(S X) - log det X)}
#' (the data centred at their means) and `deviance()` is
#' \eqn{N (\mathrm{tr}(S X) - \log\det X)}{N (tr(S X) - log det X)}, the
#' term of the criterion of [quenmora_path()]: `-2 * logLik()` minus the
#' constant `N * 2p * log(2 * pi)`. The degrees of freedom are the number
#' of free parameters that [quenmora_path()] counts for its criterion (the
#' `df` column of its grid): the distinct non-zero values among the entries
#' `X[i, j]`, `i <= j`, the two entries of a fused pair counting once. So
#' [BIC()][stats::BIC()] differs from the criterion of the path with `gamma = 0` only by
#' that constant, and both select the same fit.
#'
#' @param object A "quenmora" fit.
#' @param tol Zero tolerance for counting the parameters, as in
#'   [adjacency()]; `NULL` for the default.
#' @param ... Not used.
#' @return `logLik()`: an object of class "logLik" with attributes `df` and
#'   `nobs`. `nobs()`: the sample size, `NA` for a fit from `S`.
#'   `deviance()`: a number. `fitted()`: the estimated 2p x 2p covariance
#'   matrix, the inverse of [concentration()], with the variable names.
#' @seealso [update()][stats::update()] refits with changed arguments, for
#'   instance `update(fit, lambda2 = 0)`; [as.data.frame.quenmora_path()].
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(100 * 6), 100)
#' fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
#' logLik(fit)
#' AIC(fit)
#' BIC(fit)
#' nobs(fit)
#' deviance(fit)
#' round(fitted(fit), 2)
#' # the same model without fusion
#' BIC(update(fit, lambda2 = 0))
#' @name quenmora-likelihood
#' @importFrom stats coef deviance fitted logLik nobs
NULL

#' @rdname quenmora-likelihood
#' @export
logLik.quenmora <- function(object, tol = NULL, ...) {
  check_fit(object)
  check_no_dots(list(...), sys.call())
  n <- known_nobs(object, sys.call())
  m <- fit_measures(object, tol)
  structure(-(n / 2) * (2 * object$p * log(2 * pi) + m$deviance),
            df = m$df, nobs = n, class = "logLik")
}

#' @rdname quenmora-likelihood
#' @export
nobs.quenmora <- function(object, ...) {
  check_fit(object)
  n <- object$nobs
  if (is.null(n)) NA_integer_ else n
}

#' @rdname quenmora-likelihood
#' @export
deviance.quenmora <- function(object, ...) {
  check_fit(object)
  check_no_dots(list(...), sys.call())
  known_nobs(object, sys.call()) * fit_measures(object, NULL)$deviance
}

#' @rdname quenmora-likelihood
#' @export
fitted.quenmora <- function(object, ...) {
  check_fit(object)
  check_no_dots(list(...), sys.call())
  if (fit_status(object) == "no_estimate")
    abort_argument("object", "a fit with an estimate",
                   "a fit with status \"no_estimate\" (the likelihood has no maximum)",
                   sys.call())
  covariance <- solve(object$estimate)
  covariance <- (covariance + t(covariance)) / 2
  dimnames(covariance) <- dimnames(object$estimate)
  covariance
}

#' The grid of a regularisation path as a data frame
#'
#' @param x A "quenmora_path" object from [quenmora_path()].
#' @param row.names,optional Not used; present for the generic.
#' @param ... Not used.
#' @return The data frame `x$grid`: one row per fit, in the order of
#'   `x$fits`, with the tuning values, the criterion and the counts
#'   described in [quenmora_path()], and a logical column `selected`
#'   marking the selected fit.
#' @examples
#' set.seed(1)
#' path <- quenmora_path(data = matrix(rnorm(100 * 6), 100), n_lambda1 = 4, n_lambda2 = 2)
#' head(as.data.frame(path))
#' @export
as.data.frame.quenmora_path <- function(x, row.names = NULL, optional = FALSE, ...) {
  check_path(x, "x")
  grid <- x$grid
  grid$selected <- seq_len(nrow(grid)) == x$selected
  rownames(grid) <- NULL
  grid
}

# --- helpers -----------------------------------------------------------------

# The deviance term tr(S X) - log det X (per observation) and the free
# parameters of a fit, counted as by the path's criterion.
fit_measures <- function(object, tol) {
  S <- object$S
  if (is.null(S))
    stop(structure(class = c("quenmora_error_argument", "error", "condition"), list(
      message = "`object` must carry the covariance matrix `S` it was computed from.",
      call = NULL, argument = "object")))
  path_measures(object, S, tol)
}

# The sample size of a fit, or an error naming what is missing.
known_nobs <- function(object, call) {
  n <- nobs.quenmora(object)
  if (is.na(n))
    stop(structure(class = c("quenmora_error_nobs", "error", "condition"), list(
      message = paste("The fit has no sample size: it was computed from `S`.",
                      "Fit it from `data` for the likelihood and the criteria."),
      call = call)))
  n
}

check_no_dots <- function(dots, call) {
  if (length(dots) > 0) {
    nms <- names(dots)
    given <- if (is.null(nms) || !nzchar(nms[1])) "an unnamed argument" else
      sprintf("`%s`", nms[1])
    abort_argument("...", "empty (no further arguments are used)", given, call)
  }
}
