# Inputs at the edges of ordinary use, each a row of a table: names that
# show another pairing than the positions, weights given by name, data in
# tiny or huge units, estimates and criteria at their limits, and every
# misuse of the selection functions. Each gives the right answer or a classed
# error that names the argument. The cases run in a child process
# (helper-cases.R), so that a hang fails its cases instead of the suite.

test_that("pairing, weights and units: the right answer or a classed error", {
  setup <- quote({
    set.seed(20)
    p <- 4
    K <- diag(2 * p)
    for (k in 1:(p - 1)) {
      K[k, k + 1] <- K[k + 1, k] <- -0.4
      K[p + k, p + k + 1] <- K[p + k + 1, p + k] <- -0.4
    }
    for (k in 1:p) K[k, p + k] <- K[p + k, k] <- -0.3
    Y <- matrix(stats::rnorm(300 * 2 * p), 300) %*% chol(solve(K))
    items <- c("calm", "tense", "upset", "at.ease")
    colnames(Y) <- c(paste0(items, "_t1"), paste0(items, "_t2"))
    reference <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
    interleaved <- Y[, c(rbind(1:p, p + 1:p))]
    shuffled <- Y[, c(1:p, p + c(2, 1, 4, 3))]
    wide <- data.frame(id = 1:300, study = rep(3, 300), Y)
    same_fit <- function(fit, tol = 1e-8) {
      fit$status == "converged" && identical(dimnames(fit$estimate), dimnames(reference$estimate)) &&
        max(abs(fit$estimate - reference$estimate)) < tol
    }
    # weights by name: calm_t1 -- tense_t1 unpenalised, calm_t1 -- upset_t2 forbidden
    W <- matrix(0.1, 2 * p, 2 * p, dimnames = list(colnames(Y), colnames(Y)))
    W["calm_t1", "tense_t1"] <- W["tense_t1", "calm_t1"] <- 0
    W["calm_t1", "upset_t2"] <- W["upset_t2", "calm_t1"] <- 100
    by_name <- quenmora(data = Y, lambda1 = W)
    path_by_name <- quenmora_path(data = Y, lambda1 = W, n_lambda1 = 3, n_lambda2 = 1)
    weighted_right <- function(fit) {
      fit$status == "converged" && !adjacency(fit)["calm_t1", "upset_t2"] &&
        max(abs(fit$estimate - by_name$estimate)) < 1e-8
    }
    W_foreign <- W
    dimnames(W_foreign) <- list(LETTERS[1:8], LETTERS[1:8])
    labels <- quenmora:::fusion_pair_labels(colnames(Y), p, "V")
    vertex_weights <- stats::setNames(c(0, 0.5, 0, 0.5), labels)
    by_order <- quenmora(data = Y, lambda1 = 0.1, lambda2 = unname(vertex_weights), type = "V")
    graph_of <- function(fit) fit$status == "converged" &&
      identical(adjacency(fit), adjacency(reference))
    asymmetric <- reference
    asymmetric$estimate[1, 2] <- asymmetric$estimate[1, 2] + 0.3
    asymmetric$estimate[2, 1] <- asymmetric$estimate[2, 1] - 0.3
    cut_down <- reference
    cut_down$estimate <- reference$estimate[1:6, 1:6]
  })
  cases <- list(
    # positions that contradict the names
    hostile(quenmora(data = interleaved, lambda1 = 0.1), error = "quenmora_error_argument",
            message = paste("`pairs` must be given when the names of `data` suggest another",
                            "pairing than by position: the suffixes \"_t1\" and \"_t2\" pair",
                            "`calm_t1` with `calm_t2`, the positions pair it with `upset_t1`")),
    hostile(quenmora(data = shuffled, lambda1 = 0.1), error = "quenmora_error_argument",
            message = "the positions pair it with `tense_t2`. Give `pairs = c(\"_t1\", \"_t2\")`"),
    hostile(quenmora(data = data.matrix(wide), lambda1 = 0.1), error = "quenmora_error_argument",
            message = "not the variables `id`, `study`, which have no partner",
            warnings = "quenmora_warning_identifier"),
    hostile(quenmora(data = data.matrix(wide[-2]), lambda1 = 0.1), error = "quenmora_error_argument",
            message = "an even number 2p of columns, not a 300 x 9 double matrix, in which `id` has",
            warnings = "quenmora_warning_identifier"),
    hostile(quenmora(S = stats::cov(interleaved), lambda1 = 0.1), error = "quenmora_error_argument",
            message = "the names of `S` suggest another pairing"),
    hostile(quenmora(data = shuffled, lambda1 = 0.1, lambda2 = 0.05, pairs = c("_t1", "_t2")),
            check = same_fit(value)),
    hostile(quenmora(data = interleaved, lambda1 = 0.1, lambda2 = 0.05, pairs = c("_t1", "_t2")),
            check = same_fit(value)),
    # names that are missing, repeated or empty
    hostile(quenmora(data = `colnames<-`(Y, c(NA, colnames(Y)[-1])), lambda1 = 0.1,
                     pairs = c("_t1", "_t2")),
            error = "quenmora_error_argument",
            message = "`data` must be free of missing (`NA`) variable names, not a missing name for variable 1"),
    hostile(quenmora(data = `colnames<-`(Y, rep(c("a", "b"), 4)), lambda1 = 0.1),
            error = "quenmora_error_argument",
            message = "`data` must be free of duplicated variable names, not names with the duplicate \"a\""),
    # weights matched by name, whatever the order of the columns
    hostile(quenmora(data = shuffled, lambda1 = W, pairs = c("_t1", "_t2")),
            check = weighted_right(value)),
    hostile(quenmora(data = interleaved, lambda1 = W[colnames(interleaved), colnames(interleaved)],
                     pairs = c("_t1", "_t2")),
            check = weighted_right(value)),
    hostile(quenmora_path(data = shuffled, lambda1 = W, pairs = c("_t1", "_t2"), n_lambda1 = 3,
                          n_lambda2 = 1),
            check = max(abs(value$fits[[3]]$estimate - path_by_name$fits[[3]]$estimate)) < 1e-8),
    hostile(quenmora(data = Y, lambda1 = W_foreign), error = "quenmora_error_argument",
            message = "`lambda1` must be a matrix whose dimnames, when given, are the names of the variables, not a matrix with the unknown name \"A\""),
    hostile(quenmora(data = Y, lambda1 = 0.1, lambda2 = rev(vertex_weights), type = "V"),
            check = max(abs(value$estimate - by_order$estimate)) < 1e-8 &&
              value$status == "converged"),
    hostile(quenmora(data = Y, lambda1 = 0.1, lambda2 = stats::setNames(1:4 / 10, letters[1:4]),
                     type = "V"),
            error = "quenmora_error_argument",
            message = "`lambda2` must be a vector whose names, when given, label the restricted pairs"),
    # units: the same graph on any scale of the data, or a refusal naming `data`
    hostile(quenmora(data = Y * 1e-170, lambda1 = 0.1, lambda2 = 0.05), check = graph_of(value)),
    hostile(quenmora(data = Y * 1e-200, lambda1 = 0.1, lambda2 = 0.05), check = graph_of(value)),
    hostile(quenmora(data = Y * 1e200, lambda1 = 0.1, lambda2 = 0.05), check = graph_of(value)),
    hostile(quenmora(data = Y * 2^-600, lambda1 = 0.1, lambda2 = 0.05),
            check = identical(value$estimate, reference$estimate)),
    hostile(quenmora(data = Y * 1e-170, lambda1 = 0.1, standardize = "none"),
            error = "quenmora_error_argument",
            message = "`data` must be on a scale whose sample covariance fits in double precision with `standardize = \"none\"`"),
    # the certificate judges the estimate as it is
    hostile(optimality_certificate(asymmetric)$violation, check = identical(value, Inf)),
    hostile(optimality_certificate(reference)$violation, check = value < 1e-4),
    hostile(optimality_certificate(cut_down), error = "quenmora_error_argument",
            message = "`object` must be a fit whose `estimate` is a numeric 8 x 8 matrix"),
    # eBIC of the empty graph with a huge gamma: 0, not 0 x Inf
    hostile(quenmora_path(data = Y, gamma = 1e308, n_lambda1 = 3, n_lambda2 = 1),
            check = identical(value$selected, 1L) && value$grid$edges[1] == 0 &&
              is.finite(value$grid$ebic[1]))
  )
  expect_cases(cases, run_cases(setup, cases))
})

test_that("misuse of selections, fits and plots: a classed error naming the argument", {
  setup <- quote({
    set.seed(21)
    Y <- matrix(stats::rnorm(120 * 6), 120)
    colnames(Y) <- c(paste0("L", 1:3), paste0("R", 1:3))
    Y[, "R1"] <- Y[, "R1"] + Y[, "L1"]
    fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
    path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
    selection <- cv_select(path, folds = 3, seed = 1)
    # (the ADMM: one Newton step can solve the sparsest grid point)
    failed <- suppressWarnings(quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 1, max_iter = 1,
                                             algorithm = "accelerated"))
    without_S <- fit
    without_S$S <- NULL
    S_singular <- crossprod(Y[1:3, ]) / 3
    no_estimate <- suppressWarnings(quenmora(S_singular, 0))
    # column L1 is observed in two rows only: every training set or subsample
    # that lacks one of them has no covariance for it
    Y_missing <- Y
    Y_missing[-(1:2), "L1"] <- NA
    path_missing <- quenmora_path(data = Y_missing, na_action = "pairwise", n_lambda1 = 2,
                                  n_lambda2 = 1)
    # a fit whose data are gone, as after readRDS() in a new session
    orphan <- local({
      Y_gone <- Y
      quenmora(data = Y_gone, lambda1 = 0.1, lambda2 = 0.05)
    })
    # ... and one whose entries held at zero were a variable too
    orphan_zero <- local({
      Y_gone <- Y
      Z_gone <- cbind("L1", "R2")
      quenmora(data = Y_gone, lambda1 = 0.1, lambda2 = 0.05, zero = Z_gone)
    })
    S_path <- quenmora_path(stats::cov(Y) * 119 / 120, nobs = 120, n_lambda1 = 4, n_lambda2 = 2)
    S_colnames <- unname(stats::cov(Y))
    colnames(S_colnames) <- colnames(Y)
    png_file <- tempfile(fileext = ".png")
  })
  path_expected <- "`path` must be a \"quenmora_path\" object (from quenmora_path())"
  cases <- list(
    hostile(select_fit(fit), error = "quenmora_error_argument",
            message = "`object` must be a \"quenmora_path\" or a \"quenmora_selection\" object, not a single \"quenmora\" fit"),
    hostile(select_fit(list()), error = "quenmora_error_argument",
            message = "`object` must be a \"quenmora_path\" or a \"quenmora_selection\" object, not a list of length 0"),
    hostile(ebic_select(fit), error = "quenmora_error_argument",
            message = "`object` must be a \"quenmora_path\" object"),
    hostile(stars_select(fit), error = "quenmora_error_argument",
            message = paste0(path_expected, ", not a single \"quenmora\" fit")),
    hostile(cv_select(selection), error = "quenmora_error_argument",
            message = paste0(path_expected, ", not a \"quenmora_selection\"")),
    hostile(select_fit(failed), error = "quenmora_error_argument",
            message = "`object` must be a selection that has chosen a fit, not one whose path has no usable fit"),
    hostile(optimality_certificate(without_S), error = "quenmora_error_argument",
            message = "`object` must be a fit made by quenmora(), which records `S` and `control`"),
    hostile(fitted(no_estimate), error = "quenmora_error_argument",
            message = "`object` must be a fit with an estimate, not a fit with status \"no_estimate\""),
    hostile(stars_select(path_missing, seed = 1), error = "quenmora_error_argument",
            message = "`subsample_size` must be a value whose subsamples observe every two columns together in at least 2 rows"),
    hostile(cv_select(path_missing, seed = 1), error = "quenmora_error_argument",
            message = "`folds` must be a value whose training sets observe every two columns together"),
    # update() refits what it is given, from what the object stores if need be
    hostile(update(selection, n_lambda1 = 3),
            check = inherits(value, "quenmora_selection") && value$method == "cv" &&
              nrow(value$table) == 6),
    hostile(update(orphan, lambda2 = 0),
            check = value$status == "converged" && nobs(value) == 120 &&
              max(abs(value$estimate - quenmora(data = Y, lambda1 = 0.1)$estimate)) < 1e-8),
    hostile(BIC(update(select_fit(S_path), lambda2 = 0)), check = is.finite(value)),
    hostile(suppressMessages(update(orphan_zero, lambda2 = 0)),
            check = value$status == "converged" && value$estimate["L1", "R2"] == 0 &&
              max(abs(value$estimate - quenmora(data = Y, lambda1 = 0.1,
                                                zero = cbind("L1", "R2"))$estimate)) < 1e-8),
    # one set of labels everywhere
    hostile(paired_edges(quenmora(S_colnames, 0.05)),
            check = all(c(value$from, value$to) %in% colnames(Y)) && nrow(value) > 0),
    # graphical sizes that would stall the device
    hostile({
      grDevices::png(png_file)
      on.exit(grDevices::dev.off())
      plot(fit, cex = 1e300)
    }, error = "quenmora_error_argument", message = "`cex` must be a number between 0.01 and 100"),
    hostile({
      grDevices::pdf(NULL)
      on.exit(grDevices::dev.off())
      plot(selection, lwd = 1e300)
    }, error = "quenmora_error_argument", message = "`lwd` must be numbers between 0.01 and 100")
  )
  expect_cases(cases, run_cases(setup, cases))
})

test_that("update() in a new session: every argument whose object is gone is restored or named", {
  # Fits and selections made here, each with one argument given as a
  # variable, are read back in a fresh R process where the variables do not
  # exist (the data also not, or only the data). update() must refit the
  # same model, with a message of class "quenmora_message_update_stored",
  # or stop with a classed error that names the argument.
  set.seed(11)
  Y <- matrix(stats::rnorm(150 * 6), 150) %*% chol(0.4 + 0.6 * diag(6))
  colnames(Y) <- c("a_t1", "b_t1", "c_t1", "a_t2", "b_t2", "c_t2")
  Yp <- Y[, c(1, 4, 2, 5, 3, 6)]  # pairs = c("_t1", "_t2") puts these right
  Ym <- Y
  Ym[cbind(c(3, 9, 20, 40), c(1, 2, 5, 6))] <- NA
  Sv <- stats::cov(Y)
  l1 <- 0.1
  l2 <- 0.05
  L1vec <- rep(0.1, 21)
  L1vec[7:9] <- 0.15
  L1named <- matrix(0.1, 6, 6, dimnames = list(colnames(Y), colnames(Y)))
  L1named[1, 5] <- L1named[5, 1] <- 0.2
  L1plain <- unname(L1named)
  L1given <- L1plain  # in the order of Yp: a_t1 -- a_t2 weighted 0.3
  L1given[1, 2] <- L1given[2, 1] <- 0.3
  L2vec <- seq(0.02, 0.08, length.out = 9)
  L2named <- stats::setNames(L2vec, c("a_t1", "b_t1", "c_t1", "a_t1~b_t1", "a_t1~c_t1",
                                      "b_t1~c_t1", "a_t1~b_t2", "a_t1~c_t2", "b_t1~c_t2"))
  L2vi <- L2vec[1:6]
  ty <- "VI"
  r1 <- 2
  r2 <- 0.5
  ad <- FALSE
  mi <- 5000L
  ea <- 1e-8
  sc <- FALSE
  al <- "accelerated"
  st <- "variable"
  pr <- c("_t1", "_t2")
  na <- "pairwise"
  pd <- FALSE
  co <- "kendall"
  Zlog <- matrix(FALSE, 6, 6)
  Zlog[1, 2] <- Zlog[2, 1] <- TRUE
  Zpos <- cbind(1, 2)
  Znames <- cbind("a_t1", "c_t2")
  Zgiven <- cbind(1, 3)  # positions in the order of Yp: a_t1 -- b_t1
  fits <- list(
    S = quenmora(Sv, l1, l2),
    data = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05),
    lambda1 = quenmora(data = Y, lambda1 = l1, lambda2 = 0.05),
    lambda1_vector = quenmora(data = Y, lambda1 = L1vec, lambda2 = 0.05),
    lambda1_named = quenmora(data = Y, lambda1 = L1named, lambda2 = 0.05),
    lambda1_matrix = quenmora(data = Y, lambda1 = L1plain, lambda2 = 0.05),
    lambda1_given_order = quenmora(data = Yp, lambda1 = L1given, lambda2 = 0.05, pairs = pr),
    lambda2 = quenmora(data = Y, lambda1 = 0.1, lambda2 = l2),
    lambda2_vector = quenmora(data = Y, lambda1 = 0.1, lambda2 = L2vec),
    lambda2_named = quenmora(data = Y, lambda1 = 0.1, lambda2 = L2named),
    type = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, type = ty),
    rho = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, rho1 = r1, rho2 = r2,
                   adapt_rho1 = ad, adapt_rho2 = ad, algorithm = "accelerated"),
    iterations = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, max_iter = mi,
                          eps_abs = ea, eps_rel = ea, screen = sc),
    algorithm = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, algorithm = al),
    standardize = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, standardize = st),
    pairs = quenmora(data = Yp, lambda1 = 0.1, lambda2 = 0.05, pairs = pr),
    na_action = quenmora(data = Ym, lambda1 = 0.1, lambda2 = 0.05, na_action = na),
    penalize_diagonal = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05,
                                 penalize_diagonal = pd),
    cor = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, cor = co),
    zero = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, zero = Zlog),
    zero_positions = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, zero = Zpos),
    zero_names = quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05, zero = Znames),
    zero_given_order = quenmora(data = Yp, lambda1 = 0.1, lambda2 = 0.05, zero = Zgiven,
                                pairs = pr),
    everything = quenmora(data = Yp, lambda1 = L1given, lambda2 = L2vi, type = ty,
                          zero = Zgiven, pairs = pr, standardize = st,
                          penalize_diagonal = pd, max_iter = mi)
  )
  unfused <- lapply(fits, function(fit) update(fit, lambda2 = 0)$estimate)
  grid1 <- c(0.3, 0.2, 0.1)
  path_data <- quenmora_path(data = Y, lambda1 = grid1, n_lambda2 = 2)
  W <- L1named[c(1, 4, 2, 5, 3, 6), c(1, 4, 2, 5, 3, 6)]
  path_pattern <- quenmora_path(data = Yp, lambda1 = unname(W), pairs = pr, n_lambda1 = 3,
                                n_lambda2 = 2)
  path_S <- quenmora_path(Sv, nobs = 150, lambda1 = grid1, n_lambda2 = 2, max_iter = mi)
  selections <- list(ebic_data = ebic_select(path_data), ebic_pattern = ebic_select(path_pattern),
                     ebic_S = ebic_select(path_S),
                     stars = stars_select(path_data, n_subsamples = 3, seed = 1),
                     cv = cv_select(path_data, folds = 3, seed = 1))
  finer <- lapply(selections, function(s) update(s, n_lambda2 = 3))
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(list(fits = fits, unfused = unfused, selections = selections, finer = finer,
               Y = Y, Yp = Yp, Ym = Ym), file)

  setup <- bquote({
    saved <- readRDS(.(file))
    # update() called where only `objects` exist, and whether it said that
    # it took arguments from the object
    updated <- function(object, ..., objects = list()) {
      list2env(objects, environment())
      stored <- FALSE
      value <- withCallingHandlers(update(object, ...), message = function(m) {
        stored <<- stored || inherits(m, "quenmora_message_update_stored")
        invokeRestart("muffleMessage")
      })
      list(value = value, stored = stored)
    }
    same <- function(a, b) max(abs(a - b)) < 1e-6
    # update() and update(lambda2 = 0) refit the model; `data`: the data exist
    refits <- function(name, data = FALSE) {
      fit <- saved$fits[[name]]
      objects <- if (data) saved[c("Y", "Yp", "Ym")] else list()
      again <- updated(fit, objects = objects)
      unfused <- updated(fit, lambda2 = 0, objects = objects)
      again$stored && again$value$status == "converged" &&
        same(again$value$estimate, fit$estimate) &&
        same(unfused$value$estimate, saved$unfused[[name]]) &&
        identical(again$value$held_at_zero, fit$held_at_zero) &&
        # the scales come from sums in extended precision, which valgrind
        # carries out in double precision: equal to rounding
        isTRUE(all.equal(again$value$preprocessing, fit$preprocessing, tolerance = 1e-12)) &&
        identical(nobs(again$value), nobs(fit))
    }
    reselects <- function(name, data = FALSE) {
      selection <- saved$selections[[name]]
      objects <- if (data) saved["Y"] else list()
      again <- updated(selection, objects = objects)$value
      finer <- updated(selection, n_lambda2 = 3, objects = objects)$value
      expected <- saved$finer[[name]]
      identical(again$index, selection$index) && same(again$fit$estimate, selection$fit$estimate) &&
        identical(finer$index, expected$index) && same(finer$fit$estimate, expected$fit$estimate)
    }
  })
  gone <- "`data` must be an expression whose objects exist where update() is called"
  cases <- c(
    lapply(names(fits), function(name) hostile(refits(NAME), check = value,
                                               warnings = character())),
    lapply(names(fits)[-(1:2)], function(name) hostile(refits(NAME, data = TRUE),
                                                      check = value)),
    lapply(c("ebic_data", "ebic_pattern", "ebic_S"), function(name) hostile(reselects(NAME),
                                                                            check = value)),
    lapply(names(selections), function(name) hostile(reselects(NAME, data = TRUE),
                                                    check = value)),
    list(
      # what the object does not store
      hostile(update(saved$selections$stars), error = "quenmora_error_argument",
              message = paste(gone, "(a selection by stability refits subsets of the observations")),
      hostile(update(saved$selections$cv, n_lambda2 = 3), error = "quenmora_error_argument",
              message = paste(gone, "(a selection by cross-validation")),
      hostile(update(saved$fits$zero, standardize = "none"), error = "quenmora_error_argument",
              message = paste(gone, "(changing `standardize` prepares the data again")),
      hostile(update(saved$fits$everything, zero = NULL), error = "quenmora_error_argument",
              message = "`lambda1` must be an expression whose objects exist"),
      # a change to what is restored is kept: no entry held at zero
      hostile(suppressMessages(update(saved$fits$zero, zero = NULL)),
              check = is.null(value$held_at_zero) && value$estimate[1, 2] != 0)
    )
  )
  # each case names its fit or selection
  names_of <- c(names(fits), names(fits)[-(1:2)], "ebic_data", "ebic_pattern", "ebic_S",
                names(selections))
  for (i in seq_along(names_of))
    cases[[i]]$call <- do.call(substitute, list(cases[[i]]$call, list(NAME = names_of[i])))
  expect_cases(cases, run_cases(setup, cases, timeout = 300))
})

test_that("the existence check is one factorisation where an estimate surely exists", {
  # fewer observations than variables: S is singular, but a penalised
  # diagonal or positive weights off it make the likelihood bounded
  set.seed(22)
  S <- crossprod(matrix(stats::rnorm(10 * 40), 10)) / 10
  W <- matrix(0.3, 40, 40)
  expect_true(quenmora:::surely_bounded(S, 0.3))
  diag(W) <- 0
  expect_true(quenmora:::surely_bounded(S, quenmora:::paired_vector(W)))
  # no weight where the null space of S lies: left to the direction search,
  # which finds the fall
  W[1:20, 1:20] <- 0
  S_low <- S
  S_low[1:20, 1:20] <- crossprod(matrix(stats::rnorm(5 * 20), 5)) / 5
  S_low[1:20, 21:40] <- S_low[21:40, 1:20] <- 0
  expect_false(quenmora:::surely_bounded(S_low, quenmora:::paired_vector(W)))
  expect_warning(fit <- quenmora(S_low, W), class = "quenmora_warning_unbounded")
  expect_identical(fit$status, "no_estimate")
  fit <- quenmora(S, 0.3, 0.1, penalize_diagonal = FALSE)
  expect_identical(fit$status, "converged")
})

test_that("a fit shows its penalty as given, its sample size and where its choice lies", {
  set.seed(23)
  Y <- matrix(stats::rnorm(120 * 6), 120, dimnames = list(NULL, c(paste0("L", 1:3), paste0("R", 1:3))))
  Y[, "R1"] <- Y[, "R1"] + Y[, "L1"]
  fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
  expect_output(print(fit), "Penalty: lambda1 = 0.1, lambda2 = 0.05; N = 120", fixed = TRUE)
  expect_identical(fit$penalty[c("lambda1", "lambda2")], list(lambda1 = 0.1, lambda2 = 0.05))
  # the two scales have their own names
  expect_null(fit$scale)
  expect_identical(unname(fit$solver_units), rep(1, 6))
  expect_equal(fit$preprocessing$sd, unname(rep(sqrt((colMeans(Y[, 1:3]^2) - colMeans(Y[, 1:3])^2 +
                                                 colMeans(Y[, 4:6]^2) - colMeans(Y[, 4:6])^2) / 2), 2)),
               tolerance = 1e-12)
  # a dense truth and a grid that stops early: the choice is the smallest
  # lambda1, and the path, the selection and the selected fit say so
  Y[, 2:6] <- Y[, 2:6] + 2 * Y[, 1]
  path <- quenmora_path(data = Y, n_lambda1 = 2, lambda1_ratio = 0.9, n_lambda2 = 1)
  expect_identical(path$selected, 2L)
  for (shown in list(path, ebic_select(path), select_fit(path)))
    expect_output(print(shown), "smallest of the grid: smaller values may be better.\\s+Extend\\s+the grid")
  expect_output(print(select_fit(path)), "(diagonal unpenalised); N = 120", fixed = TRUE)
})

test_that("zero = holds entries at zero, as glasso's zero does", {
  skip_if_not_installed("glasso")
  set.seed(24)
  Y <- matrix(stats::rnorm(200 * 6), 200, dimnames = list(NULL, c(paste0("L", 1:3), paste0("R", 1:3))))
  Y[, 2:6] <- Y[, 2:6] + Y[, 1]
  S <- crossprod(sweep(Y, 2, colMeans(Y))) / 200
  held <- rbind(c(1, 2), c(3, 5))
  reference <- glasso::glasso(S, rho = 0.05, zero = held, thr = 1e-12, maxit = 1e5)$wi
  fit <- quenmora(S, 0.05, type = "", zero = held)
  expect_identical(fit$status, "converged")
  expect_equal(unname(fit$estimate), (reference + t(reference)) / 2,
               tolerance = 1e-6 * max(abs(reference)))
  expect_false(any(adjacency(fit)[rbind(held, held[, 2:1])]))
  # the same entries by name, as a logical matrix with dimnames, and with
  # the columns shuffled and paired by name
  by_name <- quenmora(S, 0.05, type = "", zero = cbind(c("L1", "L3"), c("L2", "R2")))
  mask <- matrix(FALSE, 6, 6, dimnames = dimnames(S))
  mask["L2", "L1"] <- mask["R2", "L3"] <- TRUE
  shuffled <- c(4, 1, 5, 2, 6, 3)
  by_mask <- quenmora(S[shuffled, shuffled], 0.05, type = "", zero = mask[shuffled, shuffled],
                      pairs = list(paste0("L", 1:3), paste0("R", 1:3)))
  expect_identical(by_name$estimate, fit$estimate)
  expect_equal(by_mask$estimate, fit$estimate, tolerance = 1e-10)
  expect_output(print(fit), "2 entries held at zero")
  cases <- list(
    list(cbind(1, 1), "`zero` must be entries off the diagonal"),
    list(cbind("L1", "X9"), "`zero` must be names of the variables, not the unknown name \"X9\""),
    list(cbind(1, 7), "`zero` must be positions of variables, whole numbers from 1 to 6"),
    list(c(1, 2), "`zero` must be `NULL`, a logical 6 x 6 matrix or a two-column matrix")
  )
  for (case in cases)
    expect_error(quenmora(S, 0.05, zero = case[[1]]), case[[2]], fixed = TRUE,
                 class = "quenmora_error_argument")
})
