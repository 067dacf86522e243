#' Read a fitted paired model
#'
#' `concentration()` returns the estimated concentration matrix,
#' `partial_correlations()` the partial correlations it implies,
#' `adjacency()` the adjacency matrix of its graph, `paired_edges()` the table
#' of edges and `fused_pairs()` the restricted pairs of non-zero entries that
#' the fusion penalty made equal.
#'
#' The partial correlation of variables i and j given all the others is
#' \eqn{-X_{ij} / \sqrt{X_{ii} X_{jj}}}{-X[i, j] / sqrt(X[i, i] X[j, j])}, with
#' X the concentration matrix; it has the sign of the association, whereas the
#' concentration entry has the opposite sign. The diagonal is 1.
#'
#' @section Zero tolerance:
#' The estimate of the default Newton solver is exactly sparse and exactly
#' fused. The estimate of the ADMM algorithms is their X-iterate, which
#' carries entries of the order of the primal tolerance where the sparse
#' split copy is exactly zero: at convergence every entry of X lies within
#' the final primal tolerance `eps_primal` of that copy (in the units of the
#' standardised problem). An entry therefore counts as zero when its
#' absolute value is at most `tol`, and two paired entries count as equal
#' (fused) when they differ by at most `tol`. The default is twice that bound
#' in the units of each entry, `2 * eps_primal / (u[i] * u[j])` for entry
#' `(i, j)`, with u the units of the solver (`solver_units`, see the section
#' Scaling of [quenmora()]); for a Newton fit `eps_primal` is the tolerance
#' of its optimality violation, so the default also counts a non-zero entry
#' below that bound as zero (`tol = 0` counts exactly). A fit without an
#' estimate has no edges and no fused pairs.
#'
#' @param object A "quenmora" fit, from [quenmora()] or [select_fit()].
#' @param tol Zero tolerance; see the section below. `NULL` for the default.
#' @param ... Not used.
#' @return
#' * `concentration()` and `coef()`: the 2p x 2p concentration matrix, with
#'   the variable names as dimnames.
#' * `partial_correlations()`: the 2p x 2p matrix of partial correlations,
#'   with 1 on the diagonal; entries that count as zero (see `tol`) are 0.
#' * `adjacency()`: a logical 2p x 2p matrix, `FALSE` on the diagonal.
#' * `paired_edges()`: a data frame with one row per edge `i < j`, ordered by
#'   `i` and `j`, and the columns `from`, `to` (variable names, or indices
#'   as strings when the variables have no names), `i`, `j` (their
#'   positions), `partial_cor` (the partial correlation), `concentration`
#'   (the entry `X[i, j]`), `class` ("inside" for an edge within one group,
#'   "across" for one between the groups) and `fused` (`TRUE` when the edge
#'   belongs to a fused pair, see `fused_pairs()`).
#' * `fused_pairs()`: a data frame with one row per fused pair (a restricted
#'   pair with a positive `lambda2` whose entries are equal and not zero;
#'   pairs without fusion weight are never reported, even when their
#'   entries happen to be equal): its `class`
#'   ("vertex", "inside" or "across"), the variables of its two entries
#'   (`from1`, `to1` and `from2`, `to2`), their positions (`row1`, `col1`
#'   and `row2`, `col2`), their common `value` (their mean) in the
#'   concentration matrix, and the partial correlations of the two entries,
#'   `partial_cor1` and `partial_cor2` (equal when the partners' diagonal
#'   entries are equal too; 1 for a vertex pair).
#' @seealso [as_igraph()] for the graph as an igraph object,
#'   [plot.quenmora()] to draw it, [summary.quenmora()] for counts.
#' @examples
#' set.seed(2)
#' Y <- matrix(rnorm(60 * 6), 60,
#'             dimnames = list(NULL, c("a1", "b1", "c1", "a2", "b2", "c2")))
#' Y[, "a2"] <- Y[, "a2"] + Y[, "a1"]
#' fit <- quenmora(data = Y, lambda1 = 0.15, lambda2 = 0.1)
#' round(partial_correlations(fit), 2)
#' adjacency(fit)
#' paired_edges(fit)
#' fused_pairs(fit)
#' @name quenmora-accessors
NULL

#' @rdname quenmora-accessors
#' @export
concentration <- function(object) {
  check_fit(object)
  object$estimate
}

#' @rdname quenmora-accessors
#' @export
coef.quenmora <- function(object, ...) concentration(object)

#' @rdname quenmora-accessors
#' @export
partial_correlations <- function(object, tol = NULL) {
  check_fit(object)
  tol <- zero_tolerance(object, tol)
  X <- object$estimate
  root <- sqrt(diag(X))
  r <- -X / outer(root, root)
  r[abs(X) <= tol] <- 0
  diag(r) <- 1
  r
}

#' @rdname quenmora-accessors
#' @export
adjacency <- function(object, tol = NULL) {
  check_fit(object)
  tol <- zero_tolerance(object, tol)
  a <- abs(object$estimate) > tol
  a[is.na(a)] <- FALSE
  diag(a) <- FALSE
  a
}

#' @rdname quenmora-accessors
#' @export
paired_edges <- function(object, tol = NULL) {
  a <- adjacency(object, tol)
  ij <- which(a & upper.tri(a), arr.ind = TRUE)
  ij <- ij[order(ij[, 1], ij[, 2]), , drop = FALSE]
  labels <- variable_labels(object)
  data.frame(
    from = labels[ij[, 1]], to = labels[ij[, 2]],
    i = unname(ij[, 1]), j = unname(ij[, 2]),
    partial_cor = partial_correlations(object, tol)[ij],
    concentration = object$estimate[ij],
    class = entry_class(object$p)[ij],
    fused = fused_cells(object, tol)[ij],
    stringsAsFactors = FALSE
  )
}

#' @rdname quenmora-accessors
#' @export
fused_pairs <- function(object, tol = NULL) {
  check_fit(object)
  tol <- zero_tolerance(object, tol)
  pairs <- partner_pairs(object$p)
  pairs <- pairs[pair_fusion_weights(object$p, object$type, object$lambda2) > 0, , drop = FALSE]
  X <- object$estimate
  first <- X[cbind(pairs$row1, pairs$col1)]
  second <- X[cbind(pairs$row2, pairs$col2)]
  pair_tol <- tolerance_at(tol, pairs$row1, pairs$col1)
  fused <- (abs(first) > pair_tol | abs(second) > pair_tol) & abs(first - second) <= pair_tol
  fused[is.na(fused)] <- FALSE
  pairs <- pairs[fused, , drop = FALSE]
  labels <- variable_labels(object)
  r <- partial_correlations(object, tol)
  out <- data.frame(
    class = pairs$class,
    from1 = labels[pairs$row1], to1 = labels[pairs$col1],
    from2 = labels[pairs$row2], to2 = labels[pairs$col2],
    pairs[c("row1", "col1", "row2", "col2")],
    value = (first[fused] + second[fused]) / 2,
    partial_cor1 = r[cbind(pairs$row1, pairs$col1)],
    partial_cor2 = r[cbind(pairs$row2, pairs$col2)],
    stringsAsFactors = FALSE
  )
  rownames(out) <- NULL
  out
}

# Which entries of the estimate (both triangles) belong to a fused pair of
# edges; the diagonal is FALSE.
fused_cells <- function(object, tol) {
  pairs <- fused_pairs(object, tol)
  pairs <- pairs[pairs$class != "vertex", , drop = FALSE]
  n <- 2L * object$p
  cells <- matrix(FALSE, n, n)
  ij <- rbind(cbind(pairs$row1, pairs$col1), cbind(pairs$row2, pairs$col2))
  cells[ij] <- TRUE
  cells[ij[, 2:1, drop = FALSE]] <- TRUE
  cells
}

#' @export
print.quenmora <- function(x, ...) {
  cat(sprintf("Paired concentration estimate: p = %d pairs (%d variables), type \"%s\"\n",
              x$p, 2L * x$p, x$type))
  cat(strwrap(penalty_text(x), width = min(getOption("width"), 100), exdent = 2), sep = "\n")
  if (!is.null(input_text(x$preprocessing))) cat(input_text(x$preprocessing), "\n", sep = "")
  status <- fit_status(x)
  if (status == "no_estimate") {
    cat("No estimate: the likelihood has no maximum for these weights (see the warning).\n")
    return(invisible(x))
  }
  counts <- class_counts(x, NULL)
  fused <- if (length(counts$fused) == 0) "no fusion" else
    paste("fused pairs:", paste(sprintf("%d %s", counts$fused, names(counts$fused)),
                                collapse = ", "))
  cat(sprintf("Edges: %d inside, %d across; %s\n",
              counts$edges[["inside"]], counts$edges[["across"]], fused))
  cat(sprintf("%s after %d iterations%s\n",
              if (status == "converged") "Converged" else "Not converged", x$run$n_iter,
              certificate_text(x)))
  if (!is.null(x$grid_note)) cat(x$grid_note, "\n", sep = "")
  invisible(x)
}

# The text of a call for print(), with every argument whose text is longer
# than `limit` characters shortened: a call to its function (`cbind(...)`,
# the entries a selection held at zero), a value to its description (the
# matrix update() refits from).
short_call <- function(call, limit = 60) {
  if (!is.call(call)) return(paste(deparse(call), collapse = " "))
  args <- as.list(call)[-1]
  shown <- vapply(args, function(arg) {
    text <- paste(deparse(arg, width.cutoff = 500L), collapse = " ")
    if (nchar(text) <= limit) return(text)
    if (is.call(arg)) sprintf("%s(...)", paste(deparse(arg[[1]]), collapse = " ")) else
      sprintf("<%s>", describe(arg))
  }, "")
  labels <- names(args)
  if (is.null(labels)) labels <- character(length(args))
  shown <- ifelse(nzchar(labels), paste(labels, "=", shown), shown)
  sprintf("%s(%s)", paste(deparse(call[[1]]), collapse = " "), paste(shown, collapse = ", "))
}

#' Summarise a paired model
#'
#' Counts the edges of the estimated graph per class and the fused pairs,
#' with the status of the fit and its optimality certificate.
#'
#' @param object A "quenmora" fit.
#' @param tol Zero tolerance, as in [adjacency()].
#' @param x A "summary.quenmora" object.
#' @param ... Not used.
#' @return An object of class "summary.quenmora": a list with `p`, `type`,
#'   `edges` (the number of edges, off the diagonal, per class: "inside"
#'   within either group and "across" between the groups), `pairs` (a data
#'   frame per restricted class, vertex pairs included, with the number of
#'   pairs, of selected pairs with a non-zero entry and of fused pairs),
#'   `status` ("converged", "not_converged" or "no_estimate"), `converged`,
#'   `n_iter`, `certificate` (see [quenmora()]), `tol` and `call`.
#' @examples
#' set.seed(3)
#' fit <- quenmora(data = matrix(rnorm(80 * 8), 80), lambda1 = 0.1, lambda2 = 0.1)
#' summary(fit)
#' @export
summary.quenmora <- function(object, tol = NULL, ...) {
  check_fit(object)
  tol <- zero_tolerance(object, tol)
  counts <- class_counts(object, tol)
  structure(list(
    p = object$p, type = object$type, edges = counts$edges, pairs = counts$pairs,
    status = fit_status(object), converged = object$run$converged,
    n_iter = object$run$n_iter, certificate = object$certificate,
    tol = if (length(tol) == 1) tol else range(tol), call = object$call
  ), class = "summary.quenmora")
}

#' @rdname summary.quenmora
#' @export
print.summary.quenmora <- function(x, ...) {
  cat("Call:\n")
  cat(strwrap(short_call(x$call), width = getOption("width"), exdent = 4), sep = "\n")
  tol <- if (length(x$tol) == 1) sprintf("%.3g", x$tol) else
    sprintf("%.3g to %.3g (per entry, by the units of the variables)", x$tol[1], x$tol[2])
  cat(sprintf("\np = %d pairs, type \"%s\", zero tolerance %s\n\n", x$p, x$type, tol))
  status <- if (is.null(x$status)) if (isTRUE(x$converged)) "converged" else "not_converged" else
    x$status
  if (status == "no_estimate") {
    cat("No estimate: the likelihood has no maximum for these weights.\n")
    return(invisible(x))
  }
  cat("Edges per class (off the diagonal):\n")
  print(x$edges)
  if (nrow(x$pairs) > 0) {
    cat("\nRestricted pairs:\n")
    print(x$pairs, row.names = FALSE)
  } else {
    cat("\nNo restricted pairs (type \"\").\n")
  }
  cat(sprintf("\n%s after %d iterations%s.\n",
              if (status == "converged") "Converged" else "Did not converge", x$n_iter,
              certificate_text(x)))
  invisible(x)
}

check_fit <- function(object) {
  if (!inherits(object, "quenmora"))
    abort_argument("object", "a \"quenmora\" fit", describe(object), NULL)
}

# The default zero tolerance, twice the final primal tolerance of the solver
# in the units of each entry: 2 eps_primal / (u_i u_j) for entry (i, j) with
# u the units of the variables (`solver_units`). A scalar when every variable
# has the same unit (or the units are a single number), else a matrix. 0 when the
# fit has no estimate.
zero_tolerance <- function(object, tol) {
  if (is.null(tol)) {
    eps <- object$run$eps_primal
    if (length(eps) != 1 || !is.finite(eps)) return(0)
    unit <- solver_units(object)
    if (length(unit) == 1) return(2 * eps / unit)
    if (all(unit == unit[1])) return(2 * eps / unit[1] / unit[1])
    return(outer(2 * eps / unit, unit, "/"))
  }
  # a matrix of tolerances, as this function returns it, is passed on
  per_entry <- is.matrix(tol) && identical(dim(tol), dim(object$estimate))
  if (!is_plain_number(tol) || (length(tol) != 1 && !per_entry) || !all(is.finite(tol)) ||
      any(tol < 0))
    abort_argument("tol", "a non-negative finite number", describe(tol), NULL)
  tol
}

# The tolerance of the cells (rows, cols) from a zero tolerance (a scalar or
# a matrix, as zero_tolerance() returns it).
tolerance_at <- function(tol, rows, cols) {
  if (length(tol) == 1) tol else tol[cbind(rows, cols)]
}

certificate_text <- function(x) {
  certificate <- x$certificate
  if (is.null(certificate)) return("")
  sprintf(" (optimality violation %.2g, tolerance %.2g)", certificate$violation,
          certificate$tolerance)
}

variable_labels <- function(object) {
  labels <- rownames(object$estimate)
  if (is.null(labels)) labels <- colnames(object$estimate)
  position <- as.character(seq_len(2 * object$p))
  if (is.null(labels)) return(position)
  # a variable without a name is labelled by its position
  ifelse(is.na(labels) | !nzchar(labels), position, labels)
}

# Edges per class (off the diagonal) and, for each restricted class, the
# selected and fused pairs.
class_counts <- function(object, tol) {
  tol <- zero_tolerance(object, tol)
  a <- adjacency(object, tol)
  classes <- entry_class(object$p)
  upper <- upper.tri(a)
  edges <- c(
    inside = sum(a & upper & classes == "inside"),
    across = sum(a & upper & classes == "across")
  )
  pairs <- partner_pairs(object$p)
  X <- object$estimate
  first <- X[cbind(pairs$row1, pairs$col1)]
  second <- X[cbind(pairs$row2, pairs$col2)]
  tol <- tolerance_at(tol, pairs$row1, pairs$col1)
  selected <- abs(first) > tol | abs(second) > tol
  fused <- selected & abs(first - second) <= tol &
    pair_fusion_weights(object$p, object$type, object$lambda2) > 0
  selected[is.na(selected)] <- FALSE
  fused[is.na(fused)] <- FALSE
  restricted <- fused_classes(object$type)
  per_class <- data.frame(
    class = restricted,
    pairs = vapply(restricted, function(k) sum(pairs$class == k), 0L),
    selected = vapply(restricted, function(k) sum(selected[pairs$class == k]), 0L),
    fused = vapply(restricted, function(k) sum(fused[pairs$class == k]), 0L),
    stringsAsFactors = FALSE
  )
  rownames(per_class) <- NULL
  list(edges = edges, pairs = per_class,
       fused = stats::setNames(per_class$fused, per_class$class))
}

# The penalty as given and the sample size, for print(): "lambda1 = 0.1,
# lambda2 = 0.05 (diagonal unpenalised); N = 300".
penalty_text <- function(x) {
  given <- x$penalty
  if (is.null(given)) given <- list(lambda1 = x$lambda1, lambda2 = x$lambda2)
  weights <- function(w, off_diagonal) {
    if (length(w) == 1) return(sprintf("%.4g", w))
    values <- if (is.matrix(w) && off_diagonal) w[upper.tri(w)] else w
    kind <- if (is.matrix(w)) sprintf("a %d x %d matrix", nrow(w), ncol(w)) else
      sprintf("%d weights", length(w))
    if (length(values) == 0 || min(values) == max(values))
      return(sprintf("%s of %.4g", kind, if (length(values)) values[1] else 0))
    sprintf("%s from %.4g to %.4g%s", kind, min(values), max(values),
            if (is.matrix(w)) " off the diagonal" else "")
  }
  text <- sprintf("Penalty: lambda1 = %s, lambda2 = %s%s", weights(given$lambda1, TRUE),
                  weights(given$lambda2, FALSE),
                  if (isFALSE(given$penalize_diagonal)) " (diagonal unpenalised)" else "")
  if (!is.null(x$held_at_zero)) {
    held <- sum(x$held_at_zero[upper.tri(x$held_at_zero)])
    text <- sprintf("%s, %d %s held at zero", text, held, if (held == 1) "entry" else "entries")
  }
  n <- x$nobs
  if (length(n) == 1 && !is.na(n)) text <- sprintf("%s; N = %d", text, as.integer(n))
  text
}

# The units of the solver (see ?quenmora, section Scaling); fits saved before
# they had their own name stored them as `scale`.
solver_units <- function(object) {
  if (!is.null(object$solver_units)) object$solver_units else object$scale
}
