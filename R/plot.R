#' Draw the paired graph of a fit
#'
#' Draws the estimated graph with the two groups facing each other: the
#' first group in a column on the left, the second in a column on the right,
#' each variable level with its partner (variable k of the first group
#' opposite variable p + k). Edges within a group (inside) are drawn as arcs
#' bulging towards the middle, edges between the groups (across) as straight
#' lines, in two colours. Both edges of a fused pair (see [fused_pairs()])
#' are drawn thick, other edges thin, and the two vertices of a fused vertex
#' pair are filled. Labels are the dimnames of the estimate, or the indices.
#'
#' @param x A "quenmora" fit.
#' @param tol Zero tolerance, as in [adjacency()].
#' @param col Colours of the inside and across edges: a vector of two
#'   colours, named `inside` and `across` or in that order.
#' @param main Title; `NULL` for a description of the fit.
#' @param legend Whether to draw the legend below the graph.
#' @param cex Size of the labels and vertices, relative to the default.
#' @param ... Not used.
#' @return Invisibly, a list with `vertices` (a data frame with `label`, `x`,
#'   `y`, `group` and `fused`) and `edges` (the data frame of [edges()] with
#'   the columns `fused`, `col` and `lwd` as drawn).
#' @seealso [plot.quenmora_path()] for the criterion over a path.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(200 * 8), 200, 8,
#'             dimnames = list(NULL, c(paste0("left", 1:4), paste0("right", 1:4))))
#' fit <- quenmora(data = Y, lambda1 = 0.03, lambda2 = 0.03)
#' plot(fit)
#' @export
plot.quenmora <- function(x, tol = NULL, col = c(inside = "#1f78b4", across = "#e6550d"),
                          main = NULL, legend = TRUE, cex = 1, ...) {
  check_fit(x)
  here <- sys.call()
  tol <- zero_tolerance(x, tol)
  col <- check_edge_colours(col, here)
  legend <- check_flag(legend, "legend", here)
  cex <- check_positive(cex, "cex", here)
  p <- x$p
  labels <- variable_labels(x)

  vertices <- data.frame(label = labels, x = rep(c(0, 1), each = p), y = rep(p:1, 2),
                         group = rep(c(1L, 2L), each = p), fused = FALSE,
                         stringsAsFactors = FALSE)
  pairs <- fused_pairs(x, tol)
  vertex_pairs <- pairs[pairs$class == "vertex", , drop = FALSE]
  vertices$fused[c(vertex_pairs$row1, vertex_pairs$row2)] <- TRUE
  edge_pairs <- pairs[pairs$class != "vertex", , drop = FALSE]
  fused_cells <- rbind(cbind(edge_pairs$row1, edge_pairs$col1),
                       cbind(edge_pairs$row2, edge_pairs$col2))

  e <- edges(x, tol)
  e$fused <- paste(e$i, e$j) %in%
    paste(pmin(fused_cells[, 1], fused_cells[, 2]), pmax(fused_cells[, 1], fused_cells[, 2]))
  e$col <- unname(col[e$class])
  e$lwd <- ifelse(e$fused, 3, 1.2)

  if (is.null(main))
    main <- sprintf("lambda1 = %.3g, lambda2 = %.3g, type \"%s\"",
                    x$lambda1[1], x$lambda2[1], x$type)
  old <- graphics::par(mar = c(if (legend) 5 else 1, 1, if (nzchar(main)) 3 else 1, 1),
                       xpd = NA)
  on.exit(graphics::par(old))
  graphics::plot.new()
  # room for the labels beside each column, as a fraction of the gap between
  # the columns: a / (1 - 2a) for labels taking a share a of the plot width
  share <- (max(graphics::strwidth(labels, units = "inches", cex = cex)) + 0.25) /
    graphics::par("pin")[1]
  room <- min(share / max(1 - 2 * share, 0.1), 2)
  graphics::plot.window(xlim = c(-room, 1 + room), ylim = c(0.6, p + 0.4))
  graphics::title(main = main)
  for (k in seq_len(nrow(e))) {
    from <- vertices[e$i[k], ]
    to <- vertices[e$j[k], ]
    if (from$group == to$group) {
      draw_arc(from$x, from$y, to$y, direction = if (from$group == 1) 1 else -1,
               span = p, col = e$col[k], lwd = e$lwd[k])
    } else {
      graphics::segments(from$x, from$y, to$x, to$y, col = e$col[k], lwd = e$lwd[k])
    }
  }
  graphics::points(vertices$x, vertices$y, pch = 21, cex = 1.8 * cex,
                   bg = ifelse(vertices$fused, "grey25", "white"), col = "grey25", lwd = 1.5)
  graphics::text(vertices$x, vertices$y, vertices$label, cex = cex,
                 pos = ifelse(vertices$group == 1, 2, 4), offset = 0.8)
  if (legend) {
    graphics::legend(x = 0.5, y = graphics::par("usr")[3], xjust = 0.5, yjust = 1,
                     ncol = 3, bty = "n", cex = 0.85 * cex,
                     legend = c("inside edge", "across edge", "fused pair of edges",
                                "other edge", "fused vertex pair", "unfused vertex"),
                     col = c(col[["inside"]], col[["across"]], "grey25", "grey25", "grey25",
                             "grey25"),
                     lwd = c(2, 2, 3, 1.2, NA, NA), pch = c(NA, NA, NA, NA, 21, 21),
                     pt.bg = c(NA, NA, NA, NA, "grey25", "white"), pt.cex = 1.5)
  }
  invisible(list(vertices = vertices, edges = e))
}

#' Plot the criterion over a regularisation path
#'
#' Draws the extended BIC of a [quenmora_path()] against `lambda1` (on the
#' log scale), one line per value of `lambda2`, and marks the selected fit.
#'
#' @param x A "quenmora_path" object.
#' @param col Colours of the lines, one per `lambda2`; `NULL` for a default
#'   palette.
#' @param main Title.
#' @param ... Further graphical parameters for [graphics::matplot()].
#' @return `x`, invisibly.
#' @seealso [plot.quenmora()] to draw the graph of the selected fit:
#'   `plot(select_fit(path))`.
#' @examples
#' set.seed(1)
#' path <- quenmora_path(data = matrix(rnorm(150 * 8), 150), n_lambda1 = 6, n_lambda2 = 3)
#' plot(path)
#' @export
plot.quenmora_path <- function(x, col = NULL, main = "Extended BIC over the path", ...) {
  check_path(x)
  g <- x$grid
  l1 <- x$lambda1
  l2 <- x$lambda2
  criterion <- matrix(g$ebic[order(match(g$lambda2, l2), match(g$lambda1, l1))],
                      nrow = length(l1))
  if (is.null(col)) col <- grDevices::hcl.colors(max(length(l2), 2), "Dark 3")[seq_along(l2)]
  if (length(col) != length(l2))
    abort_argument("col", sprintf("`NULL` or %d colours (one per lambda2)", length(l2)),
                   describe(col), sys.call())
  # room above the curves for the legend
  finite <- criterion[is.finite(criterion)]
  ylim <- range(finite)
  ylim[2] <- ylim[2] + 0.3 * max(diff(ylim), abs(ylim[2]) * 1e-3, 1e-8)
  graphics::matplot(l1, criterion, type = "b", log = if (all(l1 > 0)) "x" else "",
                    lty = 1, pch = 19, cex = 0.7, col = col, main = main, ylim = ylim,
                    xlab = "lambda1", ylab = sprintf("eBIC (gamma = %g)", x$gamma), ...)
  s <- g[x$selected, ]
  graphics::points(s$lambda1, s$ebic, pch = 1, cex = 2.6, lwd = 2)
  graphics::legend("top", bty = "n", cex = 0.85, ncol = min(length(l2) + 1, 3),
                   lty = c(rep(1, length(l2)), NA), pch = c(rep(19, length(l2)), 1),
                   pt.cex = c(rep(0.7, length(l2)), 2), col = c(col, "black"),
                   legend = c(sprintf("lambda2 = %.3g", l2), "selected"))
  invisible(x)
}

# --- helpers -----------------------------------------------------------------

# An arc from (x0, y1) to (x0, y2), half an ellipse bulging in `direction`
# (+1 to the right), wider for vertices further apart.
draw_arc <- function(x0, y1, y2, direction, span, col, lwd) {
  t <- seq(0, pi, length.out = 40)
  width <- 0.05 + 0.3 * abs(y2 - y1) / max(span - 1, 1)
  graphics::lines(x0 + direction * width * sin(t), (y1 + y2) / 2 + (y1 - y2) / 2 * cos(t),
                  col = col, lwd = lwd)
}

check_edge_colours <- function(col, call) {
  ok <- is.character(col) && length(col) == 2 && !anyNA(col) &&
    all(vapply(col, is_colour, logical(1)))
  if (!ok)
    abort_argument("col", "two colours, for the inside and across edges", describe(col), call)
  if (is.null(names(col)) || !setequal(names(col), c("inside", "across")))
    names(col) <- c("inside", "across")
  col
}

is_colour <- function(x) {
  !inherits(tryCatch(grDevices::col2rgb(x), error = function(e) e), "error")
}
