# One process of the scaling benchmark: Rscript bench/scaling-run.R S.rds
# max_iter mode, mode "baseline" (load the package and the data only) or
# "fit"; prints the elapsed time and iteration count of the estimation.
args <- commandArgs(trailingOnly = TRUE)
library(quenmora)
source(file.path("bench", "common.R"))
S <- readRDS(args[1])
X0 <- matrix(0, nrow(S), ncol(S))
invisible(gc())
if (args[3] == "fit") {
  elapsed <- system.time(fit <- estimate(S, 0.1, 0.1, type = "VIA", X = X0,
                                         max_iter = as.integer(args[2])))[["elapsed"]]
  cat(sprintf("elapsed %.6f iterations %d\n", elapsed, fit$n_iter))
}
