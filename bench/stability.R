# The bootstrap with reselection and the case-dropping stability against
# bootnet's on the same data; writes bench/stability.md. Run from the
# package root after `make install`:
#
#   Rscript bench/stability.R
#
# bootnet is used here only: the script installs nothing, and when bootnet
# is missing says so and leaves bench/stability.md as it is (install it with
# install.packages("bootnet")).
#
# Sizes (environment variables, defaults as in the tables):
#   STABILITY_P     pairs p of the data sets, comma-separated   (10,20)
#   STABILITY_N     rows of the data sets                         (400)
#   STABILITY_B     bootstrap samples (and case-dropping samples)  (100)
#   STABILITY_REPS  timed runs of each call, interleaved           (2)
#   STABILITY_SEED  seed of the data and of the samples            (1)
#
# On each data set, sequentially (one process, `future::plan(sequential)`,
# bootnet with nCores = 1), each call `STABILITY_REPS` times, the calls
# interleaved:
#   - bootnet(data, default = "EBICglasso", nBoots = B, type = "nonparametric")
#   - bootnet(data, default = "EBICglasso", nBoots = B, type = "case")
#   - bootstrap_edges(path, refit = "selection", B = B, drop = NULL)
#   - bootstrap_edges(path, refit = "selection", B = B, drop = <bootnet's
#     proportions>), which runs the B bootstrap samples and B case-dropping
#     samples, the work of both bootnet calls
#   - bootstrap_edges(path, B = B, drop = <bootnet's proportions>), the
#     default: samples at the tuning, case dropping with reselection
# The path is the default one (10 x 4 grid, eBIC with gamma = 0.5); bootnet
# estimates its EBICglasso network (100 lambda values, gamma = 0.5) with its
# defaults. The CS coefficients of the edges: bootnet::corStability() of its
# case-dropping bootstrap, and `cs` of bootstrap_edges() with reselection
# (default) and at the selected tuning, on bootnet's proportions dropped.
suppressPackageStartupMessages(library(quenmora))
if (!requireNamespace("bootnet", quietly = TRUE)) {
  message("bench/stability.R compares with bootnet, which is not installed: skipped ",
          "(install.packages(\"bootnet\") to run it)")
  quit(save = "no", status = 0)
}
if (!requireNamespace("future", quietly = TRUE))
  stop("bench/stability.R needs future for its sequential plan")
source("bench/common.R")

env_values <- function(name, default) {
  as.numeric(strsplit(Sys.getenv(name, default), ",", fixed = TRUE)[[1]])
}
sizes_p <- as.integer(env_values("STABILITY_P", "10,20"))
N <- as.integer(env_values("STABILITY_N", "400"))
B <- as.integer(env_values("STABILITY_B", "100"))
reps <- as.integer(env_values("STABILITY_REPS", "2"))
seed <- as.integer(env_values("STABILITY_SEED", "1"))
future::plan(future::sequential)

# bootnet's proportions of cases dropped (its defaults caseMin = 0.05,
# caseMax = 0.75, caseN = 10)
bootnet_drop <- seq(0.05, 0.75, length.out = 10)

# N rows from a paired model: a chain inside each group, each variable tied
# to its partner, the second group's chain a little weaker.
paired_data <- function(p, N, seed) {
  set.seed(seed)
  chain <- function(w) {
    m <- diag(p)
    for (k in seq_len(p - 1)) m[k, k + 1] <- m[k + 1, k] <- w
    m
  }
  K <- rbind(cbind(chain(0.3), 0.25 * diag(p)), cbind(0.25 * diag(p), chain(0.25)))
  Y <- matrix(stats::rnorm(N * 2 * p), N) %*% chol(solve(K))
  colnames(Y) <- c(sprintf("a%d", seq_len(p)), sprintf("b%d", seq_len(p)))
  Y
}

# Elapsed and CPU seconds (user + system of this process) of expr, and its
# value.
timed <- function(expr) {
  gc(FALSE)
  t <- system.time(value <- expr)
  list(value = value, elapsed = t[["elapsed"]],
       cpu = t[["user.self"]] + t[["sys.self"]] +
         sum(t[c("user.child", "sys.child")], na.rm = TRUE))
}

run_setting <- function(p) {
  Y <- paired_data(p, N, seed)
  path <- quenmora_path(data = Y)
  calls <- list(
    bootnet_nonparametric = function() bootnet::bootnet(
      as.data.frame(Y), default = "EBICglasso", nBoots = B, type = "nonparametric",
      nCores = 1, verbose = FALSE),
    bootnet_case = function() bootnet::bootnet(
      as.data.frame(Y), default = "EBICglasso", nBoots = B, type = "case", nCores = 1,
      verbose = FALSE),
    ours_bootstrap = function() bootstrap_edges(path, refit = "selection", B = B,
                                                drop = NULL, seed = seed),
    ours_both = function() bootstrap_edges(path, refit = "selection", B = B,
                                           drop = bootnet_drop, seed = seed),
    ours_default = function() bootstrap_edges(path, B = B, drop = bootnet_drop, seed = seed)
  )
  # a first call of each, untimed, loads what the packages load on first
  # use (bootnet loads much of its dependencies then)
  for (k in seq_along(calls)) utils::capture.output(suppressWarnings(suppressMessages(
    calls[[k]]())))
  times <- list()
  values <- list()
  for (r in seq_len(reps)) {
    # the order of the calls alternates between the runs
    order <- if (r %% 2 == 1) seq_along(calls) else rev(seq_along(calls))
    for (k in order) {
      name <- names(calls)[k]
      set.seed(seed + r)
      out <- NULL
      utils::capture.output(out <- suppressWarnings(suppressMessages(timed(calls[[k]]()))))
      times[[name]] <- rbind(times[[name]], c(elapsed = out$elapsed, cpu = out$cpu))
      if (r == 1) values[[name]] <- out$value
    }
  }
  med <- lapply(times, function(t) apply(t, 2, stats::median))
  at_tuning <- suppressWarnings(bootstrap_edges(path, B = B, drop = bootnet_drop,
                                                case_drop = "tuning", seed = seed))
  bootnet_cs <- utils::capture.output(cs <- bootnet::corStability(values$bootnet_case,
                                                                  statistics = "edge",
                                                                  verbose = FALSE))
  list(p = p, med = med, path = path,
       cs = c(bootnet = unname(cs[["edge"]]), ours = values$ours_both$cs,
              ours_default = values$ours_default$cs, ours_tuning = at_tuning$cs),
       selected_moves = mean(values$ours_both$case_samples$index != path$selected,
                             na.rm = TRUE))
}

results <- lapply(sizes_p, run_setting)

timing_rows <- do.call(rbind, lapply(results, function(r) {
  m <- r$med
  bn_both <- m$bootnet_nonparametric + m$bootnet_case
  row <- function(ours, theirs, label) {
    data.frame(
      data = sprintf("p = %d pairs, N = %d", r$p, N), comparison = label,
      bootnet_cpu = theirs[["cpu"]], ours_cpu = ours[["cpu"]],
      cpu_ratio = ours[["cpu"]] / theirs[["cpu"]],
      bootnet_elapsed = theirs[["elapsed"]], ours_elapsed = ours[["elapsed"]],
      elapsed_ratio = ours[["elapsed"]] / theirs[["elapsed"]], stringsAsFactors = FALSE)
  }
  rbind(
    row(m$ours_bootstrap, m$bootnet_nonparametric,
        "B bootstrap samples with reselection (bootnet nonparametric)"),
    row(m$ours_both, bn_both,
        "B bootstrap + B case-dropping samples, all with reselection (bootnet nonparametric + case)"),
    row(m$ours_default, m$bootnet_case,
        "default bootstrap_edges(): B at the tuning + B case-dropping with reselection (bootnet case)"))
}))

cs_rows <- do.call(rbind, lapply(results, function(r) {
  data.frame(data = sprintf("p = %d pairs, N = %d", r$p, N),
             bootnet_EBICglasso = r$cs[["bootnet"]],
             ours_reselection = r$cs[["ours"]],
             ours_default_call = r$cs[["ours_default"]],
             ours_at_tuning = r$cs[["ours_tuning"]],
             reselected_elsewhere = sprintf("%.0f%%", 100 * r$selected_moves))
}))

lines <- c(
  "# Bootstrap with reselection and case-dropping stability against bootnet",
  "",
  sprintf(paste(
    "Written by `bench/stability.R`: paired data (a chain inside each group, each variable",
    "tied to its partner), N = %d rows, B = %d samples of each kind, proportions dropped",
    "%s (bootnet's defaults, %d case-dropping samples each in ours); sequential plan,",
    "bootnet with nCores = 1; medians of %d interleaved runs of each call. quenmora: the",
    "default path (10 x 4 grid, type \"VIA\", eBIC with gamma = 0.5); bootnet:",
    "`default = \"EBICglasso\"` (100 lambda values, gamma = 0.5)."),
    N, B, paste(format(round(bootnet_drop, 3)), collapse = ", "),
    as.integer(ceiling(B / length(bootnet_drop))), reps),
  "",
  "## Time (seconds; ratio = quenmora / bootnet)",
  "",
  markdown_table(timing_rows),
  "",
  sprintf(paste("Largest ratio: %.2f in CPU time, %.2f in elapsed time (the aim: at most",
                "1.5)."), max(timing_rows$cpu_ratio), max(timing_rows$elapsed_ratio)),
  "",
  "## CS(0.7) of the edges on the same data",
  "",
  paste("bootnet: `corStability(<case bootstrap>, statistics = \"edge\")`; quenmora: `cs` of",
        "`bootstrap_edges()` with the selection run again on each subsample (the second and",
        "third calls above) and with `case_drop = \"tuning\"`; `reselected_elsewhere`: the",
        "share of the case-dropping samples whose eBIC chose another grid point than the",
        "data's."),
  "",
  markdown_table(cs_rows),
  "",
  "## Machine",
  "",
  paste(sprintf("- %s: %s", names(machine_description()), machine_description())),
  sprintf("- bootnet %s, quenmora %s", utils::packageVersion("bootnet"),
          utils::packageVersion("quenmora")),
  "")
writeLines(lines, "bench/stability.md")
cat(lines, sep = "\n")
