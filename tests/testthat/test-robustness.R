# Numerically awkward but legitimate problems through quenmora(): singular S,
# variables without variance, extreme scales, a single pair. Where the
# estimate exists it must be finite and positive definite and the run must
# converge within the default max_iter; where it does not, the user is warned
# before the run, with the reason.

# The ML covariance of N draws of 2p independent normals.
ml_covariance <- function(p, N, seed = 1) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 2 * p), N)
  crossprod(sweep(Y, 2, colMeans(Y))) / N
}

expect_positive_definite <- function(X) {
  expect_true(all(is.finite(X)))
  expect_lte(max(abs(X - t(X))), 1e-12 * max(abs(X)))
  expect_gt(min(eigen(X, symmetric = TRUE, only.values = TRUE)$values), 0)
}

# Without fusion the problem is the graphical lasso with the diagonal
# penalised; its optimality conditions for W = X^-1 are
# W_ij - S_ij = lambda sign(X_ij) where X_ij != 0, |W_ij - S_ij| <= lambda else.
kkt_violation <- function(X, S, lambda) {
  G <- solve(X) - S
  off <- abs(X) <= 1e-6 * max(abs(X))
  max(abs(G[!off] - lambda * sign(X[!off])), pmax(abs(G[off]) - lambda, 0))
}

test_that("a singular S (fewer observations than variables) gives a proper estimate", {
  S <- ml_covariance(p = 10, N = 6)
  expect_lt(qr(S)$rank, 20)
  fit <- expect_no_warning(quenmora(S, 0.1, 0.05))
  expect_true(fit$run$converged)
  expect_positive_definite(concentration(fit))

  lasso <- expect_no_warning(quenmora(S, 0.1, type = ""))
  expect_true(lasso$run$converged)
  expect_lt(kkt_violation(concentration(lasso), S, 0.1), 1e-4)
  reference <- glasso::glasso(S, rho = 0.1, thr = 1e-10, maxit = 1e5)$wi
  expect_equal(concentration(lasso), reference, tolerance = 1e-4 * max(abs(reference)),
               ignore_attr = TRUE)
})

test_that("a variable without variance is fine when its diagonal is penalised", {
  S <- ml_covariance(p = 3, N = 50)
  S[3, ] <- S[, 3] <- 0
  fit <- expect_no_warning(quenmora(S, 0.1, type = ""))
  expect_true(fit$run$converged)
  expect_positive_definite(concentration(fit))
  # Zero covariances keep the variable apart, and then W_33 = S_33 + lambda1.
  expect_equal(concentration(fit)[3, 3], 1 / 0.1, tolerance = 1e-5)
  expect_equal(concentration(fit)[3, -3], rep(0, 5), tolerance = 1e-8)

  # Vertex fusion with a partner that has variance also bounds it.
  W <- matrix(0.1, 6, 6)
  diag(W) <- 0
  fused <- expect_no_warning(quenmora(S, W, 0.1, type = "V"))
  expect_true(fused$run$converged)
  expect_positive_definite(concentration(fused))
})

test_that("an estimate that cannot exist is announced before the run", {
  S <- ml_covariance(p = 3, N = 50)
  dimnames(S) <- rep(list(c(paste0("left", 1:3), paste0("right", 1:3))), 2)
  S[3, ] <- S[, 3] <- 0
  W <- matrix(0.1, 6, 6)
  diag(W) <- 0
  unbounded <- function(...) {
    messages <- character()
    withCallingHandlers(
      quenmora(..., max_iter = 50),
      quenmora_warning_unbounded = function(w) messages <<- c(messages, conditionMessage(w)),
      warning = function(w) invokeRestart("muffleWarning"))
    messages
  }
  expect_match(unbounded(S, W, type = ""),
               "unbounded in variable `left3`, which has no variance in `S` and no `lambda1`",
               fixed = TRUE)
  # Fusion binds it only to a partner with variance or weight.
  S[6, ] <- S[, 6] <- 0
  expect_match(unbounded(S, W, 0.1, type = "V"), "variables `left3`, `right3`", fixed = TRUE)
  expect_match(unbounded(unname(S), W, type = "IA"), "variables 3, 6", fixed = TRUE)

  # The same from data with constant columns, whose centring is exact.
  set.seed(3)
  Y <- cbind(matrix(rnorm(40 * 2), 40), a = 0.1, matrix(rnorm(40 * 3), 40))
  expect_match(unbounded(data = Y, lambda1 = W, type = ""), "variable `a`", fixed = TRUE)

  # No lasso penalty on a singular S: unbounded along its null space.
  singular <- ml_covariance(p = 10, N = 6)
  expect_match(unbounded(singular, 0), "`S` is singular and `lambda1` is 0", fixed = TRUE)
  expect_match(unbounded(singular, 0, 0.5), "the fusion penalty does not bind it", fixed = TRUE)
  expect_length(unbounded(ml_covariance(p = 3, N = 50), 0, 0.5), 0)
})

test_that("scaling S and the weights by 1e-8 to 1e8 scales the estimate back", {
  S <- ml_covariance(p = 10, N = 100)
  base <- quenmora(S, 0.1, 0.05)
  for (factor in 10^seq(-8, 8, by = 4)) {
    fit <- expect_no_warning(quenmora(S * factor, 0.1 * factor, 0.05 * factor))
    expect_true(fit$run$converged)
    expect_equal(concentration(fit) * factor, concentration(base),
                 tolerance = 1e-4 * max(abs(concentration(base))))
    expect_positive_definite(concentration(fit) * factor)
  }
})

test_that("a single pair (p = 1) is served", {
  S <- matrix(c(2, 0.5, 0.5, 1), 2)
  # Unpenalised: the inverse of S.
  expect_equal(concentration(quenmora(S, 0)), solve(S), tolerance = 1e-6)
  fit <- quenmora(S, 0.1, 0.05)
  expect_true(fit$run$converged)
  expect_positive_definite(concentration(fit))
  # Strong vertex fusion makes the two diagonal entries equal.
  fused <- quenmora(S, 0.1, 100)
  expect_equal(concentration(fused)[1, 1], concentration(fused)[2, 2], tolerance = 1e-6)
})
