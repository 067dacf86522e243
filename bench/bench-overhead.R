# Cost of an outer iteration relative to one eigendecomposition: for each n,
# a run of type "VIA" with rho1 and rho2 adaptation, its time per outer
# iteration, and the time of one eigendecomposition of the same n by the
# solver the package uses, both measured in this process.
# Writes build/bench/overhead-<label>.rds.
library(quenmora)
source(file.path("bench", "common.R"))
source(file.path("bench", "kernels.R"))
sizes <- bench_sizes("QUENMORA_BENCH_OVERHEAD_SIZES", c(50, 100, 200, 400, 800))
label <- blas_label()
rows <- lapply(sizes, function(n) {
  S <- paired_covariance(n, seed = 11)
  # Runs to convergence where that is quick; at most 25 outer iterations
  # otherwise (the inner ADMM takes fewer than 25 passes per iteration here,
  # so the limit, which also bounds its passes, does not cut them short).
  max_iter <- if (n <= 200) 1000L else 25L
  reps <- if (n <= 100) 7 else 3
  fit <- estimate(S, 0.1, 0.1, type = "VIA", max_iter = max_iter)
  run <- median_times(estimate(S, 0.1, 0.1, type = "VIA", max_iter = max_iter), reps, batch = 0)
  eig <- median_times(decompose(-S, "package"), if (n <= 200) 15 else 5)
  # The same run with the time of its own eigendecompositions and products
  # measured inside it: the ratio then compares the iterations with the
  # decompositions they did, under the same load.
  timed <- lapply(seq_len(reps), function(i) timed_run(S, 0.1, 0.1, "VIA", max_iter))
  in_run <- function(clock, part) {
    stats::median(vapply(timed, function(t) t[[clock]][[part]] / t[[clock]][["total"]], 0))
  }
  cat(sprintf("[%s] n = %d: %d iterations\n", label, n, fit$n_iter))
  data.frame(blas = label, n = n, iterations = fit$n_iter,
             per_iteration = run[["elapsed"]] / fit$n_iter, eigen = eig[["elapsed"]],
             ratio = run[["elapsed"]] / fit$n_iter / eig[["elapsed"]],
             per_iteration_cpu = run[["cpu"]] / fit$n_iter, eigen_cpu = eig[["cpu"]],
             ratio_cpu = run[["cpu"]] / fit$n_iter / eig[["cpu"]],
             ratio_in_run = 1 / in_run("elapsed", "eigen"),
             ratio_in_run_cpu = 1 / in_run("cpu", "eigen"),
             product_in_run = in_run("elapsed", "product"))
})
saveRDS(do.call(rbind, rows),
        file.path(fragment_dir(), sprintf("overhead-%s.rds", gsub("[^A-Za-z]", "", label))))
