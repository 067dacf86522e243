# The estimation routines as the R layer calls them, and the solver state
# that lets one fit start from another.
#
# Three algorithms:
#   - "newton" (the default): `_quenmora_newton`, the proximal Newton solver,
#     started from a previous fit's estimate when one is given. It stops when
#     the optimality violation of its estimate, computed exactly from the
#     estimate's own inverse, is at most max(eps_abs, eps_rel); its zeros are
#     exact zeros and its fused pairs exactly equal. Where it cannot go, the
#     accelerated ADMM solves the problem instead: when it stalls (no step
#     decreases the objective before the tolerance is met: the limit of
#     double precision) or takes newton_step_limit steps without converging.
#     Both happen on nearly singular problems with small weights (N = 3
#     observations of 2p = 10 variables, lambda1 = 0.01, say), where the
#     Hessian is so ill-conditioned that coordinate descent yields poor
#     directions and each Newton step gains little; the ADMM, whose
#     iterations do not depend on that conditioning, converges there; where
#     the accelerated ADMM does not converge either (its extrapolation fails
#     on some of these problems), the reference routine is run, and its
#     estimate judged by the certificate as any ADMM estimate is;
#   - "reference": the registered routine `_quenmora_admm_quenmora_internal`
#     (outer ADMM, inner ADMM for the Z-update), run exactly as it is;
#   - "accelerated": `_quenmora_fit`, the same outer ADMM with the exact
#     proximal Z-update, over-relaxation and safeguarded Anderson
#     acceleration, started from a previous fit's final state when one is
#     given. It stops at once, with a warning, when a residual is not finite.

# Settings of the accelerated algorithm, chosen by measurement
# (bench/solver.R, bench/solver.md): over-relaxation `alpha`, Anderson
# `memory`, and the factor by which the tolerances are tightened, since an
# extrapolated run meets the residual test a little early.
accelerated_settings <- list(z_update = "exact", alpha = 1.8, memory = 5L, tolerance_factor = 0.05)

check_algorithm <- function(algorithm, call) {
  choices <- c("newton", "accelerated", "reference")
  if (!is.character(algorithm) || length(algorithm) < 1 || anyNA(algorithm) ||
      !(algorithm[1] %in% choices))
    abort_argument("algorithm", "one of \"newton\", \"accelerated\" or \"reference\"",
                   describe(algorithm), call)
  algorithm[1]
}

# Runs one paired problem (standardised units). `start` is NULL or a list
# with the Z and W of a previous run of a problem of the same size (for the
# Newton solver the estimate and its inverse, for the accelerated ADMM its Z
# and W = rho1 U). Returns the routine's list: X and the run figures, plus
# `state` (NULL for the reference algorithm).
run_estimation <- function(S, lambda1, lambda2, type, n_diff, control, start = NULL) {
  n <- nrow(S)
  algorithm <- if (is.null(control$algorithm)) "newton" else control$algorithm
  if (identical(algorithm, "newton")) {
    fit <- run_newton(S, lambda1, lambda2, type, control, start)
    if (!newton_failed(fit, control)) return(fit)
    # the fallbacks start cold: a Newton state is no ADMM state
    control$algorithm <- "accelerated"
    fit <- run_estimation(S, lambda1, lambda2, type, n_diff, control)
    if (isTRUE(fit$converged)) return(fit)
    control$algorithm <- "reference"
    reference <- run_estimation(S, lambda1, lambda2, type, n_diff, control)
    return(if (isTRUE(reference$converged)) reference else fit)
  }
  if (identical(algorithm, "reference")) {
    fit <- .Call(`_quenmora_admm_quenmora_internal`, S, matrix(0, n, n), lambda1, lambda2,
                 control$rho1, control$rho2, control$adapt_rho1, control$adapt_rho2,
                 control$max_iter, control$eps_abs, control$eps_rel, type, n_diff)
    fit$state <- NULL
    return(fit)
  }
  settings <- accelerated_settings
  factor <- settings$tolerance_factor
  settings$tolerance_factor <- NULL
  settings <- c(control[c("rho1", "rho2", "adapt_rho1", "adapt_rho2", "max_iter")],
                list(eps_abs = control$eps_abs * factor, eps_rel = control$eps_rel * factor),
                settings)
  # a start of this algorithm has Z and W of this size (a Newton state has
  # no W: its estimate is no ADMM iterate)
  if (!is.null(start) && (!identical(dim(start$Z), c(n, n)) || !identical(dim(start$W), c(n, n))))
    start <- NULL
  fit <- .Call(`_quenmora_fit`, S, as.double(lambda1), as.double(lambda2), type, settings,
               start)
  if (isTRUE(fit$nonfinite))
    warning(nonfinite_warning(fit))
  fit
}

# The proximal Newton solver on one problem. Its state is the estimate (the
# routine's inverse is not kept: only the estimate is used as the start, and
# only when it is positive definite, which the solver checks, so a state of
# another algorithm is harmless).
run_newton <- function(S, lambda1, lambda2, type, control, start) {
  n <- nrow(S)
  from <- if (!is.null(start) && identical(dim(start$Z), c(n, n))) start$Z
  fit <- .Call(`_quenmora_newton`, S, as.double(lambda1), as.double(lambda2), type,
               newton_settings(control), from)
  fit$state <- list(Z = fit$X)
  fit$last_rho1 <- control$rho1
  fit$certified <- TRUE
  if (isTRUE(fit$nonfinite))
    warning(nonfinite_warning(fit))
  fit
}

# The settings list of the Newton routines: the step limit, the tolerance,
# the threads of the Cholesky kernels and, when they are refused, the wide
# kernels.
newton_settings <- function(control) {
  settings <- list(max_iter = min(control$max_iter, newton_step_limit),
                   tolerance = newton_tolerance(control))
  if (!is.null(control$threads)) settings$threads <- control$threads
  if (isFALSE(control$wide_kernels)) settings$wide_kernels <- FALSE
  settings
}

# Newton steps after which a run that has not converged is handed to the
# ADMM (a well-conditioned fit takes 4 to 12; see bench/newton.md).
newton_step_limit <- 200L

# Whether a Newton run failed where the ADMM may succeed: it stalled, or
# it used up its steps when the caller allowed more.
newton_failed <- function(fit, control) {
  if (isTRUE(fit$converged) || isTRUE(fit$nonfinite)) return(FALSE)
  isTRUE(fit$stalled) || (fit$n_iter >= newton_step_limit && control$max_iter > newton_step_limit)
}

# The largest optimality violation the Newton solver accepts.
newton_tolerance <- function(control) max(control$eps_abs, control$eps_rel)

nonfinite_warning <- function(fit) {
  message <- sprintf(paste(
    "The estimation stopped at iteration %d: a residual became NaN or infinite",
    "(primal %g, dual %g). The covariance matrix or the weights hold values too large,",
    "too small or not finite for the solver."), fit$n_iter, fit$res_primal, fit$res_dual)
  structure(class = c("quenmora_warning_nonfinite", "warning", "condition"),
            list(message = message, call = NULL))
}

# --- warm starts -------------------------------------------------------------
#
# A fit's `state` (standardised units): a list of class "quenmora_state"
# with `n` and `blocks`, one element per solved block: its variables
# `index` (in the block's paired order) and the final `Z` and `W` (the
# ADMM's; a Newton state has the estimate Z alone). A fit started with a
# state takes, for each of its blocks, the Z and W of a block of the state
# with the same variables, and starts cold otherwise; a start changes the
# path to the solution, not the solution.

solver_start <- new.env(parent = emptyenv())

# Evaluates `expr` with `state` as the start of the fits it makes.
with_start <- function(state, expr) {
  old <- solver_start$state
  # no start to set and none to restore: `expr` as it is
  if (is.null(state) && is.null(old)) return(expr)
  solver_start$state <- state
  on.exit(solver_start$state <- old)
  expr
}

# The start for the block of variables `index`, or NULL.
block_start <- function(index) {
  state <- solver_start$state
  if (is.null(state)) return(NULL)
  for (block in state$blocks)
    if (identical(block$index, index)) return(list(Z = block$Z, W = block$W))
  if (isTRUE(state$newton) && state$n >= max(index)) return(newton_block_start(state, index))
  NULL
}

# The Newton start for a block that no block of a Newton state matches
# (along a path, blocks merge as lambda1 falls): the previous estimate,
# block diagonal over the state's blocks, restricted to the block's
# variables. A principal submatrix of a positive definite matrix is positive
# definite, so this is a valid start; only its estimate is used.
newton_block_start <- function(state, index) {
  Z <- matrix(0, length(index), length(index))
  for (block in state$blocks) {
    inside <- match(block$index, index)
    kept <- !is.na(inside)
    if (any(kept)) Z[inside[kept], inside[kept]] <- block$Z[kept, kept, drop = FALSE]
  }
  if (any(diag(Z) <= 0)) return(NULL)
  list(Z = Z, W = NULL)
}

# The state of a fit: from the blocks' runs (a list of index vectors and the
# matching runs), or NULL when the algorithm keeps none.
make_state <- function(n, indices, runs) {
  if (any(vapply(runs, function(r) is.null(r$state), TRUE))) return(NULL)
  blocks <- Map(function(index, run) {
    block <- list(index = index, Z = run$state$Z)
    # a Newton run's state has no W
    if (!is.null(run$state$W)) block$W <- run$state$W
    block
  }, indices, runs)
  # a state of Newton runs only can start blocks that none of its blocks
  # matches (see newton_block_start())
  newton <- all(vapply(runs, function(r) isTRUE(r$certified), TRUE))
  structure(list(n = n, blocks = blocks, newton = newton), class = "quenmora_state")
}

# A Newton state of one block in the units of the user (exponent 0) holds
# the fit's estimate itself: the same numbers, and the same object, so that
# a fit keeps one matrix of its size, not two.
share_estimate <- function(state, estimate, exponent) {
  # (identical() settles at once when the state holds that very matrix, as
  # it does when the estimate is the solver's own, already named)
  if (isTRUE(state$newton) && length(state$blocks) == 1 && !any(exponent != 0) &&
      !identical(state$blocks[[1]]$Z, estimate))
    state$blocks[[1]]$Z <- estimate
  state
}

# A state in the units of a problem whose variables have units 2^exponent.
# States carry the exponents of the problem they came from; a state from
# other units (a path whose weights move the units of some pairs) has its Z
# multiplied by 2^(e_i + e_j - e'_i - e'_j) and its W, which is measured in
# the units of S, by the inverse, so that it stands for the same matrices.
state_in_units <- function(state, exponent) {
  if (is.null(state) || is.null(state$exponent) || length(state$exponent) != length(exponent) ||
      all(state$exponent == exponent))
    return(state)
  shift <- exponent - state$exponent
  state$blocks <- lapply(state$blocks, function(block) {
    f <- 2^shift[block$index]
    block$Z <- block$Z * outer(f, f)
    if (!is.null(block$W)) block$W <- block$W / outer(f, f)
    block
  })
  state$exponent <- exponent
  state
}
