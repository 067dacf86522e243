# The default solver (proximal Newton) against glassoFast on random sparse
# paired models (N = 2p draws, correlation scale): CPU-time ratios
# quenmora / glassoFast of interleaved runs in one process, min and median
# over the repeats, glassoFast at its defaults (thr = 1e-4, cold start).
# Writes build/bench/glassofast.rds (for bench/results.md) and
# bench/glassofast.md.
#   Rscript bench/glassofast.R [fits] [paths] [tiny] [scale]
# (default: fits, paths, tiny; scale fits 2p = 400 to 4000 once each and
# takes many minutes). QUENMORA_GLASSOFAST_REPS sets the repeats (5),
# QUENMORA_GLASSOFAST_SIZES the dimensions of the single fits
# (400,800,1600) and QUENMORA_GLASSOFAST_SCALE those of the scale section
# (400,800,1600,4000).
source(file.path("bench", "common.R"))
if (!requireNamespace("glassoFast", quietly = TRUE))
  stop("bench/glassofast.R needs glassoFast: install.packages(\"glassoFast\")")
if (!requireNamespace("glasso", quietly = TRUE))
  stop("bench/glassofast.R needs glasso: install.packages(\"glasso\")")
suppressPackageStartupMessages(library(quenmora))
args <- commandArgs(trailingOnly = TRUE)
sections <- if (length(args)) args else c("fits", "paths", "tiny")
reps <- as.integer(Sys.getenv("QUENMORA_GLASSOFAST_REPS", "5"))
sizes <- bench_sizes("QUENMORA_GLASSOFAST_SIZES", c(400, 800, 1600))
scale_sizes <- bench_sizes("QUENMORA_GLASSOFAST_SCALE", c(400, 800, 1600, 4000))

cpu <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  t[["user.self"]] + t[["sys.self"]]
}
# CPU times of the thunks, run in turn `reps` times (the order rotating, so
# that no thunk always follows the same one): a reps x thunks matrix.
interleaved <- function(thunks, reps) {
  times <- matrix(NA_real_, reps, length(thunks), dimnames = list(NULL, names(thunks)))
  for (r in seq_len(reps)) {
    order <- (seq_along(thunks) + r - 2) %% length(thunks) + 1
    for (k in names(thunks)[order]) {
      gc(FALSE)
      times[r, k] <- cpu(thunks[[k]]())
    }
  }
  times
}
# Min and median of the per-repeat ratios of column a to column b.
ratios <- function(times, a, b) {
  r <- times[, a] / times[, b]
  c(min = min(r), median = stats::median(r))
}
model <- function(n, share) {
  # the model's density follows the estimate's, so that the lambda1 sought
  # sits in the sparse range of the path
  random_paired_correlation(n, N = n, density = share, seed = n)
}

# Target 1: one fit at lambda2 = 0 and 0.1 x the fusion maximum.
single_fits <- function(n, shares, reps) {
  rows <- list()
  for (share in shares) {
    S <- model(n, share)
    lambda1 <- lambda1_for(S, share)
    lambda2s <- c(0, 0.1 * fusion_max(S))
    thunks <- list(glassoFast = function() glassoFast::glassoFast(S, lambda1))
    # each thunk its own lambda2 (a closure made in the loop itself would
    # read the loop's last value when it runs)
    for (i in seq_along(lambda2s))
      thunks[[sprintf("quenmora_%d", i)]] <- local({
        l2 <- lambda2s[i]
        function() quenmora(S, lambda1, l2)
      })
    times <- interleaved(thunks, reps)
    for (i in seq_along(lambda2s)) {
      checked <- fit_with_gap(S, lambda1, lambda2s[i])
      fit <- checked$fit
      r <- ratios(times, sprintf("quenmora_%d", i), "glassoFast")
      rows[[length(rows) + 1]] <- data.frame(
        `2p` = n, lambda1 = lambda1, `lambda2 / max` = if (i == 1) 0 else 0.1,
        `non-zero` = off_nonzero(concentration(fit)),
        `glassoFast s` = stats::median(times[, "glassoFast"]),
        `quenmora s` = stats::median(times[, sprintf("quenmora_%d", i)]),
        `ratio min` = r[["min"]], `ratio median` = r[["median"]],
        `objective gap` = checked$gap,
        `Newton steps` = sum(fit$screening$blocks$n_iter), check.names = FALSE)
      cat(sprintf("fit 2p = %d, share %g, lambda2 %d done\n", n, share, i))
    }
  }
  do.call(rbind, rows)
}

# glassoFast over decreasing lambda1, each started from the one before;
# `rho` is the weight matrix at lambda1 = 1 (zero diagonal, as the path's).
glassofast_loop <- function(S, lambda1, rho) {
  fit <- glassoFast::glassoFast(S, lambda1[1] * rho)
  for (l in lambda1[-1])
    fit <- glassoFast::glassoFast(S, l * rho, start = "warm", w.init = fit$w,
                                  wi.init = fit$wi)
  fit
}

# Target 2: the default 10 x 4 path and the lambda2 = 0 path over its 10
# lambda1 against the warm glassoFast loop over them (diagonal unpenalised
# in all three, the path's default).
paths <- function(n, reps, share = 0.02) {
  S <- model(n, share)
  probe <- quenmora_path(S, nobs = n, lambda2 = 0)
  lambda1 <- probe$lambda1
  rho <- matrix(1, n, n)
  diag(rho) <- 0
  times <- interleaved(list(
    glassoFast = function() glassofast_loop(S, lambda1, rho),
    lasso = function() quenmora_path(S, nobs = n, lambda1 = lambda1, lambda2 = 0),
    fused = function() quenmora_path(S, nobs = n)), reps)
  lasso <- ratios(times, "lasso", "glassoFast")
  fused <- ratios(times, "fused", "glassoFast")
  densest <- off_nonzero(concentration(probe$fits[[length(probe$fits)]]))
  data.frame(`2p` = n, `densest non-zero` = densest,
             `glassoFast loop s` = stats::median(times[, "glassoFast"]),
             `lambda2 = 0 path s` = stats::median(times[, "lasso"]),
             `ratio min` = lasso[["min"]], `ratio median` = lasso[["median"]],
             `10 x 4 path s` = stats::median(times[, "fused"]),
             `fused ratio min` = fused[["min"]], `fused ratio median` = fused[["median"]],
             check.names = FALSE)
}

# Target 3: tiny fits, 200 calls of each at 2p = 20, against glasso (and
# glassoFast for reference).
tiny <- function(reps) {
  S <- model(20, 0.1)
  calls <- 200
  times <- interleaved(list(
    glasso = function() for (i in seq_len(calls)) glasso::glasso(S, 0.1, thr = 1e-4),
    glassoFast = function() for (i in seq_len(calls)) glassoFast::glassoFast(S, 0.1),
    quenmora = function() for (i in seq_len(calls)) quenmora(S, 0.1)), reps)
  r <- ratios(times, "quenmora", "glasso")
  data.frame(`2p` = 20, `glasso ms` = 1e3 * stats::median(times[, "glasso"]) / calls,
             `glassoFast ms` = 1e3 * stats::median(times[, "glassoFast"]) / calls,
             `quenmora ms` = 1e3 * stats::median(times[, "quenmora"]) / calls,
             `ratio min` = r[["min"]], `ratio median` = r[["median"]], check.names = FALSE)
}

# Target 4: one fit (about 1.5% non-zero, lambda2 = 0, N = 500 draws) per
# size, each solver once in a fresh R process that reads S from a file:
# CPU time and peak memory (the process's VmHWM after the fit minus before
# it, in 2p x 2p matrices), beside one Cholesky factorisation and inverse of
# a matrix of that size (R's chol2inv(chol())); and the log-log slopes of
# time against 2p.
in_child <- function(file, solver, lambda1) {
  code <- sprintf(paste(
    "S <- readRDS('%s'); suppressPackageStartupMessages(library(quenmora));",
    "peak <- function() as.numeric(gsub('[^0-9]', '', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024;",
    "invisible(gc()); before <- peak();",
    "t <- system.time(fit <- switch('%s', glassoFast = glassoFast::glassoFast(S, %.17g)$wi,",
    "quenmora = concentration(quenmora(S, %.17g)), unit = chol2inv(chol(S + diag(nrow(S))))),",
    "gcFirst = FALSE);",
    "cat(t[['user.self']] + t[['sys.self']], peak() - before, mean(fit[upper.tri(fit)] != 0))"),
    file, solver, lambda1, lambda1)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  as.numeric(strsplit(utils::tail(out, 1), " ")[[1]])
}
# lambda1 as scale_lambda1() sets it (bench/common.R); the table shows the
# share of non-zero entries of glassoFast's estimate.
scale <- function(sizes) {
  lambda1_of <- scale_lambda1()
  rows <- lapply(sizes, function(n) {
    S <- scale_model(n)
    lambda1 <- lambda1_of(S, n)
    file <- tempfile(fileext = ".rds")
    saveRDS(S, file)
    matrix_mb <- 8 * n^2 / 2^20
    g <- in_child(file, "glassoFast", lambda1)
    q <- in_child(file, "quenmora", lambda1)
    unit <- in_child(file, "unit", lambda1)
    unlink(file)
    cat(sprintf("scale 2p = %d done\n", n))
    data.frame(`2p` = n, lambda1 = lambda1, `non-zero` = g[3], `glassoFast s` = g[1],
               `quenmora s` = q[1],
               ratio = q[1] / g[1], `Cholesky + inverse s` = unit[1],
               `glassoFast peak (matrices)` = g[2] / matrix_mb,
               `quenmora peak (matrices)` = q[2] / matrix_mb, check.names = FALSE)
  })
  table <- do.call(rbind, rows)
  slope <- function(y) unname(stats::coef(stats::lm(log(y) ~ log(table[["2p"]])))[2])
  attr(table, "slopes") <- c(glassoFast = slope(table[["glassoFast s"]]),
                             quenmora = slope(table[["quenmora s"]]),
                             unit = slope(table[["Cholesky + inverse s"]]))
  table
}

out <- fragment_dir()
tables <- list()
if ("fits" %in% sections)
  tables$fits <- do.call(rbind, lapply(sizes, single_fits, shares = c(0.015, 0.06), reps = reps))
if ("paths" %in% sections) tables$paths <- rbind(paths(200, reps), paths(400, reps))
if ("tiny" %in% sections) tables$tiny <- tiny(reps)
if ("scale" %in% sections) tables$scale <- scale(scale_sizes)
# sections run apart (scale, say) add to the tables of an earlier run
saved <- file.path(out, "glassofast.rds")
all_tables <- if (file.exists(saved)) readRDS(saved) else list()
all_tables[names(tables)] <- tables
all_tables$machine <- machine_description()
all_tables$date <- format(Sys.time(), "%Y-%m-%d %H:%M")
saveRDS(all_tables, saved)

titles <- c(
  fits = "One fit: quenmora(S, lambda1, lambda2) against glassoFast(S, lambda1)",
  paths = "Paths: quenmora_path() against a warm glassoFast loop over its 10 lambda1",
  tiny = "Tiny fit, 2p = 20 (ms per call)",
  scale = "Scale: one fit per size, each solver once in a fresh process (N = 500)")
lines <- c("# quenmora against glassoFast", "",
  "Written by `Rscript bench/glassofast.R` (part of `make bench`). Random sparse",
  "paired models (bench/common.R, random_paired_correlation(), N = 2p draws,",
  "correlation scale); lambda1 set so that glassoFast's estimate has the stated",
  "share of non-zero off-diagonal entries. CPU time (user + system) of",
  sprintf("interleaved runs in one process, %d repeats; ratios are quenmora /", reps),
  "peer per repeat, min and median. glassoFast at its defaults (thr = 1e-4),",
  "glasso at thr = 1e-4; quenmora at its defaults (eps 1e-7, screening on).",
  "Objective gap: relative to a quenmora fit at eps 1e-11.", "",
  sprintf("Machine: %s; %s; BLAS %s. Run %s.", all_tables$machine[["cpu"]],
          all_tables$machine[["r"]], basename(all_tables$machine[["blas"]]), all_tables$date), "")
# Counts as integers, objective gaps in scientific notation.
formatted <- function(table) {
  for (column in intersect(names(table), c("2p", "Newton steps")))
    table[[column]] <- sprintf("%d", as.integer(table[[column]]))
  if (!is.null(table[["objective gap"]]))
    table[["objective gap"]] <- sprintf("%.1e", table[["objective gap"]])
  table
}
for (name in intersect(names(titles), names(all_tables))) {
  lines <- c(lines, sprintf("## %s", titles[[name]]), "", markdown_table(formatted(all_tables[[name]])), "")
  if (name == "scale")
    lines <- c(lines, sprintf("Log-log slopes of time against 2p: glassoFast %.2f, quenmora %.2f, one Cholesky + inverse %.2f.",
                              attr(all_tables$scale, "slopes")[["glassoFast"]],
                              attr(all_tables$scale, "slopes")[["quenmora"]],
                              attr(all_tables$scale, "slopes")[["unit"]]), "")
}
writeLines(lines, file.path("bench", "glassofast.md"))
for (name in names(tables)) {
  cat(sprintf("\n== %s ==\n", name))
  print(tables[[name]], digits = 3)
}
