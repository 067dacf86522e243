# The proximal Newton solver (the default of quenmora()) against glasso:
# CPU-time ratios of interleaved runs in one process (medians), the
# accuracy of each fit against a tight Newton solution, and the work of its
# runs. Writes bench/newton.md.
#   Rscript bench/newton.R [fits] [dense] [paths] [tiny] [large]
# (default: all but large, which fits 2p = 1600 once each and takes minutes).
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({
  library(quenmora)
  library(glasso)
})
args <- commandArgs(trailingOnly = TRUE)
sections <- if (length(args)) args else c("fits", "dense", "paths", "tiny")
reps <- as.integer(Sys.getenv("QUENMORA_NEWTON_REPS", "3"))

cpu <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  t[["user.self"]] + t[["sys.self"]]
}

# Median CPU times of the thunks, run in turn `reps` times.
interleaved <- function(thunks, reps) {
  times <- matrix(NA_real_, reps, length(thunks), dimnames = list(NULL, names(thunks)))
  for (r in seq_len(reps)) for (k in names(thunks)) {
    gc(FALSE)
    times[r, k] <- cpu(thunks[[k]]())
  }
  apply(times, 2, stats::median)
}

# The bench's paired chain as a correlation matrix of N = 2 x 2p draws.
chain <- function(n, seed = 1) stats::cov2cor(paired_covariance(n, N = 2 * n, seed = seed))

# One row per fit: times of glasso (thr 1e-4, lambda2 = 0 only) and of
# quenmora() at each lambda2, the ratio, the relative objective gap to a
# tight Newton fit (eps 1e-11), Newton steps, edges.
single_fits <- function(n, lambda1s, fractions, reps) {
  S <- chain(n)
  m <- max(abs(S[upper.tri(S)]))
  rows <- list()
  for (lambda1 in lambda1s) {
    lambda2s <- fractions * m
    thunks <- list(glasso = function() glasso(S, lambda1, thr = 1e-4))
    # each thunk its own lambda2 (a closure made in the loop itself would
    # read the loop's last value when it runs)
    for (i in seq_along(lambda2s))
      thunks[[sprintf("newton_%d", i)]] <- local({
        l2 <- lambda2s[i]
        function() quenmora(S, lambda1, l2)
      })
    med <- interleaved(thunks, reps)
    for (i in seq_along(lambda2s)) {
      checked <- fit_with_gap(S, lambda1, lambda2s[i])
      fit <- checked$fit
      X <- concentration(fit)
      rows[[length(rows) + 1]] <- data.frame(
        `2p` = n, lambda1 = lambda1, `lambda2 / max` = fractions[i],
        `glasso s` = med[["glasso"]], `quenmora s` = med[[sprintf("newton_%d", i)]],
        ratio = med[[sprintf("newton_%d", i)]] / med[["glasso"]],
        `objective gap` = checked$gap,
        `Newton steps` = sum(fit$screening$blocks$n_iter),
        edges = (sum(X != 0) - n) / 2, check.names = FALSE)
    }
  }
  do.call(rbind, rows)
}

# Paths: quenmora_path over 10 lambda1 (lambda2 = 0) and the default 10 x 4
# fused path against glassopath over the same 10 lambda1 (thr 1e-4), each
# path both through the chain routine (one native call per lambda2 chain,
# the default) and through one quenmora() call per grid point
# (`options(quenmora.newton_chain = FALSE)`, the route before it).
paths <- function(n, reps) {
  S <- chain(n)
  probe <- quenmora_path(S, nobs = 2 * n, lambda2 = 0)
  lambda1 <- probe$lambda1
  per_fit <- function(expr) {
    old <- options(quenmora.newton_chain = FALSE)
    on.exit(options(old))
    expr
  }
  med <- interleaved(list(
    glassopath = function() glassopath(S, rholist = lambda1, thr = 1e-4, trace = 0,
                                       penalize.diagonal = FALSE),
    lasso = function() quenmora_path(S, nobs = 2 * n, lambda1 = lambda1, lambda2 = 0),
    lasso_per_fit = function() per_fit(quenmora_path(S, nobs = 2 * n, lambda1 = lambda1,
                                                     lambda2 = 0)),
    fused = function() quenmora_path(S, nobs = 2 * n),
    fused_per_fit = function() per_fit(quenmora_path(S, nobs = 2 * n))), reps)
  data.frame(`2p` = n, `glassopath s` = med[["glassopath"]],
             `path, lambda2 = 0 (10 fits) s` = med[["lasso"]],
             ratio = med[["lasso"]] / med[["glassopath"]],
             `per-fit route s` = med[["lasso_per_fit"]],
             `per-fit ratio` = med[["lasso_per_fit"]] / med[["glassopath"]],
             `default fused path (10 x 4) s` = med[["fused"]],
             `fused ratio` = med[["fused"]] / med[["glassopath"]],
             `fused per-fit s` = med[["fused_per_fit"]],
             `fused per-fit ratio` = med[["fused_per_fit"]] / med[["glassopath"]],
             check.names = FALSE)
}

# Tiny fits: 200 calls of each at 2p = 20.
tiny <- function(reps) {
  S <- chain(20)
  calls <- 200
  med <- interleaved(list(
    glasso = function() for (i in seq_len(calls)) glasso(S, 0.1, thr = 1e-4),
    quenmora = function() for (i in seq_len(calls)) quenmora(S, 0.1),
    fused = function() for (i in seq_len(calls)) quenmora(S, 0.1, 0.05)), reps)
  data.frame(`2p` = 20, `glasso ms` = 1e3 * med[["glasso"]] / calls,
             `quenmora ms` = 1e3 * med[["quenmora"]] / calls,
             ratio = med[["quenmora"]] / med[["glasso"]],
             `fused ms` = 1e3 * med[["fused"]] / calls,
             `fused ratio` = med[["fused"]] / med[["glasso"]], check.names = FALSE)
}

out <- fragment_dir()
tables <- list()
if ("fits" %in% sections)
  tables$fits <- rbind(single_fits(400, c(0.1, 0.2), c(0, 0.05, 0.2), reps),
                       single_fits(800, c(0.1, 0.2), c(0, 0.05, 0.2), reps))
if ("dense" %in% sections) tables$dense <- single_fits(400, 0.05, c(0, 0.05, 0.2), reps)
if ("large" %in% sections) tables$large <- single_fits(1600, 0.2, 0, 1)
if ("paths" %in% sections) tables$paths <- rbind(paths(200, reps), paths(400, reps))
if ("tiny" %in% sections) tables$tiny <- tiny(reps)
# sections run apart (large, say) add to the tables of an earlier run
saved <- file.path(out, "newton.rds")
all_tables <- if (file.exists(saved)) readRDS(saved) else list()
all_tables[names(tables)] <- tables
saveRDS(all_tables, saved)
for (name in names(tables)) {
  cat(sprintf("\n== %s ==\n", name))
  print(tables[[name]], digits = 3)
}
