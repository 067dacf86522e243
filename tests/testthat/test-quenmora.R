paired_data <- function(p = 3, N = 50, seed = 1) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 2 * p), N)
  colnames(Y) <- c(paste0("a", 1:p), paste0("b", 1:p))
  Y
}

test_that("quenmora() agrees exactly with the routine on the same inputs", {
  # variances near 1: every unit is 1, the routine sees the problem itself
  S <- simulated_covariance(3)
  fit <- quenmora(S, 0.1, 0.05, type = "VI", eps_abs = 1e-6, eps_rel = 1e-6,
                  algorithm = "reference")
  expect_identical(fit$solver_units, rep(1, 6))
  direct <- estimate(S, 0.1, 0.05, type = "VI", eps_abs = 1e-6, eps_rel = 1e-6,
                     max_iter = 10000L)
  expect_identical(unname(concentration(fit)), direct$X)
  expect_identical(fit$run$n_iter, direct$n_iter)
  expect_identical(fit$S, S)
  # the first pair in units 8 times larger, weights to match: the routine
  # runs on the same problem and the estimate is rescaled exactly
  d <- c(8, 1, 1, 8, 1, 1)
  fusion <- rep(0.05, 6)
  fusion[1] <- 0.05 * 64       # vertex pair 1: cells (1, 1) and (4, 4)
  fusion[4:5] <- 0.05 * 8      # inside pairs (1, 2) and (1, 3)
  fit2 <- quenmora(S * outer(d, d), 0.1 * outer(d, d), fusion, type = "VI",
                   eps_abs = 1e-6, eps_rel = 1e-6, algorithm = "reference")
  expect_identical(fit2$solver_units, d)
  expect_identical(unname(concentration(fit2)), direct$X / outer(d, d))
})

test_that("rescaling S by a power of two rescales the estimate exactly", {
  S <- simulated_covariance(4)
  base <- quenmora(S, 0.1, 0.1)
  for (k in c(-20, 20)) {
    scaled <- quenmora(S * 2^k, 0.1 * 2^k, 0.1 * 2^k)
    expect_identical(concentration(scaled), concentration(base) / 2^k)
    expect_identical(scaled$run$n_iter, base$run$n_iter)
  }
})

test_that("the data path uses the covariance with divisor N and keeps column names", {
  Y <- paired_data()
  from_data <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.1, standardize = "none")
  S <- cov(Y) * (nrow(Y) - 1) / nrow(Y)
  from_S <- quenmora(S, 0.1, 0.1)
  expect_equal(concentration(from_data), concentration(from_S), tolerance = 1e-12)
  expect_identical(dimnames(concentration(from_data)), list(colnames(Y), colnames(Y)))
  expect_identical(from_data$nobs, nrow(Y))
  expect_identical(quenmora(data = as.data.frame(Y), lambda1 = 0.1, lambda2 = 0.1,
                            standardize = "none")$estimate,
                   from_data$estimate)
})

test_that("weights may be given as a scalar, a paired vector or a matrix", {
  S <- simulated_covariance(3)
  scalar <- quenmora(S, 0.1)
  expect_identical(quenmora(S, rep(0.1, 21))$estimate, scalar$estimate)
  expect_identical(quenmora(S, matrix(0.1, 6, 6))$estimate, scalar$estimate)
  expect_identical(quenmora(S, 0.1, rep(0, 9))$estimate, scalar$estimate)
  # unpenalised diagonal via the weight matrix: the diagonal of the estimate grows
  W <- matrix(0.1, 6, 6)
  diag(W) <- 0
  expect_true(all(diag(concentration(quenmora(S, W))) > diag(concentration(scalar))))
})

test_that("bad arguments are refused with messages that name them", {
  S <- simulated_covariance(2)
  Y <- paired_data(2)
  cases <- list(
    list(list(S = "a"), "`S` must be a numeric matrix, not the string \"a\"."),
    list(list(S = as.data.frame(S)), "`S` must be a numeric matrix, not a data frame"),
    list(list(S = S[, 1:3]), "`S` must be a square matrix of even dimension 2p, not a 4 x 3"),
    list(list(S = diag(3)), "`S` must be a square matrix of even dimension 2p"),
    list(list(S = replace(S, 1, NA)), "`S` must be a matrix of finite values"),
    list(list(S = S + upper.tri(S)), "`S` must be a symmetric matrix"),
    list(list(lambda1 = -0.1), "`lambda1` must be non-negative and finite, not `-0.1`."),
    list(list(lambda1 = NA), "`lambda1` must be a non-negative finite number, a vector of length 10"),
    list(list(lambda1 = 1:3), "`lambda1` must be a non-negative finite number, a vector of length 10"),
    list(list(lambda1 = matrix(0.1, 3, 3)), "or a symmetric 4 x 4 matrix, not a 3 x 3"),
    list(list(lambda1 = "0.1"), "`lambda1` must be"),
    list(list(lambda2 = c(1, 2)), "`lambda2` must be a non-negative finite number or a vector of length 4"),
    list(list(lambda2 = Inf), "`lambda2` must be non-negative and finite"),
    list(list(type = "VIX"), "`type` must be a string made only of the letters"),
    list(list(type = "via"), "`type` must be a string made only of the letters"),
    list(list(type = c("V", "I")), "`type` must be a string"),
    list(list(rho1 = 0), "`rho1` must be a positive finite number, not `0`."),
    list(list(rho2 = "1"), "`rho2` must be a positive finite number"),
    list(list(adapt_rho1 = NA), "`adapt_rho1` must be `TRUE` or `FALSE`"),
    list(list(max_iter = 10.5), "`max_iter` must be a whole number"),
    list(list(max_iter = 0), "`max_iter` must be a whole number"),
    list(list(eps_abs = 0), "`eps_abs` must be a positive finite number"),
    list(list(eps_rel = -1), "`eps_rel` must be a non-negative finite number"),
    list(list(S = NULL, data = Y[, 1:3]), "`data` must be a matrix with an even number 2p of columns"),
    list(list(S = NULL, data = cbind(Y, letters[1:nrow(Y)])), "`data` must be a numeric matrix"),
    list(list(data = Y), "`S` must be missing when `data` is given")
  )
  for (case in cases) {
    args <- list(S = S, lambda1 = 0.1)
    args[names(case[[1]])] <- case[[1]]
    if ("S" %in% names(case[[1]]) && is.null(case[[1]]$S)) args$S <- NULL
    expect_error(do.call(quenmora, args), case[[2]], fixed = TRUE,
                 class = "quenmora_error_argument")
  }
  expect_error(quenmora(lambda1 = 0.1), "Give either `S` or `data`.", fixed = TRUE)
  expect_error(quenmora(S), "`lambda1` must be given", fixed = TRUE)
})

test_that("the symmetry check of S answers as isSymmetric() does, at its tolerances", {
  S <- unname(cov2cor(simulated_covariance(3)))
  nudged <- function(M, i, j, by) { M[i, j] <- M[i, j] + by; M }
  cases <- list(
    exact = (S + t(S)) / 2, rounded = S, zero = matrix(0, 6, 6),
    within = nudged(S, 3, 4, 1e-15), beyond = nudged(S, 3, 4, 1e-11),
    first_row = nudged(S, 1, 5, 1e-13), first_row_within = nudged(S, 1, 5, 4e-15),
    middle_row = nudged(S, 3, 5, 1e-13),
    tiny_absolute = nudged(matrix(0, 6, 6), 2, 3, 1e-20),
    small_absolute = nudged(matrix(0, 6, 6), 2, 3, 1e-12),
    huge = nudged(S * 1e300, 3, 4, 1e286), one = matrix(2, 1, 1))
  for (name in names(cases)) {
    M <- cases[[name]]
    expect_identical(quenmora:::symmetric_matrix(M), isSymmetric(M), info = name)
  }
  # the cases cover both answers
  expect_setequal(vapply(cases, isSymmetric, TRUE), c(TRUE, FALSE))
})

test_that("a run that hits max_iter warns and says so", {
  S <- simulated_covariance(3)
  expect_warning(fit <- quenmora(S, 0.1, max_iter = 3), "`max_iter` = 3",
                 class = "quenmora_warning_not_converged")
  expect_false(fit$run$converged)
  expect_no_warning(quenmora(S, 0.1))
})

test_that("the result object and its methods", {
  Y <- paired_data(4, N = 200, seed = 5)
  fit <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.05)
  expect_s3_class(fit, "quenmora")
  expect_identical(coef(fit), concentration(fit))
  expect_identical(fit$call[[1]], as.name("quenmora"))
  expect_output(out <- print(fit), "p = 4 pairs")
  expect_identical(out, fit)

  A <- adjacency(fit)
  X <- concentration(fit)
  tol <- max(2 * fit$run$eps_primal / outer(fit$solver_units, fit$solver_units))
  expect_true(is.logical(A) && isSymmetric(A) && !any(diag(A)))
  expect_identical(A, abs(X) > tol & row(X) != col(X))
  e <- paired_edges(fit)
  expect_equal(nrow(e), sum(A) / 2)
  expect_gt(nrow(e), 3)
  expect_true(all(e$i < e$j))
  expect_identical(e$from, colnames(Y)[e$i])
  expect_identical(e$class, ifelse((e$i <= 4) == (e$j <= 4), "inside", "across"))
  expect_identical(e$concentration, X[cbind(e$i, e$j)])

  f <- fused_pairs(fit)
  expect_true(all(abs(X[cbind(f$row1, f$col1)] - X[cbind(f$row2, f$col2)]) <= tol))
  expect_true(all(abs(f$value) > tol / 2))
  # partners: vertex (k, k) ~ (k+p, k+p); inside (r, c) ~ (r+p, c+p); across (r, c+p) ~ (c, r+p)
  expect_true(all(with(f[f$class != "across", ], row2 == row1 + 4 & col2 == col1 + 4)))
  expect_true(all(with(f[f$class == "across", ], row2 == col1 - 4 & col2 == row1 + 4)))

  s <- summary(fit)
  expect_s3_class(s, "summary.quenmora")
  expect_identical(unname(s$edges[c("inside", "across")]),
                   c(sum(e$class == "inside"), sum(e$class == "across")))
  expect_identical(s$pairs$fused, as.vector(table(factor(f$class, s$pairs$class))))
  expect_output(print(s), "Restricted pairs")
  # a huge tolerance empties the graph
  expect_identical(nrow(paired_edges(fit, tol = 1e6)), 0L)
  expect_error(adjacency(fit, tol = -1), "`tol` must be a non-negative finite number",
               class = "quenmora_error_argument")
  expect_error(concentration(list()), "`object` must be a \"quenmora\" fit",
               class = "quenmora_error_argument")
})

test_that("strong fusion fuses every selected class; type \"\" fuses none", {
  Y <- paired_data(3, N = 100, seed = 9)
  strong <- quenmora(data = Y, lambda1 = 0.02, lambda2 = 10)
  s <- summary(strong)
  expect_identical(s$pairs$fused, s$pairs$selected)
  expect_warning(none <- quenmora(data = Y, lambda1 = 0.02, lambda2 = 10, type = ""),
                 "`lambda2` is ignored", class = "quenmora_warning_lambda2_ignored")
  expect_identical(nrow(fused_pairs(none)), 0L)
  expect_identical(nrow(summary(none)$pairs), 0L)
  expect_no_warning(quenmora(data = Y, lambda1 = 0.02, lambda2 = 0, type = ""))
  # neither print() shows an empty list of fused pairs
  printed <- c(capture.output(print(none)), capture.output(print(summary(none))))
  expect_false(any(grepl("fused pairs: *$", printed)))
  expect_true(any(grepl("no fusion", printed)))
})

test_that("unequal lasso weights on a fused pair are warned about by the reference algorithm", {
  S <- simulated_covariance(2)
  W <- matrix(0.1, 4, 4)
  W[1, 1] <- 0.2  # vertex pair (1, 1) ~ (3, 3) now unequal
  reference <- function(...) quenmora(..., algorithm = "reference")
  expect_warning(reference(S, W, 0.1, type = "V"), "different weights to the two entries of 1",
                 class = "quenmora_warning_unequal_weights")
  expect_no_warning(reference(S, W, 0.1, type = "IA"))   # the vertex pair is not restricted
  expect_no_warning(reference(S, W, 0, type = "V"))      # no fusion weight
  expect_no_warning(quenmora(S, W, 0.1, type = "V"))     # the exact step needs no warning
  W[3, 3] <- 0.2
  expect_no_warning(reference(S, W, 0.1, type = "V"))
})

test_that("partner entries equal by coincidence are not fused pairs", {
  # unrelated variables with a penalised diagonal and no fusion weight: both
  # diagonal entries of each pair are 1 / (S_kk + lambda1), equal because
  # the variances are
  S <- diag(4)
  for (lambda2 in c(0, 0.1)) {
    fit <- quenmora(S, 0.5, lambda2)
    expect_equal(diag(concentration(fit)), rep(1 / 1.5, 4), tolerance = 1e-7)
    expected <- if (lambda2 > 0) 2L else 0L
    expect_identical(nrow(fused_pairs(fit)), expected, label = paste("lambda2", lambda2))
    expect_identical(sum(summary(fit)$pairs$fused), expected)
  }
  path <- quenmora_path(S, nobs = 50, lambda1 = 0.5, lambda2 = c(0, 0.1),
                        penalize_diagonal = TRUE)
  expect_identical(path$grid$fused_vertex, c(0L, 2L))
  expect_identical(path$grid$df, c(4L, 2L))
})

test_that("types given in turn are each read afresh, valid or not", {
  # The letters of the type checked last are remembered from fit to fit: a
  # sequence that changes the type, and passes invalid types between valid
  # ones, must give each fit its own type's classes and refuse every
  # invalid one.
  S <- simulated_covariance(3)
  p <- 3
  q <- p * (p - 1) / 2
  sequence <- list(
    list(type = "VIA", n_diff = p + 2 * q), list(type = "V", n_diff = p),
    list(type = "X"), list(type = "V", n_diff = p), list(type = NULL),
    list(type = "IA", n_diff = 2 * q), list(type = NA_character_), list(type = "", n_diff = 0),
    list(type = c("V", "I")), list(type = "AV", n_diff = p + q), list(type = "AV", n_diff = p + q),
    list(type = 1), list(type = "VIA", n_diff = p + 2 * q))
  for (case in sequence) {
    label <- paste(deparse(case$type), collapse = "")
    if (is.null(case$n_diff)) {
      expect_error(quenmora(S, 0.1, type = case$type), class = "quenmora_error_argument",
                   label = label)
    } else {
      fit <- quenmora(S, 0.1, type = case$type)
      expect_identical(fit$n_diff, as.integer(case$n_diff), label = label)
      expect_identical(fit$type, case$type, label = label)
      # the classes fused are those of this type's letters
      letters <- strsplit(case$type, "")[[1]]
      expected <- c("vertex", "inside", "across")[c("V", "I", "A") %in% letters]
      expect_identical(quenmora:::fused_classes(case$type), expected, label = label)
    }
  }
})
