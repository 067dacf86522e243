# Edge and fused-pair recovery of `truth` by the estimate of `fit`. A true
# fused pair is a restricted pair of equal non-zero entries; a false positive
# fused pair is an estimated fused pair that is not a true one.
recovery_rates <- function(fit, truth) {
  X <- concentration(fit)
  upper <- upper.tri(truth)
  true_edge <- truth[upper] != 0
  found_edge <- adjacency(fit)[upper]
  p <- nrow(truth) / 2
  k <- 1:p
  rc <- which(upper.tri(diag(p)), arr.ind = TRUE)
  r <- rc[, 1]
  c <- rc[, 2]
  first <- cbind(c(k, r, r), c(k, c, p + c))
  second <- cbind(c(p + k, p + r, c), c(p + k, p + c, p + r))
  true_fused <- truth[first] != 0 & truth[first] == truth[second]
  f <- fused_pairs(fit)
  key <- function(m) paste(m[, 1], m[, 2])
  found_fused <- key(first) %in% key(cbind(f$row1, f$col1))
  c(edge_tpr = mean(found_edge[true_edge]), edge_fpr = mean(found_edge[!true_edge]),
    fused_tpr = mean(found_fused[true_fused]), fused_fpr = mean(found_fused[!true_fused]))
}

# N draws of 2p independent standard normals, with group-style column names.
path_data <- function(p, N, seed) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 2 * p), N)
  colnames(Y) <- c(paste0("a", 1:p), paste0("b", 1:p))
  Y
}

ml_covariance <- function(Y) crossprod(sweep(Y, 2, colMeans(Y))) / nrow(Y)

# Closed form of the diagonal of an estimate without edges: for each vertex
# pair, minimise -log a - log b + u1 a + u2 b + lambda2 |a - b| with
# u = diag(S) + lambda1 (lambda2 = 0 when the vertex class is not fused).
empty_graph_diagonal <- function(S, lambda1, lambda2) {
  p <- nrow(S) / 2
  u1 <- diag(S)[1:p] + lambda1
  u2 <- diag(S)[p + 1:p] + lambda1
  fused <- abs(u1 - u2) <= 2 * lambda2
  shift <- lambda2 * sign(u2 - u1)
  c(ifelse(fused, 2 / (u1 + u2), 1 / (u1 + shift)),
    ifelse(fused, 2 / (u1 + u2), 1 / (u2 - shift)))
}

# A fit object around a given estimate, for checking the counts.
fit_of <- function(X, type) {
  structure(list(estimate = X, run = list(eps_primal = 1e-12, converged = TRUE, n_iter = 1L),
                 lambda1 = 0, lambda2 = 1, type = type, p = nrow(X) %/% 2L, scale = 1),
            class = "quenmora")
}

test_that("lambda1_max empties the graph whatever lambda2 and type, and no smaller value does without fusion", {
  Y <- path_data(3, N = 40, seed = 11)
  S <- ml_covariance(Y)
  lambda1_max <- max(abs(S[upper.tri(S)]))
  for (type in c("VIA", "V", "IA", "")) for (diagonal in c(TRUE, FALSE)) {
    # with type "" every lambda2 > 0 is ignored, and the path says so
    path <- withCallingHandlers(
      quenmora_path(data = Y, type = type, n_lambda1 = 2, lambda2 = c(0, 0.01, 0.1, 1),
                    eps_abs = 1e-10, eps_rel = 1e-10, standardize = "none",
                    penalize_diagonal = diagonal),
      quenmora_warning_lambda2_ignored = function(w) invokeRestart("muffleWarning"))
    expect_equal(path$lambda1_max, lambda1_max, tolerance = 1e-14)
    at_max <- which(path$grid$lambda1 == max(path$lambda1))
    expect_identical(path$grid$edges[at_max], rep(0L, 4), label = type)
    for (i in at_max) {
      X <- concentration(path$fits[[i]])
      l2 <- if (grepl("V", type)) path$grid$lambda2[i] else 0
      expect_equal(unname(diag(X)),
                   unname(empty_graph_diagonal(S, if (diagonal) lambda1_max else 0, l2)),
                   tolerance = 1e-7, label = sprintf("type %s, lambda2 %g", type, l2))
    }
  }
  # just below, without fusion, the pair at the maximum enters the graph
  top <- which(abs(S) == lambda1_max & upper.tri(S), arr.ind = TRUE)
  below <- quenmora(S, 0.99 * lambda1_max, 0, eps_abs = 1e-10, eps_rel = 1e-10)
  expect_identical(unname(which(adjacency(below) & upper.tri(S), arr.ind = TRUE)),
                   unname(top))
})

test_that("the default grids run as documented", {
  Y <- path_data(3, N = 60, seed = 2)
  S <- ml_covariance(Y)
  lambda1_max <- max(abs(S[upper.tri(S)]))
  path <- quenmora_path(data = Y, n_lambda1 = 5, n_lambda2 = 3, lambda1_ratio = 0.2,
                        lambda2_ratio = 0.1, standardize = "none")
  expect_equal(path$lambda1, lambda1_max * 0.2^((0:4) / 4), tolerance = 1e-12)
  # the top lambda2 is half the largest difference of restricted partners of S
  p <- 3
  lambda2_max <- max(abs(diag(S)[1:p] - diag(S)[p + 1:p]),
                     abs(S[1:p, 1:p] - S[p + 1:p, p + 1:p]),
                     abs(S[1:p, p + 1:p] - t(S[1:p, p + 1:p]))) / 2
  expect_equal(path$lambda2, lambda2_max * c(0, 0.1, 1), tolerance = 1e-12)
  expect_identical(nrow(path$grid), 15L)
  # lambda1 varies slowest, lambda2 fastest
  expect_identical(path$grid$lambda1, rep(path$lambda1, each = 3))
  expect_identical(path$grid$lambda2, rep(path$lambda2, 5))
  for (i in c(1, 8, 15)) {
    # the path leaves the diagonal (the first 2p paired positions) unpenalised
    expect_identical(unique(path$fits[[i]]$lambda1[-(1:6)]), path$grid$lambda1[i])
    expect_identical(path$fits[[i]]$lambda1[1:6], rep(0, 6))
    expect_identical(path$fits[[i]]$lambda2, path$grid$lambda2[i])
  }
  # a single lambda2 is no fusion; own values are sorted and deduplicated
  expect_identical(quenmora_path(data = Y, n_lambda1 = 2, n_lambda2 = 1)$lambda2, 0)
  own <- quenmora_path(data = Y, lambda1 = c(0.05, 0.2, 0.05), lambda2 = c(0.1, 0))
  expect_identical(own$lambda1, c(0.2, 0.05))
  expect_identical(own$lambda2, c(0, 0.1))
})

test_that("with fewer observations than variables the default grid ends where a variable reaches N - 1 neighbours", {
  set.seed(3)
  Y <- matrix(rnorm(8 * 12), 8, 12)  # N = 8, 2p = 12: the limit is 7
  degree <- function(path) vapply(path$fits, function(f) max(colSums(adjacency(f))), 0)
  full <- quenmora_path(data = Y, max_degree = Inf)
  expect_null(full$stopped)
  expect_length(full$lambda1, 10)
  by_lambda1 <- matrix(degree(full), ncol = length(full$lambda2), byrow = TRUE)
  last <- which(apply(by_lambda1, 1, max) >= 7)[1]
  # the fixture reaches the limit inside the grid
  expect_true(last > 2 && last < 10)

  for (chain in c(TRUE, FALSE)) {
    old <- options(quenmora.newton_chain = chain)
    path <- quenmora_path(data = Y)
    options(old)
    # the grid keeps the values up to the first that reaches the limit for
    # some lambda2, with the fits of the full grid there
    expect_identical(path$lambda1, full$lambda1[seq_len(last)])
    expect_identical(path$stopped, list(lambda1 = full$lambda1[last], reached = last,
                                        of = 10L, degree = 7, default = TRUE,
                                        largest = max(by_lambda1[last, ])))
    expect_identical(path$max_degree, 7)
    kept <- seq_len(last * length(full$lambda2))
    expect_equal(path$fits, full$fits[kept], tolerance = 1e-6)
    expect_identical(path$grid[c("lambda1", "lambda2", "edges", "status")],
                     full$grid[kept, c("lambda1", "lambda2", "edges", "status")])
    expect_identical(path$selected, which.min(path$grid$ebic))
  }
  expect_output(print(path), sprintf(
    "The grid of lambda1 ends at .* \\(%d of 10 values\\), where a variable\\s+has %d\\s+neighbours \\(the limit N - 1 = 7,",
    last, max(by_lambda1[last, ])))
  expect_output(print(summary(path)), "The grid of lambda1 ends at")
  # neighbours are counted with the zero tolerance: with a coarse one the
  # native chain's stop on exact non-zeros comes early, and the chain goes
  # on to the same grid as the per-fit route
  coarse <- quenmora_path(data = Y, tol = 0.05)
  old <- options(quenmora.newton_chain = FALSE)
  coarse_per_fit <- quenmora_path(data = Y, tol = 0.05)
  options(old)
  expect_gt(coarse$stopped$reached, last)
  expect_identical(coarse$stopped, coarse_per_fit$stopped)
  expect_equal(coarse$fits, coarse_per_fit$fits, tolerance = 1e-6)
  # a given grid runs in full unless a limit is asked for; a limit of one's
  # own applies to either grid
  own <- quenmora_path(data = Y, lambda1 = full$lambda1)
  expect_null(own$stopped)
  expect_length(own$fits, 40)
  expect_identical(quenmora_path(data = Y, lambda1 = full$lambda1, max_degree = 7)$lambda1,
                   full$lambda1[seq_len(last)])
  third <- which(apply(by_lambda1, 1, max) >= 3)[1]
  own_limit <- quenmora_path(data = Y, max_degree = 3)
  expect_identical(own_limit$stopped$reached, third)
  expect_false(own_limit$stopped$default)
  expect_output(print(own_limit), "the limit `max_degree` = 3)")
  # with more observations than variables the limit cannot be reached
  expect_null(quenmora_path(data = path_data(3, N = 10, seed = 4))$stopped)
  # a choice at the end of a grid the default limit ended is not sent further
  set.seed(4)
  Z <- matrix(rnorm(10 * 12), 10, 12) + 3 * rnorm(10)
  dense <- quenmora_path(data = Z, gamma = 0)
  expect_identical(dense$selected, nrow(dense$grid))
  for (shown in list(dense, select_fit(dense)))
    expect_output(print(shown), "N - 1 = 9 neighbours, the most that the N observations support: smaller")
})

test_that("the parameter count: one per non-zero distinct entry, one per fused pair", {
  # p = 3: vertex pairs 1 and 2 equal, 3 not; inside pair (1,2)~(4,5) equal;
  # across pair (1,6)~(3,4) unequal; the partner entry (2,5), never fused;
  # inside pair (1,3)~(4,6) with one entry within tol of zero and of the other
  tol <- 1e-3
  X <- diag(c(2, 2, 2, 2, 2, 2.5))
  cells <- rbind(c(1, 2, 0.3), c(4, 5, 0.3), c(1, 6, 0.2), c(3, 4, 0.25), c(2, 5, 0.1),
                 c(1, 3, 1.5e-3), c(4, 6, 0.8e-3))
  X[cells[, 1:2]] <- cells[, 3]
  X[cells[, 2:1]] <- cells[, 3]
  equal_across <- X
  equal_across[3, 4] <- equal_across[4, 3] <- 0.2
  cases <- list(
    # estimate, type, df_off, df, fused vertex / inside / across
    list(X, "VIA", 6 - 1, 4 + 5, c(2, 2, 0)),
    list(X, "", 6, 6 + 6, c(0, 0, 0)),
    list(X, "V", 6, 4 + 6, c(2, 0, 0)),
    list(X, "I", 6 - 1, 6 + 5, c(0, 2, 0)),
    list(equal_across, "A", 6 - 1, 6 + 5, c(0, 0, 1)),
    list(equal_across, "VIA", 6 - 2, 4 + 4, c(2, 2, 1))
  )
  for (case in cases) {
    fit <- fit_of(case[[1]], case[[2]])
    m <- quenmora:::path_measures(fit, diag(6), tol)
    label <- sprintf("type \"%s\"", case[[2]])
    expect_identical(m$edges, 6L, label = label)
    expect_identical(m$df_off, as.integer(case[[3]]), label = label)
    expect_identical(m$df, as.integer(case[[4]]), label = label)
    expect_identical(c(m$fused_vertex, m$fused_inside, m$fused_across),
                     as.integer(case[[5]]), label = label)
    # the fused counts are those of fused_pairs()
    expect_identical(m$fused, nrow(fused_pairs(fit, tol)), label = label)
  }
})

test_that("the criterion is the extended BIC of each fit", {
  Y <- path_data(3, N = 80, seed = 7)
  S <- ml_covariance(Y)
  path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2, gamma = 0.7,
                        standardize = "none")
  N <- nrow(Y)
  for (i in seq_along(path$fits)) {
    fit <- path$fits[[i]]
    X <- concentration(fit)
    e <- paired_edges(fit)
    f <- fused_pairs(fit)
    df_off <- nrow(e) - sum(f$class != "vertex")
    df <- 6 - sum(f$class == "vertex") + df_off
    deviance <- N * (sum(diag(S %*% X)) - log(det(X)))
    row <- path$grid[i, ]
    expect_identical(c(row$edges, row$df_off, row$df), as.integer(c(nrow(e), df_off, df)))
    expect_equal(row$deviance, deviance, tolerance = 1e-10)
    # the extended term counts the edges of the graph, fused or not
    expect_equal(row$ebic, deviance + df * log(N) + 4 * 0.7 * nrow(e) * log(6),
                 tolerance = 1e-10)
  }
  expect_identical(path$selected, which.min(path$grid$ebic))
  selected <- select_fit(path)
  expect_identical(attr(selected, "index"), path$selected)
  attr(selected, "index") <- NULL
  expect_identical(selected$selection$method, "ebic")
  selected$selection <- NULL  # the record of how it was chosen
  expect_identical(selected, path$fits[[path$selected]])
})

test_that("a larger gamma never selects more edges", {
  Y <- path_data(3, N = 60, seed = 3)
  path <- quenmora_path(data = Y, n_lambda1 = 8, n_lambda2 = 3)
  selected_edges <- vapply(c(0, 0.25, 0.5, 1, 2, 8), function(g) {
    path$grid$edges[attr(select_fit(path, gamma = g), "index")]
  }, 0L)
  expect_true(all(diff(selected_edges) <= 0))
  # gamma = the path's own reproduces the stored selection
  expect_identical(attr(select_fit(path, gamma = path$gamma), "index"), path$selected)
  # gamma = 0 is the ordinary BIC
  bic <- path$grid$deviance + path$grid$df * log(nrow(Y))
  expect_identical(attr(select_fit(path, gamma = 0), "index"), which.min(bic))
})

test_that("the path from data equals the path from S with nobs, without touching the inputs", {
  Y <- path_data(3, N = 50, seed = 4)
  Y_before <- Y + 0
  from_data <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2, standardize = "none")
  S <- ml_covariance(Y)
  S_before <- S + 0
  from_S <- quenmora_path(S, nobs = 50, n_lambda1 = 3, n_lambda2 = 2)
  expect_identical(Y, Y_before)
  expect_identical(S, S_before)
  expect_equal(from_S$grid, from_data$grid, tolerance = 1e-10)
  expect_identical(dimnames(concentration(select_fit(from_data))),
                   list(colnames(Y), colnames(Y)))
  expect_identical(vapply(from_data$fits, `[[`, 0L, "nobs"), rep(50L, 6))
  expect_identical(from_S$nobs, 50L)
  # each fit is the fit of quenmora() at its grid point (within the solver's
  # tolerance: the path starts each fit from its neighbour)
  i <- 5
  direct <- quenmora(S, from_S$grid$lambda1[i], from_S$grid$lambda2[i],
                     penalize_diagonal = FALSE)
  expect_equal(concentration(from_S$fits[[i]]), concentration(direct), tolerance = 1e-6)
  expect_identical(from_S$fits[[i]]$call[[1]], as.name("quenmora"))
  # an argument whose name starts with "lambda1" is not taken for a lambda1 matrix
  ratio <- quenmora_path(S, nobs = 50, n_lambda1 = 2, n_lambda2 = 1, lambda1_ratio = 0.5)
  expect_identical(ratio$fits[[2]]$call$lambda1, ratio$grid$lambda1[2])
  expect_equal(concentration(eval(ratio$fits[[2]]$call)), concentration(ratio$fits[[2]]),
               tolerance = 1e-6)
})

test_that("a single warning of the fits reads as one, with its message intact", {
  set.seed(7)
  few <- matrix(rnorm(5 * 6), 5)  # fewer observations than variables
  w <- tryCatch(quenmora_path(data = few, lambda1 = c(0.5, 0), lambda2 = 0),
                quenmora_warning_grouped = function(w) w)
  expect_match(conditionMessage(w), "^1 warning from the 2 fits of the path:")
  expect_match(conditionMessage(w), "the likelihood is unbounded, typically because", fixed = TRUE)
})

test_that("further arguments reach quenmora() at every grid point", {
  Y <- path_data(3, N = 50, seed = 5)
  # (the ADMM: two Newton steps can solve the sparsest grid point)
  path <- suppressWarnings(quenmora_path(data = Y, n_lambda1 = 2, n_lambda2 = 2, max_iter = 2,
                                         eps_abs = 1e-9, algorithm = "accelerated"))
  expect_true(all(!path$grid$converged))
  expect_identical(vapply(path$fits, function(f) f$control$max_iter, 0L), rep(2L, 4))
  expect_identical(vapply(path$fits, function(f) f$control$eps_abs, 0), rep(1e-9, 4))
  expect_output(print(path), "4 of 4 fits did not converge or have no estimate")
  expect_output(print(path), "nothing is selected")
  expect_identical(path$selected, NA_integer_)
  expect_warning(quenmora_path(data = Y, lambda1 = 0.1, lambda2 = 0, max_iter = 2),
                 class = "quenmora_warning_not_converged")
  expect_error(quenmora_path(data = Y, n_lambda1 = 2, max_iter = -1),
               "`max_iter` must be a whole number", class = "quenmora_error_argument")
})

test_that("bad arguments are refused with messages that name them", {
  Y <- path_data(2, N = 30, seed = 1)
  S <- ml_covariance(Y)
  cases <- list(
    list(list(S = S), "`nobs` must be the sample size when `S` is given, not `NULL`."),
    list(list(S = S, nobs = 0), "`nobs` must be a whole number"),
    list(list(S = S, nobs = 2.5), "`nobs` must be a whole number"),
    list(list(data = Y, nobs = 30), "`nobs` must be `NULL` when `data` is given"),
    list(list(S = S, data = Y), "`S` must be missing when `data` is given"),
    list(list(S = "S", nobs = 30), "`S` must be a numeric matrix"),
    list(list(data = Y[, 1:3]), "`data` must be a matrix with an even number 2p of columns"),
    list(list(data = Y, gamma = -1), "`gamma` must be a non-negative finite number, not `-1`."),
    list(list(data = Y, lambda1 = -0.1), "`lambda1` must be non-negative and finite"),
    list(list(data = Y, lambda1 = "a"), "`lambda1` must be `NULL` or a vector of non-negative numbers"),
    list(list(data = Y, lambda1 = numeric(0)), "`lambda1` must be `NULL` or a vector"),
    list(list(data = Y, lambda2 = c(0, NA)), "`lambda2` must be non-negative and finite"),
    list(list(data = Y, lambda2 = diag(2)), "`lambda2` must be `NULL` or a vector"),
    list(list(data = Y, n_lambda1 = 0), "`n_lambda1` must be a whole number"),
    list(list(data = Y, n_lambda2 = NA), "`n_lambda2` must be a whole number"),
    list(list(data = Y, lambda1_ratio = 0), "`lambda1_ratio` must be a number in (0, 1], not `0`."),
    list(list(data = Y, lambda1_ratio = 1.5), "`lambda1_ratio` must be a number in (0, 1]"),
    list(list(data = Y, lambda2_ratio = -1), "`lambda2_ratio` must be a number in (0, 1]"),
    list(list(data = Y, type = "X"), "`type` must be a string made only of the letters"),
    list(list(data = Y, tol = -1), "`tol` must be a non-negative finite number"),
    list(list(data = Y, foo = 1), "`...` must be arguments of quenmora() among `rho1`"),
    list(list(S = diag(4), nobs = 10), "`lambda1` must be given when `S` is diagonal"),
    list(list(data = Y, max_degree = 0), "`max_degree` must be `NULL`, a whole number of at least 1"),
    list(list(data = Y, max_degree = 2.5), "`max_degree` must be `NULL`, a whole number"),
    list(list(data = Y, max_degree = NA), "`max_degree` must be `NULL`, a whole number")
  )
  for (case in cases) {
    expect_error(do.call(quenmora_path, case[[1]]), case[[2]], fixed = TRUE,
                 class = "quenmora_error_argument")
  }
  expect_error(quenmora_path(), "Give either `S` or `data`.", fixed = TRUE)
  # an argument beyond the named ones lands in `...`
  expect_error(quenmora_path(S, NULL, NULL, "VIA", NULL, 30, 2, 2, 0.1, 0.1, 0.5, NULL, 5),
               "`...` must be named arguments of quenmora(), not an unnamed argument.",
               fixed = TRUE, class = "quenmora_error_argument")
  expect_error(select_fit(list()),
               "`object` must be a \"quenmora_path\" or a \"quenmora_selection\" object, not a list",
               fixed = TRUE, class = "quenmora_error_argument")
  path <- quenmora_path(data = Y, n_lambda1 = 2, n_lambda2 = 1)
  expect_error(select_fit(path, gamma = "a"), "`gamma` must be a non-negative finite number")
  # a diagonal S with own lambda1 values is fine; its partners are equal, so
  # every lambda2 gives the same fit and the default lambda2 grid is 0 alone
  expect_identical(quenmora_path(diag(4), lambda1 = 0.1, nobs = 10)$grid$edges, 0L)
})

test_that("print and summary describe the path and mark the selection", {
  Y <- path_data(3, N = 60, seed = 6)
  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  expect_output(out <- print(path), "Selected by eBIC \\(gamma = 0.5, N = 60\\)")
  expect_identical(out, path)
  s <- summary(path)
  expect_s3_class(s, "summary.quenmora_path")
  printed <- capture.output(print(s))
  marked <- grep("^\\*", printed)
  expect_length(marked, 1)
  # the marked line is the selected row of the table (after the header lines)
  header <- grep("lambda1 lambda2", printed)
  expect_identical(marked - header, path$selected)
  # a console too narrow for the table: every block keeps the mark of its row
  old <- options(width = 40)
  narrow <- capture.output(print(s))
  options(old)
  table <- narrow[-seq_len(grep("^p = ", narrow))][-1]
  blocks <- length(table) / (nrow(path$grid) + 1)
  expect_gt(blocks, 1)
  expect_equal(grep("^\\*", table), (seq_len(blocks) - 1) * (nrow(path$grid) + 1) +
                     1L + path$selected)
})

test_that("progress is reported per fit when asked, and nothing otherwise", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  Y <- path_data(2, N = 40, seed = 8)
  steps <- 0
  counter <- progressr::make_progression_handler("count", reporter = list(
    update = function(config, state, progression, ...) steps <<- state$step
  ))
  progressr::with_progress(quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2),
                           handlers = counter)
  expect_equal(steps, 6)
  expect_silent(quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2))
})

test_that("a parallel plan gives exactly the sequential result, with progress from the workers", {
  skip_on_cran()
  skip_if_not_installed("future")
  Y <- path_data(3, N = 60, seed = 10)
  sequential <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2, type = "VI")
  # multisession workers start with the library paths of this session
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- 0
  counter <- progressr::make_progression_handler("count", reporter = list(
    update = function(config, state, progression, ...) steps <<- state$step
  ))
  expect_no_warning(progressr::with_progress(
    parallel <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2, type = "VI"),
    handlers = counter
  ))
  expect_same_as_sequential(parallel, sequential)
  expect_equal(steps, 8)
})

test_that("the selected model recovers a known paired graph", {
  # Over seeds 1 to 60 at N = 400 (checked offline) the rates ranged over:
  # edge TPR 0.89 to 1 (mean 0.97), edge FPR 0.06 to 0.33 (mean 0.17),
  # fused TPR 0.93 to 1 (mean 0.99), fused FPR 0.06 to 0.37 (mean 0.20).
  truth <- paired_truth()
  set.seed(2026)
  N <- 400
  Y <- matrix(rnorm(N * 16), N) %*% chol(solve(truth))
  fit <- select_fit(quenmora_path(data = Y))
  rates <- recovery_rates(fit, truth)
  expect_gte(rates[["edge_tpr"]], 0.85)
  expect_lte(rates[["edge_fpr"]], 0.4)
  expect_gte(rates[["fused_tpr"]], 0.85)
  expect_lte(rates[["fused_fpr"]], 0.45)
})
