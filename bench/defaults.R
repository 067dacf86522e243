# Measures iterations, time and accuracy of quenmora() over rho1 and the
# tolerances on simulated problems of several sizes and scales; the package
# defaults were chosen from this table.
suppressPackageStartupMessages(library(quenmora))

simulate <- function(p, N, seed) {
  set.seed(seed)
  n <- 2 * p
  half <- diag(p)
  for (k in seq_len(p - 1)) half[k, k + 1] <- half[k + 1, k] <- 0.3
  truth <- rbind(cbind(half, 0.2 * diag(p)), cbind(0.2 * diag(p), half))
  Y <- matrix(rnorm(N * n), N) %*% chol(solve(truth))
  crossprod(sweep(Y, 2, colMeans(Y))) / N
}

objective <- function(fit, S, lambda1, lambda2) {
  X <- concentration(fit)
  p <- nrow(X) / 2
  pairs <- quenmora:::partner_pairs(p)
  d <- X[cbind(pairs$row1, pairs$col1)] - X[cbind(pairs$row2, pairs$col2)]
  as.numeric(-determinant(X)$modulus) + sum(S * X) +
    lambda1 * sum(abs(X[upper.tri(X, diag = TRUE)])) + lambda2 * sum(abs(d))
}

rows <- list()
for (p in c(10, 50, 100)) {
  for (scale in c(1e-6, 1, 1e6)) {
    S <- simulate(p, 3 * p, p) * scale
    l1 <- 0.1 * scale
    l2 <- 0.05 * scale
    best <- suppressWarnings(quenmora(S, l1, l2, max_iter = 50000L, eps_abs = 1e-12, eps_rel = 1e-12))
    f_best <- objective(best, S, l1, l2)
    for (rho1 in c(0.25, 1, 4)) {
      for (eps in c(1e-5, 1e-7)) {
        t <- system.time(fit <- suppressWarnings(
          quenmora(S, l1, l2, rho1 = rho1, eps_abs = eps, eps_rel = eps)))[["elapsed"]]
        rows[[length(rows) + 1]] <- data.frame(
          p = p, scale = scale, rho1 = rho1, eps = eps, n_iter = fit$run$n_iter,
          converged = fit$run$converged, seconds = t,
          rel_gap = (objective(fit, S, l1, l2) - f_best) / abs(f_best))
      }
    }
  }
}
print(do.call(rbind, rows), digits = 3)
