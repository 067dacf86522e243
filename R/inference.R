#' Tests and confidence intervals for the edges of a fit
#'
#' De-biased estimates of the entries of the concentration matrix, of the
#' partial correlations, or of the differences between paired entries or
#' between paired partial correlations, with
#' standard errors, z statistics, p-values and confidence intervals, from a
#' fit alone.
#'
#' @section The de-biased estimate:
#' Let X be the estimate and S the covariance matrix it was fitted to (the
#' fit's `S`, standardised as the fit says), from N observations. The
#' penalty pulls X away from the inverse of S by an amount of the order of
#' the weights. The de-biased estimate
#' \deqn{T = 2X - XSX = X + X(X^{-1} - S)X}{T = 2X - X S X = X + X (X^-1 - S) X}
#' adds back one Newton step of the unpenalised likelihood. When the rows
#' are Gaussian, X is consistent and sparse enough, T is asymptotically
#' normal around the true concentration matrix K with
#' \deqn{Cov(T_{ij}, T_{kl}) = (K_{ik} K_{jl} + K_{il} K_{jk}) / N,}{Cov(T_ij, T_kl) = (K_ik K_jl + K_il K_jk) / N,}
#' the covariance of the inverse of a Wishart matrix to first order, which
#' is estimated by putting X for K. Hence
#' \itemize{
#'   \item `what = "concentration"`: T_ij with standard error
#'     \eqn{\sqrt{(X_{ii} X_{jj} + X_{ij}^2) / N}}{sqrt((X_ii X_jj + X_ij^2) / N)}
#'     for variables on fixed scales (a fit from `S`, or `standardize =
#'     "none"`). When the scales were estimated from the same rows
#'     (`standardize = "pair"` or `"variable"`, and rank-based input, which
#'     works on the correlation scale), the entry estimates
#'     \eqn{K_{ij} s_i s_j}{K_ij s_i s_j} with random scales s, and a first-order
#'     expansion adds \eqn{2 X_{ij}^2 q' (S \circ S) q}{2 X_ij^2 q' (S o S) q}
#'     to the N-fold variance, q the weights of the diagonal entries of S in
#'     \eqn{(s_i^2 + s_j^2) / 2}{(s_i^2 + s_j^2) / 2} (1/2 on i and on j per
#'     variable; 1/4 on i, j and their partners per pair) and
#'     \eqn{\circ}{o} the entrywise product; zero entries are unaffected;
#'   \item `what = "partial_cor"`: the partial correlation
#'     \eqn{-T_{ij} / \sqrt{T_{ii} T_{jj}}}{-T_ij / sqrt(T_ii T_jj)}, whose
#'     standard error follows by the delta method from the covariances of
#'     `T_ij`, `T_ii` and `T_jj` above; it reduces to
#'     \eqn{(1 - r_{ij}^2) / \sqrt{N}}{(1 - r_ij^2) / sqrt(N)}, r the partial
#'     correlation of X (the classical standard error of a partial
#'     correlation);
#'   \item `what = "difference"`: for every pair of partner entries `a` and
#'     `b` (vertex, inside and across pairs, as in [fused_pairs()]) the
#'     difference \eqn{T_a - T_b}{T_a - T_b}, the quantity the fusion penalty
#'     acts on, with variance
#'     \eqn{Var(T_a) + Var(T_b) - 2 Cov(T_a, T_b)}{Var(T_a) + Var(T_b) - 2 Cov(T_a, T_b)}
#'     from the formula above: for `a = (i, j)` and `b = (k, l)`,
#'     \eqn{N Var(T_a - T_b) = X_{ii} X_{jj} + X_{ij}^2 + X_{kk} X_{ll} + X_{kl}^2 - 2 (X_{ik} X_{jl} + X_{il} X_{jk})}{N Var = X_ii X_jj + X_ij^2 + X_kk X_ll + X_kl^2 - 2 (X_ik X_jl + X_il X_jk)}
#'     on fixed scales (with estimated scales the covariances get the terms
#'     of the same expansion). Its test asks whether the two entries are
#'     equal in the population. On the correlation scale the vertex rows
#'     have no standard error (see "Vertex differences on the correlation
#'     scale" below);
#'   \item `what = "partial_cor_difference"`: for every pair of partner
#'     entries of the inside and across classes (the vertex pairs have no
#'     partial correlation), the partial correlation of the first entry in
#'     T against that of its partner, `r1 - r2`: the partial correlation at
#'     the first occasion (group, member) against the same one at the
#'     second. Each partial correlation is a smooth function of three
#'     entries of T (\eqn{T_{ij}}{T_ij}, \eqn{T_{ii}}{T_ii},
#'     \eqn{T_{jj}}{T_jj}), with the gradient
#'     \eqn{(-1 / \sqrt{X_{ii} X_{jj}}, -r / (2 X_{ii}), -r / (2 X_{jj}))}{(-1 / sqrt(X_ii X_jj), -r / (2 X_ii), -r / (2 X_jj))}
#'     at X (r the partial correlation of X), and the variance of the difference is the delta method's over
#'     the six entries involved, with their covariances from the formula
#'     above. A partial correlation does not change with the scales of the
#'     variables, so the scales' terms cancel and the standard errors are
#'     those of fixed scales whatever `standardize` was. The result has the
#'     closed form of the covariances of sample correlations (Pearson and
#'     Filon's, as given by Olkin and Finn) with the correlation matrix
#'     replaced by the correlation matrix of X (the partial correlations
#'     with their signs flipped off the diagonal); for one partial
#'     correlation it is the classical \eqn{(1 - r^2)^2 / N}{(1 - r^2)^2 / N}.
#'     The two partial correlations of a pair come from the same rows and
#'     are correlated through the entries between the members (the edges
#'     between partners above all), so their covariance enters: the
#'     standard error of a difference is not that of two independent
#'     estimates.
#' }
#' Each row gets `z = debiased / se`, the two-sided normal p-value, the
#' interval `debiased -/+ qnorm((1 + level) / 2) se`, and the p-values
#' adjusted over all rows of the table that have one (the off-diagonal
#' entries, or the paired differences) by Holm's method (family-wise error)
#' and by Benjamini and Hochberg's (false discovery rate), as
#' [stats::p.adjust()] computes them.
#'
#' @section Vertex differences on the correlation scale:
#' With rank-based input (`cor = "spearman"`, `"kendall"` or `"npn"`) or
#' `standardize = "variable"`, S is a correlation matrix: its diagonal is 1
#' by construction, and the diagonal entries of T estimate those of the
#' inverse correlation matrix, \eqn{K_{ii} = 1 / (1 - R_i^2)}{K_ii = 1 / (1 - R_i^2)},
#' \eqn{R_i^2}{R_i^2} the squared multiple correlation of variable i with
#' the others. Their N-fold variance is
#' \eqn{4 K_{ii} (K_{ii} - 1)}{4 K_ii (K_ii - 1)}, not the
#' \eqn{2 K_{ii}^2}{2 K_ii^2} of a covariance: it vanishes for a variable
#' independent of the others, where the estimate is not normal (it behaves
#' like a squared multiple correlation, whose spread is of order p / N),
#' and evaluated at X it follows the shrinkage of X's diagonal towards 1
#' (in the simulations of bench/partial-cor-difference.md, at a lasso weight
#' of \eqn{\sqrt{\log(2p) / N}}{sqrt(log(2p) / N)}, the Monte Carlo spread of
#' the vertex differences was 1.4 to 2.3 times the standard errors for
#' variables tied to others and about ten times for an independent pair;
#' for unpenalised estimates of a denser graph they agree). The vertex
#' rows of `what = "difference"` therefore have no standard error on the
#' correlation scale: `se`, `z`, the p-values and the interval are `NA`,
#' the adjustments are over the other rows, and print() and summary() of
#' the table say so. Use the `vertex` table of [bootstrap_edges()] (the
#' percentile intervals of the vertex differences) for the vertex pairs. The inside and across rows,
#' the partial correlations and their differences are not affected: the
#' off-diagonal entries keep a variance of the order of one, and the
#' partial correlations do not depend on the scales at all.
#'
#' @section Assumptions:
#' The theory behind these intervals assumes independent rows from a
#' Gaussian distribution (or, with rank-based input, from a latent Gaussian
#' one, see below), a concentration matrix with few non-zero entries per row
#' (the degree d), N large against \eqn{d \log(2p)}{d log(2p)} or more
#' (the usual condition is \eqn{d \log(2p) / \sqrt{N}}{d log(2p) / sqrt(N)}
#' small), and a lasso weight of the order of \eqn{\sqrt{\log(2p) / N}}{sqrt(log(2p) / N)}.
#' The intervals are pointwise and treat the weights as fixed: choosing
#' them on the same data (by eBIC, StARS or cross-validation) is not
#' accounted for, and an interval is not a statement conditional on an edge
#' having been selected. With a much larger weight more of the shrinkage
#' remains in T, which makes the intervals of zero entries conservative and
#' those of non-zero entries too short.
#'
#' On simulated sparse paired graphs (p = 20 pairs, N = 400 and 1000, in
#' the package's bench/inference.md) the 95% intervals covered 92% to 95%
#' of the non-zero and 96% to 98% of the zero concentration entries, and
#' the Benjamini-Hochberg set at 0.05 on data without edges had a false
#' discovery rate of 0.04 to 0.05. The intervals of absent edges are on the
#' conservative side, those of partial correlations the most (up to 99%):
#' in finite samples the de-biased entries keep some of the shrinkage. The
#' intervals of the partial correlation differences (p = 6 pairs, N = 200
#' and 500, Pearson, npn, Spearman and Kendall input, in
#' bench/partial-cor-difference.md) covered 97% to 98% per class, their
#' standard errors within 2% of the asymptotic ones at the true
#' concentration matrix.
#'
#' *Fusion.* T is computed from X and S alone: the Newton step removes the
#' bias of the fusion penalty as it removes that of the lasso, and the
#' variance formula is that of the unpenalised estimate. The intervals are
#' therefore no narrower for fused pairs (the fusion helps only through a
#' better X), and the `difference` table tests the symmetry that the fusion
#' assumes rather than taking it for granted.
#'
#' *Rank-based input.* With `cor = "npn"`, S is the covariance of normal
#' scores, whose correlations under a latent Gaussian model are
#' asymptotically as efficient as the Pearson correlations of the latent
#' variables, so the standard errors of correlation-scale input (see above)
#' apply to the concentration matrix of the latent correlation matrix. The
#' bridged
#' Spearman and Kendall correlations vary more: at independence their
#' variance is \eqn{\pi^2 / 9}{pi^2 / 9} times that of a Pearson
#' correlation, and the standard errors are multiplied by \eqn{\pi / 3}{pi / 3}
#' (about 1.047). This is exact for the zero entries of a diagonal
#' concentration matrix and approximate elsewhere (the factor grows with the
#' latent correlations); the simulation in the package's bench/inference.md
#' validates "npn" and Pearson input, that in bench/partial-cor-difference.md
#' all four inputs for the partial correlation differences.
#'
#' With `cor = "polychoric"` the variance of a polychoric correlation
#' depends on how finely its items are cut: at independence it is
#' \eqn{1 / (N a_i a_j)}{1 / (N a_i a_j)}, where \eqn{a_i}{a_i}, the share of
#' the latent variable's variance that item i's categories carry
#' (`preprocessing$latent_share` of the fit), is \eqn{2 / \pi}{2 / pi} (0.64) for a
#' binary item split at the median, less for a skewed one, and near 0.9 for
#' four even categories. The standard errors of entry (i, j) are multiplied
#' by \eqn{1 / \sqrt{a_i a_j}}{1 / sqrt(a_i a_j)} (for a paired difference,
#' by the root mean square of the factors of its two entries). This is
#' exact for the zero entries of a diagonal concentration matrix and only
#' approximate elsewhere: the true factor grows with the latent correlation
#' (for two binary items split at the median, the variance ratio is 2.47 at
#' zero and 2.9 at a latent correlation of 0.5), so the intervals of strong
#' edges are somewhat too short. In the simulation of the package's
#' bench/latent.md (binary and four-category items) the 95% intervals
#' covered 83% to 95% of the absent and about 80% of the present entries of
#' the latent concentration matrix. Check the edges of such fits against
#' [bootstrap_edges()], which recomputes the polychoric correlations on
#' every resample; `edge_tests()` reminds of this with a warning of class
#' "quenmora_warning_approximate".
#'
#' @param object A "quenmora" fit (for instance [select_fit()] of a path).
#' @param level The confidence level of the intervals, in (0, 1).
#' @param what "concentration" (the entries of the concentration matrix),
#'   "partial_cor" (the partial correlations), "difference" (each entry
#'   minus its partner) or "partial_cor_difference" (each partial
#'   correlation minus that of its partner entry).
#' @param nobs The number of observations N behind `S`: `NULL` takes the
#'   fit's (fits from `data`, or from a path given `nobs`); required for a
#'   fit from `S` alone.
#' @return A data frame of class "quenmora_edge_tests" (print it, subset it
#'   and [plot()][plot.quenmora_edge_tests()] it like a data frame), with,
#'   for "concentration" and "partial_cor", one row per off-diagonal entry
#'   `i < j` in the order of [paired_edges()]: `from`, `to`, `i`, `j`,
#'   `class` ("inside" or "across"), `estimate` (the fit's value), `debiased`
#'   (the de-biased value), `se`, `z`, `p_value`, `lower`, `upper`,
#'   `p_holm`, `p_bh` and `edge` (whether the fit has the edge); for
#'   "difference", one row per pair of partner entries: `class`, `from1`,
#'   `to1`, `from2`, `to2`, `row1`, `col1`, `row2`, `col2`, `estimate`
#'   (X_a - X_b), `debiased`, `se`, `z`, `p_value`, `lower`, `upper`,
#'   `p_holm`, `p_bh` and `fused` (whether the fit fused the pair); for
#'   "partial_cor_difference", one row per inside and across pair of
#'   partner entries (p(p - 1) rows, inside pairs first, in the order of
#'   "difference"): `class`, `from1`, `to1`, `from2`, `to2`, `row1`,
#'   `col1`, `row2`, `col2`, `estimate1` and `estimate2` (the fit's partial
#'   correlations of the two entries), `r1` and `r2` (the de-biased ones,
#'   from T), `estimate` (`estimate1 - estimate2`), `debiased` (`r1 - r2`),
#'   `se`, `z`, `p_value`, `lower`, `upper`, `p_holm`, `p_bh` and `fused`.
#'   The attributes `what`, `level` and `nobs` record the call, and `note`
#'   (when present) says which rows have no standard error.
#' @seealso [confint.quenmora()], [plot.quenmora_edge_tests()].
#' @examples
#' set.seed(1)
#' p <- 5
#' K <- diag(2 * p)
#' for (k in 1:p) K[k, p + k] <- K[p + k, k] <- 0.4
#' K[1, 2] <- K[2, 1] <- -0.3 # an edge of the first member only
#' Y <- matrix(rnorm(500 * 2 * p), 500) %*% chol(solve(K))
#' colnames(Y) <- c(paste0("L", 1:p), paste0("R", 1:p))
#' fit <- quenmora(data = Y, lambda1 = sqrt(log(2 * p) / 500), lambda2 = 0.02,
#'                 penalize_diagonal = FALSE)
#' tests <- edge_tests(fit)
#' head(tests[order(tests$p_value), ])
#' tests[tests$p_bh <= 0.05, c("from", "to", "debiased", "lower", "upper")]
#' head(edge_tests(fit, what = "difference"))
#' # the partial correlation of each pair of variables in the first member
#' # against the same pair in the second, with intervals of the difference
#' changes <- edge_tests(fit, what = "partial_cor_difference")
#' changes[1:3, c("from1", "to1", "r1", "from2", "to2", "r2", "debiased", "lower", "upper")]
#' plot(tests)
#' @export
edge_tests <- function(object, level = 0.95,
                       what = c("concentration", "partial_cor", "difference",
                                "partial_cor_difference"),
                       nobs = NULL) {
  here <- sys.call()
  check_fit(object)
  level <- check_level(level, here)
  what <- check_choice(what, edge_test_choices, "what", here)
  N <- inference_nobs(object, nobs, here)
  check_inference_fit(object, here)
  if (identical(object$preprocessing$cor, "polychoric"))
    warn_classed("quenmora_warning_approximate", paste(
      "With polychoric input the standard errors are approximate and tend to be too",
      "small for strong edges (95% intervals covered about 80% of them in simulation);",
      "check the edges with bootstrap_edges()."), here)
  X <- object$estimate
  T <- debiased_concentration(X, object$S)
  inflation <- rank_inflation(object$preprocessing)
  scaling <- fit_scaling(object$preprocessing)
  table <- switch(what,
    concentration = entry_table(object, X, T, entry_se(X, object$S, upper_entries(nrow(X)), N,
                                                       scaling) *
                                  entry_inflation(inflation, upper_entries(nrow(X)))),
    partial_cor = partial_cor_table(object, X, T, N, inflation),
    difference = difference_table(object, X, T, N, scaling, inflation),
    partial_cor_difference = partial_cor_difference_table(object, X, T, N, scaling, inflation))
  table <- add_test_columns(table, level)
  note <- if (what == "difference" && scaling == "variable") vertex_scale_note
  structure(table, what = what, level = level, nobs = N, note = note,
            class = c("quenmora_edge_tests", "data.frame"))
}

# The quantities edge_tests() tests.
edge_test_choices <- c("concentration", "partial_cor", "difference", "partial_cor_difference")

# Said by print() and summary() of a difference table on the correlation
# scale, whose vertex rows have no standard errors (see ?edge_tests).
vertex_scale_note <- paste(
  "The vertex rows have no standard errors on the correlation scale (rank-based input or",
  "standardize = \"variable\"): the vertex table of bootstrap_edges() gives intervals for them.")

#' Confidence intervals for the entries of a fit
#'
#' The intervals of [edge_tests()] as the matrix [stats::confint()] returns:
#' one row per off-diagonal entry (or per paired difference), named
#' `"from:to"` (for differences of entries or of partial correlations
#' `"from1:to1 - from2:to2"`), with the lower and the upper limit.
#'
#' @param object A "quenmora" fit.
#' @param parm Which rows: names or indices of the rows (in the order of
#'   [edge_tests()]); missing for all.
#' @param level The confidence level.
#' @param what,nobs As in [edge_tests()].
#' @param ... Not used.
#' @return A matrix with two columns, labelled by the percentages of the
#'   limits (as `"2.5 %"` and `"97.5 %"`).
#' @examples
#' set.seed(2)
#' Y <- matrix(rnorm(300 * 6), 300)
#' fit <- quenmora(data = Y, lambda1 = 0.1, penalize_diagonal = FALSE)
#' confint(fit)
#' confint(fit, what = "partial_cor", level = 0.9)[1:3, ]
#' confint(fit, what = "partial_cor_difference")
#' @export
confint.quenmora <- function(object, parm, level = 0.95, what = "concentration", nobs = NULL,
                             ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  tests <- edge_tests(object, level = level, what = what, nobs = nobs)
  names <- if (attr(tests, "what") %in% c("difference", "partial_cor_difference")) {
    paste(paste(tests$from1, tests$to1, sep = ":"), paste(tests$from2, tests$to2, sep = ":"),
          sep = " - ")
  } else {
    paste(tests$from, tests$to, sep = ":")
  }
  out <- cbind(tests$lower, tests$upper)
  alpha <- (1 - attr(tests, "level")) / 2
  dimnames(out) <- list(names, paste(format(100 * c(alpha, 1 - alpha), trim = TRUE,
                                            scientific = FALSE, digits = 3), "%"))
  if (missing(parm)) return(out)
  rows <- if (is.character(parm)) match(parm, names) else parm
  if (!is_plain_number(rows) || length(rows) == 0 || anyNA(rows) ||
      any(rows < 1 | rows > nrow(out) | rows != floor(rows)))
    abort_argument("parm", sprintf("names or indices (1 to %d) of the rows", nrow(out)),
                   describe(parm), here)
  out[rows, , drop = FALSE]
}

#' Plot confidence intervals of edges
#'
#' Draws the intervals of an [edge_tests()] table, one line per row: the
#' de-biased estimate as a point, the unadjusted interval at the table's
#' level as a thick segment, zero as a dotted line. The rows are ordered by
#' their adjusted p-value (Benjamini-Hochberg by default, or Holm's; see
#' `adjust`), then by the size of the z statistic, and the first `top` are
#' drawn, the smallest adjusted p at the top. Rows are labelled
#' `"from - to"`, and the differences of entries or of partial correlations
#' `"from1-to1 vs from2-to2"`. Rows without a standard error (the vertex
#' differences on the correlation scale, see [edge_tests()]) have no
#' interval and are left out.
#'
#' The rows whose adjusted p-value is at most `1 - level` (those that
#' survive the adjustment over all rows of the table) are drawn in black
#' with a filled point, the others in grey with a hollow point; the legend
#' and the title say how many of the rows survive. An unadjusted interval
#' that excludes zero is no finding on its own when many rows are tested:
#' with thousands of entries some exclude zero by chance. With
#' `simultaneous = TRUE` a thin line extends each interval to the
#' simultaneous one, the Bonferroni interval over all rows of the table
#' (`debiased -/+ qnorm(1 - (1 - level) / (2 N)) se` for N rows), which
#' excludes zero exactly when the Bonferroni-adjusted p-value is at most
#' `1 - level`.
#'
#' @param x A "quenmora_edge_tests" table.
#' @param top The number of rows drawn (those with the smallest adjusted
#'   p-values).
#' @param main The title; `NULL` for one naming the quantity and saying how
#'   many rows survive the adjustment. The first line is set in bold, any
#'   further lines (separated by `"\n"`) in plain type.
#' @param adjust The adjusted p-values that mark the rows and order them:
#'   `"BH"` (Benjamini-Hochberg, column `p_bh`, the false discovery rate) or
#'   `"holm"` (column `p_holm`, the family-wise error rate).
#' @param simultaneous Whether to draw the simultaneous (Bonferroni)
#'   intervals as thin extensions.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return Invisibly, the rows drawn, from the top down, as a data frame
#'   with the columns of `x` and `marked` (whether the row's adjusted
#'   p-value is at most `1 - level`), `simultaneous_lower` and
#'   `simultaneous_upper` (the Bonferroni interval), and the title as
#'   attribute `"main"`.
#' @examples
#' set.seed(3)
#' Y <- matrix(rnorm(300 * 8), 300)
#' Y[, 5] <- Y[, 5] + Y[, 1]
#' fit <- quenmora(data = Y, lambda1 = 0.1, penalize_diagonal = FALSE)
#' plot(edge_tests(fit, what = "partial_cor"), top = 10)
#' plot(edge_tests(fit), top = 10, adjust = "holm", simultaneous = FALSE)
#' @export
plot.quenmora_edge_tests <- function(x, top = 30, main = NULL, adjust = c("BH", "holm"),
                                     simultaneous = TRUE, ...) {
  here <- sys.call()
  top <- check_count(top, "top", here)
  adjust <- check_choice(adjust, c("BH", "holm"), "adjust", here)
  simultaneous <- check_flag(simultaneous, "simultaneous", here)
  if (!is.null(main) && (!is.character(main) || length(main) != 1 || is.na(main)))
    abort_argument("main", "`NULL` or a string", describe(main), here)
  check_graphical_dots(list(...), here)
  what <- attr(x, "what")
  level <- attr(x, "level")
  if (is.null(what) || is.null(level))
    abort_argument("x", "a table made by edge_tests()", describe(x), here)
  x <- as.data.frame(x)
  x <- x[!is.na(x$se), , drop = FALSE]
  total <- nrow(x)
  adjusted <- x[[if (adjust == "BH") "p_bh" else "p_holm"]]
  x$marked <- !is.na(adjusted) & adjusted <= 1 - level
  n_marked <- sum(x$marked)
  half <- stats::qnorm(1 - (1 - level) / (2 * max(total, 1))) * x$se
  x$simultaneous_lower <- x$debiased - half
  x$simultaneous_upper <- x$debiased + half
  x <- x[order(adjusted, -abs(x$z)), , drop = FALSE]
  x <- x[seq_len(min(top, nrow(x))), , drop = FALSE]
  rownames(x) <- NULL
  n <- nrow(x)
  labels <- if (what %in% c("difference", "partial_cor_difference")) paste(paste(x$from1, x$to1, sep = "-"),
                                            paste(x$from2, x$to2, sep = "-"), sep = " vs ")
            else paste(x$from, x$to, sep = " - ")
  method <- if (adjust == "BH") "BH" else "Holm"
  alpha <- format(1 - level, digits = 3)
  if (is.null(main)) {
    survive <- if (n_marked == 0) sprintf("None of the %d rows survives", total) else
      sprintf("%d of the %d rows %s", n_marked, total, if (n_marked == 1) "survives" else "survive")
    main <- paste0(sprintf("%g%% intervals: %s", 100 * level, switch(what,
      concentration = "concentration entries", partial_cor = "partial correlations",
      difference = "differences of paired entries",
      partial_cor_difference = "differences of paired partial correlations")), "\n",
      sprintf("%s %s adjustment (p <= %s); %d %s drawn", survive, method, alpha, n,
              if (n == 1) "row" else "rows"))
  }
  title_lines <- wrapped_title(if (nzchar(main)) strsplit(main, "\n", fixed = TRUE)[[1]] else
    character(0))
  label_cex <- 0.8
  old <- graphics::par(mar = c(7.6, max(4, label_margin(labels, label_cex)),
                               0.8 + title_height(title_lines), 1),
                       lend = "butt")
  on.exit(graphics::par(old))
  y <- rev(seq_len(n))
  limits <- range(c(0, x$lower, x$upper, if (simultaneous) c(x$simultaneous_lower,
                                                              x$simultaneous_upper)),
                  finite = TRUE)
  graphics::plot(x$debiased, y, xlim = limits, ylim = c(0.5, max(n, 1) + 0.5), yaxt = "n",
                 ylab = "", xlab = "de-biased estimate", main = "", type = "n", ...)
  draw_title_lines(title_lines)
  graphics::abline(v = 0, lty = 3)
  colour <- ifelse(x$marked, "black", "grey55")
  if (simultaneous)
    graphics::segments(x$simultaneous_lower, y, x$simultaneous_upper, y, col = colour, lwd = 1)
  graphics::segments(x$lower, y, x$upper, y, col = colour, lwd = 3)
  graphics::points(x$debiased, y, pch = ifelse(x$marked, 19, 21), col = colour, bg = "white",
                   cex = 1.1)
  # labels no taller than the rows (R leaves out labels that would overlap)
  graphics::axis(2, at = y, labels = labels, las = 1,
                 cex.axis = fitting_cex(label_cex, graphics::par("pin")[2] / max(n, 1)))
  entries <- c(sprintf("%s-adjusted p <= %s (%d of %d)", method, alpha, n_marked, total),
               sprintf("%s-adjusted p > %s", method, alpha),
               sprintf("%g%% interval, unadjusted", 100 * level),
               if (simultaneous) sprintf("simultaneous %g%% (Bonferroni, %d rows)",
                                         100 * level, total))
  # below the axis title, centred on the figure
  graphics::legend(x = graphics::grconvertX(0.5, "nfc", "user"), xjust = 0.5, yjust = 1,
                   y = below_plot(4.1), xpd = NA, ncol = 2, bty = "n", cex = 0.85, legend = entries,
                   col = c("black", "grey55", "grey30", "grey30")[seq_along(entries)],
                   pch = c(19, 21, NA, NA)[seq_along(entries)], pt.bg = "white",
                   lwd = c(NA, NA, 3, 1)[seq_along(entries)], pt.cex = 1.2, seg.len = 2.5)
  attr(x, "main") <- main
  invisible(x)
}

# --- helpers -----------------------------------------------------------------

# T = 2X - X S X, symmetrised against rounding.
debiased_concentration <- function(X, S) {
  T <- 2 * X - X %*% S %*% X
  T <- (T + t(T)) / 2
  dimnames(T) <- dimnames(X)
  T
}

# N times the asymptotic covariance of the de-biased entries a = (i, j) and
# b = (k, l) (vectors of positions, one pair per element), on the scale of
# the fit. With variables on fixed scales it is X_ik X_jl + X_il X_jk. When
# the scales were estimated from the same rows (the standardised entry is
# K_ij s_i s_j, s_i^2 a weighted sum of diagonal entries of the sample
# covariance, equal to 1 on the fit's scale), a first-order expansion of the
# sample covariance, whose fluctuations are Wishart, adds
#   - 2 X_kl Q_b[i, j] - 2 X_ij Q_a[k, l] + 2 X_ij X_kl q_a' (S o S) q_b
# where q_a = (w_i + w_j) / 2, w_i the weights of s_i^2 on the diagonal of
# the sample covariance and Q_a the diagonal matrix of q_a (so the middle
# terms only count for diagonal entries). `scaling` gives w: "none" (fixed
# scales, w = 0), "variable" (w_i = e_i) or "pair" (w_i = (e_i + e_i') / 2,
# i' the partner of i).
entry_covariance <- function(X, S, i, j, k, l, scaling) {
  fixed <- X[cbind(i, k)] * X[cbind(j, l)] + X[cbind(i, l)] * X[cbind(j, k)]
  if (scaling == "none") return(fixed)
  slots_a <- scale_slots(i, j, nrow(X), scaling)
  slots_b <- scale_slots(k, l, nrow(X), scaling)
  # q_a' (S o S) q_b with q = (1/4) sum of the unit vectors of its four slots
  quadratic <- 0
  for (s in seq_len(4)) for (t in seq_len(4))
    quadratic <- quadratic + S[cbind(slots_a[, s], slots_b[, t])]^2 / 16
  diagonal_weight <- function(slots, m) rowSums(slots == m) / 4
  x_ab <- X[cbind(i, j)]
  x_kl <- X[cbind(k, l)]
  fixed - 2 * x_kl * ifelse(i == j, diagonal_weight(slots_b, i), 0) -
    2 * x_ab * ifelse(k == l, diagonal_weight(slots_a, k), 0) +
    2 * x_ab * x_kl * quadratic
}

# The four positions whose unit vectors, each weighted 1/4, make q for the
# entries (i, j): i, j twice each for "variable"; i, its partner, j, its
# partner for "pair".
scale_slots <- function(i, j, n, scaling) {
  if (scaling == "variable") return(cbind(i, i, j, j))
  p <- n / 2
  partner <- function(m) ifelse(m > p, m - p, m + p)
  cbind(i, partner(i), j, partner(j))
}

# How the scales of a fit's variables were obtained: rank-based input works
# on the correlation scale of the latent variables (every variable its own
# scale), Pearson input as standardised ("none" for a fit from `S`).
fit_scaling <- function(preprocessing) {
  if (rank_based(preprocessing)) return("variable")
  standardize <- preprocessing$standardize
  if (is.null(standardize)) "none" else standardize
}

# Standard errors of the off-diagonal entries (i, j) of T.
entry_se <- function(X, S, ij, N, scaling) {
  sqrt(pmax(entry_covariance(X, S, ij[, 1], ij[, 2], ij[, 1], ij[, 2], scaling), 0) / N)
}

# The bridged rank correlations vary more than Pearson's: at independence
# by the factor pi^2 / 9 in variance (both Spearman's and Kendall's). The
# polychoric correlation of items i and j by 1 / (a_i a_j), a the latent
# shares of the items (see latent_share()): a matrix of factors, one per
# entry.
rank_inflation <- function(preprocessing) {
  if (!rank_based(preprocessing)) return(1)
  if (preprocessing$cor %in% c("spearman", "kendall")) return(pi / 3)
  share <- preprocessing$latent_share
  if (preprocessing$cor == "polychoric" && !is.null(share)) return(1 / sqrt(outer(share, share)))
  1
}

# The inflation of the entries at the positions `ij` (a two-column matrix).
entry_inflation <- function(inflation, ij) {
  if (is.matrix(inflation)) inflation[ij] else inflation
}

# The inflation of the difference of the entries at `a` and at `b` (two
# two-column matrices of positions): the root mean square of theirs.
pair_inflation <- function(inflation, a, b) {
  sqrt((entry_inflation(inflation, a)^2 + entry_inflation(inflation, b)^2) / 2)
}

# `se` holds one standard error per off-diagonal entry, in the order of
# upper_entries().
entry_table <- function(object, X, T, se) {
  ij <- upper_entries(nrow(X))
  labels <- variable_labels(object)
  data.frame(
    from = labels[ij[, 1]], to = labels[ij[, 2]], i = ij[, 1], j = ij[, 2],
    class = entry_class(object$p)[ij], estimate = X[ij], debiased = T[ij], se = se,
    edge = adjacency(object)[ij], stringsAsFactors = FALSE)
}

# Partial correlations -T_ij / sqrt(T_ii T_jj), standard error (1 - r^2) /
# sqrt(N) with r the partial correlation of X (the delta method applied to
# the covariances of T_ij, T_ii and T_jj; see ?edge_tests). A non-positive
# diagonal entry of T leaves the row without an estimate.
partial_cor_table <- function(object, X, T, N, inflation) {
  rT <- partial_cor_matrix(T)
  rX <- partial_cor_matrix(X)
  ij <- upper_entries(nrow(X))
  table <- entry_table(object, X, rT, (1 - rX[ij]^2) / sqrt(N) * entry_inflation(inflation, ij))
  table$estimate <- rX[upper_entries(nrow(X))]
  table
}

# -M_ij / sqrt(M_ii M_jj) for every entry of M (NA in the rows and columns
# of a non-positive diagonal entry).
partial_cor_matrix <- function(M) {
  d <- diag(M)
  d[d <= 0] <- NA
  -M / sqrt(outer(d, d))
}

# The gradient of the partial correlation r = -M_ij / sqrt(M_ii M_jj) over
# the entries (i, j), (i, i) and (j, j) of M, evaluated at M, for vectors of
# positions i and j: the positions as matrices `rows` and `cols` with three
# columns (one per entry) and the derivatives as `weight`,
#   dr/dM_ij = -1 / sqrt(M_ii M_jj),  dr/dM_ii = -r / (2 M_ii),
#   dr/dM_jj = -r / (2 M_jj).
partial_cor_gradient <- function(M, i, j) {
  m_ii <- M[cbind(i, i)]
  m_jj <- M[cbind(j, j)]
  r <- -M[cbind(i, j)] / sqrt(m_ii * m_jj)
  list(rows = cbind(i, i, j, deparse.level = 0), cols = cbind(j, i, j, deparse.level = 0),
       weight = cbind(-1 / sqrt(m_ii * m_jj), -r / (2 * m_ii), -r / (2 * m_jj),
                      deparse.level = 0))
}

# N times the delta-method variance of sum_s w_s T[rows_s, cols_s] (one
# linear combination per row of the matrices): w' C w with C the N-fold
# covariances of the de-biased entries from entry_covariance().
linear_variance <- function(X, S, rows, cols, weight, scaling) {
  total <- 0
  for (s in seq_len(ncol(rows))) for (t in seq_len(ncol(rows)))
    total <- total + weight[, s] * weight[, t] *
      entry_covariance(X, S, rows[, s], cols[, s], rows[, t], cols[, t], scaling)
  total
}

# Differences r1 - r2 of the partial correlations of partner entries, for
# the inside and across pairs of partner_pairs() (the vertex pairs have no
# partial correlation). r1 and r2 come from T, the fit's own values from X.
partial_cor_difference_table <- function(object, X, T, N, scaling, inflation) {
  pairs <- partner_pairs(object$p)
  pairs <- pairs[pairs$class != "vertex", , drop = FALSE]
  i <- pairs$row1
  j <- pairs$col1
  k <- pairs$row2
  l <- pairs$col2
  value <- partial_cor_differences(X, T, object$S, pairs, N, scaling, inflation)
  rX <- partial_cor_matrix(X)
  a <- cbind(i, j)
  b <- cbind(k, l)
  labels <- variable_labels(object)
  data.frame(
    class = pairs$class, from1 = labels[i], to1 = labels[j], from2 = labels[k],
    to2 = labels[l], row1 = i, col1 = j, row2 = k, col2 = l,
    estimate1 = rX[a], estimate2 = rX[b], r1 = value$r1, r2 = value$r2,
    estimate = rX[a] - rX[b], debiased = value$r1 - value$r2, se = value$se,
    fused = pair_fused(object, i, j, k, l), stringsAsFactors = FALSE, row.names = NULL)
}

# The de-biased partial correlations r1 and r2 (from T) of the two entries
# of each off-diagonal pair in `pairs`, and the standard error of r1 - r2.
# The variance is the delta method's over the six entries of T involved,
# with the gradient at X; a partial correlation does not change with the
# scales of the variables, so the terms of estimated scales cancel.
partial_cor_differences <- function(X, T, S, pairs, N, scaling, inflation) {
  i <- pairs$row1
  j <- pairs$col1
  k <- pairs$row2
  l <- pairs$col2
  first <- partial_cor_gradient(X, i, j)
  second <- partial_cor_gradient(X, k, l)
  variance <- linear_variance(X, S, cbind(first$rows, second$rows),
                              cbind(first$cols, second$cols),
                              cbind(first$weight, -second$weight), scaling)
  rT <- partial_cor_matrix(T)
  a <- cbind(i, j)
  b <- cbind(k, l)
  list(r1 = rT[a], r2 = rT[b],
       se = sqrt(pmax(variance, 0) / N) * pair_inflation(inflation, a, b))
}

# Whether the fit fused each pair of partner entries (i, j) and (k, l).
pair_fused <- function(object, i, j, k, l) {
  paste(i, j, k, l) %in% with(fused_pairs(object), paste(row1, col1, row2, col2))
}

# Var(T_a - T_b) = Var(T_a) + Var(T_b) - 2 Cov(T_a, T_b), each from
# entry_covariance(). On the correlation scale (`scaling` "variable") the
# vertex rows get no standard error: there N Var(T_ii) = 4 K_ii (K_ii - 1),
# which vanishes for a variable independent of the others, so the first-order
# variance is both very sensitive to the shrinkage of the diagonal of X and
# wrong near independence, where the estimate is not normal (see
# ?edge_tests).
difference_table <- function(object, X, T, N, scaling, inflation) {
  pairs <- partner_pairs(object$p)
  a <- cbind(pairs$row1, pairs$col1)
  b <- cbind(pairs$row2, pairs$col2)
  i <- pairs$row1
  j <- pairs$col1
  k <- pairs$row2
  l <- pairs$col2
  variance <- difference_variance(X, object$S, pairs, scaling)
  if (scaling == "variable") variance[pairs$class == "vertex"] <- NA
  labels <- variable_labels(object)
  data.frame(
    class = pairs$class, from1 = labels[i], to1 = labels[j], from2 = labels[k],
    to2 = labels[l], row1 = i, col1 = j, row2 = k, col2 = l,
    estimate = X[a] - X[b], debiased = T[a] - T[b],
    se = sqrt(pmax(variance, 0) / N) * pair_inflation(inflation, a, b),
    fused = pair_fused(object, i, j, k, l), stringsAsFactors = FALSE)
}

# N Var(T_a - T_b) for the pairs of entries a = (row1, col1) and
# b = (row2, col2) in `pairs`.
difference_variance <- function(X, S, pairs, scaling) {
  i <- pairs$row1
  j <- pairs$col1
  k <- pairs$row2
  l <- pairs$col2
  entry_covariance(X, S, i, j, i, j, scaling) + entry_covariance(X, S, k, l, k, l, scaling) -
    2 * entry_covariance(X, S, i, j, k, l, scaling)
}

# z, p-value, interval and adjusted p-values, before the last column of
# `table` (the flag from the fit).
add_test_columns <- function(table, level) {
  flag <- names(table)[ncol(table)]
  z <- table$debiased / table$se
  z[!is.finite(z)] <- NA
  half <- stats::qnorm((1 + level) / 2) * table$se
  p_value <- 2 * stats::pnorm(-abs(z))
  out <- cbind(table[setdiff(names(table), flag)],
               z = z, p_value = p_value,
               lower = table$debiased - half, upper = table$debiased + half,
               p_holm = stats::p.adjust(p_value, "holm"),
               p_bh = stats::p.adjust(p_value, "BH"))
  out[[flag]] <- table[[flag]]
  rownames(out) <- NULL
  out
}

# The positions (i, j), i < j, of a 2p x 2p matrix, row by row as in
# paired_edges().
upper_entries <- function(n) {
  ij <- which(upper.tri(diag(n)), arr.ind = TRUE)
  ij <- ij[order(ij[, 1], ij[, 2]), , drop = FALSE]
  unname(ij)
}

check_level <- function(level, call) {
  if (!is_plain_number(level) || length(level) != 1 || is.na(level) || level <= 0 ||
      level >= 1)
    abort_argument("level", "a number strictly between 0 and 1", describe(level), call)
  as.numeric(level)
}

inference_nobs <- function(object, nobs, call) {
  if (!is.null(nobs)) return(check_count(nobs, "nobs", call, from = 2))
  if (is.null(object$nobs) || is.na(object$nobs))
    abort_argument("nobs", paste(
      "the number of observations behind `S` for a fit from a covariance matrix",
      "(the standard errors shrink with it)"), "`NULL`", call)
  as.integer(object$nobs)
}

# Inference needs an estimate that solves its problem: none without an
# estimate, and a loud warning when the fit did not converge.
check_inference_fit <- function(object, call) {
  status <- fit_status(object)
  if (status == "no_estimate")
    abort_argument("object", "a fit with an estimate", "a fit with status \"no_estimate\"",
                   call)
  if (status != "converged")
    warn_classed("quenmora_warning_not_converged", paste(
      "The fit did not converge: the de-biased estimates and their intervals are computed",
      "from an estimate that is not the solution within its tolerance."), call)
}
