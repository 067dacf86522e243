# The proximal Newton solver, the default behind quenmora(), the path and
# the selections: its optimum against glasso and the ADMMs, the exactness of
# its zeros and fused pairs, its certificate and its warm starts.

# The objective with the package's conventions: lasso weights over all
# entries, fusion over both triangles, a vertex pair once; only the classes
# the type selects are fused.
fused_objective <- function(X, S, lambda1, lambda2, type = "VIA") {
  n <- nrow(S); p <- n / 2; k <- seq_len(p); up <- upper.tri(diag(p))
  W <- if (is.matrix(lambda1)) lambda1 else matrix(lambda1, n, n)
  A <- X[k, k]; B <- X[p + k, p + k]; C <- X[k, p + k]
  has <- function(letter) grepl(letter, type, fixed = TRUE)
  fusion <- has("V") * sum(abs(diag(A) - diag(B))) + has("I") * 2 * sum(abs(A[up] - B[up])) +
    has("A") * 2 * sum(abs(C[up] - t(C)[up]))
  as.numeric(-determinant(X)$modulus) + sum(S * X) + sum(W * abs(X)) + lambda2 * fusion
}

test_that("without fusion the Newton fit is glasso's optimum", {
  S <- simulated_covariance(6, N = 40, seed = 21)
  for (lambda1 in c(0.02, 0.1, 0.3)) {
    fit <- quenmora(S, lambda1, 0, screen = FALSE, eps_abs = 1e-10, eps_rel = 1e-10)
    expect_identical(fit$control$algorithm, "newton")
    expect_identical(fit$status, "converged")
    g <- glasso::glasso(S, lambda1, thr = 1e-12, penalize.diagonal = TRUE)
    X <- concentration(fit)
    f_q <- lasso_objective(X, S, lambda1)
    f_g <- lasso_objective((g$wi + t(g$wi)) / 2, S, lambda1)
    expect_lte(f_q, f_g + 1e-12 * abs(f_g))
    expect_lt(abs(f_q - f_g), 1e-10 * abs(f_g))
    expect_lt(max(abs(X - g$wi)), 1e-6 * max(abs(g$wi)))
    # glasso's zeros are Newton's exact zeros
    expect_true(all(X[abs(g$wi) < 1e-8] == 0))
  }
})

test_that("Newton and the reference routine reach the same optimum on every type", {
  S <- simulated_covariance(4, N = 30, seed = 22)
  W_free <- matrix(0.12, 8, 8)
  diag(W_free) <- 0
  for (type in c("", "V", "I", "A", "VI", "VA", "IA", "VIA")) {
    for (lambda1 in list(0.12, W_free)) {
      lambda2 <- if (nzchar(type)) 0.06 else 0
      args <- list(S, lambda1, lambda2, type = type, eps_abs = 1e-10, eps_rel = 1e-10)
      newton <- do.call(quenmora, args)
      reference <- do.call(quenmora, c(args, algorithm = "reference"))
      expect_identical(newton$status, "converged")
      X <- concentration(newton)
      Y <- concentration(reference)
      f_n <- fused_objective(X, S, lambda1, lambda2, type)
      f_r <- fused_objective(Y, S, lambda1, lambda2, type)
      expect_lte(f_n, f_r + 1e-12 * abs(f_r))
      expect_lt(abs(f_n - f_r), 1e-9 * abs(f_r))
      expect_lt(max(abs(X - Y)), 1e-6)
    }
  }
})

test_that("with unequal partner weights Newton matches the exact-step ADMM", {
  S <- simulated_covariance(4, N = 30, seed = 23)
  set.seed(23)
  W <- matrix(runif(64, 0.02, 0.3), 8, 8)
  W <- (W + t(W)) / 2
  for (type in c("V", "IA", "VIA")) {
    newton <- quenmora(S, W, 0.08, type = type, eps_abs = 1e-10, eps_rel = 1e-10)
    admm <- quenmora(S, W, 0.08, type = type, eps_abs = 1e-10, eps_rel = 1e-10,
                     algorithm = "accelerated")
    f_n <- fused_objective(concentration(newton), S, W, 0.08, type)
    f_a <- fused_objective(concentration(admm), S, W, 0.08, type)
    expect_lte(f_n, f_a + 1e-12 * abs(f_a))
    expect_lt(abs(f_n - f_a), 1e-9 * abs(f_a))
  }
})

test_that("the estimate is exactly sparse and exactly fused, and certified", {
  S <- simulated_covariance(8, N = 50, seed = 24)
  fit <- quenmora(S, 0.25, 0.1, screen = FALSE)
  X <- concentration(fit)
  p <- 8
  swap <- c(p + seq_len(p), seq_len(p))
  near_zero <- abs(X) < 1e-6
  expect_true(all(X[near_zero] == 0))
  expect_gt(sum(X == 0), 0)
  near_fused <- abs(X - X[swap, swap]) < 1e-6 & X != 0
  expect_true(all(X[near_fused] == X[swap, swap][near_fused]))
  expect_gt(sum(near_fused), 0)
  # the run's own violation is the certificate of the returned estimate
  expect_lte(fit$run$res_primal, max(fit$control$eps_abs, fit$control$eps_rel))
  expect_lt(abs(optimality_certificate(fit)$violation - fit$run$res_primal), 1e-9)
})

test_that("the diagonal closed form and the inverse without penalty", {
  S <- diag(c(1, 2, 0.5, 2, 1, 4))
  fit <- quenmora(S, 0.1, screen = FALSE)
  expect_equal(concentration(fit), diag(1 / (diag(S) + 0.1)), tolerance = 1e-12)
  fused <- quenmora(S, 0.1, 10, type = "V", screen = FALSE, eps_abs = 1e-12, eps_rel = 1e-12)
  t <- 2 / (diag(S)[1:3] + diag(S)[4:6] + 0.2)
  expect_equal(diag(concentration(fused)), c(t, t), tolerance = 1e-9)
  S <- simulated_covariance(3, N = 40, seed = 25)
  free <- quenmora(S, 0, screen = FALSE, eps_abs = 1e-12, eps_rel = 1e-12)
  expect_equal(concentration(free), solve(S), tolerance = 1e-9)
})

test_that("a warm start from a neighbouring fit gives the same solution", {
  S <- simulated_covariance(6, N = 40, seed = 26)
  from <- quenmora(S, 0.15, 0.05, screen = FALSE)
  cold <- quenmora(S, 0.12, 0.05, screen = FALSE)
  warm <- with_start(from$state, quenmora(S, 0.12, 0.05, screen = FALSE))
  expect_lt(max(abs(concentration(warm) - concentration(cold))), 1e-6)
  expect_lte(warm$run$n_iter, cold$run$n_iter)
  # an accelerated ADMM state (its W is no inverse) changes nothing either
  admm <- quenmora(S, 0.15, 0.05, screen = FALSE, algorithm = "accelerated")
  mixed <- with_start(admm$state, quenmora(S, 0.12, 0.05, screen = FALSE))
  expect_lt(max(abs(concentration(mixed) - concentration(cold))), 1e-6)
})

test_that("the path and the selections run the Newton solver by default", {
  S <- simulated_covariance(4, N = 40, seed = 27)
  path <- quenmora_path(S, nobs = 40, lambda1 = c(0.3, 0.15, 0.08), lambda2 = c(0, 0.05))
  for (fit in path$fits) expect_identical(fit$control$algorithm, "newton")
})

test_that("nearly singular problems with small weights converge through the fallbacks", {
  # Three observations of ten variables, one column almost a copy of
  # another: Newton's steps gain little and the accelerated ADMM stalls on
  # some; the default still reaches the reference routine's optimum.
  cases <- list(list(seed = 2, type = "V"), list(seed = 6, type = "VIA"))
  for (case in cases) {
    set.seed(case$seed)
    Y <- matrix(rnorm(3 * 10), 3)
    Y[, 10] <- Y[, 1] * 1e-3 + Y[, 2]
    S <- cov(Y)
    fit <- quenmora(S, 0.01, 0.01, type = case$type)
    expect_identical(fit$status, "converged")
    reference <- quenmora(S, 0.01, 0.01, type = case$type, algorithm = "reference",
                          eps_abs = 1e-9, eps_rel = 1e-9)
    expect_lt(max(abs(fit$estimate - reference$estimate)), 1e-4 * max(abs(reference$estimate)))
  }
  # a plain graphical lasso on five observations of eight variables
  set.seed(1)
  S <- cov(matrix(rnorm(5 * 8), 5))
  fit <- quenmora(S, 0.01, screen = FALSE)
  g <- glasso::glasso(S, 0.01, thr = 1e-12)
  expect_identical(fit$status, "converged")
  expect_lt(max(abs(fit$estimate - g$wi)), 1e-5 * max(abs(g$wi)))
})

test_that("the native log det of S plus a diagonal is determinant()'s, NA without a factor", {
  set.seed(4)
  A <- crossprod(matrix(rnorm(60), 10))  # positive definite, 6 x 6
  B <- tcrossprod(matrix(rnorm(12), 6))  # rank 2, 6 x 6
  d <- seq(0.1, 0.6, by = 0.1)
  cases <- list(
    list(S = A, d = 0, want = determinant(A)$modulus),
    list(S = A, d = 0.5, want = determinant(A + 0.5 * diag(6))$modulus),
    list(S = B, d = d, want = determinant(B + diag(d))$modulus),
    list(S = matrix(2, 1, 1), d = 1, want = log(3)),
    list(S = B, d = 0, want = NA),   # singular
    list(S = -A, d = 1e-3, want = NA),  # negative definite
    list(S = replace(A, 8, Inf), d = 0, want = NA))
  for (case in cases) {
    S <- case$S
    copy <- S + 0
    got <- quenmora:::log_det_plus(S, case$d)
    if (is.na(case$want)) expect_identical(got, NA_real_) else
      expect_equal(got, as.numeric(case$want), tolerance = 1e-12 * nrow(S))
    expect_identical(S, copy)  # the caller's matrix is left alone
  }
  expect_error(quenmora:::log_det_plus(A, 1:3), "one number or one per row")
})

test_that("large problems go in bands of rows to the same certified solution", {
  skip_on_cran()  # one fit at 2p = 1024 three times, a few seconds
  set.seed(5)
  n <- 1024  # the dimension from which the descent goes in bands
  Y <- matrix(rnorm(600 * n), 600) %*% diag(n)
  Y[, 2:n] <- Y[, 2:n] + 0.5 * Y[, 1:(n - 1)]
  S <- cor(Y)
  newton <- function(band_rows) {
    settings <- list(max_iter = 200L, tolerance = 1e-9)
    if (!is.null(band_rows)) settings$band_rows <- band_rows
    .Call("_quenmora_newton", S, 0.2, 0.05, "VIA", settings, NULL, PACKAGE = "quenmora")
  }
  rows <- newton(1L)
  for (fit in list(automatic = newton(NULL), sixteen = newton(16L))) {
    expect_true(fit$converged)
    expect_lte(fit$res_primal, 1e-9)
    expect_lt(max(abs(fit$X - rows$X)), 1e-6 * max(abs(rows$X)))
  }
  expect_gt(mean(rows$X != 0), 0.002)  # some edges, so the descent has work
  expect_error(newton(-1L), "`band_rows` must be a non-negative count")
})
