# The paired invariance test: calibration of its global network test on
# exchangeable data (Gaussian, binary and 4-category items; Pearson, npn,
# Spearman and Kendall input), its per-pair p-values against the raw
# permutation ones, and its power beside NetworkComparisonTest::NCT(paired =
# TRUE) on the same data sets. Writes bench/comparison.md and the histogram
# bench/comparison-null-p.png. Run from the package root after
# `make install`:
#
#   Rscript bench/comparison.R
#
# The power comparison needs NetworkComparisonTest (not a dependency of the
# package); install it with
#
#   Rscript -e 'install.packages("NetworkComparisonTest")'
#
# Sizes (environment variables, defaults in brackets):
#   CAL_REPS      null data sets per calibration cell, Gaussian     (200)
#   CAL_REPS_ITEMS  the same for binary and 4-category items   (CAL_REPS)
#   POWER_REPS    data sets per power setting and N                 (50)
#   PERMUTATIONS  permutations per invariance test                  (99)
#   NCT_IT        permutations per NCT run                         (100)
#   POWER_N       sample sizes of the power comparison    (100,300,1000)
#   MAIN_ONLY_N   sample sizes run for the first power setting only (none)
#   SKIP_POWER    set to 1 to run the calibration only (no bench/comparison.md)
# Results are cached per data set in build/comparison/.
# bench/comparison.md was written with CAL_REPS_ITEMS=100 POWER_REPS=30
# POWER_N=300 MAIN_ONLY_N=100,1000.
suppressPackageStartupMessages(library(quenmora))
source("bench/common.R")

env_count <- function(name, default) as.integer(Sys.getenv(name, as.character(default)))
cal_reps <- env_count("CAL_REPS", 200)
cal_reps_items <- env_count("CAL_REPS_ITEMS", cal_reps)
power_reps <- env_count("POWER_REPS", 50)
permutations <- env_count("PERMUTATIONS", 99)
nct_it <- env_count("NCT_IT", 100)
power_n <- bench_sizes("POWER_N", c(100, 300, 1000))
main_only_n <- bench_sizes("MAIN_ONLY_N", integer(0))
cache_dir <- file.path("build", "comparison")
dir.create(cache_dir, recursive = TRUE, showWarnings = FALSE)

cached <- function(key, f) {
  file <- file.path(cache_dir, paste0(key, ".rds"))
  if (file.exists(file)) return(readRDS(file))
  value <- f()
  saveRDS(value, file)
  value
}

set_edge <- function(K, i, j, v) {
  K[i, j] <- K[j, i] <- v
  K
}

# Calibration model, p = 6 pairs: a chain in each member, partners tied, one
# symmetric across pair.
calibration_model <- function() {
  p <- 6
  K <- diag(2 * p)
  for (k in 1:(p - 1)) K <- set_edge(set_edge(K, k, k + 1, -0.3), p + k, p + k + 1, -0.3)
  for (k in 1:p) K <- set_edge(K, k, p + k, -0.25)
  set_edge(set_edge(K, 1, p + 3, 0.15), 3, p + 1, 0.15)
}

# Power models, p = 10 pairs: in each member a chain 1-2-3-4-5 and a hub 6
# with spokes 7 to 10, partners tied; `setting` changes the second member.
power_model <- function(setting) {
  p <- 10
  K <- diag(2 * p)
  for (g in c(0, p)) {
    for (k in 1:4) K <- set_edge(K, g + k, g + k + 1, -0.3)
    for (k in 7:10) K <- set_edge(K, g + 6, g + k, -0.25)
  }
  for (k in 1:p) K <- set_edge(K, k, p + k, -0.3)
  switch(setting,
    exchangeable = K,
    "loses 2-3, gains 4-8" = set_edge(set_edge(K, p + 2, p + 3, 0), p + 4, p + 8, -0.3),
    "loses 2-3" = set_edge(K, p + 2, p + 3, 0),
    "weaker hub" = Reduce(function(K, k) set_edge(K, p + 6, p + k, -0.1), 7:10, K),
    "across 1-2' without 2-1'" = set_edge(K, 1, p + 2, -0.25))
}
power_settings <- c("loses 2-3, gains 4-8", "loses 2-3", "weaker hub",
                    "across 1-2' without 2-1'", "exchangeable")

gaussian_rows <- function(K, N, seed) {
  set.seed(seed)
  Y <- matrix(rnorm(N * nrow(K)), N) %*% chol(solve(K))
  p <- nrow(K) / 2
  colnames(Y) <- c(paste0("v", 1:p, "a"), paste0("v", 1:p, "b"))
  Y
}

# Items cut from the latent Gaussian rows, the same thresholds for both
# members of a pair (item k's thresholds shifted by its own offset).
cut_rows <- function(Y, levels) {
  p <- ncol(Y) / 2
  offset <- rep(seq(-0.4, 0.4, length.out = p), 2)
  base <- if (levels == 2) 0 else c(-0.8, 0, 0.7)
  out <- Y
  for (k in seq_len(ncol(Y))) out[, k] <- findInterval(Y[, k], base + offset[k])
  out
}

draw_data <- function(K, N, seed, items) {
  Y <- gaussian_rows(K, N, seed)
  switch(items, gaussian = Y, binary = cut_rows(Y, 2), "4-category" = cut_rows(Y, 4))
}

# One invariance test: the global p-values and the per-pair p-values of the
# network family.
our_test <- function(Y, cor, seed) {
  path <- suppressWarnings(quenmora_path(data = Y, cor = cor, n_lambda2 = 1))
  test <- suppressWarnings(invariance_test(path, n_permutations = permutations, seed = seed))
  g <- test$global
  network <- test$pairs[test$pairs$family == "network", ]
  list(global = stats::setNames(g$p_value, paste(g$family, g$statistic)),
       p_value = network$p_value, p_perm = network$p_perm, p_holm = network$p_holm,
       p_bh = network$p_bh)
}

nct_test <- function(Y, seed) {
  p <- ncol(Y) / 2
  set.seed(seed)
  out <- suppressWarnings(suppressMessages(NetworkComparisonTest::NCT(
    Y[, 1:p], Y[, p + 1:p], it = nct_it, paired = TRUE, test.edges = FALSE,
    progressbar = FALSE)))
  c(structure = out$nwinv.pval, strength = out$glstrinv.pval)
}

# --- calibration -----------------------------------------------------------

inputs <- c("pearson", "npn", "spearman", "kendall")
items <- c("gaussian", "binary", "4-category")
N_cal <- 300
calibration <- list()
for (item in items) for (cor in inputs) {
  key <- sprintf("cal-%s-%s", item, cor)
  reps <- if (item == "gaussian") cal_reps else cal_reps_items
  calibration[[key]] <- lapply(seq_len(reps), function(r) {
    cached(sprintf("%s-%d", key, r), function() {
      our_test(draw_data(calibration_model(), N_cal, 1000 + r, item), cor, r)
    })
  })
  cat(key, "done\n")
}

rate <- function(x, alpha = 0.05) 100 * mean(x <= alpha)
calibration_table <- do.call(rbind, lapply(names(calibration), function(key) {
  runs <- calibration[[key]]
  part <- strsplit(sub("^cal-", "", key), "-(?=[a-z]+$)", perl = TRUE)[[1]]
  global <- do.call(rbind, lapply(runs, function(r) r$global))
  data.frame(items = part[1], input = part[2], data_sets = length(runs),
             `network min-p` = rate(global[, "network min-p combination"]),
             `network max-T` = rate(global[, "network max |z|"]),
             `network max lasso` = rate(global[, "network max |lasso difference|"]),
             `network sum lasso^2` = rate(global[, "network sum of lasso difference^2"]),
             `network sum z^2` = rate(global[, "network sum of z^2"]),
             `vertex max-T` = rate(global[, "vertex max |z|"]),
             `vertex sum z^2` = rate(global[, "vertex sum of z^2"]),
             check.names = FALSE)
}))

# per-pair p-values of the network family on the null data
pair_table <- do.call(rbind, lapply(names(calibration), function(key) {
  runs <- calibration[[key]]
  part <- strsplit(sub("^cal-", "", key), "-(?=[a-z]+$)", perl = TRUE)[[1]]
  p_value <- unlist(lapply(runs, function(r) r$p_value))
  p_perm <- unlist(lapply(runs, function(r) r$p_perm))
  data.frame(items = part[1], input = part[2],
             `scaled normal p <= 0.05` = rate(p_value),
             `permutation p <= 0.05` = rate(p_perm),
             `scaled normal p <= 0.01` = rate(p_value, 0.01),
             `permutation p <= 0.01` = rate(p_perm, 0.01),
             `cor(p, p_perm)` = stats::cor(p_value, p_perm, use = "complete.obs"),
             `Holm any <= 0.05` = rate(vapply(runs, function(r) min(r$p_holm), 0)),
             `BH any <= 0.05` = rate(vapply(runs, function(r) min(r$p_bh), 0)),
             check.names = FALSE)
}))

png("bench/comparison-null-p.png", width = 1200, height = 800, res = 120)
old <- par(mfrow = c(length(items), length(inputs)), mar = c(4, 4, 2.5, 1))
for (item in items) for (cor in inputs) {
  global <- do.call(rbind, lapply(calibration[[sprintf("cal-%s-%s", item, cor)]],
                                  function(r) r$global))
  hist(global[, "network min-p combination"], breaks = seq(0, 1, 0.05), col = "grey80",
       border = "grey50", main = sprintf("%s, %s", item, cor), xlab = "network min-p test p",
       ylab = "data sets", las = 1)
  abline(h = nrow(global) / 20, lty = 2)
}
par(old)
invisible(dev.off())

# --- power -------------------------------------------------------------------

if (Sys.getenv("SKIP_POWER") == "1") {
  print(calibration_table)
  print(pair_table)
  quit(save = "no")
}

have_nct <- requireNamespace("NetworkComparisonTest", quietly = TRUE)
if (!have_nct)
  message("NetworkComparisonTest is not installed, so its columns are left empty; install it ",
          "with Rscript -e 'install.packages(\"NetworkComparisonTest\")'")
power_rows <- list()
for (N in sort(unique(c(power_n, main_only_n)))) for (setting in power_settings) {
  if (!N %in% power_n && setting != power_settings[1]) next
  key <- sprintf("power-%s-%d", gsub("[^a-z0-9]+", "_", setting), N)
  data_set <- function(r) draw_data(power_model(setting), N, 5000 + r, "gaussian")
  ours <- do.call(rbind, lapply(seq_len(power_reps), function(r) {
    cached(sprintf("%s-ours-%d", key, r), function() our_test(data_set(r), "pearson", r)$global)
  }))
  nct <- if (!have_nct) matrix(NA, 1, 2, dimnames = list(NULL, c("structure", "strength"))) else
    do.call(rbind, lapply(seq_len(power_reps), function(r) {
      cached(sprintf("%s-nct-%d", key, r), function() nct_test(data_set(r), r))
    }))
  power_rows[[key]] <- data.frame(
    setting = setting, N = N, data_sets = nrow(ours),
    `ours: network min-p` = rate(ours[, "network min-p combination"]),
    `ours: network max-T` = rate(ours[, "network max |z|"]),
    `ours: max lasso` = rate(ours[, "network max |lasso difference|"]),
    `ours: sum lasso^2` = rate(ours[, "network sum of lasso difference^2"]),
    `ours: network sum z^2` = rate(ours[, "network sum of z^2"]),
    `NCT: structure (M)` = rate(nct[, "structure"]),
    `NCT: global strength (S)` = rate(nct[, "strength"]), check.names = FALSE)
  cat(key, "done\n")
}
power_table <- do.call(rbind, unname(power_rows))

lines <- c(
  "# Paired invariance test: calibration and power beside NetworkComparisonTest",
  "",
  "Written by `Rscript bench/comparison.R`.",
  "",
  paste(sprintf("- %s: %s", names(machine_description()), machine_description())),
  "",
  "## Calibration of the global tests on exchangeable data",
  "",
  sprintf(paste(
    "Rejections (%%) at 0.05 of the global tests over null data sets of p = 6 pairs",
    "(a chain in each member, partners tied, one symmetric across pair), N = %d, each",
    "tested with %d permutations, the data and every swapped copy fitted at their own eBIC",
    "choice of `lambda1` (the path's values without fusion). Binary and 4-category",
    "items are cut from the latent Gaussian rows with the same thresholds for both",
    "members. Network min-p: the network's global test, the min-p combination of its",
    "max-T, largest lasso difference and sum of squared lasso differences (the next",
    "three columns). Target for the network test: 3%% to 7%%; with 200 data sets the",
    "standard error of a 5%% rate is 1.5%%, with 100 it is 2.2%%."), N_cal, permutations),
  "",
  markdown_table(calibration_table, digits = 3),
  "",
  "Histogram of the network test's p-values per cell: `bench/comparison-null-p.png`.",
  "",
  "## Per-pair p-values of the network family on the same null data",
  "",
  paste(
    "Share (%) of the inside and across pairs with a per-pair p-value at most 0.05 and",
    "0.01: the permutation-scaled normal p (`p_value`) and the raw permutation p",
    "(`p_perm`, resolution 1 / (B + 1)), their correlation over all pairs, and the share",
    "of data sets in which Holm's or Benjamini-Hochberg's adjustment of `p_value`",
    "rejected any pair (family-wise error; on null data also the false discovery",
    "rate)."),
  "",
  markdown_table(pair_table, digits = 3),
  "",
  "## Power beside NetworkComparisonTest",
  "",
  sprintf(paste(
    "Rejections (%%) at 0.05 on the same Gaussian data sets: p = 10 pairs, in each member",
    "a chain 1-2-3-4-5 and a hub 6 with spokes 7 to 10 (partial concentrations -0.3 and",
    "-0.25), partners tied (-0.3); the setting changes the second member. Ours: the",
    "invariance test (Pearson input, %d permutations, `lambda1` by eBIC): its network",
    "test (min-p) and the statistics it combines, and the sum of squared z. NCT:",
    "`NetworkComparisonTest::NCT(paired = TRUE, it = %d)` on the two members' items",
    "(its network structure test M, the largest edge difference, and its global",
    "strength test S). The exchangeable rows are the null."), permutations, nct_it),
  "",
  markdown_table(power_table, digits = 3),
  ""
)
writeLines(lines, "bench/comparison.md")
cat(lines, sep = "\n")
