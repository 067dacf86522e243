# Draws the figures of ?plot.quenmora into man/figures/ from a test-retest
# example: 36 items measured twice (72 variables) on 400 people, strong
# partner edges between the two occasions and a sparse network within
# each, fitted by quenmora_path() and selected by the extended BIC.
# Rscript tools/graph-figures.R (from the repository root, with quenmora and
# igraph installed).
library(quenmora)
set.seed(2024)
p <- 36
K <- 1.3 * diag(2 * p)
A <- matrix(0, p, p)
for (k in 1:(p - 1)) if (k %% 6 != 0) A[k, k + 1] <- -0.3
A[rbind(c(1, 7), c(3, 15), c(10, 22), c(20, 31), c(5, 33), c(12, 18))] <- 0.22
A <- A + t(A)
B <- A  # the second occasion: one edge lost, one gained
B[2, 3] <- B[3, 2] <- 0
B[25, 26] <- B[26, 25] <- -0.15
K[1:p, 1:p] <- K[1:p, 1:p] + A
K[p + 1:p, p + 1:p] <- K[p + 1:p, p + 1:p] + B
for (k in 1:p) K[k, p + k] <- K[p + k, k] <- -0.45
K[4, p + 9] <- K[p + 9, 4] <- K[9, p + 4] <- K[p + 4, 9] <- 0.15
Y <- matrix(rnorm(400 * 2 * p), 400) %*% chol(solve(K))
colnames(Y) <- c(sprintf("t1_item%02d", 1:p), sprintf("t2_item%02d", 1:p))

path <- quenmora_path(data = Y)
fit <- select_fit(path)
network <- c("inside", "across")
figure <- function(name, expr) {
  out <- file.path("man", "figures", name)
  grDevices::png(out, width = 6.5, height = 6.5, units = "in", res = 90)
  on.exit({
    grDevices::dev.off()
    cat("wrote", out, "\n")
  })
  force(expr)
}
figure("quenmora-graph-circle.png", plot(fit, layout = "circle", classes = network))
figure("quenmora-graph-spring.png", plot(fit, layout = "spring", classes = network))
