# The fits of one lambda2 chain of a grid (the points that share a lambda2,
# in grid order, lambda1 falling), as quenmora() would return them one by
# one, but solved by one native call (`_quenmora_newton_chain`) for each run
# of points that share the solver's units: the routine screens every point,
# solves its blocks with the Newton solver, each started from the previous
# point's estimate, and returns the estimates, their inverses and the
# figures of every block. R then only assembles the fits (new_fit()).
#
# What depends only on S (the input checks, the preparation) is done once
# per grid by chain_setup(). A point goes the per-fit route instead (a
# quenmora() call, with its warnings and its fallbacks to the ADMM) when its
# problem needs more than the Newton solver alone: an estimate that may not
# exist, a lambda2 that `type` ignores, units beyond double precision; and
# when the chain's run of one of its blocks did not converge (stalled, or
# out of steps), so that no unconverged estimate is marked converged. The
# whole chain goes the per-fit route for another algorithm, or when
# `options(quenmora.newton_chain = FALSE)` asks for it (for comparisons).

# Whether the grids of this session use the chain routine.
chain_wanted <- function() isTRUE(getOption("quenmora.newton_chain", TRUE))

# What the fits of one grid share: the prepared S (as quenmora() prepares a
# given S), the tuning values, whether the chain routine is used, and
# `memo`, where what depends on S and the units alone is kept.
# `extra` holds further arguments of quenmora(), checked by the caller.
chain_setup <- function(S, type, extra, chain = chain_wanted(), call = sys.call(-1)) {
  input <- prepare_input(S, NULL, NULL, NULL, "fail", call, S_missing = FALSE)
  tuning <- c("rho1", "rho2", "adapt_rho1", "adapt_rho2", "max_iter", "eps_abs", "eps_rel",
              "screen", "algorithm")
  args <- lapply(formals(quenmora)[tuning], eval)
  given <- intersect(names(extra), tuning)
  args[given] <- extra[given]
  control <- do.call(fit_control, c(args, list(call = call)), quote = TRUE)
  p <- nrow(input$S) / 2
  list(S = input$S, order = input$order, preprocessing = input$preprocessing,
       control = control, type = type,
       p = p, native = chain && control$algorithm == "newton" && p > 0,
       memo = new.env(parent = emptyenv()))
}

# The fits of the grid rows `rows` (one lambda2 chain, in grid order).
# `refit(i, state)` makes the per-fit route's fit of row i started from
# `state`; `call_of(i)` is the call recorded in a chain fit of row i;
# `progress(i)` is called after each fit. With a degree limit (`limit`, a
# list of `degree` and the zero tolerance `tol`, see reaches_degree()) the
# chain ends with its first fit that reaches it: the fits returned are those
# up to that one.
fit_chain <- function(setup, rows, grid, pattern, refit, call_of, progress, limit = NULL) {
  fits <- vector("list", length(rows))
  state <- NULL
  k <- 1L
  if (setup$native) {
    # the grid's relative weights, as quenmora() checks them
    unit <- chain_weights(setup, if (is.null(pattern)) 1 else pattern)
    points <- lapply(rows, function(i)
      chain_point(setup, grid$lambda1[i], grid$lambda2[i], pattern, unit))
  }
  while (k <= length(rows)) {
    if (!setup$native || !points[[k]]$eligible) {
      fits[[k]] <- refit(rows[k], state)
      state <- fits[[k]]$state
      progress(rows[k])
      if (reaches_degree(fits[[k]], limit)) return(fits[seq_len(k)])
      k <- k + 1L
      next
    }
    # the run of eligible points in the units of point k
    last <- k
    while (last < length(rows) && points[[last + 1L]]$eligible &&
           identical(points[[last + 1L]]$exponent, points[[k]]$exponent))
      last <- last + 1L
    run <- k:last
    solved <- run_chain(setup, points[run], unit, state_in_units(state, points[[k]]$exponent),
                        limit)
    # the routine stops after a point whose estimate has a variable with
    # `limit$degree` non-zero entries; counted with the zero tolerance, that
    # point may still be below the limit, and the chain then goes on. The
    # routine's points before it have fewer exact non-zeros than the limit,
    # and so fewer counted with the tolerance: only its last point and the
    # per-fit route's fits are counted again.
    done <- length(solved$X)
    for (j in seq_len(done)) {
      r <- run[j]
      blocks <- solved$blocks$point == j
      chained <- all(solved$blocks$converged[blocks])
      fits[[r]] <- if (chained) {
        chain_fit(setup, points[[r]], solved, j, call_of(rows[r]), unit)
      } else {
        refit(rows[r], state)
      }
      state <- fits[[r]]$state
      progress(rows[r])
      if ((!chained || j == done) && reaches_degree(fits[[r]], limit)) return(fits[seq_len(r)])
    }
    k <- run[done] + 1L
  }
  fits
}

# Whether a fit reaches the degree limit `limit` (NULL: no limit): some
# variable has at least `limit$degree` neighbours in the graph of the fit,
# its entries counted as zero with the tolerance `limit$tol` (NULL: the
# fit's default), as the path counts its edges. A fit without an estimate
# reaches nothing.
reaches_degree <- function(fit, limit) {
  !is.null(limit) && largest_degree(fit, limit$tol) >= limit$degree
}

# The largest number of neighbours of a variable in the graph of a fit (0
# without an estimate).
largest_degree <- function(fit, tol = NULL) {
  if (fit$status == "no_estimate") return(0)
  max(colSums(adjacency(fit, tol)))
}

# One point of a chain: the weights as quenmora() checks and stores them,
# the solver's units, the standard problem's weights, and whether the chain
# routine can solve it. `unit` holds the grid's relative weights as
# chain_weights() gives them: lambda1 times it is, value for value, what
# quenmora() makes of the weights lambda1 * pattern (each entry is the same
# product), without checking the matrix again. A point keeps no vector or
# matrix of lasso weights (a chain's points would hold two matrices' worth
# each at once): chain_fit() forms the weights of its fit again.
chain_point <- function(setup, lambda1, lambda2, pattern, unit) {
  S <- setup$S
  p <- setup$p
  type <- setup$type
  call <- sys.call()
  l1 <- lambda1 * unit
  l2 <- check_lambda2(lambda2, count_differences(p, type), call)
  exponent <- unit_exponents(S, l1)
  point <- list(scale = lambda1, lambda2 = l2, given_lambda2 = lambda2, exponent = exponent,
                eligible = FALSE)
  if (type == "" && any(l2 > 0)) return(point)
  representable <- tryCatch(check_representable(exponent, FALSE, call),
                            error = function(e) FALSE)
  if (!isTRUE(representable)) return(point)
  # the per-fit route warns about these, and says why there is no estimate
  exists <- tryCatch(warn_if_unbounded(S, l1, l2, type, call), warning = function(w) FALSE)
  if (!isTRUE(exists)) return(point)
  point$standard_lambda2 <- standard_lambda2(l2, type, exponent)
  point$eligible <- chain_bounded(setup, l1, exponent)
  point
}

# S in the solver's units 2^exponent, computed once per set of units.
standard_S <- function(setup, exponent) {
  key <- paste("S", paste(exponent, collapse = " "))
  if (is.null(setup$memo[[key]])) setup$memo[[key]] <- scale_matrix(setup$S, -exponent)
  setup$memo[[key]]
}

# Lasso weights as quenmora() checks and stores them: a scalar, or the
# paired vector of a matrix (in the paired order of the variables).
chain_weights <- function(setup, weight) {
  call <- sys.call(-1)
  check_lambda1(weights_in_paired_order(weight, rownames(setup$S), setup$order, call),
                setup$p, call)
}

# Whether an estimate surely exists for the standard problem with lasso
# weights `lambda1` (user units) in the units 2^exponent (the test of
# surely_bounded()), with the factorisation that depends on S alone done
# once per set of units: with every off-diagonal weight positive and a
# positive diagonal of S, S + flat I positive definite suffices. The
# standard weights are formed only when that test fails.
chain_bounded <- function(setup, lambda1, exponent) {
  S <- standard_S(setup, exponent)
  n <- nrow(S)
  flat <- 100 * n * .Machine$double.eps * max(1, max(abs(diag(S))))
  if (all(diag(S) > flat) && off_weights_stay_positive(lambda1, exponent)) {
    key <- paste("definite", paste(exponent, collapse = " "))
    if (is.null(setup$memo[[key]])) {
      setup$memo[[key]] <- positive_definite(S, flat)
    }
    if (setup$memo[[key]]) return(TRUE)
  }
  surely_bounded(S, standard_lambda1(lambda1, exponent))
}

# Whether every off-diagonal lasso weight is positive in the units
# 2^exponent, without forming them: the smallest weight times the two
# smallest factors, multiplied in the order standard_lambda1() uses, is
# positive only if every product is (rounding is monotone); when it is
# not, the weights are formed and looked at.
off_weights_stay_positive <- function(lambda1, exponent) {
  n <- length(exponent)
  if (length(lambda1) == 1 && all(exponent == exponent[1]))
    return(standard_lambda1(lambda1, exponent) > 0)
  off <- if (length(lambda1) == 1) lambda1 else lambda1[-seq_len(n)]
  if (!length(off)) return(TRUE)
  smallest <- min(off)
  if (!(smallest > 0)) return(FALSE)
  factor <- 2^min(-exponent)
  if (smallest * factor * factor > 0) return(TRUE)
  standard <- standard_lambda1(lambda1, exponent)
  all((if (length(standard) == 1) standard else standard[-seq_len(n)]) > 0)
}

# One native call for the eligible points `points` (same units, in grid
# order), started from `state` (a fit's state in these units, or NULL),
# stopping after the first point whose estimate has a variable with
# `limit$degree` non-zero entries off the diagonal.
# Point j's lasso weights are scale_j times the standard weights of the
# grid's pattern at scale 1 (`unit`, as check_lambda1() gives it): both are
# products of the same numbers with powers of two, so the routine solves
# exactly the problems quenmora() would.
run_chain <- function(setup, points, unit, state, limit = NULL) {
  first <- points[[1]]
  base <- standard_weights(unit, first$lambda2, setup$type, first$exponent)$lambda1
  control <- setup$control
  settings <- c(newton_settings(control), list(screen = control$screen))
  # a limit above the n - 1 neighbours a variable can have stops nothing
  if (!is.null(limit) && limit$degree < nrow(setup$S))
    settings$max_degree <- as.integer(max(1, limit$degree))
  scales <- vapply(points, function(point) point$scale, 0)
  .Call(`_quenmora_newton_chain`, standard_S(setup, first$exponent), as.double(base),
        as.double(first$standard_lambda2), setup$type, settings, scales,
        state_matrix(state, nrow(setup$S)))
}

# The estimate a state holds (standard units), block diagonal over its
# blocks; NULL without a state of this size. The routine uses each block of
# it that is positive definite.
state_matrix <- function(state, n) {
  if (is.null(state) || !identical(state$n, n)) return(NULL)
  Z <- matrix(0, n, n)
  for (block in state$blocks) Z[block$index, block$index] <- block$Z
  Z
}

# The fit of point j of a native chain, the same object quenmora() returns
# for it (the run figures of the largest block, the screening record, the
# certificate from the solver's own inverse, the state of every block).
# `unit` as for chain_point(). The fit records its lasso weights as given by
# their scale alone: the callers (the path, the subsamples' fits) record
# them themselves or drop the fits, so no matrix of them is built here.
chain_fit <- function(setup, point, solved, j, call, unit) {
  S <- setup$S
  control <- setup$control
  solution <- chain_solution(solved, j, control)
  estimate <- user_estimate(solution$X, point$exponent)
  # (the chain routine names its estimates already: the state then holds the
  # same matrix, not a copy)
  if (!identical(dimnames(estimate), dimnames(S))) dimnames(estimate) <- dimnames(S)
  state <- share_estimate(solution$state, estimate, point$exponent)
  state$exponent <- point$exponent
  result <- list(
    estimate = estimate, run = solution$run, screening = solution$screening,
    certificate = list(violation = solution$violation,
                       tolerance = certificate_tolerance(control)),
    no_estimate = FALSE, state = state)
  new_fit(result, S, point$scale * unit, point$lambda2, setup$type, control, point$exponent,
          NA_integer_, call, setup$preprocessing,
          penalty = list(lambda1 = point$scale, lambda2 = plain_numeric(point$given_lambda2),
                         penalize_diagonal = TRUE))
}
