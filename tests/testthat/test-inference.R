inference_sample <- function(N = 300, seed = 1) {
  set.seed(seed)
  K <- diag(6)
  K[1, 2] <- K[2, 1] <- K[4, 5] <- K[5, 4] <- -0.35
  K[1, 4] <- K[4, 1] <- 0.3
  K[3, 6] <- K[6, 3] <- 0.25
  Y <- matrix(rnorm(N * 6), N) %*% chol(solve(K)) %*% diag(c(1, 2, 0.5, 1.5, 1, 3))
  colnames(Y) <- c("a1", "b1", "c1", "a2", "b2", "c2")
  Y
}

# The delta-method variance of a smooth function f of the covariance matrix:
# its gradient over the distinct entries by central differences, and the
# covariance of the sample covariance entries (Sigma_ac Sigma_bd + Sigma_ad
# Sigma_bc) / N.
delta_variance <- function(f, Sigma, N, h = 1e-6) {
  n <- nrow(Sigma)
  entries <- which(upper.tri(Sigma, diag = TRUE), arr.ind = TRUE)
  gradient <- apply(entries, 1, function(e) {
    E <- matrix(0, n, n)
    E[e[1], e[2]] <- E[e[2], e[1]] <- h
    (f(Sigma + E) - f(Sigma - E)) / (2 * h)
  })
  a <- entries[, 1]
  b <- entries[, 2]
  C <- (outer(a, a, function(i, j) Sigma[cbind(i, j)]) * outer(b, b, function(i, j) Sigma[cbind(i, j)]) +
    outer(a, b, function(i, j) Sigma[cbind(i, j)]) * outer(b, a, function(i, j) Sigma[cbind(i, j)])) / N
  drop(gradient %*% C %*% gradient)
}

test_that("the de-biased entries and their standard errors match a direct computation", {
  Y <- inference_sample()
  N <- nrow(Y)
  fit <- quenmora(data = Y, lambda1 = 0.15, lambda2 = 0.05, standardize = "none",
                  penalize_diagonal = FALSE, eps_abs = 1e-10, eps_rel = 1e-10)
  X <- concentration(fit)
  S <- fit$S
  tests <- edge_tests(fit, level = 0.9)
  n <- ncol(X)
  for (r in seq_len(nrow(tests))) {
    i <- tests$i[r]
    j <- tests$j[r]
    XSX <- 0
    for (k in 1:n) for (l in 1:n) XSX <- XSX + X[i, k] * S[k, l] * X[l, j]
    expect_equal(tests$debiased[r], 2 * X[i, j] - XSX, tolerance = 1e-10)
    expect_equal(tests$se[r], sqrt((X[i, i] * X[j, j] + X[i, j]^2) / N), tolerance = 1e-12)
  }
  # z, p-value and interval agree with each other: the 90% interval leaves
  # out zero exactly when the p-value is below 0.1
  expect_equal(tests$z, tests$debiased / tests$se)
  expect_identical(tests$lower > 0 | tests$upper < 0, tests$p_value < 0.1)
  expect_true(all(tests$p_holm >= tests$p_bh & tests$p_bh >= tests$p_value))
  expect_identical(tests$edge, adjacency(fit)[cbind(tests$i, tests$j)])
})

test_that("standard errors of partial correlations and paired differences follow the delta method", {
  Y <- inference_sample(N = 400, seed = 2)
  N <- nrow(Y)
  # unpenalised, the estimate is the inverse of S and the variances are the
  # delta-method variances of smooth functions of S
  scale_pair <- function(Sigma) {
    s <- rep(sqrt((diag(Sigma)[1:3] + diag(Sigma)[4:6]) / 2), 2)
    Sigma / outer(s, s)
  }
  scalings <- list(none = identity, variable = cov2cor, pair = scale_pair)
  for (standardize in names(scalings)) {
    fit <- quenmora(data = Y, lambda1 = 0, standardize = standardize, eps_abs = 1e-11,
                    eps_rel = 1e-11)
    scaled <- scalings[[standardize]]
    # the fit's S is on its own scale, where the scales are 1
    Sigma <- fit$S
    concentration_se <- edge_tests(fit)$se
    partial_se <- edge_tests(fit, what = "partial_cor")$se
    differences <- edge_tests(fit, what = "difference")
    ij <- which(upper.tri(Sigma), arr.ind = TRUE)
    ij <- ij[order(ij[, 1], ij[, 2]), ]
    for (r in seq_len(nrow(ij))) {
      i <- ij[r, 1]
      j <- ij[r, 2]
      entry <- function(M) solve(scaled(M))[i, j]
      partial <- function(M) -cov2cor(solve(M))[i, j]
      expect_equal(concentration_se[r], sqrt(delta_variance(entry, Sigma, N)),
                   tolerance = 1e-5, label = paste(standardize, i, j))
      expect_equal(partial_se[r], sqrt(delta_variance(partial, Sigma, N)), tolerance = 1e-5)
    }
    for (r in seq_len(nrow(differences))) {
      d <- differences[r, ]
      difference <- function(M) {
        K <- solve(scaled(M))
        K[d$row1, d$col1] - K[d$row2, d$col2]
      }
      expect_equal(d$se, sqrt(delta_variance(difference, Sigma, N)), tolerance = 1e-5,
                   label = paste(standardize, d$class, d$row1, d$col1))
    }
  }
})

test_that("rank-based input widens the intervals of the bridged correlations only", {
  Y <- inference_sample()
  se <- function(cor) edge_tests(quenmora(data = Y, lambda1 = 0.1, cor = cor))$se
  fit_kendall <- quenmora(data = Y, lambda1 = 0.1, cor = "kendall")
  same_fit <- fit_kendall
  same_fit$preprocessing$cor <- "npn"
  expect_equal(edge_tests(fit_kendall)$se, pi / 3 * edge_tests(same_fit)$se)
  expect_true(all(is.finite(se("spearman"))))
})

test_that("edge_tests() and confint() refuse what they cannot use", {
  Y <- inference_sample()
  S <- cov(Y)
  from_S <- quenmora(S, lambda1 = 0.1)
  expect_error(edge_tests(from_S), class = "quenmora_error_argument", regexp = "`nobs`")
  with_nobs <- edge_tests(from_S, nobs = 300)
  expect_identical(attr(with_nobs, "nobs"), 300L)
  fit <- quenmora(data = Y, lambda1 = 0.1)
  for (level in list(0, 1, 1.5, NA_real_, "0.95", c(0.9, 0.95)))
    expect_error(edge_tests(fit, level = level), class = "quenmora_error_argument")
  expect_error(edge_tests(fit, what = "edges"), class = "quenmora_error_argument")
  expect_error(confint(fit, parm = "a1:zz"), class = "quenmora_error_argument")
  expect_error(confint(fit, parm = 99), class = "quenmora_error_argument")
  expect_error(edge_tests(list()), class = "quenmora_error_argument")
  stopped <- suppressWarnings(quenmora(data = Y, lambda1 = 0.1, max_iter = 2))
  expect_warning(edge_tests(stopped), class = "quenmora_warning_not_converged")
})

test_that("confint() gives the intervals of edge_tests() as a named matrix", {
  Y <- inference_sample()
  fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
  tests <- edge_tests(fit, level = 0.8, what = "partial_cor")
  intervals <- confint(fit, level = 0.8, what = "partial_cor")
  expect_identical(colnames(intervals), c("10 %", "90 %"))
  expect_identical(rownames(intervals)[1:2], c("a1:b1", "a1:c1"))
  expect_equal(unname(intervals[, 1]), tests$lower)
  expect_equal(confint(fit, c("a1:a2", "b1:b2")), confint(fit)[c(3, 8), ])
  differences <- confint(fit, what = "difference")
  expect_identical(rownames(differences)[1], "a1:a1 - a2:a2")
})

test_that("the intervals plot draws the strongest rows", {
  Y <- inference_sample()
  fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (what in c("concentration", "partial_cor", "difference")) {
    tests <- edge_tests(fit, what = what)
    drawn <- plot(tests, top = 5)
    expect_identical(nrow(drawn), 5L)
    expect_equal(abs(drawn$z), sort(abs(tests$z), decreasing = TRUE)[1:5])
  }
  expect_error(plot(edge_tests(fit), top = 0), class = "quenmora_error_argument")
})
