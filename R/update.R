# update() of fits and selections: the call evaluated again with changes,
# from what the object stores when the objects the call names are gone.

#' Refit a model or a selection with changed arguments
#'
#' `update()` of a "quenmora" fit evaluates its call again with the
#' arguments given in `...` changed, as for other models. When the objects
#' the call names (its `S` or `data`, its weights) no longer exist, in a new
#' session after [readRDS()] say, the fit is refitted from what it stores
#' instead: the covariance matrix `S` it was computed from (prepared as it
#' was: standardised, in paired order) and its weights, with a message of
#' class "quenmora_message_update_stored". The sample size of the fit is kept
#' when the refit does not change `S` or `data` (a fit of a path built from
#' `S` with `nobs` keeps its N, so that [BIC()][stats::BIC()] works).
#'
#' `update()` of a "quenmora_selection" refits its path with the changes
#' and selects from it again by the same method and settings (the same seed
#' draws the same subsamples or folds); it returns a selection.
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
#' @name quenmora-update
#' @importFrom stats update
NULL

#' @rdname quenmora-update
#' @export
update.quenmora <- function(object, ..., evaluate = TRUE) {
  check_fit(object)
  call <- stats::update.default(object, ..., evaluate = FALSE)
  if (!evaluate) return(call)
  env <- parent.frame()
  changed <- names(list(...))
  gone <- unlist(lapply(c("S", "data", "lambda1", "lambda2"), function(arg) {
    if (arg %in% changed || is.null(call[[arg]])) return(NULL)
    vars <- all.vars(call[[arg]])
    vars[!vapply(vars, exists, NA, envir = env)]
  }))
  if (length(gone) > 0 && !is.null(object$S) && !any(c("S", "data") %in% changed)) {
    message(structure(class = c("quenmora_message_update_stored", "message", "condition"),
                      list(message = sprintf(paste(
                        "%s not found: refitting from the covariance matrix and the weights",
                        "stored in the fit (prepared as they were: standardised, paired order).\n"),
                        paste0("`", unique(gone), "`", collapse = ", ")), call = sys.call())))
    stored <- list(S = object$S, lambda1 = object$lambda1, lambda2 = object$lambda2)
    call <- call[!names(call) %in% c("data", "standardize", "pairs", "na_action")]
    for (arg in c("S", "lambda1", "lambda2")) {
      if (!arg %in% changed) call[[arg]] <- stored[[arg]]
    }
    fit <- eval(call, env)
    fit$preprocessing <- object$preprocessing
  } else {
    fit <- eval(call, env)
  }
  if (!any(c("S", "data") %in% changed) && is.na(nobs.quenmora(fit))) fit$nobs <- object$nobs
  fit
}

#' @rdname quenmora-update
#' @export
update.quenmora_selection <- function(object, ..., evaluate = TRUE) {
  call <- stats::update.default(object, ..., evaluate = FALSE)
  if (!evaluate) return(call)
  path <- eval(call, parent.frame())
  switch(object$method,
    ebic = ebic_select(path, object$gamma),
    stars = stars_select(path, object$n_subsamples, object$subsample_size, object$threshold,
                         object$min_frequency, object$seed),
    cv = cv_select(path, object$folds, object$one_se, object$seed))
}
