# Side by side with glasso on the plain graphical lasso (lambda2 = 0, a
# scalar lambda1, diagonal penalised): for each problem, the time each
# solver (the estimation routine alone, and quenmora() with its block
# screening) takes to reach the optimal objective to 1e-6 relative, with the
# loosest of its tolerances that gets there.
# Writes build/bench/glasso.rds.
library(quenmora)
source(file.path("bench", "common.R"))
sizes <- bench_sizes("QUENMORA_BENCH_GLASSO_SIZES", c(100, 200, 400))
objective <- function(X, S, lambda1) {
  as.numeric(-determinant(X, logarithm = TRUE)$modulus) + sum(S * X) + lambda1 * sum(abs(X))
}
tolerances <- 10^-(3:12)
rows <- list()
for (n in sizes) {
  S <- paired_covariance(n, seed = 3)
  for (lambda1 in c(0.05, 0.2)) {
    reference <- glasso::glasso(S, rho = lambda1, penalize.diagonal = TRUE, thr = 1e-12,
                                maxit = 1e5)$wi
    target <- objective(reference, S, lambda1)
    solvers <- list(
      quenmora = function(tol) estimate(S, lambda1, 0, type = "", max_iter = 100000L,
                                        eps_abs = tol, eps_rel = tol)$X,
      glasso = function(tol) glasso::glasso(S, rho = lambda1, penalize.diagonal = TRUE,
                                            thr = tol, maxit = 1e5)$wi,
      # What a user gets from quenmora(): block screening, then the solver
      # on each block.
      screened = function(tol) concentration(suppressWarnings(
        quenmora(S, lambda1, 0, type = "", max_iter = 100000L, eps_abs = tol, eps_rel = tol))))
    # Each run of the search is timed; the accepted one counts as the first
    # of the timed runs, and smaller problems get two more for a median.
    found <- lapply(solvers, function(solve) {
      for (tol in tolerances) {
        elapsed <- system.time(X <- solve(tol))[["elapsed"]]
        value <- objective(X, S, lambda1)
        if ((value - target) / abs(target) <= 1e-6) {
          extra <- if (n <= 200) vapply(1:2, function(i) system.time(solve(tol))[["elapsed"]], 0) else numeric()
          return(list(tol = tol, value = value, time = stats::median(c(elapsed, extra))))
        }
      }
      list(tol = NA_real_, value = NA_real_, time = NA_real_)
    })
    times <- c(quenmora = found$quenmora$time, glasso = found$glasso$time,
               screened = found$screened$time)
    X <- reference
    rows[[length(rows) + 1]] <- data.frame(
      n = n, lambda1 = lambda1,
      nonzero = mean(abs(X[upper.tri(X)]) > 1e-8),
      quenmora_tol = found$quenmora$tol, quenmora_time = times[["quenmora"]],
      glasso_thr = found$glasso$tol, glasso_time = times[["glasso"]],
      ratio = times[["quenmora"]] / times[["glasso"]],
      screened_tol = found$screened$tol, screened_time = times[["screened"]],
      screened_ratio = times[["screened"]] / times[["glasso"]],
      objective_difference = found$quenmora$value - found$glasso$value,
      target = target)
    cat(sprintf("n = %d, lambda1 = %g done\n", n, lambda1))
  }
}
saveRDS(do.call(rbind, rows), file.path(fragment_dir(), "glasso.rds"))
