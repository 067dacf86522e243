test_that("the result is the nine-element list with its types", {
  S <- simulated_covariance(3)
  X <- matrix(0, 6, 6, dimnames = list(letters[1:6], LETTERS[1:6]))
  attr(X, "note") <- "kept"
  fit <- estimate(S, 0.1, 0.1, X = X)
  expect_named(fit, c("X", "res_primal", "res_dual", "n_iter", "n_iter_rho1_update_last",
                      "last_rho1", "eps_primal", "eps_dual", "converged"))
  expect_identical(names(attributes(fit)), "names")
  expect_type(fit$X, "double")
  expect_identical(dimnames(fit$X), dimnames(X))
  expect_identical(attr(fit$X, "note"), "kept")
  for (name in c("res_primal", "res_dual", "last_rho1", "eps_primal", "eps_dual"))
    expect_true(is.double(fit[[name]]) && length(fit[[name]]) == 1, label = name)
  expect_true(is.integer(fit$n_iter) && is.integer(fit$n_iter_rho1_update_last))
  expect_identical(fit$converged, fit$n_iter < 1000L)
  expect_true(fit$converged)
})

test_that("the caller's objects are never modified", {
  S <- simulated_covariance(3)
  X <- S
  S_before <- S + 0
  X_before <- X + 0
  fit <- estimate(S, 0.1, X = X)
  expect_identical(S, S_before)
  expect_identical(X, X_before)
  fit <- estimate(S, 0.1, X = S)  # the same object as S and X
  expect_identical(S, S_before)
  expect_false(identical(fit$X, S))
})

test_that("without fusion the estimate is the graphical lasso solution", {
  skip_if_not_installed("glasso")
  for (case in list(list(p = 5, lambda1 = 0.1, seed = 1), list(p = 10, lambda1 = 0.2, seed = 2),
                    list(p = 10, lambda1 = 0.05, seed = 3))) {
    S <- simulated_covariance(case$p, N = 80, seed = case$seed)
    reference <- glasso::glasso(S, rho = case$lambda1, penalize.diagonal = TRUE,
                                thr = 1e-12, maxit = 1e5)$wi
    for (fit in list(estimate(S, case$lambda1, 0, type = "VIA", eps_abs = 1e-10, eps_rel = 1e-10),
                     estimate(S, case$lambda1, 3, type = "", eps_abs = 1e-10, eps_rel = 1e-10))) {
      expect_true(fit$converged)
      expect_equal(fit$X, reference, tolerance = 1e-6 * max(abs(reference)))
      objective <- lasso_objective(fit$X, S, case$lambda1)
      expect_equal(objective, lasso_objective(reference, S, case$lambda1),
                   tolerance = 1e-7)
    }
  }
})

test_that("strong fusion makes the estimate invariant under the group swap", {
  S <- simulated_covariance(4, N = 50, seed = 4)
  fit <- estimate(S, 0.05, 100, type = "VIA", eps_abs = 1e-10, eps_rel = 1e-10)
  X <- fit$X
  swap <- group_swap(8)
  off_across_diagonal <- abs(row(X) - col(X)) != 4
  expect_equal(X[off_across_diagonal], X[swap, swap][off_across_diagonal], tolerance = 1e-6)
  expect_gt(min(eigen(X, symmetric = TRUE, only.values = TRUE)$values), 0)
  # with only "V", the inside entries stay apart
  only_vertex <- estimate(S, 0.05, 100, type = "V", eps_abs = 1e-10, eps_rel = 1e-10)$X
  expect_equal(diag(only_vertex)[1:4], diag(only_vertex)[5:8], tolerance = 1e-6)
  expect_gt(max(abs(only_vertex[1:4, 1:4] - only_vertex[5:8, 5:8])), 1e-3)
})

test_that("a single iteration on a diagonal S is the closed form", {
  s <- c(0.5, 1, 2, 4)
  rho1 <- 1.7
  fit <- estimate(diag(s), 0.3, 0.2, rho1 = rho1, max_iter = 1L)
  expect_equal(fit$X, diag((-s + sqrt(s^2 + 4 * rho1)) / (2 * rho1)), tolerance = 1e-14)
  expect_identical(fit$n_iter, 1L)
  expect_false(fit$converged)
})

test_that("iteration limits and tolerances decide n_iter and converged", {
  S <- simulated_covariance(3)
  X0 <- matrix(7, 6, 6)
  none <- estimate(S, 0.1, max_iter = 0L, X = X0, rho1 = 2.5)
  expect_identical(none$X, X0)
  expect_identical(unlist(none[c("res_primal", "res_dual", "eps_primal", "eps_dual")]),
                   c(res_primal = 0, res_dual = 0, eps_primal = 0, eps_dual = 0))
  expect_identical(c(none$n_iter, none$n_iter_rho1_update_last), c(0L, 0L))
  expect_identical(none$last_rho1, 2.5)
  expect_false(none$converged)
  expect_identical(estimate(S, 0.1, max_iter = -5L, X = X0)$X, X0)

  zero_eps <- estimate(S, 0.1, max_iter = 25L, eps_abs = 0, eps_rel = 0)
  expect_identical(zero_eps$n_iter, 25L)
  expect_false(zero_eps$converged)

  # loose tolerances are met in the first iteration
  loose <- estimate(S, 0.1, max_iter = 10L, eps_abs = 10, eps_rel = 10)
  expect_identical(loose$n_iter, 1L)
  expect_true(loose$converged)
  # met first in the last permitted iteration: not converged
  full <- estimate(S, 0.1, eps_abs = 1e-6, eps_rel = 1e-6)
  at_limit <- estimate(S, 0.1, eps_abs = 1e-6, eps_rel = 1e-6, max_iter = full$n_iter)
  expect_identical(at_limit$n_iter, full$n_iter)
  expect_false(at_limit$converged)
  expect_identical(at_limit$X, full$X)
})

test_that("rho1 adaptation: doublings, halvings, and none when switched off", {
  S <- simulated_covariance(3)
  # With S far from the identity the first iteration leaves a large primal
  # residual: rho1 doubles in the last (only) permitted iteration.
  one <- estimate(S * 100, 0.1, rho1 = 1, max_iter = 1L)
  expect_identical(one$n_iter_rho1_update_last, 1L)
  expect_identical(one$last_rho1, 2)
  # A huge rho1 keeps X near Z: the dual residual dominates and rho1 halves.
  halved <- estimate(S, 0.1, rho1 = 1e6, max_iter = 3L, eps_abs = 0, eps_rel = 0)
  expect_identical(halved$n_iter_rho1_update_last, 0L)
  expect_lt(halved$last_rho1, 1e6)
  fixed <- estimate(S, 0.1, rho1 = 3, adapt_rho1 = FALSE, max_iter = 50L)
  expect_identical(fixed$last_rho1, 3)
  expect_identical(fixed$n_iter_rho1_update_last, 0L)
})

test_that("equivalent argument forms give identical results", {
  S <- simulated_covariance(3)
  base <- estimate(S, 0.1, 0.2)
  n_pair <- 21
  expect_identical(estimate(S, rep(0.1, n_pair), rep(0.2, count_differences(6, "VIA"))), base)
  expect_identical(estimate(S, 0.1, 0.2, type = "AIV"), base)
  expect_identical(estimate(S, 0.1, 0.2, rho1 = 1L, max_iter = 1000.7), base)
  S_int <- round(S * 10)
  storage.mode(S_int) <- "integer"
  expect_identical(estimate(S_int, 0.1, 0.2), estimate(S_int + 0, 0.1, 0.2))
  expect_identical(estimate(S, 0.1, 0.2, adapt_rho1 = NA, adapt_rho2 = 0.5), base)
  expect_identical(estimate(S, 0.1, 0.2, type = NA_character_, n_diff = 3L),
                   estimate(S, 0.1, 0.2, type = "A", n_diff = 3L))
})

test_that("conversion failures are reported in argument order with Rcpp's messages", {
  S <- simulated_covariance(2)
  cases <- list(
    list(list(S = data.frame(a = 1:4)), "Not compatible with requested type: [type=list; target=double]."),
    list(list(S = 1:16), "Not a matrix."),
    list(list(S = "a", X = "b"), "Not compatible with requested type: [type=character; target=double]."),
    list(list(lambda1 = "x", lambda2 = list()), "Not compatible with requested type: [type=list; target=double]."),
    list(list(type = c("V", "I")), "Expecting a single string value: [type=character; extent=2]."),
    list(list(type = 1), "Expecting a single string value: [type=double; extent=1]."),
    list(list(rho1 = numeric(0)), "Expecting a single value: [extent=0]."),
    list(list(max_iter = 1:2), "Expecting a single value: [extent=2]."),
    list(list(adapt_rho1 = "TRUE"), "Not compatible with requested type: [type=character; target=logical]."),
    list(list(n_diff = NULL), "Expecting a single value: [extent=0]."),
    list(list(eps_rel = "a", rho1 = NULL), "Not compatible with requested type: [type=character; target=double]."),
    list(list(X = 1:16), "Not a matrix.")
  )
  for (case in cases) {
    args <- list(S = S, lambda1 = 0.1, X = diag(4), n_diff = 4L)
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(estimate, args), case[[2]], fixed = TRUE)
  }
})

test_that("inputs the solver cannot serve are refused with the argument named", {
  S <- simulated_covariance(2)
  cases <- list(
    list(list(S = matrix(0, 4, 6)), "`S` must be a square matrix, not 4 x 6."),
    list(list(S = diag(3), X = diag(3), n_diff = 1L), "`S` must have an even dimension"),
    list(list(X = diag(2)), "`X` must have the dimensions of `S` (4 x 4), not 2 x 2."),
    list(list(lambda1 = c(0.1, 0.2)), "`lambda1` must have length 1 or at least 10"),
    list(list(lambda1 = numeric(0)), "`lambda1` must have length 1 or at least 10"),
    list(list(lambda2 = c(1, 2)), "`lambda2` must have length 1 or at least 4"),
    list(list(n_diff = 3L), "`n_diff` must be 4, the number of differences that type \"VIA\" selects"),
    list(list(rho1 = 0), "`rho1` must be a positive finite number"),
    list(list(rho1 = NA_real_), "`rho1` must be a positive finite number"),
    list(list(rho2 = -1), "`rho2` must be a positive finite number"),
    list(list(rho2 = Inf), "`rho2` must be a positive finite number")
  )
  for (case in cases) {
    args <- modifyList(list(S = S, lambda1 = 0.1), case[[1]])
    expect_error(do.call(estimate, args), case[[2]], fixed = TRUE)
  }
  expect_error(.Call("_quenmora_admm_quenmora_internal", S, S, PACKAGE = "quenmora"),
               "Incorrect number of arguments")
})

test_that("non-finite values in S propagate without error", {
  S <- simulated_covariance(2)
  S[1, 2] <- S[2, 1] <- NaN
  fit <- expect_no_error(estimate(S, 0.1, max_iter = 5L))
  expect_false(fit$converged)
  expect_identical(fit$n_iter, 5L)
})

test_that("an empty problem runs every iteration", {
  fit <- estimate(matrix(numeric(0), 0, 0), 0.1, max_iter = 4L, n_diff = 0L)
  expect_identical(dim(fit$X), c(0L, 0L))
  expect_identical(fit$n_iter, 4L)
  expect_false(fit$converged)
})
