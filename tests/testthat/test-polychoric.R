# Items cut from a latent Gaussian vector with correlation matrix R: binary
# (`cuts` of length 1) or ordinal, codes 0, 1, ... in the order of the cuts.
cut_gaussian <- function(N, R, cuts, seed) {
  set.seed(seed)
  Z <- matrix(rnorm(N * nrow(R)), N) %*% chol(R)
  Y <- vapply(seq_len(ncol(Z)), function(k) findInterval(Z[, k], cuts[[k]]), numeric(N))
  colnames(Y) <- paste0(rep(c("item", "retest"), each = ncol(Y) / 2), seq_len(ncol(Y) / 2))
  Y
}

test_that("polychoric input recovers the latent correlations that the rank bridges attenuate", {
  skip_if_not_installed("lavaan")
  R <- matrix(c(1, .6, .3, .5,
                .6, 1, .4, .2,
                .3, .4, 1, .7,
                .5, .2, .7, 1), 4)
  Y <- cut_gaussian(10000, R, list(0.5, c(-1, 0, 0.6), -0.3, c(-0.5, 0.5)), seed = 11)
  fit <- quenmora(data = Y, lambda1 = 1, cor = "polychoric")
  expect_lt(max(abs(fit$S - R)), 0.05)
  expect_identical(fit$preprocessing$cor, "polychoric")
  expect_identical(fit$nobs, 10000L)
  # the same data through the Spearman bridge: far off on these few categories
  spearman <- quenmora(data = Y, lambda1 = 1, cor = "spearman")$S
  expect_gt(max(abs(spearman - R)), 0.1)
  expect_output(print(fit), "Input: polychoric correlations")
})

test_that("the latent share of an item is 2 / pi for a median split and nears 1 for fine cuts", {
  half <- cbind(rep(0:1, 50), rep(c(3, 7), each = 50))
  expect_equal(quenmora:::latent_share(half), rep(2 / pi, 2))
  fine <- cbind(seq_len(1000))
  expect_gt(quenmora:::latent_share(fine), 0.99)
  expect_identical(quenmora:::latent_share(cbind(rep(4, 10))), 1)
  # missing values are left out of the proportions
  expect_equal(quenmora:::latent_share(cbind(c(rep(0:1, 50), NA, NA))), 2 / pi)
})

test_that("edge_tests widens the standard errors of polychoric input by the items' shares", {
  skip_if_not_installed("lavaan")
  R <- 0.5 * diag(6) + 0.5
  Y <- cut_gaussian(400, R, list(0, 0, -0.5, 0.3, 0.8, 0), seed = 3)
  # two items split exactly in half: their shares are 2 / pi, their factor pi / 2
  Y[, 1] <- rep(0:1, 200)
  Y[, 2] <- rep(c(0, 0, 1, 1), 100)
  fit <- quenmora(data = Y, lambda1 = 0.1, cor = "polychoric", penalize_diagonal = FALSE)
  share <- fit$preprocessing$latent_share
  as_npn <- fit
  as_npn$preprocessing$cor <- "npn"
  expect_warning(edge_tests(fit), class = "quenmora_warning_approximate")
  local_edge_tests <- function(...) suppressWarnings(edge_tests(...))
  for (what in c("concentration", "partial_cor")) {
    tests <- local_edge_tests(fit, what = what)
    reference <- edge_tests(as_npn, what = what)
    expect_equal(tests$se / reference$se, 1 / sqrt(share[tests$i] * share[tests$j]),
                 label = what)
    first <- tests$i == 1 & tests$j == 2
    expect_equal(tests$se[first] / reference$se[first], pi / 2, tolerance = 1e-12)
  }
  # a difference of two entries: the root mean square of their two factors
  differences <- local_edge_tests(fit, what = "difference")
  reference <- edge_tests(as_npn, what = "difference")
  factor <- function(i, j) 1 / sqrt(share[i] * share[j])
  # vertex differences of correlation-scale input have no standard error
  vertex <- differences$class == "vertex"
  expect_true(all(is.na(differences$se[vertex])))
  d <- differences[!vertex, ]
  expect_equal(d$se / reference$se[!vertex], sqrt(
    (factor(d$row1, d$col1)^2 + factor(d$row2, d$col2)^2) / 2))
  # the partial correlation differences likewise
  pcd <- local_edge_tests(fit, what = "partial_cor_difference")
  expect_equal(pcd$se / edge_tests(as_npn, what = "partial_cor_difference")$se, sqrt(
    (factor(pcd$row1, pcd$col1)^2 + factor(pcd$row2, pcd$col2)^2) / 2))
})

test_that("polychoric input is recomputed on subsamples, folds and swaps, binary staying binary", {
  skip_if_not_installed("lavaan")
  R <- 0.4 * diag(6) + 0.6
  Y <- cut_gaussian(120, R, list(0, -0.5, 0.5, 0.2, -0.3, 0.4), seed = 5)
  path <- quenmora_path(data = Y, cor = "polychoric", n_lambda1 = 3, n_lambda2 = 1)
  expect_output(print(path), "Input: polychoric")
  rows <- c(1:40, 81:120)
  prepared <- quenmora:::prepared_rows(path$data, rows, path$preprocessing)
  direct <- quenmora(data = Y[rows, ], lambda1 = 1, cor = "polychoric")$S
  expect_equal(unname(prepared$S), unname(direct))
  # a subsample in which an item does not vary: a zero row and column
  flat <- which(Y[, 1] == 0)
  prepared <- quenmora:::prepared_rows(path$data, flat, path$preprocessing)
  expect_identical(unname(prepared$S[1, ]), rep(0, 6))
  # (the partner of the flat item, 4, shares the pair's scale with it)
  expect_identical(unname(diag(prepared$S))[-c(1, 4)], rep(1, 4))
  # the swaps act on the items as given: a swapped copy is still binary
  swapped <- quenmora:::swap_halves(quenmora:::swap_inputs(path$data, path$preprocessing)$network,
                                    rep(c(TRUE, FALSE), 60))
  expect_true(all(swapped %in% c(0, 1)))
  expect_s3_class(stars_select(path, n_subsamples = 3, seed = 1), "quenmora_selection")
  expect_s3_class(cv_select(path, folds = 3, seed = 1), "quenmora_selection")
  test <- invariance_test(path, n_permutations = 9, seed = 1)
  expect_identical(test$n_usable, 9L)
  expect_true(all(is.finite(test$global$p_value)))
})

test_that("polychoric input depends only on the order of the codes, ordered factors included", {
  skip_if_not_installed("lavaan")
  R <- 0.5 * diag(4) + 0.5
  Y <- cut_gaussian(150, R, rep(list(c(-0.6, 0.2, 0.9)), 4), seed = 8)
  recoded <- Y
  recoded[, 1] <- c(1, 2, 5, 40)[Y[, 1] + 1]  # unused codes make no empty category
  recoded[, 3] <- exp(Y[, 3])
  frame <- as.data.frame(lapply(seq_len(4), function(k)
    factor(c("never", "rarely", "often", "always")[Y[, k] + 1],
           levels = c("never", "rarely", "often", "always"), ordered = TRUE)))
  names(frame) <- colnames(Y)
  S <- quenmora(data = Y, lambda1 = 0.1, cor = "polychoric")$S
  expect_equal(quenmora(data = recoded, lambda1 = 0.1, cor = "polychoric")$S, S)
  expect_equal(quenmora(data = frame, lambda1 = 0.1, cor = "polychoric")$S, S)
})

test_that("polychoric input takes missing values, constant items and at most 10 categories", {
  skip_if_not_installed("lavaan")
  R <- 0.5 * diag(4) + 0.5
  Y <- cut_gaussian(200, R, list(0, c(-1, 0, 1), 0.3, c(-0.5, 0.5)), seed = 9)
  holes <- Y
  holes[cbind(c(3, 10, 50, 51), c(1, 2, 3, 4))] <- NA
  complete <- quenmora(data = holes, lambda1 = 0.1, cor = "polychoric", na_action = "complete")
  expect_identical(complete$nobs, 196L)
  pairwise <- quenmora(data = holes, lambda1 = 0.1, cor = "polychoric", na_action = "pairwise")
  expect_identical(pairwise$nobs, 198L)
  expect_true(all(is.finite(pairwise$S)))
  expect_equal(unname(diag(pairwise$S)), rep(1, 4))

  # an item without variation keeps a zero row and column, as with the other inputs
  constant <- Y
  constant[, 2] <- 3
  fit <- quenmora(data = constant, lambda1 = 0.1, cor = "polychoric")
  expect_identical(unname(fit$S[2, ]), rep(0, 4))
  expect_identical(fit$status, "converged")

  # ten categories are items, eleven or a continuous column are not
  ten <- Y
  ten[, 1] <- rep(1:10, 20)
  expect_identical(quenmora(data = ten, lambda1 = 0.1, cor = "polychoric")$status, "converged")
  eleven <- Y
  eleven[, 3] <- rep(1:11, length.out = 200)
  continuous <- Y
  continuous[, 4] <- rnorm(200)
  for (bad in list(list(eleven, "`retest1` has 11 distinct values"),
                   list(continuous, "`retest2` has 200 distinct values"))) {
    error <- tryCatch(quenmora_path(data = bad[[1]], cor = "polychoric"), error = identity)
    expect_s3_class(error, "quenmora_error_argument")
    expect_identical(error$argument, "data")
    expect_match(conditionMessage(error), bad[[2]], fixed = TRUE)
    expect_match(conditionMessage(error), "cor = \"npn\"", fixed = TRUE)
  }
})

test_that("without its package polychoric input stops with a classed error naming `cor`", {
  Y <- cut_gaussian(50, diag(4), as.list(rep(0, 4)), seed = 1)
  check <- function(...) quenmora:::check_polychoric_data(Y, "polychoric", quote(f()), ...)
  error <- tryCatch(check(available = FALSE), error = identity)
  expect_s3_class(error, "quenmora_error_missing_package")
  expect_identical(error$argument, "cor")
  expect_match(conditionMessage(error), "install.packages(\"lavaan\")", fixed = TRUE)
  expect_match(conditionMessage(error), "cor = \"npn\"", fixed = TRUE)
  # other inputs never ask for it
  expect_null(quenmora:::check_polychoric_data(Y, "kendall", quote(f()), available = FALSE))
  # through the user's call, where testthat can mock the check for the package
  if (exists("local_mocked_bindings", asNamespace("testthat"))) {
    testthat::local_mocked_bindings(package_available = function(package) FALSE,
                                    .package = "quenmora")
    expect_error(quenmora(data = Y, lambda1 = 0.1, cor = "polychoric"),
                 class = "quenmora_error_missing_package")
    expect_error(quenmora_path(data = Y, cor = "polychoric"),
                 class = "quenmora_error_missing_package")
  }
})
