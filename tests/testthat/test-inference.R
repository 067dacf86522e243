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
      if (standardize == "variable" && d$class == "vertex") {
        # no first-order standard error of vertex differences on the correlation scale
        expect_true(is.na(d$se) && is.na(d$p_value) && is.na(d$lower))
        next
      }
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
  for (what in list("edges", "pcor_difference", NA_character_, 2,
                    c("difference", "partial_cor_difference")))
    expect_error(edge_tests(fit, what = what), class = "quenmora_error_argument",
                 regexp = "`what`.*\"partial_cor_difference\"")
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
  partial_differences <- confint(fit, what = "partial_cor_difference")
  expect_identical(rownames(partial_differences)[c(1, 4)], c("a1:b1 - a2:b2", "a1:b2 - b1:a2"))
  expect_equal(unname(partial_differences[, 2]),
               edge_tests(fit, what = "partial_cor_difference")$upper)
})

test_that("the intervals plot draws the strongest rows", {
  Y <- inference_sample()
  fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (what in c("concentration", "partial_cor", "difference", "partial_cor_difference")) {
    tests <- edge_tests(fit, what = what)
    drawn <- plot(tests, top = 5)
    expect_identical(nrow(drawn), 5L)
    expect_equal(abs(drawn$z), sort(abs(tests$z), decreasing = TRUE)[1:5])
  }
  expect_error(plot(edge_tests(fit), top = 0), class = "quenmora_error_argument")
})

# --- differences of paired partial correlations ------------------------------

# A paired concentration matrix (p = 3) whose partner partial correlations
# differ: an inside edge stronger in the first member, one only in the
# second, partners tied, and an across edge without its image.
pcor_truth <- function() {
  K <- 1.2 * diag(6)
  set <- function(K, i, j, v) {
    K[i, j] <- K[j, i] <- v
    K
  }
  K <- set(set(K, 1, 2, -0.45), 4, 5, -0.1)
  K <- set(K, 5, 6, 0.3)
  K <- set(set(set(K, 1, 4, 0.35), 2, 5, 0.3), 3, 6, -0.25)
  set(K, 1, 5, 0.2)
}

# N times the asymptotic covariance of the sample correlations r_ij and
# r_kl of Gaussian rows with correlation matrix P (Pearson and Filon's
# formula, as Olkin and Finn write it).
pearson_filon <- function(P, i, j, k, l) {
  0.5 * P[i, j] * P[k, l] * (P[i, k]^2 + P[i, l]^2 + P[j, k]^2 + P[j, l]^2) +
    P[i, k] * P[j, l] + P[i, l] * P[j, k] -
    (P[i, j] * P[i, k] * P[i, l] + P[j, i] * P[j, k] * P[j, l] +
       P[k, i] * P[k, j] * P[k, l] + P[l, i] * P[l, j] * P[l, k])
}

test_that("differences of partial correlations vary as correlations of the scaled concentration", {
  K <- pcor_truth()
  expect_gt(min(eigen(K, symmetric = TRUE)$values), 0)
  N <- 400
  # unpenalised on the population covariance, the estimate is K itself
  fit <- quenmora(solve(K), lambda1 = 0, eps_abs = 1e-12, eps_rel = 1e-12)
  tests <- edge_tests(fit, what = "partial_cor_difference", nobs = N)
  # the partial correlations are the correlations of K with their signs flipped, and
  # their covariances those of sample correlations with K's correlation matrix for P
  P <- cov2cor(K)
  a <- cbind(tests$row1, tests$col1)
  b <- cbind(tests$row2, tests$col2)
  expect_equal(tests$r1, -P[a], tolerance = 1e-8)
  expect_equal(tests$r2, -P[b], tolerance = 1e-8)
  closed <- mapply(function(i, j, k, l) {
    pearson_filon(P, i, j, i, j) + pearson_filon(P, k, l, k, l) - 2 * pearson_filon(P, i, j, k, l)
  }, tests$row1, tests$col1, tests$row2, tests$col2)
  expect_equal(tests$se, sqrt(closed / N), tolerance = 1e-7)
  # the partner partial correlations are correlated: the covariance matters
  alone <- sqrt(((1 - P[a]^2)^2 + (1 - P[b]^2)^2) / N)
  expect_gt(max(abs(tests$se / alone - 1)), 0.05)

  # and the spread of unpenalised estimates over samples agrees
  set.seed(5)
  root <- chol(solve(K))
  draws <- replicate(500, {
    Y <- matrix(rnorm(N * 6), N) %*% root
    R <- cov2cor(solve(cov(Y)))
    R[b] - R[a]
  })
  ratio <- apply(draws, 1, sd) / tests$se
  expect_true(all(abs(ratio - 1) < 0.15), label = paste(round(ratio, 3), collapse = " "))
  expect_lt(abs(mean(ratio) - 1), 0.05)
})

test_that("standard errors of partial correlation differences do not depend on the scaling", {
  Y <- inference_sample(N = 400, seed = 3)
  N <- nrow(Y)
  for (standardize in c("none", "variable", "pair")) {
    fit <- quenmora(data = Y, lambda1 = 0, standardize = standardize, eps_abs = 1e-11,
                    eps_rel = 1e-11)
    tests <- edge_tests(fit, what = "partial_cor_difference")
    for (r in seq_len(nrow(tests))) {
      d <- tests[r, ]
      difference <- function(M) {
        R <- cov2cor(solve(M))
        R[d$row2, d$col2] - R[d$row1, d$col1]
      }
      expect_equal(d$se, sqrt(delta_variance(difference, fit$S, N)), tolerance = 1e-5,
                   label = paste(standardize, d$class, d$row1, d$col1))
    }
  }
})

test_that("the table of partial correlation differences pairs the partner entries", {
  Y <- inference_sample()
  settings <- list(lambda1 = 0.08, lambda2 = 0.03, penalize_diagonal = FALSE,
                   eps_abs = 1e-11, eps_rel = 1e-11)
  fit <- do.call(quenmora, c(list(data = Y), settings))
  tests <- edge_tests(fit, what = "partial_cor_difference", level = 0.9)
  expect_s3_class(tests, "quenmora_edge_tests")
  expect_identical(attr(tests, "what"), "partial_cor_difference")
  # p = 3: three inside and three across pairs, the rows of the difference table
  # without the vertex pairs
  expect_identical(tests$class, rep(c("inside", "across"), each = 3))
  differences <- edge_tests(fit, what = "difference")
  shared <- c("class", "from1", "to1", "from2", "to2", "row1", "col1", "row2", "col2", "fused")
  paired <- as.data.frame(differences)[differences$class != "vertex", shared]
  rownames(paired) <- NULL
  expect_identical(as.data.frame(tests)[shared], paired)
  expect_identical(tests$from1, colnames(Y)[tests$row1])
  expect_identical(tests$to2, colnames(Y)[tests$col2])
  # the two partial correlations are those of the partial_cor table
  partial <- edge_tests(fit, what = "partial_cor")
  at <- function(r, c) match(paste(pmin(r, c), pmax(r, c)), paste(partial$i, partial$j))
  expect_equal(tests$r1, partial$debiased[at(tests$row1, tests$col1)])
  expect_equal(tests$r2, partial$debiased[at(tests$row2, tests$col2)])
  expect_equal(tests$estimate1, partial$estimate[at(tests$row1, tests$col1)])
  expect_equal(tests$debiased, tests$r1 - tests$r2)
  expect_equal(tests$estimate, tests$estimate1 - tests$estimate2)
  expect_equal(tests$upper - tests$lower, 2 * qnorm(0.95) * tests$se)
  expect_equal(tests$p_bh, p.adjust(tests$p_value, "BH"))

  # the groups swapped: every difference changes sign, the standard errors stay
  swapped <- do.call(quenmora, c(list(data = Y[, c(4:6, 1:3)]), settings))
  other <- edge_tests(swapped, what = "partial_cor_difference", level = 0.9)
  expect_equal(other$debiased, -tests$debiased, tolerance = 1e-6)
  expect_equal(other$r1, tests$r2, tolerance = 1e-6)
  expect_equal(other$se, tests$se, tolerance = 1e-6)
  expect_equal(other$p_value, tests$p_value, tolerance = 1e-5)
})

test_that("vertex differences on the correlation scale have no standard errors", {
  Y <- inference_sample()
  cases <- list(list(cor = "npn", standardize = NULL, missing = TRUE),
                list(cor = "kendall", standardize = NULL, missing = TRUE),
                list(cor = "pearson", standardize = "variable", missing = TRUE),
                list(cor = "pearson", standardize = "pair", missing = FALSE),
                list(cor = "pearson", standardize = "none", missing = FALSE))
  for (case in cases) {
    fit <- quenmora(data = Y, lambda1 = 0.1, cor = case$cor, standardize = case$standardize)
    tests <- edge_tests(fit, what = "difference")
    label <- paste(case$cor, case$standardize)
    vertex <- tests$class == "vertex"
    expect_identical(is.na(tests$se), vertex & case$missing, label = label)
    expect_identical(is.na(tests$p_value) | is.na(tests$lower), vertex & case$missing)
    # the adjustments are over the rows that have a p-value
    tested <- !(vertex & case$missing)
    expect_equal(tests$p_bh[tested], p.adjust(tests$p_value[tested], "BH"), label = label)
    expect_identical(!is.null(attr(tests, "note")), case$missing, label = label)
    printed <- capture.output(print(tests, n = 2))
    summarised <- capture.output(print(summary(tests)))
    for (out in list(printed, summarised))
      expect_identical(any(grepl("bootstrap_edges()", out, fixed = TRUE)), case$missing,
                       label = label)
    # the plot leaves the rows without an interval out
    grDevices::pdf(NULL)
    drawn <- plot(tests, top = 100)
    grDevices::dev.off()
    expect_identical(nrow(drawn), sum(!is.na(tests$se)))
    # the partial correlation differences are unaffected
    expect_true(all(is.finite(edge_tests(fit, what = "partial_cor_difference")$se)))
  }
  # the bridged rank correlations widen them as they widen the other intervals
  kendall <- quenmora(data = Y, lambda1 = 0.1, cor = "kendall")
  as_npn <- kendall
  as_npn$preprocessing$cor <- "npn"
  expect_equal(edge_tests(kendall, what = "partial_cor_difference")$se,
               pi / 3 * edge_tests(as_npn, what = "partial_cor_difference")$se)
})
