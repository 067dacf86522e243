# A fit object around a given estimate.
fit_around <- function(X, type = "VIA") {
  structure(list(estimate = X, run = list(eps_primal = 1e-12, converged = TRUE, n_iter = 1L),
                 lambda1 = 0.1, lambda2 = 0.1, type = type, p = nrow(X) %/% 2L, scale = 1),
            class = "quenmora")
}

# A symmetric p = 3 estimate: diagonal `diagonal` and the upper entries
# given by the rows (i, j, value) of `cells`, mirrored.
estimate_with <- function(cells, diagonal = c(2, 2, 2, 2, 2, 2.5)) {
  X <- diag(diagonal)
  X[cells[, 1:2]] <- cells[, 3]
  X[cells[, 2:1]] <- cells[, 3]
  X
}

# Draws on a null device and returns what the plot method returns.
drawn <- function(x, ...) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(x, ...)
}

test_that("the graph puts partners level, groups facing, and marks sign, strength and fusion", {
  # p = 3: vertex pairs 1 and 2 equal, 3 not; inside pair (1,2)~(4,5) fused;
  # across pair (1,6)~(3,4) fused; (2,3) in the first group only; the partner
  # edge (2,5), never fused
  X <- estimate_with(rbind(c(1, 2, 0.3), c(4, 5, 0.3), c(1, 6, 0.2), c(3, 4, 0.2),
                           c(2, 3, -0.1), c(2, 5, 0.1)))
  names <- c("x1", "x2", "x3", "y1", "y2", "y3")
  dimnames(X) <- list(names, names)
  out <- drawn(fit_around(X))

  v <- out$vertices
  expect_identical(v$label, names)
  expect_identical(v$y[1:3], v$y[4:6])
  expect_true(all(v$x[1:3] < v$x[4:6]))
  expect_true(all(diff(v$y[1:3]) < 0))  # variable 1 at the top
  expect_identical(v$fused, c(TRUE, TRUE, FALSE, TRUE, TRUE, FALSE))

  e <- out$edges
  key <- paste(e$i, e$j)
  expect_setequal(key, c("1 2", "4 5", "1 6", "3 4", "2 3", "2 5"))
  expect_identical(e$fused, key %in% c("1 2", "4 5", "1 6", "3 4"))
  # the edge 2 -- 5 joins partners: solid in a light shade, the unfused edge dashed
  expect_identical(e$kind, ifelse(key == "2 5", "partner",
                                  ifelse(key %in% c("1 6", "3 4"), "across", "inside")))
  expect_identical(e$lty, ifelse(e$fused | key == "2 5", 1L, 2L))
  # a positive entry is a negative partial correlation, and the reverse
  partner <- key == "2 5"
  expect_identical(e$col[!partner], ifelse(key == "2 3", "#2166ac", "#d6604d")[!partner])
  base <- grDevices::col2rgb("#d6604d")
  light <- grDevices::col2rgb(e$col[partner])
  expect_true(all(light > base & light < 255))
  strength <- abs(e$partial_cor)
  expect_identical(order(e$lwd), order(strength))
  expect_equal(max(e$lwd) / min(e$lwd), (0.6 + 4.4) / (0.6 + 4.4 * min(strength) / max(strength)))

  # own colours by name or position
  own <- drawn(fit_around(X, type = ""), col = c(negative = "black", positive = "red"))
  expect_false(any(own$vertices$fused) || any(own$edges$fused))
  plain <- own$edges$kind != "partner"
  expect_identical(own$edges$col[plain], ifelse(own$edges$partial_cor > 0, "red", "black")[plain])
  expect_identical(drawn(fit_around(X), col = c("red", "black"))$edges$col, own$edges$col)

  # only the strongest edges, or those above a threshold
  top2 <- drawn(fit_around(X), top = 2)
  expect_identical(nrow(top2$edges), 2L)
  expect_identical(top2$n_edges, 6L)
  expect_setequal(paste(top2$edges$i, top2$edges$j), c("1 2", "4 5"))
  above <- drawn(fit_around(X), threshold = 0.09)
  expect_true(all(abs(above$edges$partial_cor) >= 0.09))
  expect_identical(nrow(above$edges), sum(abs(out$edges$partial_cor) >= 0.09))
  expect_identical(nrow(drawn(fit_around(X), top = 0)$edges), 0L)
})

test_that("plots of real fits and paths draw, restore the graphical state and return", {
  set.seed(3)
  Y <- matrix(rnorm(150 * 8), 150)
  fit <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.05)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  mar <- graphics::par("mar")
  out <- plot(fit, legend = FALSE, cex = 0.8, main = "")
  expect_identical(graphics::par("mar"), mar)
  expect_identical(out$vertices$label, as.character(1:8))
  expect_identical(out$edges[names(paired_edges(fit))], paired_edges(fit))
  # the title gives the weight of the edges, also when the diagonal is unpenalised
  free_diagonal <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.05, penalize_diagonal = FALSE)
  expect_match(plot(free_diagonal)$main, "^lambda1 = 0.05, lambda2 = 0.05,")
  # an empty graph
  empty <- plot(quenmora(data = Y, lambda1 = 10))
  expect_identical(nrow(empty$edges), 0L)

  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  expect_identical(plot(path), path)
  expect_identical(plot(path, what = "sparsity"), path)
  expect_identical(plot(quenmora_path(data = Y, lambda1 = 0.1, lambda2 = 0)),
                   quenmora_path(data = Y, lambda1 = 0.1, lambda2 = 0))
  expect_error(plot(path, col = "red"), "`col` must be `NULL` or 2 colours")
})

test_that("bad plot arguments are refused with messages that name them", {
  set.seed(4)
  fit <- quenmora(data = matrix(rnorm(60 * 4), 60), lambda1 = 0.1)
  cases <- list(
    list(list(col = "red"), "`col` must be two colours, for positive and negative partial"),
    list(list(col = c("red", "no such colour")), "`col` must be two colours"),
    list(list(legend = NA), "`legend` must be `TRUE` or `FALSE`"),
    list(list(cex = 0), "`cex` must be a number between 0.01 and 100"),
    list(list(tol = -1), "`tol` must be a non-negative finite number"),
    list(list(top = -1), "`top` must be `NULL` or a whole number of edges"),
    list(list(top = 1.5), "`top` must be `NULL` or a whole number of edges"),
    list(list(threshold = 2), "`threshold` must be a number in [0, 1]"),
    list(list(shape = "circle"), "`...` must be empty (no further arguments are used), not `shape`"),
    list(list(classes = "partners"), "`classes` must be one or more of \"inside\", \"across\", \"partner\""),
    list(list(classes = character(0)), "`classes` must be one or more of"),
    list(list(classes = NA_character_), "`classes` must be one or more of"),
    list(list(layout = "grid"), "`layout` must be one of \"paired\", \"spring\", \"circle\", or a 4 x 2 numeric matrix of finite coordinates, not the string \"grid\""),
    list(list(layout = matrix(0, 5, 2)), "not a 5 x 2 double matrix"),
    list(list(layout = matrix(c(1:7, NA), 4, 2)), "`layout` must be one of"),
    list(list(main = 1), "`main` must be `NULL` or a string")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  refused <- function(object, case) {
    error <- tryCatch(do.call(plot, c(list(object), case[[1]])), error = function(e) e)
    expect_s3_class(error, "error")
    expect_match(conditionMessage(error), case[[2]], fixed = TRUE)
  }
  for (case in cases) refused(fit, case)
  path <- quenmora_path(data = matrix(rnorm(60 * 4), 60), n_lambda1 = 2, n_lambda2 = 1)
  path_cases <- list(
    list(list(what = "edges"), "`what` must be one of \"criterion\", \"sparsity\""),
    list(list(type = "l"), "`...` must be empty (no further arguments are used), not `type`")
  )
  for (case in path_cases) refused(path, case)
})

test_that("classes choose the kinds of edge drawn, before top and threshold", {
  # p = 3 with edges of every kind: inside 1-2, 4-5, 2-3; across 1-6, 3-4;
  # partner 2-5
  X <- estimate_with(rbind(c(1, 2, 0.3), c(4, 5, 0.3), c(1, 6, 0.2), c(3, 4, 0.2),
                           c(2, 3, -0.1), c(2, 5, 0.4)))
  fit <- fit_around(X)
  all_edges <- paired_edges(fit)
  # the kind of each edge from its ends alone
  p <- 3
  kind <- ifelse(all_edges$j == all_edges$i + p, "partner",
                 ifelse((all_edges$i <= p) == (all_edges$j <= p), "inside", "across"))
  cases <- list(c("inside", "across", "partner"), c("inside", "across"), "partner",
                "inside", c("across", "partner"), c("partner", "inside", "inside"))
  for (classes in cases) {
    out <- drawn(fit, classes = classes)
    expected <- all_edges[kind %in% classes, ]
    expect_identical(paste(out$edges$i, out$edges$j), paste(expected$i, expected$j))
    expect_identical(out$n_edges, 6L)
    expect_setequal(out$classes, classes)
  }
  # the default draws everything and says nothing about classes
  everything <- drawn(fit)
  expect_identical(nrow(everything$edges), 6L)
  expect_no_match(everything$main, "drawn|strongest")

  # top and threshold keep the strongest of the chosen classes
  network <- drawn(fit, classes = c("inside", "across"), top = 2)
  expect_setequal(paste(network$edges$i, network$edges$j), c("1 2", "4 5"))
  expect_match(network$main, "2 strongest of 5 inside and across edges; not drawn: 1 partner edge",
               fixed = TRUE)
  above <- drawn(fit, classes = "across", threshold = 0.05)
  expect_identical(nrow(above$edges), sum(kind == "across" & abs(all_edges$partial_cor) >= 0.05))
  expect_match(drawn(fit, classes = "inside")$main,
               "3 inside edges; not drawn: 2 across and 1 partner edges", fixed = TRUE)
  expect_match(drawn(fit, top = 1)$main, "\n1 strongest of 6 edges$")
  # widths are relative to the strongest edge drawn
  expect_identical(max(network$edges$lwd), 5)
})

test_that("layouts give 2p x 2 coordinates, reproducibly and without touching the random stream", {
  skip_if_not_installed("igraph")
  set.seed(5)
  Y <- matrix(rnorm(120 * 8), 120)
  Y[, 5:8] <- Y[, 5:8] + Y[, 1:4]
  Y[, 2] <- Y[, 2] + Y[, 1]
  fit <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.02)
  p <- 4
  for (layout in c("paired", "spring", "circle")) {
    set.seed(11)
    before <- .Random.seed
    out <- drawn(fit, layout = layout)
    expect_identical(.Random.seed, before)
    expect_true(is.numeric(out$layout) && identical(dim(out$layout), c(8L, 2L)))
    expect_true(all(is.finite(out$layout)))
    expect_identical(out$vertices$x, out$layout[, 1])
    expect_identical(out$vertices$y, out$layout[, 2])
    expect_identical(drawn(fit, layout = layout)$layout, out$layout)
  }
  # the random stream is left alone also when it was never started
  had <- exists(".Random.seed", globalenv())
  saved <- if (had) get(".Random.seed", globalenv())
  rm(".Random.seed", envir = globalenv())
  drawn(fit, layout = "spring")
  expect_false(exists(".Random.seed", globalenv()))
  if (had) assign(".Random.seed", saved, globalenv())

  # the circle: first group on the left, partners level, variable 1 at the top
  circle <- drawn(fit, layout = "circle")$layout
  expect_true(all(circle[1:p, 1] < 0 & circle[p + 1:p, 1] > 0))
  expect_equal(circle[1:p, 2], circle[p + 1:p, 2])
  expect_true(all(diff(circle[1:p, 2]) < 0))
  expect_equal(sqrt(rowSums(circle^2)), rep(1, 2 * p))
  # the spring layout draws vertices joined by strong edges closer than others
  spring <- drawn(fit, layout = "spring", classes = c("inside", "partner"))$layout
  distance <- as.matrix(stats::dist(spring))
  expect_lt(distance[1, 5], stats::median(distance[upper.tri(distance)]))
  # coordinates of one's own, as given; every edge drawn straight
  own <- cbind(c(1:4, 1:4), rep(c(0, 3), each = 4))
  out <- drawn(fit, layout = own)
  expect_identical(out$layout, own + 0)
  expect_identical(nrow(out$edges), nrow(paired_edges(fit)))

  error <- tryCatch(quenmora:::require_igraph("circle", quote(plot(fit)), available = FALSE),
                    error = function(e) e)
  expect_s3_class(error, "quenmora_error_missing_package")
  expect_identical(error$argument, "layout")
  expect_match(conditionMessage(error), "`layout = \"circle\"` needs the igraph package")
})

test_that("the title names the selection, the input and what is drawn", {
  set.seed(6)
  Y <- matrix(rnorm(80 * 6), 80)
  Y[, 4:6] <- Y[, 4:6] + Y[, 1:3]
  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  titles <- list(
    list(select_fit(path), c("^Selected by eBIC \\(gamma = 0.5\\)\n",
                              "\nInput: Pearson covariances, standardised per pair\nlambda1 = ")),
    list(select_fit(path, gamma = 0), "^Selected by eBIC \\(gamma = 0\\)\n"),
    list(select_fit(path, "cv", folds = 3, seed = 1), "^Selected by 3-fold CV \\(one-SE rule\\)\n"),
    list(select_fit(cv_select(path, folds = 2, one_se = FALSE, seed = 1)),
         "^Selected by 2-fold CV\n"),
    list(select_fit(path, "stars", n_subsamples = 3, seed = 1),
         "^Selected by StARS \\(3 subsamples, threshold 0.05\\)\n"),
    list(select_fit(quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 1, cor = "npn")),
         "\nInput: normal scores \\(npn\\)\n"),
    list(select_fit(quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 1, cor = "kendall")),
         "\nInput: Kendall correlations \\(bridged\\)\n"),
    list(quenmora(data = Y, lambda1 = 0.1, standardize = "variable"),
         "^lambda1 = 0.1, .*\nInput: Pearson correlations$"),
    list(quenmora(S = stats::cov(Y), lambda1 = 0.1),
         "\nInput: the covariance matrix given as S$")
  )
  for (case in titles) {
    main <- drawn(case[[1]], legend = FALSE)$main
    for (pattern in case[[2]]) expect_match(main, pattern)
  }
  # a title of one's own, lines and all
  expect_identical(drawn(select_fit(path), main = "Graph\nsecond line")$main, "Graph\nsecond line")
})

test_that("the edge-test plot marks exactly the rows that survive the adjustment", {
  set.seed(8)
  Y <- matrix(rnorm(200 * 8), 200)
  Y[, 5] <- Y[, 5] + 0.5 * Y[, 1]
  Y[, 2] <- Y[, 2] + 0.25 * Y[, 6]
  fit <- quenmora(data = Y, lambda1 = 0.1, penalize_diagonal = FALSE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (level in c(0.95, 0.8)) {
    tests <- edge_tests(fit, level = level)
    n <- nrow(tests)
    all_rows <- plot(tests, top = n)
    # some rows survive and some do not, so the check below means something
    expect_true(any(all_rows$marked) && !all(all_rows$marked))
    expect_identical(all_rows$marked, all_rows$p_bh <= 1 - level)
    expect_false(is.unsorted(all_rows$p_bh))
    survivors <- sum(tests$p_bh <= 1 - level)
    expect_match(attr(all_rows, "main"),
                 sprintf("\n%d of the %d rows survive BH adjustment \\(p <= %g\\); %d rows drawn$",
                         survivors, n, 1 - level, n))
    holm <- plot(tests, top = n, adjust = "holm")
    expect_identical(holm$marked, holm$p_holm <= 1 - level)
    # the simultaneous interval excludes zero when the Bonferroni p-value is small enough
    excludes <- holm$simultaneous_lower > 0 | holm$simultaneous_upper < 0
    expect_identical(excludes, pmin(1, n * holm$p_value) <= 1 - level)
    expect_equal((holm$simultaneous_upper - holm$debiased) / holm$se,
                 rep(stats::qnorm(1 - (1 - level) / (2 * n)), n))
  }
  top <- plot(edge_tests(fit), top = 4)
  expect_identical(nrow(top), 4L)
  none <- plot(edge_tests(fit, what = "difference"), top = 3)
  expect_match(attr(none, "main"), "\nNone of the 16 rows survives BH adjustment")
  expect_error(plot(edge_tests(fit), adjust = "bonferroni"), "`adjust` must be one of")
  expect_error(plot(edge_tests(fit), simultaneous = NA), "`simultaneous` must be `TRUE` or `FALSE`")
})
