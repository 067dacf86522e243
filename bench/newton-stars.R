# stars_select() with its defaults on the default grid (p = 50 pairs,
# N = 300 draws of the bench's paired chain) against huge's StARS (glasso,
# 10 lambdas, then huge.select with 20 subsamples): CPU time in this
# process of stars_select through the chain routine, through the per-fit
# route, then huge, in turn (QUENMORA_NEWTON_REPS times, median; 1 by
# default).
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
# the chain routine (the default), the per-fit route
# (`options(quenmora.newton_chain = FALSE)`) and huge, in turn, `reps` times
reps <- as.integer(Sys.getenv("QUENMORA_NEWTON_REPS", "1"))
times <- matrix(NA_real_, reps, 3, dimnames = list(NULL, c("chain", "per_fit", "huge")))
for (r in seq_len(reps)) {
  times[r, "chain"] <- cpu(sel <- stars_select(quenmora_path(data = Y), seed = 1))
  old <- options(quenmora.newton_chain = FALSE)
  times[r, "per_fit"] <- cpu(sel_per_fit <- stars_select(quenmora_path(data = Y), seed = 1))
  options(old)
  times[r, "huge"] <- cpu({
    h <- huge(Y, nlambda = 10, method = "glasso", verbose = FALSE)
    hs <- huge.select(h, criterion = "stars", rep.num = 20, verbose = FALSE)
  })
}
med <- apply(times, 2, stats::median)
stopifnot(identical(sel$index, sel_per_fit$index))
cat(sprintf(paste("stars_select %.1f s (per-fit route %.1f s), huge StARS %.1f s,",
                  "ratio %.2f (per-fit %.2f)\n"),
            med[["chain"]], med[["per_fit"]], med[["huge"]], med[["chain"]] / med[["huge"]],
            med[["per_fit"]] / med[["huge"]]))
saveRDS(data.frame(stars = med[["chain"]], huge = med[["huge"]],
                   ratio = med[["chain"]] / med[["huge"]], per_fit = med[["per_fit"]],
                   per_fit_ratio = med[["per_fit"]] / med[["huge"]]),
        file.path(fragment_dir(), "newton-stars.rds"))
