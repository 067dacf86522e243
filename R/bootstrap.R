#' Bootstrap stability of the edges of a selected fit
#'
#' Draws `B` bootstrap samples of the rows of the path's data (a row holds
#' both members of every pair, so pairs stay together), fits each, and
#' reports per possible edge how often it is in the graph and the percentile
#' interval of its partial correlation, per restricted pair how often it is
#' fused, and the case-dropping stability of the edge weights (the
#' correlation-stability coefficient CS(0.7), with the selection run again
#' on every subsample).
#'
#' @section Refits:
#' With `refit = "tuning"` (the default) each sample is fitted at the
#' tuning of the selected fit: its lasso weights (for a StARS selection
#' that held unreproduced edges at zero, the same raised weights), its
#' `lambda2` and type, prepared as the path prepares its data (missing
#' values, standardising with the scales of the sample). Each fit starts
#' from the final state of the selected fit, which saves iterations without
#' changing the estimate beyond the solver's tolerance. The intervals then
#' show the sampling variability of the estimate at that tuning.
#'
#' With `refit = "selection"` the whole grid of the path is fitted to each
#' sample and the selection is run again with its own settings (the
#' extended BIC with its `gamma`; StARS or cross-validation with their
#' settings and a seed drawn for each sample): the intervals then include
#' the variability of the choice of the tuning, at the cost of a grid of
#' fits per sample (and, for StARS and cross-validation, their refits too).
#' A bootstrap sample repeats rows, so held-out folds of cross-validation
#' share rows with their training part, which favours denser models.
#'
#' @section What is reported:
#' For every pair of variables i < j: the partial correlation of the
#' selected fit (`estimate`), the mean over the usable samples, the
#' percentile interval at `level` (the samples where the edge is absent
#' count with 0), and the inclusion `frequency`, the share of the usable
#' samples whose graph has the edge (zero tolerance of [adjacency()]). For
#' every restricted pair with a positive fusion weight in the selected fit:
#' the share of samples in which it is fused (as in [fused_pairs()]: equal
#' and not zero); with `refit = "selection"`, for every restricted pair of
#' the path's type, since the selection may fuse in a sample what the
#' selected fit does not. A sample with identical rows everywhere gives
#' frequencies of exactly 0 or 1.
#'
#' @section Case-dropping stability:
#' For each proportion in `drop`, `ceiling(B / length(drop))` samples of
#' `N - floor(proportion * N)` rows are drawn without replacement. With
#' `case_drop = "selection"` (the default) each is treated as a data set of
#' its own: the whole grid of the path is fitted to it and the selection is
#' run again with its own settings, as `refit = "selection"` does for the
#' bootstrap samples (the chosen grid point is kept in `case_samples`).
#' Each sample gives the correlation between the partial correlations of
#' its selected fit and those of the selected fit of the whole data, over
#' all `p(2p - 1)` pairs of variables, absent edges counting as 0 (an empty
#' graph on either side, whose correlation is undefined, counts as a
#' failure).
#'
#' The correlation-stability coefficient CS(0.7) is the largest proportion
#' of rows that can be dropped such that more than 95% of the samples keep a
#' correlation above 0.7 (0 when no proportion does; both bounds strict, as
#' bootnet computes them, so that 19 of 20 samples do not suffice). It says how
#' much of the data the network's edge weights can lose before they no
#' longer resemble those of the whole data: values of at least 0.5 are
#' usually read as stable, below 0.25 as unstable (between them, as
#' moderate). With the extended BIC selection this is the definition of
#' the correlation-stability coefficient of the edges in bootnet's
#' case-dropping bootstrap (with its own default grid of proportions, 0.05
#' to 0.75), where the network, its tuning included, is estimated again on
#' every subsample; the figures can be compared.
#'
#' With `case_drop = "tuning"` each sample is instead fitted at the tuning
#' of the selected fit (as `refit = "tuning"` does), started from its final
#' state. The coefficient then measures the sampling variability of the
#' estimate at a fixed penalty only: it leaves out the variability of the
#' choice of the tuning, is higher than the coefficient with reselection
#' (often near the largest proportion dropped), and the reading above does
#' not apply; read it as an upper bound, and use it when the tuning is
#' fixed by design or when the reselection costs too much. It costs one fit
#' per sample instead of a grid of fits.
#'
#' @section Random numbers, parallel plans, progress and cost:
#' As for [stars_select()]: the rows of every sample are drawn in the
#' calling process (after `set.seed(seed)` when `seed` is given, restoring
#' the caller's random number state afterwards), the fits run through
#' [future.apply::future_lapply()], and the result is the same under every
#' `future` plan (a cluster or a batch scheduler too). Progress is reported
#' through progressr (see [quenmora_path()], section "Parallel fits and
#' progress", for how to show it): one step per sample fitted at the
#' tuning ("bootstrap at the selected tuning: sample 3 of 200"), and one
#' step per fit of each reselection, the grid and then the grid on each
#' subsample or fold ("bootstrap (reselection by StARS): sample 3 of 200,
#' subsample 4, fit 12"), so that long reselections show their progress as
#' they go; the label says how each kind of sample is fitted ("bootstrap at
#' the selected tuning, case dropping with reselection by eBIC"). For a
#' StARS selection the subsamples of a case-dropping sample take the same
#' share of its rows as the selection's took of the path's data.
#'
#' A reselection by the extended BIC fits the grid of the path as the path
#' does (each `lambda2` a warm-started chain along `lambda1`): with the
#' default 10 x 4 grid, B bootstrap samples with `refit = "selection"` and
#' their B case-dropping samples took about 0.9 times as long as bootnet's
#' nonparametric and case-dropping bootstraps of its EBICglasso network on
#' the same data (10 and 20 pairs; at most 1.1 times in every comparison of
#' `bench/stability.md`). StARS and
#' cross-validation multiply the cost by their number of subsamples or
#' folds plus one.
#'
#' @param path A "quenmora_path" fitted from `data`.
#' @param selection `NULL` for the path's own choice by the extended BIC, or
#'   a "quenmora_selection" of `path`.
#' @param B Number of bootstrap samples, at least 2.
#' @param refit `"tuning"` to fit each sample at the selected tuning, or
#'   `"selection"` to run the selection again on each (see the section
#'   Refits).
#' @param level Coverage of the percentile intervals, in (0, 1).
#' @param drop Proportions of rows dropped for the case-dropping stability,
#'   in (0, 1); `NULL` to skip it.
#' @param case_drop `"selection"` to run the selection again on each
#'   case-dropping sample (the definition of the CS coefficient), or
#'   `"tuning"` to fit each at the selected tuning (see the section
#'   Case-dropping stability).
#' @param seed `NULL`, or a number passed to [set.seed()] for drawing the
#'   samples.
#' @param x A "quenmora_bootstrap" object.
#' @param n Largest number of edges printed.
#' @param what `"intervals"` for the intervals of the edges ordered by the
#'   estimate, `"stability"` for the case-dropping correlations.
#' @param top `NULL` for every edge of the selected fit, or the number of
#'   its strongest edges to draw.
#' @param ... Not used.
#' @return An object of class "quenmora_bootstrap", a list with
#'   \item{edges}{a data frame with one row per pair of variables i < j:
#'     `from`, `to`, `i`, `j`, `class`, `estimate`, `mean`, `lower`,
#'     `upper` and `frequency`;}
#'   \item{fusion}{a data frame with one row per restricted pair (see the
#'     section "What is reported"): `class`, `from1`, `to1`, `from2`, `to2`,
#'     `fused` (in the selected fit) and `frequency`;}
#'   \item{vertex}{a data frame with one row per pair of partners k:
#'     `from1`, `from2`, the vertex difference `estimate` = `X[k, k] -
#'     X[p + k, p + k]` of the selected fit (on the scale of the path's
#'     preparation: the correlation scale with rank-based input or
#'     `standardize = "variable"`), its `mean` over the samples and its
#'     percentile interval (`lower`, `upper`) at `level`; the bootstrap
#'     intervals of the vertex differences, which [edge_tests()] gives no
#'     standard errors for on the correlation scale;}
#'   \item{samples}{the partial correlations of the samples, one row per
#'     sample (`NA` where the fit failed), one column per row of `edges`;}
#'   \item{case_drop}{`NULL`, or a data frame with one row per proportion:
#'     `drop`, `n` (samples), `n_usable`, `share` (the share of the samples
#'     with a correlation above 0.7) and `q05` (the 5% quantile of
#'     the correlations), and the correlations as attribute
#'     `"correlations"` (a list);}
#'   \item{case_samples}{`NULL`, or a data frame with one row per
#'     case-dropping sample: `drop`, `n` (its rows), `index` (the grid
#'     point its selection chose; `NA` with `case_drop = "tuning"` or when
#'     no fit was usable) and `correlation` (with the selected fit; `NA`
#'     for a failure);}
#'   \item{cs}{the correlation-stability coefficient CS(0.7), `NA` without
#'     case dropping;}
#'   \item{fit}{the selected fit;}
#'   \item{selected}{the grid point chosen on each bootstrap sample with
#'     `refit = "selection"` (`NA` at the tuning or without a usable fit);}
#'   \item{B, n_usable, refit, case_refit, level, method, seed, rows,
#'     case_rows, call}{the samples asked for and with a usable fit, the
#'     settings (`case_refit` is `case_drop`, `NULL` without case dropping),
#'     the row indices of each bootstrap and each case-dropping sample and
#'     the call.}
#' @seealso [invariance_test()] for whether the two groups differ.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(150 * 6), 150)
#' Y[, 4:6] <- Y[, 4:6] + 0.5 * Y[, 1:3]
#' Y[, c(2, 5)] <- Y[, c(2, 5)] + 0.6 * Y[, c(3, 6)]
#' path <- quenmora_path(data = Y, n_lambda1 = 5, n_lambda2 = 2)
#' boot <- bootstrap_edges(path, B = 50, seed = 1)
#' boot
#' plot(boot)
#' plot(boot, what = "stability")
#' @export
bootstrap_edges <- function(path, selection = NULL, B = 200L, refit = c("tuning", "selection"),
                            level = 0.95, drop = seq(0.1, 0.7, by = 0.1),
                            case_drop = c("selection", "tuning"), seed = NULL) {
  here <- sys.call()
  check_path(path, "path")
  data <- path_data_of(path, "bootstrap_edges", here)
  selection <- selection_of(path, selection, here)
  B <- check_replicate_count(B, "B", max(nrow(data), path$p * (2L * path$p - 1L)), here,
                             from = 2)
  refit <- check_choice(refit, c("tuning", "selection"), "refit", here)
  case_drop <- check_choice(case_drop, c("selection", "tuning"), "case_drop", here)
  if (!is_plain_number(level) || length(level) != 1 || !is.finite(level) || level <= 0 ||
      level >= 1)
    abort_argument("level", "a number in (0, 1)", describe(level), here)
  if (!is.null(drop) && (!is_plain_number(drop) || length(drop) == 0 || !all(is.finite(drop)) ||
                         any(drop <= 0 | drop >= 1)))
    abort_argument("drop", "`NULL` or proportions in (0, 1)", describe(drop), here)
  seed <- check_seed(seed, here)
  N <- nrow(data)
  fit <- select_fit(selection)
  drop <- if (is.null(drop)) NULL else sort(unique(drop))
  per_drop <- if (is.null(drop)) 0L else as.integer(ceiling(B / length(drop)))
  kept <- N - floor(drop * N)
  if (any(kept < 2))
    abort_argument("drop", sprintf("proportions that keep at least 2 of the %d rows", N),
                   describe(drop), here)
  drawn <- with_seed(seed, {
    rows <- bootstrap_rows(N, B)
    subsets <- unlist(lapply(kept, function(m) {
      lapply(seq_len(per_drop), function(b) sort(sample.int(N, m)))
    }), recursive = FALSE)
    seeds <- sample.int(.Machine$integer.max, B + length(subsets))
    list(rows = rows, subsets = subsets, seeds = seeds)
  })
  levels <- rep(drop, each = per_drop)
  labels <- c(sprintf("sample %d of %d", seq_len(B), B),
              sprintf("case-dropping sample %d of %d (%g%% left out)", seq_along(drawn$subsets),
                      length(drawn$subsets), 100 * levels))
  refits <- c(rep(refit, B), rep(case_drop, length(drawn$subsets)))
  items <- Map(function(rows, seed, label, refit) {
    list(rows = rows, seed = seed, label = label, refit = refit)
  }, c(drawn$rows, drawn$subsets), drawn$seeds, labels, refits)
  pairs <- if (refit == "tuning") restricted_fusion_pairs(fit) else
    partner_pairs(path$p)[partner_pairs(path$p)$class %in% fused_classes(path$type), ,
                          drop = FALSE]
  args <- list(path = slim_path(path), selection = selection, fit = slim_fit(fit),
               pairs = pairs)
  steps <- vapply(items, function(item) {
    if (item$refit == "tuning") 1 else
      reselection_steps(selection, nrow(path$grid), length(item$rows))
  }, 0)
  step <- progress_steps(sum(steps), bootstrap_progress_label(refit, if (length(levels))
    case_drop, selection$method))
  results <- run_replicates(items, resample_task, args, "bootstrap fits", here, step)

  upper <- upper.tri(fit$estimate)
  estimate <- partial_correlations(fit, path$tol)[upper]
  values <- do.call(rbind, lapply(results, function(r) r$partial_cor))
  boot <- values[seq_len(B), , drop = FALSE]
  usable <- !is.na(boot[, 1])
  if (sum(usable) < B)
    warn_classed("quenmora_warning_failed_replicates", sprintf(
      "%d of the %d bootstrap fits did not converge and are left out.", B - sum(usable), B),
      here)
  edge_table <- bootstrap_edge_table(fit, boot[usable, , drop = FALSE],
                                     do.call(rbind, lapply(results[seq_len(B)][usable],
                                                           function(r) r$edges)),
                                     estimate, level)
  fusion <- bootstrap_fusion_table(fit, pairs, do.call(rbind, lapply(results[seq_len(B)][usable],
                                                              function(r) r$fused)))
  vertex <- bootstrap_vertex_table(fit, do.call(rbind, lapply(results[seq_len(B)][usable],
                                                             function(r) r$vertex)), level)
  indices <- vapply(results, function(r) r$index, 0L)
  table <- NULL
  cases <- NULL
  cs <- NA_real_
  if (!is.null(drop)) {
    correlations <- apply(values[-seq_len(B), , drop = FALSE], 1, function(v) {
      if (anyNA(v) || stats::sd(v) == 0 || stats::sd(estimate) == 0) return(NA_real_)
      stats::cor(v, estimate)
    })
    table <- case_drop_table(drop, levels, correlations)
    cases <- data.frame(drop = levels, n = lengths(drawn$subsets),
                        index = indices[-seq_len(B)], correlation = unname(correlations))
    cs <- cs_coefficient(table)
  }
  structure(list(
    edges = edge_table, fusion = fusion, vertex = vertex, samples = boot, case_drop = table,
    case_samples = cases, cs = cs, fit = fit, B = B, n_usable = sum(usable), refit = refit,
    case_refit = if (!is.null(drop)) case_drop, selected = indices[seq_len(B)],
    level = level, method = selection$method, seed = seed, rows = drawn$rows,
    case_rows = drawn$subsets, call = here
  ), class = "quenmora_bootstrap")
}

#' @rdname bootstrap_edges
#' @export
print.quenmora_bootstrap <- function(x, n = 10L, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  n <- check_count(n, "n", here)
  cat(sprintf("Bootstrap of the edges: %d samples (%d usable) of the rows%s\n%s\n",
              x$B, x$n_usable,
              if (is.null(x$seed)) "" else sprintf(" (seed %s)", format(x$seed)),
              if (x$refit == "tuning") "Each sample refitted at the selected tuning" else
                sprintf("On each sample the selection by %s run again", x$method)))
  e <- x$edges
  in_fit <- e$estimate != 0
  cat(sprintf("%d edges in the selected fit: inclusion frequency at least 0.9 for %d,",
              sum(in_fit), sum(e$frequency[in_fit] >= 0.9)))
  outside <- sum(e$frequency[!in_fit] >= 0.5)
  cat(sprintf(" below 0.5 for %d\n%d %s outside the fit found in at least half the samples\n",
              sum(e$frequency[in_fit] < 0.5), outside, if (outside == 1) "edge" else "edges"))
  if (nrow(x$fusion) > 0) {
    f <- x$fusion
    cat(sprintf("Fusion: %d of %d restricted pairs fused in the fit, %d in at least 90%% of the samples\n",
                sum(f$fused), nrow(f), sum(f$frequency >= 0.9)))
  }
  if (!is.null(x$case_drop))
    cat(sprintf("Case-dropping correlation stability CS(0.7) = %.2g%s,\n  %s\n", x$cs,
                if (x$cs == max(x$case_drop$drop)) " (the largest proportion dropped)" else "",
                if (x$case_refit == "tuning") "each subsample fitted at the selected tuning" else
                  sprintf("the selection by %s run again on each subsample",
                          method_label(x$method))))
  if (any(in_fit)) {
    shown <- head_of(e[in_fit, ][order(-abs(e$estimate[in_fit])), ], n)
    cat(sprintf("Strongest edges, with %g%% percentile intervals:\n", 100 * x$level))
    print(data.frame(edge = paste(shown$from, shown$to, sep = "-"), class = shown$class,
                     estimate = round(shown$estimate, 3), lower = round(shown$lower, 3),
                     upper = round(shown$upper, 3), frequency = round(shown$frequency, 3)),
          row.names = FALSE)
  }
  invisible(x)
}

#' @rdname bootstrap_edges
#' @export
plot.quenmora_bootstrap <- function(x, what = c("intervals", "stability"), top = NULL, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  what <- check_choice(what, c("intervals", "stability"), "what", here)
  if (!is.null(top)) top <- check_count(top, "top", here)
  if (what == "stability") return(invisible(plot_case_drop(x)))
  e <- x$edges
  keep <- which(e$estimate != 0)
  if (!is.null(top)) keep <- head_of(keep[order(-abs(e$estimate[keep]))], top)
  keep <- keep[order(e$estimate[keep])]
  label <- paste(e$from, e$to, sep = "-")[keep]
  old <- graphics::par(mar = c(4.1, max(4.1, label_margin(label, 0.8)), 3.1, 1))
  on.exit(graphics::par(old))
  xlim <- if (length(keep)) range(c(e$lower[keep], e$upper[keep], e$estimate[keep], 0)) else
    c(-1, 1)
  graphics::plot(0, type = "n", xlim = xlim, ylim = c(0.5, max(length(keep), 1) + 1.5),
                 yaxt = "n", xlab = "partial correlation", ylab = "",
                 main = sprintf("Edges with %g%% bootstrap intervals, %d samples",
                                100 * x$level, x$n_usable))
  graphics::abline(v = 0, col = "grey70")
  if (length(keep) == 0) {
    graphics::text(mean(xlim), 1, "The selected fit has no edge.")
    return(invisible(x))
  }
  y <- seq_along(keep)
  graphics::segments(e$lower[keep], y, e$upper[keep], y, lwd = 6, col = "grey80", lend = 1)
  graphics::points(e$mean[keep], y, pch = 19, cex = 0.7)
  graphics::points(e$estimate[keep], y, pch = 19, cex = 0.8, col = "#d6604d")
  graphics::axis(2, at = y, labels = label, las = 1, cex.axis = 0.8, tick = FALSE)
  keys <- c("estimate", "bootstrap mean", sprintf("%g%% interval", 100 * x$level))
  graphics::legend("top", bty = "n", cex = 0.8, horiz = TRUE, legend = keys,
                   col = c("#d6604d", "black", "grey80"), pch = c(19, 19, 15),
                   pt.cex = c(1, 1, 1.8))
  invisible(x)
}

# --- helpers -----------------------------------------------------------------

# The rows of B bootstrap samples of N rows.
bootstrap_rows <- function(N, B) {
  lapply(seq_len(B), function(b) sample.int(N, N, replace = TRUE))
}

# The parts of a path that a replicate needs (the fits stay behind).
slim_path <- function(path) {
  path$fits <- lapply(path$fits, function(f) NULL)
  path
}

# The parts of the selected fit that a refit at its tuning needs.
slim_fit <- function(fit) {
  fit[c("lambda1", "lambda2", "type", "p", "state", "preprocessing")]
}

# One sample of rows, fitted at the selected tuning or reselected as
# `item$refit` says: the partial correlations (upper triangle), the edges
# and the fused restricted pairs of its fit, NA when no fit is usable, and
# the grid point the reselection chose (NA at the tuning, or when none was
# usable). A refit at the tuning is one progress step; a reselection
# reports each of its fits.
resample_task <- function(item, path, selection, fit, pairs, step) {
  n <- 2L * path$p
  upper <- upper.tri(diag(n))
  index <- NA_integer_
  if (item$refit == "tuning") {
    prepared <- prepared_rows(path$data, item$rows, path$preprocessing)
    fit_b <- replicate_fit(prepared$S, fit$lambda1, fit$lambda2, fit$type, path$extra,
                           fit$state)
    step(item$label)
  } else {
    chosen <- reselect(path, selection, item$rows, item$seed,
                       progress_within(step, item$label))
    fit_b <- chosen$fit
    index <- chosen$index
  }
  ok <- !is.null(fit_b) && fit_status(fit_b) == "converged"
  if (!ok) return(list(partial_cor = rep(NA_real_, sum(upper)), edges = NULL, fused = NULL,
                       vertex = NULL, index = NA_integer_))
  X <- fit_b$estimate
  tol <- zero_tolerance(fit_b, path$tol)
  list(partial_cor = partial_correlations(fit_b, tol)[upper],
       edges = adjacency(fit_b, tol)[upper],
       fused = fused_flags(X, pairs, tol), vertex = vertex_differences(X),
       index = as.integer(index))
}

# What a bootstrap's progress bar says runs: how the bootstrap samples are
# fitted, and how the case-dropping samples are when `case_drop` is not
# NULL and differs.
bootstrap_progress_label <- function(refit, case_drop, method) {
  how <- function(r) if (r == "tuning") "at the selected tuning" else
    sprintf("(reselection by %s)", method_label(method))
  label <- paste("bootstrap", how(refit))
  if (!is.null(case_drop) && case_drop != refit)
    label <- paste0(label, ", case dropping ", if (case_drop == "tuning")
      "at the selected tuning" else sprintf("with reselection by %s", method_label(method)))
  label
}

# The restricted pairs a fit fuses with a positive weight.
restricted_fusion_pairs <- function(fit) {
  pairs <- partner_pairs(fit$p)
  pairs[pair_fusion_weights(fit$p, fit$type, fit$lambda2) > 0, , drop = FALSE]
}

# Whether each pair is fused: not zero, and its entries equal within `tol`.
fused_flags <- function(X, pairs, tol) {
  first <- X[cbind(pairs$row1, pairs$col1)]
  second <- X[cbind(pairs$row2, pairs$col2)]
  t <- tolerance_at(tol, pairs$row1, pairs$col1)
  (abs(first) > t | abs(second) > t) & abs(first - second) <= t
}

# The selection of `selection`'s method run again on the rows `rows` of the
# path's data, with the path's grid: a list of the chosen grid point
# `index` and its `fit` (NA and NULL when none is usable). `step`
# reports every fit (see reselection_steps()). A case-dropping sample has
# fewer rows than the path's data: its StARS subsamples take the same share
# of its rows as the selection's took of the path's, and it has at most one
# cross-validation fold per row.
reselect <- function(path, selection, rows, seed, step = no_progress) {
  resampled <- resampled_path(path, rows, step)
  m <- length(rows)
  chosen <- switch(selection$method,
    ebic = ebic_select(resampled, selection$gamma),
    stars = stars_run(resampled, selection$n_subsamples,
                      subsample_size_for(selection$subsample_size, nrow(path$data), m),
                      selection$threshold, selection$min_frequency, seed, call = NULL,
                      step = step),
    cv = cv_run(resampled, min(selection$folds, m), selection$one_se, seed, call = NULL,
                step = step))
  list(index = chosen$index, fit = if (!is.na(chosen$index)) chosen$fit)
}

# The number of fits of a reselection on m rows: the grid, and for StARS and
# cross-validation the grid again per subsample or fold.
reselection_steps <- function(selection, n_grid, m) {
  n_grid * (1 + switch(selection$method, ebic = 0, stars = selection$n_subsamples,
                       cv = min(selection$folds, m)))
}

# The size of the StARS subsamples of m of the path's N rows: the share of
# the rows that `size` is of N, at least 2 and at most m - 1.
subsample_size_for <- function(size, N, m) {
  if (m == N) return(size)
  as.integer(min(max(round(size * m / N), 2), m - 1))
}

# The name of a selection method in the progress messages.
method_label <- function(method) {
  c(ebic = "eBIC", stars = "StARS", cv = "cross-validation")[[method]]
}

# The path's grid fitted to the rows `rows` of its data, as a path: each
# lambda2 a chain along decreasing lambda1, each fit starting from the one
# before, as the path's own fits (one native call per chain with the Newton
# solver; see fit_points()); `step` reports each fit.
resampled_path <- function(path, rows, step = no_progress) {
  prepared <- prepared_rows(path$data, rows, path$preprocessing)
  S <- prepared$S
  grid <- path$grid[, c("lambda1", "lambda2")]
  fits <- fit_points(S, grid, path$type, path$extra, path$pattern,
                     progress = function(i) step(sprintf("fit %d", i)))
  preprocessing <- path$preprocessing
  preprocessing$scale <- prepared$scale
  for (i in seq_along(fits)) {
    fits[[i]]$nobs <- length(rows)
    fits[[i]]$preprocessing <- preprocessing
  }
  grid <- cbind(grid, grid_measures(fits, S, path$tol))
  grid$deviance <- length(rows) * grid$deviance
  grid$ebic <- ebic(grid$deviance, grid$df, grid$edges, length(rows), path$gamma, path$p)
  resampled <- path
  resampled$fits <- fits
  resampled$grid <- grid
  resampled$selected <- select_usable(grid$ebic, grid$status)
  resampled$data <- path$data[rows, , drop = FALSE]
  resampled$nobs <- length(rows)
  resampled$preprocessing <- preprocessing
  resampled
}

# Per edge: the estimate, the mean and percentile interval of the samples
# and the inclusion frequency.
bootstrap_edge_table <- function(fit, samples, edges, estimate, level) {
  n <- nrow(fit$estimate)
  ij <- which(upper.tri(diag(n)), arr.ind = TRUE)
  labels <- variable_labels(fit)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  bounds <- if (nrow(samples) > 0)
    apply(samples, 2, stats::quantile, probs = probs, names = FALSE, type = 7) else
      matrix(NA_real_, 2, ncol(samples))
  data.frame(
    from = labels[ij[, 1]], to = labels[ij[, 2]], i = unname(ij[, 1]), j = unname(ij[, 2]),
    class = entry_class(fit$p)[ij], estimate = estimate,
    mean = if (nrow(samples) > 0) colMeans(samples) else NA_real_,
    lower = bounds[1, ], upper = bounds[2, ],
    frequency = if (!is.null(edges) && nrow(edges) > 0) colMeans(edges) else NA_real_,
    stringsAsFactors = FALSE)
}

# X_kk - X_(p+k)(p+k) for every pair k: the vertex differences of an
# estimate, on the scale of its preparation.
vertex_differences <- function(X) {
  p <- nrow(X) %/% 2L
  d <- unname(diag(X))
  d[seq_len(p)] - d[p + seq_len(p)]
}

# Per pair of partners: the vertex difference of the fit, its mean over the
# usable samples and its percentile interval at `level`.
bootstrap_vertex_table <- function(fit, samples, level) {
  p <- fit$p
  labels <- variable_labels(fit)
  have <- !is.null(samples) && nrow(samples) > 0
  bounds <- if (have)
    apply(samples, 2, stats::quantile, probs = c((1 - level) / 2, (1 + level) / 2),
          names = FALSE, type = 7) else matrix(NA_real_, 2, p)
  data.frame(
    from1 = labels[seq_len(p)], from2 = labels[p + seq_len(p)],
    estimate = vertex_differences(fit$estimate),
    mean = if (have) colMeans(samples) else NA_real_,
    lower = bounds[1, ], upper = bounds[2, ], row.names = NULL, stringsAsFactors = FALSE)
}

# Per restricted pair (those with a fusion weight in the fit, or for
# reselected samples those of the path's type): fused in the fit, and how
# often in the samples.
bootstrap_fusion_table <- function(fit, pairs, fused) {
  labels <- variable_labels(fit)
  weighted <- pair_fusion_weights(fit$p, fit$type, fit$lambda2) > 0
  in_fit <- fused_flags(fit$estimate, pairs, zero_tolerance(fit, NULL)) &
    weighted[match(paste(pairs$row1, pairs$col1), paste(partner_pairs(fit$p)$row1,
                                                         partner_pairs(fit$p)$col1))]
  data.frame(
    class = pairs$class, from1 = labels[pairs$row1], to1 = labels[pairs$col1],
    from2 = labels[pairs$row2], to2 = labels[pairs$col2], fused = in_fit,
    frequency = if (!is.null(fused) && nrow(pairs) > 0) colMeans(fused) else
      rep(NA_real_, nrow(pairs)),
    stringsAsFactors = FALSE)
}

# Per proportion dropped: the samples, the usable ones, the share of the
# samples (failed ones counting as below) whose correlation with the fit is
# above 0.7, and the 5% quantile of the correlations.
case_drop_table <- function(drop, levels, correlations) {
  table <- do.call(rbind, lapply(drop, function(d) {
    r <- correlations[levels == d]
    data.frame(drop = d, n = length(r), n_usable = sum(!is.na(r)),
               share = mean(!is.na(r) & r > 0.7),
               q05 = if (any(!is.na(r))) stats::quantile(r, 0.05, na.rm = TRUE, names = FALSE)
                 else NA_real_)
  }))
  attr(table, "correlations") <- split(correlations, factor(levels, drop))
  table
}

# CS(0.7): the largest proportion dropped of which more than 95% of the
# samples keep a correlation above 0.7, 0 when none does.
cs_coefficient <- function(case_drop) {
  ok <- case_drop$share > 0.95
  if (!any(ok)) 0 else max(case_drop$drop[ok])
}

# The correlations of the case-dropping samples with the fit, per
# proportion dropped: the 5%, 50% and 95% quantiles, the line at 0.7 and
# the CS coefficient.
plot_case_drop <- function(x) {
  cd <- x$case_drop
  if (is.null(cd)) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "No case dropping was run (`drop = NULL`).")
    return(x)
  }
  r <- attr(cd, "correlations")
  q <- vapply(r, function(v) if (all(is.na(v))) rep(NA_real_, 3) else
    stats::quantile(v, c(0.05, 0.5, 0.95), na.rm = TRUE, names = FALSE), numeric(3))
  ylim <- range(c(q, 0.7, 1), na.rm = TRUE)
  # the legend goes below the axis title, clear of the data and of the line
  # at 0.7
  old <- graphics::par(mar = c(6.6, 4.1, 4.1, 2.1))
  on.exit(graphics::par(old))
  graphics::plot(cd$drop, q[2, ], type = "b", pch = 19, ylim = ylim, las = 1,
                 xlab = "proportion of rows dropped", ylab = "correlation with the fit",
                 main = sprintf("Case-dropping stability: CS(0.7) = %.2g", x$cs))
  graphics::arrows(cd$drop, q[1, ], cd$drop, q[3, ], angle = 90, code = 3, length = 0.04,
                   col = "grey40")
  graphics::abline(h = 0.7, lty = 2)
  if (all(is.na(q)))
    graphics::text(mean(graphics::par("usr")[1:2]), mean(ylim), paste(
      "No sample has a correlation with the fit",
      if (all(x$edges$estimate == 0)) "(the selected fit has no edge)" else ""))
  # the entries padded so that a symbol does not touch the text before it
  graphics::legend(x = mean(graphics::par("usr")[1:2]), y = below_plot(3.8), xjust = 0.5,
                   yjust = 1,
                   xpd = NA, horiz = TRUE, bty = "n", cex = 0.9, text.width = NA,
                   legend = paste0(c("median", "5% to 95% of the samples",
                                     "0.7, the CS threshold"), "    "),
                   pch = c(19, NA, NA), lty = c(NA, 1, 2), col = c("black", "grey40", "black"),
                   seg.len = 2.5)
  x
}
