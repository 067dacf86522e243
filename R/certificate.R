# Optimality certificate of a fit: how far the returned estimate is from
# satisfying the optimality conditions of its problem. The definition is
# documented in the section "Optimality certificate" of ?quenmora.
#
# With G = X^-1 - S, X solves the problem exactly when
#   G_ij in w_ij d|X_ij|                     for an entry outside the fused pairs,
#   G_a in w_a d|X_a| + t, G_b in w_b d|X_b| - t, t in l d|X_a - X_b|
#                                             for a restricted pair (a, b) with l > 0,
# where d|x| is {sign(x)} for x != 0 and [-1, 1] for x = 0. Everything is
# measured in the standard units of the fit (see R/rescale.R), where the
# diagonal of S + lambda1 is between 1/2 and 2 for every variable; an entry
# counts as zero, and a pair as fused, within the fit's zero tolerance.

# The distance of g from the interval [lo, hi], elementwise.
interval_distance <- function(g, lo, hi) pmax(lo - g, g - hi, 0)

# The largest violation of the optimality conditions by the estimate X of the
# standard problem (S, weight matrix W, fusion weights of the restricted
# pairs `pairs`), entries within `zero` of zero counting as zero. Inf when X
# is not a finite positive definite matrix.
optimality_violation <- function(X, S, W, pairs, zero) {
  if (!all(is.finite(X))) return(Inf)
  # the problem is over symmetric matrices: an asymmetric X is no candidate
  if (max(abs(X - t(X))) > zero) return(Inf)
  X <- (X + t(X)) / 2
  root <- tryCatch(chol(X), error = function(e) NULL)
  if (is.null(root)) return(Inf)
  G <- chol2inv(root) - S
  if (!all(is.finite(G))) return(Inf)
  is_zero <- abs(X) <= zero
  # the interval w d|X_ij| of each entry
  lo <- ifelse(is_zero, -W, W * sign(X))
  hi <- ifelse(is_zero, W, W * sign(X))
  violation <- interval_distance(G, lo, hi)
  pairs <- pairs[pairs$lambda2 > 0, , drop = FALSE]
  if (nrow(pairs) > 0) {
    a <- cbind(pairs$row1, pairs$col1)
    b <- cbind(pairs$row2, pairs$col2)
    l <- pairs$lambda2
    gap <- X[a] - X[b]
    fused <- abs(gap) <= zero
    # the fusion subgradient t may range over [t_lo, t_hi]
    t_lo <- ifelse(fused, -l, l * sign(gap))
    t_hi <- ifelse(fused, l, l * sign(gap))
    # t that satisfy the condition of cell a exactly, and of cell b
    a_lo <- G[a] - hi[a]
    a_hi <- G[a] - lo[a]
    b_lo <- lo[b] - G[b]
    b_hi <- hi[b] - G[b]
    # the t minimising the larger of the two distances: a point of the
    # intersection of both ranges, or the middle of the gap between them,
    # moved into [t_lo, t_hi] (the largest distance is convex in t)
    m_lo <- pmax(a_lo, b_lo)
    m_hi <- pmin(a_hi, b_hi)
    best <- ifelse(m_lo <= m_hi, m_lo, (m_lo + m_hi) / 2)
    t <- pmin(pmax(best, t_lo), t_hi)
    both <- pmax(interval_distance(t, a_lo, a_hi), interval_distance(t, b_lo, b_hi))
    violation[a] <- violation[a[, 2:1, drop = FALSE]] <- both
    violation[b] <- violation[b[, 2:1, drop = FALSE]] <- both
  }
  max(violation)
}

# The tolerance a certificate is compared with: the violation that the
# stopping rule of the solver leaves, for the tolerances `eps_abs` and
# `eps_rel` of the fit.
certificate_tolerance <- function(control) {
  1e3 * max(control$eps_abs, control$eps_rel)
}

#' Optimality certificate of a fit
#'
#' Computes how far the estimate of a fit is from satisfying the optimality
#' conditions of its problem; see the section "Optimality certificate" of
#' [quenmora()]. Every fit carries its certificate in `$certificate`; this
#' function computes it again, for instance after changing the estimate.
#'
#' @param object A "quenmora" fit.
#' @return A list with `violation`, the largest violation of the optimality
#'   conditions in standard units (`Inf` when the estimate is not a finite
#'   positive definite matrix), and `tolerance`, the value it is compared
#'   with.
#' @examples
#' S <- diag(c(1, 2, 1, 2))
#' fit <- quenmora(S, lambda1 = 0.1)
#' optimality_certificate(fit)
#' @export
optimality_certificate <- function(object) {
  check_fit(object)
  here <- sys.call()
  if (is.null(object$S) || is.null(object$control))
    abort_argument("object", "a fit made by quenmora(), which records `S` and `control`",
                   "a fit without them", here)
  n <- 2 * object$p
  X <- object$estimate
  if (!is.matrix(X) || !(is.double(X) || is.integer(X)) || length(dim(X)) != 2 || any(dim(X) != n))
    abort_argument("object", sprintf("a fit whose `estimate` is a numeric %d x %d matrix", n, n),
                   sprintf("an estimate that is %s", describe(X)), here)
  tolerance <- certificate_tolerance(object$control)
  if (identical(object$status, "no_estimate"))
    return(list(violation = Inf, tolerance = tolerance))
  exponent <- log2(rep_len(solver_units(object), 2 * object$p))
  certificate_of(object$estimate, object$S, object$lambda1, object$lambda2, object$type,
                 exponent, object$run$eps_primal, tolerance)
}

# The certificate from the parts of a fit: estimate and S in user units,
# weights as the fit stores them, unit exponents and the solver's final
# primal tolerance (standard units).
certificate_of <- function(estimate, S, lambda1, lambda2, type, exponent, eps_primal,
                           tolerance) {
  n <- nrow(S)
  p <- n / 2
  minus <- -exponent
  X <- scale_matrix(unname(estimate), exponent)
  S_std <- scale_matrix(unname(S), minus)
  W <- scale_matrix(weight_matrix(lambda1, n), minus)
  pairs <- restricted_pairs(p, type, lambda2)
  pairs$lambda2 <- pairs$lambda2 * 2^minus[pairs$row1] * 2^minus[pairs$col1]
  zero <- 2 * eps_primal
  list(violation = optimality_violation(X, S_std, W, pairs, zero), tolerance = tolerance)
}
