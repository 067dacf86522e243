# One large fit on 1 and 2 threads (options(quenmora.threads)): the elapsed
# time of quenmora(S, lambda1, lambda2) with the default solver at
# lambda2 = 0 and 0.1 x its fusion maximum, on the models of the scale
# section of bench/glassofast.R (bench/common.R: scale_model(), N = 500
# draws, lambda1 from scale_lambda1()). The thread counts take turns, their
# order rotating from one repeat to the next, so that load from other jobs
# falls on both alike. Writes bench/threads.md.
#   Rscript bench/threads.R
# QUENMORA_THREADS_SIZES sets the dimensions 2p (1600,4000),
# QUENMORA_THREADS_REPS the repeats (5), QUENMORA_THREADS_COUNTS the thread
# counts (1,2; the first is the reference of the speed-up) and
# QUENMORA_THREADS_OUT the file written (bench/threads.md). The default
# sizes take about 15 minutes on an idle two-core machine; timings on a
# machine whose cores are busy with other work say little.
source(file.path("bench", "common.R"))
if (!requireNamespace("glassoFast", quietly = TRUE))
  stop("bench/threads.R needs glassoFast (for lambda1): install.packages(\"glassoFast\")")
suppressPackageStartupMessages(library(quenmora))
sizes <- sort(bench_sizes("QUENMORA_THREADS_SIZES", c(1600, 4000)))
reps <- as.integer(Sys.getenv("QUENMORA_THREADS_REPS", "5"))
counts <- bench_sizes("QUENMORA_THREADS_COUNTS", c(1, 2))
out_file <- Sys.getenv("QUENMORA_THREADS_OUT", file.path("bench", "threads.md"))

# Elapsed and CPU seconds (user + system, all threads) of one evaluation.
timed <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}

# The fit on `threads` threads.
fit_on <- function(threads, S, lambda1, lambda2) {
  old <- options(quenmora.threads = threads)
  on.exit(options(old))
  quenmora(S, lambda1, lambda2)
}

# Times of `reps` fits on each thread count: an array reps x counts x
# (elapsed, cpu), and the fits of the last repeat.
interleaved_fits <- function(S, lambda1, lambda2) {
  times <- array(NA_real_, c(reps, length(counts), 2),
                 list(NULL, as.character(counts), c("elapsed", "cpu")))
  fits <- list()
  for (r in seq_len(reps)) {
    order <- (seq_along(counts) + r - 2) %% length(counts) + 1
    for (k in order) {
      gc(FALSE)
      times[r, k, ] <- timed(fits[[k]] <- fit_on(counts[k], S, lambda1, lambda2))
    }
  }
  list(times = times, fits = fits)
}

# The table rows of one size and lambda2: per thread count the median and
# minimum elapsed seconds, the speed-up of the medians over the first
# count, CPU over elapsed time (how many cores the fit kept busy), and the
# largest difference of the estimate from the first count's, relative to
# its largest entry.
size_rows <- function(n, S, lambda1, share) {
  lambda2 <- share * fusion_max(S)
  run <- interleaved_fits(S, lambda1, lambda2)
  elapsed <- run$times[, , "elapsed", drop = FALSE]
  median_elapsed <- apply(elapsed, 2, stats::median)
  reference <- concentration(run$fits[[1]])
  rows <- lapply(seq_along(counts), function(k) {
    X <- concentration(run$fits[[k]])
    data.frame(
      `2p` = n, lambda1 = lambda1, `lambda2 / max` = share, threads = counts[k],
      `median s` = median_elapsed[k], `min s` = min(elapsed[, k, 1]),
      `speed-up` = median_elapsed[1] / median_elapsed[k],
      `CPU / elapsed` = stats::median(run$times[, k, "cpu"] / run$times[, k, "elapsed"]),
      `non-zero` = off_nonzero(X), `Newton steps` = sum(run$fits[[k]]$screening$blocks$n_iter),
      `difference` = max(abs(X - reference)) / max(abs(reference)),
      status = run$fits[[k]]$status, check.names = FALSE)
  })
  cat(sprintf("2p = %d, lambda2 / max = %g done\n", n, share))
  do.call(rbind, rows)
}

load_average <- function() {
  tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1]][1], error = function(e) NA_character_)
}
load_before <- load_average()
lambda1_of <- scale_lambda1()
rows <- list()
for (n in sizes) {
  S <- scale_model(n)
  lambda1 <- lambda1_of(S, n)
  for (share in c(0, 0.1)) rows[[length(rows) + 1]] <- size_rows(n, S, lambda1, share)
}
table <- do.call(rbind, rows)
rownames(table) <- NULL
machine <- machine_description()

formatted <- table
for (column in c("2p", "threads", "Newton steps"))
  formatted[[column]] <- sprintf("%d", as.integer(formatted[[column]]))
formatted$difference <- sprintf("%.1e", formatted$difference)
lines <- c("# One fit on 1 and 2 threads", "",
  "Written by `Rscript bench/threads.R` (part of `make bench`). Elapsed time of",
  "one `quenmora(S, lambda1, lambda2)` fit with the default solver (proximal",
  "Newton, screening on, eps 1e-7) on `options(quenmora.threads = n)` threads,",
  "which run the Cholesky factorisation and inverse of every Newton step.",
  "S is the correlation matrix of N = 500 draws from a random sparse paired",
  "model (bench/common.R, scale_model()); lambda1 gives glassoFast's estimate",
  "1.5% non-zero entries up to 2p = 1600 and is carried over, scaled by",
  "sqrt(log 2p), above (scale_lambda1()); lambda2 is 0 or 0.1 times its fusion",
  sprintf("maximum. %d interleaved repeats, the order of the thread counts", reps),
  "rotating. Speed-up: the median elapsed time on the first count over this",
  "count's. CPU / elapsed: the cores the fit kept busy (median). Difference:",
  "the largest difference of the estimate from the first count's, relative to",
  "its largest entry.", "",
  sprintf("Machine: %s; %s; BLAS %s; OpenMP thread limit %s. Load average %s",
          machine[["cpu"]], machine[["r"]], basename(machine[["blas"]]),
          Sys.getenv("OMP_THREAD_LIMIT", "unset"), load_before),
  sprintf("before the run, %s after. Run %s.", load_average(),
          format(Sys.time(), "%Y-%m-%d %H:%M")), "",
  markdown_table(formatted), "")
writeLines(lines, out_file)
print(table, digits = 3)
