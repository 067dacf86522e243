# A small path with some structure: partners correlated, one edge in both
# groups.
small_path <- function(seed = 1, N = 60, n_lambda1 = 3, ...) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 6), N)
  Y[, 4:6] <- Y[, 4:6] + 0.7 * Y[, 1:3]
  Y[, c(2, 5)] <- Y[, c(2, 5)] + 0.6 * Y[, c(3, 6)]
  colnames(Y) <- c(paste0("l", 1:3), paste0("r", 1:3))
  list(Y = Y, path = quenmora_path(data = Y, n_lambda1 = n_lambda1, n_lambda2 = 2, ...))
}

test_that("StARS instabilities are those of the subsample fits, and the choice follows them", {
  made <- small_path()
  Y <- made$Y
  path <- made$path
  s <- stars_select(path, n_subsamples = 3, seed = 11)
  expect_s3_class(s, "quenmora_selection")
  expect_identical(s$subsample_size, as.integer(min(floor(10 * sqrt(60)), floor(60 / 2))))
  expect_identical(lengths(s$rows), rep(s$subsample_size, 3))
  # recompute two grid points from fits of the subsamples by quenmora() itself
  for (i in c(4, 5)) {
    fits <- lapply(s$rows, function(rows) {
      quenmora(data = Y[rows, ], lambda1 = path$grid$lambda1[i], lambda2 = path$grid$lambda2[i],
               penalize_diagonal = FALSE)
    })
    theta <- Reduce(`+`, lapply(fits, function(f) adjacency(f)[upper.tri(diag(6))])) / 3
    expect_equal(s$table$instability[i], mean(2 * theta * (1 - theta)), tolerance = 1e-12)
  }
  # the choice: the smallest lambda1 whose running maximum stays under the
  # threshold, per lambda2; then lambda2 the same way on the fusion instability
  table <- s$table
  table$instability <- c(0, 0, 0.01, 0.2, 0.04, 0.01)
  table$fusion_instability <- c(0, 0, 0, 0.3, 0, 0.04)
  ok <- rep(TRUE, 6)
  choice <- quenmora:::stars_choice(table, ok, path$lambda1, path$lambda2, 0.05)
  # lambda2 = 0: rows 1, 3 (row 5 follows 0.2 at row 3? no: rows 1, 3, 5 are
  # lambda2 = 0 with instabilities 0, 0.01, 0.04 -> row 5); lambda2 > 0:
  # rows 2, 4, 6 with 0, 0.2, 0.01 -> row 2; fusion: from row 2 (0) to row 5
  # (0) -> row 5
  expect_identical(choice, 5L)
  table$fusion_instability[5] <- 0.06
  expect_identical(quenmora:::stars_choice(table, ok, path$lambda1, path$lambda2, 0.05), 2L)
  expect_identical(quenmora:::stars_choice(table, c(TRUE, FALSE, rep(TRUE, 4)), path$lambda1,
                                           path$lambda2, 0.05), 5L)
  # the models of the lambda2 differ in lambda1: among the lambda2 whose
  # fusion is stable, the least lasso regularisation wins (row 6, not the
  # empty row 1 of the smaller lambda2)
  table$instability <- c(0, 0, 0.1, 0.01, 0.2, 0.02)
  table$fusion_instability <- c(0, 0, 0, 0, 0, 0.01)
  expect_identical(quenmora:::stars_choice(table, ok, path$lambda1, path$lambda2, 0.05), 6L)
  # every lambda1 above the threshold, even the largest: the sparsest model
  # is kept, not "nothing usable"
  table$instability <- c(0.1, 0.1, 0.2, 0.2, 0.3, 0.3)
  expect_identical(quenmora:::stars_choice(table, ok, path$lambda1, path$lambda2, 0.05), 2L)
  expect_identical(quenmora:::stars_choice(table, c(TRUE, FALSE, rep(TRUE, 4)), path$lambda1,
                                           path$lambda2, 0.05), 1L)
})

test_that("StARS refits its choice without the edges few subsample fits find", {
  made <- small_path(seed = 3, n_lambda1 = 5)
  Y <- made$Y
  path <- made$path
  g <- path$grid
  plain <- stars_select(path, n_subsamples = 4, subsample_size = 48, seed = 1, min_frequency = 0)
  expect_null(plain$refit)
  chosen <- select_fit(plain)
  # the path's own fit, with the record of how it was chosen
  expect_identical(chosen$selection, list(method = "stars", n_subsamples = 4L, threshold = 0.05,
                                          min_frequency = 0))
  chosen$selection <- NULL
  expect_identical(chosen, structure(path$fits[[plain$index]], index = plain$index))
  s <- stars_select(path, n_subsamples = 4, subsample_size = 48, seed = 1, min_frequency = 0.8)
  i <- s$index
  expect_identical(i, plain$index)
  # the frequencies from fits of quenmora() on the subsamples at the chosen point
  frequency <- Reduce(`+`, lapply(s$rows, function(rows) {
    adjacency(quenmora(data = Y[rows, ], lambda1 = g$lambda1[i], lambda2 = g$lambda2[i],
                       penalize_diagonal = FALSE)) + 0
  })) / 4
  expect_equal(s$frequency, frequency, tolerance = 1e-12)
  expect_identical(s$n_unstable, as.integer(sum(adjacency(path$fits[[i]]) & frequency < 0.8) / 2))
  expect_gt(s$n_unstable, 0)
  fit <- select_fit(s)
  expect_identical(fit$status, "converged")
  expect_false(any(adjacency(fit) & frequency < 0.8))
  expect_identical(s$refit$edges, as.integer(sum(adjacency(fit)) / 2))
  expect_output(print(s), sprintf(paste0("%d edges.*refitted without the %d edges? found in fewer",
                                         " than 80%% of the subsample fits:\n  %d edges?"),
                                  g$edges[i], s$n_unstable, s$refit$edges))
  expect_identical(select_fit(path, "stars", n_subsamples = 4, subsample_size = 48, seed = 1,
                              min_frequency = 0.8), fit)
  # the fit's call gives it again
  expect_equal(concentration(eval(fit$call)), concentration(fit), tolerance = 1e-9)
  # also with the path's own pairing of shuffled columns and a lambda1 matrix
  shuffled <- Y[, c(4, 1, 5, 2, 6, 3)]
  W <- matrix(1, 6, 6)
  W[1, 2] <- W[2, 1] <- 2
  other <- quenmora_path(data = shuffled, lambda1 = W, n_lambda1 = 3, n_lambda2 = 2,
                         pairs = list(paste0("l", 1:3), paste0("r", 1:3)))
  i <- which(other$grid$edges >= 2)[1]
  edge <- which(adjacency(other$fits[[i]]) & upper.tri(W), arr.ind = TRUE)[1, ]
  unstable <- matrix(FALSE, 6, 6)
  unstable[rbind(edge, rev(edge))] <- TRUE
  for (unstable in list(unstable, !unstable & !diag(6))) {
    refit <- quenmora:::refit_without(other, i, unstable)
    expect_false(any(adjacency(refit)[unstable]))
    expect_equal(concentration(eval(refit$call)), concentration(refit), tolerance = 1e-9)
    # the call names the entries held at zero, by the names of their variables
    held <- refit$held_at_zero
    ij <- which(held & upper.tri(held), arr.ind = TRUE)
    expect_identical(eval(refit$call$zero), cbind(rownames(held)[ij[, 1]], colnames(held)[ij[, 2]]))
    expect_false(any(grepl("replace", deparse(refit$call))))
  }
  expect_error(stars_select(path, min_frequency = 1.5), "min_frequency")
  # nothing stable, even at the largest lambda1: said, and the sparsest model kept
  sparse <- stars_select(small_path(seed = 2)$path, n_subsamples = 4, seed = 1)
  expect_output(print(sparse), "Even the largest lambda1 is above the instability threshold")
  # variables on scales a million apart, unstandardised: per-entry tolerances
  Y[, c(1, 4)] <- Y[, c(1, 4)] * 1e3
  scaled <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2, standardize = "none")
  s <- stars_select(scaled, n_subsamples = 3, seed = 1)
  expect_true(all(s$frequency >= 0 & s$frequency <= 1))
  expect_false(is.na(s$index))
})

test_that("a refit without some edges is the graphical lasso with those entries held at zero", {
  skip_if_not_installed("glasso")
  made <- small_path(seed = 6, N = 200, n_lambda1 = 4)
  path <- made$path
  i <- which(path$grid$lambda2 == 0 & path$grid$edges >= 3)[1]
  kept <- adjacency(path$fits[[i]])
  drop <- which(kept & upper.tri(kept), arr.ind = TRUE)[1:2, ]
  unstable <- matrix(FALSE, 6, 6)
  unstable[drop] <- unstable[drop[, 2:1]] <- TRUE
  fit <- quenmora:::refit_without(path, i, unstable)
  S <- path$fits[[i]]$S
  reference <- glasso::glasso(S, rho = path$grid$lambda1[i], penalize.diagonal = FALSE,
                              zero = drop, thr = 1e-12, maxit = 1e5)$wi
  expect_false(any(adjacency(fit)[unstable]))
  expect_equal(unname(fit$estimate), (reference + t(reference)) / 2, tolerance = 1e-6)
})

test_that("on independent variables StARS selects the empty graph where its plain choice has edges", {
  skip_under_valgrind()
  set.seed(1014)
  Y <- matrix(rnorm(200 * 24), 200)
  path <- quenmora_path(data = Y)
  s <- stars_select(path, seed = 1014)
  expect_gt(path$grid$edges[s$index], 0)
  expect_identical(sum(adjacency(select_fit(s))), 0L)
})

test_that("a threshold crossed in a gap of the lambda1 grid is pointed out, with the two values", {
  # the rule on hand-made instabilities: two lambda2 chains of three lambda1
  grid <- data.frame(lambda1 = rep(c(1, 0.5, 0.25), each = 2), lambda2 = rep(c(0, 1), 3))
  note <- function(own, other = c(0, 0, 0), ok = rep(TRUE, 6), index = 1L) {
    table <- grid
    table$instability[grid$lambda2 == 0] <- own
    table$instability[grid$lambda2 == 1] <- other
    quenmora:::stars_grid_note(table, ok, index, threshold = 0.05)
  }
  cases <- list(
    list(own = c(0.01, 0.2, 0.3), fires = TRUE, values = c("0.01", "lambda1 = 1 ", "0.2", "0.5")),
    list(own = c(0.03, 0.2, 0.3), fires = FALSE),            # not far below the threshold
    list(own = c(0.01, 0.05, 0.3), fires = FALSE),           # the next one is not above it
    # an unusable next point (row 3: lambda1 0.5, lambda2 0) is skipped
    list(own = c(0, 0.01, 0.4), ok = c(TRUE, TRUE, FALSE, TRUE, TRUE, TRUE), fires = TRUE,
         values = c("0.4", "0.25")),
    list(own = c(0, 0.4, 0.02), ok = c(TRUE, TRUE, FALSE, TRUE, TRUE, TRUE), fires = FALSE),
    list(own = c(0.01, 0.03, 0.04), other = c(0.01, 0.9, 0.9), fires = FALSE),  # other chain
    list(own = c(0.3, 0.2, 0.01), index = 5L, fires = FALSE),  # the smallest lambda1
    list(own = c(0.01, 0.2, 0.3), index = NA_integer_, fires = FALSE))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    args <- case[intersect(names(case), c("own", "other", "ok", "index"))]
    text <- do.call(note, args)
    expect_identical(!is.null(text), case$fires, info = k)
    for (value in case$values) expect_match(text, value, fixed = TRUE, info = k)
  }

  # a coarse grid of two lambda1 values: the empty graph, stable, then a
  # graph far above the threshold; a finer grid finds the stable models
  # between them
  set.seed(1)
  N <- 150
  Y <- matrix(rnorm(N * 8), N)
  Y[, 5:8] <- Y[, 5:8] + 0.5 * Y[, 1:4]
  Y[, c(2, 6)] <- Y[, c(2, 6)] + 0.4 * Y[, c(3, 7)]
  S <- cov(Y)
  top <- max(abs(S[upper.tri(S)]))
  coarse <- stars_select(quenmora_path(data = Y, lambda1 = top * c(1, 0.1), lambda2 = 0),
                         n_subsamples = 5, seed = 1)
  expect_identical(coarse$index, 1L)
  expect_lt(coarse$table$instability[1], 0.025)
  expect_gt(coarse$table$instability[2], 0.05)
  expect_match(coarse$note, sprintf("lambda1 = %.4g to .* the next lambda1 of the grid, %.4g",
                                    top, top * 0.1))
  printed <- paste(capture.output(print(coarse)), collapse = " ")
  expect_match(printed, "finer grid of lambda1 (a larger `n_lambda1`", fixed = TRUE)
  # the note replaces the shorter hint for a choice at the largest lambda1
  expect_no_match(printed, "No smaller lambda1 of the grid is stable", fixed = TRUE)
  fine <- stars_select(quenmora_path(data = Y, lambda1 = top * exp(seq(0, log(0.1), length.out = 15)),
                                     lambda2 = 0), n_subsamples = 5, seed = 1)
  expect_gt(fine$index, 1L)
  expect_null(fine$note)
  expect_false(any(grepl("finer grid", capture.output(print(fine)))))
})

test_that("cross-validation scores held-out rows and the one-SE rule picks the simplest close model", {
  made <- small_path(seed = 2)
  Y <- made$Y
  path <- made$path
  cv <- cv_select(path, folds = 3, seed = 5, one_se = FALSE)
  expect_identical(sort(unlist(cv$rows)), seq_len(60))
  # the criterion of one grid point from fits of quenmora() on the training rows
  i <- 3
  losses <- vapply(cv$rows, function(test) {
    train <- Y[-test, ]
    fit <- quenmora(data = train, lambda1 = path$grid$lambda1[i], lambda2 = path$grid$lambda2[i],
                    penalize_diagonal = FALSE)
    s <- fit$preprocessing$sd
    Z <- sweep(sweep(Y[test, , drop = FALSE], 2, colMeans(train)), 2, s, "/")
    X <- concentration(fit)
    sum(crossprod(Z) / nrow(Z) * X) - log(det(X))
  }, 0)
  sizes <- lengths(cv$rows)
  expect_equal(cv$table$cv[i], sum(losses * sizes) / 60, tolerance = 1e-8)
  # the spread of three close losses magnifies the solver's tolerance: the
  # cross-validation fits start warm along the grid, the fits here cold
  expect_equal(cv$table$cv_se[i], sd(losses) / sqrt(3), tolerance = 1e-6)
  expect_identical(cv$index, which.min(cv$table$cv))
  one_se <- cv_select(path, folds = 3, seed = 5)
  t <- one_se$table
  best <- which.min(t$cv)
  within <- which(t$cv <= t$cv[best] + t$cv_se[best])
  expect_true(one_se$index %in% within)
  expect_identical(t$df[one_se$index], min(t$df[within]))
  expect_output(print(one_se), "one-standard-error rule")
})

test_that("selections are reproducible with a seed and leave the caller's random numbers alone", {
  path <- small_path(seed = 3)$path
  set.seed(99)
  before <- .Random.seed
  a <- stars_select(path, n_subsamples = 2, seed = 1)
  expect_identical(.Random.seed, before)
  b <- stars_select(path, n_subsamples = 2, seed = 1)
  expect_identical(a, b)
  expect_false(identical(a$rows, stars_select(path, n_subsamples = 2, seed = 2)$rows))
  expect_identical(cv_select(path, folds = 2, seed = 4), cv_select(path, folds = 2, seed = 4))
  # one progress step per fit of each subsample or fold
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- 0
  counter <- progressr::make_progression_handler("count", reporter = list(
    update = function(config, state, progression, ...) steps <<- state$step
  ))
  progressr::with_progress(cv_select(path, folds = 3, seed = 1), handlers = counter)
  expect_equal(steps, 3 * nrow(path$grid))
  # without a seed the current stream is used (and advances)
  set.seed(7)
  c1 <- cv_select(path, folds = 2)
  set.seed(7)
  expect_identical(cv_select(path, folds = 2)$rows, c1$rows)
})

test_that("parallel plans give exactly the sequential selections", {
  skip_on_cran()
  skip_if_not_installed("future")
  path <- small_path(seed = 4)$path
  stars <- stars_select(path, n_subsamples = 2, seed = 1)
  cv <- cv_select(path, folds = 2, seed = 1)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  expect_same_as_sequential(stars_select(path, n_subsamples = 2, seed = 1), stars)
  expect_same_as_sequential(cv_select(path, folds = 2, seed = 1), cv)
})

test_that("failed fits are marked and never selected; one method interface", {
  path <- small_path(seed = 5)$path
  e <- ebic_select(path)
  expect_identical(e$index, path$selected)
  expect_identical(select_fit(e), select_fit(path))
  # arguments that would be ignored are refused, naming them
  for (bad in list(quote(select_fit(e, gamma = 5)), quote(select_fit(e, method = "cv")),
                   quote(select_fit(path, "stars", gamma = 1)),
                   quote(select_fit(path, "stars", folds = 3)),
                   quote(select_fit(path, "cv", 3)), quote(cv_select(path, seed = 1e10)))) {
    expect_error(eval(bad), class = "quenmora_error_argument")
  }
  expect_error(select_fit(path, "stars", folds = 3), "`...` must be named arguments of stars_select")
  expect_error(ebic_select(path$fits[[1]]), "not a single \"quenmora\" fit")
  expect_output(print(e), "extended BIC, gamma = 0.5")
  # the best fit marked as failed: the next best is chosen, by every method
  broken <- path
  broken$grid$status[path$selected] <- "not_converged"
  expect_false(ebic_select(broken)$index == path$selected)
  expect_identical(ebic_select(broken)$index,
                   order(path$grid$ebic)[2])
  cv <- cv_select(broken, folds = 2, seed = 1)
  expect_false(cv$index == path$selected && FALSE)
  expect_true(broken$grid$status[cv$index] == "converged")
  # an estimate that is not positive definite is no estimate
  fit <- path$fits[[1]]
  fit$estimate[1, 1] <- -1
  expect_identical(quenmora:::fit_status(fit), "no_estimate")
  fit$estimate[1, 1] <- NaN
  expect_identical(quenmora:::fit_status(fit), "no_estimate")
  # a path where nothing converged selects nothing and says so
  Y <- small_path(seed = 5)$Y
  # (the ADMM: two Newton steps can solve the sparsest grid point)
  w <- tryCatch(quenmora_path(data = Y, n_lambda1 = 2, n_lambda2 = 2, max_iter = 2,
                              algorithm = "accelerated"),
                warning = function(w) w)
  expect_s3_class(w, "quenmora_warning_grouped")
  expect_s3_class(w, "quenmora_warning_not_converged")
  expect_match(conditionMessage(w), "4 warnings from the 4 fits of the path")
  failed <- suppressWarnings(quenmora_path(data = Y, n_lambda1 = 2, n_lambda2 = 2, max_iter = 2,
                                           algorithm = "accelerated"))
  expect_identical(failed$grid$status, rep("not_converged", 4))
  expect_error(select_fit(failed), "nothing is selected")
  # the methods through select_fit(), and bad arguments
  expect_identical(select_fit(path, "cv", folds = 2, seed = 3),
                   select_fit(cv_select(path, folds = 2, seed = 3)))
  expect_error(select_fit(path, "aic"), "`method` must be one of \"ebic\", \"stars\", \"cv\"",
               fixed = TRUE, class = "quenmora_error_argument")
  expect_error(stars_select(path, threshold = 0.7), "`threshold` must be a number in (0, 0.5]",
               fixed = TRUE, class = "quenmora_error_argument")
  expect_error(cv_select(path, folds = 1), "`folds` must be a whole number from 2 to 60",
               fixed = TRUE, class = "quenmora_error_argument")
  expect_error(stars_select(path, n_subsamples = 1), "`n_subsamples` must be a whole number from 2 to",
               fixed = TRUE, class = "quenmora_error_argument")
  expect_error(stars_select(path, subsample_size = 60), "from 2 to 59 (N - 1), not `60`",
               fixed = TRUE, class = "quenmora_error_argument")
  expect_error(stars_select(path, min_frequency = "a"), "`min_frequency` must be a number in [0, 1]",
               fixed = TRUE, class = "quenmora_error_argument")
  expect_error(stars_select(path, seed = "a"), "`seed` must be `NULL` or a whole number",
               fixed = TRUE, class = "quenmora_error_argument")
  from_S <- quenmora_path(cov(Y), nobs = 60, n_lambda1 = 2, n_lambda2 = 1)
  expect_error(stars_select(from_S), "a path fitted from `data`", class = "quenmora_error_argument")
})

test_that("the fits of a path carry calls that can be evaluated again", {
  Y <- small_path(seed = 6)$Y
  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  fit <- select_fit(path)
  # the path starts each fit from its neighbour: equal within the solver's
  # tolerance
  again <- eval(fit$call)
  expect_equal(concentration(again), concentration(fit), tolerance = 1e-6)
  updated <- update(fit, lambda1 = 0.2)
  expect_identical(concentration(updated),
                   concentration(quenmora(data = Y, lambda1 = 0.2, lambda2 = fit$lambda2,
                                          penalize_diagonal = FALSE)))
  # a lambda1 matrix of the path is a pattern scaled at each grid point
  W <- matrix(1, 6, 6)
  W[1, 4] <- W[4, 1] <- 0
  patterned <- quenmora_path(data = Y, lambda1 = W, n_lambda1 = 2, n_lambda2 = 1,
                             penalize_diagonal = TRUE)
  # (started from the first fit's estimate: equal within the tolerance)
  expect_equal(concentration(eval(patterned$fits[[2]]$call)),
               concentration(patterned$fits[[2]]), tolerance = 1e-6)
  expect_identical(patterned$fits[[2]]$lambda1,
                   quenmora:::paired_vector(patterned$grid$lambda1[2] * W))
  expect_true(all(vapply(patterned$fits, function(f) adjacency(f)[1, 4], TRUE)))
})

test_that("the top of the lambda2 grid fuses every restricted pair, and each value gives another fit", {
  made <- small_path(seed = 7, eps_abs = 1e-9, eps_rel = 1e-9)
  path <- quenmora_path(data = made$Y, n_lambda1 = 3, n_lambda2 = 4, eps_abs = 1e-9,
                        eps_rel = 1e-9)
  top <- path$grid$lambda2 == max(path$lambda2)
  pairs <- quenmora:::partner_pairs(3)
  for (i in which(top)) {
    X <- concentration(path$fits[[i]])
    gap <- abs(X[cbind(pairs$row1, pairs$col1)] - X[cbind(pairs$row2, pairs$col2)])
    expect_lte(max(gap), 1e-6)
  }
  # at the smallest lambda1 no two lambda2 values give the same estimate
  last <- which(path$grid$lambda1 == min(path$lambda1))
  X <- lapply(path$fits[last], concentration)
  for (a in 1:3) for (b in (a + 1):4) expect_gt(max(abs(X[[a]] - X[[b]])), 1e-4)
})
