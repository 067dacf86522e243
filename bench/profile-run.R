# One estimation at dimension n with at most max_iter outer iterations, for a
# profiler wrapped around this R process: Rscript bench/profile-run.R n max_iter
args <- as.integer(commandArgs(trailingOnly = TRUE))
library(quenmora)
here <- if (file.exists("bench/common.R")) "bench" else "."
source(file.path(here, "common.R"))
S <- paired_covariance(args[1], seed = 1)
fit <- estimate(S, 0.1, 0.1, type = "VIA", max_iter = args[2], eps_abs = 0, eps_rel = 0)
cat("n =", args[1], "iterations:", fit$n_iter, "\n")
