# Result tables: as.data.frame() and summary() of the result classes, the
# printing of edge tests and of the summaries, and the compact text views
# they share.

#' Results as data frames
#'
#' Plain data frames of the results, for tables in a paper or further
#' computing: the columns have the names below whatever the data, and the
#' objects' own classes and attributes are dropped.
#'
#' @param x A "quenmora" fit, or a result: a "quenmora_selection" (from
#'   [ebic_select()], [stars_select()] or [cv_select()]), a
#'   "quenmora_invariance" ([invariance_test()]), a "quenmora_bootstrap"
#'   ([bootstrap_edges()]) or a "quenmora_edge_tests" table ([edge_tests()]).
#' @param row.names,optional Not used; present for the generic.
#' @param tol Zero tolerance of the edges, as in [adjacency()]; `NULL` for
#'   the default.
#' @param what Which table: for an invariance test `"pairs"` (one row per
#'   restricted pair) or `"global"` (the statistics per family); for a
#'   bootstrap `"edges"`, `"fusion"`, `"vertex"` or `"case_drop"`.
#' @param ... Not used.
#' @return A data frame (of class "data.frame" alone):
#' * a fit: the edge table of [paired_edges()], one row per edge `i < j`,
#'   with `from`, `to`, `i`, `j`, `partial_cor`, `concentration`, `class`
#'   and `fused`;
#' * a selection: one row per grid point of the path, in the path's order,
#'   with `lambda1`, `lambda2`, `edges`, `fused`, `df`, `status`, the
#'   columns of the criterion (`ebic` for the extended BIC; `instability`,
#'   `fusion_instability` and `n_usable` for stability; `cv` and `cv_se`
#'   for cross-validation) and the logical `selected`, `TRUE` in the row of
#'   the selected grid point (none when nothing was selected). For a
#'   stability selection that refitted its grid point without unreproduced
#'   edges, the counts of the row are those of the path's fit;
#' * an invariance test, `what = "pairs"`: one row per restricted pair
#'   (p vertex, p(p - 1)/2 inside and p(p - 1)/2 across pairs), with
#'   `family`, `class`, `from1`, `to1`, `from2`, `to2`, `row1`, `col1`,
#'   `row2`, `col2`, `estimate1`, `estimate2`, `difference`, `se`, `z`,
#'   `spread`, `p_value`, `p_perm`, `p_holm`, `p_bh` and `p_maxt`;
#'   `what = "global"`: one row per family and statistic, with `family`,
#'   `statistic`, `observed` and `p_value` (five rows for the network, the
#'   last its min-p combination, two for the vertex family);
#' * a bootstrap, `what = "edges"`: one row per pair of variables i < j
#'   (p(2p - 1) rows), with `from`, `to`, `i`, `j`, `class`, `estimate`,
#'   `mean`, `lower`, `upper` and `frequency`; `what = "fusion"`: one row
#'   per restricted pair followed, with `class`, `from1`, `to1`, `from2`,
#'   `to2`, `fused` and `frequency`; `what = "vertex"`: one row per pair
#'   of partners, with `from1`, `from2`, `estimate`, `mean`, `lower` and
#'   `upper` (the vertex differences); `what = "case_drop"`: one row per
#'   proportion dropped, with `drop`, `n`, `n_usable`, `share` and `q05`
#'   (no rows without case dropping);
#' * edge tests: the table with the columns described in [edge_tests()],
#'   without the attributes `what`, `level` and `nobs`, with its row names
#'   (the rows' numbers in the table that [edge_tests()] made).
#'
#' The columns are described with the functions that compute them. Other
#' tables have no row names.
#' @seealso [as.data.frame.quenmora_path()] for the grid of a path,
#'   [summary()][summary.quenmora_edge_tests()] for the findings of the
#'   results.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(150 * 6), 150)
#' Y[, 4:6] <- Y[, 4:6] + 0.5 * Y[, 1:3]
#' path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
#' fit <- select_fit(path)
#' as.data.frame(fit)
#' as.data.frame(ebic_select(path))
#' head(as.data.frame(edge_tests(fit)))
#' test <- invariance_test(path, n_permutations = 19, seed = 1)
#' as.data.frame(test, what = "global")
#' boot <- bootstrap_edges(path, B = 10, drop = c(0.2, 0.4), seed = 1)
#' as.data.frame(boot, what = "case_drop")
#' @name quenmora-tables
NULL

#' @rdname quenmora-tables
#' @export
as.data.frame.quenmora <- function(x, row.names = NULL, optional = FALSE, tol = NULL, ...) {
  paired_edges(x, tol)
}

#' @rdname quenmora-tables
#' @export
as.data.frame.quenmora_selection <- function(x, row.names = NULL, optional = FALSE, ...) {
  table <- plain_table(x$table)
  table$selected <- seq_len(nrow(table)) %in% x$index
  table
}

#' @rdname quenmora-tables
#' @export
as.data.frame.quenmora_invariance <- function(x, row.names = NULL, optional = FALSE,
                                              what = c("pairs", "global"), ...) {
  what <- check_choice(what, c("pairs", "global"), "what", sys.call())
  plain_table(x[[what]])
}

#' @rdname quenmora-tables
#' @export
as.data.frame.quenmora_bootstrap <- function(x, row.names = NULL, optional = FALSE,
                                             what = c("edges", "fusion", "vertex",
                                                      "case_drop"), ...) {
  what <- check_choice(what, c("edges", "fusion", "vertex", "case_drop"), "what", sys.call())
  table <- x[[what]]
  if (is.null(table))
    table <- data.frame(drop = numeric(0), n = integer(0), n_usable = integer(0),
                        share = numeric(0), q05 = numeric(0))
  plain_table(table)
}

#' @rdname quenmora-tables
#' @export
as.data.frame.quenmora_edge_tests <- function(x, row.names = NULL, optional = FALSE, ...) {
  plain_table(x, keep_row_names = TRUE)
}

#' Print a table of edge tests
#'
#' Shows the first `n` rows of an [edge_tests()] table, in its order,
#' without the columns of positions (`i`, `j`, `row1`, `col1`, `row2`,
#' `col2`): estimates to `digits` significant digits, p-values as
#' [format.pval()] writes them (below 1e-4 as `<1e-04`). When the table
#' is wider than the console (`getOption("width")`), the less essential
#' columns are left out, in the order `p_holm`, `z`, `se`, `estimate`,
#' `estimate1`, `estimate2`, `class`, `edge` (or `fused`), `r1`, `r2`,
#' `lower`, `upper` and `p_value`, and a line names them. A note of the
#' table (rows without standard errors, see [edge_tests()]) follows it. A
#' subset of the table, which may have lost its attributes or some
#' columns, is printed the same way.
#'
#' @param x A "quenmora_edge_tests" table, or rows and columns of one.
#' @param n The largest number of rows shown.
#' @param digits Significant digits of the numbers.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @seealso [as.data.frame()][as.data.frame.quenmora_edge_tests()] for the
#'   whole table, [summary()][summary.quenmora_edge_tests()] for the rows
#'   with small adjusted p-values.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(300 * 8), 300)
#' Y[, 5] <- Y[, 5] + Y[, 1]
#' fit <- quenmora(data = Y, lambda1 = 0.1, penalize_diagonal = FALSE)
#' tests <- edge_tests(fit)
#' tests
#' print(tests[order(tests$p_value), ], n = 5)
#' tests[1:3, c("from", "to", "debiased", "p_value")]
#' @export
print.quenmora_edge_tests <- function(x, n = 10L, digits = 3L, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  n <- check_count(n, "n", here, from = 0)
  digits <- check_count(digits, "digits", here, to = 15)
  table <- plain_table(x, keep_row_names = TRUE)
  cat(edge_tests_title(attr(x, "what"), attr(x, "level"), attr(x, "nobs"), nrow(table)),
      "\n", sep = "")
  print_view(table, n, digits, tests_expendable, row_names = TRUE)
  print_note(attr(x, "note"))
  invisible(x)
}

#' Summaries of the results: the findings
#'
#' `summary()` of a result collects what a paper reports: the rows that
#' pass an adjusted test, counts per class, and the figures behind them.
#' The summaries hold these tables (as `summary(x)$findings`, for
#' instance), and print them compactly.
#'
#' * Edge tests ([edge_tests()]): `findings` are the rows whose
#'   Benjamini-Hochberg adjusted p-value (`p_bh`) is at most `alpha`,
#'   ordered by p-value (their row names are their rows in the table). The
#'   adjusted p-values are those of the table (adjusted over all its rows
#'   when [edge_tests()] made it). `counts` has per class (and `"all"`)
#'   the number of rows, and of those with `p_bh` and with `p_holm` (Holm's
#'   adjustment, which controls the family-wise error) at most `alpha`.
#' * An invariance test ([invariance_test()]): `findings` are the pairs
#'   whose max-T adjusted p-value (`p_maxt`) or Benjamini-Hochberg adjusted
#'   p-value (`p_bh`), both within the pair's family, is at most `alpha`,
#'   ordered by `p_maxt`, then `p_bh`; `counts` has per class (and `"all"`)
#'   the number of pairs and of those with `p_maxt` and with `p_bh` at most
#'   `alpha`; `global` is the table of the global statistics per family
#'   (network and vertex).
#' * A bootstrap ([bootstrap_edges()]): `findings` are the edges whose
#'   percentile interval excludes zero, strongest first, with their
#'   inclusion frequency and `in_fit` (whether the selected fit has the
#'   edge); `unstable` are the edges that the samples do not reproduce: in
#'   the fit but found in fewer than half of the samples, or not in the fit
#'   but found in at least half; `cs` is the case-dropping stability
#'   coefficient CS(0.7) and `reading` its usual reading: "stable" (at
#'   least 0.5), "moderate" (at least 0.25) or "unstable" (below 0.25),
#'   `NA` without case dropping; `case_drop` is its table.
#' * A selection ([ebic_select()], [stars_select()], [cv_select()]):
#'   `settings`, the settings of the method and the selected grid point
#'   (`index`, `lambda1`, `lambda2`, `type`); `neighbours`, the grid rows
#'   of the selected point and of its neighbours on the grid (the next
#'   larger and smaller `lambda1` at the same `lambda2`, and the next
#'   `lambda2` values at the same `lambda1`), with their criterion and a
#'   column `position`; `refit`, for a stability selection that left out
#'   unreproduced edges, the counts of the refitted model.
#'
#' @param object A result: a "quenmora_edge_tests" table, a
#'   "quenmora_invariance", a "quenmora_bootstrap" or a
#'   "quenmora_selection".
#' @param alpha The level at which adjusted p-values count as findings, in
#'   \[0, 1\].
#' @param x A summary.
#' @param n The largest number of rows printed per table.
#' @param digits Significant digits of the printed numbers.
#' @param ... Not used.
#' @return An object of class "summary.quenmora_edge_tests",
#'   "summary.quenmora_invariance", "summary.quenmora_bootstrap" or
#'   "summary.quenmora_selection": a list with the tables described above
#'   (plain data frames, with the columns of the result's own tables) and
#'   the settings of the result (`alpha`, the call, ...). The print methods
#'   return `x` invisibly.
#' @seealso [as.data.frame()][as.data.frame.quenmora_selection()] for the
#'   whole tables.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(150 * 6), 150)
#' Y[, 4:6] <- Y[, 4:6] + 0.5 * Y[, 1:3]
#' Y[, 5] <- Y[, 5] + 0.6 * Y[, 6]
#' path <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
#' fit <- select_fit(path)
#' summary(edge_tests(fit))
#' summary(edge_tests(fit), alpha = 0.01)$findings
#' summary(ebic_select(path))
#' summary(invariance_test(path, n_permutations = 19, seed = 1))
#' summary(bootstrap_edges(path, B = 10, drop = c(0.2, 0.4), seed = 1))
#' @name quenmora-summaries
NULL

#' @rdname quenmora-summaries
#' @export
summary.quenmora_edge_tests <- function(object, alpha = 0.05, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  alpha <- check_unit(alpha, "alpha", here)
  table <- plain_table(object, keep_row_names = TRUE)
  needed <- setdiff(c("p_value", "p_holm", "p_bh"), names(table))
  if (length(needed) > 0)
    abort_argument("object", "a table of edge_tests() with its columns p_value, p_holm and p_bh",
                   sprintf("one without %s", paste(needed, collapse = ", ")), here)
  bh <- at_most(table$p_bh, alpha)
  findings <- table[bh, , drop = FALSE]
  findings <- findings[order(findings$p_value), , drop = FALSE]
  structure(list(
    findings = findings,
    counts = count_by_class(table$class, list(bh = bh, holm = at_most(table$p_holm, alpha)),
                            "rows"),
    alpha = alpha, what = attr(object, "what"), level = attr(object, "level"),
    nobs = attr(object, "nobs"), rows = nrow(table), note = attr(object, "note")
  ), class = "summary.quenmora_edge_tests")
}

#' @rdname quenmora-summaries
#' @export
print.summary.quenmora_edge_tests <- function(x, n = 20L, digits = 3L, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  n <- check_count(n, "n", here, from = 0)
  digits <- check_count(digits, "digits", here, to = 15)
  cat(edge_tests_title(x$what, x$level, x$nobs, x$rows), "\n\n", sep = "")
  cat(sprintf("Rows with adjusted p-values at most %g, per class:\n", x$alpha))
  print(x$counts, row.names = FALSE)
  cat("(bh: Benjamini-Hochberg, false discovery rate; holm: Holm, family-wise error)\n\n")
  found <- nrow(x$findings)
  cat(sprintf("%s with Benjamini-Hochberg adjusted p <= %g%s\n", rows_text(found, "row"),
              x$alpha, if (found > 0) ", by p-value:" else "."))
  if (found > 0) print_view(x$findings, n, digits, tests_expendable, row_names = TRUE)
  print_note(x$note)
  invisible(x)
}

#' @rdname quenmora-summaries
#' @export
summary.quenmora_invariance <- function(object, alpha = 0.05, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  alpha <- check_unit(alpha, "alpha", here)
  pairs <- plain_table(object$pairs, keep_row_names = TRUE)
  maxt <- at_most(pairs$p_maxt, alpha)
  bh <- at_most(pairs$p_bh, alpha)
  findings <- pairs[maxt | bh, , drop = FALSE]
  findings <- findings[order(findings$p_maxt, findings$p_bh, -abs(findings$z)), ,
                       drop = FALSE]
  structure(list(
    findings = findings,
    counts = count_by_class(pairs$class, list(maxt = maxt, bh = bh), "pairs"),
    global = plain_table(object$global), alpha = alpha,
    n_permutations = object$n_permutations, n_usable = object$n_usable,
    lambda1 = object$lambda1, lambda1_permutations = object$lambda1_permutations,
    method = object$method, seed = object$seed, call = object$call
  ), class = "summary.quenmora_invariance")
}

#' @rdname quenmora-summaries
#' @export
print.summary.quenmora_invariance <- function(x, n = 20L, digits = 3L, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  n <- check_count(n, "n", here, from = 0)
  digits <- check_count(digits, "digits", here, to = 15)
  print_call(x$call)
  cat(sprintf("Paired invariance test: %d permutations (%d usable%s)\n", x$n_permutations,
              x$n_usable, seed_text(x$seed)))
  cat(tuning_text(x), "\n\n", sep = "")
  cat(paste("Global statistics per family (network: the partial correlations of the inside",
            "and across pairs,\nits test the min-p combination; vertex: the diagonal",
            "entries):\n"))
  print_view(x$global, nrow(x$global), digits, character(0), row_names = FALSE)
  cat(sprintf("\nPairs with adjusted p-values at most %g, per class:\n", x$alpha))
  print(x$counts, row.names = FALSE)
  cat(paste("(within each family; maxt: max-T, family-wise error;",
            "bh: Benjamini-Hochberg, false discovery rate)\n\n"))
  found <- nrow(x$findings)
  cat(sprintf("%s with max-T or Benjamini-Hochberg adjusted p <= %g%s\n",
              rows_text(found, "pair"), x$alpha, if (found > 0) ":" else "."))
  if (found > 0)
    print_view(x$findings, n, digits, c("p_perm", "spread", "se", "p_holm", "difference",
                                         "p_value", "family"), row_names = FALSE)
  invisible(x)
}

#' @rdname quenmora-summaries
#' @export
summary.quenmora_bootstrap <- function(object, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  edges <- plain_table(object$edges, keep_row_names = TRUE)
  edges$in_fit <- edges$estimate != 0
  excludes <- !is.na(edges$lower) & !is.na(edges$upper) & (edges$lower > 0 | edges$upper < 0)
  findings <- edges[excludes, , drop = FALSE]
  findings <- findings[order(-abs(findings$estimate), -findings$frequency), , drop = FALSE]
  often <- !is.na(edges$frequency) & edges$frequency >= 0.5
  unstable <- edges[!is.na(edges$frequency) & edges$in_fit != often, , drop = FALSE]
  unstable <- unstable[order(!unstable$in_fit, ifelse(unstable$in_fit, unstable$frequency,
                                                      -unstable$frequency)), , drop = FALSE]
  structure(list(
    findings = findings, unstable = unstable, cs = object$cs, reading = cs_reading(object$cs),
    case_drop = as.data.frame.quenmora_bootstrap(object, what = "case_drop"),
    level = object$level, B = object$B, n_usable = object$n_usable, refit = object$refit,
    case_refit = object$case_refit, method = object$method, seed = object$seed, call = object$call
  ), class = "summary.quenmora_bootstrap")
}

#' @rdname quenmora-summaries
#' @export
print.summary.quenmora_bootstrap <- function(x, n = 20L, digits = 3L, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  n <- check_count(n, "n", here, from = 0)
  digits <- check_count(digits, "digits", here, to = 15)
  print_call(x$call)
  cat(sprintf("Bootstrap of the edges: %d samples (%d usable%s)\n", x$B, x$n_usable,
              seed_text(x$seed)))
  cat(if (x$refit == "tuning") "Each sample refitted at the selected tuning\n\n" else
    sprintf("On each sample the selection by %s run again\n\n", x$method))
  found <- nrow(x$findings)
  cat(sprintf("%s whose %g%% percentile interval excludes zero%s\n",
              rows_text(found, "edge"), 100 * x$level,
              if (found > 0) sprintf(" (%d in the fit), strongest first:",
                                     sum(x$findings$in_fit)) else "."))
  expendable <- c("mean", "class", "in_fit")
  if (found > 0) print_view(x$findings, n, digits, expendable, row_names = FALSE)
  unstable <- nrow(x$unstable)
  cat(sprintf(paste0("\n%s not reproduced by the samples (in the fit but found in fewer than",
                     " half of them,\nor outside it but found in at least half)%s\n"),
              rows_text(unstable, "edge"), if (unstable > 0) ":" else "."))
  if (unstable > 0) print_view(x$unstable, n, digits, expendable, row_names = FALSE)
  if (is.na(x$reading)) {
    cat("\nNo case dropping was run (`drop = NULL`).\n")
  } else {
    cat(sprintf("\nCase-dropping correlation stability CS(0.7) = %.2g: %s\n%s\n", x$cs,
                switch(x$reading, stable = "stable (at least 0.5)",
                       moderate = "moderate (at least 0.25, below 0.5)",
                       unstable = "unstable (below 0.25)"),
                if (identical(x$case_refit, "tuning")) paste(
                  "(each subsample fitted at the selected tuning: higher than with the",
                  "selection run again, which the reading assumes)") else
                  sprintf("(the selection by %s run again on each subsample)",
                          method_label(x$method))))
    print_view(x$case_drop, nrow(x$case_drop), digits, character(0), row_names = FALSE)
  }
  invisible(x)
}

#' @rdname quenmora-summaries
#' @export
summary.quenmora_selection <- function(object, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  table <- plain_table(object$table)
  index <- object$index
  own <- switch(object$method,
    ebic = c("gamma"),
    stars = c("n_subsamples", "subsample_size", "threshold", "min_frequency", "n_unstable"),
    cv = c("folds", "one_se"))
  settings <- c(list(method = object$method, index = index,
                     lambda1 = if (is.na(index)) NA_real_ else table$lambda1[index],
                     lambda2 = if (is.na(index)) NA_real_ else table$lambda2[index],
                     type = if (is.null(object$fit)) NA_character_ else object$fit$type),
                object[own], list(seed = object$seed))
  structure(list(
    settings = settings, neighbours = grid_neighbours(table, index), refit = object$refit,
    note = grid_edge_note(table$lambda1, index, object$grid_stopped), call = object$call
  ), class = "summary.quenmora_selection")
}

#' @rdname quenmora-summaries
#' @export
print.summary.quenmora_selection <- function(x, digits = 5L, ...) {
  here <- sys.call()
  check_no_dots(list(...), here)
  digits <- check_count(digits, "digits", here, to = 15)
  print_call(x$call)
  s <- x$settings
  cat(sprintf("Selection by %s\n", switch(s$method, ebic = "the extended BIC",
                                           stars = "stability (StARS)",
                                           cv = "cross-validation of the held-out likelihood")))
  own <- s[setdiff(names(s), c("method", "index", "lambda1", "lambda2", "type"))]
  own <- own[!vapply(own, is.null, FALSE)]
  text <- paste(names(own), vapply(own, function(v) format(v), ""), sep = " = ",
                collapse = ", ")
  cat(paste0(strwrap(paste("Settings:", text), width = getOption("width") - 2, exdent = 2),
             "\n"), sep = "")
  if (is.na(s$index)) {
    cat("No fit of the path is usable: nothing is selected.\n")
    return(invisible(x))
  }
  cat(sprintf("Selected: row %d of the grid, lambda1 = %.4g, lambda2 = %.4g, type \"%s\"\n",
              s$index, s$lambda1, s$lambda2, s$type))
  if (!is.null(x$refit))
    cat(sprintf(paste0("Refitted without the %d unreproduced %s: %d %s, %d fused pairs,",
                       " %d free parameters\n"), s$n_unstable,
                if (s$n_unstable == 1) "edge" else "edges", x$refit$edges,
                if (x$refit$edges == 1) "edge" else "edges", x$refit$fused, x$refit$df))
  cat("\nThe selected grid point and its neighbours:\n")
  print_view(x$neighbours, nrow(x$neighbours), digits,
             c("n_usable", "status", "fusion_instability"), row_names = FALSE)
  if (!is.null(x$note)) cat(x$note, "\n", sep = "")
  invisible(x)
}

# --- helpers -----------------------------------------------------------------

# The columns of the tables that are positions in the matrix: left out of
# the printed views, which name the variables.
index_columns <- c("i", "j", "row1", "col1", "row2", "col2")

# The columns of edge tests left out of a printed view, first to last,
# while it is wider than the console.
tests_expendable <- c("p_holm", "z", "se", "estimate", "estimate1", "estimate2", "class", "edge",
                      "fused", "r1", "r2", "lower", "upper", "p_value")

# A table as a plain data frame: its columns alone, without the classes and
# attributes of its object, with its row names or with none.
plain_table <- function(table, keep_row_names = FALSE) {
  columns <- lapply(seq_along(table), function(k) table[[k]])
  names(columns) <- names(table)
  rows <- if (keep_row_names) attr(table, "row.names") else .set_row_names(nrow(table))
  structure(columns, class = "data.frame", row.names = rows)
}

# TRUE where `p` is at most `alpha` (never for NA).
at_most <- function(p, alpha) {
  !is.na(p) & p <= alpha
}

# Per class (in the order vertex, inside, across, then any other) and for
# "all": the number of rows (column `size`) and the number of rows of each
# logical vector in `flags` (columns named as the list). Without classes,
# the row "all" alone.
count_by_class <- function(class, flags, size) {
  n <- length(flags[[1]])
  known <- c("vertex", "inside", "across")
  groups <- if (is.null(class)) "all" else
    c(intersect(known, class), setdiff(unique(class), known), "all")
  member <- function(k) if (k == "all") rep(TRUE, n) else class == k
  out <- data.frame(class = groups, stringsAsFactors = FALSE)
  out[[size]] <- vapply(groups, function(k) sum(member(k)), 0L, USE.NAMES = FALSE)
  for (flag in names(flags))
    out[[flag]] <- vapply(groups, function(k) sum(flags[[flag]] & member(k)), 0L,
                          USE.NAMES = FALSE)
  out
}

# "no rows", "1 row", "12 rows" (of the word given).
rows_text <- function(count, word) {
  if (count == 0) return(sprintf("No %ss", word))
  sprintf("%d %s%s", count, word, if (count == 1) "" else "s")
}

seed_text <- function(seed) {
  if (is.null(seed)) "" else sprintf(", seed %s", format(seed))
}

# The call of a result, as written (not the source text that R may have kept
# with it, which can be the whole expression around the call).
print_call <- function(call) {
  if (is.null(call)) return(invisible())
  attr(call, "srcref") <- NULL
  cat("Call:\n")
  print(call)
  cat("\n")
}

# The first line of a printed table of edge tests: what it holds, how many
# rows, and its sample size and level when the table still has them.
edge_tests_title <- function(what, level, nobs, rows) {
  quantity <- if (is.character(what) && length(what) == 1) switch(what,
    concentration = " of the concentration entries",
    partial_cor = " of the partial correlations",
    difference = " of the differences of paired entries",
    partial_cor_difference = " of the differences of paired partial correlations", "") else ""
  details <- c(
    if (is_plain_number(nobs) && length(nobs) == 1) sprintf("N = %d", as.integer(nobs)),
    if (is_plain_number(level) && length(level) == 1) sprintf("%g%% intervals", 100 * level))
  sprintf("Edge tests%s: %d %s%s", quantity, rows, if (rows == 1) "row" else "rows",
          if (length(details) > 0) sprintf(" (%s)", paste(details, collapse = ", ")) else "")
}

# A note of a result (a string, or NULL for none), wrapped to the console.
print_note <- function(note) {
  if (is.character(note) && length(note) == 1 && !is.na(note))
    cat(strwrap(paste("Note:", note), width = getOption("width")), sep = "\n")
}

# The reading of the CS(0.7) coefficient, NA when it was not computed.
cs_reading <- function(cs) {
  if (length(cs) != 1 || is.na(cs)) return(NA_character_)
  if (cs >= 0.5) "stable" else if (cs >= 0.25) "moderate" else "unstable"
}

# The rows of a selection's table at the selected
# grid point and at its neighbours: the next larger and smaller lambda1 at
# the same lambda2, and the next smaller and larger lambda2 at the same
# lambda1, each with the column `position` first.
grid_neighbours <- function(table, index) {
  empty <- cbind(position = character(0), table[0, , drop = FALSE],
                 stringsAsFactors = FALSE)
  if (is.na(index)) return(empty)
  l1 <- sort(unique(table$lambda1), decreasing = TRUE)
  l2 <- sort(unique(table$lambda2))
  a <- match(table$lambda1[index], l1)
  b <- match(table$lambda2[index], l2)
  wanted <- list(
    "selected" = c(a, b), "larger lambda1" = c(a - 1, b), "smaller lambda1" = c(a + 1, b),
    "smaller lambda2" = c(a, b - 1), "larger lambda2" = c(a, b + 1))
  rows <- lapply(names(wanted), function(position) {
    at <- wanted[[position]]
    if (at[1] < 1 || at[1] > length(l1) || at[2] < 1 || at[2] > length(l2)) return(NULL)
    k <- which(table$lambda1 == l1[at[1]] & table$lambda2 == l2[at[2]])
    if (length(k) == 0) return(NULL)
    cbind(position = position, table[k[1], , drop = FALSE], stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, c(list(empty), rows))
  rownames(out) <- NULL
  out
}

# The columns of a table as text: p-values (columns named p_...) as
# format.pval() writes them, below 1e-4 as "<1e-04"; other numbers each to
# `digits` significant digits; the rest as text. A character matrix with
# the table's column names.
format_table <- function(table, digits) {
  text <- lapply(names(table), function(name) {
    v <- table[[name]]
    out <- if (is.double(v) && startsWith(name, "p_")) {
      vapply(v, format.pval, "", digits = max(1L, digits - 1L), eps = 1e-4)
    } else if (is.double(v)) {
      vapply(v, function(u) format(signif(u, digits), digits = digits), "")
    } else {
      as.character(v)
    }
    out[is.na(v)] <- "NA"
    out
  })
  matrix(unlist(text), nrow(table), ncol(table), dimnames = list(NULL, names(table)))
}

# The columns of `text` (a character matrix) kept in a view of `width`
# characters a line, after a column of row names `row_width` wide: the
# columns in `expendable` are left out, first to last, until the rest fits.
fitting_columns <- function(text, width, row_width, expendable) {
  widths <- pmax(nchar(colnames(text), "width"),
                 apply(nchar(text, "width"), 2, max, 0L))
  names(widths) <- colnames(text)
  keep <- colnames(text)
  for (column in intersect(expendable, keep)) {
    if (row_width + sum(widths[keep] + 1) <= width) break
    keep <- setdiff(keep, column)
  }
  keep
}

# Prints the first `n` rows of `table` as text (see format_table()), without
# the columns of positions, with as many of the columns `expendable` as fit
# the console; says how many rows and which columns are not shown.
print_view <- function(table, n, digits, expendable, row_names) {
  total <- nrow(table)
  if (total == 0) {
    cat("No rows.\n")
    return(invisible())
  }
  columns <- setdiff(names(table), index_columns)
  if (length(columns) == 0) columns <- names(table)
  shown <- table[seq_len(min(n, total)), columns, drop = FALSE]
  text <- format_table(shown, digits)
  rownames(text) <- if (row_names) rownames(shown) else rep("", nrow(text))
  row_width <- max(nchar(rownames(text), "width"), 0L)
  keep <- fitting_columns(text, getOption("width"), row_width, expendable)
  if (nrow(text) > 0) print(text[, keep, drop = FALSE], quote = FALSE, right = TRUE)
  if (total > n)
    cat(sprintf("... and %d more %s\n", total - n, if (total - n == 1) "row" else "rows"))
  hidden <- setdiff(colnames(text), keep)
  if (length(hidden) > 0)
    cat(sprintf("Not shown for the console width: %s\n", paste(hidden, collapse = ", ")))
  invisible()
}
