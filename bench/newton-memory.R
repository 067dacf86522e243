# Peak memory of one fit at 2p = 1600 (the bench's paired chain, lambda1 =
# 0.2, lambda2 = 0): quenmora() or glasso in a fresh R process, the process's
# peak resident set (VmHWM) minus the peak before the fit (S built, packages
# loaded), and its CPU time. S is made by a child process and read from a
# file, so that making it leaves no high-water mark of its own.
#   Rscript bench/newton-memory.R quenmora|glasso [2p]
source(file.path("bench", "common.R"))
args <- commandArgs(trailingOnly = TRUE)
which <- args[1]
n <- if (length(args) > 1) as.integer(args[2]) else 1600L
suppressPackageStartupMessages({
  library(quenmora)
  library(glasso)
})
peak_mb <- function() {
  line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
file <- file.path(tempdir(), "S.rds")
code <- sprintf("source('bench/common.R'); saveRDS(stats::cov2cor(paired_covariance(%d, N = %d)), '%s')",
                n, 2L * n, file)
system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)))
S <- readRDS(file)
invisible(gc())
before <- peak_mb()
time <- system.time(fit <- if (which == "glasso") glasso(S, 0.2, thr = 1e-4) else quenmora(S, 0.2))
t <- time[["user.self"]] + time[["sys.self"]]
peak <- peak_mb() - before
cat(sprintf("%s 2p = %d: %.1f s CPU, peak %.0f MB over %.0f MB before (%.1f matrices of 2p x 2p)\n",
            which, n, t, peak, before, peak / (8 * n^2 / 2^20)))
saveRDS(data.frame(solver = which, n = n, cpu = t, peak_mb = peak, matrices = peak / (8 * n^2 / 2^20)),
        file.path(fragment_dir(), sprintf("newton-memory-%s.rds", which)))
