# Preprocessing of the input of quenmora() and quenmora_path(): the
# covariance of the data (with the chosen handling of missing values), the
# pairing of the variables (by position or by name) and standardising.
#
# Everything returns the problem in the paired order the solver expects:
# the first group in columns 1..p, the second in p+1..2p, variable k paired
# with p + k.

# The prepared problem of a call: `S` (paired order, standardised as asked),
# `nobs`, and `preprocessing`, the record kept in fits and paths (see
# ?quenmora, section "Data preparation"). `data`, when given, is also kept in
# paired order (rows with missing values removed for "complete") so that
# subsamples and folds can be prepared the same way.
prepare_input <- function(S, data, standardize, pairs, na_action, call, S_missing,
                          cor = "pearson") {
  na_action <- check_na_action(na_action, call)
  cor <- check_cor(cor, call)
  if (!is.null(data)) {
    if (!S_missing)
      abort_argument("S", "missing when `data` is given", "a value as well", call)
    data <- numeric_data(rank_ready_data(data, cor, call), call)
    check_rank_missing(cor, na_action, call)
    check_polychoric_data(data, cor, call)
    warn_if_covariance_as_data(data, call)
    order <- pairing_order(colnames(data), ncol(data), pairs, "data", call)
    data <- data[, order, drop = FALSE]
    standardize <- check_standardize(standardize, "pair", call)
    n_rows <- nrow(data)
    data <- handle_missing(data, na_action, call)
    covariance <- data_covariance(data, na_action, standardize, call, cor)
    nobs <- covariance$nobs
    repaired <- covariance$repaired
    latent_share <- covariance$latent_share
    n_dropped <- n_rows - nrow(data)
  } else {
    if (S_missing)
      stop(structure(class = c("quenmora_error_argument", "error", "condition"),
                     list(message = "Give either `S` or `data`.", call = call)))
    check_not_data_matrix(S, call)
    if (cor != "pearson")
      abort_argument("cor", "\"pearson\" when `S` is given (rank-based input needs `data`)",
                     describe(cor), call)
    repaired <- FALSE
    latent_share <- NULL
    S <- check_covariance(S, call)
    order <- pairing_order(dimnames(S)[[1L]], nrow(S), pairs, "S", call)
    # variables already in paired order (always so without `pairs`) keep S
    # itself, unless it carries attributes beyond its dimensions and names
    # (which the copy drops)
    if ((!is.null(pairs) && !identical(order, seq_len(nrow(S)))) || length(attributes(S)) > 2)
      S <- S[order, order, drop = FALSE]
    standardize <- check_standardize(standardize, "none", call)
    if (standardize == "pair") warn_if_pair_units_differ(S, call)
    covariance <- standardize_covariance(S, standardize)
    nobs <- NA_integer_
    n_dropped <- 0L
  }
  names <- dimnames(covariance$S)[[1L]]
  p <- nrow(covariance$S) / 2
  # (the table of pairs is the data frame data.frame() would build, without
  # its checks: it is the largest part of preparing a small named S)
  preprocessing <- list(
    standardize = standardize, sd = covariance$scale, na_action = na_action,
    n_dropped = as.integer(n_dropped), cor = cor, repaired = repaired,
    pairs = if (is.null(names)) NULL else
      plain_data_frame(first = names[seq_len(p)], second = names[p + seq_len(p)])
  )
  # polychoric input: what each item's categories keep of its latent variable
  if (!is.null(latent_share)) preprocessing$latent_share <- latent_share
  list(S = covariance$S, nobs = nobs, data = data, order = order,
       preprocessing = preprocessing)
}

# The covariance of the rows of `data` (paired order), standardised as asked:
# `S`, `scale` (the standardising scale of each variable, in the units of
# the data) and `nobs`. The covariance is computed from columns divided by a
# power of two each (exact), which brings every column's largest value near
# 1: data in tiny or huge units (1e-200, 1e200) give the same standardised
# covariance, bit for bit, as data near 1, where the plain covariance would
# underflow to zero or overflow. For `standardize = "pair"` the matrix is
# then put in one power of two per pair (that of the pair's larger column),
# since the pair's scale compares the variances of its two members. Without
# standardising the covariance must itself fit in double precision, or
# `data` is refused.
data_covariance <- function(data, na_action, standardize, call = NULL, cor = "pearson") {
  # rank-based input (`cor`) is a correlation matrix already, on no unit
  pearson <- cor == "pearson"
  column <- if (pearson) column_exponents(data) else rep(0, ncol(data))
  S <- input_covariance(if (pearson) sweep(data, 2, 2^-column, "*") else data, cor,
                        na_action, call)
  nobs <- attr(S, "nobs")
  repaired <- isTRUE(attr(S, "repaired"))
  latent_share <- attr(S, "latent_share")
  attr(S, "nobs") <- NULL
  attr(S, "repaired") <- NULL
  attr(S, "latent_share") <- NULL
  S <- check_covariance(S, call, from_data = TRUE)
  exponent <- column
  if (standardize == "pair") {
    exponent <- pair_exponents(column)
    S <- scale_matrix(S, column - exponent)
    warn_if_pair_units_differ(S, call)
  }
  scaled <- standardize_covariance(S, standardize)
  if (standardize == "none") {
    S <- scale_matrix(S, exponent)
    lost <- diag(scaled$S) > 0 & abs(diag(S)) < .Machine$double.xmin
    if (!all(is.finite(S)) || any(lost))
      abort_argument("data", paste(
        "on a scale whose sample covariance fits in double precision with",
        "`standardize = \"none\"` (standardising, the default, works on any scale)"),
        sprintf("values whose covariance %s in %d entries",
                if (any(lost)) "underflows" else "overflows",
                if (any(lost)) sum(lost) else sum(!is.finite(S))), call)
    scaled$S <- S
  } else {
    scaled$scale <- unname(scaled$scale * 2^exponent)
  }
  scaled$nobs <- nobs
  scaled$repaired <- repaired
  scaled$latent_share <- latent_share
  scaled
}

# The power of two (exponent) of the largest absolute value of each column,
# 0 for a column of zeros (or of missing values).
column_exponents <- function(data) {
  size <- apply(abs(data), 2, max, na.rm = TRUE)
  exponent <- floor(log2(size))
  exponent[!is.finite(exponent)] <- 0
  exponent
}

# The exponent of each pair: the larger of its two columns' exponents.
pair_exponents <- function(column) {
  p <- length(column) / 2
  k <- seq_len(p)
  pair <- pmax(column[k], column[p + k])
  c(pair, pair)
}

# The reverse slip: a covariance matrix given as `data` would be taken for
# 2p observations. A square symmetric matrix with a non-negative diagonal is
# almost never a sample of observations.
warn_if_covariance_as_data <- function(data, call) {
  if (nrow(data) != ncol(data) || anyNA(data) || any(diag(data) < 0) ||
      !isSymmetric(unname(data)))
    return(invisible(FALSE))
  message <- paste(
    "`data` is a square symmetric matrix, which looks like a covariance matrix:",
    "`data` must hold observations (one row each), and a covariance matrix goes in",
    "`S` (with `nobs` for a path). The rows are used as observations.")
  warn_classed("quenmora_warning_covariance_as_data", message, call)
  invisible(TRUE)
}

# A data matrix given as `S` is the most common slip: say so.
check_not_data_matrix <- function(S, call) {
  if ((is.matrix(S) || is.data.frame(S)) && length(dim(S)) == 2 && nrow(S) != ncol(S)) {
    message <- sprintf(paste(
      "`S` must be a square matrix of even dimension 2p, not %s: `S` is a covariance",
      "matrix, and N observations of 2p variables are data (did you mean `data = `?)."),
      describe(S))
    stop(structure(class = c("quenmora_error_argument", "error", "condition"),
                   list(message = message, call = call, argument = "S")))
  }
}

# The numeric matrix of `data`: a numeric matrix or a data frame of numeric
# columns, an even number of columns, at least two rows.
numeric_data <- function(data, call) {
  if (is.data.frame(data)) {
    numeric_columns <- vapply(data, function(column) is.numeric(column) && !is.object(column),
                              logical(1))
    if (!all(numeric_columns))
      abort_argument("data", "a numeric matrix or a data frame of numeric columns",
                     sprintf("a data frame with non-numeric column `%s`",
                             names(data)[!numeric_columns][1]), call)
    data <- as.matrix(data)
  }
  if (!is.matrix(data) || !(is.double(data) || is.integer(data)))
    abort_argument("data", "a numeric matrix or a data frame of numeric columns",
                   describe(data), call)
  check_matrix_shape(data, "data", call)
  warn_if_identifier(data, call)
  if (ncol(data) == 0 || ncol(data) %% 2 != 0) {
    suggested <- name_pairing(colnames(data))
    given <- describe(data)
    if (!is.null(suggested) && length(suggested$left_over) > 0)
      given <- sprintf("%s, in which %s %s no partner by the names", given,
                       paste0("`", suggested$left_over, "`", collapse = ", "),
                       if (length(suggested$left_over) == 1) "has" else "have")
    abort_argument("data", "a matrix with an even number 2p of columns", given, call)
  }
  if (nrow(data) < 2)
    abort_argument("data", "a matrix with at least 2 rows (observations)",
                   describe(data), call)
  infinite <- is.infinite(data)
  if (any(infinite))
    abort_argument("data", "free of infinite values",
                   sprintf("a matrix with %d infinite entries", sum(infinite)), call)
  storage.mode(data) <- "double"
  data
}

check_na_action <- function(na_action, call) {
  choices <- c("fail", "complete", "pairwise")
  # the default (the whole vector) means its first
  if (identical(na_action, choices)) return("fail")
  if (!is.character(na_action) || length(na_action) == 0 || anyNA(na_action) ||
      !na_action[1] %in% choices || (length(na_action) > 1 && !identical(na_action, choices)))
    abort_argument("na_action", "one of \"fail\", \"complete\" or \"pairwise\"",
                   describe(na_action), call)
  na_action[1]
}

check_standardize <- function(standardize, default, call) {
  if (is.null(standardize)) return(default)
  choices <- c("pair", "variable", "none")
  if (!is.character(standardize) || length(standardize) != 1 || is.na(standardize) ||
      !standardize %in% choices)
    abort_argument("standardize", "`NULL` or one of \"pair\", \"variable\" or \"none\"",
                   describe(standardize), call)
  standardize
}

# Missing values: refused ("fail"), rows with any removed ("complete"), or
# kept for the pairwise covariance ("pairwise").
handle_missing <- function(data, na_action, call) {
  missing <- is.na(data)
  if (!any(missing)) return(data)
  if (na_action == "fail")
    abort_argument("data", paste(
      "free of missing and infinite values (for missing values, `na_action = \"complete\"`",
      "drops incomplete rows and `na_action = \"pairwise\"` uses the pairwise covariance)"),
      sprintf("a matrix with %d missing %s", sum(missing),
              if (sum(missing) == 1) "entry" else "entries"), call)
  if (na_action == "complete") {
    keep <- rowSums(missing) == 0
    if (sum(keep) < 2)
      abort_argument("data", "a matrix with at least 2 complete rows for `na_action = \"complete\"`",
                     sprintf("a matrix with %d complete rows", sum(keep)), call)
    return(data[keep, , drop = FALSE])
  }
  counts <- crossprod(!missing)
  if (min(counts) < 2)
    abort_argument("data", paste(
      "a matrix in which every two columns are observed together in at least 2 rows",
      "for `na_action = \"pairwise\"`"),
      sprintf("a matrix with a pair of columns observed together in %d rows", min(counts)),
      call)
  data
}

# The sample covariance of the rows of `data`, with divisor N, and its sample
# size as attribute "nobs". With missing values ("pairwise") see
# pairwise_covariance(); "nobs" is then the smallest number of rows behind
# an entry.
covariance_of_data <- function(data, na_action = "fail", call = NULL) {
  observed <- !is.na(data)
  if (all(observed)) {
    centred <- sweep(data, 2, colMeans(data))
    # A constant column has variance exactly 0 (its computed mean may be off
    # in the last bit).
    centred[, apply(data, 2, function(column) all(column == column[1]))] <- 0
    S <- crossprod(centred) / nrow(data)
    nobs <- nrow(data)
  } else {
    S <- pairwise_covariance(data, observed)
    nobs <- as.integer(min(crossprod(observed)))
  }
  S <- (S + t(S)) / 2
  dimnames(S) <- list(colnames(data), colnames(data))
  attr(S, "nobs") <- as.integer(nobs)
  S
}

# The pairwise covariance of the columns of `data` (`observed` marks the
# values present), repaired on the correlation scale. Entry (i, j) is the
# covariance of the rows where both variables are observed, with divisor
# their number; the diagonal is the variance of each variable's observed
# values. Such a matrix need not be positive semidefinite. When it is not,
# it is replaced by the nearest positive semidefinite matrix in the
# Frobenius norm of the correlation scale: the matrix of correlations
# (entry (i, j) divided by the standard deviations of i and j) loses its
# negative eigenvalues, and is multiplied back by the standard deviations.
# Unlike the projection of the covariance itself, this repair does not
# depend on the units of the variables, so the standardised problem (and
# the graph) are the same in any units. Each column is first divided by a
# power of two that brings its largest value near 1 (exact), so that
# columns on scales from 1e-150 to 1e150 neither overflow nor underflow; a
# column that is constant where observed has a zero row and column.
pairwise_covariance <- function(data, observed) {
  n <- ncol(data)
  exponent <- column_exponents(data)
  data <- sweep(data, 2, 2^-exponent, "*")
  S <- matrix(0, n, n)
  for (i in seq_len(n)) {
    for (j in i:n) {
      rows <- observed[, i] & observed[, j]
      x <- data[rows, i]
      y <- data[rows, j]
      S[i, j] <- S[j, i] <- sum((x - mean(x)) * (y - mean(y))) / sum(rows)
    }
  }
  constant <- vapply(seq_len(n), function(k) {
    column <- data[observed[, k], k]
    all(column == column[1])
  }, NA)
  S[constant, ] <- 0
  S[, constant] <- 0
  sd <- sqrt(diag(S))
  sd[!(sd > 0)] <- 1
  R <- S / outer(sd, sd)
  diag(R)[!constant] <- 1
  repaired <- nearest_semidefinite(R)
  if (!identical(repaired, R)) S <- repaired * outer(sd, sd)
  scale_matrix(S, exponent)
}

# The positive semidefinite matrix nearest to the symmetric S in the
# Frobenius norm: its eigendecomposition with the negative eigenvalues set to
# zero (S itself when none is negative).
nearest_semidefinite <- function(S) {
  e <- eigen((S + t(S)) / 2, symmetric = TRUE)
  if (min(e$values) >= 0) return(S)
  e$vectors %*% (pmax(e$values, 0) * t(e$vectors))
}

# The column order that puts the variables in paired order: `pairs` NULL
# keeps the positions; two character vectors (a list) name the first and the
# second member of each pair; a character vector of two suffixes marks the
# groups, a variable of the first group `<stem><suffix1>` being paired with
# `<stem><suffix2>`.
pairing_order <- function(names, n, pairs, what, call) {
  # unnamed variables without `pairs` (the usual S) have nothing to check
  if (is.null(names) && is.null(pairs)) return(seq_len(n))
  check_variable_names(names, what, call)
  if (is.null(pairs)) {
    check_positional_pairing(names, what, call)
    return(seq_len(n))
  }
  expected <- paste("`NULL`, a list of two character vectors (the first and the second",
                    "member of each pair) or a character vector of two suffixes")
  if (is.null(names))
    abort_argument("pairs", sprintf("`NULL` when `%s` has no %s names", what,
                                    if (what == "data") "column" else "row"),
                   describe(pairs), call)
  if (is.list(pairs) && !is.data.frame(pairs) || is.data.frame(pairs)) {
    if (length(pairs) != 2 || !all(vapply(pairs, is.character, logical(1))) ||
        length(pairs[[1]]) != length(pairs[[2]]))
      abort_argument("pairs", expected, describe(pairs), call)
    first <- pairs[[1]]
    second <- pairs[[2]]
  } else if (is.character(pairs) && length(pairs) == 2 && !anyNA(pairs) &&
             all(nzchar(pairs)) && pairs[1] != pairs[2]) {
    in_first <- endsWith(names, pairs[1])
    in_second <- endsWith(names, pairs[2])
    both <- names[in_first & in_second]
    if (length(both) > 0)
      abort_argument("pairs", sprintf("suffixes that mark each variable once (\"%s\" has both)",
                                      both[1]), describe(pairs), call)
    neither <- names[!in_first & !in_second]
    if (length(neither) > 0)
      abort_argument("pairs", sprintf("suffixes that mark every variable (\"%s\" has neither)",
                                      neither[1]), describe(pairs), call)
    first <- names[in_first]
    stems <- substr(first, 1, nchar(first) - nchar(pairs[1]))
    second <- paste0(stems, pairs[2])
  } else {
    abort_argument("pairs", expected, describe(pairs), call)
  }
  given <- c(first, second)
  unknown <- setdiff(given, names)
  if (length(unknown) > 0)
    abort_argument("pairs", sprintf("names of variables of `%s`", what),
                   sprintf("the unknown name \"%s\"", unknown[1]), call)
  if (anyDuplicated(given))
    abort_argument("pairs", "pairs in which every variable appears once",
                   sprintf("\"%s\" twice", given[anyDuplicated(given)]), call)
  left_out <- setdiff(names, given)
  if (length(left_out) > 0)
    abort_argument("pairs", "pairs that hold every variable",
                   sprintf("pairs without \"%s\"", left_out[1]), call)
  match(given, names)
}

# One scale per pair suits two members measured in the same units. Members
# whose variances are 10^4 or more apart (standard deviations 100 times) are
# almost surely not, and the fits are then both poorly scaled and unlikely
# to fuse anything: the warning points to per-variable standardising.
warn_if_pair_units_differ <- function(S, call) {
  p <- nrow(S) / 2
  variance <- diag(S)
  ratio <- variance[seq_len(p)] / variance[p + seq_len(p)]
  apart <- which(is.finite(ratio) & ratio > 0 & pmax(ratio, 1 / ratio) >= 1e4)
  if (length(apart) == 0) return(invisible())
  k <- apart[which.max(pmax(ratio, 1 / ratio)[apart])]
  label <- if (is.null(rownames(S))) sprintf("%d and %d", k, p + k) else
    sprintf("\"%s\" and \"%s\"", rownames(S)[k], rownames(S)[p + k])
  warn_classed("quenmora_warning_scale", sprintf(paste(
    "The members of %d pair%s have variances at least 10^4 times apart (the most: %s,",
    "%.3g times). `standardize = \"pair\"` gives both members of a pair one scale, which",
    "suits members measured in the same units; for members in different units use",
    "`standardize = \"variable\"`."), length(apart), if (length(apart) == 1) "" else "s",
    label, max(pmax(ratio, 1 / ratio)[apart])), call)
}

# Standardised covariance and the scale of each variable: "pair" divides
# both members of pair k by the square root of their mean variance, so that
# paired entries keep their ratio; "variable" divides each variable by its
# own standard deviation (S becomes the correlation matrix); "none" keeps S.
# A variable (or a pair) without variance keeps scale 1.
standardize_covariance <- function(S, standardize) {
  n <- nrow(S)
  if (standardize == "none") return(list(S = S, scale = rep(1, n)))
  variance <- diag(S)
  scale <- switch(standardize,
    variable = sqrt(variance),
    pair = {
      p <- n / 2
      common <- sqrt((variance[seq_len(p)] + variance[p + seq_len(p)]) / 2)
      c(common, common)
    })
  scale[!is.finite(scale) | scale <= 0] <- 1
  scale <- unname(scale)
  names <- dimnames(S)
  S <- S / outer(scale, scale)
  S <- (S + t(S)) / 2
  if (standardize == "variable") diag(S)[diag(S) > 0] <- 1
  dimnames(S) <- names
  list(S = S, scale = scale)
}

# lambda1 (a scalar or a paired vector, as checked) with a zero weight on the
# diagonal entries when `penalize` is FALSE. The first 2p positions of the
# paired vector are the diagonal.
unpenalised_diagonal <- function(lambda1, p, penalize) {
  if (penalize) return(lambda1)
  n <- 2 * p
  if (length(lambda1) == 1) {
    if (lambda1 == 0) return(lambda1)
    lambda1 <- rep(lambda1, p * (2 * p + 1))
  }
  lambda1[seq_len(n)] <- 0
  lambda1
}

# Variable names label the estimate, its edges and its graph: when given,
# every variable has one, and no two share it.
check_variable_names <- function(names, what, call) {
  if (is.null(names)) return(invisible())
  if (anyNA(names))
    abort_argument(what, "free of missing (`NA`) variable names",
                   sprintf("a missing name for variable %d", which(is.na(names))[1]), call)
  named <- names[nzchar(names)]
  if (anyDuplicated(named))
    abort_argument(what, "free of duplicated variable names",
                   sprintf("names with the duplicate \"%s\"", named[anyDuplicated(named)]),
                   call)
}

# Without `pairs` variable k is paired with p + k. When the names show
# another pairing (a shared stem with two suffixes or two prefixes), or
# variables that belong to no pair of the names (an identifier, say), the
# positions would pair the wrong variables without a word: refuse, and say
# what the names suggest.
check_positional_pairing <- function(names, what, call) {
  if (is.null(names)) return(invisible())
  suggested <- remembered_name_pairing(names)
  if (is.null(suggested)) return(invisible())
  if (length(suggested$left_over) > 0)
    abort_argument(what, sprintf(paste(
      "made only of paired variables (the names pair %d variables by the %s \"%s\" and",
      "\"%s\")"),
      2 * length(suggested$first), suggested$kind, suggested$tags[1], suggested$tags[2]),
      sprintf("%s %s, which %s no partner: remove them, or give `pairs`",
              if (length(suggested$left_over) == 1) "the variable" else "the variables",
              paste0("`", suggested$left_over, "`", collapse = ", "),
              if (length(suggested$left_over) == 1) "has" else "have"), call)
  if (suggested$positional) return(invisible())
  n <- length(names)
  p <- n / 2
  partner <- stats::setNames(c(suggested$second, suggested$first),
                             c(suggested$first, suggested$second))
  by_position <- names[c(p + seq_len(p), seq_len(p))]
  differ <- which(partner[names] != by_position)
  if (length(differ) == 0) return(invisible())
  k <- differ[1]
  hint <- if (suggested$kind == "suffixes")
    sprintf("`pairs = c(\"%s\", \"%s\")`", suggested$tags[1], suggested$tags[2]) else
      "`pairs` as a list of the first and the second members"
  abort_argument("pairs", sprintf(paste(
    "given when the names of `%s` suggest another pairing than by position: the %s",
    "\"%s\" and \"%s\" pair `%s` with `%s`, the positions pair it with `%s`. Give %s to",
    "pair by the names"), what, suggested$kind, suggested$tags[1], suggested$tags[2],
    names[k], partner[[names[k]]], by_position[k], hint), "`NULL`", call)
}

# name_pairing() of the names seen last: the fits of a path, its subsamples
# and folds pass the same names again and again.
pairing_memory <- new.env(parent = emptyenv())

remembered_name_pairing <- function(names) {
  key <- paste(names, collapse = "\r")
  if (!identical(pairing_memory$key, key)) {
    pairing_memory$value <- name_pairing(names)
    pairing_memory$key <- key
  }
  pairing_memory$value
}

# The pairing the names suggest: two tags (suffixes, or else prefixes) that
# split the names into stems found with both. The candidate tags come from
# comparing the first few names with every other name; the pair of tags
# that pairs the most variables (at least two pairs, and more variables than
# it leaves over) wins. NULL when no such tags exist. A list with `first`,
# `second` (the paired names), `tags`, `kind` ("suffixes" or "prefixes") and
# `left_over` (the names outside the pairs).
name_pairing <- function(names) {
  n <- length(names)
  if (n < 4 || anyNA(names) || !all(nzchar(names)) || anyDuplicated(names)) return(NULL)
  best <- NULL
  for (kind in c("suffixes", "prefixes")) {
    flip <- if (kind == "prefixes") reverse_strings else identity
    reversed <- flip(names)
    for (tags in tag_candidates(reversed)) {
      found <- pair_by_suffixes(reversed, tags)
      if (is.null(found)) next
      found <- list(first = flip(found$first), second = flip(found$second), tags = flip(tags),
                    kind = kind)
      found$positional <- agrees_with_positions(found, names)
      better <- is.null(best) || length(found$first) > length(best$first) ||
        (length(found$first) == length(best$first) && found$positional && !best$positional)
      if (better) best <- found
    }
  }
  if (is.null(best) || length(best$first) < 2 || 2 * length(best$first) <= n / 2) return(NULL)
  best$left_over <- setdiff(names, c(best$first, best$second))
  best
}

# Whether a pairing of the names pairs variable k with p + k.
agrees_with_positions <- function(pairing, names) {
  n <- length(names)
  if (n %% 2 != 0 || 2 * length(pairing$first) != n) return(FALSE)
  p <- n / 2
  at <- match(pairing$first, names)
  partner <- match(pairing$second, names)
  all(abs(at - partner) == p)
}

reverse_strings <- function(x) {
  vapply(strsplit(x, NULL), function(chars) paste(rev(chars), collapse = ""), "")
}

# Candidate pairs of suffixes: for each of the first twenty names (the
# references) and every other name, the parts after their common start, cut
# back to the last separator (".", "_", "-", " ") of the common start when
# it has one, so that "calm_t1" and "calm_t2" give "_t1" and "_t2". Tags
# that mark a pairing come from most references (each finds its partner);
# only those found from at least a quarter of them (and two) are kept, which
# leaves out the chance tags of numbered names ("V1" and "V2" give "1", "2").
tag_candidates <- function(names) {
  references <- names[seq_len(min(20, length(names)))]
  first <- second <- character()
  for (reference in references) {
    others <- setdiff(names, reference)
    chars <- strsplit(reference, NULL)[[1]]
    common <- integer(length(others))
    alive <- rep(TRUE, length(others))
    for (k in seq_along(chars)) {
      alive <- alive & substr(others, k, k) == chars[k]
      if (!any(alive)) break
      common[alive] <- k
    }
    # the last separator within the first k characters, 0 if none
    last_separator <- cummax(ifelse(grepl("[._ -]", chars), seq_along(chars), 0L))
    shared <- common > 0
    if (!any(shared)) next
    cut <- common[shared]
    at <- last_separator[cut]
    cut <- ifelse(at > 0, at - 1L, cut)
    tags_one <- substring(reference, cut + 1)
    tags_two <- substring(others[shared], cut + 1)
    useful <- nzchar(tags_one) & nzchar(tags_two)
    tags_one <- tags_one[useful]
    tags_two <- tags_two[useful]
    once <- !duplicated(paste(tags_one, tags_two, sep = "\r"))
    first <- c(first, tags_one[once])
    second <- c(second, tags_two[once])
  }
  if (length(first) == 0) return(list())
  key <- ifelse(first < second, paste(first, second, sep = "\r"), paste(second, first, sep = "\r"))
  counts <- table(key)
  keep <- !duplicated(key) & key %in% names(counts)[counts >= max(2, ceiling(length(references) / 4))]
  Map(c, first[keep], second[keep], USE.NAMES = FALSE)
}

# The pairs that two suffixes make: names `<stem><tags[1]>` and
# `<stem><tags[2]>` with the same stem. NULL when a name carries both tags.
pair_by_suffixes <- function(names, tags) {
  one <- endsWith(names, tags[1])
  two <- endsWith(names, tags[2])
  if (sum(one) < 2 || sum(two) < 2 || any(one & two)) return(NULL)
  stems_one <- substr(names[one], 1, nchar(names[one]) - nchar(tags[1]))
  stems_two <- substr(names[two], 1, nchar(names[two]) - nchar(tags[2]))
  shared <- stems_one %in% stems_two
  if (sum(shared) < 2) return(NULL)
  list(first = names[one][shared], second = paste0(stems_one[shared], tags[2]))
}

# A column holding the numbers of the rows in some order (an identifier left
# in the data, say) is no variable of the model. Warn, naming it, unless
# every column looks so (data given as ranks).
warn_if_identifier <- function(data, call) {
  if (nrow(data) < 10) return(invisible())
  looks <- apply(data, 2, function(column) {
    !anyNA(column) && all(column == round(column)) && !anyDuplicated(column) &&
      max(column) - min(column) == length(column) - 1
  })
  if (!any(looks) || all(looks)) return(invisible())
  label <- if (is.null(colnames(data))) as.character(which(looks)) else colnames(data)[looks]
  warn_classed("quenmora_warning_identifier", sprintf(paste(
    "`data` column%s %s hold%s the numbers of the rows, like an identifier, not a",
    "measurement; it is used as a variable. Remove identifiers from `data`."),
    if (sum(looks) == 1) "" else "s", paste0("`", label, "`", collapse = ", "),
    if (sum(looks) == 1) "s" else ""), call)
}
