# stars_select() with its defaults on the default grid (p = 50 pairs,
# N = 300 draws of the bench's paired chain) against huge's StARS (glasso,
# 10 lambdas, then huge.select with 20 subsamples): CPU time of one run each
# in this process, stars first.
#   Rscript bench/newton-stars.R
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({
  library(quenmora)
  library(huge)
})
n <- 100
N <- 300
set.seed(1)
p <- n / 2
half <- diag(p)
for (k in 1:(p - 1)) half[k, k + 1] <- half[k + 1, k] <- 0.3
truth <- rbind(cbind(half, 0.2 * diag(p)), cbind(0.2 * diag(p), half))
Y <- matrix(stats::rnorm(N * n), N) %*% chol(solve(truth))
cpu <- function(expr) {
  t <- system.time(expr, gcFirst = TRUE)
  t[["user.self"]] + t[["sys.self"]]
}
t_stars <- cpu(sel <- stars_select(quenmora_path(data = Y), seed = 1))
t_huge <- cpu({
  h <- huge(Y, nlambda = 10, method = "glasso", verbose = FALSE)
  hs <- huge.select(h, criterion = "stars", rep.num = 20, verbose = FALSE)
})
cat(sprintf("stars_select %.1f s, huge StARS %.1f s, ratio %.2f\n", t_stars, t_huge,
            t_stars / t_huge))
saveRDS(data.frame(stars = t_stars, huge = t_huge, ratio = t_stars / t_huge),
        file.path(fragment_dir(), "newton-stars.rds"))
