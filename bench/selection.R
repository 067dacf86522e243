# Model selection on null data and on a known paired graph; writes
# bench/selection.md. Run from the package root after `make install`:
#
#   Rscript bench/selection.R
#
# Sizes (environment variables, defaults as in the tables):
#   NULL_REPS_SMALL  replicates at p = 12, N = 200             (50)
#   NULL_REPS_LARGE  replicates at p = 60, N = 300, eBIC/CV    (20)
#   STARS_REPS_LARGE replicates at p = 60, N = 300, StARS      (20)
#   RECOVERY_REPS    replicates of the recovery table          (20)
#   SKIP_TIMING      set to 1 to skip the StARS timing at p = 50
# Partial results are kept in build/selection-*.rds, so a run that is
# stopped can be resumed and the table written from what exists.
suppressPackageStartupMessages({
  library(quenmora)
  library(huge)
})

env_count <- function(name, default) as.integer(Sys.getenv(name, as.character(default)))
reps_small <- env_count("NULL_REPS_SMALL", 50)
reps_large <- env_count("NULL_REPS_LARGE", 20)
stars_large <- env_count("STARS_REPS_LARGE", 20)
reps_recovery <- env_count("RECOVERY_REPS", 20)
dir.create("build", showWarnings = FALSE)

# Results cached per replicate: `key` names the file, `f` computes a list.
cached <- function(key, f) {
  file <- file.path("build", sprintf("selection-%s.rds", key))
  if (file.exists(file)) return(readRDS(file))
  value <- f()
  saveRDS(value, file)
  value
}

null_data <- function(p, N, seed) {
  set.seed(seed)
  Y <- matrix(rnorm(N * 2 * p), N)
  colnames(Y) <- c(paste0("a", 1:p), paste0("b", 1:p))
  Y
}

# Edges of the fit selected by each method on one null replicate.
null_replicate <- function(p, N, seed, stars = TRUE, cv = TRUE) {
  Y <- null_data(p, N, seed)
  path <- suppressWarnings(quenmora_path(data = Y))
  g <- path$grid
  old_count <- g$deviance + g$df * log(N) + 4 * path$gamma * g$df_off * log(2 * p)
  at_zero <- g$lambda2 == 0
  out <- list(
    ebic = g$edges[path$selected],
    ebic_old_count = g$edges[which.min(old_count)],
    ebic_lambda2_0 = g$edges[which(at_zero)[which.min(g$ebic[at_zero])]],
    cv = NA, cv_min = NA, stars = NA, stars_075 = NA, stars_plain = NA, huge_ebic = NA
  )
  if (cv) {
    cvs <- suppressWarnings(cv_select(path, seed = seed))
    out$cv <- g$edges[cvs$index]
    out$cv_min <- g$edges[cv_smallest(cvs)]
  }
  if (stars) {
    st <- stars_null(path, seed)
    out[names(st)] <- st
  }
  h <- huge(Y, method = "glasso", nlambda = 10, lambda.min.ratio = 0.05, verbose = FALSE)
  hs <- huge.select(h, criterion = "ebic", verbose = FALSE)
  out$huge_ebic <- sum(hs$refit[upper.tri(hs$refit)] != 0)
  out
}

# The grid point of the smallest mean held-out criterion (`one_se = FALSE`),
# from the same folds as a one-SE selection.
cv_smallest <- function(cvs) {
  ok <- cvs$table$status == "converged" & is.finite(cvs$table$cv)
  which(ok)[which.min(cvs$table$cv[ok])]
}

# The stability choice with another `min_frequency`, from the same subsample
# fits: the grid point and the edge frequencies do not depend on it.
stars_at <- function(s, path, min_frequency) {
  chosen <- path$fits[[s$index]]
  unstable <- s$frequency < min_frequency
  diag(unstable) <- FALSE
  if (!any(adjacency(chosen, path$tol) & unstable)) return(chosen)
  quenmora:::refit_without(path, s$index, unstable)
}
n_edges <- function(fit) as.integer(sum(adjacency(fit)) / 2)

# The StARS part of a null replicate (cached on its own, so that a change of
# the stability choice reruns only it).
stars_null <- function(path, seed) {
  s <- suppressWarnings(stars_select(path, seed = seed))
  list(stars = n_edges(select_fit(s)), stars_075 = n_edges(stars_at(s, path, 0.75)),
       stars_plain = path$grid$edges[s$index])
}

run_null <- function(p, N, reps, stars_reps) {
  rows <- lapply(seq_len(reps), function(r) {
    out <- cached(sprintf("null-p%d-N%d-%d", p, N, r), function() {
      null_replicate(p, N, 1000 + r, stars = FALSE)
    })
    if (r <= stars_reps) {
      stars <- cached(sprintf("stars-null-p%d-N%d-%d", p, N, r), function() {
        Y <- null_data(p, N, 1000 + r)
        stars_null(suppressWarnings(quenmora_path(data = Y)), 1000 + r)
      })
      out[names(stars)] <- stars
    }
    out
  })
  do.call(rbind, lapply(rows, as.data.frame))
}

# The selection methods of this package that both tables compare.
selection_methods <- c(
  stars = "StARS (20 subsamples, threshold 0.05), edges in 90% of subsample fits (default)",
  stars_075 = "StARS, edges in 75% of subsample fits",
  stars_plain = "StARS, plain choice (min_frequency = 0)",
  cv = "5-fold CV, one-SE rule (default)",
  cv_min = "5-fold CV, smallest mean (one_se = FALSE)")

summarise_null <- function(d, p, N) {
  methods <- c(before = "previous defaults: unstandardised, penalised diagonal, old lambda2 grid, distinct values in the extended term",
               before_edge_count = "previous defaults, edges in the extended term",
               ebic = "eBIC (edges in the extended term)",
               ebic_old_count = "eBIC, distinct values in the extended term (old count)",
               ebic_lambda2_0 = "eBIC at lambda2 = 0 only", selection_methods,
               huge_ebic = "huge glasso, eBIC (peer, lambda2 = 0)")
  do.call(rbind, lapply(names(methods), function(m) {
    x <- d[[m]]
    x <- x[!is.na(x)]
    data.frame(size = sprintf("p = %d, N = %d", p, N), method = methods[[m]],
               replicates = length(x),
               empty = if (length(x)) sprintf("%.0f%%", 100 * mean(x == 0)) else "-",
               mean_edges = if (length(x)) sprintf("%.2f", mean(x)) else "-",
               max_edges = if (length(x)) max(x) else NA)
  }))
}

# The previous defaults on the same null replicates, for comparison: the
# variables as measured, the diagonal penalised, the lambda2 grid up to
# lambda1_max, and the extended term counting distinct values (k_off).
before_replicate <- function(p, N, seed) {
  Y <- null_data(p, N, seed)
  S <- crossprod(sweep(Y, 2, colMeans(Y))) / N
  top <- max(abs(S[upper.tri(S)]))
  path <- suppressWarnings(quenmora_path(
    data = Y, standardize = "none", penalize_diagonal = TRUE,
    lambda2 = c(0, exp(seq(log(top), log(0.05 * top), length.out = 3)))))
  g <- path$grid
  old_count <- g$deviance + g$df * log(N) + 4 * path$gamma * g$df_off * log(2 * p)
  list(before = g$edges[which.min(old_count)], before_edge_count = g$edges[path$selected])
}
run_before <- function(p, N, reps) {
  rows <- lapply(seq_len(reps), function(r) {
    cached(sprintf("before-p%d-N%d-%d", p, N, r), function() before_replicate(p, N, 1000 + r))
  })
  do.call(rbind, lapply(rows, as.data.frame))
}

# --- recovery ----------------------------------------------------------------

# the known paired graph of the recovery test
source(file.path("tests", "testthat", "helper-truth.R"))

pair_cells <- function(p) {
  k <- 1:p
  rc <- which(upper.tri(diag(p)), arr.ind = TRUE)
  r <- rc[, 1]
  c <- rc[, 2]
  list(first = cbind(c(k, r, r), c(k, c, p + c)),
       second = cbind(c(p + k, p + r, c), c(p + k, p + c, p + r)))
}

rates <- function(X, truth, tol) {
  upper <- upper.tri(truth)
  true_edge <- truth[upper] != 0
  found_edge <- abs(X[upper]) > tol
  cells <- pair_cells(nrow(truth) / 2)
  true_fused <- truth[cells$first] != 0 & truth[cells$first] == truth[cells$second]
  a <- X[cells$first]
  b <- X[cells$second]
  found_fused <- (abs(a) > tol | abs(b) > tol) & abs(a - b) <= tol
  c(edge_tpr = mean(found_edge[true_edge]), edge_fpr = mean(found_edge[!true_edge]),
    fused_tpr = mean(found_fused[true_fused]), fused_fpr = mean(found_fused[!true_fused]))
}

recovery_data <- function(seed, N = 400) {
  truth <- paired_truth()
  set.seed(seed)
  Y <- matrix(rnorm(N * 16), N) %*% chol(solve(truth))
  list(truth = truth, Y = Y, path = suppressWarnings(quenmora_path(data = Y)))
}
fit_rates <- function(fit, truth) {
  rates(concentration(fit), truth, quenmora:::zero_tolerance(fit, NULL))
}

recovery_replicate <- function(seed) {
  d <- recovery_data(seed)
  truth <- d$truth
  Y <- d$Y
  path <- d$path
  cvs <- suppressWarnings(cv_select(path, seed = seed))
  out <- list(
    ebic = fit_rates(select_fit(path), truth),
    cv = fit_rates(select_fit(cvs), truth),
    cv_min = fit_rates(path$fits[[cv_smallest(cvs)]], truth)
  )
  h <- huge(Y, method = "glasso", nlambda = 10, lambda.min.ratio = 0.05, verbose = FALSE)
  he <- huge.select(h, criterion = "ebic", verbose = FALSE)
  set.seed(seed)
  hs <- huge.select(h, criterion = "stars", rep.num = 20, verbose = FALSE)
  # huge refits the path on the correlation matrix; its estimates are
  # exactly zero off the graph
  out$huge_ebic <- rates(as.matrix(he$opt.icov), truth, 0)
  out$huge_stars <- rates(as.matrix(hs$opt.icov), truth, 0)
  out
}

# The StARS part of a recovery replicate (cached on its own).
stars_recovery <- function(seed) {
  d <- recovery_data(seed)
  s <- suppressWarnings(stars_select(d$path, seed = seed))
  list(stars = fit_rates(select_fit(s), d$truth),
       stars_075 = fit_rates(stars_at(s, d$path, 0.75), d$truth),
       stars_plain = fit_rates(d$path$fits[[s$index]], d$truth))
}

summarise_recovery <- function(results) {
  methods <- c(ebic = "eBIC", selection_methods)
  methods[] <- paste("quenmora,", methods)
  methods <- c(methods, huge_ebic = "huge glasso, eBIC (lambda2 = 0)",
               huge_stars = "huge glasso, StARS (lambda2 = 0)")
  do.call(rbind, lapply(names(methods), function(m) {
    r <- do.call(rbind, lapply(results, `[[`, m))
    f <- function(x) sprintf("%.2f", mean(x))
    data.frame(method = methods[[m]], edge_TPR = f(r[, 1]), edge_FPR = f(r[, 2]),
               fused_TPR = f(r[, 3]), fused_FPR = f(r[, 4]))
  }))
}

# --- StARS time at p = 50 -----------------------------------------------------

stars_timing <- function() {
  cached("timing-p50", function() {
    Y <- null_data(50, 300, 7)
    set.seed(8)
    Y <- Y + 0.4 * Y[, c(51:100, 1:50)]
    path <- quenmora_path(data = Y)
    sequential <- system.time(a <- stars_select(path, seed = 1))[["elapsed"]]
    old <- future::plan(future::multisession, workers = 2)
    on.exit(future::plan(old))
    parallel <- system.time(b <- stars_select(path, seed = 1))[["elapsed"]]
    list(sequential = sequential, parallel = parallel, identical = identical(a, b),
         path = system.time(quenmora_path(data = Y))[["elapsed"]])
  })
}

markdown <- function(d) {
  header <- paste0("| ", paste(names(d), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---", ncol(d)), collapse = "|"), "|")
  body <- apply(d, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(header, rule, body)
}

small <- cbind(run_null(12, 200, reps_small, reps_small), run_before(12, 200, reps_small))
recovery <- lapply(seq_len(reps_recovery), function(r) {
  out <- cached(sprintf("recovery-%d", r), function() recovery_replicate(2000 + r))
  stars <- cached(sprintf("stars-recovery-%d", r), function() stars_recovery(2000 + r))
  out[names(stars)] <- stars
  out
})
timing <- if (Sys.getenv("SKIP_TIMING") == "1") NULL else stars_timing()
large <- cbind(run_null(60, 300, reps_large, stars_large), run_before(60, 300, reps_large))

lines <- c(
  "# Model selection: null data and recovery",
  "",
  "Written by `bench/selection.R` (default path: 10 x 4 grid, `type = \"VIA\"`,",
  "standardised per pair, unpenalised diagonal; StARS 20 subsamples of",
  "min(10 sqrt(N), N / 2) rows, threshold 0.05; CV 5 folds; seeds fixed per",
  "replicate).",
  "",
  "## Null data: fraction of replicates selecting the empty graph",
  "",
  paste("Independent N(0, 1) variables, so the true graph is empty.",
        if (stars_large < reps_large) paste("StARS at p = 60 ran on the first", stars_large,
                                            "replicates only (time).") else ""),
  "",
  markdown(rbind(summarise_null(small, 12, 200), summarise_null(large, 60, 300))),
  "",
  paste("The previous defaults selected edges on null data mostly because the",
        "penalised diagonal shrinks every variance and so favours small lambda1 in",
        "any likelihood criterion; counting edges in the extended term removes part",
        "of the excess, the unpenalised diagonal the rest. The plain StARS choice (the",
        "path's fit at the grid point StARS chooses) has edges on a share of the null",
        "data sets that grows with p: its instability averages 2 theta (1 - theta) over",
        "all p(2p - 1) candidate edges, so a grid point whose subsample fits each hold",
        "a few different edges counts as stable. The default refits that grid point",
        "without the edges that fewer than 90% of its subsample fits have. The",
        "smallest mean held-out criterion of CV picks a model that predicts well,",
        "weak spurious edges included; the one-SE rule (the default) does not."),
  "",
  "## Recovery of a known paired graph",
  "",
  sprintf(paste("The 16-variable paired graph of `tests/testthat/helper-truth.R` (p = 8), N = 400,",
                "%d replicates; mean rates. Fused pairs: restricted pairs with equal non-zero",
                "entries. huge fits the graphical lasso without fusion on the same data; its",
                "equal pairs are chance equalities, mostly the diagonal entries of partners",
                "without edges, both 1 / (1 + lambda) on its correlation scale."),
          length(recovery)),
  "",
  markdown(summarise_recovery(recovery)),
  ""
)
if (!is.null(timing)) {
  lines <- c(lines, "## StARS time at p = 50 pairs (100 variables), N = 300", "",
             sprintf(paste("Default grid (40 fits), 20 subsamples of %d rows: %.0f s sequential,",
                           "%.0f s on a two-worker multisession plan (machine shared with other",
                           "jobs); the two results identical: %s. The path itself: %.1f s."),
                     min(floor(10 * sqrt(300)), floor(300 / 2)), timing$sequential,
                     timing$parallel, timing$identical, timing$path), "")
}
writeLines(lines, "bench/selection.md")
cat(lines, sep = "\n")
