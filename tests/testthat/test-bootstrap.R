boot_data <- function(N = 120, seed = 1) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 6), N)
  Y[, 4:6] <- Y[, 4:6] + 0.5 * Y[, 1:3]
  Y[, c(2, 5)] <- Y[, c(2, 5)] + 0.6 * Y[, c(3, 6)]
  colnames(Y) <- c("a1", "b1", "c1", "a2", "b2", "c2")
  Y
}

test_that("each bootstrap sample is the selected model fitted to its rows", {
  Y <- boot_data()
  path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 3)
  fit <- select_fit(path)
  boot <- bootstrap_edges(path, B = 5, drop = NULL, seed = 2)
  expect_s3_class(boot, "quenmora_bootstrap")
  expect_identical(nrow(boot$edges), 15L)
  upper <- upper.tri(diag(6))
  vertex <- matrix(NA_real_, 5, 3)
  for (b in 1:5) {
    rows <- boot$rows[[b]]
    expect_length(rows, 120)
    refit <- quenmora(data = Y[rows, ], lambda1 = fit$lambda1, lambda2 = fit$lambda2,
                      type = fit$type)
    expect_equal(boot$samples[b, ], partial_correlations(refit)[upper], tolerance = 1e-6)
    vertex[b, ] <- diag(refit$estimate)[1:3] - diag(refit$estimate)[4:6]
  }
  # the vertex differences: the fit's, and the mean and percentile interval of the refits'
  v <- boot$vertex
  expect_identical(v$from1, c("a1", "b1", "c1"))
  expect_equal(v$estimate, unname(diag(fit$estimate)[1:3] - diag(fit$estimate)[4:6]))
  expect_equal(v$mean, colMeans(vertex), tolerance = 1e-6)
  expect_equal(v$lower, apply(vertex, 2, quantile, 0.025, names = FALSE), tolerance = 1e-6)
  expect_equal(v$upper, apply(vertex, 2, quantile, 0.975, names = FALSE), tolerance = 1e-6)
  expect_identical(as.data.frame(boot, what = "vertex"), v)
  # frequency, mean and interval summarise the samples, edges absent counting 0
  e <- boot$edges
  expect_equal(e$frequency, colMeans(boot$samples != 0))
  expect_equal(e$estimate, partial_correlations(fit)[upper])
  expect_true(all(e$lower <= e$mean & e$mean <= e$upper))
  expect_identical(nrow(boot$fusion), nrow(quenmora:::restricted_fusion_pairs(fit)))
  expect_output(print(boot), "5 samples \\(5 usable\\)")
})

test_that("samples that repeat the data give frequencies of 0 or 1 and intervals at the estimate", {
  Y <- boot_data(seed = 3)
  path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 3)
  fit <- select_fit(path)
  # every sample draws each row once
  namespace <- asNamespace("quenmora")
  drawing <- get("bootstrap_rows", namespace)
  unlockBinding("bootstrap_rows", namespace)
  assign("bootstrap_rows", function(N, B) rep(list(seq_len(N)), B), envir = namespace)
  on.exit({
    assign("bootstrap_rows", drawing, envir = namespace)
    lockBinding("bootstrap_rows", namespace)
  })
  boot <- bootstrap_edges(path, B = 3, drop = NULL, seed = 1)
  e <- boot$edges
  expect_true(all(e$frequency %in% c(0, 1)))
  expect_identical(e$frequency == 1, e$estimate != 0)
  expect_equal(e$lower, e$estimate, tolerance = 1e-6)
  expect_equal(e$upper, e$estimate, tolerance = 1e-6)
  expect_true(all(boot$fusion$frequency %in% c(0, 1)))
  expect_identical(boot$fusion$frequency == 1, boot$fusion$fused)
  expect_equal(boot$vertex$lower, boot$vertex$estimate, tolerance = 1e-6)
  expect_equal(boot$vertex$upper, boot$vertex$estimate, tolerance = 1e-6)
})

test_that("refit = \"selection\" runs the selection again on each sample", {
  Y <- boot_data(seed = 4)
  path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
  boot <- bootstrap_edges(path, B = 2, refit = "selection", drop = NULL, seed = 1)
  rows <- boot$rows[[1]]
  again <- select_fit(quenmora_path(data = Y[rows, ], lambda1 = path$lambda1,
                                    lambda2 = path$lambda2))
  expect_equal(boot$samples[1, ], partial_correlations(again)[upper.tri(diag(6))],
               tolerance = 1e-6)
  expect_output(print(boot), "selection by ebic run again")
  # every restricted pair of the path's type: a sample may fuse what the fit does not
  expect_identical(nrow(boot$fusion), 9L)
  expect_true(all(boot$fusion$frequency >= 0 & boot$fusion$frequency <= 1))
  # a selection of the path by another method is followed too
  cv <- cv_select(path, folds = 3, seed = 1)
  expect_identical(bootstrap_edges(path, cv, B = 2, drop = NULL, seed = 1)$method, "cv")
  # StARS on the case-dropping samples, which have fewer rows than the path's
  # data: the subsamples keep the selection's share of the rows
  stars <- stars_select(path, n_subsamples = 2, seed = 1)
  expect_identical(stars$subsample_size, 60L)  # half the 120 rows
  dropped <- bootstrap_edges(path, stars, B = 2, refit = "selection", drop = c(0.2, 0.6),
                             seed = 1)
  expect_identical(dropped$case_drop$n, c(1L, 1L))
  # (before, the sample of 48 rows was refused subsamples of 60)
  sizes <- cbind(m = c(120, 96, 48, 3, 2), expected = c(60, 48, 24, 2, 1))
  for (k in seq_len(nrow(sizes))) {
    expect_identical(quenmora:::subsample_size_for(60L, 120, sizes[k, "m"]),
                     as.integer(sizes[k, "expected"]), info = sizes[k, "m"])
  }
})

test_that("case dropping: CS near its top for a strong graph, 0 for an empty one", {
  skip_under_valgrind()
  Y <- boot_data(N = 400, seed = 5)
  boot <- bootstrap_edges(quenmora_path(data = Y, n_lambda1 = 6, n_lambda2 = 2), B = 40,
                          drop = c(0.25, 0.5, 0.7), seed = 1)
  expect_identical(boot$case_drop$n, rep(14L, 3))
  expect_gte(boot$cs, 0.5)
  # independent variables: the selected graph is empty, its weights have no
  # correlation with anything, and CS is 0
  set.seed(6)
  empty <- bootstrap_edges(quenmora_path(data = matrix(rnorm(100 * 6), 100), n_lambda1 = 3,
                                         n_lambda2 = 1), B = 4, drop = 0.5, seed = 1)
  expect_identical(empty$cs, 0)
  expect_output(print(empty), "0 edges in the selected fit")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(boot), boot)
  expect_identical(plot(boot, what = "stability"), boot)
  expect_identical(plot(empty, top = 3), empty)
})

test_that("each case-dropping sample reruns the selection, or keeps the tuning when asked", {
  Y <- boot_data(seed = 7)
  path <- quenmora_path(data = Y, n_lambda1 = 5, n_lambda2 = 2)
  fit <- select_fit(path)
  upper <- upper.tri(diag(6))
  estimate <- partial_correlations(fit)[upper]
  # a subsample's weights: its own path over the same grid and its eBIC
  # choice, or the selected tuning fitted to it
  reselected <- function(rows) {
    chosen <- ebic_select(quenmora_path(data = Y[rows, ], lambda1 = path$lambda1,
                                        lambda2 = path$lambda2))
    list(index = chosen$index, weights = partial_correlations(chosen$fit)[upper])
  }
  at_tuning <- function(rows) {
    refit <- quenmora(data = Y[rows, ], lambda1 = fit$lambda1, lambda2 = fit$lambda2,
                      type = fit$type)
    list(index = NA_integer_, weights = partial_correlations(refit)[upper])
  }
  cases <- list(list(case_drop = "selection", expected = reselected),
                list(case_drop = "tuning", expected = at_tuning))
  for (case in cases) {
    boot <- bootstrap_edges(path, B = 2, drop = c(0.2, 0.7), case_drop = case$case_drop,
                            seed = 3)
    cd <- boot$case_samples
    expect_identical(boot$case_refit, case$case_drop)
    expect_identical(cd$drop, c(0.2, 0.7))
    expect_identical(cd$n, c(96L, 36L))
    expect_identical(lengths(boot$case_rows), cd$n)
    for (k in seq_len(nrow(cd))) {
      rows <- boot$case_rows[[k]]
      expect_false(anyDuplicated(rows) > 0)
      expected <- case$expected(rows)
      expect_identical(cd$index[k], expected$index, info = case$case_drop)
      expect_equal(cd$correlation[k], cor(expected$weights, estimate), tolerance = 1e-6,
                   info = case$case_drop)
    }
    # CS(0.7): the largest proportion of which more than 95% of the samples
    # exceed 0.7
    share <- tapply(!is.na(cd$correlation) & cd$correlation > 0.7, cd$drop, mean)
    expect_equal(boot$case_drop$share, as.vector(share))
    expect_identical(boot$cs, max(c(0, cd$drop[cd$drop %in% names(share)[share > 0.95]])))
  }
  # with a tenth of the rows kept the reselection's choice moves off the data's
  few <- bootstrap_edges(path, B = 3, drop = 0.9, seed = 1)
  expect_true(any(few$case_samples$index != path$selected))
  expect_output(print(few), "selection by eBIC run again on each subsample")
  # the same seed gives the same result, another seed other rows
  expect_identical(bootstrap_edges(path, B = 3, drop = 0.9, seed = 1), few)
  expect_false(identical(bootstrap_edges(path, B = 3, drop = 0.9, seed = 2)$case_rows,
                         few$case_rows))
})

test_that("CS(0.7) is the largest proportion of which more than 95% of the samples exceed 0.7", {
  # correlations per proportion dropped, and the coefficient bootnet's
  # rule gives them: 19 of 20 is not more than 95%, exactly 0.7 is not
  # above 0.7, a failure counts as below, and a proportion that passes
  # after one that fails still counts
  above <- rep(0.9, 20)
  one_low <- c(rep(0.9, 19), 0.5)
  cases <- list(
    list(drop = c(0.1, 0.3, 0.5), r = list(above, above, one_low), cs = 0.3),
    list(drop = c(0.1, 0.3), r = list(one_low, one_low), cs = 0),
    list(drop = c(0.1, 0.3), r = list(above, c(rep(0.9, 19), 0.7)), cs = 0.1),
    list(drop = c(0.1, 0.3), r = list(above, c(rep(0.9, 19), NA)), cs = 0.1),
    list(drop = c(0.1, 0.3, 0.5), r = list(above, one_low, above), cs = 0.5))
  for (case in cases) {
    levels <- rep(case$drop, lengths(case$r))
    table <- quenmora:::case_drop_table(case$drop, levels, unlist(case$r))
    expect_identical(quenmora:::cs_coefficient(table), case$cs, info = format(case$cs))
  }
})
