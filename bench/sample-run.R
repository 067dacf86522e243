# Estimations at dimension n as the overhead benchmark runs them (type "VIA",
# adaptation on, eps 1e-8, at most max_iter outer iterations), repeated, for
# a sampling profiler wrapped around this R process:
#   Rscript bench/sample-run.R n max_iter repetitions
args <- as.integer(commandArgs(trailingOnly = TRUE))
library(quenmora)
here <- if (file.exists("bench/common.R")) "bench" else "."
source(file.path(here, "common.R"))
S <- paired_covariance(args[1], seed = 11)
for (r in seq_len(args[3])) fit <- estimate(S, 0.1, 0.1, type = "VIA", max_iter = args[2])
cat("n =", args[1], "iterations:", fit$n_iter, "\n")
