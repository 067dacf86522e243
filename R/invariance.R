#' Is the network the same in both members of the pairs? A permutation test
#'
#' Tests whether the joint distribution of the 2p variables is unchanged
#' when the two members of every pair are swapped (the two occasions, the
#' two hemispheres, the two twins): under that null hypothesis the two halves
#' of each row can be exchanged at random, and every such exchange gives the
#' data another equally likely sample. For the data and for each of
#' `n_permutations` random exchanges, the model is fitted without fusion
#' (`lambda2 = 0`) at the `lambda1` of the selection, with the path's
#' preprocessing, and the differences `X_a - X_b` between the two entries of
#' every restricted pair (vertex, inside and across; see [quenmora-package])
#' are compared with their permutation distribution.
#'
#' @section What the swap assumes:
#' The rows must be independent, and under the null hypothesis the two
#' members of a pair must be exchangeable: the distribution of
#' `(Y_1, ..., Y_p, Y_p+1, ..., Y_2p)` is that of `(Y_p+1, ..., Y_2p, Y_1,
#' ..., Y_p)`. This suits symmetric designs (twins, hemispheres, left and
#' right). The fit without fusion is used because a fusion penalty would
#' pull both groups' parts together and hide the differences being tested.
#'
#' Occasions often differ in their means (people are more tired after the
#' tasks) or variances, which is no difference of the network but breaks the
#' exchangeability: a swapped column mixes two distributions. So every
#' variable is centred at its own mean before the swaps, and with a path
#' fitted with `standardize = "variable"` also divided by its own standard
#' deviation: the test then compares the correlation structure only, and
#' shifts in means or variances do not count as differences. With the
#' default `standardize = "pair"` (one scale per pair) a change of variance
#' between the members is part of what is tested: it shows in the vertex
#' class and scales the other entries. Standardising does not protect
#' against anything beyond the first two moments (a change in skewness or in
#' the shape of the distribution breaks exchangeability too), and it makes
#' the test approximate rather than exact, since the means and scales are
#' estimated (the error vanishes as N grows; see the calibration in
#' `bench/invariance.md` of the sources).
#'
#' With rank-based input (`cor = "npn"`, `"spearman"`, `"kendall"` or
#' `"polychoric"`) the
#' swaps act on the data as given, and the rank transform is taken again on
#' every swapped copy exactly as on the data: each copy is then a draw from
#' the null for that input, binary and ordinal items keep their categories,
#' and the test is exact. Centring first would give a swapped yes/no column
#' four values, whose ranks no copy of the data could have. A shift of an
#' item's distribution between the members (a higher mean, other
#' thresholds) is then part of what is tested.
#'
#' Note also that the across class
#' compares `X[r, p + c]` with `X[c, p + r]`: a lagged effect (item r at the
#' first occasion related to item c at the second, but not c to r) is a
#' real departure from exchangeability, yet not a difference between the
#' networks within the occasions, which the inside class measures.
#'
#' @section Statistics and p-values:
#' Per restricted pair k the statistic is the difference `d_k = X_a - X_b`
#' of the unfused estimate (on the standardised scale of the path; entries,
#' and differences, within the zero tolerance of [adjacency()] count as 0),
#' and its raw
#' p-value the share of the permutations, counting the data as one of them,
#' with `|d_k|` at least the data's: `(1 + #) / (1 + n_permutations)`.
#' Adjusted p-values: Holm's and Benjamini-Hochberg's of the raw ones, and
#' the max-T adjustment of Westfall and Young, which uses the dependence
#' between the pairs and controls the family-wise error: each `|d_k|` is
#' divided by the spread of its class (the root mean square of the
#' permutation differences over the pairs of the class, so that the
#' vertex entries, whose differences are larger, do not dominate), and
#' the adjusted p-value of pair k is the share of the permutations (the data
#' included) whose largest scaled difference reaches pair k's. The scale is
#' that of the class, not of the pair: a lasso estimate is exactly zero in
#' many permutations, and scaling a sparse pair by its own spread (or
#' comparing p-values, as the min-p adjustment does) turns its rare small
#' non-zero values into extremes. As `lambda1` is chosen on the data, whose
#' fit it keeps sparse, while the swapped copies are fitted at that same
#' value, the swapped copies have more such values than the data: with the
#' min-p adjustment, no null data set of the calibration was rejected.
#'
#' Global statistics, per class (vertex, inside, across): the largest and
#' the summed `|d_k|`, with their permutation p-values; and over all pairs
#' the largest scaled difference (class "all", statistic "max-T"), whose
#' p-value is the smallest max-T adjusted p-value. The last is the global
#' test of single differences: it rejects exactly when some pair is
#' declared different. The sums respond to many small differences spread
#' over a class.
#' Permutations whose fit failed are left out (counted in `n_usable`).
#'
#' In the package's benchmark (`bench/invariance.md` in the sources: 200
#' null data sets of 6 pairs and 300 rows, 199 permutations each) the global
#' max-T test rejected at level 0.05 in 6.5% of exchangeable data sets, in
#' 6.5% with the means of one member shifted, and in 5% with its scale
#' changed and `standardize = "variable"`; the class statistics in 3.5% to
#' 7%. With one inside edge present in one group only, it rejected in 18%,
#' 40% and 90% of the data sets at N = 200, 300 and 500.
#'
#' @section Random numbers, parallel plans and progress:
#' As for [stars_select()]: the swaps are drawn in the calling process
#' (after `set.seed(seed)` when `seed` is given, restoring the caller's
#' random number state afterwards), the fits run through
#' [future.apply::future_lapply()] with one progress step per permutation
#' ("invariance test, 199 permutations: permutation 3"; see
#' [quenmora_path()], section "Parallel fits and progress", for how to show
#' it), and the result is the same under every `future` plan (a cluster or
#' a batch scheduler too). Each permutation
#' fit starts from the final state of the fit to the data, which saves
#' iterations and does not change the estimate beyond the solver's
#' tolerance.
#'
#' @param path A "quenmora_path" fitted from `data`.
#' @param selection `NULL` for the path's own choice by the extended BIC, or
#'   a "quenmora_selection" of `path` (from [ebic_select()],
#'   [stars_select()] or [cv_select()]); its `lambda1` is used.
#' @param n_permutations Number of random swaps, at least 1.
#' @param seed `NULL`, or a number passed to [set.seed()] for drawing the
#'   swaps.
#' @param x An "quenmora_invariance" object.
#' @param alpha Level at which pairs are reported (print) or marked (plot)
#'   by their max-T adjusted p-value.
#' @param n Largest number of pairs printed.
#' @param what `"pairs"` for the differences of the pairs against their
#'   permutation distribution, `"global"` for the permutation distributions
#'   of the summed differences per class.
#' @param top `NULL` for every pair with a non-zero difference, or the
#'   number of pairs of smallest raw p-value to draw.
#' @param ... Not used.
#' @return An object of class "quenmora_invariance", a list with
#'   \item{global}{a data frame with one row per global statistic: `class`,
#'     `statistic` ("max", "sum", or "max-T" for the class "all"),
#'     `observed` and `p_value`;}
#'   \item{pairs}{a data frame with one row per restricted pair: `class`,
#'     the variables of its entries (`from1`, `to1`, `from2`, `to2`), their
#'     positions (`row1`, `col1`, `row2`, `col2`), the estimates `x1` and
#'     `x2` (0 within the zero tolerance), `difference`, `p_value`,
#'     `p_holm`, `p_bh` and `p_maxt`;}
#'   \item{permutations}{the matrix of differences, one row per
#'     permutation (`NA` where the fit failed), one column per pair;}
#'   \item{swapped}{a logical N x `n_permutations` matrix: the rows whose
#'     halves each permutation swapped;}
#'   \item{fit}{the unfused fit to the data;}
#'   \item{n_permutations, n_usable, lambda1, index, method, seed, call}{the
#'     permutations asked for and with a usable fit, the `lambda1` of the
#'     selected grid point (`index`, by `method`), the seed and the call.}
#' @seealso [bootstrap_edges()] for the stability of the edges.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(150 * 6), 150)
#' Y[, 4:6] <- Y[, 4:6] + 0.5 * Y[, 1:3]  # each variable tied to its partner
#' Y[, 5] <- Y[, 5] + 0.6 * Y[, 6]          # an edge in the second group only
#' path <- quenmora_path(data = Y, n_lambda1 = 5, n_lambda2 = 2)
#' test <- invariance_test(path, n_permutations = 99, seed = 1)
#' test
#' plot(test)
#' plot(test, what = "global")
#' @export
invariance_test <- function(path, selection = NULL, n_permutations = 1000L, seed = NULL) {
  here <- sys.call()
  check_path(path, "path")
  data <- path_data_of(path, "invariance_test", here)
  selection <- selection_of(path, selection, here)
  N <- nrow(data)
  n_permutations <- check_replicate_count(n_permutations, "n_permutations", max(N, path$p^2),
                                          here)
  seed <- check_seed(seed, here)
  swapped <- with_seed(seed, matrix(stats::runif(N * n_permutations) < 0.5, N, n_permutations))

  centred <- centre_for_swap(data, path$preprocessing)
  index <- selection$index
  weight <- grid_weight(path, index)
  args <- list(data = centred, preprocessing = path$preprocessing, lambda1 = weight,
               extra = path$extra, state = NULL)
  observed_fit <- with_grouped_warnings(
    swap_fit(rep(FALSE, N), centred, path$preprocessing, weight, path$extra, NULL),
    1, "fit to the data", here)
  if (fit_status(observed_fit) != "converged")
    stop(structure(class = c("quenmora_error_fit", "error", "condition"), list(
      message = paste("The unfused fit to the data did not converge, so nothing can be",
                      "tested; see its warning (`max_iter`, `eps_abs` and `eps_rel` of",
                      "the path)."), call = here)))
  observed_fit$nobs <- path$nobs
  args$state <- observed_fit$state
  items <- lapply(seq_len(n_permutations), function(b) {
    list(swap = swapped[, b], label = sprintf("permutation %d", b))
  })
  step <- progress_steps(n_permutations, sprintf("invariance test, %d permutations",
                                                 n_permutations))
  results <- run_replicates(items, swap_task, args, "permutation fits", here, step)

  pairs <- partner_pairs(path$p)
  observed <- pair_differences(observed_fit, pairs)
  null <- do.call(rbind, lapply(results, function(r) r$difference))
  usable <- !is.na(null[, 1])
  if (sum(usable) < n_permutations)
    warn_classed("quenmora_warning_failed_replicates", sprintf(paste(
      "%d of the %d permutation fits did not converge and are left out of the p-values."),
      n_permutations - sum(usable), n_permutations), here)
  out <- invariance_tables(observed, null[usable, , drop = FALSE], pairs, observed_fit)
  structure(c(out, list(
    permutations = null, swapped = swapped, fit = observed_fit,
    n_permutations = n_permutations, n_usable = sum(usable),
    lambda1 = path$grid$lambda1[index], index = index, method = selection$method,
    seed = seed, call = here)), class = "quenmora_invariance")
}

#' @rdname invariance_test
#' @export
print.quenmora_invariance <- function(x, alpha = 0.05, n = 10L, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  alpha <- check_unit(alpha, "alpha", here)
  n <- check_count(n, "n", here)
  cat(sprintf(paste0("Paired invariance test: %d permutations (%d usable) swapping the",
                     " members of each pair\n"), x$n_permutations, x$n_usable))
  cat(sprintf("Unfused fit at lambda1 = %.4g (selected by %s)%s\n", x$lambda1, x$method,
              if (is.null(x$seed)) "" else sprintf("; swaps drawn with seed %s", format(x$seed))))
  g <- x$global
  main <- g[g$class == "all", ]
  cat(sprintf("Any single pair different (max-T over %d pairs): p = %.4g\n",
              nrow(x$pairs), main$p_value))
  table <- g[g$class != "all", ]
  table$observed <- signif(table$observed, 4)
  table$p_value <- signif(table$p_value, 3)
  cat("Per class:\n")
  print(table, row.names = FALSE)
  p <- x$pairs
  different <- p[p$p_maxt <= alpha, , drop = FALSE]
  cat(sprintf("%d %s at max-T adjusted level %g%s\n", nrow(different),
              if (nrow(different) == 1) "pair differs" else "pairs differ", alpha,
              if (nrow(different) > 0) ":" else "."))
  if (nrow(different) > 0) {
    different <- different[order(different$p_maxt, -abs(different$difference)), ]
    shown <- head_of(different, n)
    print(data.frame(class = shown$class, pair = pair_labels(shown),
                     difference = signif(shown$difference, 3), p_maxt = signif(shown$p_maxt, 3),
                     p_holm = signif(shown$p_holm, 3), p_bh = signif(shown$p_bh, 3)),
          row.names = FALSE)
    if (nrow(different) > n) cat(sprintf("... and %d more\n", nrow(different) - n))
  }
  invisible(x)
}

#' @rdname invariance_test
#' @export
plot.quenmora_invariance <- function(x, what = c("pairs", "global"), top = 30L, alpha = 0.05,
                                     ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  what <- check_choice(what, c("pairs", "global"), "what", here)
  if (!is.null(top)) top <- check_count(top, "top", here)
  alpha <- check_unit(alpha, "alpha", here)
  if (what == "global") return(invisible(plot_invariance_global(x)))
  p <- x$pairs
  null <- x$permutations[!is.na(x$permutations[, 1]), , drop = FALSE]
  keep <- which(p$difference != 0)
  keep <- keep[order(p$p_value[keep], -abs(p$difference[keep]))]
  if (!is.null(top)) keep <- head_of(keep, top)
  keep <- rev(keep)  # the largest at the top
  label <- pair_labels(p)[keep]
  band <- apply(null[, keep, drop = FALSE], 2, stats::quantile, probs = c(0.025, 0.975),
                names = FALSE)
  if (length(keep) == 0) band <- matrix(0, 2, 0)
  xlim <- range(c(band, p$difference[keep], 0))
  title_lines <- wrapped_title(sprintf("Differences of paired entries, %d permutations",
                                       x$n_usable))
  old <- graphics::par(mar = c(8.1, max(4.1, label_margin(label, 0.8)),
                               0.8 + title_height(title_lines), 1))
  on.exit(graphics::par(old))
  graphics::plot(0, type = "n", xlim = xlim, ylim = c(0.5, max(length(keep), 1) + 0.5),
                 yaxt = "n", xlab = "difference X_a - X_b (first pair member minus second)",
                 ylab = "", main = "")
  draw_title_lines(title_lines)
  graphics::abline(v = 0, col = "grey70")
  if (length(keep) == 0) {
    graphics::text(mean(xlim), 1, "No pair has a difference.")
    return(invisible(x))
  }
  y <- seq_along(keep)
  graphics::segments(band[1, ], y, band[2, ], y, lwd = 6, col = "grey80", lend = 1)
  marked <- p$p_maxt[keep] <= alpha
  graphics::points(p$difference[keep], y, pch = ifelse(marked, 19, 1),
                   col = c(vertex = "#7b3294", inside = "#2166ac", across = "#d6604d")[p$class[keep]])
  graphics::axis(2, at = y, labels = label, las = 1, cex.axis = 0.8, tick = FALSE)
  # below the axis title, centred on the figure
  graphics::legend(x = graphics::grconvertX(0.5, "nfc", "user"), y = below_plot(4.1),
                   xjust = 0.5, yjust = 1, xpd = NA, bty = "n", cex = 0.85, ncol = 2,
                   legend = c("vertex pair", "inside pair", "across pair",
                              "95% of the permutations",
                              sprintf("max-T adjusted p <= %g (%d of %d)", alpha,
                                      sum(p$p_maxt <= alpha), nrow(p)), ""),
                   col = c("#7b3294", "#2166ac", "#d6604d", "grey80", "black", NA),
                   pch = c(1, 1, 1, NA, 19, NA), lwd = c(NA, NA, NA, 6, NA, NA), seg.len = 2.5)
  invisible(x)
}

# --- helpers -----------------------------------------------------------------

# "a-b / a'-b'" for the two entries of each pair, "a / a'" for a vertex pair.
pair_labels <- function(pairs) {
  ifelse(pairs$class == "vertex", paste(pairs$from1, pairs$from2, sep = " / "),
         sprintf("%s-%s / %s-%s", pairs$from1, pairs$to1, pairs$from2, pairs$to2))
}

# The data as the swaps see them. With Pearson input every variable is
# centred at its own mean and, for per-variable standardising, divided by
# its own standard deviation (see ?invariance_test: shifts in means, and
# then in variances, between the members of a pair are not differences of
# the network). Rank-based input is swapped as given: the ranks are taken
# again on every swapped copy, and centring first would give a swapped
# binary or ordinal column more levels than the data have.
centre_for_swap <- function(data, preprocessing) {
  if (rank_based(preprocessing)) return(data)
  centred <- sweep(data, 2, colMeans(data, na.rm = TRUE))
  if (preprocessing$standardize == "variable") {
    spread <- apply(centred, 2, stats::sd, na.rm = TRUE)
    spread[!is.finite(spread) | spread <= 0] <- 1
    centred <- sweep(centred, 2, spread, "/")
  }
  centred
}

# The data with the halves of the rows marked in `swap` exchanged.
swap_halves <- function(data, swap) {
  n <- ncol(data)
  p <- n / 2
  data[swap, ] <- data[swap, c(p + seq_len(p), seq_len(p)), drop = FALSE]
  data
}

# The unfused fit to the data with the rows `swap` swapped, prepared as the
# path prepares its data.
swap_fit <- function(swap, data, preprocessing, lambda1, extra, state) {
  prepared <- prepared_rows(swap_halves(data, swap), seq_len(nrow(data)), preprocessing)
  fit <- replicate_fit(prepared$S, lambda1, 0, "", extra, state)
  fit$preprocessing <- preprocessing
  fit
}

# One permutation: the differences of the paired entries of its fit, NA when
# the fit is not usable.
swap_task <- function(item, data, preprocessing, lambda1, extra, state, step) {
  fit <- swap_fit(item$swap, data, preprocessing, lambda1, extra, state)
  pairs <- partner_pairs(ncol(data) / 2)
  difference <- if (fit_status(fit) == "converged") pair_differences(fit, pairs) else
    rep(NA_real_, nrow(pairs))
  step(item$label)
  list(difference = difference)
}

# X_a - X_b for every pair of partner_pairs(), the entries within the zero
# tolerance taken as 0, and so the differences (as fused_pairs() counts two
# entries within it as equal).
pair_differences <- function(fit, pairs) {
  X <- zeroed_estimate(fit)
  d <- X[cbind(pairs$row1, pairs$col1)] - X[cbind(pairs$row2, pairs$col2)]
  d[abs(d) <= tolerance_at(zero_tolerance(fit, NULL), pairs$row1, pairs$col1)] <- 0
  d
}

# The estimate with the entries within the default zero tolerance set to 0.
zeroed_estimate <- function(fit) {
  X <- fit$estimate
  X[abs(X) <= zero_tolerance(fit, NULL)] <- 0
  X
}

# The tables of the test from the observed differences and their
# permutation distribution (one row per usable permutation).
invariance_tables <- function(observed, null, pairs, fit) {
  labels <- variable_labels(fit)
  X <- zeroed_estimate(fit)
  a <- abs(observed)
  A <- abs(null)
  raw <- vapply(seq_along(a), function(k) tail_share(c(a[k], A[, k]))[1], 0)
  # max-T over all pairs, each difference in units of its class's spread
  spread <- class_spread(null, pairs$class)
  t_obs <- a / spread
  t_max <- if (nrow(A) > 0) apply(sweep(A, 2, spread, "/"), 1, max) else numeric(0)
  adjusted <- vapply(t_obs, function(t) tail_share(c(t, t_max))[1], 0)
  table <- data.frame(
    class = pairs$class,
    from1 = labels[pairs$row1], to1 = labels[pairs$col1],
    from2 = labels[pairs$row2], to2 = labels[pairs$col2],
    pairs[c("row1", "col1", "row2", "col2")],
    x1 = X[cbind(pairs$row1, pairs$col1)], x2 = X[cbind(pairs$row2, pairs$col2)],
    difference = observed, p_value = raw,
    p_holm = stats::p.adjust(raw, "holm"), p_bh = stats::p.adjust(raw, "BH"),
    p_maxt = adjusted, stringsAsFactors = FALSE)
  global <- list()
  for (k in c("vertex", "inside", "across")) {
    in_class <- pairs$class == k
    if (!any(in_class)) next
    for (s in c("max", "sum")) {
      f <- if (s == "max") max else sum
      value <- f(a[in_class])
      permuted <- if (nrow(null) > 0) apply(A[, in_class, drop = FALSE], 1, f) else numeric(0)
      global[[length(global) + 1]] <- data.frame(class = k, statistic = s, observed = value,
                                                 p_value = tail_share(c(value, permuted))[1],
                                                 stringsAsFactors = FALSE)
    }
  }
  global[[length(global) + 1]] <- data.frame(class = "all", statistic = "max-T",
                                             observed = max(t_obs),
                                             p_value = tail_share(c(max(t_obs), t_max))[1],
                                             stringsAsFactors = FALSE)
  list(global = do.call(rbind, global), pairs = table)
}

# The spread of the differences of each pair's class: the root mean square
# of the permutation differences over the class's pairs (1 when they are
# all zero).
class_spread <- function(null, class) {
  spread <- vapply(class, function(k) sqrt(mean(null[, class == k]^2)), 0)
  spread[!is.finite(spread) | spread <= 0] <- 1
  unname(spread)
}

# For each value of `v` (the data's statistic and the permutations'), the
# share of the values at least as large: the permutation p-value
# (1 + #{permutations >= data}) / (1 + n) of the first. Values are compared
# to 12 significant digits, so that rounding does not split ties.
tail_share <- function(v) {
  v <- signif(v, 12)
  (length(v) + 1 - rank(v, ties.method = "min")) / length(v)
}

# Histograms of the permutation distributions of the summed differences per
# class, with the observed value. The panels are stacked on a device taller
# than wide and otherwise set side by side as far as each gets 3.2 inches,
# with text at the size of a single plot.
plot_invariance_global <- function(x) {
  g <- x$global[x$global$statistic == "sum", ]
  null <- x$permutations[!is.na(x$permutations[, 1]), , drop = FALSE]
  n <- nrow(g)
  size <- graphics::par("din")
  columns <- if (size[2] >= size[1]) 1L else max(1L, min(n, floor(size[1] / 3.2)))
  old <- graphics::par(c("mfrow", "mar", "mgp", "oma", "cex", "cex.axis", "cex.lab",
                         "cex.main"))
  on.exit(graphics::par(old))
  graphics::par(mfrow = c(ceiling(n / columns), columns))
  graphics::par(mar = c(4.6, 4.6, 3.1, 1), mgp = c(2.8, 0.8, 0), oma = c(0, 0, 2.2, 0),
                cex = 1, cex.axis = 1.1, cex.lab = 1.15, cex.main = 1.2)
  for (i in seq_len(n)) {
    in_class <- x$pairs$class == g$class[i]
    permuted <- rowSums(abs(null[, in_class, drop = FALSE]))
    breaks <- pretty(range(c(permuted, g$observed[i])), 20)
    graphics::hist(permuted, breaks = breaks, col = "grey85", border = "grey60",
                   main = sprintf("%s pairs: p = %.3g", g$class[i], g$p_value[i]),
                   xlab = "summed |difference|", ylab = "permutations", las = 1)
    graphics::abline(v = g$observed[i], col = "#d6604d", lwd = 3)
  }
  graphics::mtext(sprintf("Summed differences over %d permutations; red line: the data",
                          x$n_usable), side = 3, outer = TRUE, line = 0.6, cex = 1.2)
  x
}
