# Replicate fits of a path's data, shared by invariance_test() and
# bootstrap_edges(): the tuning of a selection, the weights of one grid
# point, and the run of many replicates through the future plan.

# The selection whose tuning the replicates use: the path's own eBIC choice
# (`selection` NULL) or a "quenmora_selection" made from this path. Returns
# the selection; an error when it belongs to another path or selected nothing.
selection_of <- function(path, selection, call) {
  if (is.null(selection)) selection <- ebic_select(path)
  if (!inherits(selection, "quenmora_selection"))
    abort_argument("selection", "`NULL` or a \"quenmora_selection\" of `path`",
                   describe(selection), call)
  own <- path$grid[, c("lambda1", "lambda2")]
  if (!identical(selection$table[, c("lambda1", "lambda2")], own) ||
      !identical(selection$call, path$call) ||
      (!is.null(selection$path_key) && !identical(selection$path_key, path_key(path))))
    abort_argument("selection", "a selection made from `path`",
                   "a selection of another path", call)
  if (is.na(selection$index))
    abort_argument("selection", "a selection that chose a fit",
                   "a selection without a usable fit", call)
  selection
}

# A number of replicates, each of which keeps `per` values (rows drawn,
# swaps, estimates): at most as many as let all of them fit in one R vector.
check_replicate_count <- function(x, arg, per, call, from = 1) {
  check_count(x, arg, call, from = from, to = .Machine$integer.max %/% per,
              range = sprintf(" (the replicates keep %d values each)", as.integer(per)))
}

# The lasso weights of grid point `index`: its value times the path's
# relative weights, or the value alone.
grid_weight <- function(path, index) weight_at(path, path$grid$lambda1[index])

# The lasso weights of the value `lambda1` with the path's relative weights.
weight_at <- function(path, lambda1) {
  if (is.null(path$pattern)) lambda1 else lambda1 * path$pattern
}

# One fit of `S` with the path's further arguments, started from `state`,
# the entries `zero` held at zero (as in quenmora()).
replicate_fit <- function(S, lambda1, lambda2, type, extra, state, zero = NULL) {
  with_start(state, do.call(quenmora, c(list(S = quote(S), lambda1 = lambda1,
                                             lambda2 = lambda2, type = type, zero = zero),
                                        extra)))
}

# Runs `task` on every element of `items` through the current future plan,
# with `args` and the step function `step` (see progress_steps()) passed on,
# gathering the warnings of the fits into one; then reports every step. The
# items carry everything random (drawn in the calling process), so the
# results do not depend on the plan.
run_replicates <- function(items, task, args, what, call, step) {
  results <- with_grouped_warnings(map_with_steps(items, task, args, step), length(items),
                                   what, call)
  finish_steps(step)
  results
}

# The first `n` elements of a vector, or rows of a data frame.
head_of <- function(x, n) {
  if (is.data.frame(x)) x[seq_len(min(n, nrow(x))), , drop = FALSE] else x[seq_len(min(n, length(x)))]
}
