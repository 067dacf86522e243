# The default path at scale: quenmora_path() with its default 10 x 4 grid on
# the correlation matrix of N = 500 draws of the scale model (bench/common.R,
# 2p = 4000 unless given), and a warm-started glassoFast loop over the same
# lambda1 values (diagonal unpenalised, as the path's), each in a process of
# its own. The path's grid ends at the first lambda1 whose fit gives a
# variable N - 1 = 499 neighbours (its default `max_degree`); the loop ends
# by the same rule on its own estimates. Each fit's CPU and elapsed time are
# logged as it ends, so that a run stopped early still says how far it got
# and where the time went. Run from the package root after `make install`:
#
#   Rscript bench/scale-path.R quenmora [2p] [threads] [max_degree]
#   Rscript bench/scale-path.R glassoFast [2p]
#   Rscript bench/scale-path.R report
#
# `report` reads the logs of every size run by both tools and writes the
# table bench/scale-path.md and the table `scale_path` of
# build/bench/glassofast.rds (for bench/results.md).
#
# Writes build/scale-path/<tool>-<2p>.log (glassoFast: one line per fit;
# quenmora: the grid it ran) and, at the end, a line with the total CPU and
# elapsed time and the peak memory (VmHWM); quenmora's progress steps, one
# per fit with a time stamp, go to the standard error.
suppressPackageStartupMessages(library(quenmora))
source("bench/common.R")

args <- commandArgs(TRUE)
tool <- if (length(args) >= 1) args[1] else "quenmora"
n <- if (length(args) >= 2) as.integer(args[2]) else 4000L
threads <- if (length(args) >= 3) as.integer(args[3]) else 1L
max_degree <- if (length(args) >= 4) as.numeric(args[4]) else 499

# The figures of one log: the "total:" line, the grid (quenmora) or the
# fits (glassoFast), the threads; NULL without a log, and NA figures with
# `finished` FALSE for a run that did not finish.
read_log <- function(file) {
  if (!file.exists(file)) return(NULL)
  lines <- readLines(file)
  total <- grep("^total:", lines, value = TRUE)
  number <- function(pattern, line) as.numeric(sub(pattern, "\\1", line))
  if (!length(total))
    return(list(cpu = NA_real_, elapsed = NA_real_, matrices = NA_real_,
                threads = number(".*threads ([0-9]+),.*", lines[1]), values = NA_real_,
                fits = NA_real_, finished = FALSE))
  total <- total[length(total)]
  grid <- grep("^grid:", lines, value = TRUE)
  list(cpu = number(".*cpu ([0-9.]+) s.*", total),
       elapsed = number(".*elapsed ([0-9.]+) s.*", total),
       matrices = number(".*\\(([0-9.]+) matrices.*", total),
       threads = number(".*threads ([0-9]+),.*", lines[1]),
       values = if (length(grid)) number("^grid: ([0-9]+) lambda1.*", grid[length(grid)]) else
         length(grep("^lambda1 ", lines)),
       fits = if (length(grid)) number(".*\\), ([0-9]+) fits$", grid[length(grid)]) else
         length(grep("^lambda1 ", lines)),
       finished = TRUE)
}

if (tool == "report") {
  logs <- list.files(file.path("build", "scale-path"), "^quenmora-[0-9]+\\.log$")
  sizes <- sort(as.integer(sub("^quenmora-([0-9]+)\\.log$", "\\1", logs)))
  rows <- list()
  for (size in sizes) {
    q <- read_log(file.path("build", "scale-path", sprintf("quenmora-%d.log", size)))
    g <- read_log(file.path("build", "scale-path", sprintf("glassoFast-%d.log", size)))
    if (is.null(q) || is.null(g)) next
    rows[[length(rows) + 1]] <- data.frame(
      `2p` = size, finished = q$finished, `lambda1 values` = q$values, fits = q$fits,
      `glassoFast values` = g$values, `glassoFast loop s` = g$cpu,
      `quenmora s` = q$cpu, `quenmora elapsed s` = q$elapsed, threads = q$threads,
      ratio = q$cpu / g$cpu, `glassoFast peak (matrices)` = g$matrices,
      `quenmora peak (matrices)` = q$matrices, check.names = FALSE)
  }
  table <- do.call(rbind, rows)
  out <- file.path("build", "bench")
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  saved <- file.path(out, "glassofast.rds")
  all_tables <- if (file.exists(saved)) readRDS(saved) else list()
  all_tables$scale_path <- table
  saveRDS(all_tables, saved)
  md <- c("# The default path at scale against a glassoFast loop", "",
          "Written by `Rscript bench/scale-path.R report` from the logs of",
          "`Rscript bench/scale-path.R quenmora|glassoFast 2p` (one run of each in its",
          "own process; the scale model of bench/common.R, N = 500 draws, correlation",
          "scale). The path runs its default 10 x 4 grid, which ends at the first",
          "lambda1 whose fit gives a variable N - 1 = 499 neighbours; the warm-started",
          "glassoFast loop runs the same lambda1 values and ends by the same rule on its",
          "own estimates. CPU time (user + system, all threads); elapsed time of the",
          "path; peak memory as the process's VmHWM in 2p x 2p matrices. A path",
          "that did not finish (`finished` FALSE) has no figures.", "",
          paste("|", paste(names(table), collapse = " | "), "|"),
          paste("|", paste(rep("---", ncol(table)), collapse = " | "), "|"),
          apply(format(table, digits = 3), 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
  writeLines(md, file.path("bench", "scale-path.md"))
  print(table)
  quit(save = "no")
}
dir.create(file.path("build", "scale-path"), recursive = TRUE, showWarnings = FALSE)
log_file <- file.path("build", "scale-path", sprintf("%s-%d.log", tool, n))
say <- function(...) cat(sprintf(...), "\n", file = log_file, append = TRUE, sep = "")
peak_mb <- function() {
  line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])

S <- scale_model(n)
unlink(log_file)  # a log is one run's
say("%s, 2p = %d, N = 500, threads %d, started %s", tool, n, threads, format(Sys.time()))
# the path's default lambda1 values (n_lambda1 = 10 down to lambda1_ratio =
# 0.05 times the largest, diagonal unpenalised)
pattern <- matrix(1, n, n)
diag(pattern) <- 0
lambda1_max <- quenmora:::lambda1_at_empty(S, pattern)
lambda1 <- quenmora:::log_grid(lambda1_max, 0.05 * lambda1_max, 10)
start_cpu <- cpu()
start_elapsed <- proc.time()[["elapsed"]]
if (tool == "glassoFast") {
  rho <- matrix(1, n, n)
  diag(rho) <- 0
  fit <- NULL
  for (l in lambda1) {
    t0 <- cpu()
    e0 <- proc.time()[["elapsed"]]
    fit <- if (is.null(fit)) glassoFast::glassoFast(S, l * rho) else
      glassoFast::glassoFast(S, l * rho, start = "warm", w.init = fit$w, wi.init = fit$wi)
    degree <- max(colSums(fit$wi != 0)) - 1
    say("lambda1 %.4g: cpu %.1f s, elapsed %.1f s, non-zero %.4f, largest degree %d", l,
        cpu() - t0, proc.time()[["elapsed"]] - e0, mean(fit$wi[upper.tri(fit$wi)] != 0),
        degree)
    if (degree >= max_degree) break
  }
} else {
  # each fit's progress step, with its time stamp, on the standard error
  options(quenmora.threads = threads, progressr.enable = TRUE)
  progressr::handlers(progressr::handler_debug(interval = 0))
  path <- progressr::with_progress(quenmora_path(S, nobs = 500, max_degree = max_degree))
  say("grid: %d lambda1 values (%s), %d fits", length(path$lambda1),
      paste(sprintf("%.4g", path$lambda1), collapse = ", "), length(path$fits))
  say("densest fit: non-zero %.4f", max(vapply(path$fits, function(f) mean(adjacency(f)), 0)))
}
say("total: cpu %.1f s, elapsed %.1f s, peak %.0f MB (%.1f matrices of 2p x 2p)",
    cpu() - start_cpu, proc.time()[["elapsed"]] - start_elapsed, peak_mb(),
    peak_mb() / (8 * n^2 / 2^20))
