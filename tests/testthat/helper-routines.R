# Direct calls of the registered routines.
paired <- function(m) .Call("_quenmora_mat2vec", m, PACKAGE = "quenmora")
half <- function(m) .Call("_quenmora_half_vec", m, PACKAGE = "quenmora")

# A matrix whose cell (r, c) (counted from 0) holds 100 * r + c, so every value
# names the cell it came from.
labelled <- function(n, ncol = n) {
  outer(seq_len(n) - 1, seq_len(ncol) - 1, function(r, c) 100 * r + c)
}
cell_value <- function(cells) vapply(cells, function(rc) 100 * rc[1] + rc[2], 0)

# Number of differences a type string selects for dimension n.
count_differences <- function(n, type) {
  p <- n %/% 2
  q <- p * (p - 1) / 2
  letters <- strsplit(type, "")[[1]]
  as.integer(("V" %in% letters) * p + ("I" %in% letters) * q + ("A" %in% letters) * q)
}

# The estimation routine with defaults for the tuning values.
estimate <- function(S, lambda1, lambda2 = 0, type = "VIA", rho1 = 1, rho2 = 1,
                     adapt_rho1 = TRUE, adapt_rho2 = TRUE, max_iter = 1000L,
                     eps_abs = 1e-8, eps_rel = 1e-8, X = matrix(0, nrow(S), ncol(S)),
                     n_diff = count_differences(nrow(S), type)) {
  .Call("_quenmora_admm_quenmora_internal", S, X, lambda1, lambda2, rho1, rho2,
        adapt_rho1, adapt_rho2, max_iter, eps_abs, eps_rel, type, n_diff,
        PACKAGE = "quenmora")
}

# Sample covariance of N draws of 2p independent normals.
simulated_covariance <- function(p, N = 60, seed = 1) {
  set.seed(seed)
  stats::cov(matrix(stats::rnorm(N * 2 * p), N))
}

# -log det X + tr(S X) + lambda1 * sum |X_ij|
lasso_objective <- function(X, S, lambda1) {
  as.numeric(-determinant(X, logarithm = TRUE)$modulus) + sum(S * X) + lambda1 * sum(abs(X))
}

# Permutation exchanging the two groups.
group_swap <- function(n) c((n / 2 + 1):n, 1:(n / 2))

# The results of a parallel plan against the sequential ones: identical, but
# under `make memcheck` this process runs on valgrind's emulated floating
# point while the workers run natively, so the last bits may differ there.
expect_same_as_sequential <- function(parallel, sequential) {
  if (nzchar(Sys.getenv("QUENMORA_TEST_CHILD_VALGRIND")))
    expect_equal(parallel, sequential, tolerance = 1e-12)
  else
    expect_identical(parallel, sequential)
}

# Statistical checks on full-size data repeat code paths the small cases
# already run under `make memcheck`, at many times the cost there; `why`
# names other tests left out there.
skip_under_valgrind <- function(why = "full-size statistical check") {
  if (nzchar(Sys.getenv("QUENMORA_TEST_CHILD_VALGRIND")))
    skip(paste0(why, ", not repeated under valgrind"))
}
