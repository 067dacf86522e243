ordinal_sample <- function(N = 60, p = 3, seed = 1) {
  set.seed(seed)
  Z <- matrix(rnorm(N * 2 * p), N) %*% chol(0.5 * diag(2 * p) + 0.5)
  Y <- matrix(findInterval(Z, c(-0.8, 0, 0.7)) + 1L, N)  # codes 1 to 4, many ties
  colnames(Y) <- c(paste0("q", 1:p, "_a"), paste0("q", 1:p, "_b"))
  Y
}

# Kendall's tau-b by its definition, over all pairs of rows.
tau_b_by_pairs <- function(x, y) {
  concordant <- discordant <- tied_x <- tied_y <- 0
  n <- length(x)
  for (a in 1:(n - 1)) for (b in (a + 1):n) {
    s <- sign(x[a] - x[b]) * sign(y[a] - y[b])
    if (s > 0) concordant <- concordant + 1
    if (s < 0) discordant <- discordant + 1
    if (x[a] == x[b]) tied_x <- tied_x + 1
    if (y[a] == y[b]) tied_y <- tied_y + 1
  }
  pairs <- n * (n - 1) / 2
  (concordant - discordant) / sqrt((pairs - tied_x) * (pairs - tied_y))
}

test_that("the rank-based inputs follow their formulas, ties included", {
  Y <- ordinal_sample()
  n <- ncol(Y)
  kendall <- quenmora(data = Y, lambda1 = 0.1, cor = "kendall")$S
  spearman <- quenmora(data = Y, lambda1 = 0.1, cor = "spearman")$S
  tau <- rho <- diag(n)
  for (a in 1:(n - 1)) for (b in (a + 1):n) {
    tau[a, b] <- tau[b, a] <- tau_b_by_pairs(Y[, a], Y[, b])
    # Spearman's coefficient: Pearson's on mid-ranks
    ra <- rank(Y[, a])
    rb <- rank(Y[, b])
    rho[a, b] <- rho[b, a] <- sum((ra - mean(ra)) * (rb - mean(rb))) /
      sqrt(sum((ra - mean(ra))^2) * sum((rb - mean(rb))^2))
  }
  expect_equal(unname(kendall), sin(pi / 2 * tau), tolerance = 1e-12)
  expect_equal(unname(spearman), 2 * sin(pi / 6 * rho), tolerance = 1e-12)

  # nonparanormal: normal scores of rank / N truncated at the usual level
  Z <- matrix(rexp(40 * 4), 40)
  Z[1:5, 1] <- Z[1, 1]  # ties share their mean rank
  N <- nrow(Z)
  delta <- 1 / (4 * N^0.25 * sqrt(pi * log(N)))
  scores <- apply(Z, 2, function(z) {
    r <- vapply(z, function(v) sum(z < v) + (sum(z == v) + 1) / 2, 0)
    qnorm(pmin(pmax(r / N, delta), 1 - delta))
  })
  fit <- quenmora(data = Z, lambda1 = 0.1, cor = "npn", standardize = "none")
  expect_equal(unname(fit$S), crossprod(sweep(scores, 2, colMeans(scores))) / N,
               tolerance = 1e-12)
  expect_identical(fit$preprocessing$cor, "npn")
})

test_that("the nonparanormal input agrees with huge's transform", {
  skip_if_not_installed("huge")
  set.seed(4)
  Z <- matrix(rnorm(150 * 6), 150) %*% chol(0.6 * diag(6) + 0.4)
  Z <- cbind(exp(Z[, 1:3]), Z[, 4:6]^3)
  reference <- huge::huge.npn(Z, npn.func = "truncation", verbose = FALSE)
  fit <- quenmora(data = Z, lambda1 = 0.1, cor = "npn", standardize = "variable")
  expect_equal(unname(fit$S), unname(cor(reference)), tolerance = 1e-10)
})

test_that("Kendall's tau-b of the routine matches R's on large and tied data", {
  set.seed(5)
  continuous <- matrix(rnorm(500 * 4), 500)
  continuous[, 2] <- continuous[, 2] + continuous[, 1]
  coded <- matrix(sample(1:5, 300 * 4, TRUE), 300)
  coded[, 3] <- 7  # a constant column: no correlation with any other
  for (Y in list(continuous, coded)) {
    tau <- quenmora:::kendall_matrix(Y)
    reference <- suppressWarnings(cor(Y, method = "kendall"))
    reference[is.na(reference)] <- 0
    expect_equal(tau, reference, tolerance = 1e-12)
  }
  # the routine refuses what it cannot rank
  kendall_routine <- function(x) .Call("_quenmora_kendall", x, PACKAGE = "quenmora")
  expect_error(kendall_routine(matrix(c(1, NA, 3, 4), 2)), "finite")
  expect_error(kendall_routine(matrix(1:3 + 0, 1)), "at least 2 rows")
  expect_error(kendall_routine(1:4 + 0), "matrix")
})

test_that("rank-based input is invariant under increasing transforms, on folds and subsamples too", {
  Y <- ordinal_sample(N = 80, seed = 2)
  Y <- Y + matrix(rnorm(length(Y), sd = 0.01), nrow(Y))  # break ties
  transformed <- cbind(exp(Y[, 1:3]), Y[, 4:6]^3 + 5)
  for (cor in c("npn", "spearman", "kendall")) {
    path <- quenmora_path(data = Y, cor = cor, n_lambda1 = 4, n_lambda2 = 2)
    other <- quenmora_path(data = transformed, cor = cor, n_lambda1 = 4, n_lambda2 = 2)
    expect_equal(other$grid$ebic, path$grid$ebic, tolerance = 1e-8, label = cor)
    # folds and subsamples recompute the ranks (a covariance of the raw rows
    # would differ), and the held-out rows are scored through the ranks
    cv <- cv_select(path, folds = 3, seed = 3)
    cv_other <- cv_select(other, folds = 3, seed = 3)
    expect_equal(cv_other$table$cv, cv$table$cv, tolerance = 1e-8, label = cor)
    stars <- stars_select(path, n_subsamples = 4, seed = 3)
    expect_equal(stars_select(other, n_subsamples = 4, seed = 3)$table$instability,
                 stars$table$instability, label = cor)
  }
  # the Pearson covariance is not invariant, so the check above can fail
  expect_false(isTRUE(all.equal(
    quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)$grid$ebic,
    quenmora_path(data = transformed, n_lambda1 = 4, n_lambda2 = 2)$grid$ebic)))
})

test_that("cross-validation scores the held-out rows by the training fold's ranks", {
  Y <- ordinal_sample(N = 90, seed = 6) + 0
  preprocessing <- list(cor = "npn", na_action = "fail", standardize = "variable")
  training <- 1:60
  prepared <- quenmora:::prepared_rows(Y, training, preprocessing)
  held <- quenmora:::held_out_rows(Y[61:90, ], prepared, preprocessing)
  # a held-out value takes the normal score its training copies have
  scores_training <- quenmora:::normal_scores(Y[training, ])
  k <- 2
  value <- Y[61, k]
  expected <- (scores_training[which(Y[training, k] == value)[1], k] - prepared$mean[k]) /
    prepared$scale[k]
  expect_equal(held[1, k], expected, tolerance = 1e-12)
})

test_that("ordered factors are taken with rank-based input and refused with a pointer without", {
  Y <- ordinal_sample()
  frame <- as.data.frame(lapply(seq_len(ncol(Y)), function(k)
    factor(c("never", "rarely", "often", "always")[Y[, k]],
           levels = c("never", "rarely", "often", "always"), ordered = TRUE)))
  names(frame) <- colnames(Y)
  expect_equal(quenmora(data = frame, lambda1 = 0.1, cor = "kendall")$S,
               quenmora(data = Y, lambda1 = 0.1, cor = "kendall")$S)
  expect_error(quenmora(data = frame, lambda1 = 0.1), class = "quenmora_error_argument",
               regexp = "cor = \"spearman\"")
  expect_error(quenmora_path(data = frame), class = "quenmora_error_argument",
               regexp = "ordered factor column `q1_a`")
  unordered <- frame
  unordered[[1]] <- factor(unordered[[1]], ordered = FALSE)
  expect_error(quenmora(data = unordered, lambda1 = 0.1, cor = "npn"),
               class = "quenmora_error_argument", regexp = "non-numeric column `q1_a`")
})

test_that("bad uses of `cor` get classed errors naming the argument", {
  Y <- ordinal_sample()
  S <- cov(Y)
  with_missing <- Y
  with_missing[3, 2] <- NA
  cases <- list(
    list(quote(quenmora(data = Y, lambda1 = 0.1, cor = "pearsons")), "cor"),
    list(quote(quenmora(data = Y, lambda1 = 0.1, cor = c("npn", "kendall"))), "cor"),
    list(quote(quenmora(S, lambda1 = 0.1, cor = "kendall")), "cor"),
    list(quote(quenmora_path(S, nobs = 60, cor = "npn")), "cor"),
    list(quote(quenmora(data = with_missing, lambda1 = 0.1, cor = "kendall",
                        na_action = "pairwise")), "na_action"))
  for (case in cases) {
    error <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(error, "quenmora_error_argument")
    expect_identical(error$argument, case[[2]], label = deparse(case[[1]]))
  }
  # complete rows are fine, and "pairwise" works with normal scores
  expect_identical(quenmora(data = with_missing, lambda1 = 0.1, cor = "kendall",
                            na_action = "complete")$nobs, 59L)
  expect_true(all(is.finite(quenmora(data = with_missing, lambda1 = 0.1, cor = "npn",
                                     na_action = "pairwise")$S)))
})

test_that("an indefinite bridged matrix is repaired to a positive definite correlation matrix", {
  # few rows and many variables: the sine of the rank correlations is not
  # positive semidefinite
  set.seed(7)
  Y <- matrix(rnorm(6 * 12), 6)
  bridged <- sin(pi / 2 * cor(Y, method = "kendall"))
  expect_lt(min(eigen(bridged, symmetric = TRUE)$values), 0)
  fit <- quenmora(data = Y, lambda1 = 0.2, cor = "kendall")
  expect_true(fit$preprocessing$repaired)
  expect_equal(unname(diag(fit$S)), rep(1, 12))
  expect_gt(min(eigen(fit$S, symmetric = TRUE)$values), 0)
  expect_output(print(fit), "Kendall rank correlations .* repaired")
  path <- quenmora_path(data = Y, cor = "kendall", n_lambda1 = 3, n_lambda2 = 1)
  expect_output(print(path), "Input: Kendall")
  expect_false(any(grepl("Input:", capture.output(print(quenmora(data = Y, lambda1 = 0.2))))))
})

test_that("a duplicated column (singular by rounding only) is not repaired", {
  set.seed(3)
  Y <- matrix(rnorm(60 * 6), 60)
  Y <- cbind(Y, Y[, 1], Y[, 2])
  bridged <- sin(pi / 2 * cor(Y, method = "kendall"))
  # the smallest eigenvalue is zero, computed as about -4e-16
  expect_lt(min(eigen(bridged, symmetric = TRUE)$values), 0)
  fit <- quenmora(data = Y, lambda1 = 0.2, cor = "kendall")
  expect_false(fit$preprocessing$repaired)
  expect_equal(unname(fit$S), unname(bridged), tolerance = 1e-12)
})
