# Times quenmora() with and without block screening, and the graphical lasso
# (glasso, penalize.diagonal = TRUE: the same objective at lambda2 = 0), on
# simulated paired problems of n = 2p = 200, 400, 800 variables with lambda1
# chosen for about 1%, 5% and 20% non-zero off-diagonal entries; then checks
# on small problems that the screened fit is the unscreened one. Writes
# bench/screening.md.
#
#   Rscript bench/screening.R              # n = 200, 400, 800
#   Rscript bench/screening.R 200 400      # chosen sizes only
#
# Timings are elapsed seconds, median of `reps` runs, on a shared machine:
# read the ratios, not the last digit.
suppressPackageStartupMessages(library(quenmora))
here <- if (file.exists("bench/common.R")) "bench" else "."
source(file.path(here, "common.R"))

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(200L, 400L, 800L)
reps <- function(n) if (n <= 200) 3 else 1
targets <- c(0.01, 0.05, 0.20)

# Sample covariance (divisor N) of N = 2n draws from a paired model made of
# modules: groups of 10 pairs (20 variables, the pairs drawn at random) whose
# variables are equicorrelated (0.5), independent between modules. The
# entries inside modules are 19 / (n - 1) of all (10% at n = 200, 2.4% at
# n = 800): the sparsest lambda1 keeps the modules apart, denser ones reach
# into the noise between them.
module_covariance <- function(n, seed, module_pairs = 10) {
  set.seed(seed)
  p <- n / 2
  N <- 2 * n
  module <- sample(rep(seq_len(ceiling(p / module_pairs)), length.out = p))
  Y <- matrix(stats::rnorm(N * n), N) * sqrt(0.5)
  for (m in unique(module)) {
    members <- which(module == m)
    Y[, c(members, p + members)] <- Y[, c(members, p + members)] + sqrt(0.5) * stats::rnorm(N)
  }
  crossprod(sweep(Y, 2, colMeans(Y))) / N
}

# -log det X + tr(S X) + lambda1 * sum_ij |X_ij| (the lasso over all entries).
lasso_objective <- function(X, S, lambda1) {
  as.numeric(-determinant(X, logarithm = TRUE)$modulus) + sum(S * X) + lambda1 * sum(abs(X))
}

off_density <- function(X, tol) mean(abs(X[upper.tri(X)]) > tol)

timed <- function(expr, times) {
  expr <- substitute(expr)
  env <- parent.frame()
  value <- NULL
  seconds <- vapply(seq_len(times), function(i) {
    gc(FALSE)
    unname(system.time(value <<- eval(expr, env))[["elapsed"]])
  }, 0)
  list(value = value, seconds = stats::median(seconds))
}

# lambda1 for a target density: the threshold whose screening graph has
# 1.5 times the target (the fit keeps fewer entries than the threshold
# graph); the table reports the density reached.
lambda_for <- function(S, target) {
  unname(stats::quantile(abs(S[upper.tri(S)]), 1 - 1.5 * target))
}

timing <- list()
for (n in sizes) {
  S <- module_covariance(n, seed = n)
  for (target in targets) {
    l1 <- lambda_for(S, target)
    r <- reps(n)
    message(sprintf("n = %d, target %.0f%%: lambda1 = %.4f", n, 100 * target, l1))
    screened <- timed(quenmora(S, l1, 0), r)
    full <- timed(quenmora(S, l1, 0, screen = FALSE), r)
    # the fused runs only up to n = 400, to keep the whole run near an hour
    fused <- n <= 400
    fused_screened <- if (fused) timed(quenmora(S, l1, l1 / 2), r) else
      list(value = list(screening = list(n_blocks = NA)), seconds = NA)
    fused_full <- if (fused) timed(quenmora(S, l1, l1 / 2, screen = FALSE), r) else
      list(seconds = NA)
    gl <- timed(glasso::glasso(S, rho = l1, penalize.diagonal = TRUE, thr = 1e-6,
                               maxit = 1e4), r)
    fit <- screened$value
    tol <- quenmora:::zero_tolerance(fit, NULL)
    f_quenmora <- lasso_objective(concentration(fit), S, l1)
    f_glasso <- lasso_objective(gl$value$wi, S, l1)
    timing[[length(timing) + 1]] <- data.frame(
      n = n, target = sprintf("%.0f%%", 100 * target), lambda1 = l1,
      density = sprintf("%.2f%%", 100 * off_density(concentration(fit), tol)),
      blocks = fit$screening$n_blocks, largest = fit$screening$largest,
      screened_s = screened$seconds, full_s = full$seconds,
      speedup = full$seconds / screened$seconds,
      glasso_s = gl$seconds,
      glasso_gap = (f_glasso - f_quenmora) / abs(f_quenmora),
      fused_blocks = fused_screened$value$screening$n_blocks,
      fused_screened_s = fused_screened$seconds, fused_full_s = fused_full$seconds,
      stringsAsFactors = FALSE)
    print(timing[[length(timing)]])
  }
}
timing <- do.call(rbind, timing)

# Agreement: screened against unscreened on small problems with tight
# tolerances; objectives as the solver defines them (lasso over all entries,
# an off-diagonal fused pair counted in both triangles).
paired_objective <- function(fit, S, W) {
  X <- concentration(fit)
  pairs <- quenmora:::partner_pairs(fit$p)
  pairs <- pairs[pairs$class %in% quenmora:::fused_classes(fit$type), , drop = FALSE]
  gap <- abs(X[cbind(pairs$row1, pairs$col1)] - X[cbind(pairs$row2, pairs$col2)])
  count <- ifelse(pairs$class == "vertex", 1, 2)
  as.numeric(-determinant(X, logarithm = TRUE)$modulus) + sum(S * X) + sum(W * abs(X)) +
    sum(count * rep_len(fit$lambda2, nrow(pairs)) * gap)
}
agreement_cases <- expand.grid(n = c(20, 40, 100), type = c("VIA", "VI", ""),
                               lambda2 = c(0, 0.5), weights = c("scalar", "matrix"),
                               stringsAsFactors = FALSE)
agreement_cases <- agreement_cases[!(agreement_cases$type == "" & agreement_cases$lambda2 > 0), ]
agreement <- list()
for (i in seq_len(nrow(agreement_cases))) {
  case <- agreement_cases[i, ]
  S <- module_covariance(case$n, seed = i, module_pairs = 3)
  l1 <- lambda_for(S, if (case$n > 50) 0.02 else 0.05)
  W <- matrix(l1, case$n, case$n)
  if (case$weights == "matrix") {
    set.seed(100 + i)
    W <- matrix(stats::runif(case$n^2, 0.5, 1.5) * l1, case$n, case$n)
    W <- (W + t(W)) / 2
    swap <- c((case$n / 2 + 1):case$n, 1:(case$n / 2))
    W <- (W + W[swap, swap]) / 2  # a restricted pair shares its lasso weight
  }
  lambda1 <- if (case$weights == "matrix") W else l1
  lambda2 <- case$lambda2 * l1
  a <- quenmora(S, lambda1, lambda2, type = case$type, eps_abs = 1e-10, eps_rel = 1e-10)
  b <- quenmora(S, lambda1, lambda2, type = case$type, eps_abs = 1e-10, eps_rel = 1e-10,
                screen = FALSE)
  tol <- quenmora:::zero_tolerance(b, NULL)
  between <- outer(a$screening$membership, a$screening$membership, "!=")
  agreement[[i]] <- data.frame(
    n = case$n, type = sprintf("\"%s\"", case$type), lambda2 = lambda2,
    weights = case$weights, blocks = a$screening$n_blocks, largest = a$screening$largest,
    rel_objective_diff = (paired_objective(a, S, W) - paired_objective(b, S, W)) /
      abs(paired_objective(b, S, W)),
    max_dX_over_tol = max(abs(a$estimate - b$estimate)) / tol,
    screened_between = max(abs(a$estimate[between]), 0),
    unscreened_between_over_tol = max(abs(b$estimate[between]), 0) / tol,
    stringsAsFactors = FALSE)
}
agreement <- do.call(rbind, agreement)
print(agreement)

machine <- machine_description()
fmt <- function(df) {
  counts <- c("n", "blocks", "largest", "fused_blocks")
  for (k in names(df)) {
    if (k %in% counts) df[[k]] <- ifelse(is.na(df[[k]]), "", sprintf("%d", as.integer(df[[k]])))
    else if (is.numeric(df[[k]])) df[[k]] <- ifelse(is.na(df[[k]]), "",
                                                    formatC(df[[k]], digits = 3, format = "g"))
  }
  markdown_table(df)
}
lines <- c(
  "# Block screening",
  "",
  "Generated by `Rscript bench/screening.R`. Elapsed seconds (median of 3 runs at",
  "n = 200, one run above) on a shared machine:",
  "",
  paste0("- ", names(machine), ": ", machine),
  "",
  "Problems: S is the sample covariance (N = 2n) of a paired model of modules of",
  "10 pairs (20 equicorrelated variables, pairs drawn at random), independent",
  "between modules. lambda1 is set from the quantiles of |S| for about 1%, 5%",
  "and 20% non-zero off-diagonal entries; `density` is the share reached by the",
  "fit. Default tolerances (1e-7). `blocks`/`largest`: the screened blocks at",
  "lambda2 = 0 and the number of variables of the largest. `screened_s`,",
  "`full_s`: quenmora() with and without screening at lambda2 = 0, type \"VIA\";",
  "`glasso_s`: glasso(S, rho = lambda1, penalize.diagonal = TRUE, thr = 1e-6),",
  "the same problem; `glasso_gap`: its objective minus quenmora's, relative.",
  "`fused_*`: the same at lambda2 = lambda1 / 2 (not run at n = 800). With one",
  "block the screened fit makes the very call of the unscreened one: the",
  "differences in those rows are the noise of the shared machine.",
  "",
  fmt(timing),
  "",
  "## Agreement of screened and unscreened fits",
  "",
  "Small module problems (modules of 3 pairs, lambda1 for about 5% entries, 2%",
  "at n = 100), both fits with eps_abs = eps_rel = 1e-10. Objective as the solver defines it (lasso",
  "over all entries, a fused off-diagonal pair counted in both triangles);",
  "`tol` = 2 eps_primal / scale of the unscreened fit; entries between blocks:",
  "the largest absolute value in the screened fit (exactly 0 expected) and in",
  "the unscreened fit (relative to tol). Matrix weights vary from 0.5 to 1.5",
  "times lambda1, equal on the two cells of a restricted pair.",
  "",
  fmt(agreement),
  ""
)
writeLines(lines, file.path(here, "screening.md"))
message("wrote ", file.path(here, "screening.md"))
