# Helpers shared by the benchmark scripts (not part of the package).

# The estimation routine, called directly.
estimate <- function(S, lambda1, lambda2 = 0, type = "VIA", rho1 = 1, rho2 = 1,
                     adapt_rho1 = TRUE, adapt_rho2 = TRUE, max_iter = 1000L,
                     eps_abs = 1e-8, eps_rel = 1e-8, X = matrix(0, nrow(S), ncol(S))) {
  .Call("_quenmora_admm_quenmora_internal", S, X, lambda1, lambda2, rho1, rho2,
        adapt_rho1, adapt_rho2, as.integer(max_iter), eps_abs, eps_rel, type,
        count_differences(nrow(S), type), PACKAGE = "quenmora")
}

count_differences <- function(n, type) {
  p <- n %/% 2
  q <- p * (p - 1) / 2
  letters <- strsplit(type, "")[[1]]
  as.integer(("V" %in% letters) * p + ("I" %in% letters) * q + ("A" %in% letters) * q)
}

# Sample covariance of N draws from a paired model with a sparse concentration
# matrix: a chain inside each group and partners linked across.
paired_covariance <- function(n, N = 2 * n, seed = 1) {
  set.seed(seed)
  p <- n / 2
  half <- diag(p)
  if (p > 1) for (k in 1:(p - 1)) half[k, k + 1] <- half[k + 1, k] <- 0.3
  truth <- rbind(cbind(half, 0.2 * diag(p)), cbind(0.2 * diag(p), half))
  Y <- matrix(stats::rnorm(N * n), N) %*% chol(solve(truth))
  stats::cov(Y)
}

# Median of `times` elapsed-time measurements of expr (seconds).
median_time <- function(expr, times = 5) {
  expr <- substitute(expr)
  env <- parent.frame()
  stats::median(vapply(seq_len(times), function(i) {
    gc(FALSE)
    unname(system.time(eval(expr, env))[["elapsed"]])
  }, 0))
}

# CPU model and the BLAS/LAPACK this R process uses.
machine_description <- function() {
  cpu <- tryCatch({
    lines <- readLines("/proc/cpuinfo")
    sub(".*:\\s*", "", grep("^model name", lines, value = TRUE)[1])
  }, error = function(e) NA_character_)
  info <- utils::sessionInfo()
  c(cpu = sprintf("%s (%d cores)", cpu, parallel::detectCores()),
    r = R.version.string,
    blas = info$BLAS, lapack = info$LAPACK,
    openblas_threads = Sys.getenv("OPENBLAS_NUM_THREADS", "unset"))
}

markdown_table <- function(df, digits = 3) {
  cells <- lapply(df, function(x) {
    if (is.integer(x)) return(as.character(x))
    if (is.numeric(x)) formatC(x, digits = digits, format = "fg", flag = "#") else as.character(x)
  })
  cells <- as.data.frame(cells, stringsAsFactors = FALSE)
  header <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep(" --- ", ncol(df)), collapse = "|"), "|")
  rows <- apply(cells, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(header, rule, rows)
}

# Medians over `times` batches of per-evaluation elapsed seconds and CPU
# seconds (user + system of this process, all threads) of expr; a batch
# repeats expr until it has run for at least `batch` seconds, so that fast
# expressions are timed well above the clock's resolution.
median_times <- function(expr, times = 5, batch = 0.05) {
  expr <- substitute(expr)
  env <- parent.frame()
  once <- function(k) {
    cpu0 <- proc.time()
    t0 <- bench::hires_time()
    for (i in seq_len(k)) eval(expr, env)
    elapsed <- as.numeric(bench::hires_time() - t0)
    cpu <- proc.time() - cpu0
    c(elapsed, cpu[["user.self"]] + cpu[["sys.self"]]) / k
  }
  first <- once(1)
  k <- max(1L, as.integer(ceiling(batch / max(first[1], 1e-6))))
  runs <- vapply(seq_len(times), function(i) once(k), c(0, 0))
  c(elapsed = stats::median(runs[1, ]), cpu = stats::median(runs[2, ]))
}

# Where a section writes its Markdown fragment and data.
fragment_dir <- function() {
  dir <- Sys.getenv("QUENMORA_BENCH_OUT", file.path("build", "bench"))
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  dir
}

# A short name of the BLAS this process runs on.
blas_label <- function() {
  blas <- utils::sessionInfo()$BLAS
  if (grepl("openblas", blas, ignore.case = TRUE)) "OpenBLAS" else
    if (grepl("mkl", blas, ignore.case = TRUE)) "MKL" else
      if (grepl("/blas/libblas|libRblas", blas)) "reference BLAS" else basename(blas)
}

# The dimensions a benchmark runs: the comma-separated list in the
# environment variable `variable`, or `default`.
bench_sizes <- function(variable, default) {
  value <- Sys.getenv(variable, "")
  if (!nzchar(value)) return(as.integer(default))
  as.integer(strsplit(value, ",")[[1]])
}

# A paired concentration matrix of 2p variables: a chain of partial
# concentrations -0.3 in each group, whose second group lacks the links
# k -> k + 1 for k in `missing` and has the opposite sign for k in
# `flipped`; one long-range edge (`long`, both groups) of 0.2; and each
# variable tied to its partner with `partner`.
paired_chain_truth <- function(p, missing, flipped, long, partner) {
  K <- diag(2 * p)
  for (k in 1:(p - 1)) {
    K[k, k + 1] <- K[k + 1, k] <- -0.3
    if (!k %in% missing)
      K[p + k, p + k + 1] <- K[p + k + 1, p + k] <- if (k %in% flipped) 0.3 else -0.3
  }
  i <- long[1]
  j <- long[2]
  K[i, j] <- K[j, i] <- K[p + i, p + j] <- K[p + j, p + i] <- 0.2
  for (k in 1:p) K[k, p + k] <- K[p + k, k] <- partner
  K
}

# Correlation matrix of N draws from a random sparse paired model: each
# off-diagonal entry of the concentration matrix non-zero with probability
# `density` (values uniform in +-0.5), every variable joined to its partner,
# the diagonal shifted so that the smallest eigenvalue is 0.5.
random_paired_correlation <- function(n, N = n, density = 0.01, seed = 1) {
  set.seed(seed)
  p <- n / 2
  A <- matrix(0, n, n)
  upper <- which(upper.tri(A))
  chosen <- upper[stats::runif(length(upper)) < density]
  A[chosen] <- stats::runif(length(chosen), -0.5, 0.5)
  A[cbind(seq_len(p), p + seq_len(p))] <- 0.3
  A <- A + t(A)
  shift <- 0.5 - min(eigen(A, symmetric = TRUE, only.values = TRUE)$values)
  diag(A) <- shift
  Y <- matrix(stats::rnorm(N * n), N) %*% chol(solve(A))
  stats::cor(Y)
}

# The objective of the package (lasso over all entries, fusion over both
# triangles, a vertex pair once), computed here from its definition.
objective <- function(X, S, lambda1, lambda2) {
  p <- nrow(S) / 2
  k <- seq_len(p)
  up <- upper.tri(diag(p))
  A <- X[k, k]; B <- X[p + k, p + k]; C <- X[k, p + k]
  -as.numeric(determinant(X, logarithm = TRUE)$modulus) + sum(S * X) +
    lambda1 * sum(abs(X)) + lambda2 * (sum(abs(diag(A) - diag(B))) +
      2 * sum(abs(A[up] - B[up])) + 2 * sum(abs(C[up] - t(C)[up])))
}

# A fit of quenmora() with its defaults and the relative gap of its
# objective to that of a tight fit (optimality violation 1e-11).
fit_with_gap <- function(S, lambda1, lambda2) {
  fit <- quenmora(S, lambda1, lambda2)
  tight <- quenmora(S, lambda1, lambda2, eps_abs = 1e-11, eps_rel = 1e-11)
  f <- objective(concentration(fit), S, lambda1, lambda2)
  f_tight <- objective(concentration(tight), S, lambda1, lambda2)
  list(fit = fit, gap = (f - f_tight) / abs(f_tight))
}

# The share of non-zero entries above the diagonal.
off_nonzero <- function(X) mean(X[upper.tri(X)] != 0)

# The lambda1 at which glassoFast's estimate has about `share` of its
# off-diagonal entries non-zero (bisection on the log scale).
lambda1_for <- function(S, share) {
  lo <- log(1e-3); hi <- log(max(abs(S[upper.tri(S)])))
  for (i in 1:14) {
    mid <- (lo + hi) / 2
    if (off_nonzero(glassoFast::glassoFast(S, exp(mid))$wi) > share) lo <- mid else hi <- mid
  }
  exp(hi)
}

# The least lambda2 at which every restricted pair of type "VIA" is fused.
fusion_max <- function(S) quenmora:::lambda2_at_fusion(S, "VIA")

# The model of the scale benchmarks: the correlation matrix of N = 500
# draws from a random sparse paired model of 2p = n variables, 1.5% of the
# concentration's off-diagonal entries non-zero.
scale_model <- function(n) random_paired_correlation(n, N = 500, density = 0.015, seed = n)

# A function(S, n) giving the lambda1 of the scale benchmarks for sizes in
# increasing order: up to 2p = 1600 the one at which glassoFast's estimate
# has 1.5% non-zero entries (bisection); above it the bisection (a dozen
# glassoFast fits) would take far longer than the fits, and lambda1 is
# carried over from the largest bisected size, scaled by sqrt(log 2p) (N is
# fixed).
scale_lambda1 <- function() {
  carried <- NULL
  function(S, n) {
    if (n > 1600 && !is.null(carried))
      return(carried$lambda1 * sqrt(log(n) / log(carried$n)))
    lambda1 <- lambda1_for(S, 0.015)
    if (n <= 1600) carried <<- list(lambda1 = lambda1, n = n)
    lambda1
  }
}
