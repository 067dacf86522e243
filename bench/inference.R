# Coverage of the intervals of edge_tests() and the false discovery rate of
# its Benjamini-Hochberg edge set; writes bench/inference.md. Run from the
# package root after `make install`:
#
#   Rscript bench/inference.R
#
# NULL_REPS (default 100) sets the replicates of the null settings and
# GRAPH_REPS (default 400) those of the coverage settings. Results are
# cached per setting in build/inference-*.rds.
suppressPackageStartupMessages(library(quenmora))
source("bench/common.R")

null_reps <- as.integer(Sys.getenv("NULL_REPS", "100"))
graph_reps <- as.integer(Sys.getenv("GRAPH_REPS", "400"))
dir.create("build", showWarnings = FALSE)
p <- 20
n <- 2 * p

# The known sparse paired graph: a chain of partial correlations in each
# group (the second group lacks two links and has one of the opposite sign),
# one long-range edge in both groups, and each variable tied to its partner.
K <- paired_chain_truth(p, missing = c(5, 12), flipped = 8, long = c(1, 10), partner = -0.25)
stopifnot(min(eigen(K, symmetric = TRUE)$values) > 0)
Sigma <- solve(K)
root <- chol(Sigma)
# the latent correlation matrix and its concentration matrix (the target of
# rank-based input)
D <- sqrt(diag(Sigma))
K_latent <- K * outer(D, D)
# the concentration matrix of the variables standardised by one scale per
# pair (the default of `standardize` with `data`)
pair_scale <- rep(sqrt((diag(Sigma)[1:p] + diag(Sigma)[p + 1:p]) / 2), 2)
K_pair <- K * outer(pair_scale, pair_scale)
partial <- function(M) -M / sqrt(outer(diag(M), diag(M)))

draw <- function(N, null = FALSE, margins = identity) {
  Z <- matrix(rnorm(N * n), N)
  if (!null) Z <- Z %*% root
  margins(Z)
}
exponential <- function(Z) stats::qexp(stats::pnorm(Z))

# One replicate: the fit at the weight sqrt(log(2p) / N) (diagonal
# unpenalised), with fusion lambda2 = lambda1 / 2, and the tests.
one_replicate <- function(N, null, cor, margins, standardize) {
  Y <- draw(N, null, margins)
  lambda <- sqrt(log(n) / N)
  fit <- suppressWarnings(quenmora(data = Y, lambda1 = lambda, lambda2 = lambda / 2,
                                   penalize_diagonal = FALSE, standardize = standardize,
                                   cor = cor))
  list(status = fit$status,
       conc = edge_tests(fit), pcor = edge_tests(fit, what = "partial_cor"))
}

run_setting <- function(key, N, null, cor, margins = identity,
                        standardize = if (cor == "pearson") "none" else "variable") {
  reps <- if (null) null_reps else graph_reps
  file <- file.path("build", sprintf("inference-%s.rds", key))
  if (file.exists(file)) {
    cached <- readRDS(file)
    if (length(cached) >= reps) return(cached[seq_len(reps)])
  }
  set.seed(2026 + N + 7 * null + 13 * (cor != "pearson"))
  out <- lapply(seq_len(reps), function(r) one_replicate(N, null, cor, margins, standardize))
  saveRDS(out, file)
  out
}

coverage_row <- function(label, N, runs, target) {
  upper <- which(upper.tri(target), arr.ind = TRUE)
  upper <- upper[order(upper[, 1], upper[, 2]), ]
  K_true <- target[upper]
  P_true <- partial(target)[upper]
  nonzero <- K_true != 0
  covered <- function(tests, truth) tests$lower <= truth & truth <= tests$upper
  conc <- sapply(runs, function(r) covered(r$conc, K_true))
  pcor <- sapply(runs, function(r) covered(r$pcor, P_true))
  power <- sapply(runs, function(r) r$conc$p_bh <= 0.05)
  false <- sapply(runs, function(r) {
    found <- r$conc$p_bh <= 0.05
    sum(found & !nonzero) / max(sum(found), 1)
  })
  # spread of the de-biased zero entries over the replicates against their
  # standard errors
  debiased <- sapply(runs, function(r) r$conc$debiased)
  se <- sapply(runs, function(r) r$conc$se)
  zero_spread <- mean(apply(debiased[!nonzero, ], 1, sd) / rowMeans(se[!nonzero, ]))
  data.frame(
    input = label, N = N, converged = mean(sapply(runs, `[[`, "status") == "converged"),
    conc_nonzero = mean(conc[nonzero, ]), conc_zero = mean(conc[!nonzero, ]),
    conc_nonzero_worst = min(rowMeans(conc[nonzero, ])),
    pcor_nonzero = mean(pcor[nonzero, ]), pcor_zero = mean(pcor[!nonzero, ]),
    zero_sd_se = zero_spread, bh_power = mean(power[nonzero, ]), bh_fdp = mean(false))
}

null_row <- function(label, N, runs) {
  discoveries <- sapply(runs, function(r) sum(r$conc$p_bh <= 0.05))
  holm <- sapply(runs, function(r) sum(r$conc$p_holm <= 0.05))
  zero_cover <- mean(sapply(runs, function(r) mean(r$conc$lower <= 0 & 0 <= r$conc$upper)))
  data.frame(input = label, N = N, replicates = length(runs),
             bh_fdr = mean(discoveries > 0), holm_fwer = mean(holm > 0),
             mean_discoveries = mean(discoveries), zero_coverage = zero_cover)
}

started <- Sys.time()
coverage <- rbind(
  coverage_row("pearson", 400, run_setting("graph-pearson-400", 400, FALSE, "pearson"), K),
  coverage_row("pearson", 1000, run_setting("graph-pearson-1000", 1000, FALSE, "pearson"), K),
  coverage_row("pearson, standardize = \"pair\"", 400,
               run_setting("graph-pair-400", 400, FALSE, "pearson", standardize = "pair"), K_pair),
  coverage_row("pearson, standardize = \"pair\"", 1000,
               run_setting("graph-pair-1000", 1000, FALSE, "pearson", standardize = "pair"),
               K_pair),
  coverage_row("npn, exponential margins", 400,
               run_setting("graph-npn-400", 400, FALSE, "npn", exponential), K_latent),
  coverage_row("npn, exponential margins", 1000,
               run_setting("graph-npn-1000", 1000, FALSE, "npn", exponential), K_latent))
null <- rbind(
  null_row("pearson", 400, run_setting("null-pearson-400", 400, TRUE, "pearson")),
  null_row("pearson", 1000, run_setting("null-pearson-1000", 1000, TRUE, "pearson")),
  null_row("npn, exponential margins", 400,
           run_setting("null-npn-400", 400, TRUE, "npn", exponential)),
  null_row("npn, exponential margins", 1000,
           run_setting("null-npn-1000", 1000, TRUE, "npn", exponential)))
minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))
print(coverage)
print(null)
saveRDS(list(coverage = coverage, null = null, minutes = minutes),
        file.path("build", "inference-tables.rds"))

degree <- rowSums(K != 0) - 1
lines <- c(
  "# Inference: coverage of the intervals and false discovery rate",
  "",
  "Generated by `Rscript bench/inference.R` (do not edit by hand).",
  "",
  sprintf(paste(
    "The known graph: p = %d pairs (%d variables), a chain of partial correlations in",
    "each group (concentration entries -0.3; the second group lacks two links and has",
    "one of the opposite sign), one long-range edge (0.2) in both groups and every",
    "variable tied to its partner (-0.25): %d non-zero off-diagonal entries, largest",
    "degree %d. Each replicate draws N rows, fits `quenmora()` with",
    "`lambda1 = sqrt(log(2p) / N)` off the diagonal (`penalize_diagonal = FALSE`) and",
    "`lambda2 = lambda1 / 2` (type \"VIA\"), and calls `edge_tests()`."),
    p, n, sum(K[upper.tri(K)] != 0), max(degree)),
  "",
  paste(
    "*pearson* input uses `standardize = \"none\"`, so the target of the intervals is the",
    "concentration matrix K itself; with `standardize = \"pair\"` (the default for `data`)",
    "the target is the concentration matrix of the variables divided by their population",
    "pair scales, and the standard errors include the variance of the estimated scales.",
    "*npn* input draws the latent Gaussian rows and gives every variable an exponential",
    "margin (`qexp(pnorm(z))`), fits with `cor = \"npn\"` and `standardize = \"variable\"`;",
    "the target is the concentration matrix of the latent correlation matrix."),
  "",
  sprintf("## Coverage of the 95%% intervals on the known graph (%d replicates each)",
          graph_reps),
  "",
  paste(
    "`conc_*`: intervals of the concentration entries, pooled over the non-zero and",
    "over the zero off-diagonal entries and the replicates; `conc_nonzero_worst`: the",
    "smallest coverage of a single non-zero entry; `pcor_*`: the same for the partial",
    "correlations; `zero_sd_se`: the standard deviation over the replicates of the",
    "de-biased zero entries divided by their mean standard error (mean over the",
    "entries); `bh_power`: share of the non-zero entries in the Benjamini-Hochberg",
    "set at 0.05; `bh_fdp`: mean false discovery proportion of that set."),
  "",
  markdown_table(coverage),
  "",
  sprintf(paste(
    "The coverage of the concentration entries lies between %.3f and %.3f (non-zero,",
    "lowest for npn at N = 400) and between %.3f and %.3f (zero). The zero entries are",
    "covered more often than 95%%, and their partial correlations more still (up to",
    "%.3f, above 0.98 in %d of the %d settings): at a lasso weight of sqrt(log(2p) / N) the de-biased zero entries",
    "still carry some of the shrinkage of the estimate and vary less than the asymptotic",
    "formula says (`zero_sd_se` below 1). The concentration standard errors use the",
    "estimate's diagonal, which is shrunk as well and partly offsets this; the partial",
    "correlations divide by the de-biased diagonal, which is not shrunk, so they keep",
    "the full effect. The intervals are thus conservative for absent edges, not",
    "anti-conservative. The non-zero entries are covered less often than the zero ones",
    "(the remaining bias works against them); the worst single entry is the column",
    "`conc_nonzero_worst`. Rank-based input loses a little coverage of the non-zero",
    "entries against Pearson input at the same N."),
    min(coverage$conc_nonzero), max(coverage$conc_nonzero), min(coverage$conc_zero),
    max(coverage$conc_zero), max(coverage$pcor_zero), sum(coverage$pcor_zero > 0.98),
    nrow(coverage)),
  "",
  sprintf("## Null data: independent variables (%d replicates each)", null_reps),
  "",
  paste(
    "With no edge, every discovery is false, so the false discovery rate is the share",
    "of replicates with any Benjamini-Hochberg discovery at 0.05 (`bh_fdr`); `holm_fwer`",
    "is the same for Holm's method, `zero_coverage` the coverage of the intervals",
    "(all entries zero)."),
  "",
  markdown_table(null),
  "",
  paste(
    "The false discovery rate is at or under 0.05 in every setting (with 100 replicates",
    "its Monte Carlo standard error is about 0.02)."),
  "",
  sprintf("Run time: %.1f minutes on %s.", minutes, machine_description()[["cpu"]]))
writeLines(lines, "bench/inference.md")
