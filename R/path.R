#' Regularisation path and model selection
#'
#' Fits [quenmora()] over a grid of `lambda1` and `lambda2` values and selects
#' one model by the extended Bayesian information criterion (eBIC). Other
#' selections of the same path: [stars_select()] (stability) and
#' [cv_select()] (cross-validation).
#'
#' @section Default grid:
#' `lambda1` runs over `n_lambda1` values spaced evenly on the log scale
#' from `lambda1_max = max_{i < j} |S[i, j]|` down to
#' `lambda1_ratio * lambda1_max`. At `lambda1_max` the estimate is diagonal
#' (the empty graph) whatever `lambda2` and `type`: with the penalty
#' convention of [quenmora-package], a diagonal X is optimal exactly when
#' the optimality conditions of its off-diagonal entries hold, and with the
#' fusion subgradients set to zero on the off-diagonal pairs (whose entries
#' are all zero) these reduce to `|S[i, j]| <= lambda1` for every `i != j`;
#' the diagonal then solves its own problem, coupled only through the vertex
#' fusion. Without fusion (`lambda2 = 0`) that condition is also necessary,
#' so `lambda1_max` is the smallest `lambda1` whose graph is empty for every
#' `lambda2` of the grid; with fusion the graph may already be empty a little
#' below it. With a matrix `lambda1` (relative weights W, see below) the
#' grid is of multipliers t, the weights of a grid point are `t * W`, and
#' `lambda1_max = max |S[i, j]| / W[i, j]` over the entries with `W[i, j] > 0`
#' (entries with weight 0 are never forced to zero).
#'
#' `lambda2` runs over `n_lambda2` values: 0 (no fusion), then `n_lambda2 - 1`
#' values spaced evenly on the log scale from `lambda2_max` down to
#' `lambda2_ratio * lambda2_max`, where `lambda2_max` is half the largest
#' difference `|S_a - S_b|` between the two entries of a restricted pair of
#' `type`. At `lambda2_max` every restricted pair is fused, at every
#' `lambda1`: when all pairs are fused, X is symmetric under the swap of the
#' groups, and the optimality conditions of the fused problem are those of
#' the problem with `S` replaced by its symmetrised copy `(S + S')/2` (S' with
#' the groups swapped), plus, for each pair, a fusion subgradient of size
#' `|S_a - S_b| / 2` that must not exceed `lambda2`. For a pair with non-zero
#' entries that bound is also necessary, so smaller values give other fits
#' and larger ones the same fit: the top of the grid is the first value of
#' complete fusion, and no two values of the grid repeat a fit for that
#' reason. When `S` is already symmetric under the swap (or `type` is
#' `""`), every `lambda2` gives the same fit and the grid is 0 alone.
#'
#' The default grid of `lambda1` ends early where the estimates grow denser
#' than the data can support: at the first `lambda1` at which the fit, for
#' some `lambda2` of the grid, gives a variable at least `max_degree`
#' neighbours (edges, counted with the zero tolerance `tol`), by default
#' N - 1 with N = `nobs`. A variable's row of X is its regression on its
#' neighbours, which N centred observations identify for at most N - 1 of
#' them; smaller `lambda1` values only add edges that the penalty, not the
#' data, determine, and cost the most time (at 2p = 4000 variables and
#' N = 500 the last two points of the full grid have 16% and 20% of their
#' entries non-zero and take a glasso solver 7 and 14 minutes, against
#' seconds at the sparse end). That fit is the last of the grid, which then
#' has fewer than `n_lambda1` values (the path's `stopped` says where and
#' why; its print says so too). With N > 2p no variable can have N - 1
#' neighbours, so the grid is the full one (with N = 2p only a variable
#' joined to every other ends it). `max_degree = Inf` always runs the
#' full grid; a given `lambda1` is run in full unless `max_degree` is given.
#'
#' Give `lambda1` or `lambda2` to use your own values instead; they are
#' sorted (`lambda1` decreasing, `lambda2` increasing) and duplicates are
#' dropped. Along each `lambda2` value the fits start one from the other
#' (decreasing `lambda1`), which saves iterations; the solutions do not
#' depend on the start beyond the solver's tolerance, nor on the order or
#' place of the fits. With the Newton solver (the default `algorithm`) each
#' such chain is solved by one call of the compiled routine, which screens
#' every grid point and solves its blocks, so that R's work is paid once per
#' chain rather than once per fit; the fits are those [quenmora()] returns.
#' A point that the routine does not finish (or whose estimate may not
#' exist) is fitted by [quenmora()] itself, with its fallbacks and warnings.
#' `options(quenmora.newton_chain = FALSE)` fits every point by its own
#' [quenmora()] call instead (the same fits, in more time); [stars_select()]
#' and [cv_select()] follow the same rule.
#'
#' @section The diagonal:
#' By default (`penalize_diagonal = FALSE`) the path leaves the diagonal of X
#' unpenalised at every grid point, unlike [quenmora()], whose scalar
#' `lambda1` weights the diagonal too. A penalised diagonal shrinks every
#' variance estimate by `lambda1`, which costs likelihood for all 2p
#' variables at once; the criteria, which compare likelihoods, then prefer
#' small `lambda1` whatever the graph, and select too many edges (on data
#' without any edge, most of the time). With `penalize_diagonal = TRUE` the
#' diagonal carries the same weight as the other entries (or, for a matrix
#' `lambda1`, its own diagonal weights).
#'
#' @section Selection by the extended BIC:
#' For each fit with estimate X the criterion is
#' \deqn{\mathrm{eBIC} = N \left(\mathrm{tr}(S X) - \log\det X\right)
#'   + k \log N + 4 \gamma E \log(2p),}{
#'   eBIC = N (tr(S X) - log det X) + k log N + 4 gamma E log(2p),}
#' where N is the sample size `nobs`, 2p the number of variables, E the
#' number of edges of the graph, and the first term is minus twice the
#' Gaussian log-likelihood of X up to a constant. `k` counts the free
#' parameters of the coloured graph: the number of distinct non-zero values
#' among the distinct entries `X[i, j]`, `i <= j`, where the two entries of a
#' fused pair share one value. So every non-zero entry counts once, except
#' that a fused pair (see [fused_pairs()]) counts once for its two entries;
#' pairs of entries that are equal without being a restricted pair count
#' twice. The diagonal counts, since it is estimated: `k = k_diag + k_off`,
#' with `k_diag` the 2p diagonal entries less the fused vertex pairs and
#' `k_off` the edges less the fused inside and across pairs.
#'
#' The two terms count different things on purpose. `k log N` is the BIC's
#' price of the parameters fitted, and a fused pair fits one value. The
#' extended term `4 gamma E log(2p)` comes from the prior over graphs: it is
#' the price of searching the space of graphs, about `log` of the number of
#' graphs with E edges, and pays for each edge that is in the graph. Fusion
#' does not make that search smaller: a fused pair puts two edges in the
#' graph, chosen among as many candidates as two separate edges (the
#' candidate pairs are half as many, but each brings two edges), so it pays
#' for two edges. Counting the fused pair once there, as `k_off` does, would
#' make a false pair of edges cheaper than one false edge, and fusion would
#' select more edges on data without any (which was measured: see
#' `bench/selection.md` in the sources). With E the criterion is never more
#' liberal with fusion than without: a fused model pays at least the
#' extended term of its unfused graph. `gamma = 0` gives the ordinary BIC,
#' larger values favour sparser graphs. An entry counts as zero, and a pair
#' as fused, with the zero tolerance of [adjacency()]. The model with the
#' smallest criterion among the fits that converged is selected (the first
#' of the grid order on ties, which is the sparser `lambda1`).
#'
#' @section Failed fits and warnings:
#' The column `status` of the grid is "converged", "not_converged", or
#' "no_estimate" (an estimate with non-finite entries or not positive
#' definite). Only converged fits are selected, by every method; when none
#' converged, `selected` is `NA` and [select_fit()] says so. The warnings of
#' the fits are gathered into one warning of class
#' "quenmora_warning_grouped" (and of the classes of the warnings it
#' gathers, such as "quenmora_warning_not_converged"), which counts them per
#' kind and quotes the first of each.
#'
#' @section Parallel fits and progress:
#' The grid points are fitted in chains, one per `lambda2` value, each
#' chain along decreasing `lambda1` with every fit starting from the one
#' before; the chains are fitted with [future.apply::future_lapply()], so they
#' run wherever the current `future` plan sends them: one after the other by
#' default, on the local cores after `future::plan(future::multisession)`,
#' or on other machines or a batch scheduler with any other plan (for
#' instance `future::plan(future::cluster, workers = ...)` or a plan of the
#' future.batchtools package; [stars_select()], section "Random numbers,
#' parallel plans and progress", shows both). The results do not depend on
#' the plan. The workers load quenmora from their own libraries, so the same
#' version must be installed there. Workers started on this machine by
#' `future::plan(future::cluster, workers = 2)` or
#' [parallel::makePSOCKcluster()] see the libraries of the environment
#' variable `R_LIBS`, not those added with [.libPaths()] in the session
#' (they then load another installed copy of quenmora, if there is one);
#' `future::plan(future::cluster, workers = 2, rscript_libs = .libPaths())`
#' gives them this session's. Multisession workers get them anyway.
#'
#' When a plan helps: future.apply gives each worker one chunk of the
#' chains (or of the subsamples and folds of [stars_select()] and
#' [cv_select()]), so each worker starts once per call; but starting the
#' workers and sending them the data and the package costs of the order of a
#' second per call under `future::multisession`. Small problems are faster
#' sequentially (at p = 20 pairs and the default grid, two local workers ran
#' at 0.6 to 0.7 times the sequential speed, with identical results); a plan
#' pays when a chain of fits takes several seconds, that is for large p, a
#' large grid or many subsamples. For a few large fits, threads inside each
#' fit (`options(quenmora.threads = 2)`, see [quenmora()], section
#' "Threads") serve better; the workers use the session's thread count, so
#' that workers and threads multiply.
#'
#' Progress is reported through the progressr package, one step per fit,
#' under a label saying what runs and where: "path, 40 fits: lambda1 =
#' 0.12, lambda2 = 0.05" (and likewise "StARS, 20 subsamples x 40 fits:
#' subsample 3, fit 12", "bootstrap (reselection by eBIC): sample 3 of 100,
#' fit 12" or "invariance test, 199 permutations: permutation 3" for the
#' other long runs). The package only signals progress; nothing is shown
#' until you ask for it. In an interactive session:
#' ```
#' progressr::handlers(global = TRUE)  # report the progress of every call
#' progressr::handlers("cli")          # cli's bar, with an ETA
#' ```
#' (the second line needs the cli package; progressr's default bar, used
#' without it, shows no ETA), or wrap one call in
#' [progressr::with_progress()]. A batch
#' session (`Rscript`) shows nothing, even within `with_progress()`, unless
#' progress is enabled: start the script with
#' `options(progressr.enable = TRUE)` before those two lines (or run it with
#' the environment variable `R_PROGRESSR_ENABLE=true`); the bar is then
#' written to the standard error, a line per update. The bar is updated
#' about twice a second from each process, also from the workers of
#' multisession and cluster plans while they run; with
#' `options(progressr.interval = 5)` at most every 5 seconds. cli cuts the
#' line at the console width (80 characters in a batch session), which
#' hides the ETA behind a long label; to put the ETA first:
#' ```
#' progressr::handlers(progressr::handler_cli(
#'   format = "{cli::pb_bar} {cli::pb_percent} ETA {cli::pb_eta} | {cli::pb_status}"))
#' ```
#'
#' @inheritParams quenmora
#' @param lambda1 `NULL` for the default grid (see below), a vector of
#'   non-negative numbers: the lasso weights of the path, each the same for
#'   every entry (the diagonal as chosen by `penalize_diagonal`), or a
#'   symmetric 2p x 2p matrix of relative weights W (in the order and names
#'   of the variables as given, before `pairs` reorders them): the path then
#'   runs over `t * W` for the default grid of multipliers t.
#' @param lambda2 `NULL` for the default grid, or a vector of non-negative
#'   numbers: the fusion weights of the path, each the same for every
#'   restricted pair.
#' @param nobs The sample size N of the criterion: required when `S` is
#'   given, and taken as the number of rows of `data` otherwise.
#' @param n_lambda1,n_lambda2 Number of values of the default grids.
#' @param lambda1_ratio Smallest default `lambda1` as a fraction of
#'   `lambda1_max`, in (0, 1].
#' @param lambda2_ratio Smallest non-zero default `lambda2` as a fraction of
#'   `lambda2_max`, in (0, 1].
#' @param gamma The extended BIC parameter, a non-negative number.
#' @param tol Zero tolerance for counting edges and fused pairs; `NULL` uses
#'   the default of each fit (see [adjacency()]).
#' @param ... Further arguments of [quenmora()] (such as `max_iter` or
#'   `eps_abs`), passed to every fit.
#' @param penalize_diagonal Whether `lambda1` also weights the diagonal of X;
#'   see the section "The diagonal".
#' @param max_degree Where the grid of `lambda1` ends: at the first value
#'   whose fit gives a variable at least this many neighbours (see the
#'   section "Default grid"). `NULL` (the default) uses N - 1 (at least 1)
#'   for the default grid and runs a given `lambda1` in full; a whole number
#'   of at least 1 applies to either; `Inf` runs the whole grid.
#'
#' @return An object of class "quenmora_path": a list with
#'   \item{fits}{the "quenmora" fits, in the order of the rows of `grid`;}
#'   \item{grid}{a data frame with one row per fit: `lambda1`, `lambda2`,
#'     `ebic`, `deviance` (the term `N (tr(S X) - log det X)`), `df` (k),
#'     `df_off` (k_off), `edges`, `inside` and `across` (edges per class),
#'     `fused` (all fused pairs), `fused_vertex`, `fused_inside`,
#'     `fused_across`, `converged`, `status` (see the section "Failed fits
#'     and warnings") and `n_iter`; `lambda1` varies slowest;}
#'   \item{selected}{the row of `grid` with the smallest criterion among the
#'     converged fits, `NA` when none converged;}
#'   \item{lambda1, lambda2}{the values of the grid;}
#'   \item{lambda1_max, lambda2_max}{the tops of the default grids (see the
#'     section "Default grid");}
#'   \item{stopped}{`NULL`, or where the degree limit ended the grid of
#'     `lambda1`: a list of the last `lambda1`, the values `reached` of the
#'     `of` requested, the limit `degree`, whether it was the `default`
#'     (N - 1) and the `largest` number of neighbours of a variable at the
#'     last `lambda1`;}
#'   \item{max_degree}{the degree limit used (`NULL` for none);}
#'   \item{gamma, nobs, type, p, tol, penalize_diagonal}{as used;}
#'   \item{pattern}{the relative lasso weights of every grid point (in the
#'     paired order), `NULL` for scalar weights;}
#'   \item{extra}{the further arguments passed to the fits;}
#'   \item{data}{the observations in paired order (rows removed by
#'     `na_action = "complete"` left out), `NULL` when `S` was given; used
#'     by [stars_select()] and [cv_select()];}
#'   \item{preprocessing}{as in [quenmora()];}
#'   \item{call}{the call.}
#'   Each fit's `call` is a call of [quenmora()] built from the path's own
#'   (the same `S` or `data` expression and arguments, the weights of its
#'   grid point), so that `eval()` and `update()` work on it.
#'   Use [select_fit()] for the selected fit and [plot()][plot.quenmora_path()] for the criterion
#'   over the grid.
#'
#' @seealso [select_fit()], [stars_select()], [cv_select()],
#'   [plot.quenmora_path()], [plot.quenmora()].
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(200 * 8), 200, 8,
#'             dimnames = list(NULL, c(paste0("left", 1:4), paste0("right", 1:4))))
#' path <- quenmora_path(data = Y, n_lambda1 = 5, n_lambda2 = 2)
#' path
#' summary(path)
#' select_fit(path)
#'
#' # the same path from a covariance matrix, with a progress bar
#' S <- cov(Y) * (nrow(Y) - 1) / nrow(Y)
#' progressr::with_progress(
#'   path_S <- quenmora_path(S, nobs = nrow(Y), n_lambda1 = 5, n_lambda2 = 2)
#' )
#' \donttest{
#' # on two local processes
#' old_plan <- future::plan(future::multisession, workers = 2)
#' path_parallel <- quenmora_path(data = Y, n_lambda1 = 5, n_lambda2 = 2)
#' future::plan(old_plan)
#' }
#' @export
quenmora_path <- function(S, lambda1 = NULL, lambda2 = NULL, type = "VIA", data = NULL,
                          nobs = NULL, n_lambda1 = 10L, n_lambda2 = 4L, lambda1_ratio = 0.05,
                          lambda2_ratio = 0.05, gamma = 0.5, tol = NULL, ...,
                          standardize = NULL, pairs = NULL,
                          na_action = c("fail", "complete", "pairwise"),
                          penalize_diagonal = FALSE,
                          cor = c("pearson", "spearman", "kendall", "npn", "polychoric"),
                          max_degree = NULL) {
  call <- match.call()
  here <- sys.call()
  if (!is.null(data) && !is.null(nobs))
    abort_argument("nobs", "`NULL` when `data` is given (N is the number of rows)",
                   describe(nobs), here)
  input <- prepare_input(if (!missing(S)) S, data, standardize, pairs, na_action, here,
                         S_missing = missing(S), cor = cor)
  S <- input$S
  if (is.null(data)) {
    if (is.null(nobs))
      abort_argument("nobs", "the sample size when `S` is given", "`NULL`", here)
    nobs <- check_count(nobs, "nobs", here)
  } else {
    nobs <- input$nobs
  }
  type <- check_type(type, here)
  gamma <- check_non_negative(gamma, "gamma", here)
  extra <- check_path_dots(list(...), here)
  if (!is.null(tol)) tol <- check_non_negative(tol, "tol", here)
  penalize_diagonal <- check_flag(penalize_diagonal, "penalize_diagonal", here)
  n <- nrow(S)
  p <- n / 2

  pattern <- NULL
  lambda1_matrix <- is.matrix(lambda1)
  if (lambda1_matrix) {
    pattern <- weights_in_paired_order(check_pattern(lambda1, n, here), rownames(S),
                                       input$order, here)
    lambda1 <- NULL
  }
  if (!penalize_diagonal) {
    if (is.null(pattern)) pattern <- matrix(1, n, n)
    diag(pattern) <- 0
  }
  lambda1_max <- lambda1_at_empty(S, pattern)
  limit <- degree_limit(max_degree, is.null(lambda1), nobs, tol, here)
  if (is.null(lambda1)) {
    n_lambda1 <- check_count(n_lambda1, "n_lambda1", here)
    lambda1_ratio <- check_ratio(lambda1_ratio, "lambda1_ratio", 1, here)
    if (lambda1_max == 0)
      abort_argument("lambda1", paste("given when `S` is diagonal (every value gives the empty",
                                      "graph) or no off-diagonal entry is penalised"),
                     "`NULL`",
                     here)
    lambda1 <- log_grid(lambda1_max, lambda1_ratio * lambda1_max, n_lambda1)
  } else {
    lambda1 <- check_grid(lambda1, "lambda1", here)
  }
  lambda2_max <- lambda2_at_fusion(S, type)
  if (is.null(lambda2)) {
    n_lambda2 <- check_count(n_lambda2, "n_lambda2", here)
    lambda2_ratio <- check_ratio(lambda2_ratio, "lambda2_ratio", 1, here)
    lambda2 <- c(0, if (n_lambda2 > 1 && lambda2_max > 0)
      log_grid(lambda2_max, lambda2_ratio * lambda2_max, n_lambda2 - 1))
  } else {
    lambda2 <- check_grid(lambda2, "lambda2", here)
  }
  lambda1 <- sort(unique(lambda1), decreasing = TRUE)
  lambda2 <- sort(unique(lambda2))

  grid <- expand.grid(lambda2 = lambda2, lambda1 = lambda1)[, c("lambda1", "lambda2")]
  lambda1_grid <- lambda1
  fits <- with_grouped_warnings(fit_grid(S, grid, type, extra, pattern, call = here,
                                         limit = limit),
                                nrow(grid), "fits of the path", here)
  stopped <- NULL
  done <- !vapply(fits, is.null, TRUE)
  if (!all(done)) {
    # the chains ended at their first fit that reached the limit: the grid
    # keeps the lambda1 values that every chain reached
    reached <- min(tapply(done, factor(grid$lambda2, lambda2), sum))
    lambda1 <- lambda1[seq_len(reached)]
    kept <- grid$lambda1 %in% lambda1
    grid <- grid[kept, , drop = FALSE]
    rownames(grid) <- NULL
    fits <- fits[kept]
    last <- fits[grid$lambda1 == lambda1[reached]]
    stopped <- list(lambda1 = lambda1[reached], reached = reached, of = length(lambda1_grid),
                    degree = limit$degree, default = is.null(max_degree),
                    largest = max(vapply(last, largest_degree, 0, tol = tol)))
  }
  for (i in seq_along(fits)) {
    fits[[i]]$nobs <- nobs
    fits[[i]]$preprocessing <- input$preprocessing
    fits[[i]]$call <- fit_call(call, grid$lambda1[i], grid$lambda2[i], type,
                               lambda1_matrix, penalize_diagonal)
    fits[[i]]$penalty <- list(
      lambda1 = if (lambda1_matrix) grid$lambda1[i] * pattern else grid$lambda1[i],
      lambda2 = grid$lambda2[i], penalize_diagonal = penalize_diagonal)
  }

  grid <- cbind(grid, grid_measures(fits, S, tol))
  grid$deviance <- nobs * grid$deviance
  grid$ebic <- ebic(grid$deviance, grid$df, grid$edges, nobs, gamma, p)
  grid <- grid[, c("lambda1", "lambda2", "ebic", setdiff(names(grid),
                                                      c("lambda1", "lambda2", "ebic")))]
  structure(list(
    fits = fits, grid = grid, selected = select_usable(grid$ebic, grid$status),
    lambda1 = lambda1, lambda2 = lambda2, lambda1_max = lambda1_max,
    lambda2_max = lambda2_max, stopped = stopped, max_degree = limit$degree,
    gamma = gamma, nobs = nobs, type = type, p = as.integer(p),
    tol = tol, pattern = pattern, penalize_diagonal = penalize_diagonal, extra = extra,
    data = input$data, order = input$order, preprocessing = input$preprocessing, call = call
  ), class = "quenmora_path")
}

#' @export
print.quenmora_path <- function(x, ...) {
  g <- x$grid
  cat(sprintf("Regularisation path: p = %d pairs (%d variables), type \"%s\", %d x %d grid\n",
              x$p, 2L * x$p, x$type, length(x$lambda1), length(x$lambda2)))
  cat(sprintf("lambda1 from %.4g to %.4g, lambda2 from %.4g to %.4g\n",
              max(x$lambda1), min(x$lambda1), min(x$lambda2), max(x$lambda2)))
  if (!is.null(input_text(x$preprocessing))) cat(input_text(x$preprocessing), "\n", sep = "")
  failed <- g$status != "converged"
  if (any(failed))
    cat(sprintf("%d of %d fits did not converge or have no estimate (never selected)\n",
                sum(failed), nrow(g)))
  if (is.na(x$selected)) {
    cat("No fit of the path converged: nothing is selected.\n")
    return(invisible(x))
  }
  s <- g[x$selected, ]
  cat(sprintf("Selected by eBIC (gamma = %g, N = %d): lambda1 = %.4g, lambda2 = %.4g\n",
              x$gamma, x$nobs, s$lambda1, s$lambda2))
  cat(sprintf("  %d edges (%d inside, %d across), %d fused pairs, %d free parameters\n",
              s$edges, s$inside, s$across, s$fused, s$df))
  if (!is.null(x$stopped))
    cat(stopped_text(x$stopped), "\n", sep = "")
  note <- grid_edge_note(g$lambda1, x$selected, x$stopped)
  if (!is.null(note)) cat(note, "\n", sep = "")
  invisible(x)
}

#' Summarise a regularisation path
#'
#' Collects the table of a [quenmora_path()]: for every grid point the
#' tuning values, the criterion, the free parameters, the edges per class,
#' the fused pairs per class and whether the fit converged. Printing it
#' shows the table with the selected fit marked.
#'
#' @param object A "quenmora_path" object.
#' @param x A "summary.quenmora_path" object.
#' @param digits Significant digits of the printed table.
#' @param ... Not used.
#' @return An object of class "summary.quenmora_path": a list with `grid`
#'   (the table of the path, see [quenmora_path()]), `selected`, `gamma`,
#'   `nobs`, `p`, `type`, `stopped` and `call`. Its print method shows the
#'   table with the selected row marked by `*`, and where the grid ended
#'   early.
#' @examples
#' set.seed(1)
#' path <- quenmora_path(data = matrix(rnorm(100 * 6), 100), n_lambda1 = 4, n_lambda2 = 2)
#' summary(path)
#' @export
summary.quenmora_path <- function(object, ...) {
  check_path(object)
  structure(object[c("grid", "selected", "gamma", "nobs", "p", "type", "stopped", "call")],
            class = "summary.quenmora_path")
}

#' @rdname summary.quenmora_path
#' @export
print.summary.quenmora_path <- function(x, digits = 4, ...) {
  cat("Call:\n")
  print(x$call)
  cat(sprintf("\np = %d pairs, type \"%s\", eBIC with gamma = %g and N = %d\n\n",
              x$p, x$type, x$gamma, x$nobs))
  g <- x$grid[, c("lambda1", "lambda2", "ebic", "df", "edges", "inside", "across",
                  "fused_vertex", "fused_inside", "fused_across", "status")]
  names(g)[8:10] <- c("fusedV", "fusedI", "fusedA")
  for (column in c("lambda1", "lambda2", "ebic")) g[[column]] <- signif(g[[column]], digits)
  # the selected row is marked in the row names, which a table too wide for
  # the console repeats in every block it is split into
  table <- as.matrix(format(g))
  rownames(table) <- ifelse(seq_len(nrow(g)) %in% x$selected, "*", "")
  print(table, quote = FALSE, right = TRUE)
  if (!is.null(x$stopped)) cat(stopped_text(x$stopped), "\n", sep = "")
  invisible(x)
}

# --- helpers -----------------------------------------------------------------

# Fits every row of `grid` (columns `lambda1`, `lambda2`) and returns the
# fits in row order. `pattern` NULL gives every entry the weight
# `lambda1[i]`; a symmetric 2p x 2p matrix of relative weights gives grid
# point i the weights `lambda1[i] * pattern`.
#
# The rows that share a `lambda2` form a chain, fitted in grid order, each
# fit starting from the final solver state of the one before (block by block
# where the screened blocks agree; see with_start()). With the Newton solver
# a chain is one native call (see fit_chain()), which gives the fits
# quenmora() would. A start changes the iterations, not the solution. The
# chains run through the current future plan, one progress step per fit
# (see progress_steps());
# each chain is the same computation whatever the plan, so the results do
# not depend on it.
#
# The fits draw no random numbers, so no seeds are needed, but the entry
# routine reads and writes the RNG state (Rcpp's RNG scope), which creates
# `.Random.seed` in a fresh worker; future would report that as a use of
# random numbers, so its check is switched off (`future.seed = NULL`).
# Asking for seeds instead (`future.seed = TRUE`) would advance the caller's
# random number stream.
fit_grid <- function(S, grid, type, extra, pattern = NULL, call = sys.call(-1), limit = NULL) {
  setup <- chain_setup(S, type, extra, call = call)
  step <- progress_steps(nrow(grid), sprintf("path, %d fits", nrow(grid)))
  chains <- unname(split(seq_len(nrow(grid)), factor(grid$lambda2, unique(grid$lambda2))))
  refit <- function(i, state) {
    weight <- if (is.null(pattern)) grid$lambda1[i] else grid$lambda1[i] * pattern
    with_start(state, do.call(quenmora, c(list(
      S = quote(S), lambda1 = weight, lambda2 = grid$lambda2[i], type = type), extra)))
  }
  one_chain <- function(rows, step) {
    fit_chain(setup, rows, grid, pattern, refit, call_of = function(i) grid_point_call(grid, i, type),
              progress = function(i) step(sprintf("lambda1 = %.3g, lambda2 = %.3g",
                                                  grid$lambda1[i], grid$lambda2[i])),
              limit = limit)
  }
  fits <- map_with_steps(chains, one_chain, list(), step)
  finish_steps(step)
  # a chain that a degree limit ended leaves its later rows NULL
  out <- vector("list", nrow(grid))
  for (k in seq_along(chains)) out[chains[[k]][seq_along(fits[[k]])]] <- fits[[k]]
  out
}

# The degree limit of a path (see fit_chain()): a list of the `degree` and
# the zero tolerance `tol`, or NULL for none. `max_degree` NULL gives the
# default grid of lambda1 (`default_grid`) the limit N - 1 (at least 1) and
# a given grid none; Inf is none.
degree_limit <- function(max_degree, default_grid, nobs, tol, call) {
  if (is.null(max_degree)) {
    if (!default_grid) return(NULL)
    max_degree <- max(1, nobs - 1)
  } else if (!is_plain_number(max_degree) || length(max_degree) != 1 || is.na(max_degree) ||
             max_degree < 1 || (is.finite(max_degree) && max_degree != floor(max_degree))) {
    abort_argument("max_degree", "`NULL`, a whole number of at least 1, or `Inf`",
                   describe(max_degree), call)
  }
  if (is.infinite(max_degree)) return(NULL)
  list(degree = as.double(max_degree), tol = tol)
}

# The lines of a path's print that say where the degree limit ended it.
stopped_text <- function(stopped) {
  neighbours <- function(k) sprintf("%g neighbour%s", k, if (k == 1) "" else "s")
  limit <- if (isTRUE(stopped$default))
    sprintf("the limit N - 1 = %g, the most that the N observations support", stopped$degree)
  else
    sprintf("the limit `max_degree` = %g", stopped$degree)
  text <- sprintf(paste("The grid of lambda1 ends at %.4g (%d of %d values), where a variable",
                        "has %s (%s); `max_degree = Inf` runs the whole grid."),
                  stopped$lambda1, stopped$reached, stopped$of, neighbours(stopped$largest),
                  limit)
  paste(strwrap(text, width = min(getOption("width"), 80)), collapse = "\n")
}

# The call recorded in a fit of grid row i made without a call of its own
# (the path replaces it by fit_call()).
grid_point_call <- function(grid, i, type) {
  call("quenmora", S = quote(S), lambda1 = grid$lambda1[i], lambda2 = grid$lambda2[i],
       type = type)
}

# The call of the fit at one grid point, built from the path's own call so
# that it can be evaluated again (by update(), say): the same `S` or `data`
# expression and the same further arguments, with the grid point's weights.
# A lambda1 matrix of the path becomes `lambda1 = <value> * <matrix>`.
fit_call <- function(path_call, lambda1, lambda2, type, pattern_given, penalize_diagonal) {
  args <- as.list(path_call)[-1]
  own <- setdiff(names(formals(quenmora)), c("lambda1", "lambda2", "type", "penalize_diagonal"))
  args <- args[names(args) %in% own]
  l1 <- if (pattern_given) call("*", lambda1, path_call[["lambda1"]]) else lambda1
  as.call(c(list(quote(quenmora)), args[intersect(c("S", "data"), names(args))],
            list(lambda1 = l1, lambda2 = lambda2, type = type),
            if (!penalize_diagonal) list(penalize_diagonal = FALSE),
            args[setdiff(names(args), c("S", "data"))]))
}

# Runs `expr` and gathers the warnings it raises into one, of class
# "quenmora_warning_grouped" and of the classes of the warnings it groups,
# that counts them per kind and quotes the first of each.
with_grouped_warnings <- function(expr, n, what, call) {
  caught <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    caught[[length(caught) + 1]] <<- w
    invokeRestart("muffleWarning")
  })
  if (length(caught) > 0) {
    kinds <- vapply(caught, function(w) class(w)[1], "")
    first <- !duplicated(kinds)
    counts <- table(factor(kinds, levels = unique(kinds)))
    lines <- sprintf("%d x %s, the first: %s", as.integer(counts), names(counts),
                     vapply(caught[first], conditionMessage, ""))
    message <- sprintf("%d %s from the %d %s:\n%s", length(caught),
                       if (length(caught) == 1) "warning" else "warnings", n, what,
                       paste0("- ", lines, collapse = "\n"))
    warning(structure(class = unique(c("quenmora_warning_grouped", kinds, "warning",
                                       "condition")),
                      list(message = message, call = call, counts = counts)))
  }
  value
}

# Relative lasso weights given as lambda1 of a path: a symmetric 2p x 2p
# matrix of non-negative numbers.
check_pattern <- function(W, n, call) {
  expected <- sprintf("a symmetric %d x %d matrix of non-negative weights", n, n)
  if (!is.numeric(W) || !is.null(dim(W)) && (nrow(W) != n || ncol(W) != n))
    abort_argument("lambda1", expected, describe(W), call)
  check_matrix_shape(W, "lambda1", call)
  check_weight_values(W, "lambda1", call)
  if (!isSymmetric(unname(W + 0)))
    abort_argument("lambda1", expected, "an asymmetric matrix", call)
  storage.mode(W) <- "double"
  W
}

# The smallest lambda1 (the multiplier of `pattern`) at which the graph is
# empty for every lambda2: max |S[i, j]| / W[i, j] over the penalised
# off-diagonal entries. Entries with weight 0 are left out: they are never
# zero-forced, and the value is then only the top of the grid.
lambda1_at_empty <- function(S, pattern) {
  upper <- upper.tri(S)
  off <- abs(S[upper])
  if (is.null(pattern)) return(max(off))
  w <- pattern[upper]
  ratio <- off[w > 0] / w[w > 0]
  if (length(ratio) == 0) 0 else max(ratio)
}

# The smallest lambda2 at which every restricted pair of `type` is fused at
# every lambda1: max |S_a - S_b| / 2 over the restricted pairs (a, b).
lambda2_at_fusion <- function(S, type) {
  pairs <- partner_pairs(nrow(S) / 2)
  pairs <- pairs[pairs$class %in% fused_classes(type), , drop = FALSE]
  if (nrow(pairs) == 0) return(0)
  max(abs(S[cbind(pairs$row1, pairs$col1)] - S[cbind(pairs$row2, pairs$col2)])) / 2
}

# The index of the smallest criterion among the usable fits, NA when none is.
select_usable <- function(criterion, status) {
  usable <- status == "converged" & is.finite(criterion)
  if (!any(usable)) return(NA_integer_)
  candidates <- which(usable)
  candidates[which.min(criterion[candidates])]
}

# "converged", "not_converged" or "no_estimate" (non-finite or not positive
# definite estimate); a fit without its own status takes it from its run.
# `log_det` is the log-determinant of the estimate (NA when it has none).
fit_status <- function(fit, log_det = estimate_log_det(fit$estimate)) {
  status <- fit$status
  if (is.null(status)) status <- if (isTRUE(fit$run$converged)) "converged" else "not_converged"
  if (is.na(log_det)) status <- "no_estimate"
  status
}

# The log-determinant of an estimate, NA when it is missing, not finite or
# not positive definite.
estimate_log_det <- function(X) {
  if (is.null(X) || !all(is.finite(X))) return(NA_real_)
  log_det_plus(X)
}

# The deviance term and the counts of one fit, as a one-row data frame (see
# grid_point_measures()).
path_measures <- function(fit, S, tol) {
  do.call(plain_data_frame, grid_point_measures(fit, S, tol))
}

# The measures of every fit of a grid, one row per fit, built column by
# column (binding one-row data frames would cost more than the measures).
grid_measures <- function(fits, S, tol) {
  values <- lapply(fits, grid_point_measures, S = S, tol = tol)
  columns <- lapply(stats::setNames(nm = names(values[[1]])), function(name) {
    unlist(lapply(values, `[[`, name), use.names = FALSE)
  })
  do.call(plain_data_frame, columns)
}

# The deviance term and the counts of one fit, a named list. A restricted
# pair is fused when one of its entries is non-zero and the two differ by at
# most `tol` (as in fused_pairs()); it then holds one free value, so it saves
# one parameter when both its entries count as non-zero.
grid_point_measures <- function(fit, S, tol) {
  log_det <- estimate_log_det(fit$estimate)
  status <- fit_status(fit, log_det)
  tol <- zero_tolerance(fit, tol)
  X <- fit$estimate
  if (!all(is.finite(X))) X[] <- NA_real_
  nonzero <- abs(X) > tol
  masks <- class_masks(fit$p)
  inside <- sum(nonzero & masks$inside)
  across <- sum(nonzero & masks$across)
  pairs <- partner_pairs(fit$p)
  # the restricted pairs with a fusion weight, as plain vectors
  weighted <- which(pair_fusion_weights(fit$p, fit$type, fit$lambda2) > 0)
  row1 <- pairs$row1[weighted]
  col1 <- pairs$col1[weighted]
  # (linear indices: a matrix index would cost a cbind() per fit)
  n <- nrow(X)
  first <- X[row1 + (col1 - 1L) * n]
  second <- X[pairs$row2[weighted] + (pairs$col2[weighted] - 1L) * n]
  pair_tol <- tolerance_at(tol, row1, col1)
  n_nonzero <- (abs(first) > pair_tol) + (abs(second) > pair_tol)
  fused <- n_nonzero > 0 & abs(first - second) <= pair_tol
  class <- match(pairs$class[weighted], c("vertex", "inside", "across"))
  per_class <- function(x) {
    stats::setNames(tabulate(class[x], nbins = 3), c("vertex", "inside", "across"))
  }
  n_fused <- per_class(fused)
  saved <- per_class(fused & n_nonzero == 2)
  df_off <- inside + across - saved[["inside"]] - saved[["across"]]
  list(
    deviance = sum(S * X) - log_det,
    df = as.integer(sum(diag(nonzero)) - saved[["vertex"]] + df_off),
    df_off = as.integer(df_off),
    edges = as.integer(inside + across), inside = as.integer(inside),
    across = as.integer(across),
    fused = as.integer(sum(n_fused)), fused_vertex = as.integer(n_fused[["vertex"]]),
    fused_inside = as.integer(n_fused[["inside"]]),
    fused_across = as.integer(n_fused[["across"]]),
    converged = isTRUE(fit$run$converged), status = status, n_iter = fit$run$n_iter
  )
}

# The cells above the diagonal of a 2p x 2p matrix in the inside and in the
# across class.
class_masks <- function(p) {
  remembered(paste("class_masks", p), {
    classes <- entry_class(p)
    upper <- upper.tri(classes)
    list(inside = upper & classes == "inside", across = upper & classes == "across")
  })
}

# The extended BIC: the deviance, log N per free parameter, and the extended
# term 4 gamma log(2p) per edge of the graph.
ebic <- function(deviance, df, edges, nobs, gamma, p) {
  # the empty graph pays no extended term, whatever gamma (never 0 x Inf)
  extended <- ifelse(edges == 0, 0, 4 * gamma * edges * log(2 * p))
  deviance + df * log(nobs) + extended
}

log_grid <- function(from, to, n) {
  if (n == 1) return(from)
  exp(seq(log(from), log(to), length.out = n))
}

check_ratio <- function(x, arg, upper, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x <= 0 || x > upper)
    abort_argument(arg, sprintf("a number in (0, %s]", format(upper)), describe(x), call)
  as.double(x)
}

check_grid <- function(x, arg, call) {
  if (!is_plain_number(x) || is.matrix(x) || length(x) == 0)
    abort_argument(arg, "`NULL` or a vector of non-negative numbers", describe(x), call)
  check_weight_values(x, arg, call)
  as.double(x)
}

# The arguments passed on to quenmora(): named, and none that the path sets.
check_path_dots <- function(extra, call) {
  if (length(extra) == 0) return(extra)
  allowed <- setdiff(names(formals(quenmora)),
                     c("S", "lambda1", "lambda2", "type", "data", "standardize", "pairs",
                       "na_action", "penalize_diagonal", "cor", "zero"))
  nms <- names(extra)
  if (is.null(nms) || any(!nzchar(nms)))
    abort_argument("...", "named arguments of quenmora()", "an unnamed argument", call)
  unknown <- setdiff(nms, allowed)
  if (length(unknown) > 0)
    abort_argument("...", sprintf("arguments of quenmora() among %s",
                                  paste0("`", allowed, "`", collapse = ", ")),
                   sprintf("`%s`", unknown[1]), call)
  extra
}

check_path <- function(object, arg = "object", call = sys.call(-1),
                       expected = "a \"quenmora_path\" object (from quenmora_path())") {
  if (inherits(object, "quenmora_path")) return(invisible())
  what <- if (inherits(object, "quenmora"))
    "a single \"quenmora\" fit (a path comes from quenmora_path())" else
      if (inherits(object, "quenmora_selection"))
        "a \"quenmora_selection\" (it has chosen its fit; select again from the path)" else
          describe(object)
  abort_argument(arg, expected, what, call)
}
