# Every fit is right within its stated tolerance or says loudly that it is
# not: the optimality certificate against problems with known solutions, the
# per-pair units, and a table of hostile inputs each of which once gave a
# wrong estimate marked as converged.

# --- the certificate against known solutions ----------------------------------

test_that("diagonal S: the closed form, and the certificate sees a wrong estimate", {
  S <- diag(c(1, 4, 0.25, 1, 2, 0.5))
  fit <- quenmora(S, 0.1, 0.05, type = "IA")
  expect_identical(fit$status, "converged")
  expect_true(fit$run$converged)
  expect_lte(fit$certificate$violation, fit$certificate$tolerance)
  expect_equal(unname(concentration(fit)), diag(1 / (diag(S) + 0.1)), tolerance = 1e-6)
  expect_identical(optimality_certificate(fit), fit$certificate)

  # X[1, 1] 1% too large: G[1, 1] = 1.1 / 1.01 - 1 misses lambda1 = 0.1 by
  # 1.1 - 1.1 / 1.01, in the units of the first pair (which are 1)
  expect_identical(fit$solver_units[c(1, 4)], c(1, 1))
  wrong <- fit
  wrong$estimate[1, 1] <- 1.01 / 1.1
  expect_equal(optimality_certificate(wrong)$violation, 1.1 - 1.1 / 1.01, tolerance = 1e-4)
  # a zero entry made non-zero needs G to equal the weight with its sign
  wrong <- fit
  wrong$estimate[1, 2] <- wrong$estimate[2, 1] <- 0.01
  expect_gt(optimality_certificate(wrong)$violation, 0.05)
  # not positive definite, or not finite: no certificate
  wrong$estimate[1, 1] <- -1
  expect_identical(optimality_certificate(wrong)$violation, Inf)
  wrong$estimate[] <- NaN
  expect_identical(optimality_certificate(wrong)$violation, Inf)
})

# One pair (p = 1) with vertex fusion l2 and |S12| <= lambda1: X is diagonal,
# X11 = X22 = 2 / (u1 + u2) when |u1 - u2| <= 2 l2 (u = diag(S) + lambda1),
# else 1 / (u1 + t), 1 / (u2 - t) with t = l2 sign(u2 - u1). Without fusion
# and |S12| > lambda1: X = (S + lambda1 (I + sign(S12) flip))^-1 ... that is
# W12 = S12 - lambda1 sign(S12).
two_by_two <- function(s, lambda1, l2) {
  u <- c(s[1, 1], s[2, 2]) + lambda1
  if (abs(s[1, 2]) <= lambda1) {
    if (abs(u[1] - u[2]) <= 2 * l2) return(diag(2 / sum(u), 2))
    t <- l2 * sign(u[2] - u[1])
    return(diag(c(1 / (u[1] + t), 1 / (u[2] - t))))
  }
  stopifnot(l2 == 0)
  W <- s + lambda1 * diag(2)
  W[1, 2] <- W[2, 1] <- s[1, 2] - lambda1 * sign(s[1, 2])
  solve(W)
}

test_that("2 x 2 blocks: closed forms with and without vertex fusion, small certificates", {
  cases <- data.frame(
    s11 = c(1, 1, 1, 2, 1, 1e-6), s22 = c(1.2, 2, 3, 1, 1, 2e-6),
    s12 = c(0.05, 0.05, -0.08, 0.5, -0.7, 1e-8), lambda1 = c(0.1, 0.1, 0.1, 0.1, 0.2, 1e-7),
    l2 = c(0.2, 0.1, 0.1, 0, 0, 2e-7)
  )
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    S <- matrix(c(case$s11, case$s12, case$s12, case$s22), 2)
    fit <- quenmora(S, case$lambda1, case$l2, type = "V")
    label <- paste(names(case), case, sep = "=", collapse = " ")
    expect_identical(fit$status, "converged", label = label)
    expected <- two_by_two(S, case$lambda1, case$l2)
    expect_equal(unname(concentration(fit)), expected, tolerance = 1e-6, label = label)
    expect_lte(fit$certificate$violation, fit$certificate$tolerance, label = label)
  }
})

test_that("glasso at lambda2 = 0: the same estimate, and glasso's estimate passes the certificate", {
  set.seed(7)
  Y <- matrix(rnorm(40 * 8), 40) %*% diag(c(1, 2, 0.5, 1, 1, 3, 0.2, 1))
  S <- crossprod(scale(Y, scale = FALSE)) / 40
  fit <- quenmora(S, 0.1, type = "")
  expect_identical(fit$status, "converged")
  reference <- glasso::glasso(S, rho = 0.1, thr = 1e-12, maxit = 1e5)$wi
  reference <- (reference + t(reference)) / 2
  expect_equal(unname(concentration(fit)), reference, tolerance = 1e-5)
  theirs <- fit
  theirs$estimate[] <- reference
  expect_lte(optimality_certificate(theirs)$violation, fit$certificate$tolerance)
})

test_that("fused fits pass the certificate; breaking a fused pair does not", {
  set.seed(8)
  Y <- matrix(rnorm(60 * 6), 60)
  Y[, 4:6] <- Y[, 4:6] + Y[, 1:3]
  fit <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.5)
  expect_identical(fit$status, "converged")
  pairs <- fused_pairs(fit)
  inside <- pairs[pairs$class != "vertex", , drop = FALSE]
  expect_gt(nrow(inside), 0)
  wrong <- fit
  a <- cbind(inside$row1[1], inside$col1[1])
  wrong$estimate[a] <- wrong$estimate[a[, 2:1, drop = FALSE]] <- 1.2 * wrong$estimate[a]
  expect_gt(optimality_certificate(wrong)$violation, 100 * fit$certificate$tolerance)
})

# --- per-pair units ---------------------------------------------------------------

test_that("variables on very different scales are solved as accurately as on one", {
  # closed forms of diagonal problems: X_kk = 1 / (S_kk + lambda1)
  for (variances in list(c(1, 1e-8), c(1e200, 1e-200), c(1e-300, 1e300))) {
    lambda1 <- if (variances[1] == 1) 1e-10 else 0.1
    S <- diag(rep(variances, each = 1, times = 2))
    fit <- quenmora(S, lambda1)
    expect_identical(fit$status, "converged")
    expect_equal(diag(concentration(fit)), 1 / (diag(S) + lambda1), tolerance = 1e-6)
  }
  # one unit per pair, named as the variables
  S <- diag(c(1, 1e6, 1, 1e6))
  dimnames(S) <- rep(list(c("a1", "b1", "a2", "b2")), 2)
  expect_identical(quenmora(S, 0.1)$solver_units, c(a1 = 1, b1 = 1024, a2 = 1, b2 = 1024))
})

# The problem with variable pair k in units `d[k]` (weights rescaled to match);
# its estimate in the original units.
rescaled_fit <- function(S, lambda1, lambda2, d, ...) {
  p <- nrow(S) / 2
  D <- outer(rep(d, 2), rep(d, 2))
  fusion <- quenmora:::restricted_pairs(p, "VIA", lambda2)
  fit <- quenmora(S * D, lambda1 * D, lambda2 * D[cbind(fusion$row1, fusion$col1)], ...)
  list(fit = fit, back = concentration(fit) * D)
}

test_that("rescaling pairs of variables rescales the estimate: exactly by powers of two", {
  set.seed(9)
  S <- stats::cov(matrix(rnorm(50 * 6), 50))
  base <- quenmora(S, 0.1, 0.05)
  size <- max(abs(concentration(base)))
  d <- c(1, 1e-4, 1)
  one <- rescaled_fit(S, 0.1, 0.05, d)
  expect_identical(one$fit$status, "converged")
  expect_equal(one$back, concentration(base), tolerance = 1e-5 * size)
  for (d in list(c(1, 2^-10, 1), c(2^30, 1, 2^-7), rep(2^-40, 3))) {
    exact <- rescaled_fit(S, 0.1, 0.05, d)
    expect_identical(exact$back, concentration(base))
    expect_identical(exact$fit$run$n_iter, base$run$n_iter)
  }
})

# --- hostile inputs, in a child process (helper-cases.R) -----------------------

test_that("hostile inputs give the right estimate, a classed warning or a classed error", {
  setup <- quote({
    set.seed(2)
    S6 <- stats::cov(matrix(stats::rnorm(60 * 6), 60))
    default <- quenmora(S6, 0.1, 0.05)
    # a converged fit must be the default fit; any other is flagged
    right_or_flagged <- function(fit) {
      if (fit$status == "converged")
        max(abs(fit$estimate - default$estimate)) < 1e-4 else !fit$run$converged
    }
    # every method works on the fit
    usable <- function(fit) {
      grDevices::pdf(NULL)
      on.exit(grDevices::dev.off())
      utils::capture.output(print(fit), print(summary(fit)))
      plot(fit)
      is.logical(adjacency(fit)) && is.data.frame(paired_edges(fit)) && is.data.frame(fused_pairs(fit))
    }
    no_estimate <- function(fit) {
      fit$status == "no_estimate" && !fit$run$converged && all(is.na(fit$estimate)) &&
        usable(fit)
    }
    set.seed(3)
    Y3 <- matrix(stats::rnorm(3 * 6), 3)
    S_singular <- crossprod(scale(Y3, scale = FALSE)) / 3
    W_one <- matrix(0, 6, 6)
    W_one[1, 2] <- W_one[2, 1] <- 0.1
    V <- qr.Q(qr(matrix(stats::rnorm(36), 6)))
    S_indefinite <- V %*% diag(c(2, 1.5, 1, 1, 0.5, -1)) %*% t(V)
    S_indefinite <- (S_indefinite + t(S_indefinite)) / 2
    Y_big <- matrix(stats::rnorm(40), 10) * 1e200
    S20 <- stats::cov(matrix(stats::rnorm(100 * 20), 100))
    # missing values whose pairwise covariance is indefinite, and the same
    # data in units from 1e-150 to 1e150
    set.seed(5)
    Y_gaps <- matrix(stats::rnorm(12 * 6), 12) %*% chol(0.3 + 0.7 * diag(6))
    Y_gaps[sample(72, 25)] <- NA
    Y_units <- sweep(Y_gaps, 2, c(1e-150, 1e150, 3, 1e150, 1e-150, 0.5), "*")
    Y_pair_units <- sweep(Y_gaps, 2, rep(c(1e-150, 1e150, 3), 2), "*")
    # the pairwise covariance, computed entry by entry, whose correlation
    # matrix loses its negative eigenvalues
    pairwise <- matrix(0, 6, 6)
    for (i in 1:6) for (j in 1:6) {
      both <- !is.na(Y_gaps[, i]) & !is.na(Y_gaps[, j])
      x <- Y_gaps[both, i]
      y <- Y_gaps[both, j]
      pairwise[i, j] <- mean((x - mean(x)) * (y - mean(y)))
    }
    sds <- sqrt(diag(pairwise))
    e <- eigen(pairwise / outer(sds, sds), symmetric = TRUE)
    repaired <- e$vectors %*% (pmax(e$values, 0) * t(e$vectors)) * outer(sds, sds)
    gaps <- function(Y, standardize) {
      quenmora(data = Y, lambda1 = 0.1, na_action = "pairwise", standardize = standardize)
    }
  })
  cases <- list(
    # different units
    hostile(quenmora(diag(c(1, 1e-8, 1, 1e-8)), 1e-10),
            check = abs(value$estimate[2, 2] * (1e-8 + 1e-10) - 1) < 1e-6 &&
              value$status == "converged"),
    hostile(quenmora(diag(c(1e200, 1e-200, 1e200, 1e-200)), 0.1),
            check = abs(value$estimate[2, 2] - 10) < 1e-5),
    # tuning values
    hostile(quenmora(S6, 0.1, 0.05, rho2 = 1e17), error = "quenmora_error_argument",
            message = "`rho2` must be a number between 0.0001 and 10000"),
    hostile(quenmora(S6, 0.1, 0.05, rho2 = 1e100), error = "quenmora_error_argument",
            message = "`rho2` must be a number between 0.0001 and 10000"),
    hostile(quenmora(S6, 0.1, 0.05, rho1 = 1e-20), error = "quenmora_error_argument",
            message = "`rho1` must be a number between 0.0001 and 10000"),
    hostile(quenmora(S6, 0.1, 0.05, rho1 = 1e-300), error = "quenmora_error_argument",
            message = "`rho1` must be a number between 0.0001 and 10000"),
    # the inner ADMM of the reference algorithm stops early with a fixed
    # rho2 far from 1: the certificate flags it
    hostile(quenmora(S6, 0.1, 0.05, rho2 = 1e4, adapt_rho2 = FALSE, algorithm = "reference"),
            check = right_or_flagged(value), warnings = "quenmora_warning_certificate"),
    hostile(quenmora(S6, 0.1, 0.05, rho2 = 1e-4, adapt_rho2 = FALSE, algorithm = "reference"),
            check = right_or_flagged(value), warnings = "quenmora_warning_certificate"),
    # the accelerated algorithm's exact Z-update has no rho2: the fit is right
    hostile(quenmora(S6, 0.1, 0.05, rho2 = 1e-4, adapt_rho2 = FALSE),
            check = value$status == "converged" &&
              max(abs(value$estimate - default$estimate)) < 1e-5),
    hostile(quenmora(S6, 0.1, 0.05, rho1 = 1e-4), check = right_or_flagged(value)),
    hostile(quenmora(S6, 0.1, 0.05, rho1 = 1e4, rho2 = 1e4), check = right_or_flagged(value)),
    # no estimate exists
    hostile(quenmora(matrix(c(1, 2, 2, 1), 2), 0.1), check = no_estimate(value),
            warnings = "quenmora_warning_unbounded"),
    hostile(quenmora(S_indefinite, 0.1), check = no_estimate(value),
            warnings = "quenmora_warning_unbounded"),
    hostile(quenmora(S_singular, W_one), check = no_estimate(value),
            warnings = "quenmora_warning_unbounded"),
    hostile(quenmora(S_singular, 0), check = no_estimate(value),
            warnings = "quenmora_warning_unbounded"),
    hostile(quenmora(S_singular, 0.1), check = value$status == "converged" && usable(value)),
    # overflow and underflow
    hostile(quenmora(S6 * 1e300, 0.1 * 1e300, 0.05 * 1e300),
            check = max(abs(value$estimate * 1e300 - default$estimate)) < 1e-4),
    hostile(quenmora(S20 * 1e300, 0.1 * 1e300, max_iter = 2000),
            check = value$status == "converged" &&
              max(abs(value$estimate * 1e300 - quenmora(S20, 0.1)$estimate)) < 1e-4),
    hostile(quenmora(diag(4) * 1.7e308, 0.1),
            check = isTRUE(all.equal(diag(value$estimate), rep(1 / 1.7e308, 4)))),
    hostile(quenmora(diag(4) * 1.7e308, 0),
            check = isTRUE(all.equal(diag(value$estimate), rep(1 / 1.7e308, 4)))),
    hostile(quenmora(diag(4) * 1e-310, 0.1),
            check = isTRUE(all.equal(diag(value$estimate), rep(10, 4)))),
    hostile(quenmora(diag(4) * 1e-310, 0), error = "quenmora_error_argument",
            message = "`S` must be on a scale at which the estimate"),
    hostile(quenmora(data = Y_big, lambda1 = 0.1, standardize = "none"),
            error = "quenmora_error_argument",
            message = "`data` must be on a scale whose sample covariance fits in double"),
    # pairwise covariance: repaired on the correlation scale, whatever the units
    hostile(gaps(Y_gaps, "none"),
            check = min(eigen(pairwise, symmetric = TRUE)$values) < -0.1 &&
              max(abs(value$S - repaired)) < 1e-12),
    hostile(gaps(Y_units, "variable"),
            check = max(abs(value$S - stats::cov2cor(repaired))) < 1e-12 &&
              max(abs(value$estimate - gaps(Y_gaps, "variable")$estimate)) < 1e-10),
    hostile(gaps(Y_pair_units, "pair"),
            check = max(abs(value$estimate - gaps(Y_gaps, "pair")$estimate)) < 1e-10),
    # classed S and weights are served as the matrices they hold
    hostile(quenmora(as.table(S6), 0.1, 0.05),
            check = identical(unname(value$estimate), default$estimate)),
    hostile(quenmora(structure(S6, class = "covariance"), structure(0.1, class = "weight"), 0.05),
            check = identical(value$estimate, default$estimate)),
    hostile(quenmora(S6, as.table(matrix(0.1, 6, 6)), 0.05),
            check = identical(value$estimate, default$estimate)),
    hostile(quenmora(S6, factor(0.1)), error = "quenmora_error_argument",
            message = "`lambda1` must be")
  )
  expect_cases(cases, run_cases(setup, cases))
})

# --- status, messages, summaries ---------------------------------------------------

test_that("every fit has a status that matches run$converged, and prints it", {
  S <- simulated_covariance(3)
  good <- quenmora(S, 0.1, 0.05)
  expect_warning(capped <- quenmora(S, 0.01, 0.05, max_iter = 3),
                 class = "quenmora_warning_not_converged")
  for (fit in list(good, capped)) {
    expect_identical(fit$run$converged, fit$status == "converged")
    expect_identical(fit$S, S)
    expect_output(print(fit), "optimality violation")
    expect_output(print(summary(fit)), "optimality violation")
  }
  expect_identical(capped$status, "not_converged")
  # summary counts edges off the diagonal only; vertex pairs are in the pairs table
  s <- summary(good)
  expect_identical(names(s$edges), c("inside", "across"))
  expect_identical(s$pairs$class, c("vertex", "inside", "across"))
  expect_identical(s$status, "converged")
})
