# The rows of Y marked in `swap` with their halves exchanged.
swap_rows <- function(Y, swap) {
  p <- ncol(Y) / 2
  Y[swap, ] <- Y[swap, c(p + seq_len(p), seq_len(p))]
  Y
}

# Paired data with one edge in the second group only and partners tied.
paired_data <- function(N = 120, seed = 1) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 6), N)
  Y[, 4:6] <- Y[, 4:6] + 0.5 * Y[, 1:3]
  Y[, 5] <- Y[, 5] + 0.6 * Y[, 6]
  colnames(Y) <- c("a1", "b1", "c1", "a2", "b2", "c2")
  Y
}

# The z of the partial correlation differences of a direct unfused fit.
network_z <- function(Y, lambda1, ...) {
  fit <- quenmora(data = Y, lambda1 = lambda1, lambda2 = 0, penalize_diagonal = FALSE, ...)
  edge_tests(fit, what = "partial_cor_difference")$z
}

# Each variable centred and divided by its standard deviation.
standardised <- function(Y) scale(Y)[, ]

test_that("the network statistics are the de-biased partial correlation differences", {
  Y <- paired_data()
  path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
  test <- invariance_test(path, n_permutations = 19, seed = 3)
  expect_s3_class(test, "quenmora_invariance")
  # the data's lambda1: the eBIC choice of a path without fusion over the
  # same lambda1 on the standardised data
  unfused <- quenmora_path(data = standardised(Y), lambda1 = path$lambda1, n_lambda2 = 1)
  l1 <- unfused$grid$lambda1[unfused$selected]
  expect_identical(test$lambda1, l1)
  network <- test$pairs$family == "network"
  expect_identical(test$pairs$class[network], edge_tests(test$fit,
                                                         what = "partial_cor_difference")$class)
  # the data, and the first two swaps of the standardised data, by
  # quenmora() and edge_tests() themselves (tolerance: the solver's)
  expect_equal(test$pairs$z[network], network_z(standardised(Y), l1), tolerance = 1e-5)
  for (b in 1:2) {
    Z <- swap_rows(standardised(Y), test$swapped[, b])
    expect_equal(test$permutations[b, network], network_z(Z, test$lambda1_permutations[b]),
                 tolerance = 1e-5)
  }
  # the vertex statistics: the de-biased diagonal of the centred data's fit
  direct <- quenmora(data = sweep(Y, 2, colMeans(Y)), lambda1 = l1, lambda2 = 0,
                     penalize_diagonal = FALSE)
  vertex <- test$pairs[!network, ]
  T <- 2 * direct$estimate - direct$estimate %*% direct$S %*% direct$estimate
  expect_equal(vertex$estimate1, unname(diag(T)[1:3]), tolerance = 1e-5)
  expect_equal(vertex$estimate2, unname(diag(T)[4:6]), tolerance = 1e-5)
  # p-values from their definitions: the normal p in units of the
  # permutations' root mean square, the raw share, and the max-T share
  p <- test$pairs
  z <- test$permutations
  expect_equal(p$p_value, 2 * pnorm(-abs(p$z) / sqrt(colMeans(z^2))))
  k <- which.max(abs(p$z) * network)
  expect_equal(p$p_perm[k], (1 + sum(abs(z[, k]) >= abs(p$z[k]))) / 20)
  expect_equal(p$p_maxt[k], (1 + sum(apply(abs(z[, network]), 1, max) >= abs(p$z[k]))) / 20)
  expect_true(all(p$p_maxt >= p$p_perm - 1e-12))
  g <- test$global
  expect_identical(g$p_value[g$family == "network" & g$statistic == "max |z|"],
                   min(p$p_maxt[network]))
  # the members' own networks: with the across entries at zero the fit is
  # block diagonal, and each block satisfies the optimality conditions of the
  # graphical lasso of its member's items alone, at a lambda1 of the path
  # (unpenalised diagonal: W = S there; off it |W - S| <= lambda1, with
  # equality and the sign of the entry where it is non-zero)
  m1 <- test$member_lambda1
  expect_true(m1 >= min(path$grid$lambda1) && m1 <= max(path$grid$lambda1))
  X <- test$member_fit$estimate
  S <- test$member_fit$S
  expect_true(all(X[1:3, 4:6] == 0))
  for (own in list(1:3, 4:6)) {
    W <- solve(X[own, own])
    G <- W - S[own, own]
    off <- row(G) != col(G)
    expect_equal(unname(diag(G)), rep(0, 3), tolerance = 1e-5)
    expect_true(all(abs(G[off]) <= m1 * (1 + 1e-4)))
    active <- off & abs(X[own, own]) > 1e-8
    expect_equal(G[active], m1 * sign(X[own, own][active]), tolerance = 1e-4)
  }
  # its differences: the members' own partial correlations of the inside
  # pairs (NA for the across pairs); the p-values by definition, and the
  # min-p combination between the smallest of its three p-values and three
  # times it (each copy's min-p is at most t for at most 3 t (B + 1) copies)
  pairs <- p[network, ]
  r <- -cov2cor(X)
  inside <- pairs$class == "inside"
  expect_equal(test$member_differences[inside],
               r[cbind(pairs$row1, pairs$col1)][inside] - r[cbind(pairs$row2, pairs$col2)][inside])
  expect_true(all(is.na(test$member_differences[!inside])))
  network_p <- setNames(g$p_value[g$family == "network"], g$statistic[g$family == "network"])
  largest <- apply(abs(test$member_permutations), 1, max, na.rm = TRUE)
  expect_equal(network_p[["max |member difference|"]],
               (1 + sum(largest >= max(abs(test$member_differences), na.rm = TRUE))) / 20)
  components <- network_p[c("max |z|", "max |member difference|",
                            "sum of member difference^2")]
  expect_gte(network_p[["min-p combination"]], min(components))
  expect_lte(network_p[["min-p combination"]], 3 * min(components))
  expect_output(print(test), "Paired invariance test: 19 permutations")
})

test_that("with rank input the swaps act on the data as given, binary items staying binary", {
  Y <- (paired_data(N = 150, seed = 4) > 0.2) * 1
  path <- quenmora_path(data = Y, cor = "npn", n_lambda1 = 4, n_lambda2 = 1)
  test <- invariance_test(path, n_permutations = 3, seed = 1)
  network <- test$pairs$family == "network"
  for (b in 1:3) {
    Z <- swap_rows(Y, test$swapped[, b])
    expect_true(all(apply(Z, 2, function(z) length(unique(z))) == 2))
    expect_equal(test$permutations[b, network],
                 network_z(Z, test$lambda1_permutations[b], cor = "npn"),
                 tolerance = 1e-4)  # each fit within the solver's tolerance
  }
})

test_that("every swapped copy is tuned and tested as the data are", {
  # each copy, tested as data over the same lambda1, gets the eBIC choice and
  # the z the test found for it: the joint fits' statistics are one function
  # of every copy, which makes the copies exchangeable with the data. Binary
  # items with rank and polychoric input, so that the copies are swapped as
  # given; the members' items have other proportions, so that the latent
  # shares of the polychoric standard errors change with the swaps
  Y <- (paired_data(N = 150, seed = 2) > 0.2) * 1
  for (cor in c("npn", "polychoric")) {
    path <- quenmora_path(data = Y, cor = cor, n_lambda1 = 6, n_lambda2 = 2)
    test <- invariance_test(path, n_permutations = 4, seed = 1)
    copies <- order(test$lambda1_permutations == test$lambda1)[1:2]
    if (cor == "npn") expect_true(all(test$lambda1_permutations[copies] != test$lambda1))
    for (b in copies) {
      Z <- swap_rows(Y, test$swapped[, b])
      copy <- invariance_test(quenmora_path(data = Z, cor = cor, lambda1 = path$lambda1,
                                            n_lambda2 = 2), n_permutations = 1, seed = 1)
      expect_identical(copy$lambda1, test$lambda1_permutations[b])
      expect_equal(copy$pairs$z, test$permutations[b, ], tolerance = 1e-5)
    }
  }
  # a StARS choice is kept for every copy
  stars <- stars_select(path, n_subsamples = 4, seed = 1)
  fixed <- invariance_test(path, stars, n_permutations = 3, seed = 1)
  expect_identical(fixed$lambda1, path$grid$lambda1[stars$index])
  expect_true(all(fixed$lambda1_permutations == fixed$lambda1))
})

test_that("swapping the data's halves flips the sign of every statistic and keeps the p-values", {
  Y <- paired_data(seed = 2)
  swapped <- Y[, c(4:6, 1:3)]
  colnames(swapped) <- colnames(Y)
  a <- invariance_test(quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 1), n_permutations = 29,
                       seed = 5)
  b <- invariance_test(quenmora_path(data = swapped, n_lambda1 = 4, n_lambda2 = 1),
                       n_permutations = 29, seed = 5)
  # each permutation of one is the other's with the members exchanged
  expect_equal(b$permutations, -a$permutations, tolerance = 1e-5)
  expect_equal(b$pairs$z, -a$pairs$z, tolerance = 1e-5)
  for (column in c("p_value", "p_perm", "p_maxt", "p_holm"))
    expect_equal(b$pairs[[column]], a$pairs[[column]], tolerance = 1e-5)
  expect_equal(b$global, a$global, tolerance = 1e-5)
})

test_that("the members' lambda1 is chosen on a covariance that the swaps leave unchanged", {
  Y <- paired_data(N = 150, seed = 4)
  for (cor in c("pearson", "npn")) {
    path <- quenmora_path(data = Y, cor = cor, n_lambda1 = 5, n_lambda2 = 1)
    inputs <- quenmora:::swap_inputs(Y, path$preprocessing)
    chosen <- quenmora:::select_member_lambda1(path, inputs, NA)
    set.seed(8)
    for (b in 1:3) {
      swapped <- lapply(inputs, function(d) if (is.null(d)) d else
        swap_rows(d, runif(nrow(d)) < 0.5))
      expect_identical(quenmora:::select_member_lambda1(path, swapped, NA), chosen)
    }
  }
  # both members' blocks are the same pooled block, whatever the input
  for (cor in c("pearson", "kendall")) {
    path <- quenmora_path(data = Y, cor = cor, standardize = "none", n_lambda1 = 3,
                          n_lambda2 = 1)
    pooled <- quenmora:::pooled_members(Y, path$preprocessing)
    expect_equal(unname(pooled[1:3, 1:3]), unname(pooled[4:6, 4:6]))
  }
  # with Pearson input and no standardising: the mean of the members' blocks
  # of the covariance about the items' pooled means
  Z <- rbind(Y, Y[, c(4:6, 1:3)])
  expect_equal(unname(quenmora:::pooled_members(Y, quenmora_path(
    data = Y, standardize = "none", n_lambda1 = 3, n_lambda2 = 1)$preprocessing))[1:3, 1:3],
    unname(stats::cov.wt(Z[, 1:3], method = "ML")$cov), tolerance = 1e-12)
})

test_that("data symmetric under the swap give no pair a small p-value", {
  Y <- paired_data(seed = 4)
  symmetric <- rbind(Y, Y[, c(4:6, 1:3)])
  test <- invariance_test(quenmora_path(data = symmetric, n_lambda1 = 3, n_lambda2 = 1),
                          n_permutations = 9, seed = 1)
  # the statistics vanish up to the solver's tolerance, against permutation
  # z of the order of one
  expect_true(all(abs(test$pairs$z) < 1e-3))
  expect_true(all(test$pairs$spread > 0.1))
  expect_true(all(test$pairs$p_value > 0.99 & test$pairs$p_maxt == 1))
  expect_true(all(test$global$p_value == 1))
  expect_output(print(test), "0 pairs differ")
})

test_that("the min-p combination is the share of copies whose smallest p is at most the data's", {
  # by hand: per column the share of the four copies at least as large,
  # then each copy's smallest share, ties broken by the next share; the
  # first row is the data
  cases <- list(
    list(values = cbind(c(3, 1, 2, 4), c(1, 2, 3, 0)),  # shares .5 1 .75 .25 / .75 .5 .25 1
         components = c(0.5, 0.75), observed = 0.5, p_value = 0.75),
    list(values = cbind(c(5, 1, 2, 3), c(0, 1, 2, 3)),  # shares .25 1 .75 .5 / 1 .75 .5 .25
         components = c(0.25, 1), observed = 0.25, p_value = 0.5),
    list(values = cbind(c(3, 1, 2, 4, NA), c(1, 2, 3, 0, 9)),  # a failed copy left out
         components = c(0.5, 0.75), observed = 0.5, p_value = 0.75),
    list(values = cbind(c(2, 2, 2), c(7, 7, 7)),  # ties: every copy has p = 1
         components = c(1, 1), observed = 1, p_value = 1),
    list(values = cbind(c(NA, 1, 2), c(1, 2, 3)),  # no statistic of the data: no test
         components = c(NA_real_, NA_real_), observed = NA_real_, p_value = NA_real_))
  for (case in cases)
    expect_equal(quenmora:::min_p_combination(case$values), case[-1])
})

test_that("the min-p combination ranks every copy apart, so its level is the nominal one", {
  # each of the 100 rows taken as the data in turn: with ties broken the
  # p-values are 1/100, ..., 100/100, and exactly 5 rows are rejected at
  # 0.05 (counting the tied smallest shares against the data gave fewer)
  set.seed(3)
  values <- cbind(rnorm(100), rexp(100), round(runif(100), 1))  # the last with ties
  p <- vapply(seq_len(100), function(k) {
    quenmora:::min_p_combination(values[c(k, seq_len(100)[-k]), ])$p_value
  }, 0)
  expect_setequal(p, seq_len(100) / 100)
  expect_equal(sum(p <= 0.05), 5)
})

test_that("a pair without permutation spread keeps its permutation p-value", {
  cases <- data.frame(
    z =      c(0,   2,               1e-9, -3,                NA),
    spread = c(1,   1,               0,    2,                 1),
    p_perm = c(1,   0.05,            0.5,  0.2,               NA),
    p =      c(1,   2 * pnorm(-2),   0.5,  2 * pnorm(-1.5),   NA))
  expect_equal(quenmora:::scaled_normal_p(cases$z, cases$spread, cases$p_perm), cases$p)
})

test_that("shifts of the means and changes of the variances are no difference of the network", {
  Y <- paired_data(N = 200, seed = 6)
  rescaled <- Y
  rescaled[, 4:6] <- 3 + 1.5 * rescaled[, 4:6]
  rescaled[, 2] <- 0.5 * rescaled[, 2]
  base <- quenmora_path(data = Y, lambda1 = 0, n_lambda2 = 1)
  a <- invariance_test(base, n_permutations = 9, seed = 1)
  for (standardize in c("pair", "variable")) {
    path <- quenmora_path(data = rescaled, lambda1 = 0, n_lambda2 = 1, standardize = standardize)
    b <- invariance_test(path, n_permutations = 9, seed = 1)
    network <- b$pairs$family == "network"
    expect_equal(b$permutations[, network], a$permutations[, network], tolerance = 1e-6)
    expect_equal(b$global[b$global$family == "network", ],
                 a$global[a$global$family == "network", ], tolerance = 1e-6)
    # without a penalty the de-biased partial correlations are the sample
    # ones: those of the inverse correlation matrix, free of the scales
    r <- -cov2cor(solve(cor(Y)))
    expect_equal(b$pairs$estimate1[network], r[cbind(b$pairs$row1, b$pairs$col1)[network, ]],
                 tolerance = 1e-6)
  }
  # on the pairs' common scale the variances are what the vertex family sees
  pair_scale <- invariance_test(quenmora_path(data = rescaled, lambda1 = 0, n_lambda2 = 1),
                                n_permutations = 9, seed = 1)
  expect_true(all(abs(pair_scale$pairs$z[pair_scale$pairs$family == "vertex"]) > 3))
})

test_that("per-pair p-values are continuous and Holm's adjustment finds a strong difference", {
  set.seed(12)
  N <- 300
  Y <- matrix(rnorm(N * 8), N)
  Y[, 5:8] <- Y[, 5:8] + 0.5 * Y[, 1:4]
  # b2 depends on c2: the inside edge b-c and the across edge b1-c2 (whose
  # image c1-b2 is absent) exist in the second member only
  Y[, 6] <- Y[, 6] + 0.8 * Y[, 7]
  colnames(Y) <- c(paste0(letters[1:4], 1), paste0(letters[1:4], 2))
  test <- invariance_test(quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 1),
                          n_permutations = 19, seed = 1)
  p <- test$pairs
  # 19 permutations: no permutation p-value can go below 1 / 20, so no
  # adjustment of them could reject at 0.05
  expect_true(all(p$p_perm >= 1 / 20))
  expect_identical(length(unique(p$p_value)), nrow(p))
  differing <- paste(p$from2, p$to2) %in% c("b2 c2", "c1 b2")
  found <- p$family == "network" & p$p_holm <= 0.05
  expect_true(found[p$class == "inside" & differing])
  expect_false(any(found & !differing))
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
  expect_error(plot(test, family = "all"), class = "quenmora_error_argument")
  expect_error(print(test, digits = 3), class = "quenmora_error_argument")
})

test_that("the plots draw the pairs and the global distributions", {
  path <- quenmora_path(data = paired_data(), n_lambda1 = 3, n_lambda2 = 1)
  test <- invariance_test(path, n_permutations = 19, seed = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(test), test)
  expect_identical(plot(test, what = "global", top = 2), test)
  expect_identical(plot(test, family = "vertex", top = 2), test)
})

test_that("each member's network is the inverse of its block of the joint covariance", {
  Y <- paired_data(N = 200, seed = 7)
  fit <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.02)
  members <- member_networks(fit)
  Sigma <- solve(fit$estimate)
  for (m in list(list(members$first, 1:3), list(members$second, 4:6))) {
    K <- solve(Sigma[m[[2]], m[[2]]])
    expect_equal(unname(m[[1]]$concentration), unname(K), tolerance = 1e-10)
    expect_equal(unname(m[[1]]$partial_cor), unname(-cov2cor(K) + 2 * diag(3)),
                 tolerance = 1e-10)
    expect_identical(rownames(m[[1]]$partial_cor), colnames(Y)[m[[2]]])
  }
})
