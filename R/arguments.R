# Argument checks for the user-facing functions. Each failure is an error of
# class "quenmora_error_argument" whose message names the argument, says what
# was expected and what was given, and whose call is the user's call.

abort_argument <- function(arg, expected, given, call) {
  message <- sprintf("`%s` must be %s, not %s.", arg, expected, given)
  condition <- structure(
    class = c("quenmora_error_argument", "error", "condition"),
    list(message = message, call = call, argument = arg)
  )
  stop(condition)
}

# The threads of a fit's Cholesky kernels: the option quenmora.threads,
# 1 when unset. Anything but a whole number >= 1 is an error of class
# "quenmora_error_option" that names the option; its call is the user's.
fit_threads <- function(call) {
  threads <- getOption("quenmora.threads", 1L)
  if (!is_plain_number(threads) || length(threads) != 1 || !is.finite(threads) ||
      threads < 1 || threads != floor(threads) || threads > .Machine$integer.max) {
    message <- sprintf("The option `quenmora.threads` must be a whole number >= 1, not %s.",
                       describe(threads))
    stop(structure(class = c("quenmora_error_option", "error", "condition"),
                   list(message = message, call = call, option = "quenmora.threads")))
  }
  as.integer(threads)
}

# Whether the Newton solver's kernels use the CPU's wide vector
# instructions where it has them: the option quenmora.wide_kernels, TRUE
# when unset. Anything but TRUE or FALSE is an error of class
# "quenmora_error_option" that names the option; its call is the user's.
fit_wide_kernels <- function(call) {
  wide <- getOption("quenmora.wide_kernels", TRUE)
  if (!is.logical(wide) || length(wide) != 1 || is.na(wide)) {
    message <- sprintf("The option `quenmora.wide_kernels` must be TRUE or FALSE, not %s.",
                       describe(wide))
    stop(structure(class = c("quenmora_error_option", "error", "condition"),
                   list(message = message, call = call, option = "quenmora.wide_kernels")))
  }
  wide
}

# A short description of a value, for error messages.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.environment(x)) return("an environment")
  if (isS4(x)) return(sprintf("an S4 object of class <%s>", class(x)[1]))
  if (is.data.frame(x)) return(sprintf("a data frame with %d columns", ncol(x)))
  if (is.factor(x)) return("a factor")
  if (is.matrix(x)) return(sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x)))
  if (is.list(x)) return(sprintf("a list of length %d", length(x)))
  if (length(x) == 1 && is.atomic(x)) {
    if (is.character(x)) return(sprintf("the string \"%s\"", x))
    if (is.numeric(x) || is.logical(x)) return(sprintf("`%s`", format(x)))
    return(sprintf("a %s value", typeof(x)))
  }
  if (is.atomic(x)) return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  sprintf("an object of type %s", typeof(x))
}

is_plain_number <- function(x) {
  (is.double(x) || is.integer(x)) && !is.object(x)
}

check_flag <- function(x, arg, call) {
  if (!is.logical(x) || length(x) != 1 || is.na(x))
    abort_argument(arg, "`TRUE` or `FALSE`", describe(x), call)
  x
}

check_positive <- function(x, arg, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x <= 0)
    abort_argument(arg, "a positive finite number", describe(x), call)
  as.double(x)
}

check_non_negative <- function(x, arg, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x < 0)
    abort_argument(arg, "a non-negative finite number", describe(x), call)
  as.double(x)
}

# A whole number from `from` to `to`; `range` says what the bounds are when
# they come from the data.
check_count <- function(x, arg, call, from = 1, to = .Machine$integer.max, range = "") {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x < from ||
      x != floor(x) || x > to)
    abort_argument(arg, sprintf("a whole number from %d to %d%s", as.integer(from),
                                as.integer(to), range), describe(x), call)
  as.integer(x)
}

check_unit <- function(x, arg, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x < 0 || x > 1)
    abort_argument(arg, "a number in [0, 1]", describe(x), call)
  as.double(x)
}

check_type <- function(type, call) {
  # the type that passed last (none is remembered before the first)
  if (!is.null(type) && identical(type, type_memory$valid)) return(type)
  if (!is.character(type) || length(type) != 1 || is.na(type) ||
      anyNA(match(strsplit(type, "", fixed = TRUE)[[1]], c("V", "I", "A"))))
    abort_argument("type", "a string made only of the letters \"V\", \"I\" and \"A\"",
                   describe(type), call)
  type_memory$valid <- type
  type
}

# R never makes a matrix whose dim attribute disagrees with its length, but
# unserialize() restores attributes as they were written.
check_matrix_shape <- function(x, arg, call) {
  d <- dim(x)
  if (anyNA(d) || any(d < 0) || length(x) != prod(d))
    abort_argument(arg, "a matrix whose dimensions match its length",
                   sprintf("a %s matrix holding %d values", paste(d, collapse = " x "),
                           length(x)), call)
}

# A covariance matrix, from the user (`from_data` FALSE) or computed from
# `data`. An S3 object holding a numeric matrix (a "table", say) is served as
# the plain matrix it holds.
check_covariance <- function(S, call, from_data = FALSE) {
  S <- plain_numeric(S)
  if (!is.matrix(S) || !(is.double(S) || is.integer(S)))
    abort_argument("S", "a numeric matrix", describe(S), call)
  check_matrix_shape(S, "S", call)
  d <- dim(S)
  n <- d[1L]
  if (d[2L] != n || n == 0 || n %% 2 != 0)
    abort_argument("S", "a square matrix of even dimension 2p", describe(S), call)
  # the sum is finite for every finite S short of overflow, and allocates nothing
  if (!is.finite(sum(S)) && !all(is.finite(S))) {
    if (from_data)
      abort_argument("data", "on a scale whose sample covariance is finite in double precision",
                     sprintf("values whose covariance overflows in %d entries",
                             sum(!is.finite(S))), call)
    abort_argument("S", "a matrix of finite values",
                   sprintf("a matrix with %d missing or infinite entries", sum(!is.finite(S))),
                   call)
  }
  if (!symmetric_matrix(S))
    abort_argument("S", "a symmetric matrix", "an asymmetric matrix", call)
  if (!is.double(S)) storage.mode(S) <- "double"
  # names on one side only label both
  names <- dimnames(S)
  if (!is.null(names) && (is.null(names[[1]]) || is.null(names[[2]]))) {
    labels <- if (is.null(names[[1]])) names[[2]] else names[[1]]
    dimnames(S) <- list(labels, labels)
  }
  S
}

# isSymmetric() of a finite numeric matrix (its dimnames aside), without the
# generic machinery of all.equal() (a noticeable share of a small fit): the
# same quick tests of rows 1, 2, n - 1 and n against their columns at 8 times
# the tolerance, then the whole matrix against its transpose, judged as
# nearly_equal() judges them. The whole comparison goes a band of columns at
# a time: at 2p in the hundreds a temporary the size of M costs more (fresh
# pages) than the arithmetic. The sums are scaled by 1 / n^2 so that they
# cannot overflow.
symmetric_matrix <- function(M, tolerance = 100 * .Machine$double.eps) {
  d <- dim(M)
  n <- d[1L]
  if (n != d[2L]) return(FALSE)
  # A matrix of one band that equals its transpose exactly (a covariance
  # matrix usually does) passes every test below: one comparison settles it.
  if (n <= 128L && isFALSE(any(M != t.default(M)))) return(TRUE)
  if (n > 1L)
    for (i in unique(c(1L, 2L, n - 1L, n)))
      if (!nearly_equal(M[i, ], M[, i], 8 * tolerance)) return(FALSE)
  width <- max(1L, 16384L %/% n)
  count <- 0
  size <- 0
  gap <- 0
  for (first in seq(1L, n, by = width)) {
    band <- first:min(n, first + width - 1L)
    target <- M[, band, drop = FALSE]
    current <- t(M[band, , drop = FALSE])
    differ <- target != current
    if (any(differ)) {
      target <- target[differ]
      count <- count + length(target)
      size <- size + sum(abs(target) / n^2)
      gap <- gap + sum(abs(target - current[differ]) / n^2)
    }
  }
  if (count == 0) return(TRUE)
  scale <- size / count * n^2
  if (!(is.finite(scale) && scale > tolerance)) scale <- 1
  difference <- gap / count * n^2 / scale
  !is.na(difference) && difference <= tolerance
}

# The diagonal of a square matrix, without the generality of diag().
matrix_diagonal <- function(M) {
  n <- dim(M)[1L]
  M[seq.int(1L, by = n + 1L, length.out = n)]
}

# all.equal() of two finite double vectors of one length without attributes:
# the mean absolute difference over the entries that differ, relative to
# their mean absolute size in `target` when that exceeds the tolerance.
nearly_equal <- function(target, current, tolerance) {
  differ <- which(target != current)
  if (length(differ) == 0) return(TRUE)
  target <- target[differ]
  current <- current[differ]
  N <- length(target)
  scale <- sum(abs(target) / N)
  if (!(is.finite(scale) && scale > tolerance)) scale <- 1
  difference <- sum(abs(target - current) / (N * scale))
  !is.na(difference) && difference <= tolerance
}

# The plain numeric vector or matrix inside an S3 object (such as a "table"
# or a matrix with a class of its own), keeping only dimensions and
# dimnames; anything else unchanged, for the checks to judge.
plain_numeric <- function(x) {
  if (!is.object(x) || isS4(x) || is.factor(x) || is.data.frame(x)) return(x)
  value <- unclass(x)
  if (!(is.double(value) || is.integer(value)) || is.object(value)) return(x)
  d <- dim(value)
  if (!is.null(d) && length(d) != 2) return(x)
  names <- dimnames(value)
  attributes(value) <- NULL
  if (!is.null(d)) {
    dim(value) <- d
    if (!is.null(names)) dimnames(value) <- unname(names)
  }
  value
}

# lambda1 as the routine reads it: a scalar or a full paired vector.
check_lambda1 <- function(lambda1, p, call) {
  if (plain_weight(lambda1)) return(lambda1)
  lambda1 <- plain_numeric(lambda1)
  n <- 2 * p
  length_paired <- p * (2 * p + 1)
  refuse <- function(given) abort_argument("lambda1", sprintf(paste(
    "a non-negative finite number, a vector of length %d (one weight per distinct entry)",
    "or a symmetric %d x %d matrix"), length_paired, n, n), given, call)
  if (!is_plain_number(lambda1) && !(is.matrix(lambda1) && is.numeric(lambda1)))
    refuse(describe(lambda1))
  if (is.matrix(lambda1)) {
    check_matrix_shape(lambda1, "lambda1", call)
    if (nrow(lambda1) != n || ncol(lambda1) != n) refuse(describe(lambda1))
    if (!isSymmetric(unname(lambda1 + 0))) refuse("an asymmetric matrix")
    lambda1 <- paired_vector(lambda1 + 0)
  } else if (length(lambda1) != 1 && length(lambda1) != length_paired) {
    refuse(describe(lambda1))
  }
  check_weight_values(lambda1, "lambda1", call)
  as.double(lambda1)
}

check_lambda2 <- function(lambda2, n_diff, call) {
  if (plain_weight(lambda2)) return(lambda2)
  lambda2 <- plain_numeric(lambda2)
  if (!is_plain_number(lambda2) || is.matrix(lambda2) ||
      (length(lambda2) != 1 && length(lambda2) != n_diff))
    abort_argument("lambda2", sprintf(
      "a non-negative finite number or a vector of length %d (`n_diff`)", n_diff),
      describe(lambda2), call)
  check_weight_values(lambda2, "lambda2", call)
  as.double(lambda2)
}

# Whether a weight is one plain non-negative finite double without
# attributes (the usual weight), which the checks above return as it is.
plain_weight <- function(x) {
  is.double(x) && length(x) == 1L && is.null(attributes(x)) && is.finite(x) && x >= 0
}

check_weight_values <- function(weights, arg, call) {
  bad <- !is.finite(weights) | weights < 0
  if (any(bad)) {
    given <- if (length(weights) == 1) describe(weights) else
      sprintf("weights with %d negative, missing or infinite values", sum(bad))
    abort_argument(arg, "non-negative and finite", given, call)
  }
}

# Warns when the objective has no minimum, so that no estimate exists and the
# solver can only drift. Along a direction D >= 0 the objective behaves like
# -log det(X + tD) (falling like -log t) plus t times the slope
# tr(S D) + penalty(D): with a slope <= 0 it falls without limit. Checked:
# the diagonal entry of one variable (D = e_k e_k'); with vertex fusion, those
# of a variable and its partner together (where the fusion costs nothing);
# and, when lambda1 is 0, rank-one directions in the null space of a singular
# S that no fusion class penalises (no fusion at all, or null vectors equal
# to plus or minus their own image under the group swap).
warn_if_unbounded <- function(S, lambda1, lambda2, type, call) {
  n <- nrow(S)
  p <- n / 2
  variance <- matrix_diagonal(S)
  # With every variance positive, every slope of unbounded_variables() is
  # positive too: it adds non-negative weights (checked) to a positive
  # variance, or to a sum of two, and rounding never takes a sum of
  # non-negative terms below its largest term. The usual S needs no more.
  unbounded <- if (isTRUE(all(variance > 0))) integer() else
    unbounded_variables(variance, lambda1, lambda2, type)
  if (length(unbounded) > 0) {
    vertex_fused <- grepl("V", type, fixed = TRUE)
    names <- rownames(S)
    label <- if (is.null(names)) as.character(unbounded) else sprintf("`%s`", names[unbounded])
    warn_unbounded(sprintf(paste(
      "The estimate does not exist: the likelihood is unbounded in %s %s, which %s no",
      "variance in `S` and no `lambda1` weight on %s diagonal entry%s. Give %s diagonal a",
      "positive weight in `lambda1`, or leave %s out."),
      if (length(unbounded) == 1) "variable" else "variables", paste(label, collapse = ", "),
      if (length(unbounded) == 1) "has" else "have", if (length(unbounded) == 1) "its" else "their",
      if (vertex_fused) " (nor a vertex fusion weight that binds it to a partner with either)" else "",
      if (length(unbounded) == 1) "its" else "their", if (length(unbounded) == 1) "it" else "them"),
      call)
    return(invisible(FALSE))
  }
  if (all(lambda1 == 0)) {
    k <- seq_len(p)
    no_fusion <- type == "" || all(lambda2 == 0)
    singular <- function(M) {
      values <- eigen(M, symmetric = TRUE, only.values = TRUE)$values
      min(values) <= nrow(M) * .Machine$double.eps * max(abs(values), 1e-300)
    }
    A <- S[k, k, drop = FALSE] + S[p + k, p + k, drop = FALSE]
    B <- S[k, p + k, drop = FALSE] + S[p + k, k, drop = FALSE]
    if (if (no_fusion) singular(S) else singular(A + B) || singular(A - B)) {
      warn_unbounded(paste0(
        "The estimate does not exist: `S` is singular and `lambda1` is 0, so the ",
        "likelihood is unbounded", if (!no_fusion) " (the fusion penalty does not bind it)",
        ", typically because there are fewer observations than variables. Use a positive ",
        "`lambda1`."), call)
      return(invisible(FALSE))
    }
  }
  invisible(TRUE)
}

# The variables whose diagonal direction has a slope <= 0 (see
# warn_if_unbounded(); `variance` is the diagonal of S): alone, or with
# vertex fusion together with their partner, where the fusion costs nothing.
unbounded_variables <- function(variance, lambda1, lambda2, type) {
  n <- length(variance)
  p <- n / 2
  vertex_fused <- grepl("V", type, fixed = TRUE)
  diagonal_weight <- if (length(lambda1) == 1) rep(lambda1, n) else lambda1[seq_len(n)]
  vertex_weight <- if (!vertex_fused) 0 else if (length(lambda2) == 1) lambda2 else
    lambda2[seq_len(p)]
  slope <- variance + diagonal_weight + rep(vertex_weight, 2)
  k <- seq_len(p)
  pair_slope <- variance[k] + variance[p + k] + diagonal_weight[k] + diagonal_weight[p + k]
  alone <- slope <= 0
  together <- rep(vertex_fused & pair_slope <= 0, 2)
  which(alone | together)
}

# Raises a warning of class `class` (and "warning", "condition").
warn_classed <- function(class, message, call) {
  warning(structure(class = c(class, "warning", "condition"),
                    list(message = message, call = call)))
}

warn_unbounded <- function(message, call) {
  warn_classed("quenmora_warning_unbounded", message, call)
}

# The Z-update fuses a restricted pair and then soft-thresholds each entry by
# its own weight, which is the exact proximal step only when the two entries
# of the pair carry the same lasso weight. Warn before a run where a pair
# with a positive fusion weight has unequal lasso weights.
warn_if_unequal_pair_weights <- function(lambda1, lambda2, p, type, call) {
  if (length(lambda1) == 1) return(invisible(TRUE))
  q <- p * (p - 1) / 2
  present <- c("V", "I", "A") %in% strsplit(type, "", fixed = TRUE)[[1]]
  runs <- list(c(0, p, p), c(2 * p, 2 * p + q, q), c(2 * p + 2 * q, 2 * p + 3 * q, q))[present]
  first <- unlist(lapply(runs, function(r) r[1] + seq_len(r[3])))
  second <- unlist(lapply(runs, function(r) r[2] + seq_len(r[3])))
  fused <- rep_len(lambda2, length(first)) > 0
  unequal <- sum(fused & lambda1[first] != lambda1[second])
  if (unequal > 0) {
    message <- sprintf(paste(
      "`lambda1` gives different weights to the two entries of %d restricted pair%s with a",
      "positive `lambda2`. The solver is exact only when both entries of a fused pair carry",
      "the same lasso weight; otherwise the run may not converge, or may stop away from the",
      "minimiser. Give partner entries equal weights."),
      unequal, if (unequal == 1) "" else "s")
    warn_classed("quenmora_warning_unequal_weights", message, call)
  }
  invisible(unequal == 0)
}

# The penalties of the two ADMM loops act on the standard problem, whose
# variances are near 1 (see R/rescale.R); far outside [1e-4, 1e4] a run can
# meet its stopping test long before the estimate is right, so such values
# are refused.
tuning_range <- c(1e-4, 1e4)

check_tuning <- function(x, arg, call) {
  x <- check_positive(x, arg, call)
  if (x < tuning_range[1] || x > tuning_range[2])
    abort_argument(arg, sprintf(paste(
      "a number between %g and %g (the starting penalty of the solver, on the",
      "standardised problem whose variances are near 1; the default is 1)"),
      tuning_range[1], tuning_range[2]), describe(x), call)
  x
}

# A fusion weight without a restricted class has no effect: say so.
warn_if_lambda2_ignored <- function(lambda2, type, call) {
  if (type == "" && any(lambda2 > 0)) {
    message <- paste(
      "`lambda2` is ignored: `type` = \"\" restricts no class of paired entries, so",
      "nothing is fused. Give `type` the classes to fuse (\"V\", \"I\", \"A\") or",
      "leave `lambda2` at 0.")
    warn_classed("quenmora_warning_lambda2_ignored", message, call)
  }
  invisible(TRUE)
}

# Directions in which the objective of the standard problem (S, weight matrix
# W, restricted pairs with their fusion weights) falls without limit, beyond
# those of warn_if_unbounded(): a rank-one direction v v' has the slope
# v' S v + penalty(v v'), and a slope <= 0 (up to rounding) means that no
# estimate exists. Tried: the eigenvectors of S with eigenvalues near zero
# or negative, and the eigenvectors of S restricted to the variables that no
# positive weight (lasso or fusion) touches, where the penalty vanishes.
# Returns NULL when none falls, otherwise a description of the cause.
unbounded_direction <- function(S, W, pairs) {
  n <- nrow(S)
  flat <- 100 * n * .Machine$double.eps * max(1, max(abs(diag(S))))
  pairs <- pairs[pairs$lambda2 > 0, , drop = FALSE]
  penalty <- function(v) {
    V <- tcrossprod(v)
    fusion <- 0
    if (nrow(pairs) > 0) {
      count <- ifelse(pairs$class == "vertex", 1, 2)
      fusion <- sum(count * pairs$lambda2 *
                      abs(V[cbind(pairs$row1, pairs$col1)] - V[cbind(pairs$row2, pairs$col2)]))
    }
    sum(W * abs(V)) + fusion
  }
  decomposition <- eigen(S, symmetric = TRUE)
  low <- which(decomposition$values <= flat)
  if (length(low) > 0) {
    # the lasso part of the slope of every direction at once, one product:
    # |v|' W |v|; only directions it leaves flat need their fusion part
    V <- decomposition$vectors[, low, drop = FALSE]
    A <- abs(V)
    lasso <- colSums(A * (W %*% A))
    for (k in which(decomposition$values[low] + lasso <= flat)) {
      value <- decomposition$values[low[k]]
      if (value + penalty(V[, k]) <= flat)
        return(if (value < -flat) "indefinite" else "singular")
    }
  }
  touched <- rowSums(W > 0) > 0 | diag(W) > 0
  if (nrow(pairs) > 0)
    touched[unique(c(pairs$row1, pairs$col1, pairs$row2, pairs$col2))] <- TRUE
  free <- which(!touched)
  if (length(free) > 0) {
    values <- eigen(S[free, free, drop = FALSE], symmetric = TRUE, only.values = TRUE)$values
    if (min(values) <= flat)
      return(if (min(values) < -flat) "indefinite" else "singular")
  }
  NULL
}

# Whether an estimate surely exists, by one Cholesky factorisation: when
# S + diag(w), w the diagonal lasso weights, is positive definite, every
# direction D >= 0 has the slope tr((S + diag(w)) D) + (the penalty off the
# diagonal) > 0; and when S is positive semidefinite (S + flat I positive
# definite) with a positive diagonal and every weight off the diagonal is
# positive, a direction has slope 0 only if D is diagonal, where the slope
# is sum(diag(S) * diag(D)) > 0. (Fusion adds only non-negative terms.) This
# spares the search for a falling direction in the usual cases, N < 2p
# included.
surely_bounded <- function(S, lambda1) {
  n <- nrow(S)
  # the diagonal weights are the first n positions of the paired vector
  diagonal <- if (length(lambda1) == 1) lambda1 else lambda1[seq_len(n)]
  if (all(diagonal > 0) && positive_definite(S, diagonal)) return(TRUE)
  variance <- matrix_diagonal(S)
  flat <- 100 * n * .Machine$double.eps * max(1, max(abs(variance)))
  off <- if (length(lambda1) == 1) lambda1 else lambda1[-seq_len(n)]
  all(off > 0) && all(variance > flat) && positive_definite(S, flat)
}

# log det(S + diag(d)) (d one number or one per row), NA when S + diag(d) is
# not numerically positive definite: the Cholesky factorisation of the
# Newton solver, in native code, on a copy of S.
log_det_plus <- function(S, d = 0) .Call(`_quenmora_log_det`, S, as.double(d))

positive_definite <- function(S, d) !is.na(log_det_plus(S, d))

unbounded_message <- function(cause) {
  paste(sprintf(paste(
    "The estimate does not exist: `S` is %s, and along one of its directions",
    "the weights in `lambda1` and `lambda2` are too small to bound the likelihood."), cause),
    if (cause == "indefinite")
      "A covariance matrix must be positive semi-definite; check how `S` was computed." else
      "Typically there are fewer observations than variables; use larger weights in `lambda1`.")
}

# One of `choices`; the whole vector (a formal's default) means its first.
check_choice <- function(x, choices, arg, call) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% choices)
    abort_argument(arg, sprintf("one of %s", paste0("\"", choices, "\"", collapse = ", ")),
                   describe(x), call)
  x
}

# A lasso weight matrix in the paired order of the variables. With dimnames
# the rows and columns are matched to the variables by name (names that are
# not the variables' are refused); without, they are taken in the order the
# variables were given and moved with them (`order`).
weights_in_paired_order <- function(W, names, order, call) {
  n <- length(order)
  if (!is.matrix(W) || nrow(W) != n || ncol(W) != n || length(W) != n * n) return(W)
  given <- dimnames(W)
  if (is.null(given)) given <- list(NULL, NULL)
  if (is.null(names) || (is.null(given[[1]]) && is.null(given[[2]])))
    return(W[order, order, drop = FALSE])
  index <- lapply(given, function(labels) {
    if (is.null(labels)) return(order)
    unknown <- setdiff(labels, names)
    if (length(unknown) > 0 || anyDuplicated(labels) || length(setdiff(names, labels)) > 0)
      abort_argument("lambda1", "a matrix whose dimnames, when given, are the names of the variables",
                     if (length(unknown) > 0) sprintf("a matrix with the unknown name \"%s\"",
                                                      unknown[1]) else
                       "a matrix whose dimnames repeat or leave out a variable", call)
    match(names, labels)
  })
  W[index[[1]], index[[2]], drop = FALSE]
}

# The label of each restricted pair of `type`, in the order of a `lambda2`
# vector: the name of its first cell's variable for a vertex pair, and
# "<row>~<column>" (the variables of its first cell) for an inside or
# across pair.
fusion_pair_labels <- function(names, p, type) {
  pairs <- restricted_pairs(p, type, 0)
  ifelse(pairs$class == "vertex", names[pairs$row1],
         paste(names[pairs$row1], names[pairs$col1], sep = "~"))
}

# A named `lambda2` vector in the order of the restricted pairs, matched by
# name; the names must be the labels of fusion_pair_labels() of the
# variables' names `variables`. (The argument is not called `names`: the
# call names() would then evaluate it, the names of S, even for an unnamed
# `lambda2`.)
fusion_weights_by_name <- function(lambda2, variables, p, type, call) {
  given <- names(lambda2)
  if (is.null(given) || length(lambda2) == 1 || !is.atomic(lambda2) ||
      length(lambda2) != count_differences(p, type))
    return(lambda2)
  if (is.null(variables))
    abort_argument("lambda2", "a vector without names when the variables have none",
                   "a named vector", call)
  labels <- fusion_pair_labels(variables, p, type)
  unknown <- setdiff(given, labels)
  if (length(unknown) > 0 || anyDuplicated(given))
    abort_argument("lambda2", sprintf(paste(
      "a vector whose names, when given, label the restricted pairs (\"%s\" for a vertex",
      "pair, \"%s\" for the pair whose first entry is that row and column)"),
      variables[1], paste(variables[1], variables[2], sep = "~")),
      if (length(unknown) > 0) sprintf("a vector with the unknown name \"%s\"", unknown[1]) else
        "a vector with a repeated name", call)
  unname(lambda2[match(labels, given)])
}

# Sizes of text, points and lines far outside this range draw nothing
# useful, and a huge one can stall the graphics device.
graphics_range <- c(0.01, 100)

check_graphical <- function(x, arg, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x < graphics_range[1] ||
      x > graphics_range[2])
    abort_argument(arg, sprintf("a number between %g and %g", graphics_range[1],
                                graphics_range[2]), describe(x), call)
  as.double(x)
}

# The size arguments among the graphical parameters of `...`.
check_graphical_dots <- function(dots, call) {
  sizes <- names(dots)[grepl("^(cex|lwd|pt\\.cex|pt\\.lwd)", names(dots))]
  for (arg in sizes) {
    value <- dots[[arg]]
    if (!is_plain_number(value) || length(value) == 0 || !all(is.finite(value)) ||
        any(value < graphics_range[1] | value > graphics_range[2]))
      abort_argument(arg, sprintf("numbers between %g and %g", graphics_range[1],
                                  graphics_range[2]), describe(value), call)
  }
}

# The entries that `zero` holds at zero, as a symmetric logical matrix in
# paired order (FALSE on the diagonal), or NULL. `names` are the variables'
# names in paired order, `order` their positions as given. `zero` is in the
# order and names of the variables as given: a logical 2p x 2p matrix (matched by name
# when it has dimnames) or a two-column matrix of positions or names.
held_cells <- function(zero, names, order, call) {
  if (is.null(zero)) return(NULL)
  n <- length(order)
  expected <- sprintf(paste("`NULL`, a logical %d x %d matrix or a two-column matrix of the",
                            "positions or names of the variables of each entry"), n, n)
  if (!is.matrix(zero)) abort_argument("zero", expected, describe(zero), call)
  check_matrix_shape(zero, "zero", call)
  if (is.logical(zero) && nrow(zero) == n && ncol(zero) == n) {
    if (anyNA(zero)) abort_argument("zero", expected, "a matrix with missing values", call)
    held <- zero | t(zero)
    if (!is.null(dimnames(held)) && !is.null(names)) {
      index <- match(names, rownames(held))
      if (anyNA(index) || anyDuplicated(rownames(held)))
        abort_argument("zero", "a logical matrix whose dimnames, when given, name the variables",
                       "other names", call)
      held <- held[index, index, drop = FALSE]
    } else {
      held <- held[order, order, drop = FALSE]
    }
    held <- unname(held)
  } else if (ncol(zero) == 2 && (is_plain_number(zero) || is.character(zero))) {
    paired <- if (is.character(zero)) {
      if (is.null(names))
        abort_argument("zero", "positions (numbers) when the variables have no names",
                       "names", call)
      # `names` are in paired order already
      found <- match(zero, names)
      if (anyNA(found))
        abort_argument("zero", "names of the variables",
                       sprintf("the unknown name \"%s\"", zero[is.na(found)][1]), call)
      found
    } else {
      if (anyNA(zero) || any(zero != round(zero)) || any(zero < 1) || any(zero > n))
        abort_argument("zero", sprintf("positions of variables, whole numbers from 1 to %d", n),
                       "other numbers", call)
      # positions among the variables as given, moved to the paired order
      match(as.integer(zero), order)
    }
    paired <- matrix(paired, ncol = 2)
    held <- matrix(FALSE, n, n)
    held[paired] <- TRUE
    held[paired[, 2:1, drop = FALSE]] <- TRUE
  } else {
    abort_argument("zero", expected, describe(zero), call)
  }
  if (any(diag(held)))
    abort_argument("zero", "entries off the diagonal (a variance is never zero)",
                   sprintf("the diagonal entry of variable %d", order[which(diag(held))[1]]),
                   call)
  dimnames(held) <- list(names, names)
  held
}

# The paired lasso weights with the entries `held` raised to the weight at
# which the optimum has them at zero (see ?quenmora, "Entries held at zero").
weights_holding_zero <- function(lambda1, held, S, lambda2) {
  n <- nrow(S)
  W <- weight_matrix(lambda1, n)
  W[held] <- removing_weight(S, W, max(lambda2))
  paired_vector(W)
}
