#' Select a model from a regularisation path
#'
#' Chooses one fit of a [quenmora_path()] by the extended BIC
#' (`ebic_select()`), by stability (`stars_select()`) or by K-fold
#' cross-validation of the held-out likelihood (`cv_select()`). Each returns
#' a "quenmora_selection" object holding the criterion at every grid point;
#' `print()` and `plot()` show it. `select_fit()` returns the selected
#' "quenmora" fit, from a path (running the method named by `method`) or
#' from a selection.
#'
#' Fits that did not converge or have no valid estimate (column `status` of
#' the path's grid other than "converged") are never selected, by any method.
#'
#' @section Extended BIC:
#' See [quenmora_path()], section "Selection by the extended BIC". With
#' `gamma` other than the path's, the criterion is recomputed from the stored
#' terms; no model is refitted.
#'
#' @section Stability (StARS):
#' `n_subsamples` subsamples of `subsample_size` rows are drawn without
#' replacement from the rows of the path's data. By default a subsample has
#' `10 sqrt(N)` rows, the size usual in StARS, but never more than half the
#' rows: two subsamples of more than half the rows share most of them, and
#' their agreement then measures that overlap rather than how much the
#' estimate varies from sample to sample (half the rows is also the size
#' for which stability selection bounds its false discoveries). The whole
#' grid is fitted on each (with the path's preprocessing: the covariance,
#' or the rank-based input, the handling of missing values and the
#' standardising are those of the subsample). For each
#' grid point and each edge, theta is the fraction of subsamples whose fit
#' has that edge; the edge instability of the grid point is the mean of
#' `2 theta (1 - theta)` over all `p(2p - 1)` possible edges. Likewise the
#' fusion instability is the mean of `2 phi (1 - phi)` over the restricted
#' pairs of the path's type, with phi the fraction of subsamples whose two
#' entries of the pair are equal (within the zero tolerance; a pair of two
#' zeros counts as equal).
#'
#' `lambda1` is chosen as in StARS, for each `lambda2` of the grid: walking
#' from the largest `lambda1` (the empty graph on the full data) down, the
#' instability is made monotone by taking its running maximum, and the
#' smallest `lambda1` whose monotone instability is at most `threshold` is
#' kept. Then, among these models, walking from the largest `lambda2`
#' (every pair fused, so every fusion decision stable) down, the `lambda2`
#' are kept while the running maximum of the fusion instability is at most
#' `threshold` (the largest `lambda2` alone when none is); of the models
#' kept, the one with the smallest `lambda1` is chosen, and of those the
#' smallest `lambda2`: the least lasso regularisation, then the least
#' fusion. (The models of different `lambda2` differ in `lambda1`: fusion
#' makes subsample graphs agree at a smaller `lambda1`, and the model of a
#' smaller `lambda2` can be sparser, down to the empty graph, whose zeros
#' are trivially equal.)
#' When no `lambda2` has a `lambda1` under the threshold (the subsamples,
#' with fewer rows, can find edges at the full data's largest `lambda1`),
#' the sparsest usable model is kept: the largest `lambda1`, then the largest
#' `lambda2`. The choice takes the least regularisation whose decisions
#' (edges and equalities) are still reproducible across subsamples. Grid
#' points where fewer than half of the subsample fits converged, or whose
#' full-data fit failed, are skipped.
#'
#' On a coarse grid the instability can jump across the threshold between
#' two neighbouring `lambda1`: the chosen one well under it (less than half
#' the threshold), the next smaller one of the same `lambda2` above it. The
#' least regularised stable model then lies somewhere between the two, and
#' the choice may stop far short of it, near the empty graph. The selection
#' then carries a `note`, printed with it, that names the two values and
#' suggests a finer grid of `lambda1` for the path (a larger `n_lambda1`, a
#' larger `lambda1_ratio`, or values of your own between the two).
#'
#' The selected fit holds only edges that the subsamples reproduce. For
#' each edge of the full-data fit at the chosen grid point, its frequency is
#' the share of that grid point's subsample fits that have it (all
#' frequencies are in `frequency`). When some edges are found in fewer than
#' `min_frequency` of the subsample fits, the grid point is fitted again
#' with every entry off the diagonal whose frequency is below `min_frequency`
#' held at zero (its lasso weight raised to a value at which the optimum has
#' it at zero; see the fit's `call`): the selected fit is the penalised
#' estimate at the chosen `lambda1` and `lambda2` whose graph has only
#' reproduced edges. `min_frequency = 0` gives the plain StARS choice, the
#' path's own fit.
#'
#' Why the second step: the edge instability is a mean over all `p(2p - 1)`
#' candidate edges, so a grid point whose subsample fits each hold a few
#' edges that differ from subsample to subsample counts as stable, the more
#' so the more variables there are, and its full-data fit has edges of its
#' own. On independent variables (true graph empty; the package's selection
#' benchmark) the plain choice had edges in 16% of the data sets with 24
#' variables and in 70% with 120; these edges are in few subsample fits, and
#' with the default `min_frequency = 0.9`, the strict end of the range usual
#' in stability selection, the selected graph was empty in 100% and 95% of
#' them. The price is power: weak true edges that only some subsamples find
#' are left out (on the benchmark's known graph, 24% of the true edges were
#' kept against 35% by the plain choice, both without false edges). StARS
#' is the conservative choice of the three methods; see the benchmark for
#' the others.
#'
#' @section Cross-validation:
#' The rows of the path's data are split into `folds` folds of nearly equal
#' size. For each fold the grid is fitted on the other rows (prepared as the
#' path's data: missing values, standardising with the scales of those rows)
#' and scored on the held-out rows by `tr(S_test X) - log det X`, where
#' `S_test` is the covariance of the held-out rows about the training means,
#' in the training scales: twice the held-out negative Gaussian
#' log-likelihood per observation, up to a constant. With rank-based input
#' (`cor` of [quenmora()]) each training fold's input is computed from its
#' own rows, and the held-out rows are put on the latent normal scale by the
#' training fold's transform: each value becomes the normal score its rank
#' among the training values gives (as in the nonparanormal transform, with
#' the training fold's truncation), centred and scaled as the training
#' scores. The criterion is then the Gaussian likelihood of these held-out
#' scores: it measures how well the fitted latent concentration matrix
#' predicts new rows on the latent scale, not a likelihood of the raw
#' values. The criterion is the
#' mean over the folds, weighted by their sizes, with its standard error
#' (the standard deviation over the folds over `sqrt(folds)`).
#' With `one_se = TRUE` (the default) the simplest model whose mean is
#' within one standard error of the smallest mean is selected: the fewest
#' free parameters of the full-data fit (column `df` of the grid), then the
#' largest `lambda1`, then the largest `lambda2`. With `one_se = FALSE` the
#' grid point with the smallest mean is selected.
#'
#' The one-standard-error rule is the default because the graph is what is
#' read from the selected model. The smallest held-out criterion picks the
#' model that predicts best, and a slightly denser model usually predicts
#' about as well: on independent variables (true graph empty) the smallest
#' mean selected edges in 25% to 38% of the data sets, while the
#' one-standard-error rule selected none in all of them, and on a known
#' paired graph it kept nearly all true edges with a sixth of the false ones
#' (the package's selection benchmark).
#'
#' @section Random numbers, parallel plans and progress:
#' The subsamples and folds are drawn in the calling R process before any fit,
#' so the fits themselves use no random numbers and the result is the same
#' under every `future` plan (sequential, multisession, a cluster, a
#' scheduler). With `seed = NULL` they are drawn from the current random
#' number stream, which advances as usual. With a `seed`, they are drawn
#' after `set.seed(seed)` and the caller's random number state is restored
#' afterwards, so the same seed gives the same selection and the caller's
#' stream is left as it was. The fits run through
#' [future.apply::future_lapply()], one task per subsample or fold, and report
#' progress through progressr, one step per fit of the grid on each
#' subsample or fold, labelled "StARS, 20 subsamples x 40 fits: subsample 3,
#' fit 12" or "cross-validation, 5 folds x 40 fits: fold 2, fit 12" (see
#' [quenmora_path()], section "Parallel fits and progress", for how to show
#' the bar in interactive and batch sessions). Warnings of the fits are
#' gathered into one warning of class "quenmora_warning_grouped".
#'
#' The same call runs on other machines, or as jobs of a batch scheduler,
#' after another plan is set; nothing else changes, and the result is the
#' same:
#' ```
#' # R processes on the machines n1 and n2, reached by ssh
#' future::plan(future::cluster, workers = c("n1", "n2"))
#' stability <- stars_select(path, seed = 1)
#' # jobs of a Slurm scheduler (the future.batchtools package, with a
#' # batchtools template for the scheduler)
#' future::plan(future.batchtools::batchtools_slurm, template = "slurm.tmpl")
#' stability <- stars_select(path, seed = 1)
#' future::plan(future::sequential)
#' ```
#' The workers load quenmora from their own libraries (see [quenmora_path()]
#' for workers on the same machine). The progress of cluster workers reaches
#' the calling session while they run.
#'
#' @param object A "quenmora_path" object, or for `select_fit()` also a
#'   "quenmora_selection".
#' @param path A "quenmora_path" object fitted from `data` (stability and
#'   cross-validation need the observations).
#' @param method The selection method: "ebic", "stars" or "cv".
#' @param gamma The extended BIC parameter; `NULL` for the path's own.
#' @param n_subsamples Number of subsamples, at least 2.
#' @param subsample_size Rows per subsample; `NULL` for
#'   `min(floor(10 * sqrt(N)), floor(N / 2))`: the usual StARS size, at
#'   most half the rows (see the section on stability).
#' @param threshold The largest instability accepted, in (0, 0.5].
#' @param min_frequency The smallest share of the subsample fits, in
#'   \[0, 1\], that must hold each edge of the selected fit (see the section
#'   on stability); 0 for the plain StARS choice.
#' @param folds Number of folds, between 2 and N.
#' @param one_se Use the one-standard-error rule (`TRUE`, the default) or
#'   the smallest mean held-out criterion (`FALSE`).
#' @param seed `NULL`, or a number passed to [set.seed()] for drawing the
#'   subsamples or folds (see the section on random numbers).
#' @param x A "quenmora_selection" object.
#' @param col Colours of the lines, one per `lambda2`; `NULL` for a default
#'   palette.
#' @param main Title; `NULL` for one naming the method.
#' @param ... For `select_fit()`, further arguments of `stars_select()` or
#'   `cv_select()`; for `plot()`, further graphical parameters for
#'   [graphics::matplot()]; otherwise not used.
#'
#' @return `ebic_select()`, `stars_select()` and `cv_select()`: an object of
#'   class "quenmora_selection", a list with `method`, `index` (the selected
#'   row of the path's grid, `NA` when no fit is usable), `fit` (the selected
#'   fit, or `NULL`), `table` (the path's `lambda1`, `lambda2`, `edges`,
#'   `fused`, `df` and `status`, with the columns of the criterion: `ebic`;
#'   or `instability` and `fusion_instability`; or `cv` and `cv_se`), the
#'   settings (`gamma`; `n_subsamples`, `subsample_size`, `threshold`,
#'   `min_frequency`; or `folds`, `one_se`), for stability also `frequency`
#'   (the symmetric matrix of the share of the chosen grid point's subsample
#'   fits holding each edge), `n_unstable` (the number of edges of the
#'   path's fit there below `min_frequency`), `refit` (`NULL`, or the
#'   counts of the refitted model: `edges`, `fused`, `df`, ...) and `note`
#'   (`NULL`, or the text on a threshold crossed in a gap of the grid; see
#'   the section on stability), `seed`, `rows` (the row indices of each
#'   subsample or held-out fold), the path's `call` and `path_key` (the
#'   deviance of every grid point, which ties the selection to the path's
#'   data). `select_fit()`: the selected
#'   "quenmora" fit, with an attribute `"index"`, its row in the path's grid
#'   (for stability, the refitted model when edges were left out, with a
#'   logical matrix `held_at_zero` marking the entries held at zero), and
#'   an element `selection`, a list of the `method` and its settings
#'   (`gamma`; `n_subsamples`, `threshold`, `min_frequency`; or `folds`,
#'   `one_se`), which [plot()][plot.quenmora()] names in its title.
#' @seealso [quenmora_path()].
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(120 * 6), 120)
#' path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
#' select_fit(path)                  # extended BIC, the path's gamma
#' select_fit(path, gamma = 0)       # ordinary BIC
#' stability <- stars_select(path, n_subsamples = 4, seed = 1)
#' stability
#' plot(stability)
#' cv <- cv_select(path, folds = 3, one_se = TRUE, seed = 1)
#' cv
#' fit <- select_fit(cv)
#' @name quenmora-selection
NULL

#' @rdname quenmora-selection
#' @export
select_fit <- function(object, method = c("ebic", "stars", "cv"), gamma = NULL, ...) {
  here <- sys.call()
  if (inherits(object, "quenmora_selection")) {
    given <- c(if (!missing(method)) "method", if (!is.null(gamma)) "gamma",
               if (...length() > 0) "...")
    if (length(given) > 0)
      abort_argument(given[1], "left out for a selection (it has chosen its fit already)",
                     "a value", here)
    if (is.na(object$index))
      abort_argument("object", "a selection that has chosen a fit",
                     paste("one whose path has no usable fit (converged, with an estimate):",
                           "nothing is selected; see the warnings of the path"), here)
    fit <- object$fit
    fit$grid_note <- grid_edge_note(object$table$lambda1, object$index, object$grid_stopped)
    # how the fit was chosen (the method and its settings), for titles
    fit$selection <- unclass(object)[intersect(c("method", "gamma", "n_subsamples", "threshold",
                                                 "min_frequency", "folds", "one_se"),
                                               names(object))]
    return(structure(fit, index = object$index))
  }
  check_path(object, call = here,
             expected = "a \"quenmora_path\" or a \"quenmora_selection\" object")
  method <- check_choice(method, c("ebic", "stars", "cv"), "method", here)
  if (method == "ebic") {
    if (...length() > 0)
      abort_argument("...", "empty for the extended BIC", "further arguments", here)
    return(select_fit(ebic_select(object, gamma)))
  }
  if (!is.null(gamma))
    abort_argument("gamma", sprintf("`NULL` for method \"%s\" (it is the extended BIC's)", method),
                   describe(gamma), here)
  selector <- if (method == "stars") stars_select else cv_select
  known <- setdiff(names(formals(selector)), "path")
  dots <- names(list(...))
  unknown <- if (is.null(dots)) "unnamed" else setdiff(dots, known)
  if (...length() > 0 && length(unknown) > 0)
    abort_argument("...", sprintf("named arguments of %s_select() (%s)", method,
                                  paste(known, collapse = ", ")),
                   paste(ifelse(unknown == "", "unnamed", unknown), collapse = ", "), here)
  select_fit(selector(object, ...))
}

#' @rdname quenmora-selection
#' @export
ebic_select <- function(object, gamma = NULL) {
  check_path(object, call = sys.call())
  g <- object$grid
  if (is.null(gamma)) {
    gamma <- object$gamma
    criterion <- g$ebic
  } else {
    gamma <- check_non_negative(gamma, "gamma", sys.call())
    criterion <- ebic(g$deviance, g$df, g$edges, object$nobs, gamma, object$p)
  }
  table <- selection_table(object)
  table$ebic <- criterion
  new_selection(object, "ebic", select_usable(criterion, g$status), table,
                list(gamma = gamma), seed = NULL, rows = NULL)
}

#' @rdname quenmora-selection
#' @export
stars_select <- function(path, n_subsamples = 20L, subsample_size = NULL, threshold = 0.05,
                         min_frequency = 0.9, seed = NULL) {
  here <- sys.call()
  check_path(path, "path", here)
  data <- path_data_of(path, "stars_select", here)
  N <- nrow(data)
  # the instability compares subsamples: at least two
  n_subsamples <- check_count(n_subsamples, "n_subsamples", here, from = 2)
  if (is.null(subsample_size)) {
    subsample_size <- as.integer(max(min(floor(10 * sqrt(N)), floor(N / 2)), 2))
  } else {
    subsample_size <- check_count(subsample_size, "subsample_size", here, from = 2, to = N - 1,
                                  range = " (N - 1)")
  }
  threshold <- check_ratio(threshold, "threshold", 0.5, here)
  min_frequency <- check_unit(min_frequency, "min_frequency", here)
  seed <- check_seed(seed, here)
  stars_run(path, n_subsamples, subsample_size, threshold, min_frequency, seed, here)
}

# StARS on a path fitted from data, with checked settings (see
# stars_select()). `step` reports each subsample fit; NULL for a progressor
# of the run's own.
stars_run <- function(path, n_subsamples, subsample_size, threshold, min_frequency, seed,
                      call, step = NULL) {
  N <- nrow(path$data)
  rows <- with_seed(seed, lapply(seq_len(n_subsamples), function(b) {
    sort(sample.int(N, subsample_size))
  }))

  check_rows_observed(path$data, rows, "subsample_size", "subsample", call)
  G <- nrow(path$grid)
  own <- is.null(step)
  if (own)
    step <- progress_steps(n_subsamples * G, sprintf("StARS, %d subsamples x %d fits",
                                                     n_subsamples, G))
  results <- run_on_rows(path, rows, subsample_task, "subsample", "subsample fits", step, call)
  if (own) finish_steps(step)
  g <- path$grid
  usable_subsamples <- Reduce(`+`, lapply(results, function(r) r$usable))
  mean_of <- function(what) {
    total <- Reduce(`+`, lapply(results, function(r) sweep(r[[what]] + 0, 2, r$usable, "*")))
    sweep(total, 2, pmax(usable_subsamples, 1), "/")
  }
  instability <- function(theta) colMeans(2 * theta * (1 - theta))
  table <- selection_table(path)
  theta <- mean_of("edges")
  table$instability <- instability(theta)
  table$fusion_instability <- if (nrow(results[[1]]$equal) > 0)
    instability(mean_of("equal")) else rep(0, nrow(g))
  table$n_usable <- as.integer(usable_subsamples)
  ok <- g$status == "converged" & usable_subsamples >= n_subsamples / 2
  index <- stars_choice(table, ok, path$lambda1, path$lambda2, threshold)
  fit <- NULL
  frequency <- NULL
  n_unstable <- NA_integer_
  if (!is.na(index)) {
    chosen <- path$fits[[index]]
    frequency <- edge_matrix(theta[, index], chosen)
    unstable <- frequency < min_frequency
    diag(unstable) <- FALSE
    n_unstable <- as.integer(sum(adjacency(chosen, path$tol) & unstable) / 2)
    if (n_unstable > 0) fit <- refit_without(path, index, unstable)
  }
  new_selection(path, "stars", index, table,
                list(n_subsamples = n_subsamples, subsample_size = subsample_size,
                     threshold = threshold, min_frequency = min_frequency,
                     frequency = frequency, n_unstable = n_unstable,
                     refit = if (!is.null(fit)) path_measures(fit, fit$S, path$tol),
                     note = stars_grid_note(table, ok, index, threshold)),
                seed = seed, rows = rows, fit = fit)
}

#' @rdname quenmora-selection
#' @export
cv_select <- function(path, folds = 5L, one_se = TRUE, seed = NULL) {
  here <- sys.call()
  check_path(path, "path", here)
  data <- path_data_of(path, "cv_select", here)
  N <- nrow(data)
  folds <- check_count(folds, "folds", here, from = 2, to = N, range = " (N)")
  one_se <- check_flag(one_se, "one_se", here)
  seed <- check_seed(seed, here)
  cv_run(path, folds, one_se, seed, here)
}

# Cross-validation on a path fitted from data, with checked settings (see
# cv_select()). `step` reports each fold fit; NULL for a progressor of the
# run's own.
cv_run <- function(path, folds, one_se, seed, call, step = NULL) {
  N <- nrow(path$data)
  assignment <- with_seed(seed, sample(rep_len(seq_len(folds), N)))
  rows <- lapply(seq_len(folds), function(k) which(assignment == k))

  check_rows_observed(path$data, lapply(rows, function(r) setdiff(seq_len(N), r)), "folds",
                      "training set", call)
  G <- nrow(path$grid)
  own <- is.null(step)
  if (own)
    step <- progress_steps(folds * G, sprintf("cross-validation, %d folds x %d fits", folds, G))
  results <- run_on_rows(path, rows, fold_task, "fold", "fold fits", step, call)
  if (own) finish_steps(step)
  losses <- do.call(rbind, lapply(results, function(r) r$loss))
  sizes <- lengths(rows)
  table <- selection_table(path)
  table$cv <- colSums(losses * sizes) / sum(sizes)
  table$cv_se <- apply(losses, 2, stats::sd) / sqrt(folds)
  ok <- path$grid$status == "converged" & is.finite(table$cv)
  index <- NA_integer_
  if (any(ok)) {
    best <- which(ok)[which.min(table$cv[ok])]
    index <- best
    if (one_se) {
      within <- which(ok & table$cv <= table$cv[best] + table$cv_se[best])
      index <- within[order(table$df[within], -table$lambda1[within],
                            -table$lambda2[within])][1]
    }
  }
  new_selection(path, "cv", index, table, list(folds = folds, one_se = one_se),
                seed = seed, rows = rows)
}

#' @rdname quenmora-selection
#' @export
print.quenmora_selection <- function(x, ...) {
  settings <- switch(x$method,
    ebic = sprintf("extended BIC, gamma = %g", x$gamma),
    stars = sprintf("stability (StARS), %d subsamples of %d rows,\n  threshold %g, minimum edge frequency %g",
                    x$n_subsamples, x$subsample_size, x$threshold, x$min_frequency),
    cv = sprintf("%d-fold cross-validation of the held-out likelihood%s", x$folds,
                 if (x$one_se) ",\n  one-standard-error rule" else ""))
  cat(sprintf("Model selection by %s%s\n", settings,
              if (is.null(x$seed)) "" else sprintf(" (seed %s)", format(x$seed))))
  if (is.na(x$index)) {
    cat("No fit of the path is usable: nothing is selected.\n")
    return(invisible(x))
  }
  s <- x$table[x$index, ]
  cat(sprintf("Selected: lambda1 = %.4g, lambda2 = %.4g (row %d of the grid)\n",
              s$lambda1, s$lambda2, x$index))
  counts <- function(s) sprintf("%d %s, %d fused pairs, %d free parameters", s$edges,
                                if (s$edges == 1) "edge" else "edges", s$fused, s$df)
  cat(sprintf("  %s\n  %s\n", counts(s), switch(x$method,
    ebic = sprintf("eBIC %.6g", s$ebic),
    stars = sprintf("edge instability %.4g, fusion instability %.4g",
                    s$instability, s$fusion_instability),
    cv = sprintf("held-out criterion %.6g (standard error %.3g)", s$cv, s$cv_se))))
  if (x$method == "stars" && !is.null(x$refit)) {
    cat(sprintf(paste0("  refitted without the %d %s found in fewer than %g%% of the",
                       " subsample fits:\n  %s\n"), x$n_unstable,
                if (x$n_unstable == 1) "edge" else "edges", 100 * x$min_frequency,
                counts(x$refit)))
  }
  if (x$method == "stars" && !is.null(x$note))
    cat(strwrap(x$note, indent = 2, exdent = 2), sep = "\n")
  if (x$method == "stars" && is.null(x$note) && s$lambda1 == max(x$table$lambda1) &&
      s$instability <= x$threshold && length(unique(x$table$lambda1)) > 1)
    cat(paste("  No smaller lambda1 of the grid is stable. A finer grid of lambda1 (`n_lambda1`)",
              "may find\n  a stable model between the largest two.\n"))
  if (x$method == "stars" && s$instability > x$threshold)
    cat("  Even the largest lambda1 is above the instability threshold: the sparsest model is kept.\n")
  if (x$method == "stars" && s$fusion_instability > x$threshold)
    cat("  No lambda2 keeps the fusion instability under the threshold: the largest is kept.\n")
  note <- grid_edge_note(x$table$lambda1, x$index, x$grid_stopped)
  if (!is.null(note)) cat(note, "\n", sep = "")
  invisible(x)
}

#' @rdname quenmora-selection
#' @export
plot.quenmora_selection <- function(x, col = NULL, main = NULL, ...) {
  check_graphical_dots(list(...), sys.call())
  t <- x$table
  l1 <- sort(unique(t$lambda1), decreasing = TRUE)
  l2 <- sort(unique(t$lambda2))
  column <- switch(x$method, ebic = "ebic", stars = "instability", cv = "cv")
  label <- switch(x$method, ebic = sprintf("eBIC (gamma = %g)", x$gamma),
                  stars = "edge instability", cv = "held-out criterion")
  value <- t[[column]]
  value[t$status != "converged"] <- NA
  criterion <- matrix(NA_real_, length(l1), length(l2))
  criterion[cbind(match(t$lambda1, l1), match(t$lambda2, l2))] <- value
  if (is.null(col)) col <- grDevices::hcl.colors(max(length(l2), 2), "Dark 3")[seq_along(l2)]
  if (length(col) != length(l2))
    abort_argument("col", sprintf("`NULL` or %d colours (one per lambda2)", length(l2)),
                   describe(col), sys.call())
  if (is.null(main)) main <- switch(x$method, ebic = "Extended BIC over the path",
                                    stars = "Edge instability over subsamples",
                                    cv = "Cross-validated held-out criterion")
  finite <- criterion[is.finite(criterion)]
  ylim <- if (length(finite)) range(finite) else c(0, 1)
  if (x$method == "stars") ylim <- range(ylim, x$threshold)
  # cross-validation: one standard error either side of each mean
  bars <- if (x$method == "cv") is.finite(value) & is.finite(t$cv_se) else logical(nrow(t))
  if (any(bars)) ylim <- range(ylim, value[bars] - t$cv_se[bars], value[bars] + t$cv_se[bars])
  ylim[2] <- ylim[2] + 0.3 * max(diff(ylim), abs(ylim[2]) * 1e-3, 1e-8)
  graphics::matplot(l1, criterion, type = "b", log = if (all(l1 > 0)) "x" else "",
                    lty = 1, pch = 19, cex = 0.7, col = col, main = main, ylim = ylim,
                    xlab = "lambda1", ylab = label, ...)
  if (length(finite) == 0)
    graphics::text(if (all(l1 > 0)) sqrt(prod(range(l1))) else mean(range(l1)), mean(ylim),
                   "No fit of the path is usable: nothing to show.")
  if (x$method == "stars") graphics::abline(h = x$threshold, lty = 2)
  if (any(bars))
    graphics::segments(t$lambda1[bars], value[bars] - t$cv_se[bars], t$lambda1[bars],
                       value[bars] + t$cv_se[bars], col = col[match(t$lambda2[bars], l2)])
  if (x$method == "cv" && !is.na(x$index)) {
    best <- min(t$cv[t$status == "converged"], na.rm = TRUE)
    graphics::abline(h = best + t$cv_se[which(t$cv == best)[1]], lty = 3)
  }
  if (!is.na(x$index)) {
    s <- t[x$index, ]
    graphics::points(s$lambda1, s[[column]], pch = 1, cex = 2.6, lwd = 2)
  }
  graphics::legend("top", bty = "n", cex = 0.85, ncol = min(length(l2) + 1, 3),
                   lty = c(rep(1, length(l2)), NA), pch = c(rep(19, length(l2)), 1),
                   pt.cex = c(rep(0.7, length(l2)), 2), col = c(col, "black"),
                   legend = c(sprintf("lambda2 = %.3g", l2), "selected"))
  invisible(x)
}

# --- helpers -----------------------------------------------------------------

# The note for a choice at the smallest lambda1 of the grid (NULL
# otherwise): the criterion may prefer still smaller values, so the grid
# should be extended. (The largest lambda1 and lambda2 of the default grid
# are the empty graph and complete fusion, which nothing lies beyond.)
# A grid that the degree limit ended (`stopped`, see quenmora_path()) goes
# further with a larger `max_degree`; the default limit is the most the data
# support, which the note says rather than inviting denser fits.
grid_edge_note <- function(lambda1, index, stopped = NULL) {
  if (is.na(index) || length(unique(lambda1)) < 2 || lambda1[index] != min(lambda1))
    return(NULL)
  text <- if (is.null(stopped)) {
    paste("The selected lambda1 is the smallest of the grid: smaller values may be better.",
          "Extend the grid (smaller `lambda1` values: your own, or for the default grid a",
          "smaller `lambda1_ratio`).")
  } else if (isTRUE(stopped$default)) {
    paste0("The selected lambda1 is the smallest of the grid, which ended where a variable ",
           "reached N - 1 = ", stopped$degree, " neighbours, the most that the N observations ",
           "support: smaller values give graphs that the penalty rather than the data ",
           "determines (`max_degree = Inf` fits them all the same).")
  } else {
    paste0("The selected lambda1 is the smallest of the grid, which ended where a variable ",
           "reached `max_degree` = ", stopped$degree, " neighbours: smaller values may be ",
           "better; a larger `max_degree` goes further.")
  }
  paste(strwrap(text, width = min(getOption("width"), 80)), collapse = "\n")
}

new_selection <- function(path, method, index, table, settings, seed, rows, fit = NULL) {
  if (is.null(fit) && !is.na(index)) fit <- path$fits[[index]]
  structure(c(list(method = method, index = index, fit = fit, table = table),
              settings, list(seed = seed, rows = rows, call = path$call,
                             grid_stopped = path$stopped, max_degree = path$max_degree,
                             path_key = path_key(path))),
            class = "quenmora_selection")
}

# What ties a selection to the path it was made from beyond the call and the
# grid (which another data set can share): the deviance of every grid point.
path_key <- function(path) path$grid$deviance

selection_table <- function(path) {
  path$grid[, c("lambda1", "lambda2", "edges", "fused", "df", "status")]
}

path_data_of <- function(path, what, call) {
  if (is.null(path$data))
    abort_argument("path", sprintf("a path fitted from `data` for %s() (it refits subsets of the observations)", what),
                   "a path fitted from `S`", call)
  path$data
}

check_seed <- function(seed, call) {
  if (is.null(seed)) return(NULL)
  if (!is_plain_number(seed) || length(seed) != 1 || !is.finite(seed) || seed != floor(seed) ||
      abs(seed) > .Machine$integer.max)
    abort_argument("seed", "`NULL` or a whole number of at most 2147483647 in size",
                   describe(seed), call)
  seed
}

# Evaluates `expr` after set.seed(seed) and puts the caller's random number
# state back afterwards; with `seed` NULL, evaluates it on the current stream.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had) saved <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", saved, envir = env) else
    rm(".Random.seed", envir = env))
  set.seed(seed)
  expr
}

# With missing values (`na_action = "pairwise"`) every two columns must be
# observed together in at least 2 rows of each subsample or training set, or
# its covariance has no value there: refuse, naming the argument that sets
# the size of the sets.
check_rows_observed <- function(data, row_sets, arg, what, call) {
  if (!anyNA(data)) return(invisible())
  observed <- !is.na(data)
  for (k in seq_along(row_sets)) {
    counts <- crossprod(observed[row_sets[[k]], , drop = FALSE])
    if (min(counts) < 2) {
      ij <- which(counts == min(counts), arr.ind = TRUE)[1, ]
      names <- colnames(data)
      label <- if (is.null(names)) sprintf("%d and %d", ij[1], ij[2]) else
        sprintf("`%s` and `%s`", names[ij[1]], names[ij[2]])
      abort_argument(arg, sprintf(paste(
        "a value whose %ss observe every two columns together in at least 2 rows",
        "(the path uses the pairwise covariance); use larger %ss or `na_action = \"complete\"`"),
        what, what), sprintf("one whose %s %d observes %s together in %d rows", what, k,
                             label, as.integer(min(counts))), call)
    }
  }
}

# Runs `task` on every set of rows through the current future plan, each set
# labelled "<unit> k" in the progress messages; `step` reports every fit of
# the grid. The warnings of the fits are gathered into one.
run_on_rows <- function(path, rows, task, unit, what, step, call) {
  items <- lapply(seq_along(rows), function(k) {
    list(rows = rows[[k]], label = sprintf("%s %d", unit, k))
  })
  g <- path$grid
  with_grouped_warnings(
    map_with_steps(items, task, list(
      data = path$data, preprocessing = path$preprocessing,
      grid = g[, c("lambda1", "lambda2")], type = path$type, extra = path$extra,
      pattern = path$pattern, tol = path$tol, chain = chain_wanted()), step),
    length(rows) * nrow(g), what, call)
}

# The progress of the fits of one set of rows: a step per grid point i.
fit_steps <- function(step, label) {
  function(i) step(sprintf("%s, fit %d", label, i))
}

# The prepared covariance of some rows of a path's data, with the scales of
# those rows and their means.
prepared_rows <- function(data, rows, preprocessing) {
  d <- data[rows, , drop = FALSE]
  if (rank_based(preprocessing)) return(rank_prepared_rows(d, preprocessing))
  scaled <- suppressWarnings(data_covariance(d, preprocessing$na_action,
                                             preprocessing$standardize))
  scaled$mean <- colMeans(d, na.rm = TRUE)
  scaled
}

# Every grid point fitted to one covariance matrix, one after the other:
# the points that share a lambda2 as a chain in grid order (lambda1
# falling), each fit starting from the solver state of the one before, as
# the path's own fits do (one native call per chain with the Newton solver;
# see fit_chain()). A start changes the iterations, not the solution.
# `progress(i)` is called after the fit of grid point i.
fit_points <- function(S, grid, type, extra, pattern, chain = chain_wanted(),
                       progress = function(i) NULL) {
  setup <- chain_setup(S, type, extra, chain)
  fits <- vector("list", nrow(grid))
  refit <- function(i, state) {
    l1 <- if (is.null(pattern)) grid$lambda1[i] else grid$lambda1[i] * pattern
    with_start(state, do.call(quenmora, c(list(
      S = S, lambda1 = l1, lambda2 = grid$lambda2[i], type = type), extra)))
  }
  chains <- split(seq_len(nrow(grid)), factor(grid$lambda2, unique(grid$lambda2)))
  for (rows in chains) {
    fits[rows] <- fit_chain(setup, rows, grid, pattern, refit,
                            call_of = function(i) grid_point_call(grid, i, type),
                            progress = progress)
  }
  fits
}

# One subsample: for every grid point, which edges the fit has, which
# restricted pairs are equal, and whether the fit is usable.
subsample_task <- function(item, data, preprocessing, grid, type, extra, pattern, tol,
                           step, chain) {
  prepared <- prepared_rows(data, item$rows, preprocessing)
  fits <- fit_points(prepared$S, grid, type, extra, pattern, chain,
                     fit_steps(step, item$label))
  n <- nrow(prepared$S)
  upper <- upper.tri(prepared$S)
  pairs <- partner_pairs(n / 2)
  pairs <- pairs[pairs$class %in% fused_classes(type), , drop = FALSE]
  first <- cbind(pairs$row1, pairs$col1)
  second <- cbind(pairs$row2, pairs$col2)
  edges <- matrix(FALSE, sum(upper), length(fits))
  equal <- matrix(FALSE, nrow(pairs), length(fits))
  usable <- logical(length(fits))
  for (i in seq_along(fits)) {
    usable[i] <- fit_status(fits[[i]]) == "converged"
    if (!usable[i]) next
    X <- fits[[i]]$estimate
    t <- zero_tolerance(fits[[i]], tol)
    if (is.matrix(t)) t <- t[first]
    edges[, i] <- adjacency(fits[[i]], tol)[upper]
    equal[, i] <- abs(X[first] - X[second]) <= t
  }
  list(edges = edges, equal = equal, usable = usable)
}

# One fold: the grid fitted without the held-out rows, scored on them.
fold_task <- function(item, data, preprocessing, grid, type, extra, pattern, tol, step,
                      chain) {
  training <- setdiff(seq_len(nrow(data)), item$rows)
  prepared <- prepared_rows(data, training, preprocessing)
  fits <- fit_points(prepared$S, grid, type, extra, pattern, chain,
                     fit_steps(step, item$label))
  held_out <- held_out_rows(data[item$rows, , drop = FALSE], prepared, preprocessing)
  observed <- !is.na(held_out)
  held_out[!observed] <- 0
  # each entry averages over the held-out rows where both are observed
  S_test <- crossprod(held_out) / pmax(crossprod(observed), 1)
  loss <- vapply(fits, function(fit) {
    if (fit_status(fit) != "converged") return(NA_real_)
    X <- fit$estimate
    d <- determinant(X, logarithm = TRUE)
    if (d$sign <= 0) return(NA_real_)
    sum(S_test * X) - as.numeric(d$modulus)
  }, 0)
  list(loss = loss)
}

# The StARS choice of a grid point (see ?stars_select): lambda1 for each
# lambda2 by the monotone edge instability, then lambda2 by the monotone
# fusion instability of those models.
stars_choice <- function(table, ok, lambda1, lambda2, threshold) {
  candidate <- rep(NA_integer_, length(lambda2))
  for (k in seq_along(lambda2)) {
    rows <- which(table$lambda2 == lambda2[k] & ok)
    rows <- rows[order(-table$lambda1[rows])]
    if (length(rows) == 0) next
    stable <- cummax(table$instability[rows]) <= threshold
    if (any(stable)) candidate[k] <- rows[max(which(stable))]
  }
  order2 <- rev(seq_along(lambda2))
  candidate <- candidate[order2]
  candidate <- candidate[!is.na(candidate)]
  if (length(candidate) == 0) {
    # even the largest lambda1 is above the threshold (subsamples, with fewer
    # rows, find edges the full data's largest lambda1 removes): the sparsest
    # usable model is kept
    usable <- which(ok)
    if (length(usable) == 0) return(NA_integer_)
    return(usable[order(-table$lambda1[usable], -table$lambda2[usable])][1])
  }
  stable <- cummax(table$fusion_instability[candidate]) <= threshold
  if (!any(stable)) return(candidate[1])
  # among the lambda2 whose fusion decisions are reproducible, the least
  # lasso regularisation, then the least fusion: the per-lambda2 choices
  # differ in lambda1, and a smaller lambda2 whose subsample graphs agree
  # only at a larger lambda1 would trade edges for trivially stable zeros
  allowed <- candidate[seq_len(max(which(stable)))]
  allowed[order(table$lambda1[allowed], table$lambda2[allowed])][1]
}

# The note for a StARS choice whose next smaller lambda1 (the next usable
# point of the same lambda2) jumps across the threshold from far below it:
# the chosen instability under half the threshold, the next one above the
# threshold. The least regularised stable model then lies somewhere in a
# gap of the grid, and the choice may stop far short of it (near the empty
# graph, on a coarse grid); a finer grid between the two values finds it.
# NULL otherwise.
stars_grid_note <- function(table, ok, index, threshold) {
  if (is.na(index)) return(NULL)
  l1 <- table$lambda1
  smaller <- which(ok & table$lambda2 == table$lambda2[index] & l1 < l1[index])
  if (length(smaller) == 0) return(NULL)
  following <- smaller[which.max(l1[smaller])]
  low <- table$instability[index]
  high <- table$instability[following]
  if (!(low < threshold / 2 && high > threshold)) return(NULL)
  sprintf(paste(
    "The edge instability jumps from %.3g at lambda1 = %.4g to %.3g at the next lambda1",
    "of the grid, %.4g, across the threshold %g: a stable model with more edges may lie",
    "between the two. Fit the path on a finer grid of lambda1 (a larger `n_lambda1`, say %d;",
    "a larger `lambda1_ratio`, which spreads the values over a shorter range; or your own",
    "`lambda1` values between %.4g and %.4g) and select again."),
    low, l1[index], high, l1[following], threshold, 2L * length(unique(l1)),
    l1[following], l1[index])
}

# A symmetric matrix, named as the fit's variables, holding one value per
# edge of the upper triangle (0 on the diagonal).
edge_matrix <- function(values, fit) {
  m <- matrix(0, nrow(fit$estimate), ncol(fit$estimate), dimnames = dimnames(fit$estimate))
  m[upper.tri(m)] <- values
  m[lower.tri(m)] <- t(m)[lower.tri(m)]
  m
}

# The fit at grid point `index` of the path with the entries marked in
# `unstable` (a symmetric logical matrix, FALSE on the diagonal) held at
# zero: the same problem with their lasso weights raised to a value at which
# the optimum has them at zero. Other entries may become edges in the refit.
refit_without <- function(path, index, unstable) {
  chosen <- path$fits[[index]]
  S <- chosen$S
  n <- nrow(S)
  lambda1 <- path$grid$lambda1[index]
  lambda2 <- path$grid$lambda2[index]
  weight <- if (is.null(path$pattern)) lambda1 else lambda1 * path$pattern
  fit <- do.call(quenmora, c(list(S = S, lambda1 = weight, lambda2 = lambda2, type = path$type,
                                  zero = unstable), path$extra))
  fit$nobs <- path$nobs
  fit$preprocessing <- path$preprocessing
  fit$penalty <- chosen$penalty
  # the call holds the same entries at zero, named in the user's order
  fit$call <- chosen$call
  fit$call$zero <- zero_call(fit$held_at_zero, path$order)
  fit
}

# The entries of `held` (a symmetric logical matrix in paired order) as a
# two-column matrix for a call: the names of their variables, or their
# positions among the variables as given.
zero_call <- function(held, order) {
  ij <- which(held & upper.tri(held), arr.ind = TRUE)
  names <- rownames(held)
  if (!is.null(names))
    return(call("cbind", names[ij[, 1]], names[ij[, 2]]))
  call("cbind", as.integer(order[ij[, 1]]), as.integer(order[ij[, 2]]))
}

# A lasso weight that makes an off-diagonal entry of the estimate exactly
# zero. If X[i, j] were non-zero, the optimality conditions would make
# |W[i, j] - S[i, j] - t| equal to its weight, W = X^-1 and t the fusion
# subgradient (|t| <= lambda2). But |W[i, j]| <= max W[k, k] <= max (S[k, k] +
# weight[k, k]) + lambda2, so any weight above that bound plus
# max |S| + lambda2 is never reached.
removing_weight <- function(S, weight, lambda2) {
  2 * (max(diag(S) + diag(weight)) + max(abs(S)) + 2 * lambda2) + max(weight)
}
