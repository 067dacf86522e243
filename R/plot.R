#' Draw the paired graph of a fit
#'
#' Draws the estimated graph with the two groups facing each other: the
#' first group in a column on the left, the second in a column on the right,
#' each variable level with its partner (variable k of the first group
#' opposite variable p + k). Edges within a group (inside) are drawn as arcs
#' bulging towards the middle, edges between the groups (across) as straight
#' lines. The colour of an edge gives the sign of its partial correlation
#' (see [partial_correlations()]) and its width the strength, relative to
#' the strongest edge drawn. Both edges of a fused pair (see [fused_pairs()])
#' are drawn solid, other edges dashed, except the edge between a variable
#' and its own partner (`X[k, p + k]`, often the strongest in paired data),
#' which has no partner entry to be fused with and is drawn dotted; the two
#' vertices of a fused vertex pair are filled. Labels are the variable names, or the indices.
#'
#' Large graphs stay readable with `top` or `threshold`, which draw only the
#' strongest edges; the title then says how many edges are shown. Labels and
#' vertices shrink with the number of pairs beyond 20 (`cex` scales them
#' further).
#'
#' @param x A "quenmora" fit.
#' @param tol Zero tolerance, as in [adjacency()]; `NULL` for the default.
#' @param top `NULL` to draw every edge, or a whole number: draw only the
#'   `top` edges of largest absolute partial correlation.
#' @param threshold Draw only the edges whose absolute partial correlation
#'   is at least this number in \[0, 1\].
#' @param col Colours of the edges with positive and with negative partial
#'   correlation: a vector of two colours, named `positive` and `negative`
#'   or in that order.
#' @param main Title; `NULL` for a description of the fit.
#' @param legend Whether to draw the legend below the graph.
#' @param cex Size of the labels and vertices, relative to the default, between
#'   0.01 and 100.
#' @param ... Not used: any argument here is an error.
#' @return Invisibly, a list with `vertices` (a data frame with `label`, `x`,
#'   `y`, `group` and `fused`), `edges` (the rows of [paired_edges()] that
#'   were drawn, with the columns `col`, `lwd` and `lty` as drawn) and
#'   `n_edges`, the number of edges of the graph, and `main`, the title.
#' @seealso [plot.quenmora_path()] for the path; [as_igraph()] for the
#'   layouts of the igraph package.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(200 * 8), 200, 8,
#'             dimnames = list(NULL, c(paste0("left", 1:4), paste0("right", 1:4))))
#' Y[, 5:8] <- Y[, 5:8] + Y[, 1:4]
#' fit <- quenmora(data = Y, lambda1 = 0.03, lambda2 = 0.03)
#' plot(fit)
#' plot(fit, top = 4)
#' @export
plot.quenmora <- function(x, tol = NULL, top = NULL, threshold = 0,
                          col = c(positive = "#2166ac", negative = "#d6604d"),
                          main = NULL, legend = TRUE, cex = 1, ...) {
  check_fit(x)
  here <- sys.call()
  check_no_dots(list(...), here)
  tol <- zero_tolerance(x, tol)
  if (!is.null(top)) top <- check_count_or_zero(top, "top", here)
  threshold <- check_unit(threshold, "threshold", here)
  col <- check_edge_colours(col, here)
  legend <- check_flag(legend, "legend", here)
  cex <- check_graphical(cex, "cex", here) * min(1, 20 / x$p)^0.6
  p <- x$p
  labels <- variable_labels(x)

  vertices <- data.frame(label = labels, x = rep(c(0, 1), each = p), y = rep(p:1, 2),
                         group = rep(c(1L, 2L), each = p), fused = FALSE,
                         stringsAsFactors = FALSE)
  pairs <- fused_pairs(x, tol)
  vertex_pairs <- pairs[pairs$class == "vertex", , drop = FALSE]
  vertices$fused[c(vertex_pairs$row1, vertex_pairs$row2)] <- TRUE

  all_edges <- paired_edges(x, tol)
  e <- strongest_edges(all_edges, top, threshold)
  strength <- abs(e$partial_cor)
  e$col <- unname(ifelse(e$partial_cor >= 0, col[["positive"]], col[["negative"]]))
  e$lwd <- if (nrow(e) > 0) 0.6 + 4.4 * strength / max(strength, 1e-300) else numeric(0)
  # the edge between partners has no partner entry to fuse with: dotted
  e$lty <- ifelse(e$fused, 1L, ifelse(e$j - e$i == p & e$class == "across", 3L, 2L))
  rownames(e) <- NULL

  if (is.null(main)) {
    main <- sprintf("lambda1 = %s, lambda2 = %.3g, type \"%s\"",
                    lambda1_label(x$lambda1, 2L * x$p, x$held_at_zero), x$lambda2[1], x$type)
    if (nrow(e) < nrow(all_edges))
      main <- sprintf("%s\n%d strongest of %d edges", main, nrow(e), nrow(all_edges))
  }
  title_lines <- if (nzchar(main)) length(strsplit(main, "\n", fixed = TRUE)[[1]]) else 0
  old <- graphics::par(mar = c(if (legend) 5 else 1, 1, 1 + 1.6 * title_lines, 1), xpd = NA)
  on.exit(graphics::par(old))
  graphics::plot.new()
  # room for the labels beside each column, as a fraction of the gap between
  # the columns: a / (1 - 2a) for labels taking a share a of the plot width
  share <- (max(graphics::strwidth(labels, units = "inches", cex = cex)) + 0.25) /
    graphics::par("pin")[1]
  room <- min(share / max(1 - 2 * share, 0.1), 2)
  graphics::plot.window(xlim = c(-room, 1 + room), ylim = c(0.6, p + 0.4))
  graphics::title(main = main)
  for (k in order(abs(e$partial_cor))) {  # the strongest edges on top
    from <- vertices[e$i[k], ]
    to <- vertices[e$j[k], ]
    if (from$group == to$group) {
      draw_arc(from$x, from$y, to$y, direction = if (from$group == 1) 1 else -1,
               span = p, col = e$col[k], lwd = e$lwd[k], lty = e$lty[k])
    } else {
      graphics::segments(from$x, from$y, to$x, to$y, col = e$col[k], lwd = e$lwd[k],
                         lty = e$lty[k])
    }
  }
  graphics::points(vertices$x, vertices$y, pch = 21, cex = 1.8 * cex,
                   bg = ifelse(vertices$fused, "grey25", "white"), col = "grey25", lwd = 1.5)
  graphics::text(vertices$x, vertices$y, vertices$label, cex = cex,
                 pos = ifelse(vertices$group == 1, 2, 4), offset = 0.8)
  if (legend) {
    legend_cex <- 0.85 * max(cex, 0.7)
    entries <- c("positive partial cor.", "negative partial cor.", "fused pair of edges",
                 "unfused edge", "edge between partners", "fused vertex pair",
                 "unfused vertex")
    graphics::legend(x = 0.5, y = graphics::par("usr")[3], xjust = 0.5, yjust = 1,
                     ncol = 3, bty = "n", cex = legend_cex,
                     text.width = 1.15 * max(graphics::strwidth(entries, cex = legend_cex)),
                     legend = entries,
                     col = c(col[["positive"]], col[["negative"]], rep("grey25", 5)),
                     lwd = c(3, 3, 2, 2, 2, NA, NA), lty = c(1, 1, 1, 2, 3, NA, NA),
                     pch = c(NA, NA, NA, NA, NA, 21, 21),
                     pt.bg = c(NA, NA, NA, NA, NA, "grey25", "white"), pt.cex = 1.5)
  }
  invisible(list(vertices = vertices, edges = e, n_edges = nrow(all_edges), main = main))
}

# The lasso weight of the edges for a title: the off-diagonal weight when it
# is the same everywhere (a diagonal left unpenalised does not count), its
# range otherwise.
# Entries a refit holds at zero (`held`, a logical matrix) are left out of
# the range and named instead.
lambda1_label <- function(lambda1, n, held = NULL) {
  if (length(lambda1) == 1) return(sprintf("%.3g", lambda1))
  W <- weight_matrix(lambda1, n)
  free <- upper.tri(W)
  if (!is.null(held)) free <- free & !held
  off <- range(W[free])
  label <- if (off[2] - off[1] <= 1e-12 * off[2]) sprintf("%.3g", off[1]) else
    sprintf("%.3g to %.3g", off[1], off[2])
  if (is.null(held)) label else sprintf("%s, unreproduced edges held at zero", label)
}

#' Plot a regularisation path
#'
#' `what = "criterion"` draws the extended BIC of a [quenmora_path()] against
#' `lambda1` (on the log scale), one line per value of `lambda2`, and marks
#' the selected fit. `what = "sparsity"` draws the number of edges against
#' `lambda1` in the same way, with the share of all possible edges on the
#' right axis, and marks the selected fit.
#'
#' @param x A "quenmora_path" object.
#' @param what `"criterion"` or `"sparsity"`.
#' @param col Colours of the lines, one per `lambda2`; `NULL` for a default
#'   palette.
#' @param main Title; `NULL` for a title naming what is drawn.
#' @param ... Not used: any argument here is an error.
#' @return `x`, invisibly.
#' @seealso [plot.quenmora()] to draw the graph of the selected fit:
#'   `plot(select_fit(path))`; [as.data.frame.quenmora_path()] for the
#'   numbers drawn.
#' @examples
#' set.seed(1)
#' path <- quenmora_path(data = matrix(rnorm(150 * 8), 150), n_lambda1 = 6, n_lambda2 = 3)
#' plot(path)
#' plot(path, what = "sparsity")
#' @export
plot.quenmora_path <- function(x, what = c("criterion", "sparsity"), col = NULL, main = NULL,
                               ...) {
  check_path(x, "x")
  here <- sys.call()
  check_no_dots(list(...), here)
  what <- check_choice(what, c("criterion", "sparsity"), "what", here)
  g <- x$grid
  l1 <- x$lambda1
  l2 <- x$lambda2
  if (is.null(col)) col <- grDevices::hcl.colors(max(length(l2), 2), "Dark 3")[seq_along(l2)]
  if (length(col) != length(l2) || !all(vapply(col, is_colour, logical(1))))
    abort_argument("col", sprintf("`NULL` or %d colours (one per lambda2)", length(l2)),
                   describe(col), here)
  if (is.null(main))
    main <- if (what == "criterion") "Extended BIC over the path" else "Edges over the path"
  column <- if (what == "criterion") "ebic" else "edges"
  values <- matrix(g[[column]][order(match(g$lambda2, l2), match(g$lambda1, l1))],
                   nrow = length(l1))
  ylab <- if (what == "criterion") sprintf("eBIC (gamma = %g)", x$gamma) else "edges"
  # room above the curves for the legend
  finite <- values[is.finite(values)]
  ylim <- if (length(finite) > 0) range(finite) else c(0, 1)
  if (what == "sparsity") ylim[1] <- 0
  ylim[2] <- ylim[2] + 0.3 * max(diff(ylim), abs(ylim[2]) * 1e-3, 1e-8)
  old <- graphics::par(mar = c(5.1, 4.1, 4.1, if (what == "sparsity") 4.1 else 2.1))
  on.exit(graphics::par(old))
  graphics::matplot(l1, values, type = "b", log = if (all(l1 > 0)) "x" else "",
                    lty = 1, pch = 19, cex = 0.7, col = col, main = main, ylim = ylim,
                    xlab = "lambda1", ylab = ylab)
  if (what == "sparsity") {
    possible <- x$p * (2 * x$p - 1)
    ticks <- pretty(c(0, ylim[2] / possible))
    ticks <- ticks[ticks * possible <= ylim[2]]
    graphics::axis(4, at = ticks * possible, labels = format(ticks))
    graphics::mtext("share of possible edges", side = 4, line = 2.6)
  }
  s <- g[x$selected, ]
  graphics::points(s$lambda1, s[[column]], pch = 1, cex = 2.6, lwd = 2)
  entries <- c(sprintf("lambda2 = %.3g", l2), "selected")
  # as many columns (up to 3) as fit across the plot
  width <- 1.15 * max(graphics::strwidth(entries, cex = 0.85))
  column <- width + 4 * graphics::strwidth("M", cex = 0.85)
  columns <- max(1, min(length(entries), 3,
                        floor(diff(graphics::par("usr")[1:2]) / column)))
  graphics::legend("top", bty = "n", cex = 0.85, ncol = columns, text.width = width,
                   lty = c(rep(1, length(l2)), NA), pch = c(rep(19, length(l2)), 1),
                   pt.cex = c(rep(0.7, length(l2)), 2), col = c(col, "black"),
                   legend = entries)
  invisible(x)
}

# --- helpers -----------------------------------------------------------------

# The edges to draw: those with |partial correlation| >= threshold, and of
# these the `top` strongest (ties broken by position).
strongest_edges <- function(e, top, threshold) {
  strength <- abs(e$partial_cor)
  e <- e[strength >= threshold, , drop = FALSE]
  if (!is.null(top) && nrow(e) > top) {
    keep <- order(-abs(e$partial_cor), e$i, e$j)[seq_len(top)]
    e <- e[sort(keep), , drop = FALSE]
  }
  e
}

# An arc from (x0, y1) to (x0, y2), half an ellipse bulging in `direction`
# (+1 to the right), wider for vertices further apart.
draw_arc <- function(x0, y1, y2, direction, span, col, lwd, lty) {
  t <- seq(0, pi, length.out = 40)
  width <- 0.05 + 0.3 * abs(y2 - y1) / max(span - 1, 1)
  graphics::lines(x0 + direction * width * sin(t), (y1 + y2) / 2 + (y1 - y2) / 2 * cos(t),
                  col = col, lwd = lwd, lty = lty)
}

check_edge_colours <- function(col, call) {
  ok <- is.character(col) && length(col) == 2 && !anyNA(col) &&
    all(vapply(col, is_colour, logical(1)))
  if (!ok)
    abort_argument("col", "two colours, for positive and negative partial correlations",
                   describe(col), call)
  if (is.null(names(col)) || !setequal(names(col), c("positive", "negative")))
    names(col) <- c("positive", "negative")
  col
}

check_count_or_zero <- function(x, arg, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x < 0 || x != floor(x))
    abort_argument(arg, "`NULL` or a whole number of edges", describe(x), call)
  as.integer(x)
}


is_colour <- function(x) {
  !inherits(tryCatch(grDevices::col2rgb(x), error = function(e) e), "error")
}
