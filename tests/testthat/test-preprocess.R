paired_sample <- function(p = 3, N = 80, seed = 1) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 2 * p), N) %*% chol(0.5 * diag(2 * p) + 0.5)
  colnames(Y) <- c(paste0("x", 1:p, "_t1"), paste0("x", 1:p, "_t2"))
  Y
}
ml_cov <- function(Y) crossprod(sweep(Y, 2, colMeans(Y))) / nrow(Y)
tight <- function(...) quenmora(..., eps_abs = 1e-10, eps_rel = 1e-10)

test_that("data are standardised per pair by default, and every choice removes its units", {
  Y <- paired_sample()
  S <- ml_cov(Y)
  d <- sqrt((diag(S)[1:3] + diag(S)[4:6]) / 2)
  d <- c(d, d)
  by_pair <- tight(data = Y, lambda1 = 0.08, lambda2 = 0.05)
  expect_identical(by_pair$preprocessing$standardize, "pair")
  expect_equal(by_pair$preprocessing$sd, unname(d), tolerance = 1e-14)
  expect_equal(concentration(by_pair),
               concentration(tight(S / outer(d, d), 0.08, 0.05)), tolerance = 1e-6)
  # S input is left as it is unless asked
  expect_identical(quenmora(S, 0.1)$preprocessing$standardize, "none")
  expect_equal(quenmora(S, 0.1, standardize = "variable")$estimate,
               quenmora(cov2cor(S), 0.1)$estimate, tolerance = 1e-6)
  # a pair measured in other units (both members times 10), or for "variable"
  # a single variable, gives the same estimate
  cases <- list(list("pair", c(2, 5)), list("variable", 2), list("variable", c(1, 6)))
  for (case in cases) {
    scaled <- Y
    scaled[, case[[2]]] <- 10 * scaled[, case[[2]]]
    expect_equal(tight(data = scaled, lambda1 = 0.08, lambda2 = 0.05, standardize = case[[1]])$estimate,
                 tight(data = Y, lambda1 = 0.08, lambda2 = 0.05, standardize = case[[1]])$estimate,
                 tolerance = 1e-6, label = case[[1]])
  }
  # without standardising the units decide
  scaled <- Y
  scaled[, c(2, 5)] <- 10 * scaled[, c(2, 5)]
  expect_gt(sum(adjacency(quenmora(data = scaled, lambda1 = 0.4, standardize = "none"))),
            sum(adjacency(quenmora(data = Y, lambda1 = 0.4, standardize = "none"))))
  # one member of a pair in other units: one scale per pair does not suit it
  scaled <- Y
  scaled[, 5] <- 1000 * scaled[, 5]
  expect_warning(quenmora(data = scaled, lambda1 = 0.1), class = "quenmora_warning_scale",
                 regexp = "\"x2_t1\" and \"x2_t2\"")
  expect_no_warning(quenmora(data = scaled, lambda1 = 0.1, standardize = "variable"))
  scaled[, 5] <- 10 * Y[, 5]
  expect_no_warning(quenmora(data = scaled, lambda1 = 0.1))
})

test_that("pairs given by names or suffixes are put in paired order and keep the names", {
  Y <- paired_sample()
  shuffled <- Y[, c(4, 1, 5, 2, 6, 3)]
  reference <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.05)
  by_suffix <- quenmora(data = shuffled, lambda1 = 0.05, lambda2 = 0.05, pairs = c("_t1", "_t2"))
  by_names <- quenmora(data = shuffled, lambda1 = 0.05, lambda2 = 0.05,
                       pairs = list(colnames(Y)[1:3], colnames(Y)[4:6]))
  expect_identical(by_suffix$estimate, reference$estimate)
  expect_identical(by_names$estimate, reference$estimate)
  expect_identical(by_names$preprocessing$pairs,
                   data.frame(first = colnames(Y)[1:3], second = colnames(Y)[4:6]))
  # a lambda1 matrix follows the variables it names
  W <- matrix(0.05, 6, 6, dimnames = list(colnames(Y), colnames(Y)))
  W[1, 4] <- W[4, 1] <- 0.3
  expect_identical(
    quenmora(data = shuffled, lambda1 = W[colnames(shuffled), colnames(shuffled)],
             pairs = c("_t1", "_t2"))$estimate,
    quenmora(data = Y, lambda1 = W)$estimate)
  # the same for S and for a path
  S <- ml_cov(shuffled)
  expect_identical(rownames(quenmora(S, 0.1, pairs = c("_t1", "_t2"))$estimate), colnames(Y))
  path <- quenmora_path(data = shuffled, pairs = c("_t1", "_t2"), n_lambda1 = 2, n_lambda2 = 2)
  expect_identical(path$grid, quenmora_path(data = Y, n_lambda1 = 2, n_lambda2 = 2)$grid)

  bad <- list(
    list(c("_t1", "_t3"), "suffixes that mark every variable (\"x1_t2\" has neither)"),
    list(c("1", "_t1"), "suffixes that mark each variable once (\"x1_t1\" has both)"),
    list(list(c("x1_t1", "x2_t1", "x3_t1"), c("x1_t2", "x2_t2", "y_t2")), "the unknown name \"y_t2\""),
    list(list(c("x1_t1", "x2_t1", "x3_t1"), c("x1_t2", "x2_t2", "x1_t1")), "\"x1_t1\" twice"),
    list(list("x1_t1", "x1_t2"), "pairs that hold every variable, not pairs without \"x2_t1\""),
    list(list(1:3, 4:6), "`pairs` must be `NULL`, a list of two character vectors"),
    list("_t1", "`pairs` must be `NULL`, a list of two character vectors")
  )
  for (case in bad) {
    expect_error(quenmora(data = Y, lambda1 = 0.1, pairs = case[[1]]), case[[2]], fixed = TRUE,
                 class = "quenmora_error_argument")
  }
  expect_error(quenmora(data = unname(Y), lambda1 = 0.1, pairs = c("a", "b")),
               "`pairs` must be `NULL` when `data` has no column names", fixed = TRUE)
})

test_that("missing values are refused unless an option says what to do", {
  Y <- paired_sample(N = 60)
  Y[cbind(c(3, 10, 10, 25), c(1, 2, 5, 6))] <- NA
  expect_error(quenmora(data = Y, lambda1 = 0.1), "na_action = \"complete\"",
               class = "quenmora_error_argument")
  expect_error(quenmora(data = Y, lambda1 = 0.1), "a matrix with 4 missing entries")
  expect_error(quenmora(data = Y[-(10:25), ], lambda1 = 0.1), "a matrix with 1 missing entry\\.")
  complete <- quenmora(data = Y, lambda1 = 0.1, na_action = "complete", standardize = "none")
  expect_identical(complete$nobs, 57L)
  expect_identical(complete$preprocessing$n_dropped, 3L)
  expect_equal(complete$estimate,
               quenmora(data = Y[-c(3, 10, 25), ], lambda1 = 0.1, standardize = "none")$estimate,
               tolerance = 1e-12)
  # pairwise: each entry from the rows where both are observed, divisor their number
  S <- quenmora:::covariance_of_data(Y, "pairwise")
  counts <- crossprod(!is.na(Y))
  expect_identical(attr(S, "nobs"), as.integer(min(counts)))
  expect_equal(unname(S[, ]), unname(cov(Y, use = "pairwise.complete.obs") * (counts - 1) / counts),
               tolerance = 1e-12, ignore_attr = TRUE)
  expect_identical(quenmora(data = Y, lambda1 = 0.1, na_action = "pairwise")$nobs, 58L)
  # an indefinite pairwise matrix is replaced by its nearest semidefinite one
  A <- matrix(c(1, 0.9, -0.9, 0.9, 1, 0.9, -0.9, 0.9, 1), 3)
  P <- quenmora:::nearest_semidefinite(A)
  e <- eigen(A, symmetric = TRUE)
  expect_equal(P, e$vectors %*% diag(pmax(e$values, 0)) %*% t(e$vectors), tolerance = 1e-12)
  expect_gte(min(eigen(P, symmetric = TRUE)$values), -1e-12)
  expect_error(quenmora(data = Y, lambda1 = 0.1, na_action = "drop"),
               "`na_action` must be one of", class = "quenmora_error_argument")
  Y[1, 1] <- Inf
  expect_error(quenmora(data = Y, lambda1 = 0.1, na_action = "complete"),
               "`data` must be free of infinite values", class = "quenmora_error_argument")
})

test_that("a data matrix given as S is named for what it is", {
  Y <- paired_sample(N = 30)
  for (f in list(function() quenmora(Y, lambda1 = 0.1), function() quenmora_path(Y))) {
    expect_error(f(), "not a 30 x 6 double matrix: `S` is a covariance matrix, and N observations of 2p variables are data (did you mean `data = `?)",
                 fixed = TRUE, class = "quenmora_error_argument")
  }
  expect_error(quenmora(data = Y, lambda1 = 0.1, standardize = "yes"),
               "`standardize` must be `NULL` or one of", class = "quenmora_error_argument")
})

test_that("a covariance matrix given as data draws a warning", {
  S <- stats::cov(paired_sample(N = 30))
  expect_warning(quenmora(data = S, lambda1 = 0.1), "looks like a covariance matrix",
                 class = "quenmora_warning_covariance_as_data")
  expect_no_warning(quenmora(data = paired_sample(N = 30), lambda1 = 0.1))
})
