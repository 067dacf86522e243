# Rank-based input: the covariance handed to the solver when `cor` is
# "spearman", "kendall", "npn" or "polychoric" (see ?quenmora, section
# "Rank-based input"). Each estimates the correlation matrix of a latent
# Gaussian vector whose margins have been transformed by unknown increasing
# functions (for "polychoric", cut at thresholds into categories):
#   "npn"         the Pearson covariance of normal scores, qnorm of the
#                 truncated empirical distribution function of each column;
#   "spearman"    2 sin(pi r / 6), r Spearman's rank correlation (mid-ranks);
#   "kendall"     sin(pi tau / 2), tau Kendall's tau-b (Knight's algorithm in
#                 the package's routine);
#   "polychoric"  the polychoric correlations of the items (tetrachoric for
#                 two categories), computed by the lavaan package (two-step:
#                 thresholds from each item's margin, then the correlation
#                 of each pair by maximum likelihood).
# The bridged and the polychoric estimates need not be positive
# semidefinite; they are then replaced by the matrix with the same
# eigenvectors, eigenvalues clipped at `eigen_floor`, rescaled to a unit
# diagonal.

cor_choices <- c("pearson", "spearman", "kendall", "npn", "polychoric")

# Smallest eigenvalue kept when a bridged rank correlation matrix is repaired.
eigen_floor <- 1e-3

check_cor <- function(cor, call) check_choice(cor, cor_choices, "cor", call)

rank_based <- function(preprocessing) {
  !is.null(preprocessing$cor) && preprocessing$cor != "pearson"
}

# Ordered factors become their integer codes with rank-based input; without
# it they are refused with a pointer to `cor`. Other columns are left to
# numeric_data().
rank_ready_data <- function(data, cor, call) {
  if (!is.data.frame(data)) return(data)
  ordered <- vapply(data, is.ordered, logical(1))
  if (!any(ordered)) return(data)
  if (cor == "pearson")
    abort_argument("data", paste(
      "numeric for the Pearson covariance (ordered factors such as Likert items are",
      "used through their ranks with `cor = \"spearman\"`, `\"kendall\"` or `\"npn\"`,",
      "or as categories of latent Gaussian variables with `cor = \"polychoric\"`)"),
      sprintf("a data frame with the ordered factor column `%s`", names(data)[ordered][1]),
      call)
  data[ordered] <- lapply(data[ordered], as.integer)
  data
}

check_rank_missing <- function(cor, na_action, call) {
  if (cor %in% c("spearman", "kendall") && na_action == "pairwise")
    abort_argument("na_action", sprintf(paste(
      "\"fail\" or \"complete\" with `cor = \"%s\"` (the rank correlations are computed",
      "on complete rows; \"pairwise\" is available with `cor = \"npn\"` and",
      "`cor = \"pearson\"`)"), cor), describe(na_action), call)
}

# The covariance matrix of `data` (paired order, missing values as
# `na_action` left them) for the chosen input, with its sample size as
# attribute "nobs" and, for the bridged rank correlations, whether the
# eigenvalue repair was needed as attribute "repaired".
input_covariance <- function(data, cor, na_action, call = NULL) {
  if (cor == "pearson") return(covariance_of_data(data, na_action, call))
  if (cor == "npn") return(covariance_of_data(normal_scores(data), na_action, call))
  if (cor == "polychoric") return(polychoric_covariance(data))
  constant <- apply(data, 2, function(column) all(column == column[1]))
  R <- if (cor == "spearman") {
    2 * sin(pi / 6 * spearman_matrix(data))
  } else {
    sin(pi / 2 * kendall_matrix(data))
  }
  R[constant, ] <- 0
  R[, constant] <- 0
  diag(R) <- as.numeric(!constant)
  repaired <- unit_diagonal_semidefinite(R)
  S <- repaired$R
  dimnames(S) <- list(colnames(data), colnames(data))
  attr(S, "nobs") <- nrow(data)
  attr(S, "repaired") <- repaired$repaired
  S
}

# Spearman's rank correlation of every pair of columns: the Pearson
# correlation of their mid-ranks (ties share the mean of their ranks).
# Constant columns give 0.
spearman_matrix <- function(data) {
  ranks <- apply(data, 2, rank)
  centred <- sweep(ranks, 2, colMeans(ranks))
  norms <- sqrt(colSums(centred^2))
  norms[norms == 0] <- Inf
  crossprod(centred) / outer(norms, norms)
}

# Kendall's tau-b of every pair of columns, by the package's routine
# (O(N log N) per pair). Constant columns give 0.
kendall_matrix <- function(data) {
  .Call(`_quenmora_kendall`, data)
}

# A correlation matrix with an eigenvalue below zero (beyond rounding) replaced
# by the matrix of its eigenvalues
# clipped at `eigen_floor` and rescaled to a unit diagonal (zero diagonal
# entries, of constant variables, stay zero). `repaired` says whether it was
# needed.
unit_diagonal_semidefinite <- function(R) {
  R <- (R + t(R)) / 2
  e <- eigen(R, symmetric = TRUE)
  # eigenvalues below zero by rounding only (a duplicated column, say) need no repair
  if (min(e$values) >= -nrow(R) * .Machine$double.eps * max(abs(e$values), 1))
    return(list(R = R, repaired = FALSE))
  clipped <- e$vectors %*% (pmax(e$values, eigen_floor) * t(e$vectors))
  keep <- diag(R) > 0
  d <- rep(1, nrow(R))
  d[keep] <- 1 / sqrt(diag(clipped)[keep])
  clipped <- clipped * outer(d, d)
  clipped[!keep, ] <- 0
  clipped[, !keep] <- 0
  diag(clipped) <- as.numeric(keep)
  list(R = (clipped + t(clipped)) / 2, repaired = TRUE)
}

# The truncation level of the nonparanormal transform for n observations:
# 1 / (4 n^(1/4) sqrt(pi log n)).
npn_truncation <- function(n) 1 / (4 * n^0.25 * sqrt(pi * log(n)))

# Normal scores of the columns of `x` under the empirical distribution of the
# matching columns of `reference` (by default `x` itself): a value v of
# column k becomes qnorm(F(v)), F(v) = (#{ref < v} + (#{ref = v} + 1) / 2) / n
# truncated to [delta, 1 - delta], n the observed values of the reference
# column and delta = npn_truncation(n). For `reference = x` this is qnorm of
# rank / n with mid-ranks for ties, the usual nonparanormal transform. Missing
# values stay missing.
normal_scores <- function(x, reference = x) {
  out <- x
  for (k in seq_len(ncol(x))) {
    ref <- sort(reference[, k])
    n <- length(ref)
    observed <- !is.na(x[, k])
    v <- x[observed, k]
    below <- findInterval(v, ref, left.open = TRUE)
    at_most <- findInterval(v, ref)
    F <- (below + (at_most - below + 1) / 2) / n
    delta <- npn_truncation(n)
    out[observed, k] <- stats::qnorm(pmin(pmax(F, delta), 1 - delta))
  }
  out
}

# The prepared covariance of some rows `d` of a path's data with rank-based
# input (see prepared_rows()), with what is needed to put held-out rows on
# the same footing: the rows themselves (the reference distributions), and
# the means and scales of their normal scores. For "npn" the scales are
# those of the standardising; for the bridged rank and the polychoric
# correlations, whose matrix has a unit diagonal, the standard deviations of
# the normal scores.
rank_prepared_rows <- function(d, preprocessing) {
  S <- input_covariance(d, preprocessing$cor, preprocessing$na_action)
  attr(S, "nobs") <- NULL
  attr(S, "repaired") <- NULL
  attr(S, "latent_share") <- NULL
  scaled <- standardize_covariance(S, preprocessing$standardize)
  scores <- normal_scores(d)
  scaled$mean <- colMeans(scores, na.rm = TRUE)
  if (preprocessing$cor != "npn") {
    centred <- sweep(scores, 2, scaled$mean)
    spread <- sqrt(colMeans(centred^2, na.rm = TRUE))
    spread[!is.finite(spread) | spread <= 0] <- 1
    scaled$scale <- spread
  }
  scaled$reference <- d
  scaled
}

# Held-out rows on the scale of the prepared training rows: for rank-based
# input their normal scores under the training rows' distributions, then
# (always) centred by the training means and divided by the training scales.
held_out_rows <- function(held_out, prepared, preprocessing) {
  if (rank_based(preprocessing)) held_out <- normal_scores(held_out, prepared$reference)
  held_out <- sweep(held_out, 2, prepared$mean)
  sweep(held_out, 2, prepared$scale, "/")
}

# How the input was computed, for print methods: NULL for the Pearson
# covariance (and for fits from `S`).
input_text <- function(preprocessing) {
  if (!rank_based(preprocessing)) return(NULL)
  text <- switch(preprocessing$cor,
    npn = "nonparanormal (normal scores of the truncated empirical distributions)",
    spearman = "Spearman rank correlations, bridged by 2 sin(pi r / 6)",
    kendall = "Kendall rank correlations (tau-b), bridged by sin(pi tau / 2)",
    polychoric = "polychoric correlations (latent Gaussian thresholds)")
  if (isTRUE(preprocessing$repaired))
    text <- paste(text, "and repaired to positive definite")
  paste("Input:", text)
}
