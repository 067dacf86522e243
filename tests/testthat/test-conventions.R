# What R users expect of a model object: accessors with names and partial
# correlations, the standard model methods, update(), conversion to igraph
# and exported names that leave other graph packages alone.

paired_sample <- function(N = 80, seed = 11) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 6), N, 6,
              dimnames = list(NULL, c("a_1", "b_1", "c_1", "a_2", "b_2", "c_2")))
  Y[, "a_2"] <- Y[, "a_2"] + 0.8 * Y[, "a_1"]
  Y[, "b_1"] <- Y[, "b_1"] - 0.6 * Y[, "c_1"]
  Y[, "b_2"] <- Y[, "b_2"] - 0.6 * Y[, "c_2"]
  Y
}

test_that("partial correlations are those of the residuals given the other variables", {
  Y <- paired_sample()
  fit <- quenmora(data = Y, lambda1 = 0, lambda2 = 0, eps_abs = 1e-10, eps_rel = 1e-10)
  r <- partial_correlations(fit)
  expect_identical(dimnames(r), list(colnames(Y), colnames(Y)))
  expect_identical(unname(diag(r)), rep(1, 6))
  for (ij in list(c(1, 4), c(2, 3), c(1, 6))) {
    rest <- Y[, -ij]
    e1 <- stats::residuals(stats::lm(Y[, ij[1]] ~ rest))
    e2 <- stats::residuals(stats::lm(Y[, ij[2]] ~ rest))
    expect_equal(r[ij[1], ij[2]], stats::cor(e1, e2), tolerance = 1e-6)
  }
})

test_that("edges and fused pairs come with names, partial correlations and the fused flag", {
  Y <- paired_sample()
  fit <- quenmora(data = Y, lambda1 = 0.08, lambda2 = 0.1)
  X <- concentration(fit)
  r <- partial_correlations(fit)
  e <- paired_edges(fit)
  f <- fused_pairs(fit)
  expect_named(e, c("from", "to", "i", "j", "partial_cor", "concentration", "class", "fused"))
  expect_identical(c(e$from, e$to), colnames(Y)[c(e$i, e$j)])
  expect_identical(e$partial_cor, r[cbind(e$i, e$j)])
  expect_true(all(sign(e$partial_cor) == -sign(e$concentration)))
  expect_true(any(e$fused) && !all(e$fused))
  # the fused flag marks exactly the cells of the fused pairs of edges
  edge_pairs <- f[f$class != "vertex", ]
  cells <- rbind(cbind(edge_pairs$row1, edge_pairs$col1), cbind(edge_pairs$row2, edge_pairs$col2))
  expect_setequal(paste(e$i, e$j)[e$fused],
                  paste(pmin(cells[, 1], cells[, 2]), pmax(cells[, 1], cells[, 2])))
  expect_identical(f$from1, colnames(Y)[f$row1])
  expect_identical(f$to2, colnames(Y)[f$col2])
  expect_identical(f$partial_cor1, r[cbind(f$row1, f$col1)])
  expect_identical(f$partial_cor2[f$class == "vertex"], rep(1, sum(f$class == "vertex")))
  # the b-c edge is in both groups with the same strength
  expect_true(any(f$class == "inside" & f$from1 == "b_1" & f$to1 == "c_1"))
})

test_that("logLik, AIC, BIC, nobs, deviance and fitted agree with the Gaussian model", {
  Y <- paired_sample()
  N <- nrow(Y)
  fit <- quenmora(data = Y, lambda1 = 0.08, lambda2 = 0.1, standardize = "none")
  Sigma <- fitted(fit)
  expect_equal(Sigma %*% concentration(fit), diag(6), tolerance = 1e-10,
               ignore_attr = TRUE)
  expect_identical(dimnames(Sigma), dimnames(concentration(fit)))
  # the log-density of the centred rows under N(0, Sigma)
  centred <- sweep(Y, 2, colMeans(Y))
  direct <- -0.5 * sum(6 * log(2 * pi) + determinant(Sigma)$modulus +
                         stats::mahalanobis(centred, rep(0, 6), Sigma))
  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_equal(as.numeric(ll), as.numeric(direct), tolerance = 1e-10)
  expect_identical(nobs(fit), N)
  expect_identical(attr(ll, "nobs"), N)

  # the same fit on a one-point path: the same parameter count and deviance
  path <- quenmora_path(data = Y, lambda1 = 0.08, lambda2 = 0.1, gamma = 0,
                        standardize = "none", penalize_diagonal = TRUE)
  expect_identical(attr(ll, "df"), path$grid$df)
  expect_equal(deviance(fit), path$grid$deviance, tolerance = 1e-10)
  expect_equal(-2 * as.numeric(ll), deviance(fit) + N * 6 * log(2 * pi), tolerance = 1e-10)
  expect_equal(AIC(fit), -2 * as.numeric(ll) + 2 * path$grid$df, tolerance = 1e-10)
  expect_equal(BIC(fit), path$grid$ebic + N * 6 * log(2 * pi), tolerance = 1e-10)

  from_S <- quenmora(stats::cov(Y), lambda1 = 0.08)
  expect_identical(nobs(from_S), NA_integer_)
  expect_error(logLik(from_S), "has no sample size", class = "quenmora_error_nobs")
  expect_error(BIC(from_S), class = "quenmora_error_nobs")
  expect_error(fitted(fit, 1), class = "quenmora_error_argument")
})

test_that("update() refits with changed arguments; a path reads as a data frame", {
  Y <- paired_sample()
  fit <- quenmora(data = Y, lambda1 = 0.08, lambda2 = 0.1)
  unfused <- update(fit, lambda2 = 0)
  expect_identical(unfused$lambda2, 0)
  expect_identical(concentration(unfused),
                   concentration(quenmora(data = Y, lambda1 = 0.08, lambda2 = 0)))
  expect_identical(update(fit, type = "V")$type, "V")

  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  grid <- as.data.frame(path)
  expect_s3_class(grid, "data.frame")
  expect_identical(grid[names(path$grid)], `rownames<-`(path$grid, NULL))
  expect_identical(which(grid$selected), path$selected)
  smaller <- update(path, n_lambda1 = 2)
  expect_identical(nrow(as.data.frame(smaller)), 4L)
})

test_that("summary() shows the call with its long arguments shortened", {
  Y <- paired_sample()
  # the data gone, update() refits from the stored matrix, which its call holds
  fit <- local({
    Y_gone <- Y
    quenmora(data = Y_gone, lambda1 = 0.08, zero = cbind(rep(1, 30), 2))
  })
  refit <- suppressMessages(update(fit))
  expected <- paste("quenmora(S = <a 6 x 6 double matrix>, lambda1 = 0.08,",
                    "pairs = list(c(\"a_1\", \"b_1\", \"c_1\"), c(\"a_2\", \"b_2\", \"c_2\")),",
                    "zero = <a 6 x 6 logical matrix>)")
  expect_identical(quenmora:::short_call(refit$call), expected)
  shown <- utils::capture.output(summary(refit))
  call_lines <- shown[2:(which(shown == "")[1] - 1)]
  expect_identical(paste(trimws(call_lines), collapse = " "), expected)
  held <- quote(quenmora(data = Y, zero = cbind(c("calm_t1", "tense_t1", "upset_t1"),
                                                c("calm_t2", "tense_t2", "upset_t2"))))
  expect_identical(quenmora:::short_call(held), "quenmora(data = Y, zero = cbind(...))")
})

test_that("as_igraph() carries the names, partial correlations, classes and fusion", {
  skip_if_not_installed("igraph")
  Y <- paired_sample()
  fit <- quenmora(data = Y, lambda1 = 0.08, lambda2 = 0.1)
  g <- as_igraph(fit)
  e <- paired_edges(fit)
  expect_false(igraph::is_directed(g))
  expect_identical(igraph::V(g)$name, colnames(Y))
  expect_identical(igraph::V(g)$partner, colnames(Y)[c(4:6, 1:3)])
  expect_identical(igraph::V(g)$fused, seq_len(6) %in%
                     unlist(fused_pairs(fit)[fused_pairs(fit)$class == "vertex", c("row1", "row2")]))
  ends <- igraph::ends(g, igraph::E(g))
  expect_identical(unname(ends), unname(cbind(e$from, e$to)))
  expect_identical(igraph::E(g)$partial_cor, e$partial_cor)
  expect_identical(igraph::E(g)$weight, abs(e$partial_cor))
  expect_identical(igraph::E(g)$class, e$class)
  expect_identical(igraph::E(g)$fused, e$fused)
  expect_true(igraph::identical_graphs(igraph::as.igraph(fit), g))
})

test_that("the exported names clash with no graph package, attached in either order", {
  ours <- getNamespaceExports("quenmora")
  for (pkg in c("igraph", "network", "sna", "tidygraph")) {
    if (!requireNamespace(pkg, quietly = TRUE)) next
    expect_identical(intersect(ours, getNamespaceExports(pkg)), character(0), label = pkg)
  }
  skip_if_not_installed("igraph")
  child <- function(first, second) {
    code <- sprintf(paste(
      "suppressPackageStartupMessages({library(%s); library(%s)})",
      "cf <- conflicts(detail = TRUE)",
      "cat('masked:', intersect(cf[['package:quenmora']], cf[['package:igraph']]), 'end')",
      sep = "; "), first, second)
    out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                   stdout = TRUE, stderr = TRUE,
                   env = sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":"))))
    out[grepl("^masked:", out)]
  }
  expect_identical(child("igraph", "quenmora"), "masked: end")
  expect_identical(child("quenmora", "igraph"), "masked: end")
})
