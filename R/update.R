# update() of fits and selections: the call evaluated again with changes,
# from what the object stores when the objects the call names are gone.

#' Refit a model or a selection with changed arguments
#'
#' `update()` of a "quenmora" fit evaluates its call again with the
#' arguments given in `...` changed, as for other models.
#'
#' When objects that the call names no longer exist (in a new session after
#' [readRDS()], say), each argument that names them is taken from what the
#' fit stores, with a message of class "quenmora_message_update_stored"
#' that names the objects and the arguments: the weights (`lambda1` and
#' `lambda2` as given), `type`, `zero` (the entries held at zero),
#' `penalize_diagonal`, the tuning values, and `standardize`, `pairs`,
#' `na_action` and `cor` (the data preparation). When `S` or `data` is one
#' of them, the fit is refitted from the covariance matrix `S` it was
#' computed from, prepared as it was (standardised, rank-based, repaired,
#' in paired order), and every other argument is then taken from the fit as
#' well; its `preprocessing` record is kept. A `zero` or an unnamed matrix
#' `lambda1` given in `...` then refers to the variables in paired order.
#' Changing the data preparation (`standardize`, `pairs`, `na_action`,
#' `cor`) needs the data, and an argument that the fit cannot restore is
#' named in an error of class "quenmora_error_argument". The sample size of
#' the fit is kept when the refit does not change `S` or `data` (a fit of a
#' path built from `S` with `nobs` keeps its N, so that
#' [BIC()][stats::BIC()] works).
#'
#' `update()` of a "quenmora_selection" refits its path with the changes
#' and selects from it again by the same method and settings (the same seed
#' draws the same subsamples or folds); it returns a selection. When objects
#' that the path's call names are gone, the arguments are taken from the
#' selection in the same way: the grid (`lambda1`, `lambda2`, their numbers
#' and ratios) from its table, the rest from its selected fit. A selection
#' by the extended BIC whose `S` or `data` is gone refits its path from the
#' selected fit's covariance matrix, with its sample size as `nobs`; a
#' selection by stability or cross-validation needs the observations, which
#' it does not store, and its `data` is then named in an error of class
#' "quenmora_error_argument", as is the path's `tol`.
#'
#' @param object A "quenmora" fit or a "quenmora_selection".
#' @param ... Arguments of the call to change, as `name = value`.
#' @param evaluate `FALSE` to return the changed call instead.
#' @return A "quenmora" fit, a "quenmora_selection", or a call.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(100 * 6), 100)
#' fit <- quenmora(data = Y, lambda1 = 0.1, lambda2 = 0.05)
#' update(fit, lambda2 = 0)
#'
#' # as after saveRDS() and readRDS() in a new session: `Y` is gone
#' rm(Y)
#' update(fit, lambda2 = 0)
#' @name quenmora-update
#' @importFrom stats update
NULL

#' @rdname quenmora-update
#' @export
update.quenmora <- function(object, ..., evaluate = TRUE) {
  check_fit(object)
  extras <- match.call(expand.dots = FALSE)$...
  if (!evaluate) return(changed_call(object, extras))
  env <- parent.frame()
  here <- sys.call()
  refit <- refit_call(object, extras, env, restore_fit_call, "the covariance matrix", "fit",
                      here)
  fit <- eval(refit$call, env)
  if (refit$from_S) fit$preprocessing <- object$preprocessing
  if (!any(c("S", "data") %in% names(extras)) && is.na(nobs.quenmora(fit)))
    fit$nobs <- object$nobs
  fit
}

#' @rdname quenmora-update
#' @export
update.quenmora_selection <- function(object, ..., evaluate = TRUE) {
  extras <- match.call(expand.dots = FALSE)$...
  if (!evaluate) return(changed_call(object, extras))
  env <- parent.frame()
  here <- sys.call()
  refit <- refit_call(object, extras, env, restore_path_call,
                      "the selected fit's covariance matrix", "selection", here)
  path <- eval(refit$call, env)
  if (refit$from_S) {
    # the path was fitted to the prepared matrix: its record is the original's
    path$preprocessing <- object$fit$preprocessing
    for (i in seq_along(path$fits)) path$fits[[i]]$preprocessing <- object$fit$preprocessing
  }
  switch(object$method,
    ebic = ebic_select(path, object$gamma),
    stars = stars_select(path, object$n_subsamples, object$subsample_size, object$threshold,
                         object$min_frequency, object$seed),
    cv = cv_select(path, object$folds, object$one_se, object$seed))
}

# The call of `object` with the changes `extras`, evaluated in `env`: where
# objects it names are gone, `restore` puts in what the object stores (`source`
# names the covariance matrix it refits from when the data are gone), and a
# message says so. Returns the call and whether it refits from that matrix.
refit_call <- function(object, extras, env, restore, source, what, here) {
  call <- changed_call(object, extras)
  changed <- names(extras)
  gone <- gone_objects(call, changed, env)
  from_S <- FALSE
  if (length(gone) > 0) {
    from_S <- any(c("S", "data") %in% names(gone))
    restored <- restore(object, call, gone, changed, from_S, here)
    call <- restored$call
    announce_stored(gone, restored$arguments, if (from_S) source else NULL, what, here)
  }
  list(call = call, from_S = from_S)
}

# --- the objects a call names ----------------------------------------------------

# The call of `object` with the arguments `extras` (the unevaluated
# arguments given to update()) put in: a named one replaces the argument of
# that name or is added, `NULL` included (`zero = NULL` stays in the call,
# so that it is known to be changed); an unnamed one is added.
changed_call <- function(object, extras) {
  call <- stats::getCall(object)
  if (length(extras) == 0) return(call)
  args <- as.list(call)
  extras <- as.list(extras)
  labels <- names(extras)
  if (is.null(labels)) labels <- character(length(extras))
  named <- nzchar(labels)
  args[labels[named]] <- extras[named]
  as.call(c(args, extras[!named]))
}

# The arguments of `call` (those not changed by update()) that name objects
# not found from `env`, each with the names of those objects. A variable
# counts as gone when it does not exist or is found only as a function (a
# variable named `data` or `t` that is gone finds the function of that
# name); a function, when no function of its name exists.
gone_objects <- function(call, changed, env) {
  args <- setdiff(names(call)[-1], c("", changed))
  gone <- lapply(args, function(arg) {
    expr <- call[[arg]]
    vars <- all.vars(expr)
    funs <- setdiff(all.names(expr), vars)
    missing_var <- vapply(vars, function(v)
      !exists(v, envir = env) || is.function(get(v, envir = env)), NA)
    missing_fun <- vapply(funs, function(f) !exists(f, envir = env, mode = "function"), NA)
    c(vars[missing_var], funs[missing_fun])
  })
  names(gone) <- args
  gone[lengths(gone) > 0]
}

# The message of an update() that takes arguments from the object (`what`,
# "fit" or "selection"): from its covariance matrix `matrix`, or the
# arguments `arguments` alone.
announce_stored <- function(gone, arguments, matrix, what, call) {
  objects <- unique(unlist(gone, use.names = FALSE))
  text <- sprintf("%s not found: refitting %s.\n",
                  paste0("`", objects, "`", collapse = ", "),
                  if (!is.null(matrix))
                    sprintf(paste("from %s (prepared as it was: standardised, in paired order)",
                                  "and the arguments stored in the %s"), matrix, what) else
                    sprintf("with %s as stored in the %s",
                            paste0("`", arguments, "`", collapse = ", "), what))
  message(structure(class = c("quenmora_message_update_stored", "message", "condition"),
                    list(message = text, call = call)))
}

# An argument that the object cannot restore: an error naming it.
abort_not_stored <- function(arg, gone, why, call) {
  abort_argument(arg, sprintf(paste(
    "an expression whose objects exist where update() is called (%s)"), why),
    sprintf("one that names %s, which %s not found", paste0("`", gone, "`", collapse = ", "),
            if (length(gone) == 1) "is" else "are"), call)
}

# The data preparation cannot change once the data are gone.
check_preparation_unchanged <- function(gone, changed, call) {
  preparation <- intersect(changed, c("standardize", "pairs", "na_action", "cor"))
  if (length(preparation) == 0) return(invisible())
  arg <- intersect(c("data", "S"), names(gone))[1]
  abort_not_stored(arg, gone[[arg]], sprintf(
    "changing `%s` prepares the data again, and the object stores only the prepared matrix",
    preparation[1]), call)
}

# `call` with arguments replaced by `values` (a named list; NULL values
# kept as NULL) and the arguments `drop` removed.
set_arguments <- function(call, values, drop = character()) {
  call <- call[!names(call) %in% c(drop, names(values))]
  if (length(values) > 0) call <- as.call(c(as.list(call), values))
  call
}

# --- fits ------------------------------------------------------------------------

# The call of `object` with the arguments whose objects are gone taken from
# the fit. From `S` (when `S` or `data` is gone) every argument of the call
# is taken from the fit, since the stored matrix is prepared and in paired
# order, and those of the data preparation are left out (`pairs` becomes
# the stored pairs, which keeps the order and the names as they are).
restore_fit_call <- function(object, call, gone, changed, from_S, here) {
  if (from_S) {
    check_preparation_unchanged(gone, changed, here)
    if (is.null(object$S)) {
      arg <- intersect(c("data", "S"), names(gone))[1]
      abort_not_stored(arg, gone[[arg]], "the fit does not store its covariance matrix", here)
    }
    preparation <- c("data", "standardize", "na_action", "cor", "pairs")
    arguments <- setdiff(names(call)[-1], c("", changed, preparation))
    values <- c(list(S = object$S),
                lapply(stats::setNames(nm = setdiff(arguments, "S")), stored_fit_argument,
                       object = object, gone = gone, changed = changed, call = here))
    pairs <- object$preprocessing$pairs
    if (!is.null(pairs) && !"pairs" %in% changed)
      values$pairs <- list(pairs$first, pairs$second)
    return(list(call = set_arguments(call, values, preparation),
                arguments = setdiff(names(values), c("S", "pairs"))))
  }
  values <- lapply(stats::setNames(nm = names(gone)), stored_fit_argument, object = object,
                   gone = gone, changed = changed, call = here)
  list(call = set_arguments(call, values), arguments = names(values))
}

# The value of argument `arg` of quenmora() as the fit stores it, valid for
# the variables as given and in paired order alike.
stored_fit_argument <- function(arg, object, gone, changed, call) {
  given <- object$penalty
  preparation <- object$preprocessing
  if (arg %in% names(object$control)) return(object$control[[arg]])
  switch(arg,
    lambda1 = stored_lambda1(object, gone, changed, call),
    lambda2 = if (is.null(given)) object$lambda2 else given$lambda2,
    type = object$type,
    zero = object$held_at_zero,
    penalize_diagonal = if (is.null(given)) TRUE else given$penalize_diagonal,
    standardize = preparation$standardize,
    na_action = preparation$na_action,
    cor = preparation$cor,
    pairs = if (is.null(preparation$pairs)) NULL else
      list(preparation$pairs$first, preparation$pairs$second),
    abort_not_stored(arg, gone[[arg]], "the fit does not store it", call))
}

# lambda1 as given, named by the variables when it is an unnamed matrix in
# paired order, so that it is matched by name wherever the refit puts the
# variables. A matrix given to quenmora() is in the order of the variables
# as given, which the fit does not store: when that differs from the paired
# order, the weights as the solver used them (a paired vector, with the
# entries held at zero and the diagonal as `penalize_diagonal` made them)
# serve while `zero` and `penalize_diagonal` are unchanged.
stored_lambda1 <- function(object, gone, changed, call) {
  given <- object$penalty$lambda1
  if (is.null(given)) return(object$lambda1)
  names <- rownames(object$S)
  if (!is.matrix(given) || !is.null(dimnames(given)) || is.null(names)) return(given)
  n <- nrow(object$S)
  used <- weight_matrix(object$lambda1, n)
  compared <- matrix(TRUE, n, n)
  if (!is.null(object$held_at_zero)) compared <- !object$held_at_zero
  if (isFALSE(object$penalty$penalize_diagonal)) diag(compared) <- FALSE
  gap <- abs(given[compared] - used[compared])
  if (all(gap <= 1e-12 * max(abs(used), 1e-300))) {
    dimnames(given) <- list(names, names)
    return(given)
  }
  held <- !is.null(object$held_at_zero)
  unpenalised <- isFALSE(object$penalty$penalize_diagonal)
  if (!(held && "zero" %in% changed) && !(unpenalised && "penalize_diagonal" %in% changed))
    return(object$lambda1)
  abort_not_stored("lambda1", if (is.null(gone$lambda1)) gone[[1]] else gone$lambda1, paste(
    "the fit stores its lasso weight matrix in the order of the variables as given, which it",
    "does not record, and the weights it used",
    if (held && "zero" %in% changed) "hold other entries at zero" else
      "leave the diagonal unpenalised"), call)
}

# --- selections ------------------------------------------------------------------

# The path's call of a selection with the arguments whose objects are gone
# taken from the selection: the grid from its table, the rest from its
# selected fit. From `S` (a selection by the extended BIC whose `S` or
# `data` is gone) every argument is taken from it, and the path is fitted
# to the selected fit's prepared matrix with its sample size.
restore_path_call <- function(object, call, gone, changed, from_S, here) {
  if (from_S) {
    arg <- intersect(c("data", "S"), names(gone))[1]
    if (object$method != "ebic")
      abort_not_stored(arg, gone[[arg]], sprintf(paste(
        "a selection by %s refits subsets of the observations, and it does not store them"),
        if (object$method == "stars") "stability" else "cross-validation"), here)
    if (is.null(object$fit))
      abort_not_stored(arg, gone[[arg]], "the selection has no selected fit to refit from",
                       here)
    check_preparation_unchanged(gone, changed, here)
    preparation <- c("data", "standardize", "na_action", "cor", "pairs")
    arguments <- setdiff(names(call)[-1], c("", changed, preparation))
    values <- c(list(S = object$fit$S),
                lapply(stats::setNames(nm = setdiff(arguments, "S")), stored_path_argument,
                       object = object, gone = gone, call = here))
    if (!"nobs" %in% changed) values$nobs <- object$fit$nobs
    pairs <- object$fit$preprocessing$pairs
    if (!is.null(pairs) && !"pairs" %in% changed)
      values$pairs <- list(pairs$first, pairs$second)
    return(list(call = set_arguments(call, values, preparation),
                arguments = setdiff(names(values), c("S", "pairs"))))
  }
  values <- lapply(stats::setNames(nm = names(gone)), stored_path_argument, object = object,
                   gone = gone, call = here)
  list(call = set_arguments(call, values), arguments = names(values))
}

# The value of argument `arg` of quenmora_path() as the selection stores it.
stored_path_argument <- function(arg, object, gone, call) {
  table <- object$table
  lambda1 <- sort(unique(table$lambda1), decreasing = TRUE)
  lambda2 <- sort(unique(table$lambda2))
  positive2 <- lambda2[lambda2 > 0]
  grid_value <- switch(arg,
    n_lambda1 = length(lambda1),
    n_lambda2 = length(lambda2),
    lambda1_ratio = if (max(lambda1) > 0) min(lambda1) / max(lambda1) else 0.05,
    lambda2_ratio = if (length(positive2) > 0) min(positive2) / max(positive2) else 0.05,
    lambda2 = lambda2,
    gamma = if (object$method == "ebic") object$gamma else 0.5,
    max_degree = if (is.null(object$max_degree)) Inf else object$max_degree,
    NULL)
  if (!is.null(grid_value)) return(grid_value)
  fit <- object$fit
  if (arg == "tol" || is.null(fit))
    abort_not_stored(arg, gone[[arg]], if (arg == "tol")
      "the selection does not store the path's zero tolerance" else
        "the selection has no selected fit to take it from", call)
  if (arg == "lambda1") return(stored_path_lambda1(object, lambda1, gone, call))
  if (arg == "nobs") return(fit$nobs)
  stored_fit_argument(arg, fit, gone, character(), call)
}

# The path's lambda1: the values of its grid, or for a path of relative
# weights (the fits' calls read `<value> * <matrix>`) the matrix, from the
# selected fit's weights and its grid value, named by the variables.
stored_path_lambda1 <- function(object, lambda1, gone, call) {
  fit <- object$fit
  weights <- fit$call$lambda1
  if (!(is.call(weights) && identical(weights[[1]], as.name("*")))) return(lambda1)
  t <- object$table$lambda1[object$index]
  if (!is.matrix(fit$penalty$lambda1) || !(t > 0))
    abort_not_stored("lambda1", gone$lambda1,
                     "the selected fit's weights do not give the path's matrix", call)
  pattern <- fit$penalty$lambda1 / t
  if (is.null(dimnames(pattern)) && !is.null(rownames(fit$S)))
    dimnames(pattern) <- dimnames(fit$S)
  pattern
}
