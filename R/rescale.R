# Exact per-pair rescaling of the problem before the solver sees it.
#
# Variable i is measured in units u_i, a power of two shared by the two
# variables of a pair (k, p + k). With D = diag(1 / u) the problem in
# standard units is
#   S~ = D S D,   lasso weight of entry (i, j): w_ij / (u_i u_j),
#   fusion weight of a restricted pair: l / (u_r u_c),
# where (r, c) is any cell of the pair (both cells of a pair carry the same
# factor, since partners share their unit), and its solution X~ gives the
# estimate X = D X~ D. Substituting X = D X~ D in the objective shows that
# the two problems are the same up to the constant 2 log det D, so this is
# an exact change of variables; with powers of two every product above is
# exact in floating point (barring overflow or underflow, which the callers
# refuse beforehand), so rescaling a pair of variables by a power of two
# changes the estimate by exactly the matching factor.
#
# The unit of pair k is the power of two nearest (on the log scale) to the
# square root of the mean over the pair of S_ii + w_ii, the diagonal of X^-1
# at the solution when nothing else binds: in standard units that diagonal
# is then between 1/2 and 2, whatever the units of the variables.

# The units u of the 2p variables, as exponents of two (u = 2^exponent);
# 0 for a pair whose size is zero or not finite.
unit_exponents <- function(S, lambda1) {
  n <- nrow(S)
  p <- n / 2
  # (one weight serves every diagonal entry as it stands)
  w <- if (length(lambda1) == 1) lambda1 else lambda1[seq_len(n)]
  k <- seq_len(p)
  # a quarter of each term, so that the sum of four values near the largest
  # double stays finite; the mean over the pair is twice this sum
  quarter <- matrix_diagonal(S) / 4 + w / 4
  size <- 2 * (quarter[k] + quarter[p + k])
  exponent <- floor(log2(size) / 2 + 0.5)
  exponent[!is.finite(exponent)] <- 0
  exponent <- rep(unname(exponent), 2)
  names(exponent) <- dimnames(S)[[1L]]
  exponent
}

# Multiplies entry (i, j) of a matrix by 2^(e_i + e_j), exactly: one factor
# at a time, so that no intermediate factor overflows.
scale_matrix <- function(M, exponent) {
  if (!any(exponent != 0)) return(M)
  factor <- 2^unname(exponent)
  M * factor * rep(factor, each = length(factor))
}

# The standard problem: S~, the lasso weights (scalar when they stay one
# value, else the paired vector) and the fusion weights (scalar or one per
# restricted pair).
standard_problem <- function(S, lambda1, lambda2, type, exponent) {
  weights <- standard_weights(lambda1, lambda2, type, exponent)
  list(S = scale_matrix(S, -exponent), lambda1 = weights$lambda1, lambda2 = weights$lambda2)
}

# The weights of the standard problem alone (see standard_problem()).
standard_weights <- function(lambda1, lambda2, type, exponent) {
  list(lambda1 = standard_lambda1(lambda1, exponent),
       lambda2 = standard_lambda2(lambda2, type, exponent))
}

# The lasso weights in the solver's units 2^exponent: a scalar while they
# stay one value, else the paired vector.
standard_lambda1 <- function(lambda1, exponent) {
  minus <- -exponent
  if (length(lambda1) == 1 && all(exponent == exponent[1])) return(lambda1 * 2^(2 * minus[1]))
  cells <- paired_cells(length(exponent))
  rep_len(lambda1, nrow(cells)) * 2^minus[cells[, 1]] * 2^minus[cells[, 2]]
}

# The fusion weights in the solver's units: a scalar while they stay one
# value, else one per restricted pair.
standard_lambda2 <- function(lambda2, type, exponent) {
  minus <- -exponent
  if (length(lambda2) == 1 && all(exponent == exponent[1])) return(lambda2 * 2^(2 * minus[1]))
  pairs <- restricted_pairs(length(exponent) / 2, type, lambda2)
  l2 <- pairs$lambda2 * 2^minus[pairs$row1] * 2^minus[pairs$col1]
  if (length(l2) == 0) lambda2 else l2
}

# The estimate in the user's units from the standard solution.
user_estimate <- function(X_std, exponent) {
  if (!any(exponent != 0)) return(X_std)
  scale_matrix(X_std, -exponent)
}

# Refuses problems whose estimate does not fit in double precision: X is
# about the inverse of S + lambda1, so its entries are near 2^(-e_i - e_j).
check_representable <- function(exponent, from_data, call) {
  arg <- if (from_data) "data" else "S"
  twice <- -2 * exponent
  largest <- max(twice)
  if (largest > 1020)
    abort_argument(arg, paste(
      "on a scale at which the estimate (about the inverse of the variances plus",
      "`lambda1`) fits in double precision; rescale the variables"),
      sprintf("variances plus weights as small as 2^%d", -largest), call)
  smallest <- min(twice)
  if (smallest < -1030)
    abort_argument(arg, paste(
      "on a scale at which the estimate (about the inverse of the variances plus",
      "`lambda1`) fits in double precision; rescale the variables"),
      sprintf("variances plus weights as large as 2^%d", -smallest), call)
  invisible(TRUE)
}
