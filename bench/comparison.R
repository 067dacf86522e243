# The paired invariance test: calibration of its global network test on
# exchangeable data (Gaussian, binary and 4-category items; Pearson, npn,
# Spearman and Kendall input), its per-pair p-values against the raw
# permutation ones, and its power beside NetworkComparisonTest::NCT(paired =
# TRUE) on the same data sets, over a range of sample sizes. Writes
# bench/comparison.md, the histogram bench/comparison-null-p.png and the
# power curves bench/comparison-power.png. Run from the package root after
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
#   CAL_REPS      null data sets per calibration cell, Gaussian    (1000)
#   CAL_REPS_ITEMS  the same for binary and 4-category items   (CAL_REPS)
#   POWER_REPS    data sets per power setting and N                (150)
#   PERMUTATIONS  permutations per invariance test                  (99)
#   NCT_IT        permutations per NCT run                         (100)
#   POWER_N       sample sizes of the power comparison
#                                             (100,200,300,500,1000)
#   MAIN_ONLY_N   sample sizes run for the first power setting only (none)
#   SKIP_POWER        set to 1 to run the calibration only
#   SKIP_CALIBRATION  set to 1 to run the power comparison only
# A part that is skipped keeps its sections of bench/comparison.md as they
# are. Results are cached per data set in build/comparison/ (the NCT runs
# do not depend on the invariance test; delete the `-ours-` and `cal-`
# files when its statistics change). bench/comparison.md was written with
# the defaults, the data sets spread over several processes that filled
# the cache (each data set has its own seeds, so the results do not depend
# on how they are spread), then one run of this script to tabulate them.
suppressPackageStartupMessages(library(quenmora))
source("bench/common.R")

env_count <- function(name, default) as.integer(Sys.getenv(name, as.character(default)))
cal_reps <- env_count("CAL_REPS", 1000)
cal_reps_items <- env_count("CAL_REPS_ITEMS", cal_reps)
power_reps <- env_count("POWER_REPS", 150)
permutations <- env_count("PERMUTATIONS", 99)
nct_it <- env_count("NCT_IT", 100)
power_n <- bench_sizes("POWER_N", c(100, 200, 300, 500, 1000))
run_calibration <- Sys.getenv("SKIP_CALIBRATION") != "1"
run_power <- Sys.getenv("SKIP_POWER") != "1"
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


rate <- function(x, alpha = 0.05) 100 * mean(x <= alpha)

# Short column labels of the global statistics ("|" would split a Markdown
# cell).
statistic_label <- function(statistic) {
  known <- c("min-p combination" = "min-p", "max |z|" = "max-T", "sum of z^2" = "sum z^2",
             "max |lasso difference|" = "max lasso",
             "sum of lasso difference^2" = "sum lasso^2",
             "max |member difference|" = "max member",
             "sum of member difference^2" = "sum member^2")
  ifelse(statistic %in% names(known), known[statistic], gsub("|", "", statistic, fixed = TRUE))
}

# Rejection rates (%) of the global tests in the columns of `global` (named
# "<family> <statistic>"), the network's first (its test, then the statistics
# it combines), then the vertex family's.
global_rates <- function(global, prefix = "") {
  families <- sub(" .*", "", colnames(global))
  statistics <- sub("^[a-z]+ ", "", colnames(global))
  first <- c("min-p combination", "max |z|", "max |member difference|",
             "sum of member difference^2")
  order <- order(families != "network", match(statistics, first, nomatch = length(first) + 1))
  out <- lapply(order, function(k) rate(global[, k]))
  names(out) <- paste0(prefix, families[order], " ",
                       statistic_label(sub("^[a-z]+ ", "", colnames(global)[order])))
  as.data.frame(out, check.names = FALSE)
}

# The sections of bench/comparison.md kept from its current version when
# their part is skipped: the calibration ones (`part` "calibration") or the
# power one.
kept_sections <- function(part) {
  if (!file.exists("bench/comparison.md")) return(character(0))
  old <- readLines("bench/comparison.md")
  start <- grep("^## Calibration", old)[1]
  power <- grep("^## Power", old)[1]
  if (is.na(start) || is.na(power)) return(character(0))
  if (part == "calibration") old[start:(power - 1)] else old[power:length(old)]
}

# --- calibration -----------------------------------------------------------

calibration_sections <- function() {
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
  cell <- function(key) strsplit(sub("^cal-", "", key), "-(?=[a-z]+$)", perl = TRUE)[[1]]

  calibration_table <- do.call(rbind, lapply(names(calibration), function(key) {
    runs <- calibration[[key]]
    global <- do.call(rbind, lapply(runs, function(r) r$global))
    cbind(data.frame(items = cell(key)[1], input = cell(key)[2], data_sets = length(runs)),
          global_rates(global))
  }))

  # per-pair p-values of the network family on the null data
  pair_table <- do.call(rbind, lapply(names(calibration), function(key) {
    runs <- calibration[[key]]
    p_value <- unlist(lapply(runs, function(r) r$p_value))
    p_perm <- unlist(lapply(runs, function(r) r$p_perm))
    data.frame(items = cell(key)[1], input = cell(key)[2],
               `scaled normal p <= 0.05` = rate(p_value),
               `permutation p <= 0.05` = rate(p_perm),
               `scaled normal p <= 0.01` = rate(p_value, 0.01),
               `permutation p <= 0.01` = rate(p_perm, 0.01),
               `cor(p, p_perm)` = stats::cor(p_value, p_perm, use = "complete.obs"),
               `Holm any <= 0.05` = rate(vapply(runs, function(r) min(r$p_holm), 0)),
               `BH any <= 0.05` = rate(vapply(runs, function(r) min(r$p_bh), 0)),
               check.names = FALSE)
  }))
  print(calibration_table)
  print(pair_table)

  png("bench/comparison-null-p.png", width = 1200, height = 800, res = 120)
  old <- par(mfrow = c(length(items), length(inputs)), mar = c(4, 4, 2.5, 1))
  for (item in items) for (cor in inputs) {
    global <- do.call(rbind, lapply(calibration[[sprintf("cal-%s-%s", item, cor)]],
                                    function(r) r$global))
    hist(global[, "network min-p combination"], breaks = seq(0, 1, 0.05), col = "grey80",
         border = "grey50", main = sprintf("%s, %s", item, cor),
         xlab = "network min-p test p", ylab = "data sets", las = 1)
    abline(h = nrow(global) / 20, lty = 2)
  }
  par(old)
  invisible(dev.off())

  c(
    "## Calibration of the global tests on exchangeable data",
    "",
    sprintf(paste(
      "Rejections (%%) at 0.05 of the global tests over null data sets of p = 6 pairs",
      "(a chain in each member, partners tied, one symmetric across pair), N = %d, each",
      "tested with %d permutations, the data and every swapped copy with its joint fit at",
      "its own eBIC choice of `lambda1` (the path's values, without fusion) and its",
      "members' own networks at `member_lambda1` (chosen once on the data stacked with",
      "its swapped self, the same rows for every copy). Binary and",
      "4-category items are cut from the latent Gaussian rows with the same thresholds",
      "for both members. Network min-p: the network's global test, the min-p",
      "combination of the network max-T and of the largest and the sum of squared",
      "differences of the members' own lasso networks (max member, sum member^2), its",
      "ties broken by the next smallest component p-value.",
      "Target for the network test: 3%% to 7%%; with %d data sets the",
      "standard error of a 5%% rate is %.1f%%. The cells share their latent Gaussian rows",
      "(seeds 1001 on), so their rates move together."), N_cal, permutations, cal_reps,
      100 * sqrt(0.05 * 0.95 / cal_reps)),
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
    ""
  )
}

# --- power -------------------------------------------------------------------

power_sections <- function() {
  have_nct <- requireNamespace("NetworkComparisonTest", quietly = TRUE)
  if (!have_nct)
    message("NetworkComparisonTest is not installed, so its columns are left empty; install ",
            "it with Rscript -e 'install.packages(\"NetworkComparisonTest\")'")
  power_rows <- list()
  for (setting in power_settings) for (N in sort(unique(c(power_n, main_only_n)))) {
    if (!N %in% power_n && setting != power_settings[1]) next
    power_rows[[length(power_rows) + 1]] <- power_row(setting, N, power_reps, have_nct)
  }
  power_table <- do.call(rbind, power_rows)
  rownames(power_table) <- NULL
  print(power_table)
  power_figure(power_table)
  # the alternatives where NCT's M led ours, again with three times the
  # data sets (the first ones shared), for a closer look
  lead <- power_table[["NCT: structure (M)"]] > power_table[["ours: network min-p"]] &
    power_table$setting != "exchangeable"
  recheck <- if (have_nct && any(lead)) do.call(rbind, lapply(which(lead), function(k) {
    power_row(power_table$setting[k], power_table$N[k], 3 * power_reps, have_nct)
  }))

  c(
    "## Power beside NetworkComparisonTest",
    "",
    sprintf(paste(
      "Rejections (%%) at 0.05 on the same Gaussian data sets: p = 10 pairs, in each member",
      "a chain 1-2-3-4-5 and a hub 6 with spokes 7 to 10 (partial concentrations -0.3 and",
      "-0.25), partners tied (-0.3); the setting changes the second member. Ours: the",
      "invariance test (Pearson input, %d permutations, `lambda1` by eBIC): its network",
      "test (min-p) and the statistics it combines (max-T of the joint fit's de-biased",
      "z; max member and sum member^2, the largest and the summed squared differences",
      "of the members' own lasso networks), and the sum of squared z. NCT:",
      "`NetworkComparisonTest::NCT(paired = TRUE, it = %d)` on the two members' items",
      "(its network structure test M, the largest edge difference, and its global",
      "strength test S). The exchangeable rows are the null; with %d data sets per",
      "row the standard error of a rate is at most %.1f%% (%.1f%% at 5%%)."), permutations,
      nct_it, power_reps, 50 / sqrt(power_reps), 100 * sqrt(0.05 * 0.95 / power_reps)),
    "",
    "Power against N (ours: the network test; NCT: M): `bench/comparison-power.png`.",
    paste(
      "On the same data sets: `only ours` and `only NCT` count the data sets that one",
      "test rejected and the other did not, and `paired p` is the exact two-sided",
      "binomial p-value of that split (McNemar's test): a small value says that the",
      "two tests differ in power in that row."),
    "",
    markdown_table(power_table[power_columns], digits = 3),
    "",
    "The statistics that our network test combines, and NCT's global strength test:",
    "",
    markdown_table(power_table[setdiff(names(power_table), power_columns[-(1:3)])],
                   digits = 3),
    "",
    if (!is.null(recheck)) c(
      sprintf(paste(
        "The rows where NCT's M led our network test, again with %d data sets (the",
        "first %d as above):"), 3 * power_reps, power_reps),
      "",
      markdown_table(recheck[power_columns], digits = 3),
      "")
  )
}

power_columns <- c("setting", "N", "data_sets", "ours: network min-p", "NCT: structure (M)",
                   "only ours", "only NCT", "paired p")

# One row of the power table: the rejections (%) at 0.05 of our tests and
# of NCT's over data sets 1 to `reps` of `setting` at N, and the paired
# comparison of our network test with NCT's M on the same data sets.
power_row <- function(setting, N, reps, have_nct) {
  key <- sprintf("power-%s-%d", gsub("[^a-z0-9]+", "_", setting), N)
  data_set <- function(r) draw_data(power_model(setting), N, 5000 + r, "gaussian")
  ours <- do.call(rbind, lapply(seq_len(reps), function(r) {
    cached(sprintf("%s-ours-%d", key, r), function() our_test(data_set(r), "pearson", r)$global)
  }))
  nct <- if (!have_nct) matrix(NA, reps, 2, dimnames = list(NULL, c("structure", "strength")))
    else do.call(rbind, lapply(seq_len(reps), function(r) {
      cached(sprintf("%s-nct-%d", key, r), function() nct_test(data_set(r), r))
    }))
  network <- ours[, startsWith(colnames(ours), "network "), drop = FALSE]
  ours_rejects <- network[, "network min-p combination"] <= 0.05
  nct_rejects <- nct[, "structure"] <= 0.05
  only_ours <- sum(ours_rejects & !nct_rejects)
  only_nct <- sum(!ours_rejects & nct_rejects)
  split <- only_ours + only_nct
  cat(key, "done\n")
  cbind(
    data.frame(setting = setting, N = as.integer(N), data_sets = nrow(ours)),
    global_rates(network, "ours: "),
    data.frame(`NCT: structure (M)` = rate(nct[, "structure"]),
               `NCT: global strength (S)` = rate(nct[, "strength"]),
               `only ours` = only_ours, `only NCT` = only_nct,
               `paired p` = if (is.na(split)) NA_character_ else
                 format(if (split == 0) 1 else stats::binom.test(only_ours, split)$p.value,
                        digits = 2),
               check.names = FALSE))
}

# Power against N, one panel per setting: our network test and NCT's M.
power_figure <- function(power_table) {
  settings <- unique(power_table$setting)
  png("bench/comparison-power.png", width = 1500, height = 900, res = 130)
  old <- par(mfrow = c(2, ceiling(length(settings) / 2)), mar = c(4.2, 4.2, 2.5, 1),
             oma = c(0, 0, 2, 0))
  for (setting in settings) {
    rows <- power_table[power_table$setting == setting, ]
    plot(rows$N, rows[["ours: network min-p"]], type = "b", pch = 19, col = "#2166ac",
         lwd = 2, ylim = c(0, 100), log = "x", xaxt = "n", las = 1, xlab = "N",
         ylab = "rejections (%) at 0.05", main = setting)
    axis(1, at = rows$N)
    lines(rows$N, rows[["NCT: structure (M)"]], type = "b", pch = 17, col = "#d6604d",
          lwd = 2, lty = 2)
    abline(h = 5, col = "grey60", lty = 3)
  }
  plot.new()
  legend("center", bty = "n", legend = c("ours: network test (min-p)", "NCT: structure (M)",
                                          "level 5%"),
         col = c("#2166ac", "#d6604d", "grey60"), pch = c(19, 17, NA), lty = c(1, 2, 3),
         lwd = c(2, 2, 1))
  mtext(sprintf("Power against N, %d data sets per point", power_reps), outer = TRUE,
        line = 0.5, cex = 1.1)
  par(old)
  invisible(dev.off())
}

calibration_lines <- if (run_calibration) calibration_sections() else kept_sections("calibration")
power_lines <- if (run_power) power_sections() else kept_sections("power")

lines <- c(
  "# Paired invariance test: calibration and power beside NetworkComparisonTest",
  "",
  "Written by `Rscript bench/comparison.R`.",
  "",
  paste(sprintf("- %s: %s", names(machine_description()), machine_description())),
  "",
  calibration_lines,
  power_lines
)
writeLines(lines, "bench/comparison.md")
cat(lines, sep = "\n")
