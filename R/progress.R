# Progress of the long runs (paths, selections, replicates) through progressr.
#
# A run makes one progressor of all its steps (one step per fit) and hands
# the fits a step function, `step(detail)`, whose reports carry the message
# "<what>: <detail>": `what` says what runs ("StARS, 20 subsamples x 40
# fits"), `detail` where it is ("subsample 3 of 20, fit 12 of 40"). The
# handlers show the message with the bar (cli's bar as its status, next to
# the ETA). Whether anything is shown, and how, is the user's choice
# (progressr's handlers and the option `progressr.enable`); with progress
# disabled the progressor does nothing.
#
# A report costs the handler a redraw (some 20 ms for cli's bar), more than
# a small fit, so the step function reports at most once per `interval`
# seconds, with the steps counted since its last report; the rest wait for
# the next report. The step function travels to the future workers with
# the fits, and a report made there reaches the calling process while the
# worker runs (multisession and cluster plans) or at once (sequential
# plan). Each worker reports the rest of its steps when its share of the
# tasks is done (map_with_steps()), so that the run reports every step.

# A step function for a run of `steps` steps, its progressor finished when
# the frame `envir` (the caller's) exits.
progress_steps <- function(steps, what, interval = 0.5, envir = parent.frame()) {
  step_function(progressr::progressor(steps = steps, message = what, label = what,
                                      envir = envir), what, interval)
}

# The step function of progressor `p`: `step(detail, amount)` counts
# `amount` steps, and reports the steps counted so far when `interval`
# seconds have passed since its last report (or `now` is TRUE). It is built
# in a frame of its own, which holds only `p`, `what`, `interval` and the
# count: the function travels to the workers, and a closure over the
# caller's frame would take the caller's data with it.
step_function <- function(p, what, interval) {
  force(p)
  force(what)
  force(interval)
  counts <- new.env(parent = emptyenv())
  counts$unreported <- 0
  counts$last <- -Inf
  step <- function(detail = NULL, amount = 1, now = FALSE) {
    counts$unreported <- counts$unreported + amount
    time <- proc.time()[["elapsed"]]
    if (counts$unreported > 0 && (now || time - counts$last >= interval)) {
      p(if (is.null(detail)) what else paste0(what, ": ", detail),
        amount = counts$unreported)
      counts$unreported <- 0
      counts$last <- time
    }
    invisible()
  }
  structure(step, counts = counts)
}

# A step function for a part of a run (one sample of a bootstrap, say),
# reporting through `step` with every detail preceded by `where`.
progress_within <- function(step, where) {
  force(step)
  force(where)
  structure(function(detail = NULL, amount = 1, now = FALSE) {
    step(if (is.null(detail)) where else paste0(where, ", ", detail), amount, now)
  }, counts = attr(step, "counts"))
}

# A step function that reports nothing.
no_progress <- function(detail = NULL, amount = 1, now = FALSE) invisible()

# The steps counted by `step` and not reported yet, which the caller takes
# over (they no longer count in `step`).
take_unreported <- function(step) {
  counts <- attr(step, "counts")
  if (is.null(counts)) return(0)
  n <- counts$unreported
  counts$unreported <- 0
  n
}

# Reports every step that `step` has counted: the end of a run.
finish_steps <- function(step) {
  step(amount = 0, now = TRUE)
}

# `task(item, <args>, step = step)` for every element of `items`, through
# the current future plan; the values in the order of `items`. The items
# are cut into one run of consecutive items per worker (as future_lapply()
# cuts them by default), each run one future, which reports the rest of
# its steps at its end. The steps that `step` holds unreported stay out of
# the copies sent to the workers (a copy would report them again) and are
# counted again afterwards. The workers' fits use the caller's threads and
# kernels (the options quenmora.threads and quenmora.wide_kernels), which a
# new R process would not have.
map_with_steps <- function(items, task, args, step) {
  held <- take_unreported(step)
  out <- do.call(future.apply::future_lapply, c(
    list(X = consecutive_runs(items), FUN = run_of_tasks, task = task, step = step,
         threads = getOption("quenmora.threads"),
         wide_kernels = getOption("quenmora.wide_kernels")), args,
    list(future.seed = NULL, future.packages = "quenmora")))
  step(amount = held)
  unlist(out, recursive = FALSE, use.names = FALSE)
}

# One run of map_with_steps(), where the plan sends it, with the options
# quenmora.threads and quenmora.wide_kernels set to `threads` and
# `wide_kernels` while it runs.
run_of_tasks <- function(items, task, step, threads, wide_kernels, ...) {
  old <- options(quenmora.threads = threads, quenmora.wide_kernels = wide_kernels)
  on.exit(options(old))
  values <- lapply(items, task, ..., step = step)
  finish_steps(step)
  values
}

# `items` cut into as many runs of consecutive items as the current plan
# has workers (one run per item at most).
consecutive_runs <- function(items) {
  n <- length(items)
  workers <- if (requireNamespace("future", quietly = TRUE)) future::nbrOfWorkers() else 1
  runs <- max(min(n, workers), 1)
  unname(split(items, ceiling(seq_len(n) * runs / n)))
}
