# The lambda2 chains of a grid solved by one native call each: the fits are
# those of quenmora() at each grid point, within the solver's tolerance.

# N draws of 2p variables whose concentration matrix links neighbours in
# each group and every variable to its partner, with group-style names.
chain_data <- function(p, N, seed) {
  set.seed(seed)
  K <- diag(2 * p)
  for (k in seq_len(p - 1)) K[k, k + 1] <- K[k + 1, k] <- K[p + k, p + k + 1] <-
    K[p + k + 1, p + k] <- -0.3
  for (k in seq_len(p)) K[k, p + k] <- K[p + k, k] <- 0.2
  Y <- matrix(rnorm(N * 2 * p), N) %*% chol(solve(K))
  colnames(Y) <- c(paste0("a", 1:p), paste0("b", 1:p))
  Y
}

# The path (or selection) with the per-fit route: one quenmora() per point.
per_fit <- function(expr) {
  old <- options(quenmora.newton_chain = FALSE)
  on.exit(options(old))
  expr
}

test_that("a path through the chains has the fits of quenmora() at every point", {
  Y <- chain_data(4, N = 40, seed = 11)
  W <- matrix(c(1, 0.5, 2, 1, 1.5, 1, 0.5, 1), 8, 8)
  W <- (W + t(W)) / 2
  dimnames(W) <- list(colnames(Y), colnames(Y))
  cases <- list(
    list(type = "VIA"), list(type = "V"), list(type = "I"), list(type = "A"),
    list(type = ""), list(type = "VIA", penalize_diagonal = TRUE),
    list(type = "IA", lambda1 = W), list(type = "VIA", screen = FALSE)
  )
  for (case in cases) {
    label <- paste(names(case), vapply(case, function(x) if (is.matrix(x)) "matrix" else
      as.character(x), ""), collapse = ", ")
    args <- c(list(data = Y, n_lambda1 = 3, n_lambda2 = 2), case)
    path <- do.call(quenmora_path, args)
    other <- per_fit(do.call(quenmora_path, args))
    # the same objects as the per-fit route's, field by field
    expect_equal(path$fits, other$fits, tolerance = 1e-5, label = label)
    expect_identical(path$grid[c("edges", "fused", "df", "status")],
                     other$grid[c("edges", "fused", "df", "status")], label = label)
    expect_identical(path$selected, other$selected, label = label)
    expect_true(any(path$grid$lambda2 > 0) || case$type == "", label = label)
    for (i in seq_along(path$fits)) {
      fit <- path$fits[[i]]
      # each point against a cold fit of its own, and its certificate
      # recomputed from the estimate
      weight <- if (is.null(case$lambda1)) path$grid$lambda1[i] else
        path$grid$lambda1[i] * W
      cold <- quenmora(data = Y, lambda1 = weight, lambda2 = path$grid$lambda2[i],
                       type = case$type, screen = !identical(case$screen, FALSE),
                       penalize_diagonal = isTRUE(case$penalize_diagonal))
      expect_lt(max(abs(fit$estimate - cold$estimate)), 1e-5 * max(abs(cold$estimate)),
                label = paste(label, "point", i))
      expect_identical(fit$status, "converged")
      expect_lte(optimality_certificate(fit)$violation, fit$certificate$tolerance)
    }
  }
})

test_that("the selections refit their subsamples through the chains", {
  Y <- chain_data(4, N = 60, seed = 12)
  path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
  stars <- stars_select(path, n_subsamples = 3, seed = 4)
  expect_equal(stars$table, per_fit(stars_select(path, n_subsamples = 3, seed = 4))$table,
               tolerance = 1e-8)
  cv <- cv_select(path, folds = 3, seed = 4)
  other <- per_fit(cv_select(path, folds = 3, seed = 4))
  expect_identical(cv$index, other$index)
  expect_equal(cv$table, other$table, tolerance = 1e-6)
})

test_that("chain points the Newton solver cannot finish are refitted as before", {
  # Three observations of ten variables, one column almost a copy of
  # another: at the small weights the Newton run stalls and the fit falls
  # back to the ADMM (see test-newton.R); larger weights finish in the chain.
  set.seed(2)
  Y <- matrix(rnorm(3 * 10), 3)
  Y[, 10] <- Y[, 1] * 1e-3 + Y[, 2]
  S <- cov(Y)
  args <- list(S, nobs = 3, lambda1 = c(0.2, 0.01), lambda2 = 0.01, type = "V",
               penalize_diagonal = TRUE)
  path <- do.call(quenmora_path, args)
  other <- per_fit(do.call(quenmora_path, args))
  expect_identical(path$grid$status, c("converged", "converged"))
  # the second point is the ADMM's (a Newton run has no dual residual)
  expect_gt(path$fits[[2]]$run$res_dual, 0)
  expect_identical(path$fits[[1]]$run$res_dual, 0)
  reference <- quenmora(S, 0.01, 0.01, type = "V", algorithm = "reference", eps_abs = 1e-9,
                        eps_rel = 1e-9)
  expect_lt(max(abs(path$fits[[2]]$estimate - reference$estimate)),
            1e-4 * max(abs(reference$estimate)))
  expect_equal(path$fits[[2]]$estimate, other$fits[[2]]$estimate, tolerance = 1e-8)
  # a run out of steps warns as a per-fit run does, and is never converged
  Y <- chain_data(3, N = 50, seed = 5)
  expect_warning(capped <- quenmora_path(data = Y, lambda1 = c(0.3, 0.1), lambda2 = 0,
                                         max_iter = 1),
                 class = "quenmora_warning_not_converged")
  expect_identical(capped$grid$status[2], "not_converged")
  expect_false(capped$fits[[2]]$run$converged)
})

test_that("the chain routine refuses malformed arguments", {
  S <- diag(4)
  settings <- list(max_iter = 10L, tolerance = 1e-7, screen = TRUE)
  chain <- function(...) {
    args <- list(S = S, lambda1 = 0.1, lambda2 = 0, type = "VIA", settings = settings,
                 scales = c(1, 0.5), start = NULL)
    given <- list(...)
    args[names(given)] <- given
    .Call("_quenmora_newton_chain", args$S, args$lambda1, args$lambda2, args$type,
          args$settings, args$scales, args$start, PACKAGE = "quenmora")
  }
  expect_error(chain(S = diag(3)), "square matrix of even dimension")
  expect_error(chain(lambda1 = c(0.1, 0.2)), "`lambda1` must have length 1 or at least 10")
  expect_error(chain(scales = c(1, -1)), "`scales` must hold non-negative finite values")
  expect_error(chain(scales = c(1, NA)), "`scales` must hold non-negative finite values")
  expect_error(chain(start = diag(2)), "`start` must be 4 x 4")
  expect_error(chain(settings = list(max_iter = 1L, tolerance = 1e-7)), "element `screen`")
  # the start the caller holds is not changed
  start <- diag(4) * 2
  kept <- start + 0
  out <- chain(start = start, scales = 0.1)
  expect_identical(start, kept)
  expect_length(out$X, 1)
  expect_identical(dim(out$X[[1]]), c(4L, 4L))
  expect_error(chain(settings = c(settings, max_degree = -1L)), "`settings\\$max_degree`")
})

test_that("the bound test's shortcut agrees with the formed weights, underflow included", {
  # p = 2: paired vectors of 10 entries, the first 4 the diagonal
  direct <- function(lambda1, exponent) {
    standard <- quenmora:::standard_lambda1(lambda1, exponent)
    all((if (length(standard) == 1) standard else standard[-(1:4)]) > 0)
  }
  cases <- list(
    list(0.1, c(0, 0, 0, 0)), list(0.1, c(3, -2, 0, 5)), list(0, c(1, 1, 1, 1)),
    list(c(rep(1, 4), 0.1, 0, 0.2, 0.3, 0.1, 0.1), c(0, 1, 0, 1)),
    list(c(rep(0, 4), rep(0.1, 6)), c(2, 2, 2, 2)),
    # products below the smallest double: zero in the solver's units
    list(1e-300, c(500, 500, 500, 500)), list(1e-300, c(500, 0, 0, 0)),
    list(c(rep(1, 4), 1e-300, 1, 1, 1, 1, 1), c(500, 500, 0, 0)),
    list(c(rep(1, 4), 1, 1e-300, 1, 1, 1, 1), c(600, 0, 0, 600)))
  for (case in cases) {
    expect_identical(quenmora:::off_weights_stay_positive(case[[1]], case[[2]]),
                     direct(case[[1]], case[[2]]))
  }
})
