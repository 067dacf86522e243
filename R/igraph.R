#' The graph of a fit as an igraph object
#'
#' Converts the estimated graph of a "quenmora" fit into an undirected
#' [igraph][igraph::igraph] graph, for the layouts, centralities and
#' community methods of the igraph package (which must be installed; it is
#' only suggested). [igraph::as.igraph()] on a fit does the same.
#'
#' Vertices keep the order of the variables and carry the attributes `name`
#' (the variable name), `group` (1 or 2), `partner` (the name of the paired
#' variable) and `fused` (whether its vertex pair is fused). Edges are the
#' rows of [paired_edges()] and carry its columns `partial_cor`,
#' `concentration`, `class` and `fused`, plus `weight`, the absolute partial
#' correlation: igraph uses `weight` in its algorithms, most of which need
#' positive weights, so the sign stays in `partial_cor`.
#'
#' @param object A "quenmora" fit.
#' @param x A "quenmora" fit (for [igraph::as.igraph()]).
#' @param tol Zero tolerance, as in [adjacency()]; `NULL` for the default.
#' @param ... Not used.
#' @return An undirected igraph graph with 2p vertices.
#' @seealso [paired_edges()] for the same edges as a data frame.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(200 * 8), 200, 8,
#'             dimnames = list(NULL, c(paste0("left", 1:4), paste0("right", 1:4))))
#' Y[, "right1"] <- Y[, "right1"] + Y[, "left1"]
#' fit <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.05)
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   g <- as_igraph(fit)
#'   print(g)
#'   igraph::degree(g)
#' }
#' @export
as_igraph <- function(object, tol = NULL, ...) {
  check_fit(object)
  check_no_dots(list(...), sys.call())
  if (!requireNamespace("igraph", quietly = TRUE))
    stop(structure(class = c("quenmora_error_missing_package", "error", "condition"), list(
      message = "The igraph package is needed to convert a fit: install.packages(\"igraph\").",
      call = sys.call())))
  tol <- zero_tolerance(object, tol)
  labels <- variable_labels(object)
  p <- object$p
  pairs <- fused_pairs(object, tol)
  vertex_pairs <- pairs[pairs$class == "vertex", , drop = FALSE]
  vertices <- data.frame(
    name = labels, group = rep(1:2, each = p), partner = labels[c(p + seq_len(p), seq_len(p))],
    fused = seq_len(2 * p) %in% c(vertex_pairs$row1, vertex_pairs$row2),
    stringsAsFactors = FALSE
  )
  e <- paired_edges(object, tol)
  edge_list <- data.frame(from = e$from, to = e$to, weight = abs(e$partial_cor),
                          e[c("partial_cor", "concentration", "class", "fused")],
                          stringsAsFactors = FALSE)
  igraph::graph_from_data_frame(edge_list, directed = FALSE, vertices = vertices)
}

#' @rdname as_igraph
#' @exportS3Method igraph::as.igraph
as.igraph.quenmora <- function(x, ...) as_igraph(x, ...)
