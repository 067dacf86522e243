# Exact block screening: the blocks of variables that the penalty leaves
# connected, each solved as a paired problem of its own. The argument that
# makes this exact is in the "Screening" section of ?quenmora.

# Cell (row, column) of each position of the paired vector of a 2p x 2p
# matrix, read off the package's own layout.
paired_cells <- function(n) {
  remembered(paste("paired_cells", n), {
    cell <- paired_vector(matrix(as.double(seq_len(n * n)), n, n))
    cbind(row = (cell - 1) %% n + 1, col = (cell - 1) %/% n + 1)
  })
}

# The symmetric 2p x 2p matrix of lasso weights: entry (i, j) weights
# |X[i, j]|, from a scalar or a paired vector.
weight_matrix <- function(lambda1, n) {
  if (length(lambda1) == 1) return(matrix(lambda1, n, n))
  W <- matrix(0, n, n)
  cells <- paired_cells(n)
  W[cells] <- lambda1
  W[cells[, 2:1, drop = FALSE]] <- lambda1
  W
}

# The restricted pairs of `type` for p pairs, in the order of the
# difference vector, with their fusion weights.
restricted_pairs <- function(p, type, lambda2) {
  pairs <- remembered(paste("restricted_pairs", p, type), {
    all <- partner_pairs(p)
    all[all$class %in% fused_classes(type), , drop = FALSE]
  })
  pairs$lambda2 <- rep_len(lambda2, nrow(pairs))
  pairs
}

# The screening graph on the 2p variables, as a logical adjacency matrix.
# Off the fused classes, i and j are joined when |S[i, j]| > W[i, j]. For a
# restricted pair (a, b) with fusion weight l > 0 both entries can be zero
# across blocks exactly when some t in [-l, l] gives |S_a + t| <= W_a and
# |S_b - t| <= W_b; otherwise the pair joins its variables. Every variable is
# joined to its partner. W is the weight matrix or one weight for all.
screening_graph <- function(S, W, pairs, p) {
  n <- 2 * p
  A <- abs(S) > W
  fused <- pairs[pairs$class != "vertex" & pairs$lambda2 > 0, , drop = FALSE]
  if (nrow(fused) > 0) {
    a <- cbind(fused$row1, fused$col1)
    b <- cbind(fused$row2, fused$col2)
    l <- fused$lambda2
    W_a <- if (length(W) == 1) W else W[a]
    W_b <- if (length(W) == 1) W else W[b]
    lower <- pmax(-l, -W_a - S[a], S[b] - W_b)
    upper <- pmin(l, W_a - S[a], S[b] + W_b)
    joined <- lower > upper
    A[a] <- A[b] <- joined
    A[a[, 2:1, drop = FALSE]] <- A[b[, 2:1, drop = FALSE]] <- joined
  }
  k <- seq_len(p)
  A[cbind(k, p + k)] <- A[cbind(p + k, k)] <- TRUE
  diag(A) <- FALSE
  A
}

# Connected components of a symmetric logical adjacency matrix, numbered in
# the order of their smallest member; breadth-first, one row per visit.
graph_components <- function(A) {
  n <- nrow(A)
  component <- integer(n)
  id <- 0L
  # each component starts from its smallest member not yet reached
  while (length(unreached <- which(component == 0L)) > 0) {
    v <- unreached[1]
    id <- id + 1L
    component[v] <- id
    frontier <- v
    while (length(frontier) > 0) {
      reached <- colSums(A[frontier, , drop = FALSE]) > 0 & component == 0L
      frontier <- which(reached)
      component[frontier] <- id
    }
  }
  component
}

# The blocks of the screened problem: for each, the variables in the block's
# paired order (first-group members increasing, then their partners in the
# same order).
screening_blocks <- function(S, lambda1, lambda2, type, p) {
  n <- 2 * p
  # a scalar weight stays a scalar: no dense matrix of one value
  W <- if (length(lambda1) == 1) lambda1 else weight_matrix(lambda1, n)
  pairs <- restricted_pairs(p, type, lambda2)
  component <- graph_components(screening_graph(S, W, pairs, p))
  first <- split(seq_len(p), component[seq_len(p)])
  blocks <- lapply(first, function(k) c(k, p + k))
  names(blocks) <- NULL
  position <- NULL
  if (length(lambda2) > 1) {
    # the index of each restricted pair in the difference vector, at the
    # cell of its first entry
    position <- matrix(NA_integer_, n, n)
    position[cbind(pairs$row1, pairs$col1)] <- seq_len(nrow(pairs))
  }
  list(blocks = blocks, membership = component, W = W, position = position)
}

# The weights of the problem restricted to the variables `index` (a block in
# its paired order): lasso weights as a paired vector (or the scalar), fusion
# weights in the block's difference order (or the scalar).
block_weights <- function(index, lambda1, lambda2, screen, type) {
  m <- length(index) / 2
  l1 <- if (length(lambda1) == 1) lambda1 else
    paired_vector(screen$W[index, index, drop = FALSE])
  l2 <- lambda2
  if (length(lambda2) > 1) {
    own <- restricted_pairs(m, type, 0)
    l2 <- lambda2[screen$position[cbind(index[own$row1], index[own$col1])]]
  }
  list(lambda1 = l1, lambda2 = l2)
}

# Solves the standardised problem block by block and assembles the estimate.
# The blocks are solved through the current future plan when it has more
# than one worker (each block is the same computation wherever it runs), one
# after the other otherwise. Each block starts from the block with the same variables in the start set
# by with_start(), if there is one. Returns what solve_standard() returns:
# the estimate (standardised units), the headline run figures, the
# screening record, the first run that did not converge, the solver state
# and the certificate when every block's run computed it.
run_screened <- function(S, lambda1, lambda2, type, control) {
  if (identical(control$algorithm, "newton") && !parallel_plan()) {
    fit <- run_screened_newton(S, lambda1, lambda2, type, control)
    if (!is.null(fit)) return(fit)
  }
  n <- nrow(S)
  p <- n / 2
  screen <- screening_blocks(S, lambda1, lambda2, type, p)
  blocks <- screen$blocks
  # The starts are looked up here, in this process, so that the blocks can
  # be solved anywhere.
  starts <- lapply(blocks, block_start)
  solve_block <- function(b) {
    index <- blocks[[b]]
    if (length(blocks) == 1) {
      # one block of every variable: the problem itself, in its own order
      weights <- list(lambda1 = lambda1, lambda2 = lambda2)
    } else {
      weights <- block_weights(index, lambda1, lambda2, screen, type)
    }
    S_block <- if (length(blocks) == 1) S else S[index, index, drop = FALSE]
    run_estimation(S_block, weights$lambda1, weights$lambda2,
                   type, count_differences(length(index) / 2, type), control,
                   start = starts[[b]])
  }
  runs <- if (length(blocks) > 1 && parallel_plan()) {
    future.apply::future_lapply(seq_along(blocks), solve_block, future.seed = NULL,
                                future.packages = "quenmora")
  } else {
    lapply(seq_along(blocks), solve_block)
  }
  if (length(blocks) == 1) {
    X <- runs[[1]]$X
    runs[[1]]$X <- NULL
  } else {
    X <- matrix(0, n, n)
    for (b in seq_along(blocks)) {
      X[blocks[[b]], blocks[[b]]] <- runs[[b]]$X
      runs[[b]]$X <- NULL
    }
  }
  state <- make_state(n, blocks, runs)
  for (b in seq_along(runs)) runs[[b]]$state <- NULL
  size <- lengths(blocks)
  table <- block_table(
    size = size,
    n_iter = vapply(runs, function(r) r$n_iter, 0L),
    converged = vapply(runs, function(r) r$converged, TRUE),
    res_primal = vapply(runs, function(r) r$res_primal, 0),
    eps_primal = vapply(runs, function(r) r$eps_primal, 0),
    res_dual = vapply(runs, function(r) r$res_dual, 0),
    eps_dual = vapply(runs, function(r) r$eps_dual, 0)
  )
  largest <- which.max(size)
  run <- runs[[largest]]
  run$converged <- all(table$converged)
  run$eps_primal <- max(table$eps_primal)
  failed <- which(!table$converged)
  # every block's violation computed by the Newton solver from its estimate's
  # own inverse: the largest is the certificate of the whole estimate
  certified <- all(vapply(runs, function(r) isTRUE(r$certified), TRUE))
  list(X = X, run = run, screening = screening_record(screen$membership, table),
       failure = if (length(failed)) runs[[failed[1]]] else NULL, state = state,
       violation = if (certified) max(table$res_primal))
}

# The same, for the Newton solver, by one native call: the chain routine
# with one point screens the problem and solves its blocks, each started
# from the block of the start set by with_start() (block diagonal over the
# start's blocks, used where positive definite). NULL when a block's run did
# not converge: the per-block route above then makes the fit, with its
# fallbacks to the ADMM.
run_screened_newton <- function(S, lambda1, lambda2, type, control) {
  settings <- newton_settings(control)
  settings$screen <- TRUE
  solved <- .Call(`_quenmora_newton_chain`, S, as.double(lambda1), as.double(lambda2), type,
                  settings, 1, state_matrix(solver_start$state, nrow(S)))
  if (!all(solved$blocks$converged)) return(NULL)
  # (every block converged: no failure to report)
  chain_solution(solved, 1L, control)
}

# Point j of a native chain as a fit keeps it, in the fields of
# solve_standard(): the estimate X (standard units), the run figures of the
# largest block (the first of the largest), the screening record with the
# per-block table, the solver state and the largest violation over the
# blocks (the certificate).
chain_solution <- function(solved, j, control) {
  tolerance <- newton_tolerance(control)
  X <- solved$X[[j]]
  blocks <- solved$blocks
  size <- blocks$size
  n_iter <- blocks$n_iter
  converged <- blocks$converged
  violation <- blocks$violation
  if (length(solved$n_blocks) > 1) {
    rows <- which(blocks$point == j)
    size <- size[rows]
    n_iter <- n_iter[rows]
    converged <- converged[rows]
    violation <- violation[rows]
  }
  m <- length(size)
  table <- block_table(
    size = size, n_iter = n_iter, converged = converged, res_primal = violation,
    eps_primal = rep(tolerance, m), res_dual = rep(0, m), eps_dual = rep(tolerance, m))
  largest <- which.max(size)
  run <- list(n_iter = n_iter[largest], converged = TRUE,
              res_primal = violation[largest], res_dual = 0, eps_primal = tolerance,
              eps_dual = tolerance, last_rho1 = control$rho1, n_iter_rho1_update_last = 0L)
  membership <- solved$membership[, j]
  list(X = X, run = run, screening = screening_record(membership, table),
       state = newton_state(X, membership), violation = max(violation))
}

# The state of a Newton estimate X, block diagonal over the blocks
# `membership` (numbered by their smallest member); a single block keeps X
# itself (the same object, no copy). The Newton solver starts from an
# estimate alone, so its states hold no inverse.
newton_state <- function(X, membership) {
  n <- dim(X)[1L]
  p <- n / 2
  k <- seq_len(p)
  if (all(membership == 1L)) {
    # the state make_state() gives for one block, without its generality
    state <- list(n = n, blocks = list(list(index = c(k, p + k), Z = X)), newton = TRUE)
    class(state) <- "quenmora_state"
    return(state)
  }
  indices <- lapply(unname(split(k, membership[k])), function(first) c(first, p + first))
  # the blocks unnamed, as the per-block route (run_screened()) keeps them
  runs <- lapply(indices, function(index) list(
    state = list(Z = unname(X[index, index, drop = FALSE])), certified = TRUE))
  make_state(n, indices, runs)
}

# The per-block table of a screening record: one row per block.
block_table <- function(size, n_iter, converged, res_primal, eps_primal, res_dual, eps_dual) {
  # plain_data_frame() of these columns, without its `...`
  table <- list(size = size, n_iter = n_iter, converged = converged, res_primal = res_primal,
                eps_primal = eps_primal, res_dual = res_dual, eps_dual = eps_dual)
  attr(table, "row.names") <- .set_row_names(length(size))
  class(table) <- "data.frame"
  table
}

# The screening record of a fit: the block of each variable and the
# per-block table.
screening_record <- function(membership, table) {
  # (.subset2() reads the column without the data frame method of `$`)
  size <- .subset2(table, "size")
  list(n_blocks = length(size), largest = max(size), membership = membership, blocks = table)
}

# The screening record of a fit without screening: one block of all n
# variables.
unscreened <- function(fit, n) {
  screening_record(rep(1L, n), block_table(
    size = n, n_iter = fit$n_iter, converged = fit$converged, res_primal = fit$res_primal,
    eps_primal = fit$eps_primal, res_dual = fit$res_dual, eps_dual = fit$eps_dual))
}

# Whether the current future plan runs futures on more than one worker.
parallel_plan <- function() {
  # a plan is set through future, so none is without its namespace loaded
  isNamespaceLoaded("future") && future::nbrOfWorkers() > 1
}
