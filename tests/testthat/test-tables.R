# One small set of results shared by the cases: p = 4 pairs with long
# variable names (so that the printed views must leave columns out to fit),
# partners tied and one edge in the second group only.
tables_fixture <- local({
  set.seed(11)
  N <- 150
  Y <- matrix(rnorm(N * 8), N)
  Y[, 5:8] <- Y[, 5:8] + 0.5 * Y[, 1:4]
  Y[, 6] <- Y[, 6] + 0.8 * Y[, 7]
  colnames(Y) <- c(paste0("left_region_", 1:4), paste0("right_region_", 1:4))
  path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
  fit <- select_fit(path)
  list(
    p = 4L, path = path, fit = fit,
    ebic = ebic_select(path),
    stars = stars_select(path, n_subsamples = 3, seed = 1),
    cv = cv_select(path, folds = 3, seed = 1),
    invariance = invariance_test(path, n_permutations = 19, seed = 1),
    bootstrap = bootstrap_edges(path, B = 8, drop = c(0.2, 0.5), seed = 1),
    tests = list(concentration = edge_tests(fit),
                 partial_cor = edge_tests(fit, what = "partial_cor"),
                 difference = edge_tests(fit, what = "difference"),
                 partial_cor_difference = edge_tests(fit, what = "partial_cor_difference"))
  )
})

test_that("every result gives a plain data frame with its documented columns and rows", {
  f <- tables_fixture
  p <- f$p
  pairs <- p + p * (p - 1)  # vertex, inside and across pairs
  entries <- p * (2 * p - 1)
  grid <- c("lambda1", "lambda2", "edges", "fused", "df", "status")
  entry_tests <- c("from", "to", "i", "j", "class", "estimate", "debiased", "se", "z", "p_value",
                   "lower", "upper", "p_holm", "p_bh", "edge")
  cases <- list(
    fit = list(as.data.frame(f$fit), c("from", "to", "i", "j", "partial_cor", "concentration",
                                       "class", "fused"), sum(adjacency(f$fit)) / 2),
    ebic = list(as.data.frame(f$ebic), c(grid, "ebic", "selected"), nrow(f$path$grid)),
    stars = list(as.data.frame(f$stars),
                 c(grid, "instability", "fusion_instability", "n_usable", "selected"),
                 nrow(f$path$grid)),
    cv = list(as.data.frame(f$cv), c(grid, "cv", "cv_se", "selected"), nrow(f$path$grid)),
    invariance_pairs = list(as.data.frame(f$invariance),
                            c("family", "class", "from1", "to1", "from2", "to2", "row1",
                              "col1", "row2", "col2", "estimate1", "estimate2", "difference",
                              "se", "z", "spread", "p_value", "p_perm", "p_holm", "p_bh",
                              "p_maxt"), pairs),
    invariance_global = list(as.data.frame(f$invariance, what = "global"),
                             c("family", "statistic", "observed", "p_value"), 5 + 2),
    bootstrap_edges = list(as.data.frame(f$bootstrap),
                           c("from", "to", "i", "j", "class", "estimate", "mean", "lower",
                             "upper", "frequency"), entries),
    bootstrap_fusion = list(as.data.frame(f$bootstrap, what = "fusion"),
                            c("class", "from1", "to1", "from2", "to2", "fused", "frequency"),
                            if (f$fit$lambda2 > 0) pairs else 0),
    bootstrap_case_drop = list(as.data.frame(f$bootstrap, what = "case_drop"),
                               c("drop", "n", "n_usable", "share", "q05"), 2),
    tests_concentration = list(as.data.frame(f$tests$concentration), entry_tests, entries),
    tests_partial_cor = list(as.data.frame(f$tests$partial_cor), entry_tests, entries),
    tests_difference = list(as.data.frame(f$tests$difference),
                            c("class", "from1", "to1", "from2", "to2", "row1", "col1", "row2",
                              "col2", "estimate", "debiased", "se", "z", "p_value", "lower",
                              "upper", "p_holm", "p_bh", "fused"), pairs),
    tests_partial_cor_difference = list(
      as.data.frame(f$tests$partial_cor_difference),
      c("class", "from1", "to1", "from2", "to2", "row1", "col1", "row2", "col2", "estimate1",
        "estimate2", "r1", "r2", "estimate", "debiased", "se", "z", "p_value", "lower",
        "upper", "p_holm", "p_bh", "fused"), p * (p - 1))
  )
  for (name in names(cases)) {
    table <- cases[[name]][[1]]
    expect_identical(class(table), "data.frame", label = name)
    expect_identical(names(table), cases[[name]][[2]], label = name)
    expect_identical(nrow(table), as.integer(cases[[name]][[3]]), label = name)
    expect_setequal(names(attributes(table)), c("names", "row.names", "class"))
  }
  # the selected row is marked, and only it
  for (selection in list(f$ebic, f$stars, f$cv))
    expect_identical(which(as.data.frame(selection)$selected), selection$index)
  # the values are the results' own
  expect_identical(as.data.frame(f$fit), paired_edges(f$fit))
  expect_identical(as.data.frame(f$tests$difference)$p_bh, f$tests$difference$p_bh)
  expect_identical(as.data.frame(f$bootstrap)$frequency, colMeans(f$bootstrap$samples != 0))
  # a bootstrap without case dropping still has the columns of that table
  quiet <- bootstrap_edges(f$path, B = 2, drop = NULL, seed = 1)
  expect_identical(names(as.data.frame(quiet, what = "case_drop")),
                   c("drop", "n", "n_usable", "share", "q05"))
  expect_identical(nrow(as.data.frame(quiet, what = "case_drop")), 0L)
})

test_that("the findings of edge tests are the rows whose adjusted p-values pass alpha", {
  for (tests in tables_fixture$tests) {
    for (alpha in c(0.001, 0.05, 0.5)) {
      s <- summary(tests, alpha = alpha)
      expect_s3_class(s, "summary.quenmora_edge_tests")
      bh <- p.adjust(tests$p_value, "BH") <= alpha
      holm <- p.adjust(tests$p_value, "holm") <= alpha
      expect_setequal(as.integer(rownames(s$findings)), which(bh))
      expect_identical(s$findings$p_value, sort(tests$p_value[bh]))
      expect_identical(names(s$findings), names(tests))
      counts <- s$counts
      expect_identical(counts$class, c(intersect(c("vertex", "inside", "across"), tests$class),
                                       "all"))
      for (k in seq_len(nrow(counts))) {
        rows <- counts$class[k] == "all" | tests$class == counts$class[k]
        expect_identical(c(counts$rows[k], counts$bh[k], counts$holm[k]),
                         c(sum(rows), sum(bh & rows), sum(holm & rows)))
      }
    }
  }
})

test_that("the findings of the invariance test and the bootstrap follow their definitions", {
  test <- tables_fixture$invariance
  pairs <- test$pairs
  for (alpha in c(0.05, 0.3)) {
    s <- summary(test, alpha = alpha)
    expect_s3_class(s, "summary.quenmora_invariance")
    # Benjamini-Hochberg within each family
    bh <- ave(pairs$p_value, pairs$family, FUN = function(p) p.adjust(p, "BH"))
    found <- bh <= alpha | pairs$p_maxt <= alpha
    expect_setequal(as.integer(rownames(s$findings)), which(found))
    expect_identical(s$counts$pairs, c(as.integer(table(pairs$class)[c("vertex", "inside",
                                                                         "across")]),
                                       nrow(pairs)))
    expect_identical(s$counts$maxt[4], sum(pairs$p_maxt <= alpha))
  }
  expect_identical(s$global, as.data.frame(test, what = "global"))

  boot <- tables_fixture$bootstrap
  s <- summary(boot)
  expect_s3_class(s, "summary.quenmora_bootstrap")
  # percentile intervals recomputed from the samples
  limits <- apply(boot$samples, 2, quantile, probs = c(0.025, 0.975), names = FALSE)
  excludes <- limits[1, ] > 0 | limits[2, ] < 0
  expect_setequal(as.integer(rownames(s$findings)), which(excludes))
  expect_identical(s$findings$in_fit, s$findings$estimate != 0)
  frequency <- colMeans(boot$samples != 0)
  in_fit <- partial_correlations(boot$fit)[upper.tri(diag(8))] != 0
  expect_setequal(as.integer(rownames(s$unstable)),
                  which((in_fit & frequency < 0.5) | (!in_fit & frequency >= 0.5)))
  expect_identical(s$cs, boot$cs)
  readings <- list(list(0.7, "stable"), list(0.5, "stable"), list(0.3, "moderate"),
                   list(0.1, "unstable"), list(NA_real_, NA_character_))
  for (case in readings) {
    changed <- boot
    changed$cs <- case[[1]]
    expect_identical(summary(changed)$reading, case[[2]], label = format(case[[1]]))
  }
})

test_that("the summary of a selection has its settings and its neighbours on the grid", {
  for (selection in list(tables_fixture$ebic, tables_fixture$stars, tables_fixture$cv)) {
    s <- summary(selection)
    expect_s3_class(s, "summary.quenmora_selection")
    grid <- selection$table
    chosen <- grid[selection$index, ]
    expect_identical(s$settings[c("method", "index", "lambda1", "lambda2")],
                     list(method = selection$method, index = selection$index,
                          lambda1 = chosen$lambda1, lambda2 = chosen$lambda2))
    n <- s$neighbours
    expect_identical(n$position[1], "selected")
    expect_identical(n$lambda1[1], chosen$lambda1)
    same_l2 <- grid$lambda1[grid$lambda2 == chosen$lambda2]
    same_l1 <- grid$lambda2[grid$lambda1 == chosen$lambda1]
    # the nearest other value on each side, NA when there is none
    nearest <- function(values, at, above) {
      side <- if (above) values[values > at] else values[values < at]
      if (length(side) == 0) NA_real_ else if (above) min(side) else max(side)
    }
    expected <- list(
      "larger lambda1" = c(nearest(same_l2, chosen$lambda1, TRUE), chosen$lambda2),
      "smaller lambda1" = c(nearest(same_l2, chosen$lambda1, FALSE), chosen$lambda2),
      "smaller lambda2" = c(chosen$lambda1, nearest(same_l1, chosen$lambda2, FALSE)),
      "larger lambda2" = c(chosen$lambda1, nearest(same_l1, chosen$lambda2, TRUE)))
    expected <- expected[!vapply(expected, anyNA, FALSE)]
    expect_setequal(n$position[-1], names(expected))
    for (position in names(expected))
      expect_identical(unlist(n[n$position == position, c("lambda1", "lambda2")],
                              use.names = FALSE), expected[[position]], label = position)
  }
})

test_that("printed tables leave out the positions and fit 100 columns", {
  local_reproducible_output(width = 100)
  f <- tables_fixture
  index <- c("i", "j", "row1", "col1", "row2", "col2")
  for (tests in f$tests) {
    out <- capture.output(print(tests, n = 4))
    expect_lte(max(nchar(out)), 100)
    header <- strsplit(trimws(out[2]), " +")[[1]]
    expect_length(intersect(header, index), 0)
    expect_true("debiased" %in% header)
    expect_length(grep("^[0-9]+ ", out), 4)
    expect_true(sprintf("... and %d more rows", nrow(tests) - 4) %in% out)
    expect_true(any(grepl(format(signif(tests$debiased[1], 3)), out[3], fixed = TRUE)))
  }
  # the difference table is too wide for all its columns: the note names those left out
  out <- capture.output(print(f$tests$difference))
  expect_match(out[length(out)], "^Not shown for the console width: .*p_holm")
  # subsets print too, without their attributes or with some columns only
  tests <- f$tests$concentration
  small <- tests[order(tests$p_value)[1:3], c("from", "to", "p_value")]
  out <- capture.output(print(small))
  expect_identical(out[1], "Edge tests: 3 rows")
  expect_identical(strsplit(trimws(out[2]), " +")[[1]], c("from", "to", "p_value"))
  expect_length(out, 5)
  expect_identical(capture.output(print(tests[0, ]))[2], "No rows.")
  # the other results and all summaries stay within the width as well
  printed <- list(f$path, f$ebic, f$stars, f$cv, f$fit, f$invariance, f$bootstrap,
                  summary(f$path), summary(f$ebic), summary(f$stars), summary(f$cv),
                  summary(f$invariance, alpha = 0.5), summary(f$bootstrap),
                  summary(f$tests$difference, alpha = 0.5))
  for (x in printed) {
    out <- capture.output(print(x))
    expect_lte(max(nchar(out)), 100, label = class(x)[1])
  }
})

test_that("bad arguments of the table methods are errors naming them", {
  f <- tables_fixture
  tests <- f$tests$concentration
  cases <- list(
    alpha = quote(summary(tests, alpha = 2)),
    what = quote(as.data.frame(f$invariance, what = "edges")),
    what = quote(as.data.frame(f$bootstrap, what = "pairs")),
    n = quote(print(tests, n = -1)),
    digits = quote(print(tests, digits = 0)),
    object = quote(summary(tests[, c("from", "to")])),
    "..." = quote(summary(f$bootstrap, alpha = 0.1))
  )
  for (k in seq_along(cases)) {
    error <- expect_error(eval(cases[[k]]), class = "quenmora_error_argument")
    expect_identical(error$argument, names(cases)[k])
  }
})
