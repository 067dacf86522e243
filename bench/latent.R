# Latent Gaussian input for binary and ordinal items: how well each input
# (`cor = "polychoric"`, "npn", "spearman", "kendall") recovers the network
# of the latent variables when the data are a latent Gaussian paired model
# cut into categories; writes bench/latent.md. Run from the package root
# after `make install`:
#
#   Rscript bench/latent.R
#
# LATENT_REPS (default 50) sets the data sets per setting. Results are
# cached per setting in build/latent-*.rds.
suppressPackageStartupMessages(library(quenmora))
source("bench/common.R")

if (!requireNamespace("lavaan", quietly = TRUE)) stop("bench/latent.R needs lavaan")
reps <- as.integer(Sys.getenv("LATENT_REPS", "50"))
dir.create("build", showWarnings = FALSE)
p <- 12
n <- 2 * p
inputs <- c("polychoric", "npn", "spearman", "kendall")

# The latent paired graph: a chain of partial correlations in each group
# (the second group lacks one link and has one of the opposite sign), one
# long-range edge in both groups, and each variable tied to its partner
# (the test-retest edges, the strongest).
K <- paired_chain_truth(p, missing = 5, flipped = 8, long = c(1, 7), partner = -0.4)
stopifnot(min(eigen(K, symmetric = TRUE)$values) > 0)
Sigma <- solve(K)
root <- chol(Sigma)
D <- sqrt(diag(Sigma))
R_latent <- Sigma / outer(D, D)  # the latent correlation matrix
K_latent <- K * outer(D, D)      # its concentration matrix
partial <- function(M) -M / sqrt(outer(diag(M), diag(M)))
upper <- upper.tri(K)
true_edge <- K[upper] != 0
true_partial <- partial(K_latent)[upper]

# Thresholds of the items, the same for both members of a pair (an item
# asked twice): binary items split between the 20% and the 80% quantile,
# four categories with cuts spread around -0.8, 0, 0.8 and shifted per item.
shift <- seq(-0.5, 0.5, length.out = p)
binary_cuts <- as.list(rep(seq(-0.85, 0.85, length.out = p), 2))
ordinal_cuts <- lapply(c(shift, shift), function(s) c(-0.8, 0, 0.8) + s)

draw <- function(N, cuts) {
  Z <- matrix(rnorm(N * n), N) %*% root
  Y <- vapply(seq_len(n), function(k) findInterval(Z[, k], cuts[[k]]) + 1, numeric(N))
  colnames(Y) <- c(paste0("q", 1:p, "_a"), paste0("q", 1:p, "_b"))
  Y
}

# The scores of one fit of the path selected by eBIC (gamma = 0.5), and of
# the input matrix against the latent correlations; for the interval
# coverage, edge_tests() of the unfused fit at lambda1 = sqrt(log(2p) / N).
score <- function(Y, cor) {
  seconds <- system.time(path <- suppressWarnings(quenmora_path(data = Y, cor = cor)))[[3]]
  fit <- select_fit(path)
  found <- adjacency(fit)[upper]
  tp <- sum(found & true_edge)
  # the best F1 along the whole path: how well the input ranks the edges,
  # whatever rule picks the fit
  f1_of <- function(a) 2 * sum(a & true_edge) / (sum(a) + sum(true_edge))
  best_f1 <- max(vapply(path$fits, function(f) f1_of(adjacency(f)[upper]), 0))
  lambda <- sqrt(log(n) / nrow(Y))
  single <- suppressWarnings(quenmora(data = Y, lambda1 = lambda, penalize_diagonal = FALSE,
                                      cor = cor))
  tests <- edge_tests(single)
  # the rows of edge_tests() run row by row over the upper triangle
  target <- K_latent[cbind(tests$i, tests$j)]
  covered <- tests$lower <= target & target <= tests$upper
  absent <- target == 0
  input <- fit$S[upper]
  partner <- cbind(1:p, p + 1:p)
  c(tpr = tp / sum(true_edge), fpr = sum(found & !true_edge) / sum(!true_edge),
    f1 = 2 * tp / (sum(found) + sum(true_edge)), best_f1 = best_f1,
    pcor_rmse = sqrt(mean((partial(fit$estimate)[upper] - true_partial)^2)),
    input_rmse = sqrt(mean((input - R_latent[upper])^2)),
    partner_bias = mean(fit$S[partner] - R_latent[partner]),
    cover_zero = mean(covered[absent]), cover_nonzero = mean(covered[!absent]),
    repaired = isTRUE(path$preprocessing$repaired), seconds = seconds)
}

run_setting <- function(items, N) {
  file <- file.path("build", sprintf("latent-%s-%d.rds", items, N))
  if (file.exists(file)) {
    cached <- readRDS(file)
    if (dim(cached)[3] >= reps) {
      kept <- cached[, , seq_len(reps), drop = FALSE]
      attr(kept, "minutes") <- attr(cached, "minutes")
      return(kept)
    }
  }
  set.seed(2026 + N + (items == "binary"))
  cuts <- if (items == "binary") binary_cuts else ordinal_cuts
  started <- Sys.time()
  out <- vapply(seq_len(reps), function(r) {
    Y <- draw(N, cuts)
    vapply(inputs, function(cor) score(Y, cor), numeric(11))
  }, matrix(0, 11, length(inputs)))
  dimnames(out)[[1]] <- c("tpr", "fpr", "f1", "best_f1", "pcor_rmse", "input_rmse",
                          "partner_bias",
                          "cover_zero", "cover_nonzero", "repaired", "seconds")
  attr(out, "minutes") <- as.numeric(difftime(Sys.time(), started, units = "mins"))
  saveRDS(out, file)
  out
}

settings <- expand.grid(N = c(300, 1000), items = c("binary", "4 categories"),
                        stringsAsFactors = FALSE)
results <- lapply(seq_len(nrow(settings)), function(s) {
  run_setting(if (settings$items[s] == "binary") "binary" else "ordinal", settings$N[s])
})
# the time of the runs behind the results (cached ones included)
minutes <- sum(vapply(results, function(r) {
  m <- attr(r, "minutes")
  if (is.null(m)) NA_real_ else m
}, 0))

# One row per setting and input: the means over the data sets.
summary_rows <- do.call(rbind, lapply(seq_len(nrow(settings)), function(s) {
  means <- apply(results[[s]], c(1, 2), mean)
  data.frame(items = settings$items[s], N = as.character(settings$N[s]), input = inputs,
             F1 = means["f1", ], best_F1 = means["best_f1", ], TPR = means["tpr", ],
             FPR = means["fpr", ],
             pcor_RMSE = means["pcor_rmse", ], input_RMSE = means["input_rmse", ],
             partner_bias = means["partner_bias", ], cover_zero = means["cover_zero", ],
             cover_nonzero = means["cover_nonzero", ], repaired = means["repaired", ],
             seconds = means["seconds", ], stringsAsFactors = FALSE, row.names = NULL)
}))
print(summary_rows)

# Paired comparison of polychoric with npn on the same data sets: the mean
# difference and its standard error.
versus_npn <- do.call(rbind, lapply(seq_len(nrow(settings)), function(s) {
  r <- results[[s]]
  diff_of <- function(what) r[what, "polychoric", ] - r[what, "npn", ]
  row <- function(what) {
    d <- diff_of(what)
    sprintf("%+.3f (%.3f)", mean(d), stats::sd(d) / sqrt(length(d)))
  }
  data.frame(items = settings$items[s], N = as.character(settings$N[s]),
             data_sets = as.character(dim(r)[3]),
             F1 = row("f1"), best_F1 = row("best_f1"), TPR = row("tpr"),
             FPR = row("fpr"),
             pcor_RMSE = row("pcor_rmse"), stringsAsFactors = FALSE)
}))
print(versus_npn)

# The findings in words, from the numbers above.
mean_of <- function(what, input) {
  vapply(results, function(r) mean(r[what, input, ]), 0)
}
difference_of <- function(what, input, against = "npn") {
  vapply(results, function(r) mean(r[what, input, ] - r[what, against, ]), 0)
}
error_of <- function(what, input, against = "npn") {
  vapply(results, function(r) stats::sd(r[what, input, ] - r[what, against, ]) /
           sqrt(dim(r)[3]), 0)
}
label <- sprintf("%s at N = %d", settings$items, settings$N)
f1_gain <- difference_of("f1", "polychoric")
f1_error <- error_of("f1", "polychoric")
better <- f1_gain > 2 * f1_error
worse <- f1_gain < -2 * f1_error
pcor_gain <- difference_of("pcor_rmse", "polychoric")
best_gain <- difference_of("best_f1", "polychoric")
best_error <- error_of("best_f1", "polychoric")
kendall_pcor <- difference_of("pcor_rmse", "kendall", "polychoric")
kendall_f1 <- difference_of("f1", "kendall", "polychoric")
range_text <- function(x, digits = 2) {
  sprintf(paste0("%.", digits, "f to %.", digits, "f"), min(x), max(x))
}
findings <- c(
  "## Reading",
  "",
  sprintf(paste(
    "- The polychoric input estimates the latent test-retest correlations without",
    "bias (mean error %s), where normal scores (npn) fall short by %s on binary",
    "items and %s on four categories, and the Spearman bridge by about as much: both",
    "give correlations near those of the coded items."),
    range_text(mean_of("partner_bias", "polychoric"), 3),
    range_text(-mean_of("partner_bias", "npn")[settings$items == "binary"]),
    range_text(-mean_of("partner_bias", "npn")[settings$items != "binary"])),
  sprintf(paste(
    "- Against npn on the same data, the polychoric input lowers the error of the",
    "partial correlations in %d of the %d settings (by %s) and raises the F1 score of",
    "the eBIC graph in %d (%s)%s."),
    sum(pcor_gain < 0), nrow(settings), range_text(-pcor_gain, 3), sum(better),
    if (any(better)) paste(label[better], collapse = ", ") else "none",
    if (any(worse)) sprintf(paste(
      "; it lowers it in %s, where it keeps the true edges more often but also",
      "selects more false ones"), paste(label[worse], collapse = ", ")) else ""),
  sprintf(paste(
    "- Along the whole path, whatever rule picks the fit, the best F1 score with",
    "polychoric input is higher than with npn in %d of the %d settings and more than",
    "two standard errors lower in %d (polychoric minus npn %s): %s."),
    sum(best_gain > 0), nrow(settings), sum(best_gain < -2 * best_error),
    range_text(best_gain, 3),
    if (any(best_gain < -2 * best_error)) "normal scores rank the latent edges better there" else
      "the latent input ranks the latent edges at least as well as normal scores do"),
  sprintf(paste(
    "- Kendall's bridge recovers the graph %s the polychoric input on these items:",
    "its partial-correlation error differs by %s and its F1 score by %s (Kendall minus",
    "polychoric). Its input matrix is about as close to the latent correlations",
    "(RMSE %s, against %s), its partner correlations off by %s, but its intervals",
    "cover poorly (below)."),
    if (all(kendall_f1 > 0)) "slightly better than" else "about as well as",
    range_text(kendall_pcor, 3), range_text(kendall_f1, 3),
    range_text(mean_of("input_rmse", "kendall"), 3),
    range_text(mean_of("input_rmse", "polychoric"), 3),
    range_text(mean_of("partner_bias", "kendall"), 3)),
  sprintf(paste(
    "- The 95%% intervals of `edge_tests()` with polychoric input covered %s of the",
    "absent and %s of the present entries of the latent concentration matrix:",
    "approximate, too short (the factor of the standard errors is exact only at",
    "independence). With npn and the Spearman bridge they miss the present entries",
    "(coverage %s), which the attenuated input shrinks; with Kendall's they cover",
    "%s of the absent entries. Use `bootstrap_edges()` to check the edges."),
    range_text(mean_of("cover_zero", "polychoric")),
    range_text(mean_of("cover_nonzero", "polychoric")),
    range_text(c(mean_of("cover_nonzero", "npn"), mean_of("cover_nonzero", "spearman"))),
    range_text(mean_of("cover_zero", "kendall"))),
  sprintf(paste(
    "- The polychoric matrix needed the eigenvalue repair in %s of the data sets per",
    "setting (the most with %s); a path takes %s seconds with it against %s with npn."),
    sprintf("%.0f%% to %.0f%%", 100 * min(mean_of("repaired", "polychoric")),
            100 * max(mean_of("repaired", "polychoric"))),
    label[which.max(mean_of("repaired", "polychoric"))],
    range_text(mean_of("seconds", "polychoric"), 1),
    range_text(mean_of("seconds", "npn"), 1)))

lines <- c(
  "# Latent Gaussian input for binary and ordinal items",
  "",
  "Generated by `Rscript bench/latent.R` (do not edit by hand).",
  "",
  sprintf(paste(
    "Data: a latent Gaussian paired model with p = %d pairs (2p = %d variables): a chain",
    "of partial correlations -K = 0.3 in each group (the second group lacks one link and",
    "has one of the opposite sign), one long-range edge in both groups, and each variable",
    "tied to its partner (0.4, the test-retest edges), %d edges in all. Each latent",
    "variable is cut into a binary item (thresholds from -0.85 to 0.85, so 20%% to 80%%",
    "yes) or into 4 categories (cuts at -0.8, 0, 0.8 shifted by -0.5 to 0.5), both",
    "members of a pair at the same thresholds. %d data sets per setting, the same data",
    "for the four inputs."), p, n, sum(true_edge), reps),
  "",
  paste(
    "For each input: the default path of `quenmora_path(data = Y, cor = ...)` and its",
    "eBIC-selected fit (gamma = 0.5), scored against the latent graph (F1, true and",
    "false positive rates; `best_F1` the best F1 of any fit of the path) and the",
    "latent partial correlations (RMSE over the",
    "off-diagonal entries); `input_RMSE` is the error of the input correlation matrix",
    "against the latent correlations and `partner_bias` its mean error on the partner",
    "(test-retest) entries, whose latent correlation is about 0.5 to 0.6;",
    "`cover_zero` and `cover_nonzero` are the coverages of the 95% intervals of",
    "`edge_tests()` for the unfused fit at lambda1 = sqrt(log(2p) / N) (diagonal",
    "unpenalised) of the absent and present entries of the latent concentration",
    "matrix; `repaired` the share of data sets whose input matrix needed the",
    "eigenvalue repair; `seconds` the elapsed time of the path (input included) on a",
    "shared machine."),
  "",
  "## Means over the data sets",
  "",
  markdown_table(summary_rows),
  "",
  "## Polychoric minus npn, paired over the same data sets (mean and standard error)",
  "",
  markdown_table(versus_npn),
  "",
  findings,
  "",
  sprintf("Run time: %.1f minutes. Machine: %s.", minutes, machine_description()[["cpu"]]))
writeLines(lines, "bench/latent.md")
