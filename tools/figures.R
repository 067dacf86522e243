# Makes the figures of the README: Rscript tools/figures.R (from the
# repository root, with quenmora installed). Writes man/figures/README-path.png.
library(quenmora)

# The known graph of the recovery test (tests/testthat/helper-truth.R).
source(file.path("tests", "testthat", "helper-truth.R"))
truth <- paired_truth()
p <- nrow(truth) / 2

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
