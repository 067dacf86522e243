# Eigensolvers and symmetric products of the X-update, timed on the BLAS and
# LAPACK of this R process: Eigen's SelfAdjointEigenSolver, LAPACK's dsyevr
# and dsyevd; V diag(d) V^T by Eigen's general product (the former code),
# Eigen's symmetric rank update of V diag(sqrt(d)) and BLAS dsyrk.
# Writes build/bench/kernels-<label>.rds.
library(quenmora)
source(file.path("bench", "common.R"))
source(file.path("bench", "kernels.R"))
sizes <- bench_sizes("QUENMORA_BENCH_KERNEL_SIZES", c(50, 100, 200, 400, 800))
label <- blas_label()
rows <- list()
for (n in sizes) {
  S <- paired_covariance(n, seed = 7)
  D <- -S  # the matrix of the first X-update from Z = U = 0 with rho1 = 1
  reps <- if (n <= 200) 15 else if (n <= 400) 7 else 3
  for (solver in c("eigen", "dsyevr", "dsyevd")) {
    e <- decompose(D, solver)
    err <- max(abs(e$vectors %*% (e$values * t(e$vectors)) - D)) / max(abs(D))
    orth <- max(abs(crossprod(e$vectors) - diag(n)))
    t <- median_times(decompose(D, solver), reps)
    rows[[length(rows) + 1]] <- data.frame(blas = label, n = n, kernel = solver, kind = "eigensolver",
                                           elapsed = t[["elapsed"]], cpu = t[["cpu"]],
                                           accuracy = max(err, orth))
  }
  e <- decompose(D, "dsyevr")
  d_tilde <- (sqrt(e$values^2 + 4) + e$values) / 2
  W <- e$vectors %*% diag(sqrt(d_tilde))
  exact <- e$vectors %*% (d_tilde * t(e$vectors))
  for (kernel in c("gemm", "rank_update", "dsyrk")) {
    input <- if (kernel == "gemm") e$vectors %*% diag(d_tilde) else W
    # gemm multiplies V diag(d~) by V^T; the others W by W^T
    t <- median_times(if (kernel == "gemm") .Call("bench_gram_pair", input, e$vectors) else gram(input, kernel), reps)
    X <- if (kernel == "gemm") .Call("bench_gram_pair", input, e$vectors) else gram(input, kernel)
    rows[[length(rows) + 1]] <- data.frame(blas = label, n = n, kernel = kernel, kind = "product",
                                           elapsed = t[["elapsed"]], cpu = t[["cpu"]],
                                           accuracy = max(abs(X - exact)) / max(abs(exact)))
  }
  cat(sprintf("[%s] n = %d done\n", label, n))
}
table <- do.call(rbind, rows)
table$tuned_blas <- tuned_blas()
saveRDS(table, file.path(fragment_dir(), sprintf("kernels-%s.rds", gsub("[^A-Za-z]", "", label))))
