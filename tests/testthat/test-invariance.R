# Paired data with one edge in the second group only and partners tied.
paired_data <- function(N = 120, seed = 1) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 6), N)
  Y[, 4:6] <- Y[, 4:6] + 0.5 * Y[, 1:3]
  Y[, 5] <- Y[, 5] + 0.6 * Y[, 6]
  colnames(Y) <- c("a1", "b1", "c1", "a2", "b2", "c2")
  Y
}

test_that("the test fits the unfused model to the data and to each swap of its rows", {
  Y <- paired_data()
  path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
  test <- invariance_test(path, n_permutations = 19, seed = 3)
  expect_s3_class(test, "quenmora_invariance")
  l1 <- path$grid$lambda1[path$selected]
  pairs <- test$pairs
  cells <- function(X) X[cbind(pairs$row1, pairs$col1)] - X[cbind(pairs$row2, pairs$col2)]
  differences <- function(fit) {
    X <- concentration(fit)
    X[!adjacency(fit) & row(X) != col(X)] <- 0
    cells(X)
  }
  # the data's fit and the first two permutations, by quenmora() itself
  direct <- quenmora(data = Y, lambda1 = l1, lambda2 = 0, penalize_diagonal = FALSE)
  expect_equal(pairs$difference, differences(direct), tolerance = 1e-6)
  # every variable is centred at its mean before the halves are swapped
  centred <- sweep(Y, 2, colMeans(Y))
  for (b in 1:2) {
    swap <- test$swapped[, b]
    Z <- centred
    Z[swap, ] <- centred[swap, c(4:6, 1:3)]
    fit <- quenmora(data = Z, lambda1 = l1, lambda2 = 0, penalize_diagonal = FALSE)
    expect_equal(test$permutations[b, ], differences(fit), tolerance = 1e-6)
  }
  # the raw p-value counts the data as one of the permutations; adjustments
  # never lower it, and the global test is the smallest max-T adjusted value
  k <- which.max(abs(pairs$difference))
  expect_identical(pairs$p_value[k],
                   (1 + sum(abs(test$permutations[, k]) >= abs(pairs$difference[k]) - 1e-12)) / 20)
  expect_true(all(pairs$p_maxt >= pairs$p_value & pairs$p_holm >= pairs$p_value))
  expect_identical(test$global$p_value[test$global$class == "all"], min(pairs$p_maxt))
  expect_output(print(test), "Paired invariance test: 19 permutations")
})

test_that("with rank input the swaps act on the data as given, binary items staying binary", {
  Y <- (paired_data(N = 150, seed = 4) > 0.2) * 1
  path <- quenmora_path(data = Y, cor = "npn", n_lambda1 = 4, n_lambda2 = 1)
  test <- invariance_test(path, n_permutations = 3, seed = 1)
  l1 <- path$grid$lambda1[path$selected]
  for (b in 1:3) {
    swap <- test$swapped[, b]
    Z <- Y
    Z[swap, ] <- Y[swap, c(4:6, 1:3)]
    expect_true(all(apply(Z, 2, function(z) length(unique(z))) <= 2))
    fit <- quenmora(data = Z, cor = "npn", lambda1 = l1, lambda2 = 0, penalize_diagonal = FALSE)
    X <- concentration(fit)
    X[!adjacency(fit) & row(X) != col(X)] <- 0
    pairs <- test$pairs
    expect_equal(test$permutations[b, ],
                 X[cbind(pairs$row1, pairs$col1)] - X[cbind(pairs$row2, pairs$col2)],
                 tolerance = 1e-4)  # each fit within the solver's tolerance
  }
})

test_that("swapping the data's halves gives the same distribution of the statistics", {
  Y <- paired_data(seed = 2)
  swapped <- Y[, c(4:6, 1:3)]
  colnames(swapped) <- colnames(Y)
  a <- invariance_test(quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 1), n_permutations = 29,
                       seed = 5)
  b <- invariance_test(quenmora_path(data = swapped, n_lambda1 = 4, n_lambda2 = 1),
                       n_permutations = 29, seed = 5)
  # each permutation of one is the other's with the groups exchanged:
  # the differences change sign, their sizes and every p-value stay
  expect_equal(b$permutations, -a$permutations, tolerance = 1e-6)
  expect_equal(b$pairs$difference, -a$pairs$difference, tolerance = 1e-6)
  expect_identical(b$pairs$p_value, a$pairs$p_value)
  expect_identical(b$global$p_value, a$global$p_value)
})

test_that("data symmetric under the swap have no difference and p-values of 1", {
  Y <- paired_data(seed = 4)
  symmetric <- rbind(Y, Y[, c(4:6, 1:3)])
  test <- invariance_test(quenmora_path(data = symmetric, n_lambda1 = 3, n_lambda2 = 1),
                          n_permutations = 9, seed = 1)
  expect_true(all(abs(test$pairs$difference) < 1e-8))
  expect_true(all(test$pairs$p_value == 1 & test$pairs$p_maxt == 1))
  expect_true(all(test$global$p_value == 1))
  expect_output(print(test), "0 pairs differ")
})

test_that("shifts of the means between the members are no difference", {
  Y <- paired_data(N = 200, seed = 6)
  shifted <- Y
  shifted[, 4:6] <- shifted[, 4:6] + 3
  a <- invariance_test(quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 1), n_permutations = 9,
                       seed = 1)
  b <- invariance_test(quenmora_path(data = shifted, n_lambda1 = 3, n_lambda2 = 1),
                       n_permutations = 9, seed = 1)
  expect_equal(b$permutations, a$permutations, tolerance = 1e-6)
  expect_identical(b$global$p_value, a$global$p_value)
})

test_that("a seed reproduces the test and the bootstrap, under sequential and parallel plans", {
  skip_on_cran()
  skip_if_not_installed("future")
  path <- quenmora_path(data = paired_data(N = 60, seed = 8), n_lambda1 = 3, n_lambda2 = 2)
  set.seed(99)
  before <- .Random.seed
  test <- invariance_test(path, n_permutations = 6, seed = 1)
  boot <- bootstrap_edges(path, B = 4, drop = c(0.2, 0.5), seed = 1)
  expect_identical(.Random.seed, before)
  expect_identical(invariance_test(path, n_permutations = 6, seed = 1), test)
  expect_false(identical(invariance_test(path, n_permutations = 6, seed = 2)$swapped,
                         test$swapped))
  # one progress step per permutation or sample
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- 0
  counter <- progressr::make_progression_handler("count", reporter = list(
    update = function(config, state, progression, ...) steps <<- state$step
  ))
  progressr::with_progress(invariance_test(path, n_permutations = 5, seed = 1),
                           handlers = counter)
  expect_equal(steps, 5)
  progressr::with_progress(bootstrap_edges(path, B = 3, drop = 0.5, case_drop = "tuning",
                                           seed = 1), handlers = counter)
  expect_equal(steps, 3 + 3)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  expect_same_as_sequential(invariance_test(path, n_permutations = 6, seed = 1), test)
  expect_same_as_sequential(bootstrap_edges(path, B = 4, drop = c(0.2, 0.5), seed = 1), boot)
})

test_that("bad input to the test is refused with a classed error naming the argument", {
  Y <- paired_data(N = 40)
  path <- quenmora_path(data = Y, n_lambda1 = 2, n_lambda2 = 1)
  other <- quenmora_path(data = Y[1:30, ], n_lambda1 = 2, n_lambda2 = 1)
  from_S <- quenmora_path(cov(Y), nobs = 40, n_lambda1 = 2, n_lambda2 = 1)
  # the same call text and grid on other data: only the data tell the paths apart
  lambda1 <- c(0.3, 0.1)
  same_call <- function(Y) quenmora_path(data = Y, lambda1 = lambda1, n_lambda2 = 1)
  twin <- same_call(paired_data(N = 40, seed = 99))
  path_of_Y <- same_call(Y)
  expect_identical(twin$call, path_of_Y$call)
  cases <- list(
    list(quote(invariance_test(path_of_Y, selection = ebic_select(twin))), "selection"),
    list(quote(bootstrap_edges(path_of_Y, selection = ebic_select(twin))), "selection"),
    list(quote(invariance_test(path, n_permutations = 1e9)), "n_permutations"),
    list(quote(bootstrap_edges(path, B = 1e9)), "B"),
    list(quote(invariance_test(from_S)), "path"),
    list(quote(invariance_test(path, selection = ebic_select(other))), "selection"),
    list(quote(invariance_test(path, selection = "ebic")), "selection"),
    list(quote(invariance_test(path, n_permutations = 0)), "n_permutations"),
    list(quote(invariance_test(path, seed = "a")), "seed"),
    list(quote(bootstrap_edges(from_S)), "path"),
    list(quote(bootstrap_edges(path, B = 1)), "B"),
    list(quote(bootstrap_edges(path, refit = "grid")), "refit"),
    list(quote(bootstrap_edges(path, case_drop = "grid")), "case_drop"),
    list(quote(bootstrap_edges(path, level = 1)), "level"),
    list(quote(bootstrap_edges(path, drop = c(0.5, 1))), "drop"),
    list(quote(bootstrap_edges(path, drop = 0.99)), "drop")
  )
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), class = "quenmora_error_argument")
    expect_identical(e$argument, case[[2]])
  }
  expect_error(invariance_test(path$fits[[1]]), "not a single \"quenmora\" fit")
  test <- invariance_test(path, n_permutations = 3, seed = 1)
  expect_error(plot(test, what = "edges"), class = "quenmora_error_argument")
  expect_error(print(test, digits = 3), class = "quenmora_error_argument")
})

test_that("the plots draw the pairs and the global distributions", {
  path <- quenmora_path(data = paired_data(), n_lambda1 = 3, n_lambda2 = 1)
  test <- invariance_test(path, n_permutations = 19, seed = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(test), test)
  expect_identical(plot(test, what = "global", top = 2), test)
})
