# Coverage of the intervals of edge_tests(what = "partial_cor_difference"),
# the partial correlation of each pair of variables in the first member
# against the same pair in the second, and the spread of the vertex
# differences on the correlation scale; writes bench/partial-cor-difference.md.
# Run from the package root after `make install`:
#
#   Rscript bench/partial-cor-difference.R
#
# REPS (default 500) sets the replicates per setting. Results are cached per
# setting in build/pcordiff-*.rds.
suppressPackageStartupMessages(library(quenmora))
source("bench/common.R")

reps <- as.integer(Sys.getenv("REPS", "500"))
dir.create("build", showWarnings = FALSE)
p <- 6
n <- 2 * p

# The known paired graph: a chain in the first member (1-2-3-4-5); in the
# second the first link is the same, the second is missing, the third has
# the opposite sign and the fourth is weaker. Partners 1 to 5 are tied, one
# across edge has its image and one has none. Pair 6 is independent of all
# other variables.
truth_concentration <- function() {
  K <- diag(n)
  set <- function(K, i, j, v) {
    K[i, j] <- K[j, i] <- v
    K
  }
  for (k in 1:4) K <- set(K, k, k + 1, -0.3)
  K <- set(K, p + 1, p + 2, -0.3)
  K <- set(K, p + 3, p + 4, 0.3)
  K <- set(K, p + 4, p + 5, -0.15)
  for (k in 1:5) K <- set(K, k, p + k, -0.25)
  K <- set(K, 1, p + 2, 0.2)
  K <- set(set(K, 3, p + 4, 0.15), 4, p + 3, 0.15)
  K
}

K <- truth_concentration()
stopifnot(min(eigen(K, symmetric = TRUE)$values) > 0)
root <- chol(solve(K))
# partial correlations do not change with the margins or the scales; the
# vertex entries on the correlation scale are those of the latent
# correlation matrix
partial <- -cov2cor(K)
D <- sqrt(diag(solve(K)))
K_latent <- K * outer(D, D)
pairs <- quenmora:::partner_pairs(p)
pairs <- pairs[pairs$class != "vertex", ]
truth <- partial[cbind(pairs$row1, pairs$col1)] - partial[cbind(pairs$row2, pairs$col2)]
differing <- abs(truth) > 1e-12

# N times the asymptotic variance of r1 - r2 at the truth: the covariances of
# sample correlations (Pearson and Filon's formula, as Olkin and Finn write
# it) with the correlation matrix of K in place of the correlation matrix.
pearson_filon <- function(P, i, j, k, l) {
  0.5 * P[i, j] * P[k, l] * (P[i, k]^2 + P[i, l]^2 + P[j, k]^2 + P[j, l]^2) +
    P[i, k] * P[j, l] + P[i, l] * P[j, k] -
    (P[i, j] * P[i, k] * P[i, l] + P[j, i] * P[j, k] * P[j, l] +
       P[k, i] * P[k, j] * P[k, l] + P[l, i] * P[l, j] * P[l, k])
}
asymptotic <- with(pairs, mapply(function(i, j, k, l) {
  P <- cov2cor(K)
  pearson_filon(P, i, j, i, j) + pearson_filon(P, k, l, k, l) - 2 * pearson_filon(P, i, j, k, l)
}, row1, col1, row2, col2))
vertex_truth <- diag(K_latent)[1:p] - diag(K_latent)[p + 1:p]

exponential <- function(Z) stats::qexp(stats::pnorm(Z))

# The vertex differences' first-order standard errors on the correlation
# scale, evaluated at the estimate X as edge_tests() once did (for the
# record of why they are left out now).
vertex_se_at_estimate <- function(fit, N, inflation) {
  X <- fit$estimate
  S <- fit$S
  i <- 1:p
  k <- p + 1:p
  cov_entries <- function(a, b) quenmora:::entry_covariance(X, S, a, a, b, b, "variable")
  sqrt(pmax(cov_entries(i, i) + cov_entries(k, k) - 2 * cov_entries(i, k), 0) / N) * inflation
}

one_replicate <- function(N, cor) {
  Z <- matrix(rnorm(N * n), N) %*% root
  Y <- if (cor == "pearson") Z else exponential(Z)
  lambda <- sqrt(log(n) / N)
  fit <- suppressWarnings(quenmora(data = Y, lambda1 = lambda, lambda2 = lambda / 2,
                                   penalize_diagonal = FALSE, cor = cor))
  tests <- edge_tests(fit, what = "partial_cor_difference")
  differences <- edge_tests(fit, what = "difference")
  inflation <- if (cor %in% c("spearman", "kendall")) pi / 3 else 1
  list(status = fit$status, debiased = tests$debiased, se = tests$se, lower = tests$lower,
       upper = tests$upper, p_bh = tests$p_bh,
       vertex = differences$debiased[differences$class == "vertex"],
       vertex_se_x = if (cor != "pearson") vertex_se_at_estimate(fit, N, inflation))
}

# The replicates of one setting and the seconds they took (cached).
run_setting <- function(N, cor) {
  file <- file.path("build", sprintf("pcordiff-%s-%d.rds", cor, N))
  if (file.exists(file)) {
    cached <- readRDS(file)
    if (length(cached$runs) >= reps) {
      cached$runs <- cached$runs[seq_len(reps)]
      return(cached)
    }
  }
  set.seed(4100 + N + match(cor, c("pearson", "npn", "spearman", "kendall")))
  started <- Sys.time()
  runs <- lapply(seq_len(reps), function(r) one_replicate(N, cor))
  seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  message(sprintf("%s, N = %d: %.1f s", cor, N, seconds))
  out <- list(runs = runs, seconds = seconds)
  saveRDS(out, file)
  out
}

coverage_row <- function(cor, N, runs) {
  stack <- function(name) sapply(runs, `[[`, name)
  lower <- stack("lower")
  upper <- stack("upper")
  covered <- lower <= truth & truth <= upper
  debiased <- stack("debiased")
  se <- stack("se")
  by_pair <- rowMeans(covered)
  found <- stack("p_bh") <= 0.05
  inflation <- if (cor %in% c("spearman", "kendall")) pi / 3 else 1
  true_se <- sqrt(asymptotic / N) * inflation
  data.frame(
    input = cor, N = N, converged = mean(stack("status") == "converged"),
    inside = mean(covered[pairs$class == "inside", ]),
    across = mean(covered[pairs$class == "across", ]),
    all = mean(covered), differing = mean(covered[differing, ]),
    equal = mean(covered[!differing, ]), worst_pair = min(by_pair),
    sd_se = mean(apply(debiased, 1, sd) / rowMeans(se)),
    se_true = mean(rowMeans(se) / true_se), sd_true = mean(apply(debiased, 1, sd) / true_se),
    bh_power = mean(found[differing, ]), bh_false = mean(found[!differing, ]),
    stringsAsFactors = FALSE)
}

# The vertex differences on the correlation scale (rank-based input): their
# Monte Carlo spread against the first-order standard errors at X.
vertex_row <- function(cor, N, runs) {
  vertex <- sapply(runs, `[[`, "vertex")
  se <- sapply(runs, `[[`, "vertex_se_x")
  covered <- abs(vertex - vertex_truth) <= stats::qnorm(0.975) * se
  ratio <- apply(vertex, 1, sd) / rowMeans(se)
  data.frame(input = cor, N = N, sd_se_tied = mean(ratio[1:5]), sd_se_independent = ratio[6],
             coverage_tied = mean(covered[1:5, ]), coverage_independent = mean(covered[6, ]),
             zero_se_share = mean(se < 1e-8), stringsAsFactors = FALSE)
}

settings <- expand.grid(N = c(200L, 500L), cor = c("pearson", "npn", "spearman", "kendall"),
                        stringsAsFactors = FALSE)
results <- lapply(seq_len(nrow(settings)), function(s) run_setting(settings$N[s], settings$cor[s]))
runs <- lapply(results, `[[`, "runs")
minutes <- sum(vapply(results, `[[`, 0, "seconds")) / 60
coverage <- do.call(rbind, lapply(seq_len(nrow(settings)), function(s)
  coverage_row(settings$cor[s], settings$N[s], runs[[s]])))
rank <- settings$cor != "pearson"
vertex <- do.call(rbind, lapply(which(rank), function(s)
  vertex_row(settings$cor[s], settings$N[s], runs[[s]])))
print(coverage)
print(vertex)

lines <- c(
  "# Inference: differences of paired partial correlations",
  "",
  "Generated by `Rscript bench/partial-cor-difference.R` (do not edit by hand).",
  "",
  sprintf(paste(
    "The known graph: p = %d pairs (%d variables). The first member has a chain of",
    "concentration entries -0.3 over variables 1 to 5; in the second member the first",
    "link is the same, the second is missing, the third has the opposite sign (+0.3) and",
    "the fourth is weaker (-0.15). Partners 1 to 5 are tied (-0.25), one across edge has",
    "its image (0.15) and one has none (0.2), and pair 6 is independent of every other",
    "variable. Of the %d inside and across pairs of partner entries, %d have different",
    "partial correlations. Each replicate draws N latent Gaussian rows, fits",
    "`quenmora()` with `lambda1 = sqrt(log(2p) / N)` off the diagonal",
    "(`penalize_diagonal = FALSE`) and `lambda2 = lambda1 / 2` (type \"VIA\", the default",
    "`standardize = \"pair\"`), and calls `edge_tests(fit, what =",
    "\"partial_cor_difference\")`; the target is the difference of the population partial",
    "correlations. *pearson* input uses the Gaussian rows; the rank-based inputs give",
    "every variable an exponential margin (`qexp(pnorm(z))`) first."),
    p, n, nrow(pairs), sum(differing)),
  "",
  sprintf("## Coverage of the 95%% intervals (%d replicates each)", reps),
  "",
  paste(
    "`inside`, `across`, `all`: coverage of the intervals of `r1 - r2`, pooled over the",
    "pairs of the class (or all pairs) and the replicates; `differing` and `equal`: the",
    "same over the pairs whose partial correlations differ or are equal;",
    "`worst_pair`: the smallest coverage of a single pair; `sd_se`: the standard",
    "deviation of the de-biased differences over the replicates divided by their mean",
    "standard error (mean over the pairs); `se_true` and `sd_true`: the mean standard",
    "error and that standard deviation divided by the asymptotic standard error at the",
    "true K (the closed form above, times pi / 3 for Spearman and Kendall input);",
    "`bh_power`: share of the differing pairs with",
    "a Benjamini-Hochberg adjusted p-value at most 0.05; `bh_false`: the same share of",
    "the equal pairs."),
  "",
  markdown_table(coverage),
  "",
  sprintf(paste(
    "Pooled over all pairs the coverage lies between %.3f and %.3f, per class between",
    "%.3f and %.3f, and the worst single pair is covered in %.3f of the replicates or",
    "more. The intervals are on the conservative side. The standard errors themselves",
    "are right: on average within %.0f%% of the asymptotic standard error at the true",
    "K (`se_true`). It is the de-biased differences that vary less than the asymptotic",
    "theory says (`sd_true` %.2f to %.2f, nearer 1 at the larger N): at a lasso weight",
    "of sqrt(log(2p) / N) the de-biased entries keep some of the shrinkage of the",
    "estimate, as the single partial correlations do in bench/inference.md. The",
    "factor pi / 3 of the bridged rank correlations matches their extra spread here",
    "(`sd_true` as for Pearson and npn input). With %d replicates the Monte Carlo",
    "standard error of a pooled coverage is below 0.003, that of a single pair's",
    "about 0.01."),
    min(coverage$all), max(coverage$all), min(coverage$inside, coverage$across),
    max(coverage$inside, coverage$across), min(coverage$worst_pair),
    100 * max(abs(coverage$se_true - 1)), min(coverage$sd_true), max(coverage$sd_true),
    reps),
  "",
  "## Vertex differences on the correlation scale",
  "",
  paste(
    "With rank-based input (and `standardize = \"variable\"`) S has a unit diagonal and",
    "a vertex entry of T estimates 1 / (1 - R_i^2) of the latent correlation matrix, with",
    "N-fold variance 4 K_ii (K_ii - 1). The table compares the Monte Carlo spread of",
    "the de-biased vertex differences of the same fits with the first-order standard",
    "errors evaluated at the estimate X (as `edge_tests(what = \"difference\")` computed",
    "them before it left them out): `sd_se_tied` for the five tied pairs (latent",
    "K_ii from", sprintf("%.2f to %.2f),", min(diag(K_latent)[-c(p, n)]),
                         max(diag(K_latent)[-c(p, n)])),
    "`sd_se_independent` for the independent pair 6 (K_ii = 1), the coverage of the",
    "95% intervals they give, and `zero_se_share`, the share of all these standard",
    "errors (six per replicate) that are zero."),
  "",
  markdown_table(vertex),
  "",
  paste(
    "The spread is larger than these standard errors say, and far larger for the",
    "independent pair, whose first-order variance is zero: the shrinkage of X's",
    "diagonal towards 1 takes most of K_ii - 1 away, and near independence the",
    "estimate is not normal. Hence `edge_tests()` gives the vertex rows no standard",
    "error on the correlation scale and points to `bootstrap_edges()`."),
  "",
  sprintf("Run time of the replicates: %.1f minutes on one core of %s.", minutes, machine_description()[["cpu"]]))
writeLines(lines, "bench/partial-cor-difference.md")
