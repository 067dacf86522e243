# Progress of the long runs: what each bar says, and that every fit is
# reported once.

# Evaluates `expr` with progress enabled and a handler that records the
# steps announced, the steps reported and the message of every update.
record_progress <- function(expr) {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  seen <- new.env()
  seen$announced <- NA_real_
  seen$steps <- numeric()
  seen$messages <- character()
  recorder <- progressr::make_progression_handler("record", reporter = list(
    initiate = function(config, state, progression, ...) seen$announced <- config$max_steps,
    update = function(config, state, progression, ...) {
      seen$steps <- c(seen$steps, state$step)
      seen$messages <- c(seen$messages, paste(state$message, collapse = ""))
    }
  ))
  progressr::with_progress(expr, handlers = recorder)
  as.list(seen)
}

# Paired data with each variable tied to its partner: 3 pairs.
tied_pairs <- function(N = 60, seed = 3) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 6), N)
  Y[, 4:6] <- Y[, 4:6] + 0.6 * Y[, 1:3]
  Y
}

test_that("each run reports every fit once, under a label saying what runs and where", {
  Y <- tied_pairs()
  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  G <- nrow(path$grid)
  stars <- stars_select(path, n_subsamples = 2, seed = 1)
  cv <- cv_select(path, folds = 3, seed = 1)
  fit <- "[1-6]"
  # the call, its number of fits, and the pattern of its messages (the
  # label alone when a run reports the rest of its steps at its end)
  cases <- list(
    list(quote(quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)), G,
         "^path, 6 fits(: lambda1 = [0-9.e-]+, lambda2 = [0-9.e-]+)?$"),
    list(quote(stars_select(path, n_subsamples = 2, seed = 1)), 2 * G,
         "^StARS, 2 subsamples x 6 fits(: subsample [12], fit [1-6])?$"),
    list(quote(cv_select(path, folds = 3, seed = 1)), 3 * G,
         "^cross-validation, 3 folds x 6 fits(: fold [1-3], fit [1-6])?$"),
    list(quote(invariance_test(path, n_permutations = 4, seed = 1)), 4,
         "^invariance test, 4 permutations(: permutation [1-4])?$"),
    # the case-dropping samples rerun the selection, the bootstrap samples
    # are fitted at the tuning (or the other way round)
    list(quote(bootstrap_edges(path, B = 3, drop = 0.5, seed = 1)), 3 + 3 * G, paste0(
      "^bootstrap at the selected tuning, case dropping with reselection by eBIC",
      "(: (sample [1-3] of 3|case-dropping sample [1-3] of 3 \\(50% left out\\)",
      "(, fit [1-6])?))?$")),
    list(quote(bootstrap_edges(path, B = 2, refit = "selection", drop = 0.5,
                               case_drop = "tuning", seed = 1)), 2 * G + 2, paste0(
      "^bootstrap \\(reselection by eBIC\\), case dropping at the selected tuning",
      "(: (sample [12] of 2(, fit [1-6])?|case-dropping sample [12] of 2 \\(50% left out\\)))?$")),
    # a reselection reports the fits of the grid, then those of each
    # subsample or fold (a case-dropping sample of 30 rows has 3 folds too)
    list(quote(bootstrap_edges(path, B = 2, refit = "selection", drop = NULL, seed = 1)), 2 * G,
         "^bootstrap \\(reselection by eBIC\\)(: sample [12] of 2(, fit [1-6])?)?$"),
    list(quote(bootstrap_edges(path, stars, B = 2, refit = "selection", drop = 0.5, seed = 1)),
         (2 + 2) * G * (1 + 2), paste0(
           "^bootstrap \\(reselection by StARS\\)(: (case-dropping sample [12] of 2 ",
           "\\(50% left out\\)|sample [12] of 2)(, (subsample [12], )?fit [1-6])?)?$")),
    list(quote(bootstrap_edges(path, cv, B = 2, refit = "selection", drop = 0.5, seed = 1)),
         (2 + 2) * G * (1 + 3), paste0(
           "^bootstrap \\(reselection by cross-validation\\)(: (case-dropping sample [12] of 2 ",
           "\\(50% left out\\)|sample [12] of 2)(, (fold [1-3], )?fit [1-6])?)?$"))
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    seen <- record_progress(suppressWarnings(eval(case[[1]])))
    expect_equal(seen$announced, case[[2]], info = label)
    # every step reported, the first one at once, none twice
    expect_equal(seen$steps[1], 1, info = label)
    expect_equal(max(seen$steps), case[[2]], info = label)
    expect_false(is.unsorted(seen$steps), info = label)
    expect_true(all(grepl(case[[3]], seen$messages)), info = paste(label, seen$messages[1]))
    # the first report says where the run is, not only what runs
    expect_match(seen$messages[1], ": ", fixed = TRUE, info = label)
  }
})

test_that("progress is silent unless enabled, and the run's result does not depend on it", {
  Y <- tied_pairs()
  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  old <- options(progressr.enable = FALSE)
  on.exit(options(old))
  expect_silent(quiet <- stars_select(path, n_subsamples = 2, seed = 1))
  reported <- NULL
  seen <- record_progress(reported <- stars_select(path, n_subsamples = 2, seed = 1))
  expect_identical(reported, quiet)
})
