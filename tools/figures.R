# Makes the figures of the README: Rscript tools/figures.R (from the
# repository root, with quenmora installed). Writes man/figures/README-path.png.
library(quenmora)

# A known sparse paired concentration matrix with p = 8 pairs: a chain inside
# each group with equal weights in both (fused inside pairs), one
# group-specific edge in each group, an edge between every pair of partners,
# one symmetric across pair and one across edge without its image; every
# vertex pair is equal except the last.
p <- 8
truth <- 1.5 * diag(2 * p)
set <- function(X, i, j, v) {
  X[i, j] <- X[j, i] <- v
  X
}
for (k in 1:(p - 1)) truth <- set(set(truth, k, k + 1, 0.35), p + k, p + k + 1, 0.35)
truth <- set(truth, 2, 5, 0.3)
truth <- set(truth, p + 3, p + 7, -0.3)
for (k in 1:p) truth <- set(truth, k, p + k, 0.25)
truth <- set(set(truth, 1, p + 4, 0.2), 4, p + 1, 0.2)
truth <- set(truth, 6, p + 8, -0.2)
truth[2 * p, 2 * p] <- 2

set.seed(2026)
N <- 400
Y <- matrix(rnorm(N * 2 * p), N) %*% chol(solve(truth))
colnames(Y) <- c(paste0("L", 1:p), paste0("R", 1:p))

path <- quenmora_path(data = Y)
print(path)

out <- file.path("man", "figures", "README-path.png")
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
grDevices::png(out, width = 1500, height = 640, res = 120)
graphics::layout(matrix(1:2, 1), widths = c(1, 1.1))
plot(path)
plot(select_fit(path), main = "Selected graph")
grDevices::dev.off()
cat("wrote", out, "\n")
