#' Is the network the same in both members of the pairs? A permutation test
#'
#' Tests whether the joint distribution of the 2p variables is unchanged
#' when the two members of every pair are swapped (the two occasions, the
#' two hemispheres, the two twins): under that null hypothesis the two halves
#' of each row can be exchanged at random, and every such exchange gives the
#' data another equally likely sample. The data and each of
#' `n_permutations` random exchanges are fitted without fusion
#' (`lambda2 = 0`) with the path's preprocessing, each at the `lambda1`
#' of the path's grid that its own extended BIC chooses (or all at the
#' `lambda1` of a given StARS or cross-validation selection; see
#' "P-values"); every restricted pair (vertex, inside and across; see
#' [quenmora-package]) gets a studentised difference of de-biased estimates
#' (see [edge_tests()]), the inside pairs also the difference of the
#' partial correlations of the two members' own lasso networks, and these
#' are compared with their distribution over the exchanges.
#'
#' @section Statistics:
#' The pairs form two families, tested separately:
#' * **network** (the inside and across pairs, the default global test):
#'   the de-biased partial correlation of an entry in the first member
#'   minus that of its partner entry, divided by the delta-method standard
#'   error of the difference (as `edge_tests(what =
#'   "partial_cor_difference")` computes it, rank-input inflation
#'   included). Partial correlations do not depend on the scales of the
#'   variables, so a change of variances between the members is no
#'   difference of the network, whatever `standardize` was. The global
#'   network test combines three statistics (see "P-values"): the largest
#'   |z| (max-T), and two of the members' own networks: each member's items
#'   are fitted alone by the graphical lasso (the network data fitted with
#'   every across entry held at zero, which makes the estimate block
#'   diagonal; `member_fit`) at the `lambda1` with the smallest extended
#'   BIC of the two members' own graphs (each with the `gamma` of the path
#'   and the extended term of a graph of p items, as each member's own
#'   selection would have it; searched over the path's range of `lambda1`
#'   on a grid four times as fine; `member_lambda1`), chosen once on the
#'   members' pooled items (the data stacked with its swapped self, the same
#'   rows for the data and for every exchange), so that the data and every
#'   exchange are fitted at one value that favours none of them; and the
#'   largest absolute difference of the
#'   partner entries' partial correlations and the sum of their squares are
#'   taken. The shrinkage sets most unchanged
#'   entries to zero in both members, so these differences are quiet where
#'   nothing changed and respond to a lost edge (the largest) or to several
#'   weaker edges (the sum); and each member's network conditions on its own
#'   items only, so the ties to the other member absorb nothing of a
#'   change. The de-biased z keep what the members' networks do not have:
#'   the across pairs (an across entry without its image) and changes that
#'   the lasso shrinks away.
#' * **vertex** (the diagonal pairs): the de-biased diagonal entries of an
#'   item and of its partner, their difference divided by its first-order
#'   standard error (on the correlation scale, where that vanishes near
#'   independence, by the one of fixed scales; the permutations calibrate
#'   it). The hypothesis is that of equal conditional variances on the
#'   path's standardised scale: with `standardize = "pair"` (one scale per
#'   pair) a change of an item's variance between the members is a
#'   difference; with `standardize = "variable"` and rank-based input every
#'   variable has unit variance and the diagonal entries compare
#'   \eqn{1 / (1 - R_i^2)}{1 / (1 - R_i^2)}, how well each item is
#'   predicted by all the others.
#'
#' *What an inside pair means.* The model is joint: the inside entry of
#' items a and b of the first member is their partial correlation given
#' all other items of *both* members (the second member's items included),
#' not the partial correlation within the first member's items alone. Use
#' [member_networks()] for each member's own network (given the member's
#' items only).
#'
#' @section P-values:
#' Each permutation recomputes the statistics on its swapped copy as on the
#' data, the choice of `lambda1` included, with the centring and scaling
#' below done once on the data (a fixed transform, the same for all
#' copies). With the path's own eBIC choice (`selection` `NULL`, or an
#' [ebic_select()] selection, whose `gamma` is used) the data and every copy
#' are fitted without fusion at each `lambda1` of the path's grid (common to
#' all), as one chain of warm-started fits like the path's own, and each is
#' tested at the value its own extended BIC chooses (`lambda1` for the
#' data, `lambda1_permutations` for the copies; the data's may differ from
#' the path's selection when that is a fused fit). The statistics of the
#' joint fits (the z) are then one function of every copy, so that under
#' the null hypothesis the data are one more draw among the copies and
#' their permutation p-values are exact (for Pearson input up to the
#' centring and scaling, see "What the swap assumes"); a `lambda1` chosen on
#' the data alone and reused for the copies would tune the data differently
#' from the copies. (The members' own networks are fitted at
#' `member_lambda1` for every copy, chosen on the rows of the data and of
#' its swapped self together, which are the same for every copy.) In the package's
#' benchmark a copy chose another value than the data in over half of the
#' swaps, as often a larger as a smaller one. This costs a fit per grid
#' value and copy instead of one, each started from the one before: with
#' the path's 10 values of `lambda1` by default, about 1 s more per 100
#' permutations at p = 20 pairs and N = 1000 (2.4 s instead of 1.35 s on a
#' busy two-core machine, without the members' networks). With a StARS or cross-validation
#' selection, whose rerun on every copy would take a grid of fits per
#' subsample or fold, the data and every copy are fitted at the selection's
#' `lambda1`: the copies are then not tuned as the data were, and the
#' p-values are approximate (close to exact when the choice hardly
#' depends on which members were swapped). With `B` usable permutations:
#' * global: per family the largest |z| (max-T) and the sum of the squared
#'   z, for the network family also the largest absolute difference of the
#'   members' own partial correlations and the sum of their squares, each
#'   with the permutation p-value `(1 + #) / (1 + B)`, `#` the permutations
#'   whose statistic is at least the data's (each permutation fits its own
#'   members' networks). The max-T test points at single pairs, the sums
#'   respond to many small differences;
#' * the network test (printed first, `statistic` "min-p combination"):
#'   the data and every permutation get, for each of max |z|, the largest
#'   member difference and the sum of squared member differences, the share
#'   of the `B + 1` copies (data included) whose statistic is at least
#'   their own; the smallest of the three is the copy's combined statistic
#'   (`observed`), and the p-value is the share of the copies whose combined
#'   statistic is at most the data's, a tie broken by the next smallest of
#'   the three shares and then by the largest. The copies are exchangeable
#'   under the null hypothesis, so this p-value is a permutation p-value
#'   like the others, with no correction to make; it is at most three times
#'   the smallest of the three p-values;
#' * per pair, `p_value`: the two-sided normal p-value of z in units of its
#'   permutation spread, \eqn{2 \Phi(-|z| / s)}{2 Phi(-|z| / s)} with s
#'   the root mean square of the pair's permutation z (`spread`), a
#'   continuous p-value whose resolution is not limited by B, so that Holm's
#'   and Benjamini-Hochberg's adjustments (`p_holm`, `p_bh`, within the
#'   family) can reject; `p_perm`, the raw permutation p-value of |z|, is
#'   kept for comparison. Far in the tail, where Holm's adjustment looks
#'   with many pairs, the normal shape is an approximation: Holm's
#'   family-wise error is approximate (see the benchmark below), whereas
#'   that of `p_maxt` rests on the permutations alone;
#' * `p_maxt`: the Westfall-Young max-T adjusted p-value within the family,
#'   the share of permutations (the data counted as one) whose largest |z|
#'   reaches the pair's |z|. It controls the family-wise error with the
#'   dependence between the pairs taken into account; a family's max-T
#'   test rejects exactly when some pair of it has `p_maxt` at most the
#'   level.
#' Permutations whose fit failed are left out (counted in `n_usable`).
#'
#' @section What the swap assumes:
#' The rows must be independent, and under the null hypothesis the two
#' members of a pair must be exchangeable: the distribution of
#' `(Y_1, ..., Y_p, Y_p+1, ..., Y_2p)` is that of `(Y_p+1, ..., Y_2p, Y_1,
#' ..., Y_p)`. This suits symmetric designs (twins, hemispheres, left and
#' right). The fits without fusion are used because a fusion penalty would
#' pull both members' parts together.
#'
#' Occasions often differ in their means or variances, which is no
#' difference of the network but breaks the exchangeability. With Pearson
#' input every variable is therefore centred at its own mean before the
#' swaps, and for the network statistics also divided by its own standard
#' deviation: the swaps then see the correlation structure only. For the
#' vertex statistics the variables keep their variances (unless the path
#' used `standardize = "variable"`), so a change of variance between the
#' members is what that family detects. Estimated means and scales make
#' the test approximate rather than exact (the error vanishes as N grows).
#'
#' With rank-based input (`cor = "npn"`, `"spearman"`, `"kendall"` or
#' `"polychoric"`) the swaps act on the data as given, and the rank
#' transform is taken again on every swapped copy exactly as on the data:
#' each copy is a draw from the null for that input, binary and ordinal
#' items keep their categories. A shift of an item's distribution between
#' the members (a higher mean, other thresholds) is then part of what is
#' tested.
#'
#' The across class compares `X[r, p + c]` with `X[c, p + r]`: a lagged
#' effect (item r at the first occasion related to item c at the second,
#' but not c to r) is a departure from exchangeability, but not a
#' difference between the networks within the occasions, which the inside
#' class measures.
#'
#' In the package's benchmark (`bench/comparison.md` in the sources: p = 6
#' pairs, N = 300, 99 permutations, 1000 exchangeable data sets per cell)
#' the global network test rejected at level 0.05 in 3.9%, 5.2%, 3.5% and
#' 3.9% of Gaussian data sets with Pearson, npn, Spearman and Kendall
#' input, in 4.8%, 5.6%, 5.2% and 4.8% of binary and in 3.2%, 3.9%, 4% and
#' 4.7% of four-category items (cut from the same latent rows; the
#' standard error of a 5% rate is 0.7% there). Per pair, `p_value` was at
#' most 0.05 for 5.1% to 5.4% of the pairs, and Holm's adjustment rejected
#' some pair in 4.5% to 8.7% of the data sets (the most with binary items
#' and Kendall's input). Beside `NCT(paired = TRUE)` of the
#' NetworkComparisonTest package (its test M of the largest difference
#' between the two members' separately estimated lasso networks; p = 10
#' pairs, 150 data sets per setting and N from 100 to 1000, the same data
#' for both) it rejected at least as often in every setting and N: when one
#' edge was lost and another gained (35% and 91% at N = 100 and 200,
#' against 10% and 89%), when one edge was lost (19%, 65% and 93% at N =
#' 100, 200 and 300, against 8%, 60% and 91%), with a weaker hub (52%, 89%
#' and 97% at N = 200, 300 and 500, against 47%, 78% and 94%), and far more
#' often against an across edge without its image (61% and 94% at N = 300
#' and 500, against 5% and 11%), which M does not look at; on exchangeable
#' data of that model it rejected in 3.5% of 750 data sets (M in 4.9%).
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
#'   [stars_select()] or [cv_select()]). With eBIC the data and every copy
#'   choose their own `lambda1` by it (with the selection's `gamma`);
#'   otherwise the selection's `lambda1` is used for all (see "P-values").
#' @param n_permutations Number of random swaps, at least 1.
#' @param seed `NULL`, or a number passed to [set.seed()] for drawing the
#'   swaps.
#' @param x An "quenmora_invariance" object.
#' @param alpha Level at which pairs are reported (print) or marked (plot)
#'   by their max-T adjusted p-value.
#' @param n Largest number of pairs printed.
#' @param what `"pairs"` for the z of the pairs against their permutation
#'   distribution, `"global"` for the permutation distributions of the
#'   largest |z| of each family.
#' @param family The family of pairs drawn by `what = "pairs"`:
#'   `"network"` (inside and across) or `"vertex"`.
#' @param top `NULL` for every pair of the family, or the number of pairs
#'   of smallest max-T adjusted p-value to draw (ordered by it, then by the
#'   per-pair p-value). Each is drawn as its z with the band of 95% of its
#'   permutation z; dashed lines mark the max-T critical |z| at `alpha`,
#'   beyond which a pair is declared different (filled points).
#' @param ... Not used.
#' @return An object of class "quenmora_invariance", a list with
#'   \item{global}{a data frame with one row per family and statistic:
#'     `family` ("network" or "vertex"), `statistic` ("max |z|",
#'     "sum of z^2", and for the network "max |member difference|",
#'     "sum of member difference^2" and "min-p combination", the network
#'     test), `observed` and `p_value`;}
#'   \item{pairs}{a data frame with one row per restricted pair: `family`,
#'     `class`, the variables of its entries (`from1`, `to1`, `from2`,
#'     `to2`), their positions (`row1`, `col1`, `row2`, `col2`), the
#'     de-biased estimates compared (`estimate1`, `estimate2`: partial
#'     correlations for the network, diagonal entries for the vertex
#'     family), `difference`, `se`, `z`, `spread` (the root mean square of
#'     the permutation z), `p_value`, `p_perm`, `p_holm`, `p_bh` and
#'     `p_maxt` (see "P-values");}
#'   \item{permutations}{the matrix of z, one row per permutation (`NA`
#'     where a fit failed), one column per pair;}
#'   \item{member_differences, member_permutations}{the differences of the
#'     members' own partial correlations of the inside and across pairs (in
#'     the order of their rows in `pairs`; `NA` for the across pairs), for
#'     the data and as a matrix with one row per permutation;}
#'   \item{swapped}{a logical N x `n_permutations` matrix: the rows whose
#'     halves each permutation swapped;}
#'   \item{fit, vertex_fit}{the unfused fits to the data behind the network
#'     and the vertex statistics (the same fit when both use the same
#'     data);}
#'   \item{member_fit}{the fit of the members' own networks to the data
#'     (across entries held at zero) at `member_lambda1`;}
#'   \item{n_permutations, n_usable, lambda1, lambda1_permutations,
#'     member_lambda1, index, method, standardize, cor, seed, call}{the
#'     permutations asked for and with usable fits, the `lambda1` of the
#'     joint fits to the data and of each permutation's (`NA` where a fit
#'     failed; all the selection's unless it is by eBIC), that of the
#'     members' own networks, the grid point of the selection (`index`, by
#'     `method`), the path's preprocessing, the seed and the call.}
#' @seealso [edge_tests()] for the same differences with asymptotic
#'   standard errors, [bootstrap_edges()] for the stability of the edges,
#'   [member_networks()] for each member's own network.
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

  inputs <- swap_inputs(data, path$preprocessing)
  tuning <- swap_tuning(path, selection)
  tuning$member <- with_grouped_warnings(
    select_member_lambda1(path, inputs, path$grid$lambda1[selection$index]), 1,
    "members' fits to the data", here)
  observed_fits <- with_grouped_warnings(
    swap_fits(rep(FALSE, N), inputs, path$preprocessing, tuning, path$extra, NULL),
    length(tuning$lambda1), "fit to the data", here)
  if (!all(vapply(observed_fits, fit_status, "") == "converged"))
    stop(structure(class = c("quenmora_error_fit", "error", "condition"), list(
      message = paste("An unfused fit to the data did not converge, so nothing can be",
                      "tested; see its warning (`max_iter`, `eps_abs` and `eps_rel` of",
                      "the path)."), call = here)))
  args <- list(inputs = inputs, preprocessing = path$preprocessing, tuning = tuning,
               extra = path$extra, states = lapply(observed_fits, function(f) f$state),
               nobs = path$nobs)
  items <- lapply(seq_len(n_permutations), function(b) {
    list(swap = swapped[, b], label = sprintf("permutation %d", b))
  })
  step <- progress_steps(n_permutations, sprintf("invariance test, %d permutations",
                                                 n_permutations))
  results <- run_replicates(items, swap_task, args, "permutation fits", here, step)

  pairs <- partner_pairs(path$p)
  observed <- swap_statistics(observed_fits, pairs, path$nobs)
  null <- do.call(rbind, lapply(results, function(r) r$z))
  null_member <- do.call(rbind, lapply(results, function(r) r$member))
  usable <- vapply(results, function(r) r$usable, TRUE)
  if (sum(usable) < n_permutations)
    warn_classed("quenmora_warning_failed_replicates", sprintf(paste(
      "%d of the %d permutation fits did not converge and are left out of the p-values."),
      n_permutations - sum(usable), n_permutations), here)
  null[!usable, ] <- NA
  null_member[!usable, ] <- NA
  fits <- lapply(observed_fits, function(f) {
    f$nobs <- path$nobs
    f$lambda1_value <- NULL
    f
  })
  out <- invariance_tables(observed, null[usable, , drop = FALSE],
                           null_member[usable, , drop = FALSE], pairs, fits$network)
  network <- pairs$class != "vertex"
  structure(c(out, list(
    permutations = null, member_differences = observed$member[network],
    member_permutations = null_member[, network, drop = FALSE], swapped = swapped,
    fit = fits$network, vertex_fit = fits$vertex, member_fit = fits$member,
    n_permutations = n_permutations, n_usable = sum(usable),
    lambda1 = observed_fits$network$lambda1_value,
    lambda1_permutations = vapply(results, function(r) r$lambda1, 0),
    member_lambda1 = tuning$member, index = selection$index, method = selection$method,
    standardize = path$preprocessing$standardize, cor = path$preprocessing$cor,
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
  cat(tuning_text(x), "\n", sep = "")
  if (!is.null(x$seed)) cat(sprintf("Swaps drawn with seed %s\n", format(x$seed)))
  for (f in c("network", "vertex")) {
    g <- x$global[x$global$family == f, ]
    value <- stats::setNames(g$observed, g$statistic)
    p <- stats::setNames(g$p_value, g$statistic)
    cat(family_question(f, sum(x$pairs$family == f)), "\n", sep = "")
    if (f == "network") {
      cat(sprintf("  p = %.3g (min-p combination of the three tests below)\n",
                  p[["min-p combination"]]))
      cat(sprintf(paste0("  max |z| = %.3g (max-T p = %.3g); members' own networks at",
                         " lambda1 = %.4g:\n  max |member difference| = %.3g (p = %.3g),",
                         " sum of member difference^2 = %.3g (p = %.3g)\n"),
                  value[["max |z|"]], p[["max |z|"]], x$member_lambda1,
                  value[["max |member difference|"]], p[["max |member difference|"]],
                  value[["sum of member difference^2"]], p[["sum of member difference^2"]]))
      cat(sprintf("  (not combined: sum of z^2 = %.4g, p = %.3g)\n", value[["sum of z^2"]],
                  p[["sum of z^2"]]))
    } else {
      cat(sprintf("  max |z| = %.3g (max-T p = %.3g); sum of z^2 = %.4g (p = %.3g)\n",
                  value[["max |z|"]], p[["max |z|"]], value[["sum of z^2"]], p[["sum of z^2"]]))
    }
  }
  p <- x$pairs
  different <- p[!is.na(p$p_maxt) & p$p_maxt <= alpha, , drop = FALSE]
  cat(sprintf("%d %s at max-T adjusted level %g (within its family)%s\n", nrow(different),
              if (nrow(different) == 1) "pair differs" else "pairs differ", alpha,
              if (nrow(different) > 0) ":" else "."))
  if (nrow(different) > 0) {
    different <- different[order(different$p_maxt, different$p_value), ]
    shown <- data.frame(class = different$class, pair = pair_labels(different),
                        first = different$estimate1, second = different$estimate2,
                        z = different$z, p_maxt = different$p_maxt, p_holm = different$p_holm,
                        p_bh = different$p_bh, stringsAsFactors = FALSE)
    print_view(shown, n, 3L, c("p_bh", "p_holm", "second", "first", "class"),
               row_names = FALSE)
  }
  invisible(x)
}

# What the test of a family asks, with its number of pairs.
family_question <- function(family, n) {
  if (family == "network")
    sprintf("Network (%d inside and across pairs): do the partial correlations differ?", n)
  else
    sprintf("Vertex (%d pairs): do the conditional variances differ (standardised scale)?", n)
}

#' @rdname invariance_test
#' @export
plot.quenmora_invariance <- function(x, what = c("pairs", "global"),
                                     family = c("network", "vertex"), top = 30L,
                                     alpha = 0.05, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  what <- check_choice(what, c("pairs", "global"), "what", here)
  family <- check_choice(family, c("network", "vertex"), "family", here)
  if (!is.null(top)) top <- check_count(top, "top", here)
  alpha <- check_unit(alpha, "alpha", here)
  if (what == "global") return(invisible(plot_invariance_global(x)))
  p <- x$pairs
  null <- x$permutations[!is.na(x$permutations[, 1]), , drop = FALSE]
  keep <- which(p$family == family & !is.na(p$z))
  keep <- keep[order(p$p_maxt[keep], p$p_value[keep], -abs(p$z[keep]))]
  if (!is.null(top)) keep <- head_of(keep, top)
  keep <- rev(keep)  # the smallest adjusted p at the top
  label <- pair_labels(p)[keep]
  band <- apply(null[, keep, drop = FALSE], 2, stats::quantile, probs = c(0.025, 0.975),
                names = FALSE, na.rm = TRUE)
  if (length(keep) == 0) band <- matrix(0, 2, 0)
  largest <- row_maxima(abs(null[, p$family == family, drop = FALSE]))
  threshold <- if (length(largest) > 0)
    stats::quantile(largest, 1 - alpha, names = FALSE, na.rm = TRUE) else NA
  xlim <- range(c(band, p$z[keep], 0, threshold, -threshold), na.rm = TRUE)
  title_lines <- wrapped_title(sprintf("%s pairs by max-T adjusted p, %d permutations",
                                       c(network = "Network", vertex = "Vertex")[[family]],
                                       x$n_usable))
  old <- graphics::par(mar = c(8.1, max(4.1, label_margin(label, 0.8)),
                               0.8 + title_height(title_lines), 1))
  on.exit(graphics::par(old))
  graphics::plot(0, type = "n", xlim = xlim, ylim = c(0.5, max(length(keep), 1) + 0.5),
                 yaxt = "n", xlab = if (family == "network")
                   "z, partial correlation difference (first - second)" else
                   "z, diagonal difference (first - second)",
                 ylab = "", main = "")
  draw_title_lines(title_lines)
  graphics::abline(v = 0, col = "grey70")
  if (is.finite(threshold)) graphics::abline(v = c(-threshold, threshold), lty = 2)
  if (length(keep) == 0) {
    graphics::text(mean(xlim), 1, "No pair has a statistic.")
    return(invisible(x))
  }
  y <- seq_along(keep)
  graphics::segments(band[1, ], y, band[2, ], y, lwd = 6, col = "grey80", lend = 1)
  marked <- !is.na(p$p_maxt[keep]) & p$p_maxt[keep] <= alpha
  graphics::points(p$z[keep], y, pch = ifelse(marked, 19, 1),
                   col = c(vertex = "#7b3294", inside = "#2166ac", across = "#d6604d")[p$class[keep]])
  graphics::axis(2, at = y, labels = label, las = 1, cex.axis = 0.8, tick = FALSE)
  members <- p$family == family
  # below the axis title, centred on the figure
  graphics::legend(x = graphics::grconvertX(0.5, "nfc", "user"), y = below_plot(4.1),
                   xjust = 0.5, yjust = 1, xpd = NA, bty = "n", cex = 0.85, ncol = 2,
                   legend = c(if (family == "network") c("inside pair", "across pair") else
                                c("vertex pair", ""),
                              "95% of the pair's permutation z",
                              sprintf("max-T critical |z| at %g", alpha),
                              sprintf("max-T adjusted p <= %g (%d of %d)", alpha,
                                      sum(p$p_maxt[members] <= alpha, na.rm = TRUE),
                                      sum(members)), ""),
                   col = c(if (family == "network") c("#2166ac", "#d6604d") else
                             c("#7b3294", NA), "grey80", "black", "black", NA),
                   pch = c(1, if (family == "network") 1 else NA, NA, NA, 19, NA),
                   lty = c(NA, NA, 1, 2, NA, NA), lwd = c(NA, NA, 6, 1, NA, NA),
                   seg.len = 2.5)
  invisible(x)
}

# How the fits were tuned, for the print method: with eBIC the data's
# lambda1 and the range of the permutations' own choices.
tuning_text <- function(x) {
  if (x$method != "ebic")
    return(sprintf("Unfused fits at lambda1 = %.4g (selected by %s), the data's and every copy's",
                   x$lambda1, x$method))
  chosen <- x$lambda1_permutations[!is.na(x$lambda1_permutations)]
  sprintf("eBIC's lambda1 for the unfused fits: %.4g for the data%s", x$lambda1,
          if (length(chosen) > 0) sprintf(", %.4g to %.4g for the copies", min(chosen),
                                          max(chosen)) else "")
}

# Histograms of the permutation distributions of the largest |z| of each
# family, with the data's value. The panels are stacked on a device taller
# than wide and otherwise set side by side as far as each gets 3.2 inches,
# with text at the size of a single plot.
plot_invariance_global <- function(x) {
  null <- x$permutations[!is.na(x$permutations[, 1]), , drop = FALSE]
  families <- c("network", "vertex")
  size <- graphics::par("din")
  columns <- if (size[2] >= size[1] || size[1] < 6.4) 1L else 2L
  old <- graphics::par(c("mfrow", "mar", "mgp", "oma", "cex", "cex.axis", "cex.lab",
                         "cex.main"))
  on.exit(graphics::par(old))
  graphics::par(mfrow = c(2 / columns, columns))
  graphics::par(mar = c(4.6, 4.6, 3.1, 1), mgp = c(2.8, 0.8, 0), oma = c(0, 0, 2.2, 0),
                cex = 1, cex.axis = 1.1, cex.lab = 1.15, cex.main = 1.2)
  for (f in families) {
    g <- x$global[x$global$family == f & x$global$statistic == "max |z|", ]
    combined <- x$global$p_value[x$global$family == f &
                                   x$global$statistic == "min-p combination"]
    largest <- row_maxima(abs(null[, x$pairs$family == f, drop = FALSE]))
    breaks <- pretty(range(c(largest, g$observed), na.rm = TRUE), 20)
    graphics::hist(largest, breaks = breaks, col = "grey85", border = "grey60",
                   main = sprintf("%s: max-T p = %.3g%s", f, g$p_value,
                                  if (length(combined) == 1)
                                    sprintf(" (combined p = %.3g)", combined) else ""),
                   xlab = "largest |z| of the family", ylab = "permutations", las = 1)
    graphics::abline(v = g$observed, col = "#d6604d", lwd = 3)
  }
  graphics::mtext(sprintf("Largest |z| over %d permutations; red line: the data",
                          x$n_usable), side = 3, outer = TRUE, line = 0.6, cex = 1.2)
  x
}

# --- helpers -----------------------------------------------------------------

# "a-b / a'-b'" for the two entries of each pair, "a / a'" for a vertex pair.
pair_labels <- function(pairs) {
  ifelse(pairs$class == "vertex", paste(pairs$from1, pairs$from2, sep = " / "),
         sprintf("%s-%s / %s-%s", pairs$from1, pairs$to1, pairs$from2, pairs$to2))
}

# The family of each class of pairs: the partial correlations of the inside
# and across pairs form the network, the diagonal entries the vertex family.
pair_family <- function(class) ifelse(class == "vertex", "vertex", "network")

# The data as the swaps see them, for the network and for the vertex
# statistics (`vertex` NULL when both use the same). Rank-based input is
# swapped as given: the ranks are taken again on every swapped copy, and
# centring first would give a swapped binary or ordinal column more levels
# than the data have. With Pearson input every variable is centred at its
# own mean and, for the network statistics, divided by its own standard
# deviation: partial correlations do not depend on the scales, and swapped
# copies of the rescaled data are draws from the null of equal correlation
# structures whatever the variances. The vertex statistics compare
# conditional variances on the path's standardised scale, so their copies
# keep the variances, unless the path divides each variable by its own
# standard deviation anyway.
swap_inputs <- function(data, preprocessing) {
  if (rank_based(preprocessing)) return(list(network = data, vertex = NULL))
  centred <- sweep(data, 2, colMeans(data, na.rm = TRUE))
  spread <- apply(centred, 2, stats::sd, na.rm = TRUE)
  spread[!is.finite(spread) | spread <= 0] <- 1
  scaled <- sweep(centred, 2, spread, "/")
  list(network = scaled,
       vertex = if (preprocessing$standardize == "variable") NULL else centred)
}

# The data with the halves of the rows marked in `swap` exchanged.
swap_halves <- function(data, swap) {
  n <- ncol(data)
  p <- n / 2
  data[swap, ] <- data[swap, c(p + seq_len(p), seq_len(p)), drop = FALSE]
  data
}

# How the data and every copy are tuned. With a selection by the extended
# BIC each of them chooses its own lambda1 among the path's, by the same
# criterion on its own fits without fusion, so that the statistics are one
# function of every copy; with another selection (StARS, cross-validation,
# whose rerun on every copy would cost a grid of fits per subsample or
# fold) all are fitted at the selection's lambda1.
swap_tuning <- function(path, selection) {
  ebic <- selection$method == "ebic"
  list(lambda1 = if (ebic) path$lambda1 else path$grid$lambda1[selection$index],
       gamma = selection$gamma, pattern = path$pattern, nobs = path$nobs, tol = path$tol,
       p = path$p)
}

# The data with the rows `swap` swapped, prepared as the path prepares its
# data: its covariance `S` and the preprocessing of its fits.
swap_copy <- function(swap, data, preprocessing) {
  copy <- swap_halves(data, swap)
  list(S = prepared_rows(copy, seq_len(nrow(data)), preprocessing)$S,
       preprocessing = copy_preprocessing(preprocessing, copy))
}

# The unfused fit of a prepared copy (from swap_copy()): at `lambda1` when
# it is one value (started from `state`; `zero` as in quenmora()), otherwise
# at the value of it the extended BIC chooses (see ebic_fit()).
# `lambda1_value` holds the value fitted at.
swap_fit <- function(copy, lambda1, tuning, extra, state, zero = NULL) {
  if (length(lambda1) > 1) {
    fit <- ebic_fit(copy$S, lambda1, tuning, extra)
  } else {
    weight <- if (is.null(tuning$pattern)) lambda1 else lambda1 * tuning$pattern
    fit <- replicate_fit(copy$S, weight, 0, "", extra, state, zero)
    fit$lambda1_value <- lambda1
  }
  fit$preprocessing <- copy$preprocessing
  fit
}

# The preprocessing of a swapped copy: the path's, but with polychoric input
# the latent shares of the copy's own items (they scale its standard
# errors), as the path's are those of the data's items.
copy_preprocessing <- function(preprocessing, copy) {
  if (!is.null(preprocessing$latent_share)) preprocessing$latent_share <- latent_share(copy)
  preprocessing
}

# The fits of S without fusion at every value of `lambda1` (falling), one
# chain as the path fits its grid, and the one of them the extended BIC
# chooses as the path does (`lambda1_value` NA, on the sparsest fit, when
# none converged).
ebic_fit <- function(S, lambda1, tuning, extra) {
  fits <- fit_points(S, data.frame(lambda1 = lambda1, lambda2 = 0), "", extra, tuning$pattern)
  measures <- grid_measures(fits, S, tuning$tol)
  criterion <- ebic(tuning$nobs * measures$deviance, measures$df, measures$edges, tuning$nobs,
                    tuning$gamma, tuning$p)
  choice <- select_usable(criterion, measures$status)
  fit <- fits[[if (is.na(choice)) 1L else choice]]
  fit$lambda1_value <- lambda1[choice]
  fit
}

# The fits of one swap: the joint fits for the network and the vertex
# statistics (the same fit when both use the same data), the vertex fit at
# the lambda1 of the network fit; and the members' own networks at
# `tuning$member`, the network data fitted with every across entry held at
# zero. The fits at one value start from their state in `states`.
swap_fits <- function(swap, inputs, preprocessing, tuning, extra, states) {
  copy <- swap_copy(swap, inputs$network, preprocessing)
  network <- swap_fit(copy, tuning$lambda1, tuning, extra, states$network)
  chosen <- network$lambda1_value
  vertex <- if (is.null(inputs$vertex) || is.na(chosen)) network else
    swap_fit(swap_copy(swap, inputs$vertex, preprocessing), chosen, tuning, extra,
             states$vertex)
  member <- swap_fit(copy, tuning$member, tuning, extra, states$member,
                     across_cells(ncol(inputs$network) / 2))
  list(network = network, vertex = vertex, member = member)
}

# The logical 2p x 2p matrix of the across entries.
across_cells <- function(p) entry_class(p) == "across"

# The lambda1 of the members' own networks: among the candidates below, the
# one whose fit with every across entry held at zero has the smallest
# extended BIC of the two members' own graphs (`fallback` when no such fit
# converged), on the covariance of the network data stacked with its swapped
# self (each row in both orders, prepared as the path prepares its data):
# both members' blocks are then the pooled covariance of the two members'
# items, and the stacked rows are the same set for the data and for every
# swapped copy (rank transforms and centring included). The choice is thus
# one for the whole permutation distribution: the data and every copy are
# fitted at the same value, and it favours none of them. With the across
# entries at zero the estimate is block diagonal, each block the graphical
# lasso of one member's items alone, so the criterion is the sum of the
# members' own criteria, each with the extended term of a graph of p items
# (`ebic()` charges log(2 x its p), hence p / 2), for the N rows of the data.
select_member_lambda1 <- function(path, inputs, fallback) {
  S <- pooled_members(inputs$network, path$preprocessing)
  zero <- across_cells(path$p)
  values <- member_candidates(path$grid$lambda1)
  fits <- vector("list", length(values))
  state <- NULL
  for (k in seq_along(values)) {
    fits[[k]] <- replicate_fit(S, weight_at(path, values[k]), 0, "", path$extra, state, zero)
    state <- fits[[k]]$state
  }
  measures <- grid_measures(fits, S, path$tol)
  score <- ebic(path$nobs * measures$deviance, measures$df, measures$edges, path$nobs,
                path$gamma, path$p / 2)
  score[vapply(fits, fit_status, "") != "converged"] <- NA
  if (all(is.na(score))) fallback else values[which.min(score)]
}

# The covariance of `data` stacked with its swapped self, prepared as the
# path prepares its data.
pooled_members <- function(data, preprocessing) {
  stacked <- rbind(data, swap_halves(data, rep(TRUE, nrow(data))))
  prepared_rows(stacked, seq_len(nrow(stacked)), preprocessing)$S
}

# The lambda1 values tried for the members' own networks, largest first:
# the path's values with three more between neighbours (log-spaced; a zero
# value is kept as it is). The members' fits are small, so a finer grid
# than the path's costs little.
member_candidates <- function(lambda1) {
  values <- sort(unique(lambda1), decreasing = TRUE)
  positive <- values[values > 0]
  if (length(positive) < 2) return(values)
  c(exp(seq(log(positive[1]), log(positive[length(positive)]),
            length.out = 4 * length(positive) - 3)), values[values == 0])
}

# One permutation: the studentised differences of its fits and the
# differences of the members' own partial correlations, NA when a fit is not
# usable.
swap_task <- function(item, inputs, preprocessing, tuning, extra, states, nobs, step) {
  fits <- swap_fits(item$swap, inputs, preprocessing, tuning, extra, states)
  usable <- all(vapply(fits, fit_status, "") == "converged")
  pairs <- partner_pairs(ncol(inputs$network) / 2)
  statistics <- if (usable) swap_statistics(fits, pairs, nobs) else
    list(z = rep(NA_real_, nrow(pairs)), member = rep(NA_real_, nrow(pairs)))
  step(item$label)
  list(z = statistics$z, member = statistics$member, usable = usable,
       lambda1 = if (usable) fits$network$lambda1_value else NA_real_)
}

# Per pair of partner_pairs(): the two de-biased estimates compared
# (`estimate1`, `estimate2`), their difference, its standard error and
# z = difference / se. Inside and across pairs compare the de-biased partial
# correlations of the network fit, with the delta-method standard error of
# their difference (see ?edge_tests). Vertex pairs compare the de-biased
# diagonal entries of the vertex fit; their standard error is the
# first-order one, on the correlation scale (where that vanishes near
# independence) the one of fixed scales: the permutations calibrate it.
# `member` is, for the inside pairs, the difference of the partial
# correlations of the members' own lasso networks (`fits$member`; NA for the
# across and vertex pairs, which these networks do not have).
swap_statistics <- function(fits, pairs, N) {
  network <- pairs$class != "vertex"
  estimate1 <- estimate2 <- se <- numeric(nrow(pairs))
  fit <- fits$network
  T <- debiased_concentration(fit$estimate, fit$S)
  inflation <- rank_inflation(fit$preprocessing)
  value <- partial_cor_differences(fit$estimate, T, fit$S, pairs[network, , drop = FALSE], N,
                                   "none", inflation)
  estimate1[network] <- value$r1
  estimate2[network] <- value$r2
  inside <- pairs$class == "inside"
  member <- rep(NA_real_, nrow(pairs))
  member[inside] <- partial_cor_differences_of(fits$member$estimate,
                                               pairs[inside, , drop = FALSE])
  se[network] <- value$se
  fit <- fits$vertex
  T <- debiased_concentration(fit$estimate, fit$S)
  vertex <- pairs[!network, , drop = FALSE]
  scaling <- fit_scaling(fit$preprocessing)
  variance <- difference_variance(fit$estimate, fit$S, vertex,
                                  if (scaling == "variable") "none" else scaling)
  a <- cbind(vertex$row1, vertex$col1)
  b <- cbind(vertex$row2, vertex$col2)
  estimate1[!network] <- T[a]
  estimate2[!network] <- T[b]
  se[!network] <- sqrt(pmax(variance, 0) / N) * pair_inflation(inflation, a, b)
  z <- (estimate1 - estimate2) / se
  z[!is.finite(z)] <- NA
  list(estimate1 = estimate1, estimate2 = estimate2, difference = estimate1 - estimate2,
       se = se, z = z, member = member)
}

# The partial correlation of each first entry of `pairs` in X minus that of
# its partner entry.
partial_cor_differences_of <- function(X, pairs) {
  r <- partial_cor_matrix(X)
  r[cbind(pairs$row1, pairs$col1)] - r[cbind(pairs$row2, pairs$col2)]
}

# The tables of the test from the observed statistics and the permutations'
# z and member differences (one row per usable permutation, one column per
# pair).
invariance_tables <- function(observed, null, null_member, pairs, fit) {
  labels <- variable_labels(fit)
  family <- pair_family(pairs$class)
  z <- observed$z
  spread <- sqrt(colMeans(null^2, na.rm = TRUE))
  table <- data.frame(
    family = family, class = pairs$class,
    from1 = labels[pairs$row1], to1 = labels[pairs$col1],
    from2 = labels[pairs$row2], to2 = labels[pairs$col2],
    pairs[c("row1", "col1", "row2", "col2")],
    estimate1 = observed$estimate1, estimate2 = observed$estimate2,
    difference = observed$difference, se = observed$se, z = z,
    spread = spread, p_value = NA_real_,
    p_perm = vapply(seq_along(z), function(k) tail_p(abs(z[k]), abs(null[, k])), 0),
    p_holm = NA_real_, p_bh = NA_real_, p_maxt = NA_real_, stringsAsFactors = FALSE)
  table$p_value <- scaled_normal_p(z, spread, table$p_perm)
  global <- list()
  largest_z <- list()
  for (f in c("network", "vertex")) {
    members <- family == f
    table$p_holm[members] <- stats::p.adjust(table$p_value[members], "holm")
    table$p_bh[members] <- stats::p.adjust(table$p_value[members], "BH")
    null_f <- abs(null[, members, drop = FALSE])
    largest <- row_maxima(null_f)
    largest_z[[f]] <- c(max_or_na(abs(z[members])), largest)
    table$p_maxt[members] <- tail_p(abs(z[members]), largest)
    global[[f]] <- family_statistics(f, abs(z[members]), null_f, largest)
  }
  network <- family == "network"
  global$network <- rbind(global$network, member_statistics(
    abs(observed$member[network]), abs(null_member[, network, drop = FALSE]),
    largest_z$network))
  list(global = do.call(rbind, unname(global)), pairs = table)
}

# The global statistics of one family: the largest |z| (max-T) and the sum
# of the squared z, with their permutation p-values.
family_statistics <- function(family, z, null, largest) {
  observed <- c(max_or_na(z), sum(z^2, na.rm = TRUE))
  reference <- list(largest, rowSums(null^2, na.rm = TRUE))
  data.frame(family = family, statistic = c("max |z|", "sum of z^2"), observed = observed,
             p_value = c(tail_p(observed[1], reference[[1]]), tail_p(observed[2], reference[[2]])),
             stringsAsFactors = FALSE)
}

# The largest value of each row (NA for a row without values).
row_maxima <- function(m) {
  if (nrow(m) == 0) return(numeric(0))
  apply(m, 1, max_or_na)
}

# The statistics of the members' own networks and their min-p combination
# with the max-T test, which is the network's global test. The largest
# absolute difference of the members' own partial correlations points at a
# single changed edge, the sum of their squares responds to several weaker
# changes; both gain from the shrinkage, which sets most unchanged entries
# to zero in both members, and from conditioning each member on its own
# items, so that ties to the other member absorb nothing of a change. Max-T
# on the de-biased z of the joint fit keeps what the members' networks do
# not have: the across pairs, and changes that the lasso shrinks away.
# `member` holds the data's differences, `null_member` one row per
# permutation (NA outside the inside pairs), `largest_z` the largest |z| of
# the data and of each permutation.
member_statistics <- function(member, null_member, largest_z) {
  values <- cbind(c(max_or_na(member), row_maxima(null_member)),
                  c(sum(member^2, na.rm = TRUE), rowSums(null_member^2, na.rm = TRUE)))
  combined <- min_p_combination(cbind(largest_z, values))
  data.frame(family = "network",
             statistic = c("max |member difference|", "sum of member difference^2",
                           "min-p combination"),
             observed = c(values[1, ], combined$observed),
             p_value = c(combined$components[2:3], combined$p_value), stringsAsFactors = FALSE)
}

# The min-p combination of the statistics in the columns of `values`, whose
# first row is the data and the others the permutations (large values
# speaking against the null). Every row, the data's included, gets per
# column the share of the rows whose value is at least its own; its
# combined statistic is the smallest of these. The p-value is the share of
# the rows whose combined statistic is at most the data's, ties of the
# smallest share broken by the next smallest and so on (the shares of a
# row sorted, compared lexicographically): with a few hundred copies many
# rows share their smallest share, and counting all of them against the
# data would keep the level well below its nominal value. The rows are
# exchangeable under the null and the ordering is the same function of
# each, so this p-value is exact; it is at most the smallest component
# p-value times the number of columns. Rows with an NA are left out.
min_p_combination <- function(values) {
  complete <- stats::complete.cases(values)
  if (length(complete) == 0 || !complete[1])
    return(list(components = rep(NA_real_, ncol(values)), observed = NA_real_,
                p_value = NA_real_))
  values <- values[complete, , drop = FALSE]  # the data first, then the usable copies
  n <- nrow(values)
  p <- apply(signif(values, 12), 2, function(v) (n + 1 - rank(v, ties.method = "min")) / n)
  p <- matrix(p, n)
  sorted <- if (ncol(p) == 1) p else t(apply(p, 1, sort))
  list(components = p[1, ], observed = sorted[1, 1],
       p_value = mean(lexicographic_at_most(sorted, sorted[1, ])))
}

# Whether each row of `m` is lexicographically at most `row`. The entries
# are shares k / n computed the same way, so equal shares are equal numbers.
lexicographic_at_most <- function(m, row) {
  at_most <- rep(TRUE, nrow(m))
  for (k in rev(seq_len(ncol(m)))) at_most <- m[, k] < row[k] | (m[, k] == row[k] & at_most)
  at_most
}

max_or_na <- function(v) if (all(is.na(v))) NA_real_ else max(v, na.rm = TRUE)

# The two-sided normal p-value of z in units of its permutation spread
# (the root mean square of the permutations' z, whose distribution is
# symmetric about 0): a continuous p-value, which the spread keeps right
# where the standard error is not. A zero z has p = 1; a pair whose
# permutations are all zero (no spread) keeps its permutation p-value
# `p_perm`, so that a tiny z never gets a small p from a zero spread.
scaled_normal_p <- function(z, spread, p_perm) {
  ratio <- abs(z) / spread
  ratio[!is.na(z) & z == 0] <- 0
  p <- 2 * stats::pnorm(-ratio)
  flat <- !is.na(z) & z != 0 & !(is.finite(spread) & spread > 0)
  p[flat] <- p_perm[flat]
  p
}

# The permutation p-value of each value of `x` against `reference` (the
# permutations' values, NA left out): (1 + #{reference >= x}) / (1 + n),
# the data counted as one of the permutations. Values are compared to 12
# significant digits, so that rounding does not split ties.
tail_p <- function(x, reference) {
  reference <- sort(signif(reference[!is.na(reference)], 12))
  below <- findInterval(signif(x, 12), reference, left.open = TRUE)
  (1 + length(reference) - below) / (1 + length(reference))
}
