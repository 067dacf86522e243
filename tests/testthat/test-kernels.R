# The Newton solver's wide kernels (the option quenmora.wide_kernels): the
# portable kernels give the same fits up to rounding, and the option is
# checked.

with_wide <- function(wide, expr) {
  old <- options(quenmora.wide_kernels = wide)
  on.exit(options(old))
  expr
}

test_that("the portable kernels give the wide kernels' fits and paths up to rounding", {
  # 2p = 160 in one chain: a single block, whose factorisation and inverse
  # go through the blocked products
  set.seed(41)
  Y <- matrix(rnorm(300 * 160), 300)
  for (j in 2:160) Y[, j] <- 0.6 * Y[, j - 1] + Y[, j]
  fits <- lapply(c(TRUE, FALSE), function(wide) with_wide(wide, list(
    lasso = quenmora(data = Y, lambda1 = 0.15),
    fused = quenmora(data = Y, lambda1 = 0.15, lambda2 = 0.02),
    path = quenmora_path(data = Y, lambda1 = c(0.3, 0.15), lambda2 = c(0, 0.02)))))
  wide <- fits[[1]]
  portable <- fits[[2]]
  expect_identical(max(wide$lasso$screening$blocks$size), 160L)
  expect_true(wide$lasso$control$wide_kernels)
  expect_false(portable$lasso$control$wide_kernels)
  same <- function(a, b) {
    expect_identical(a$status, "converged")
    expect_identical(b$status, "converged")
    A <- concentration(a)
    expect_lt(max(abs(concentration(b) - A)), 1e-9 * max(abs(A)))
    expect_identical(concentration(b) != 0, A != 0)
  }
  same(wide$lasso, portable$lasso)
  same(wide$fused, portable$fused)
  for (k in seq_along(wide$path$fits)) same(wide$path$fits[[k]], portable$path$fits[[k]])
})

test_that("the option must be TRUE or FALSE", {
  S <- simulated_covariance(3, N = 40, seed = 42)
  for (bad in list(NA, 1, "yes", c(TRUE, FALSE), logical(0))) {
    err <- with_wide(bad, tryCatch(quenmora(S, 0.1), error = identity))
    expect_s3_class(err, "quenmora_error_option")
    expect_match(conditionMessage(err), "option `quenmora.wide_kernels` must be TRUE or FALSE",
                 fixed = TRUE)
    expect_identical(err$call[[1]], quote(quenmora))
  }
  # unset means TRUE
  expect_true(with_wide(NULL, quenmora(S, 0.1))$control$wide_kernels)
  # the Newton routines check the flag they are handed
  settings <- list(max_iter = 10L, tolerance = 1e-7, wide_kernels = NA)
  expect_error(.Call("_quenmora_newton", S, 0.1, 0, "VIA", settings, NULL, PACKAGE = "quenmora"),
               "`wide_kernels` must be TRUE or FALSE")
  expect_error(.Call("_quenmora_newton_chain", S, 0.1, 0, "VIA", c(settings, screen = TRUE), 1,
                     NULL, PACKAGE = "quenmora"), "`wide_kernels` must be TRUE or FALSE")
})

test_that("the descent's products in single precision give the double-precision fits", {
  # 2p = 100, from where the coordinate descent keeps them in float; lone
  # units (lambda2 = 0) and fused pairs, each certified at 1e-10
  S <- simulated_covariance(50, N = 150, seed = 43)
  newton <- function(lambda2, single) {
    settings <- list(max_iter = 200L, tolerance = 1e-10, single_direction = single)
    .Call("_quenmora_newton", S, 0.12, lambda2, "VIA", settings, NULL, PACKAGE = "quenmora")
  }
  for (lambda2 in c(0, 0.03)) {
    single <- newton(lambda2, TRUE)
    double <- newton(lambda2, FALSE)
    expect_true(single$converged)
    expect_true(double$converged)
    expect_lte(single$res_primal, 1e-10)
    expect_lt(max(abs(single$X - double$X)), 1e-8 * max(abs(double$X)))
    expect_identical(single$X != 0, double$X != 0)
    expect_equal(single$objective, double$objective, tolerance = 1e-12)
  }
  settings <- list(max_iter = 10L, tolerance = 1e-7, single_direction = "no")
  expect_error(.Call("_quenmora_newton", S, 0.1, 0, "VIA", settings, NULL, PACKAGE = "quenmora"),
               "`single_direction` must be TRUE or FALSE")
})
