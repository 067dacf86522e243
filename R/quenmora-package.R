#' quenmora: sparse symmetric concentration matrices for paired data
#'
#' The package estimates the concentration (inverse covariance) matrix `X` of
#' n = 2p variables that come in two groups of p, where variable k of the
#' first group is paired with variable p + k of the second: the same
#' measurements on two sides, two time points or two members of a pair.
#'
#' @section Workflow:
#' * [quenmora()] fits one model for given penalties, from data or a
#'   covariance matrix; [quenmora_path()] fits a grid of penalties and
#'   [select_fit()] returns the fit it selects.
#' * [invariance_test()] tests whether the network (the partial
#'   correlations) and the conditional variances are the same in both
#'   members of the pairs; [bootstrap_edges()] gives the bootstrap
#'   stability of the edges of a selected fit; [member_networks()] gives
#'   each member's own network implied by a joint fit.
#' * [concentration()], [partial_correlations()], [adjacency()],
#'   [paired_edges()] and [fused_pairs()] read a fit; [as_igraph()] converts
#'   its graph for the igraph package.
#' * [plot()][plot.quenmora()] draws the paired graph,
#'   [plot()][plot.quenmora_path()] the criterion or the number of edges
#'   over a path; [summary()][summary.quenmora()] counts edges and fused
#'   pairs.
#' * [logLik()][logLik.quenmora()], [AIC()][stats::AIC()],
#'   [BIC()][stats::BIC()], [nobs()][nobs.quenmora()],
#'   [deviance()][deviance.quenmora()], [fitted()][fitted.quenmora()] and
#'   [update()][stats::update()] work as for other models;
#'   [as.data.frame()][as.data.frame.quenmora_path()] gives the grid of a path.
#' * [as.data.frame()][quenmora-tables] gives the table of every result (the
#'   edges of a fit, the grid of a selection, the pairs of an invariance
#'   test, the edges of a bootstrap, edge tests) as a plain data frame;
#'   [summary()][quenmora-summaries] of a selection, an invariance test, a
#'   bootstrap or edge tests collects the findings (the rows that pass an
#'   adjusted test, counts per class).
#'
#' The vignette, `vignette("quenmora")`, walks through the analysis of mood
#' items rated twice by the same people.
#'
#' @section The model:
#' Given a sample covariance matrix S, [quenmora()] minimises over symmetric
#' positive definite X
#' \deqn{-\log\det X + \mathrm{tr}(S X) + \sum_{i, j} \lambda_{1,ij} |X_{ij}|
#'   + \sum_{(a, b)} \lambda_{2,ab} |X_a - X_b|,}{
#'   -log det X + tr(S X) + sum_{i, j} lambda1_ij |X_ij| +
#'   sum over restricted pairs (a, b) of lambda2_ab |X_a - X_b|,}
#' the Gaussian negative log-likelihood plus a weighted lasso penalty, which
#' makes the graph sparse, and a fusion penalty, which pulls each entry
#' towards its image under the swap of the two groups (variable k with
#' p + k), so that the two groups share structure where the data allow.
#'
#' Both penalties run over the whole matrix, as in the graphical lasso: the
#' lasso sum covers every entry, so an off-diagonal weight acts on both
#' `X[i, j]` and `X[j, i]`; the fusion sum covers every restricted pair of
#' entries of the matrix, so a vertex pair counts once and an inside or
#' across pair twice, once in each triangle, with the same weight. With
#' `lambda2 = 0` and a single `lambda1` the problem is the graphical lasso
#' with a penalised diagonal. An off-diagonal entry of a 2 x 2 problem is zero
#' exactly when `|S[1, 2]| <= lambda1`.
#'
#' @section Classes of paired entries:
#' The type string selects which pairs of entries are restricted:
#' \describe{
#'   \item{"V", vertex}{the diagonal entries `X[k, k]` and `X[p+k, p+k]`;}
#'   \item{"I", inside}{an entry within the first group, `X[r, c]`, and its
#'     image within the second, `X[p+r, p+c]`;}
#'   \item{"A", across}{an entry of the block between the groups, `X[r, p+c]`,
#'     and its transposed image `X[c, p+r]`, which makes that block
#'     symmetric. The entries `X[k, p+k]` between partners have no image
#'     and are never fused.}
#' }
#'
#' @section Algorithm:
#' The problem is solved by an alternating direction method of multipliers
#' on the split X = Z: the X-update is a closed form from one symmetric
#' eigendecomposition, and the Z-update, where both penalties act, is solved
#' by an inner ADMM on the vector of distinct entries, ordered so that each
#' entry stands next to its partner. Both loops stop on primal and dual
#' residual tests and rebalance their penalty parameters by the residuals.
#' The numerical core is written in C++ with Eigen.
#'
#' @examples
#' # two groups of four variables: the same chain of partial correlations in
#' # both groups, and each variable tied to its partner
#' set.seed(1)
#' p <- 4
#' K <- diag(2 * p)
#' for (k in 1:(p - 1)) K[k, k + 1] <- K[k + 1, k] <- K[p + k, p + k + 1] <-
#'   K[p + k + 1, p + k] <- -0.35
#' for (k in 1:p) K[k, p + k] <- K[p + k, k] <- -0.25
#' Y <- matrix(rnorm(300 * 2 * p), 300) %*% chol(solve(K))
#' colnames(Y) <- c(paste0("t1_", letters[1:p]), paste0("t2_", letters[1:p]))
#'
#' path <- quenmora_path(data = Y, n_lambda1 = 6, n_lambda2 = 3)
#' fit <- select_fit(path)
#' fit
#' paired_edges(fit)
#' plot(fit)
#' @seealso `vignette("quenmora")`
#' @aliases quenmora-package
#' @useDynLib quenmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
