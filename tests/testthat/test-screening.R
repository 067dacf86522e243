# Exact block screening: the screened fit must be the unscreened solver's
# solution, with exact zeros between blocks.

# The restricted pairs of `type` for p pairs, from their definition, in the
# order of the difference vector: vertex (k, k) ~ (p+k, p+k); inside
# (r, c) ~ (p+r, p+c) and across (r, p+c) ~ (c, p+r) for r < c, column by
# column.
fusion_cells <- function(p, type) {
  rows <- list()
  if (grepl("V", type)) for (k in seq_len(p)) rows[[length(rows) + 1]] <- c(k, k, p + k, p + k, 1)
  upper <- if (p > 1) do.call(rbind, lapply(2:p, function(c) cbind(seq_len(c - 1), c))) else
    matrix(0, 0, 2)
  if (grepl("I", type)) for (t in seq_len(nrow(upper))) {
    r <- upper[t, 1]; c <- upper[t, 2]
    rows[[length(rows) + 1]] <- c(r, c, p + r, p + c, 2)
  }
  if (grepl("A", type)) for (t in seq_len(nrow(upper))) {
    r <- upper[t, 1]; c <- upper[t, 2]
    rows[[length(rows) + 1]] <- c(r, p + c, c, p + r, 2)
  }
  m <- matrix(as.numeric(unlist(rows)), ncol = 5, byrow = TRUE)
  colnames(m) <- c("row1", "col1", "row2", "col2", "count")
  m
}

# The objective the solver minimises: lasso over all entries (both
# triangles), fusion of an off-diagonal pair in both triangles, of a vertex
# pair once. W is the full weight matrix, lambda2 a scalar or one weight per
# restricted pair.
paired_objective <- function(X, S, W, lambda2, type) {
  pairs <- fusion_cells(nrow(X) / 2, type)
  fusion <- 0
  if (nrow(pairs) > 0) {
    gap <- abs(X[pairs[, 1:2, drop = FALSE]] - X[pairs[, 3:4, drop = FALSE]])
    fusion <- sum(pairs[, "count"] * rep_len(lambda2, nrow(pairs)) * gap)
  }
  as.numeric(-determinant(X, logarithm = TRUE)$modulus) + sum(S * X) + sum(W * abs(X)) + fusion
}

# Fits whose type "" makes a positive lambda2 moot (which each fit says).
fit_quietly <- function(args) {
  withCallingHandlers(do.call(quenmora, args),
                      quenmora_warning_lambda2_ignored = function(w) invokeRestart("muffleWarning"))
}

zero_tol <- function(fit) max(2 * fit$run$eps_primal / outer(fit$solver_units, fit$solver_units))

# Identity plus one linked inside or across pair: cell a = (1, 2) or (1, 5)
# holds s_a and its partner b holds s_b (p = 3).
linked_pair <- function(class, s_a, s_b) {
  S <- diag(6)
  cells <- if (class == "inside") rbind(c(1, 2), c(4, 5)) else rbind(c(1, 5), c(2, 4))
  S[cells[1, , drop = FALSE]] <- S[cells[1, 2:1, drop = FALSE]] <- s_a
  S[cells[2, , drop = FALSE]] <- S[cells[2, 2:1, drop = FALSE]] <- s_b
  list(S = S, a = cells[1, , drop = FALSE], b = cells[2, , drop = FALSE])
}

test_that("the rule joins exactly the entries the solution needs, at weight w, not w/2", {
  # lasso weight 0.1 (0.2 on the linked cell where `w_a` says so); with
  # fusion weight l2 a pair stays unlinked while some t in [-l2, l2] has
  # |s_a + t| <= w_a and |s_b - t| <= w_b: here up to s_a = w_a + 0.05 + (w_b - s_b).
  cases <- data.frame(
    class = c("inside", "inside", "inside", "inside", "across", "across", "across",
              "inside", "inside", "across", "inside", "inside"),
    s_a = c(0.06, 0.099, 0.101, 0.11, 0.099, 0.101, 0.148, 0.148, 0.152, 0.152, 0.195, 0.205),
    l2 = c(0, 0, 0, 0.05, 0, 0, 0.05, 0.05, 0.05, 0.05, 0, 0),
    type = c("VIA", "VIA", "VIA", "VIA", "VIA", "A", "VIA", "", "VIA", "A", "VIA", "VIA"),
    w_a = c(0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.2),
    joined = c(FALSE, FALSE, TRUE, FALSE, FALSE, TRUE, FALSE, TRUE, TRUE, TRUE, FALSE, TRUE),
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    label <- paste(names(case), case, sep = "=", collapse = " ")
    m <- linked_pair(case$class, case$s_a, 0.05)
    W <- matrix(0.1, 6, 6)
    W[m$a] <- W[m$a[, 2:1, drop = FALSE]] <- case$w_a
    args <- list(S = m$S, lambda1 = W, lambda2 = case$l2, type = case$type,
                 eps_abs = 1e-10, eps_rel = 1e-10)
    full <- fit_quietly(c(args, screen = FALSE))
    screened <- fit_quietly(args)
    linked <- max(abs(full$estimate[rbind(m$a, m$b)]))
    if (case$joined) {
      expect_gt(linked, 1e3 * zero_tol(full))
      expect_identical(screened$screening$n_blocks, 2L, label = label)
    } else {
      expect_lte(linked, zero_tol(full))
      expect_identical(screened$screening$n_blocks, 3L, label = label)
      expect_identical(screened$estimate[rbind(m$a, m$b)], c(0, 0), label = label)
    }
    expect_equal(screened$estimate, full$estimate, tolerance = 1e-8, label = label)
  }
})

test_that("screened and unscreened fits agree on simulated problems", {
  cases <- data.frame(
    p = c(4, 6, 8, 10, 10, 12, 15, 20),
    seed = c(1, 2, 3, 1, 2, 3, 1, 2),
    lambda1 = c(0.45, 0.45, 0.3, 0.55, 0.5, 0.3, 0.55, 0.45),
    weights = c("scalar", "paired", "scalar", "free", "vector", "paired", "free", "paired"),
    lambda2 = c(0, 0.05, 1, 0, 0.1, 2, 0.5, 0.5),
    fusion = c("scalar", "vector", "scalar", "scalar", "vector", "vector", "scalar", "vector"),
    type = c("VIA", "VI", "VIA", "VIA", "A", "VIA", "", "VIA"),
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    label <- sprintf("case %d", i)
    set.seed(case$seed)
    n <- 2 * case$p
    S <- stats::cov(matrix(stats::rnorm(200 * n), 200)) * 3  # scale 4
    # non-uniform weights: a weight mapped to the wrong cell changes the fit.
    # Where fusion acts, the two cells of a restricted pair share their
    # weight (W invariant under the group swap); "free" weights only go
    # with lambda2 = 0 or type "".
    W <- matrix(case$lambda1, n, n)
    if (case$weights != "scalar") {
      W <- matrix(stats::runif(n * n, 0.4, 1.6) * case$lambda1, n, n)
      W <- (W + t(W)) / 2
      if (case$weights != "free") W <- (W + W[group_swap(n), group_swap(n)]) / 2
    }
    lambda1 <- switch(case$weights, scalar = case$lambda1, free = , paired = W,
                      vector = .Call("_quenmora_mat2vec", W, PACKAGE = "quenmora"))
    n_diff <- nrow(fusion_cells(case$p, case$type))
    lambda2 <- if (case$fusion == "scalar") case$lambda2 else
      stats::runif(n_diff, 0, 2) * case$lambda2
    args <- list(S = S, lambda1 = lambda1, lambda2 = lambda2, type = case$type,
                 eps_abs = 1e-10, eps_rel = 1e-10)
    screened <- fit_quietly(args)
    full <- fit_quietly(c(args, screen = FALSE))
    blocks <- screened$screening
    expect_gt(blocks$n_blocks, 1)
    expect_gt(blocks$largest, 2)

    objective <- function(fit) paired_objective(fit$estimate, S, W, lambda2, case$type)
    expect_equal(objective(screened), objective(full), tolerance = 1e-8, label = label)
    expect_lte(max(abs(screened$estimate - full$estimate)),
               zero_tol(screened) + zero_tol(full))
    between <- outer(blocks$membership, blocks$membership, "!=")
    expect_true(all(screened$estimate[between] == 0), label = label)
    expect_lte(max(abs(full$estimate[between])), zero_tol(full))
  }
})

test_that("a single block is the unscreened problem itself", {
  S <- simulated_covariance(4, N = 30, seed = 2)
  for (lambda1 in list(0.02, matrix(0.02, 8, 8) + diag(8) * 0.01)) {
    screened <- quenmora(S, lambda1, 0.05)
    full <- quenmora(S, lambda1, 0.05, screen = FALSE)
    expect_identical(screened$screening$n_blocks, 1L)
    expect_identical(screened$estimate, full$estimate)
    expect_identical(screened$run, full$run)
  }
})

test_that("isolated pairs give the closed form of the 2 x 2 problem", {
  # Without links each block is a pair {k, p+k} with a diagonal solution:
  # minimise -log a - log b + t1 a + t2 b + l2 |a - b| (t = S_kk + w_kk):
  # a = b = 2 / (t1 + t2) when |t1 - t2| <= 2 l2, else a = 1 / (t1 + l2 s),
  # b = 1 / (t2 - l2 s) with s the sign of t2 - t1.
  s1 <- c(1, 2, 0.5, 1.5)
  s2 <- c(1.05, 1, 2, 1.45)
  S <- diag(c(s1, s2))
  S[1, 5] <- S[5, 1] <- 0.08  # below the weight of the across-diagonal entry
  S[2, 3] <- S[3, 2] <- -0.09
  w <- 0.1
  for (l2 in c(0, 0.03, 0.2, 1)) {
    fit <- quenmora(S, w, l2, type = "V", eps_abs = 1e-10, eps_rel = 1e-10)
    expect_identical(fit$screening$n_blocks, 4L)
    expect_identical(fit$screening$blocks$size, rep(2L, 4))
    t1 <- s1 + w
    t2 <- s2 + w
    fused <- abs(t1 - t2) <= 2 * l2
    side <- sign(t2 - t1)
    a <- ifelse(fused, 2 / (t1 + t2), 1 / (t1 + l2 * side))
    b <- ifelse(fused, 2 / (t1 + t2), 1 / (t2 - l2 * side))
    expect_equal(diag(fit$estimate), c(a, b), tolerance = 1e-8)
    off <- fit$estimate
    diag(off) <- 0
    expect_lte(max(abs(off)), zero_tol(fit))
  }
})

test_that("the result records the blocks and the accessors cover every block", {
  set.seed(11)
  p <- 6
  Y <- matrix(stats::rnorm(200 * 2 * p), 200)
  Y[, c(2, 3, 9)] <- Y[, c(2, 3, 9)] + Y[, 1]  # one linked group, the rest apart
  colnames(Y) <- c(paste0("l", 1:p), paste0("r", 1:p))
  fit <- quenmora(data = Y, lambda1 = 0.25, lambda2 = 0.05)
  sc <- fit$screening
  expect_identical(sc$membership[1:p], sc$membership[p + 1:p])
  expect_identical(sc$membership, match(sc$membership, unique(sc$membership)))
  expect_identical(sc$n_blocks, nrow(sc$blocks))
  expect_identical(sc$blocks$size, as.vector(table(sc$membership)))
  expect_identical(sc$largest, max(sc$blocks$size))
  expect_identical(sc$largest, 6L)
  expect_identical(sc$n_blocks, 4L)
  largest <- which.max(sc$blocks$size)
  expect_identical(fit$run$n_iter, sc$blocks$n_iter[largest])
  expect_identical(fit$run$eps_primal, max(sc$blocks$eps_primal))
  expect_true(fit$run$converged && all(sc$blocks$converged))
  expect_identical(dimnames(fit$estimate), list(colnames(Y), colnames(Y)))
  e <- paired_edges(fit)
  expect_true(all(sc$membership[e$i] == sc$membership[e$j]))
  expect_gt(nrow(e), 0)

  full <- quenmora(data = Y, lambda1 = 0.25, lambda2 = 0.05, screen = FALSE)
  expect_identical(full$screening$n_blocks, 1L)
  expect_identical(full$screening$membership, rep(1L, 2 * p))
  expect_identical(full$screening$blocks$n_iter, full$run$n_iter)
  expect_identical(full$control$screen, FALSE)
  expect_identical(adjacency(fit), adjacency(full))
})

test_that("a block that stops at max_iter warns; `screen` is checked", {
  S <- simulated_covariance(4, N = 200, seed = 3)
  expect_warning(fit <- quenmora(S, 0.12, max_iter = 2), "`max_iter` = 2",
                 class = "quenmora_warning_not_converged")
  expect_false(fit$run$converged)
  expect_gt(fit$screening$n_blocks, 1)
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_error(quenmora(S, 0.1, screen = bad), "`screen` must be `TRUE` or `FALSE`",
                 class = "quenmora_error_argument")
  }
})

test_that("screening leaves the caller's weights untouched", {
  S <- simulated_covariance(3, N = 100, seed = 4)
  W <- matrix(0.15, 6, 6)
  l2 <- seq(0.01, 0.09, length.out = 9)
  W_before <- W + 0
  l2_before <- l2 + 0
  quenmora(S, W, l2)
  expect_identical(W, W_before)
  expect_identical(l2, l2_before)
})

test_that("quenmora_path() screens every grid point and passes `screen` on", {
  set.seed(21)
  Y <- matrix(stats::rnorm(150 * 8), 150)
  Y[, c(1, 2)] <- Y[, c(1, 2)] + stats::rnorm(150)
  screened <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2)
  full <- quenmora_path(data = Y, n_lambda1 = 4, n_lambda2 = 2, screen = FALSE)
  blocks <- vapply(screened$fits, function(f) f$screening$n_blocks, 0L)
  # at lambda1_max every pair stands alone; below it the linked pairs join
  expect_identical(blocks[screened$grid$lambda1 == screened$lambda1_max], c(4L, 4L))
  expect_true(any(blocks > 1 & blocks < 4))
  expect_true(all(vapply(full$fits, function(f) f$screening$n_blocks, 0L) == 1L))
  expect_true(all(vapply(full$fits, function(f) f$control$screen, TRUE) == FALSE))
  counts <- c("edges", "inside", "across", "fused", "df")
  expect_identical(screened$grid[counts], full$grid[counts])
  expect_equal(screened$grid$deviance, full$grid$deviance, tolerance = 1e-6)
  expect_identical(screened$selected, full$selected)
})
