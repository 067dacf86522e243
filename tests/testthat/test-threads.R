# The threads of the Newton solver's Cholesky kernels (the option
# quenmora.threads): two threads give the one-thread fits up to rounding,
# the option is checked, and the workers of a future plan use the caller's.

# 2p = 400 variables in one chain (each column leans on the one before),
# so that screening leaves a single block of every variable, whose sparse
# estimate is quick to fit, and each Cholesky product is large enough to be
# cut between the threads.
chain_data <- function(n = 400, N = 500, seed = 31) {
  set.seed(seed)
  Y <- matrix(rnorm(N * n), N)
  for (j in 2:n) Y[, j] <- 0.6 * Y[, j - 1] + Y[, j]
  Y
}

with_threads <- function(threads, expr) {
  old <- options(quenmora.threads = threads)
  on.exit(options(old))
  expr
}

test_that("two threads give the one-thread fit, path and unscreened fit up to rounding", {
  skip_under_valgrind("fits at 2p = 400")
  Y <- chain_data()
  lambda2 <- 0.01
  fits <- lapply(c(1, 2), function(threads) with_threads(threads, list(
    screened = quenmora(data = Y, lambda1 = 0.2, lambda2 = lambda2),
    unscreened = quenmora(data = Y, lambda1 = 0.2, lambda2 = lambda2, screen = FALSE),
    path = quenmora_path(data = Y, lambda1 = c(0.3, 0.2), lambda2 = c(0, lambda2)))))
  one <- fits[[1]]
  two <- fits[[2]]
  expect_identical(max(one$screened$screening$blocks$size), 400L)
  expect_identical(two$screened$control$threads, 2L)
  same <- function(a, b) {
    expect_identical(a$status, "converged")
    expect_identical(b$status, "converged")
    A <- concentration(a)
    expect_lt(max(abs(concentration(b) - A)), 1e-10 * max(abs(A)))
  }
  same(one$screened, two$screened)
  same(one$unscreened, two$unscreened)
  expect_identical(length(two$path$fits), 4L)
  for (k in seq_along(one$path$fits)) same(one$path$fits[[k]], two$path$fits[[k]])
})

test_that("the option must be a whole number >= 1", {
  S <- simulated_covariance(3, N = 40, seed = 32)
  for (bad in list(0, -1, 1.5, NA, Inf, "2", c(1, 2), TRUE)) {
    err <- with_threads(bad, tryCatch(quenmora(S, 0.1), error = identity))
    expect_s3_class(err, "quenmora_error_option")
    expect_match(conditionMessage(err), "option `quenmora.threads` must be a whole number >= 1",
                 fixed = TRUE)
    expect_identical(err$call[[1]], quote(quenmora))
  }
  # the path checks it too, before any fit
  err <- with_threads(0, tryCatch(quenmora_path(S, nobs = 40), error = identity))
  expect_s3_class(err, "quenmora_error_option")
  # the Newton routines check the count they are handed
  settings <- list(max_iter = 10L, tolerance = 1e-7, threads = 0)
  expect_error(.Call("_quenmora_newton", S, 0.1, 0, "VIA", settings, NULL, PACKAGE = "quenmora"),
               "`threads` must be a whole number >= 1")
  expect_error(.Call("_quenmora_newton_chain", S, 0.1, 0, "VIA", c(settings, screen = TRUE), 1,
                     NULL, PACKAGE = "quenmora"), "`threads` must be a whole number >= 1")
  # whole numbers of either storage type; unset means 1
  expect_identical(with_threads(2, quenmora(S, 0.1))$control$threads, 2L)
  expect_identical(with_threads(3L, quenmora(S, 0.1))$control$threads, 3L)
  expect_identical(with_threads(NULL, quenmora(S, 0.1))$control$threads, 1L)
})

test_that("the workers of a cluster plan fit with the caller's threads and kernels", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_under_valgrind("a worker process")
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, .libPaths, .libPaths())
  old_plan <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old_plan), add = TRUE, after = FALSE)
  task <- function(item, step) {
    list(getOption("quenmora.threads"), getOption("quenmora.wide_kernels"))
  }
  old <- options(quenmora.wide_kernels = FALSE)
  on.exit(options(old), add = TRUE)
  seen <- with_threads(2, quenmora:::map_with_steps(list(1, 2), task, list(),
                                                    quenmora:::no_progress))
  expect_identical(seen, list(list(2, FALSE), list(2, FALSE)))
  # the worker's own settings are restored afterwards
  expect_identical(parallel::clusterEvalQ(cl, list(getOption("quenmora.threads"),
                                                  getOption("quenmora.wide_kernels")))[[1]],
                   list(NULL, NULL))
})

test_that("a process forked after a threaded fit fits on one thread, not waiting for lost threads", {
  skip_on_cran()
  skip_on_os("windows")
  skip_under_valgrind("a forked process")
  Y <- chain_data()
  parent <- with_threads(2, quenmora(data = Y, lambda1 = 0.2))
  job <- with_threads(2, parallel::mcparallel(concentration(quenmora(data = Y, lambda1 = 0.2))))
  child <- parallel::mccollect(job, wait = FALSE, timeout = 60)
  if (is.null(child)) tools::pskill(job$pid)
  expect_false(is.null(child))
  X <- concentration(parent)
  expect_lt(max(abs(child[[1]] - X)), 1e-10 * max(abs(X)))
})
