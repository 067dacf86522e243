# The accelerated solver against the reference algorithm: eigendecompositions
# over the default path, the accuracy of every fit, the choice of the
# solver's settings, and times against glasso. Writes bench/solver.md.
#   Rscript bench/solver.R [tune] [targets]      (default: both)
# Sizes: QUENMORA_SOLVER_P (default "20,50"), the pair counts of the
# eigendecomposition comparison.
source(file.path("bench", "common.R"))
suppressPackageStartupMessages(library(quenmora))
args <- commandArgs(trailingOnly = TRUE)
sections <- if (length(args)) args else c("tune", "targets")
sizes <- as.integer(strsplit(Sys.getenv("QUENMORA_SOLVER_P", "20,50"), ",")[[1]])
ns <- asNamespace("quenmora")
default_settings <- get("accelerated_settings", ns)
set_settings <- function(s) utils::assignInNamespace("accelerated_settings", s, "quenmora")

# The objective of the fit in the user's units: -log det X + tr(S X), the
# lasso over all entries and the fusion over both triangles (a vertex pair
# once).
objective <- function(X, S, lambda1, lambda2, type = "VIA") {
  p <- nrow(S) / 2
  value <- -as.numeric(determinant(X, logarithm = TRUE)$modulus) + sum(S * X) +
    lambda1 * sum(abs(X))
  if (lambda2 > 0) {
    k <- seq_len(p)
    up <- upper.tri(diag(p))
    A <- X[k, k]; B <- X[p + k, p + k]; C <- X[k, p + k]
    value <- value + lambda2 * (sum(abs(diag(A) - diag(B))) + 2 * sum(abs(A[up] - B[up])) +
                                  2 * sum(abs(C[up] - t(C)[up])))
  }
  value
}

# Eigendecompositions of a fit: iterations summed over its blocks, and
# weighted by (block size / 2p)^3, the relative cost of each.
eig_count <- function(fit) {
  b <- fit$screening$blocks
  c(count = sum(b$n_iter), weighted = sum(b$n_iter * (b$size / (2 * fit$p))^3))
}

# The tight solution of each grid point: glasso at thr 1e-12 without fusion,
# the exact solver at eps 1e-11 otherwise.
tight_objectives <- function(S, path) {
  g <- path$grid
  vapply(seq_len(nrow(g)), function(i) {
    X <- if (g$lambda2[i] == 0) {
      glasso::glasso(S, g$lambda1[i], thr = 1e-12, maxit = 1e5, penalize.diagonal = TRUE)$wi
    } else {
      set_settings(default_settings)
      concentration(quenmora(S, g$lambda1[i], g$lambda2[i], eps_abs = 1e-11, eps_rel = 1e-11,
                             max_iter = 100000L))
    }
    objective((X + t(X)) / 2, S, g$lambda1[i], g$lambda2[i])
  }, 0)
}

path_figures <- function(S, N, tight, ...) {
  path <- suppressWarnings(quenmora_path(S, nobs = N, penalize_diagonal = TRUE, ...))
  counts <- vapply(path$fits, eig_count, c(count = 0, weighted = 0))
  gap <- vapply(seq_along(path$fits), function(i) {
    f <- objective(concentration(path$fits[[i]]), S, path$grid$lambda1[i], path$grid$lambda2[i])
    (f - tight[i]) / abs(tight[i])
  }, 0)
  list(path = path, count = sum(counts["count", ]), weighted = sum(counts["weighted", ]),
       gap = max(gap), converged = all(path$grid$converged))
}

problems <- function(p) {
  lapply(1:2, function(seed) list(S = paired_covariance(2 * p, 4 * p, seed = seed), N = 4 * p))
}

lines <- c("# The accelerated solver", "",
           "Produced by `bench/solver.R` (`make bench`). Eigendecompositions are counted,",
           "not timed: they are deterministic and cost the same in both algorithms. Each",
           "figure sums over the default path (10 x 4 grid, screening on) of simulated",
           "paired problems (the chain model of bench/common.R, N = 2 x 2p, two seeds).",
           "`weighted` weights each block's iterations by (block size / 2p)^3, its share",
           "of a full eigendecomposition. `gap` is the largest relative objective gap of",
           "a fit to the tight solution (glasso at thr 1e-12 for lambda2 = 0, the exact",
           "solver at eps 1e-11 otherwise).", "")

if ("tune" %in% sections) {
  variants <- list(
    list(alpha = 1.0, memory = 0L, tolerance_factor = 1),
    list(alpha = 1.5, memory = 0L, tolerance_factor = 1),
    list(alpha = 1.8, memory = 0L, tolerance_factor = 1),
    list(alpha = 1.0, memory = 5L, tolerance_factor = 1),
    list(alpha = 1.5, memory = 3L, tolerance_factor = 1),
    list(alpha = 1.5, memory = 5L, tolerance_factor = 1),
    list(alpha = 1.8, memory = 5L, tolerance_factor = 1),
    list(alpha = 1.5, memory = 5L, tolerance_factor = 0.3),
    list(alpha = 1.8, memory = 5L, tolerance_factor = 0.3),
    list(alpha = 1.5, memory = 5L, tolerance_factor = 0.1),
    list(alpha = 1.8, memory = 5L, tolerance_factor = 0.1),
    list(alpha = 1.8, memory = 5L, tolerance_factor = 0.05),
    list(alpha = 1.8, memory = 5L, tolerance_factor = 0.03),
    list(alpha = 1.8, memory = 10L, tolerance_factor = 0.05),
    list(alpha = 1.9, memory = 5L, tolerance_factor = 0.05),
    list(alpha = 1.6, memory = 7L, tolerance_factor = 0.05))
  p <- sizes[1]
  rows <- list()
  for (pr in problems(p)) {
    ref <- path_figures(pr$S, pr$N, rep(NA, 40), algorithm = "reference")
    tight <- tight_objectives(pr$S, ref$path)
    ref <- path_figures(pr$S, pr$N, tight, algorithm = "reference")
    rows[[length(rows) + 1]] <- data.frame(variant = "reference", count = ref$count,
                                           weighted = ref$weighted, gap = ref$gap)
    for (v in variants) {
      s <- modifyList(default_settings, v)
      set_settings(s)
      a <- path_figures(pr$S, pr$N, tight)
      rows[[length(rows) + 1]] <- data.frame(
        variant = sprintf("alpha %.1f, memory %d, eps x %.2g", v$alpha, v$memory,
                          v$tolerance_factor),
        count = a$count / ref$count, weighted = a$weighted / ref$weighted, gap = a$gap)
    }
    set_settings(default_settings)
  }
  tab <- do.call(rbind, rows)
  agg <- aggregate(cbind(count, weighted) ~ variant, tab, mean)
  agg$gap <- aggregate(gap ~ variant, tab, max)$gap
  agg <- agg[order(agg$variant != "reference", agg$count), ]
  lines <- c(lines, sprintf("## Settings (p = %d, mean ratio to the reference over two problems)", p),
             "", "The reference row holds absolute counts.", "",
             markdown_table(agg), "")
  print(agg)
}

if ("targets" %in% sections) {
  set_settings(default_settings)
  rows <- list()
  for (p in sizes) for (pr in problems(p)) {
    ref <- path_figures(pr$S, pr$N, rep(NA, 40), algorithm = "reference")
    tight <- tight_objectives(pr$S, ref$path)
    ref <- path_figures(pr$S, pr$N, tight, algorithm = "reference")
    acc <- path_figures(pr$S, pr$N, tight)
    rows[[length(rows) + 1]] <- data.frame(
      p = p, reference = ref$count, accelerated = acc$count, ratio = acc$count / ref$count,
      weighted_ratio = acc$weighted / ref$weighted, gap_reference = ref$gap,
      gap_accelerated = acc$gap)
  }
  tab <- do.call(rbind, rows)
  print(tab)
  pooled <- aggregate(cbind(reference, accelerated) ~ p, tab, sum)
  pooled$ratio <- pooled$accelerated / pooled$reference
  pooled$largest_gap <- aggregate(gap_accelerated ~ p, tab, max)$gap_accelerated
  print(pooled)
  lines <- c(lines, sprintf("## Eigendecompositions over the default path (settings: alpha %.1f, memory %d, eps x %.2g)",
                            default_settings$alpha, default_settings$memory,
                            default_settings$tolerance_factor), "",
             "Per problem:", "", markdown_table(tab), "",
             "Summed over both problems of each size (target: ratio at most 0.45, every",
             "gap below 1e-7):", "", markdown_table(pooled), "")

  # Times, side by side in one process: one fit at 2p = 400 without fusion,
  # and paths at 2p = 200.
  S400 <- paired_covariance(400, 800, seed = 1)
  trow <- list()
  for (l1 in c(0.1, 0.2)) {
    tg <- median_time(g <- glasso::glasso(S400, l1, thr = 1e-4, penalize.diagonal = TRUE), 3)
    tq <- median_time(q <- quenmora(S400, l1, 0), 3)
    trow[[length(trow) + 1]] <- data.frame(
      case = sprintf("one fit, 2p = 400, lambda1 = %.1f", l1), quenmora_s = tq, glasso_s = tg,
      ratio = tq / tg,
      objective_difference = objective(concentration(q), S400, l1, 0) -
        objective((g$wi + t(g$wi)) / 2, S400, l1, 0))
  }
  S200 <- paired_covariance(200, 400, seed = 1)
  off <- max(abs(S200[upper.tri(S200)]))
  l1 <- exp(seq(log(off), log(0.05 * off), length.out = 10))
  tgp <- median_time(glasso::glassopath(S200, l1, thr = 1e-4, penalize.diagonal = TRUE,
                                        trace = 0), 3)
  tqp <- median_time(quenmora_path(S200, lambda1 = l1, lambda2 = 0, nobs = 400), 1)
  tqf <- median_time(quenmora_path(S200, nobs = 400), 1)
  trow[[length(trow) + 1]] <- data.frame(case = "path lambda2 = 0, 2p = 200, 10 values",
                                         quenmora_s = tqp, glasso_s = tgp, ratio = tqp / tgp,
                                         objective_difference = NA)
  trow[[length(trow) + 1]] <- data.frame(case = "default fused path (10 x 4), 2p = 200",
                                         quenmora_s = tqf, glasso_s = tgp, ratio = tqf / tgp,
                                         objective_difference = NA)
  ttab <- do.call(rbind, trow)
  ttab$target <- c(2.5, 2.5, 3, 10)
  print(ttab)
  lines <- c(lines, "## Times against glasso (seconds, medians, one process)", "",
             "glasso at thr = 1e-4 with a penalised diagonal; the paths against",
             "`glassopath` over the same 10 lambda1 values. `objective_difference` is",
             "quenmora's objective less glasso's (negative: quenmora's is better).", "",
             markdown_table(ttab), "",
             "## What bounds the times", "",
             "Every outer iteration costs one full symmetric eigendecomposition of the",
             "largest screened block (LAPACK dsyevr or Eigen, whichever",
             "bench/results.md found faster), while glasso's 2 to 3 sweeps of",
             "coordinate descent cost about one such decomposition each. A fit at",
             "2p = 400 still takes 15 to 20 eigendecompositions with the accelerated",
             "solver (from 40 to 60 with the reference algorithm), so its time is",
             "bounded by those decompositions; the ratio to glasso can only fall",
             "further with fewer outer iterations, not with faster ones. The fused",
             "path repeats a lambda1 chain for each of its 4 lambda2 values (the",
             "chains are independent and run in parallel under a future plan with",
             "several workers) against one glassopath, and at the smaller lambda1",
             "values, where the graph is dense and screening leaves one block, a fit",
             "takes 30 to 40 decompositions. The machine is shared (2 cores, several",
             "jobs), so the times vary by up to a factor of 2 between runs; the",
             "eigendecomposition counts above do not.", "")
}

writeLines(lines, file.path("bench", "solver.md"))
