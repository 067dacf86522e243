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

colnames(Y) <- c(sprintf("L%02d", 1:p), sprintf("R%02d", 1:p))

elapsed <- system.time(
  fit <- quenmora(data = Y, lambda1 = 0.2, lambda2 = 0.1, type = "VIA")
)[["elapsed"]]
cat(sprintf("p = %d pairs, N = %d samples, lambda1 = 0.2, lambda2 = 0.1, type \"VIA\"\n", p, N))
cat(sprintf("iterations: %d, converged: %s, time: %.3f s\n\n",
            fit$run$n_iter, fit$run$converged, elapsed))
print(summary(fit))

# How well the graph matches the one the data were drawn from.
truth_edges <- abs(truth) > 0 & row(truth) != col(truth)
found <- adjacency(fit)
cat(sprintf("\ntrue edges found: %d of %d; false edges: %d\n",
            sum(found & truth_edges) / 2, sum(truth_edges) / 2, sum(found & !truth_edges) / 2))
