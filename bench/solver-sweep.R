# Robustness sweep of the accelerated solver against the reference algorithm:
# both fit the same problems over a grid of starting rho1 = rho2, their
# adaptation switched on and off, the three kinds of fusion, several lambda2,
# p = 3 and p = 20, and covariance matrices with pairs on widely different
# scales. Reports, per algorithm, how many fits converged, and every case
# where the accelerated fit did not converge while the reference did, or
# claims convergence with an objective worse than the reference's.
#
#   Rscript bench/solver-sweep.R [p...]      (default: 3 20)
suppressPackageStartupMessages(library(quenmora))

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(3L, 20L)

# -log det X + tr(S X) + lambda1 sum |X| + lambda2 (fusion of the chosen
# classes, off-diagonal pairs counted in both triangles, a vertex pair once).
objective <- function(X, S, lambda1, lambda2, type) {
  p <- nrow(S) / 2
  k <- seq_len(p)
  up <- upper.tri(diag(p))
  A <- X[k, k]; B <- X[p + k, p + k]; C <- X[k, p + k]
  fusion <- 0
  if (grepl("V", type)) fusion <- fusion + sum(abs(diag(A) - diag(B)))
  if (grepl("I", type)) fusion <- fusion + 2 * sum(abs(A[up] - B[up]))
  if (grepl("A", type)) fusion <- fusion + 2 * sum(abs(C[up] - t(C)[up]))
  as.numeric(-determinant(X, logarithm = TRUE)$modulus) + sum(S * X) +
    lambda1 * sum(abs(X)) + lambda2 * fusion
}

covariances <- function(p) {
  set.seed(p)
  S <- stats::cov(matrix(stats::rnorm(60 * 2 * p), 60))
  # pair k scaled by 10^(k - 3) (cycled for larger p, so scales stay in 1e-2..1e2)
  s <- 10^(((seq_len(p) - 1) %% 5) - 2)
  d <- c(s, s)
  list(plain = S, scaled = S * outer(d, d))
}

fit_one <- function(S, lambda1, lambda2, type, rho, adapt, algorithm) {
  fit <- suppressWarnings(tryCatch(
    quenmora(S, lambda1, lambda2, type = type, rho1 = rho, rho2 = rho, adapt_rho1 = adapt[1],
             adapt_rho2 = adapt[2], screen = FALSE, algorithm = algorithm),
    error = function(e) NULL))
  if (is.null(fit)) return(list(converged = NA, objective = NA, n_iter = NA))
  X <- fit$estimate
  ok <- all(is.finite(X)) && all(eigen(X, TRUE, only.values = TRUE)$values > 0)
  list(converged = isTRUE(fit$run$converged), n_iter = fit$run$n_iter,
       objective = if (ok) objective(X, S, lambda1, lambda2, type) else NA)
}

rows <- list()
for (p in sizes) for (kind in c("plain", "scaled")) {
  S <- covariances(p)[[kind]]
  lambda1 <- 0.1 * mean(diag(S))
  for (type in c("VIA", "V", "")) for (l2 in c(0, 0.05, 0.5)) {
    if (type == "" && l2 > 0) next
    for (rho in 10^c(-4, -2, 0, 2, 4)) for (a1 in c(TRUE, FALSE)) for (a2 in c(TRUE, FALSE)) {
      lambda2 <- l2 * mean(diag(S))
      acc <- fit_one(S, lambda1, lambda2, type, rho, c(a1, a2), "accelerated")
      ref <- fit_one(S, lambda1, lambda2, type, rho, c(a1, a2), "reference")
      rows[[length(rows) + 1]] <- data.frame(
        p = p, S = kind, type = type, lambda2 = l2, rho = rho, adapt_rho1 = a1,
        adapt_rho2 = a2, acc_converged = acc$converged, ref_converged = ref$converged,
        acc_iter = acc$n_iter, ref_iter = ref$n_iter, acc_objective = acc$objective,
        ref_objective = ref$objective)
    }
  }
}
sweep <- do.call(rbind, rows)
gap <- (sweep$acc_objective - sweep$ref_objective) / pmax(1, abs(sweep$ref_objective))
sweep$gap <- gap

cat("cases:", nrow(sweep), "\n")
cat("accelerated converged:", sum(sweep$acc_converged, na.rm = TRUE),
    " reference converged:", sum(sweep$ref_converged, na.rm = TRUE), "\n")
cat("errors (accelerated, reference):", sum(is.na(sweep$acc_converged)),
    sum(is.na(sweep$ref_converged)), "\n")
both <- sweep$acc_converged & sweep$ref_converged
cat("largest relative objective gap (accelerated - reference) where both converged:",
    format(max(gap[both], na.rm = TRUE), digits = 3), " smallest:",
    format(min(gap[both], na.rm = TRUE), digits = 3), "\n")
cat("median iterations where both converged: accelerated", median(sweep$acc_iter[both]),
    " reference", median(sweep$ref_iter[both]), "\n")
bad <- sweep[(!sweep$acc_converged & sweep$ref_converged) | (both & gap > 1e-6), ]
cat("accelerated failures or worse optima:", nrow(bad), "\n")
if (nrow(bad)) print(bad, row.names = FALSE)
ref_worse <- sweep[both & gap < -1e-6, ]
cat("both converged, reference objective worse by more than 1e-6 (relative):",
    nrow(ref_worse), "\n")
if (nrow(ref_worse)) print(ref_worse, row.names = FALSE)
only_acc <- sweep[sweep$acc_converged & !sweep$ref_converged, ]
cat("converged with the accelerated algorithm only:", nrow(only_acc), "\n")
if (nrow(only_acc)) print(only_acc[, 1:11], row.names = FALSE)
saveRDS(sweep, file.path(tempdir(), "solver-sweep.rds"))
