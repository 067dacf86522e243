# A sparse paired concentration matrix with p = 8 pairs: a chain inside each
# group with equal weights in both (fused inside pairs), one group-specific
# edge in each group, an edge between every pair of partners, one symmetric
# across pair (fused) and one across edge without its image; every vertex
# pair is equal except the last.
paired_truth <- function() {
  p <- 8
  X <- 1.5 * diag(2 * p)
  set <- function(X, i, j, v) {
    X[i, j] <- X[j, i] <- v
    X
  }
  for (k in 1:(p - 1)) X <- set(set(X, k, k + 1, 0.35), p + k, p + k + 1, 0.35)
  X <- set(X, 2, 5, 0.3)
  X <- set(X, p + 3, p + 7, -0.3)
  for (k in 1:p) X <- set(X, k, p + k, 0.25)
  X <- set(set(X, 1, p + 4, 0.2), 4, p + 1, 0.2)
  X <- set(X, 6, p + 8, -0.2)
  X[2 * p, 2 * p] <- 2
  X
}
