# The accelerated solver (the fallback of the Newton solver), its warm starts and the grid
# fits that chain them.

# The objective with the package's penalty convention (lasso over all
# entries, fusion over both triangles, a vertex pair once).
paired_objective <- function(X, S, lambda1, lambda2) {
  p <- nrow(S) / 2
  k <- seq_len(p)
  up <- upper.tri(diag(p))
  A <- X[k, k]; B <- X[p + k, p + k]; C <- X[k, p + k]
  lasso_objective(X, S, lambda1) +
    lambda2 * (sum(abs(diag(A) - diag(B))) + 2 * sum(abs(A[up] - B[up])) +
                 2 * sum(abs(C[up] - t(C)[up])))
}

test_that("without fusion the accelerated fit is glasso's optimum", {
  S <- simulated_covariance(5, N = 40, seed = 2)
  for (lambda1 in c(0.05, 0.2)) {
    fit <- quenmora(S, lambda1, 0, screen = FALSE, algorithm = "accelerated")
    expect_identical(fit$control$algorithm, "accelerated")
    expect_true(fit$run$converged)
    g <- glasso::glasso(S, lambda1, thr = 1e-10, penalize.diagonal = TRUE)
    X <- concentration(fit)
    f_q <- lasso_objective(X, S, lambda1)
    f_g <- lasso_objective((g$wi + t(g$wi)) / 2, S, lambda1)
    expect_lt(abs(f_q - f_g), 1e-7 * abs(f_g))
    expect_lt(max(abs(X - g$wi)), 1e-4 * max(abs(g$wi)))
  }
})

test_that("both algorithms reach the same fused optimum", {
  S <- simulated_covariance(4, N = 30, seed = 3)
  acc <- quenmora(S, 0.1, 0.08, eps_abs = 1e-9, eps_rel = 1e-9)
  ref <- quenmora(S, 0.1, 0.08, eps_abs = 1e-9, eps_rel = 1e-9, algorithm = "reference")
  expect_lt(max(abs(concentration(acc) - concentration(ref))), 1e-6)
  expect_lt(acc$run$n_iter, ref$run$n_iter)
  expect_s3_class(acc$state, "quenmora_state")
  expect_null(ref$state)
})

test_that("unequal weights of a fused pair warn only for the reference algorithm", {
  S <- simulated_covariance(3, N = 30, seed = 4)
  W <- matrix(0.1, 6, 6)
  W[1, 2] <- W[2, 1] <- 0.3
  expect_warning(quenmora(S, W, 0.05, algorithm = "reference"),
                 class = "quenmora_warning_unequal_weights")
  expect_no_warning(fit <- quenmora(S, W, 0.05, eps_abs = 1e-10, eps_rel = 1e-10))
  # Every small step along a coordinate direction of the upper triangle
  # (and its mirror) costs objective: the fit is the minimiser.
  X <- concentration(fit)
  penalty <- function(X) {
    p <- 3; k <- 1:3; up <- upper.tri(diag(p))
    A <- X[k, k]; B <- X[p + k, p + k]; C <- X[k, p + k]
    sum(W * abs(X)) + 0.05 * (sum(abs(diag(A) - diag(B))) + 2 * sum(abs(A[up] - B[up])) +
                                2 * sum(abs(C[up] - t(C)[up])))
  }
  f <- function(X) as.numeric(-determinant(X)$modulus) + sum(S * X) + penalty(X)
  base <- f(X)
  for (i in 1:6) for (j in i:6) for (h in c(-1e-4, 1e-4)) {
    Y <- X
    Y[i, j] <- Y[i, j] + h
    Y[j, i] <- Y[i, j]
    expect_gte(f(Y) - base, -1e-9)
  }
})

test_that("a warm start gives the same fit in fewer iterations", {
  S <- simulated_covariance(5, N = 40, seed = 5)
  from <- quenmora(S, 0.15, 0.05, algorithm = "accelerated")
  cold <- quenmora(S, 0.12, 0.05, algorithm = "accelerated")
  warm <- with_start(from$state, quenmora(S, 0.12, 0.05, algorithm = "accelerated"))
  expect_lt(max(abs(concentration(warm) - concentration(cold))), 1e-5)
  expect_lt(warm$run$n_iter, cold$run$n_iter)
  # a state of another problem size is ignored
  other <- quenmora(simulated_covariance(3), 0.1, 0.05, algorithm = "accelerated")
  expect_equal(concentration(with_start(other$state,
                                        quenmora(S, 0.12, 0.05, algorithm = "accelerated"))),
               concentration(cold), tolerance = 1e-5)
})

test_that("fit_grid chains warm starts without changing the fits", {
  S <- simulated_covariance(4, N = 40, seed = 6)
  grid <- data.frame(lambda1 = c(0.3, 0.3, 0.1, 0.1), lambda2 = c(0, 0.05, 0, 0.05))
  fits <- fit_grid(S, grid, "VIA", list())
  for (i in seq_len(nrow(grid))) {
    cold <- quenmora(S, grid$lambda1[i], grid$lambda2[i])
    expect_lt(max(abs(concentration(fits[[i]]) - concentration(cold))), 1e-5)
  }
  # relative weights: an unpenalised diagonal
  pattern <- matrix(1, 8, 8)
  diag(pattern) <- 0
  patterned <- fit_grid(S, grid[3, ], "VIA", list(), pattern = pattern)
  direct <- quenmora(S, 0.1 * pattern, 0)
  expect_equal(concentration(patterned[[1]]), concentration(direct), tolerance = 1e-6)
  # the reference algorithm keeps no state and runs cold
  ref <- fit_grid(S, grid[1:2, ], "VIA", list(algorithm = "reference"))
  expect_null(ref[[2]]$state)
})

test_that("a non-finite residual stops the accelerated run at once", {
  S <- simulated_covariance(3)
  S[1, 2] <- S[2, 1] <- NaN
  control <- list(rho1 = 1, rho2 = 1, adapt_rho1 = TRUE, adapt_rho2 = TRUE,
                  max_iter = 100000L, eps_abs = 1e-7, eps_rel = 1e-7,
                  algorithm = "accelerated")
  expect_warning(fit <- run_estimation(S, 0.1, 0.1, "VIA", count_differences(6, "VIA"),
                                       control),
                 class = "quenmora_warning_nonfinite")
  expect_identical(fit$n_iter, 1L)
  expect_false(fit$converged)
})

test_that("`algorithm` is checked", {
  S <- simulated_covariance(2)
  expect_error(quenmora(S, 0.1, algorithm = "fast"), class = "quenmora_error_argument")
  expect_error(quenmora(S, 0.1, algorithm = NA), class = "quenmora_error_argument")
})

test_that("the accelerated solver converges from far rho starts and on badly scaled pairs", {
  # Relaxation once hid the imbalance of rho1 from its rebalancing (rho1 kept
  # at 1e4 while extrapolated iterates drifted to norms of 1e10, or rho1
  # driven to 1e-16 on pairs scaled by powers of ten), where the reference
  # algorithm converged. Without fusion the answer is glasso's; with fusion
  # the reference algorithm run to a tight tolerance.
  set.seed(1)
  S6 <- cov(matrix(rnorm(60 * 6), 60))
  d <- c(0.01, 0.1, 1, 0.01, 0.1, 1)
  scaled <- S6 * outer(d, d)
  cases <- list(
    list(S = S6, lambda1 = 0.1, lambda2 = 0.05, type = "VIA", rho = 1e4),
    list(S = S6, lambda1 = 0.1, lambda2 = 0, type = "VIA", rho = 1e-4),
    list(S = scaled, lambda1 = 0.03, lambda2 = 0, type = "VIA", rho = 100),
    list(S = scaled, lambda1 = 0.03, lambda2 = 0.015, type = "V", rho = 1e4)
  )
  for (case in cases) {
    label <- sprintf("rho %g, lambda2 %g, type %s", case$rho, case$lambda2, case$type)
    fit <- quenmora(case$S, case$lambda1, case$lambda2, type = case$type, rho1 = case$rho,
                    rho2 = case$rho, screen = FALSE, algorithm = "accelerated")
    expect_true(fit$run$converged, label = label)
    X <- concentration(fit)
    if (case$lambda2 == 0) {
      truth <- glasso::glasso(case$S, case$lambda1, thr = 1e-12, penalize.diagonal = TRUE)$wi
    } else {
      truth <- concentration(quenmora(case$S, case$lambda1, case$lambda2, type = case$type,
                                      eps_abs = 1e-10, eps_rel = 1e-10, screen = FALSE,
                                      algorithm = "reference"))
    }
    expect_lt(max(abs(X - truth)), 1e-4 * max(abs(truth)), label = label)
  }
})
