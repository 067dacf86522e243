# Demonstration on simulated paired data: `make demo`.
library(quenmora)

cat("== Paired vector of a labelled 4 x 4 matrix ==\n")
cells <- outer(0:3, 0:3, function(r, c) sprintf("(%d,%d)", r, c))
m <- outer(0:3, 0:3, function(r, c) 10 * r + c)
v <- .Call("_quenmora_mat2vec", m, PACKAGE = "quenmora")
print(data.frame(position = seq_along(v) - 1, value = v,
                 cell = cells[match(v, m)]), row.names = FALSE)
cat("\n== Half vector of the same matrix ==\n")
h <- .Call("_quenmora_half_vec", m, PACKAGE = "quenmora")
print(data.frame(position = seq_along(h) - 1, value = h,
                 cell = cells[match(h, m)]), row.names = FALSE)

cat("\n== Estimation on simulated paired data ==\n")
set.seed(2026)
p <- 20
n <- 2 * p
N <- 200
# A sparse true concentration matrix: a chain inside each group with equal
# weights in both groups (fused pairs), a few group-specific edges, and
# across edges between partners.
half <- diag(p)
for (k in 1:(p - 1)) half[k, k + 1] <- half[k + 1, k] <- 0.35
second <- half
second[1, 5] <- second[5, 1] <- 0.3
truth <- rbind(cbind(half, 0.25 * diag(p)), cbind(0.25 * diag(p), second))
Sigma <- solve(truth)
Y <- matrix(rnorm(N * n), N) %*% chol(Sigma)
S <- cov(Y)

type <- "VIA"
q <- p * (p - 1) / 2
n_diff <- as.integer(p + 2 * q)
lambda1 <- 0.1
lambda2 <- 0.1
elapsed <- system.time(
  fit <- .Call("_quenmora_admm_quenmora_internal", S, matrix(0, n, n), lambda1, lambda2,
               1, 1, TRUE, TRUE, 1000L, 1e-8, 1e-8, type, n_diff, PACKAGE = "quenmora")
)[["elapsed"]]

X <- fit$X
tol <- 1e-5
first <- 1:p
second_group <- (p + 1):n
upper <- upper.tri(diag(p))
inside1 <- X[first, first][upper]
inside2 <- X[second_group, second_group][upper]
across_upper <- X[first, second_group][upper]
across_lower <- t(X[first, second_group])[upper]
count <- function(x) sum(abs(x) > tol)
# Pairs in which at least one entry is non-zero, and how many of them are equal.
pairs <- function(a, b) {
  selected <- abs(a) > tol | abs(b) > tol
  sprintf("%d of %d", sum(selected & abs(a - b) <= tol), sum(selected))
}

cat(sprintf("p = %d pairs, N = %d samples, lambda1 = %g, lambda2 = %g, type \"%s\"\n",
            p, N, lambda1, lambda2, type))
cat(sprintf("iterations: %d, converged: %s, last rho1: %g, time: %.3f s\n",
            fit$n_iter, fit$converged, fit$last_rho1, elapsed))
cat(sprintf("non-zero entries (|x| > %g): vertex %d, inside %d (of %d), across %d (of %d)\n",
            tol, count(diag(X)), count(c(inside1, inside2)), 2 * q,
            count(c(across_upper, across_lower, diag(X[first, second_group]))), p * p))
cat(sprintf("fused (equal) among selected pairs: vertex %s, inside %s, across %s\n",
            pairs(diag(X)[first], diag(X)[second_group]), pairs(inside1, inside2),
            pairs(across_upper, across_lower)))
