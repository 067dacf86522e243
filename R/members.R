#' Each member's own network from a joint fit
#'
#' The joint model gives the partial correlation of two items of the first
#' member given all other items of *both* members. A member's own network
#' conditions on its own items only: its concentration matrix is the
#' inverse of the member's block of the covariance matrix, which the joint
#' concentration matrix X gives by the Schur complement
#' \deqn{(\Sigma_{11})^{-1} = X_{11} - X_{12} X_{22}^{-1} X_{21}}{(Sigma_11)^-1 = X_11 - X_12 X_22^-1 X_21}
#' (and alike for the second member). It is generally dense even when X is
#' sparse: an item tied to the other member links, through it, items that
#' the joint model keeps apart. These are the networks one would estimate
#' from each member's items alone, here implied by the joint fit.
#'
#' @param object A "quenmora" fit with an estimate.
#' @return A list with elements `first` and `second`, each a list with
#'   `concentration` (the p x p concentration matrix of the member's items)
#'   and `partial_cor` (its partial correlations, 1 on the diagonal), with
#'   the member's variable names as dimnames.
#' @seealso [partial_correlations()] for the joint partial correlations,
#'   [invariance_test()] for a test of their differences.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(200 * 6), 200)
#' Y[, 4:6] <- Y[, 4:6] + 0.7 * Y[, 1:3]  # each item tied to its partner
#' Y[, 2] <- Y[, 2] + 0.5 * Y[, 1]
#' fit <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0)
#' round(member_networks(fit)$second$partial_cor, 2)
#' @export
member_networks <- function(object) {
  check_fit(object)
  if (fit_status(object) == "no_estimate")
    abort_argument("object", "a fit with an estimate", "a fit with status \"no_estimate\"",
                   sys.call())
  X <- object$estimate
  dimnames(X) <- list(variable_labels(object), variable_labels(object))
  p <- object$p
  first <- seq_len(p)
  second <- p + first
  list(first = member_network(X, first, second), second = member_network(X, second, first))
}

# The concentration matrix of the variables `own` marginally (the Schur
# complement of the block of `other` in X) and its partial correlations.
member_network <- function(X, own, other) {
  K <- X[own, own, drop = FALSE] -
    X[own, other, drop = FALSE] %*% solve(X[other, other, drop = FALSE],
                                          X[other, own, drop = FALSE])
  K <- (K + t(K)) / 2
  r <- partial_cor_matrix(K)
  diag(r) <- 1
  list(concentration = K, partial_cor = r)
}
