# The paired invariance test and the edge bootstrap: calibration on null
# data, power against one differing inside edge, and timing at p = 20 pairs.
# Writes bench/invariance.md. Run from the package root after `make install`:
#
#   Rscript bench/invariance.R
#
# Sizes (environment variables, defaults as in the tables):
#   NULL_REPS     data sets per null scenario                (400)
#   POWER_REPS    data sets per sample size of the power curve (60)
#   PERMUTATIONS  permutations per test                      (199)
#   SKIP_TIMING   set to 1 to skip the timing at p = 20
#   BENCH_CORES   processes for the data sets of a scenario       (1)
#                 (forked; every test has its own seed, so the
#                 results do not depend on it)
# Results are cached per scenario in build/invariance-z-*.rds.
suppressPackageStartupMessages({
  library(quenmora)
  library(glasso)
})
source("bench/common.R")

env_count <- function(name, default) as.integer(Sys.getenv(name, as.character(default)))
null_reps <- env_count("NULL_REPS", 400)
power_reps <- env_count("POWER_REPS", 60)
permutations <- env_count("PERMUTATIONS", 199)
dir.create("build", showWarnings = FALSE)

bench_cores <- env_count("BENCH_CORES", 1)
parallel_lapply <- function(X, FUN) parallel::mclapply(X, FUN, mc.cores = bench_cores)

cached <- function(key, f) {
  file <- file.path("build", sprintf("invariance-z-%s.rds", key))
  if (file.exists(file)) return(readRDS(file))
  value <- f()
  saveRDS(value, file)
  value
}

# A paired concentration matrix with p pairs, the same in both groups: a
# chain inside each group, each variable tied to its partner, and one
# across pair in both directions. `differ` changes the first inside edge of
# the second group only (to 0).
paired_model <- function(p, differ = FALSE) {
  K <- diag(2 * p)
  set <- function(K, i, j, v) {
    K[i, j] <- K[j, i] <- v
    K
  }
  for (k in 1:(p - 1)) K <- set(set(K, k, k + 1, -0.3), p + k, p + k + 1, -0.3)
  for (k in 1:p) K <- set(K, k, p + k, -0.25)
  K <- set(set(K, 1, p + 3, 0.15), 3, p + 1, 0.15)
  if (differ) K <- set(K, p + 1, p + 2, 0)
  K
}

draw <- function(K, N, seed, shift = 0, spread = 1) {
  set.seed(seed)
  p <- nrow(K) / 2
  Y <- matrix(rnorm(N * 2 * p), N) %*% chol(solve(K))
  second <- p + seq_len(p)
  Y[, second] <- spread * Y[, second] + shift
  colnames(Y) <- c(paste0("a", 1:p), paste0("b", 1:p))
  Y
}

# The global p-values of one test on one data set, with the differences of
# the data and of the permutations (kept in the cache).
one_test <- function(Y, seed, standardize = "pair") {
  path <- suppressWarnings(quenmora_path(data = Y, standardize = standardize))
  test <- suppressWarnings(invariance_test(path, n_permutations = permutations, seed = seed))
  g <- test$global
  list(p = stats::setNames(g$p_value, paste(g$family, g$statistic)),
       observed = test$pairs$z, permutations = test$permutations)
}

p_values <- function(results) do.call(rbind, lapply(results, function(r) r$p))

rejection <- function(p_values, alpha = 0.05) colMeans(p_values <= alpha)

run_null <- function(key, K, N, shift = 0, spread = 1, standardize = "pair") {
  cached(key, function() {
    parallel_lapply(seq_len(null_reps), function(r) {
      one_test(draw(K, N, 1000 + r, shift, spread), r, standardize)
    })
  })
}

p <- 6
N_null <- 300
null_rows <- list(
  list(label = "exchangeable, standardize = \"pair\"",
       value = p_values(run_null("null-pair", paired_model(p), N_null))),
  list(label = "means shifted by 0.5 in the second group, \"pair\"",
       value = p_values(run_null("null-shift", paired_model(p), N_null, shift = 0.5))),
  list(label = "second group's scale 1.5 times, \"pair\"",
       value = p_values(run_null("null-spread-pair", paired_model(p), N_null, spread = 1.5))),
  list(label = "second group's scale 1.5 times, standardize = \"variable\"",
       value = p_values(run_null("null-spread", paired_model(p), N_null, spread = 1.5,
                                 standardize = "variable")))
)
statistic_order <- c("network min-p combination", "network max |z|", "network sum of z^2",
                     "vertex max |z|",
                     "vertex sum of z^2")
null_table <- do.call(rbind, lapply(null_rows, function(row) {
  r <- rejection(row$value)[statistic_order]
  data.frame(null_data = row$label, t(100 * r), check.names = FALSE)
}))
names(null_table) <- gsub("|", "", names(null_table), fixed = TRUE)

power_N <- c(100, 200, 300, 500)
power_table <- do.call(rbind, lapply(power_N, function(N) {
  value <- p_values(cached(sprintf("power-%d", N), function() {
    parallel_lapply(seq_len(power_reps), function(r) {
      one_test(draw(paired_model(p, differ = TRUE), N, 5000 + r), r)
    })
  }))
  r <- rejection(value)[c("network min-p combination", "network max |z|",
                          "network sum of z^2")]
  data.frame(N = as.integer(N), t(100 * r), check.names = FALSE)
}))
names(power_table) <- gsub("|", "", names(power_table), fixed = TRUE)

timing <- NULL
if (Sys.getenv("SKIP_TIMING") != "1") {
  timing <- cached("timing", function() {
    pt <- 20
    Y <- draw(paired_model(pt), 1000, 7)
    path <- suppressWarnings(quenmora_path(data = Y))
    fit <- select_fit(path)
    S <- fit$S
    rho <- path$grid$lambda1[path$selected]
    # glasso's 1000 fits in two halves, one before and one after the
    # package's runs, so that a change of load affects both sides alike
    glasso_half <- function() system.time(for (i in 1:500)
      glasso::glasso(S, rho = rho, penalize.diagonal = FALSE))[["elapsed"]]
    glasso_time <- glasso_half()
    test_time <- system.time(invariance_test(path, n_permutations = 1000, seed = 1))[["elapsed"]]
    boot_time <- system.time(bootstrap_edges(path, B = 1000, drop = NULL, seed = 1))[["elapsed"]]
    tuning_drop_time <- system.time(bootstrap_edges(path, B = 1000, case_drop = "tuning",
                                                    seed = 1))[["elapsed"]]
    boot_drop_time <- system.time(bootstrap_edges(path, B = 1000, seed = 1))[["elapsed"]]
    glasso_time <- glasso_time + glasso_half()
    times <- c(test_time, boot_time, tuning_drop_time, boot_drop_time, glasso_time)
    data.frame(task = c("invariance_test(), 1000 permutations",
                        "bootstrap_edges(), B = 1000, no case dropping",
                        paste("bootstrap_edges(), B = 1000, case dropping at the selected tuning",
                              "(case_drop = \"tuning\", 1001 more fits)"),
                        paste("bootstrap_edges(), B = 1000, case dropping with the selection",
                              "run again (the default, 1001 more grids of 40 fits)"),
                        "glasso::glasso(), 1000 fits of the full data's S"),
               seconds = times, ratio_to_glasso = times / glasso_time,
               lambda2 = c(0, fit$lambda2, fit$lambda2, fit$lambda2, 0))
  })
}

lines <- c(
  "# Paired invariance test and edge bootstrap",
  "",
  "Written by `Rscript bench/invariance.R`.",
  "",
  paste(sprintf("- %s: %s", names(machine_description()), machine_description())),
  "",
  sprintf(paste0("## Calibration on null data\n\nRejections (%%) at 0.05 over %d data sets of ",
                 "p = %d pairs, N = %d, each tested with %d permutations at the `lambda1` ",
                 "selected by eBIC. The model is the same in both groups (a chain in each, ",
                 "partners tied, one symmetric across pair); the other rows add a shift of ",
                 "the means, or a change of scale, of the second group. The network family ",
                 "(partial correlations) does not see either: the centring and per-variable ",
                 "scaling before the swaps remove them exactly, so its columns agree data set ",
                 "by data set. The vertex family compares conditional variances on the ",
                 "path's scale: with `standardize = \"pair\"` a change of scale is what it ",
                 "detects. The global network test is the min-p combination (see ",
                 "`?invariance_test`); its target is 3%% to 7%%; with %d data sets the ",
                 "standard error of a 5%% rate is %.1f%%."), null_reps, p, N_null,
          permutations, null_reps, 100 * sqrt(0.05 * 0.95 / null_reps)),
  "",
  markdown_table(null_table, digits = 3),
  "",
  sprintf(paste0("## Power: one inside edge differs\n\nThe same model with the first inside ",
                 "edge of the second group removed (partial concentration -0.3 in the first ",
                 "group, 0 in the second); rejections (%%) at 0.05 of the global network ",
                 "tests over %d data sets per N, %d permutations each."), power_reps,
          permutations),
  "",
  markdown_table(power_table, digits = 3),
  ""
)
if (!is.null(timing)) {
  lines <- c(lines,
    "## Timing at p = 20 pairs, N = 1000",
    "",
    paste("One process, sequential plan, elapsed seconds, at the tuning selected by eBIC on",
          "data of the same model with 20 pairs (lambda2 of that selection; the test fits",
          "without fusion); glasso's time for as many fits of the full data's covariance at",
          "the same `lambda1` (half before, half after the package's runs) is the",
          "reference of the ratio. The target is under a minute each, except for the case",
          "dropping with the selection run again, which fits the grid to every subsample",
          "(as bootnet does; `bench/stability.md` compares the two); these figures are",
          "with the solver of this version of the package, measured while other jobs",
          "kept the machine busy."),
    "",
    markdown_table(timing, digits = 3),
    "")
}
writeLines(lines, "bench/invariance.md")
cat(lines, sep = "\n")
