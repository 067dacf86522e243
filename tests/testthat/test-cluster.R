# The replicate-heavy functions on a real PSOCK cluster: worker processes
# started as on other machines, which receive the data, the drawn rows and
# the package over sockets and must give exactly the results of the
# sequential plan.

test_that("a PSOCK cluster gives exactly the sequential selections, samples and permutations", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_under_valgrind("worker processes on a cluster")
  set.seed(5)
  Y <- matrix(rnorm(60 * 6), 60)
  Y[, 4:6] <- Y[, 4:6] + 0.6 * Y[, 1:3]
  Y[, c(1, 4)] <- Y[, c(1, 4)] + 0.5 * Y[, c(2, 5)]
  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  runs <- list(
    stars = quote(stars_select(path, n_subsamples = 3, seed = 1)),
    cv = quote(cv_select(path, folds = 3, seed = 2)),
    boot = quote(bootstrap_edges(path, B = 4, drop = 0.5, seed = 3)),
    reselected = quote(bootstrap_edges(path, stars_select(path, n_subsamples = 2, seed = 4),
                                       B = 2, refit = "selection", drop = NULL, seed = 5)),
    permutations = quote(invariance_test(path, n_permutations = 5, seed = 6)))
  sequential <- lapply(runs, eval, envir = environment())

  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  # workers started by parallel (or by future::cluster) have the library
  # paths of R_LIBS, not those set in this session, and would load another
  # installed copy of the package, if any: they get this session's paths
  parallel::clusterCall(cl, .libPaths, .libPaths())
  expect_identical(unlist(parallel::clusterCall(cl, find.package, "quenmora")),
                   rep(find.package("quenmora"), 2))
  old_plan <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old_plan), add = TRUE, after = FALSE)
  expect_identical(future::nbrOfWorkers(), 2L)
  on_cluster <- lapply(runs, eval, envir = environment())
  # the workers ran the fits (the package is loaded there now)
  expect_true(all(unlist(parallel::clusterEvalQ(cl, "quenmora" %in% loadedNamespaces()))))

  expect_identical(on_cluster$stars$table, sequential$stars$table)
  expect_identical(on_cluster$stars$index, sequential$stars$index)
  expect_identical(on_cluster$stars$rows, sequential$stars$rows)
  expect_identical(on_cluster$cv$table, sequential$cv$table)
  expect_identical(on_cluster$cv$index, sequential$cv$index)
  expect_identical(on_cluster$boot$samples, sequential$boot$samples)
  expect_identical(on_cluster$boot$case_drop, sequential$boot$case_drop)
  expect_identical(on_cluster$reselected$samples, sequential$reselected$samples)
  expect_identical(on_cluster$permutations$permutations, sequential$permutations$permutations)
  expect_identical(on_cluster$permutations$pairs, sequential$permutations$pairs)
  # and the whole objects
  expect_identical(on_cluster, sequential)

  # every fit in the workers is reported, as in the calling process
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- 0
  counter <- progressr::make_progression_handler("count", reporter = list(
    update = function(config, state, progression, ...) steps <<- state$step
  ))
  progressr::with_progress(eval(runs$stars), handlers = counter)
  expect_equal(steps, 3 * nrow(path$grid))
})
