#' Draw the paired graph of a fit
#'
#' Draws the estimated graph. With the default `layout = "paired"` the two
#' groups face each other: the first group in a column on the left, the
#' second in a column on the right, each variable level with its partner
#' (variable k of the first group opposite variable p + k); edges within a
#' group (inside) are drawn as arcs bulging towards the middle, edges
#' between the groups (across) as straight lines. `layout = "spring"` and
#' `layout = "circle"` place the vertices by the layouts of the igraph
#' package (see the section on layouts), and a matrix of coordinates places
#' them where it says.
#'
#' @section Edges and vertices:
#' The colour of an edge gives the sign of its partial correlation (see
#' [partial_correlations()]) and its width the strength, relative to the
#' strongest edge drawn. Both edges of a fused pair (see [fused_pairs()])
#' are drawn solid, the other edges dashed. The edge between a variable and
#' its own partner (`X[k, p + k]`, often the strongest in paired data) has
#' no partner entry to be fused with: it is drawn solid in a light shade of
#' its colour, beneath the other edges. Dashes have square ends, so the
#' three styles stay apart when thick lines are printed at a high
#' resolution. Vertices of the first group are circles, those of the second
#' squares; the two vertices of a fused vertex pair are filled. Labels are
#' the variable names, or the indices.
#'
#' @section Which edges are drawn:
#' `classes` chooses the kinds of edge: `"inside"` (within a group),
#' `"across"` (between the groups, other than partners) and `"partner"`
#' (the edge `X[k, p + k]` between a variable and its own partner). All
#' three are drawn by default, so that the picture shows the whole
#' estimate. In test-retest and other repeated-measures data the partner
#' edges are usually the strongest and most numerous and say little beyond
#' the design; `classes = c("inside", "across")` leaves them out and shows
#' the network itself.
#'
#' `top` and `threshold` then keep the strongest of the edges of these
#' classes, which keeps large graphs readable. The default title says what
#' is drawn: how many edges of which classes, and which were left out.
#' Labels and vertices shrink with the number of pairs beyond 20, and in
#' the paired and circle layouts also as far as needed to stay apart on a
#' small device (`cex` scales them further).
#'
#' @section Layouts:
#' `"spring"` is the force-directed layout of
#' [igraph::layout_with_fr()] on the edges drawn, weighted from 0.5 to 1 by
#' the absolute partial correlations (relative to the largest), so strongly
#' connected variables lie close together. It starts from random positions
#' drawn from a fixed seed, so a fit always gives the same layout, and the
#' caller's random number state is left as it was. The layout is turned to
#' its principal axes, the longer one across, and each axis is stretched to
#' fill the plot region. `"circle"` is
#' [igraph::layout_in_circle()], ordered and turned so that the first group
#' fills the left half and the second the right half, each variable level
#' with its partner. Both need the igraph package (suggested, not
#' required). A numeric matrix with 2p rows and two columns gives the
#' coordinates of the variables in their paired order (for instance from
#' another layout of [as_igraph()]), on axes of equal scale. These layouts
#' draw every edge straight.
#'
#' The title names how the fit was chosen when it comes from
#' [select_fit()] (by the extended BIC, StARS or cross-validation, with
#' their settings), the input the fit was computed from (Pearson
#' correlations or covariances, normal scores of the nonparanormal
#' transform, bridged Spearman or Kendall correlations, or a covariance
#' matrix given as `S`), the penalty, and which edges are drawn.
#'
#' The figures show the graph selected by the extended BIC for 36 items
#' measured twice on 400 people (`tools/graph-figures.R` in the sources),
#' without the partner edges, in the circle and in the spring layout.
#'
#' ![The circle layout of a test-retest graph without the partner edges](quenmora-graph-circle.png)
#'
#' ![The spring layout of the same graph](quenmora-graph-spring.png)
#'
#' @param x A "quenmora" fit.
#' @param tol Zero tolerance, as in [adjacency()]; `NULL` for the default.
#' @param top `NULL` to draw every edge, or a whole number: draw only the
#'   `top` edges of largest absolute partial correlation.
#' @param threshold Draw only the edges whose absolute partial correlation
#'   is at least this number in \[0, 1\].
#' @param classes The kinds of edge drawn: one or more of `"inside"`,
#'   `"across"` and `"partner"` (see the section on which edges are drawn).
#' @param layout `"paired"` (two facing columns), `"spring"`, `"circle"`
#'   (see the section on layouts), or a numeric matrix of 2p rows and 2
#'   columns of vertex coordinates.
#' @param col Colours of the edges with positive and with negative partial
#'   correlation: a vector of two colours, named `positive` and `negative`
#'   or in that order.
#' @param main Title; `NULL` for a description of the fit and of what is
#'   drawn. The first line is set in bold, any further lines (separated by
#'   `"\n"`) in plain type.
#' @param legend Whether to draw the legend below the graph.
#' @param cex Size of the labels and vertices, relative to the default, between
#'   0.01 and 100.
#' @param ... Not used: any argument here is an error.
#' @return Invisibly, a list with `vertices` (a data frame with `label`, `x`,
#'   `y`, `group` and `fused`), `layout` (the 2p x 2 matrix of the vertex
#'   coordinates, `x` and `y`), `edges` (the rows of [paired_edges()] that
#'   were drawn, with the columns `kind` ("inside", "across" or "partner"),
#'   `col`, `lwd` and `lty` as drawn), `n_edges`, the number of edges of the
#'   graph, `classes`, the kinds of edge drawn, and `main`, the title.
#' @seealso [plot.quenmora_path()] for the path; [as_igraph()] for the
#'   other methods of the igraph package.
#' @examples
#' set.seed(1)
#' Y <- matrix(rnorm(200 * 8), 200, 8,
#'             dimnames = list(NULL, c(paste0("left", 1:4), paste0("right", 1:4))))
#' Y[, 5:8] <- Y[, 5:8] + Y[, 1:4]
#' Y[, c(2, 6)] <- Y[, c(2, 6)] + 0.5 * Y[, c(3, 7)]
#' fit <- quenmora(data = Y, lambda1 = 0.03, lambda2 = 0.03)
#' plot(fit)
#' plot(fit, top = 4)
#' # without the edges between partners
#' plot(fit, classes = c("inside", "across"))
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   plot(fit, layout = "circle")
#'   plot(fit, layout = "spring", classes = c("inside", "across"))
#' }
#' @export
plot.quenmora <- function(x, tol = NULL, top = NULL, threshold = 0,
                          classes = c("inside", "across", "partner"),
                          layout = c("paired", "spring", "circle"),
                          col = c(positive = "#2166ac", negative = "#d6604d"),
                          main = NULL, legend = TRUE, cex = 1, ...) {
  check_fit(x)
  here <- sys.call()
  check_no_dots(list(...), here)
  tol <- zero_tolerance(x, tol)
  if (!is.null(top)) top <- check_count_or_zero(top, "top", here)
  threshold <- check_unit(threshold, "threshold", here)
  classes <- check_edge_kinds(classes, here)
  p <- x$p
  layout <- check_layout(layout, 2L * p, here)
  col <- check_edge_colours(col, here)
  legend <- check_flag(legend, "legend", here)
  if (!is.null(main) && (!is.character(main) || length(main) != 1 || is.na(main)))
    abort_argument("main", "`NULL` or a string", describe(main), here)
  cex <- check_graphical(cex, "cex", here) * min(1, 20 / x$p)^0.6
  labels <- variable_labels(x)

  all_edges <- paired_edges(x, tol)
  all_edges$kind <- edge_kind(all_edges$i, all_edges$j, p)
  candidates <- all_edges[all_edges$kind %in% classes, , drop = FALSE]
  e <- strongest_edges(candidates, top, threshold)
  e <- edge_styles(e, col)
  rownames(e) <- NULL

  coords <- vertex_layout(layout, e, p, here)
  if (is.null(main)) main <- graph_title(x, nrow(e), candidates, all_edges, classes)
  title_lines <- if (nzchar(main)) strsplit(main, "\n", fixed = TRUE)[[1]] else character(0)
  title_lines <- wrapped_title(title_lines)
  old <- graphics::par(mar = c(if (legend) 4.5 else 1, 1, 0.8 + title_height(title_lines), 1),
                       xpd = NA, lend = "butt")
  on.exit(graphics::par(old))
  graphics::plot.new()
  pairs <- fused_pairs(x, tol)
  vertex_pairs <- pairs[pairs$class == "vertex", , drop = FALSE]
  vertices <- data.frame(label = labels, x = coords[, 1], y = coords[, 2],
                         group = rep(c(1L, 2L), each = p), fused = FALSE,
                         stringsAsFactors = FALSE)
  vertices$fused[c(vertex_pairs$row1, vertex_pairs$row2)] <- TRUE

  paired <- identical(layout, "paired")
  if (paired) {
    draw_paired_graph(vertices, e, p, cex)
  } else {
    draw_network(vertices, e, cex, radial = identical(layout, "circle"),
                 equal = !identical(layout, "spring"))
  }
  draw_title_lines(title_lines)
  if (legend) graph_legend(col, cex, partner = "partner" %in% classes)
  invisible(list(vertices = vertices, layout = coords, edges = e, n_edges = nrow(all_edges),
                 classes = classes, main = main))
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

# --- the graph of a fit: edges, layouts, drawing, titles ----------------------

edge_kinds <- c("inside", "across", "partner")

check_edge_kinds <- function(classes, call) {
  if (!is.character(classes) || length(classes) == 0 || anyNA(classes) ||
      !all(classes %in% edge_kinds))
    abort_argument("classes", "one or more of \"inside\", \"across\", \"partner\"",
                   describe(classes), call)
  edge_kinds[edge_kinds %in% classes]
}

# The kind of each edge (i, j), i < j, of a graph of p pairs: "partner" for
# the edge between a variable and its own partner, else "inside" or
# "across" by the groups of its ends.
edge_kind <- function(i, j, p) {
  ifelse(j - i == p & i <= p, "partner", ifelse((i <= p) == (j <= p), "inside", "across"))
}

# "paired", "spring", "circle", or a numeric n x 2 matrix of coordinates
# (returned without names).
check_layout <- function(layout, n, call) {
  choices <- c("paired", "spring", "circle")
  if (identical(layout, choices)) return(choices[1])
  named <- is.character(layout) && length(layout) == 1 && !is.na(layout) && layout %in% choices
  if (named) return(layout)
  if (!is.matrix(layout) || !is_plain_number(layout) || nrow(layout) != n ||
      ncol(layout) != 2 || !all(is.finite(layout)))
    abort_argument("layout", sprintf(paste(
      "one of \"paired\", \"spring\", \"circle\", or a %d x 2 numeric matrix of finite",
      "coordinates"), n), describe(layout), call)
  unname(layout + 0)
}

# The layouts of igraph need the package, which is only suggested.
require_igraph <- function(layout, call, available = requireNamespace("igraph", quietly = TRUE)) {
  if (available) return(invisible())
  stop(structure(class = c("quenmora_error_missing_package", "error", "condition"), list(
    message = sprintf(paste0("`layout = \"%s\"` needs the igraph package: ",
                             "install.packages(\"igraph\"), or use `layout = \"paired\"`."),
                      layout),
    call = call, argument = "layout")))
}

# Colour, width and line type of each edge drawn: the colour by sign, a
# light shade of it for the edges between partners, the width by strength
# relative to the strongest edge drawn, solid for fused pairs and partner
# edges, dashed for the others.
edge_styles <- function(e, col) {
  strength <- abs(e$partial_cor)
  partner <- e$kind == "partner"
  e$col <- unname(ifelse(e$partial_cor >= 0, col[["positive"]], col[["negative"]]))
  e$col[partner] <- lighter(e$col[partner])
  e$lwd <- if (nrow(e) > 0) 0.6 + 4.4 * strength / max(strength, 1e-300) else numeric(0)
  e$lty <- ifelse(e$fused | partner, 1L, 2L)
  e
}

# Colours mixed with white: `amount` of the way to white.
lighter <- function(col, amount = 0.55) {
  if (length(col) == 0) return(character(0))
  rgb <- grDevices::col2rgb(col) / 255
  rgb <- rgb + amount * (1 - rgb)
  grDevices::rgb(rgb[1, ], rgb[2, ], rgb[3, ])
}

# The 2p x 2 vertex coordinates of a layout.
vertex_layout <- function(layout, e, p, call) {
  if (is.matrix(layout)) return(layout)
  if (layout == "paired") return(cbind(rep(c(0, 1), each = p), rep(p:1, 2)))
  require_igraph(layout, call)
  if (layout == "spring") spring_layout(e, p) else circle_layout(p)
}

# The seed of the force-directed layout: a fit always gives the same picture.
spring_seed <- 20240611L

# Fruchterman-Reingold on the edges drawn, weighted by their strength, from
# random starting positions drawn after
# set.seed(spring_seed) (the caller's random number state is put back);
# scaled into [-1, 1] around the centre, keeping its shape.
spring_layout <- function(e, p) {
  g <- igraph::make_empty_graph(2 * p, directed = FALSE)
  g <- igraph::add_edges(g, as.vector(rbind(e$i, e$j)))
  strength <- abs(e$partial_cor)
  # weights from 0.5 to 1: stronger edges pull a little harder, while weak
  # ones still hold their vertices near the rest (weights near zero would let
  # loosely joined parts drift apart and crowd the others together)
  weights <- if (length(strength) > 0) 0.5 + 0.5 * strength / max(strength, 1e-300) else NULL
  xy <- with_seed(spring_seed, igraph::layout_with_fr(g, weights = weights))
  # turned to its principal axes, the longer one across
  xy <- sweep(xy, 2, colMeans(xy))
  axes <- eigen(crossprod(xy), symmetric = TRUE)$vectors
  axes <- sweep(axes, 2, ifelse(colSums(axes) < 0, -1, 1), "*")  # a fixed orientation
  xy <- xy %*% axes
  # each axis scaled to [-1, 1], to fill the plot region
  low <- apply(xy, 2, min)
  high <- apply(xy, 2, max)
  unname(sweep(sweep(xy, 2, (low + high) / 2), 2, pmax((high - low) / 2, 1e-300), "/"))
}

# The circle of igraph with the first group in order on one half and the
# second, reversed, on the other, turned so that the first group fills the
# left half from the top and each variable is level with its partner.
circle_layout <- function(p) {
  g <- igraph::make_empty_graph(2 * p, directed = FALSE)
  xy <- igraph::layout_in_circle(g, order = c(seq_len(p), 2 * p + 1 - seq_len(p)))
  # igraph places the m-th vertex of the order at the angle 2 pi (m - 1) / 2p;
  # the partners are then mirror images about the angle pi - pi / 2p
  turn <- pi / 2 + pi / (2 * p)
  rotation <- matrix(c(cos(turn), sin(turn), -sin(turn), cos(turn)), 2)
  xy <- xy %*% t(rotation)
  # exact mirror images, free of rounding
  xy[p + seq_len(p), ] <- cbind(-xy[seq_len(p), 1], xy[seq_len(p), 2])
  xy
}

# The paired layout: two columns, arcs for the inside edges.
draw_paired_graph <- function(vertices, e, p, cex) {
  # labels and vertices no taller than the rows
  cex <- fitting_cex(cex, graphics::par("pin")[2] / (p - 0.2))
  # room for the labels beside each column, as a fraction of the gap between
  # the columns: a / (1 - 2a) for labels taking a share a of the plot width
  share <- (max(graphics::strwidth(vertices$label, units = "inches", cex = cex)) + 0.25) /
    graphics::par("pin")[1]
  room <- min(share / max(1 - 2 * share, 0.1), 2)
  graphics::plot.window(xlim = c(-room, 1 + room), ylim = c(0.6, p + 0.4))
  for (k in drawing_order(e)) {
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
  draw_vertices(vertices, cex)
  graphics::text(vertices$x, vertices$y, vertices$label, cex = cex,
                 pos = ifelse(vertices$group == 1, 2, 4), offset = 0.8)
}

# Any other layout: straight edges, with room for the labels, on axes of
# equal scale (`equal`) or each filling the plot region. With `radial` (the
# circle) each label points away from the centre, otherwise it stands on
# the side of its vertex away from the nearest others.
draw_network <- function(vertices, e, cex, radial, equal) {
  x <- vertices$x
  y <- vertices$y
  frame <- network_frame(x, y, vertices$label, cex, radial, equal)
  if (radial) {
    # on the circle, labels and vertices no larger than the gaps between
    # neighbours, which grow as the labels shrink
    gap <- min(stats::dist(cbind(x, y)))
    for (k in 1:6) {
      cex <- (cex + fitting_cex(cex, gap * frame$scale[1])) / 2
      frame <- network_frame(x, y, vertices$label, cex, radial, equal)
    }
    cex <- fitting_cex(cex, gap * frame$scale[1])
  }
  scale <- frame$scale
  graphics::plot.window(xlim = range(x) + c(-1, 1) * frame$margin[1] / scale[1],
                        ylim = range(y) + c(-1, 1) * frame$margin[2] / scale[2],
                        asp = if (equal) 1 else NA)
  k <- drawing_order(e)
  graphics::segments(x[e$i[k]], y[e$i[k]], x[e$j[k]], y[e$j[k]], col = e$col[k],
                     lwd = e$lwd[k], lty = e$lty[k])
  draw_vertices(vertices, cex)
  if (!radial) {
    graphics::text(x, y, vertices$label, cex = cex, pos = label_sides(x, y), offset = 0.6)
    return(invisible())
  }
  centre <- c(mean(range(x)), mean(range(y)))
  angle <- atan2(y - centre[2], x - centre[1])
  gap <- 0.12 / scale[1]
  for (k in seq_along(x)) {
    left <- cos(angle[k]) < -1e-8
    graphics::text(x[k] + gap * cos(angle[k]), y[k] + gap * sin(angle[k]), vertices$label[k],
                   cex = cex, adj = c(if (left) 1 else 0, 0.5),
                   srt = (angle[k] + if (left) pi else 0) * 180 / pi)
  }
}

# The side of each vertex for its label (as `pos` of text(): 1 below, 2
# left, 3 above, 4 right): the side facing away from its three nearest
# vertices, where the label is least likely to cover them.
label_sides <- function(x, y) {
  n <- length(x)
  if (n < 2) return(rep(3L, n))
  d <- as.matrix(stats::dist(cbind(x, y)))
  diag(d) <- Inf
  vapply(seq_len(n), function(k) {
    near <- order(d[k, ])[seq_len(min(3, n - 1))]
    away <- c(x[k] - mean(x[near]), y[k] - mean(y[near]))
    if (abs(away[1]) > abs(away[2])) if (away[1] > 0) 4L else 2L else
      if (away[2] >= 0) 3L else 1L
  }, 1L)
}

# The inches per unit across and up of a layout with room for the labels
# (`margin`, in inches, across and up) around the points: the same in both
# directions on axes of equal scale (`equal`).
network_frame <- function(x, y, labels, cex, radial, equal) {
  label_width <- max(graphics::strwidth(labels, units = "inches", cex = cex)) + 0.15
  pin <- graphics::par("pin")
  margin <- if (radial) c(label_width, label_width) else
    c(label_width, 1.5 * graphics::par("csi") * cex) + 0.1
  span <- pmax(c(diff(range(x)), diff(range(y))), 1e-8)
  scale <- pmax((pin - 2 * margin) / span, 0.1 * pin / span)
  list(scale = if (equal) rep(min(scale), 2) else scale, margin = margin)
}

# The margin (in lines) that labels at `cex` need beside an axis.
label_margin <- function(labels, cex) {
  (max(graphics::strwidth(c(labels, ""), units = "inches", cex = cex)) + 0.3) /
    graphics::par("csi")
}

# The y coordinate `lines` margin lines below the plot region, for a legend
# under the axis title.
below_plot <- function(lines) {
  graphics::grconvertY(graphics::grconvertY(graphics::par("usr")[3], "user", "inches") -
                         lines * graphics::par("csi"), "inches", "user")
}

# `cex`, made smaller when needed so that a label or vertex is no taller
# than `spacing` inches.
fitting_cex <- function(cex, spacing) {
  per_cex <- max(1.15 * graphics::strheight("Ag", units = "inches", cex = 1), 0.19)
  max(min(cex, spacing / per_cex), graphics_range[1])
}

# Edges between partners first (they are light and usually strong, and
# would cover the others), then the rest from the weakest to the strongest.
drawing_order <- function(e) order(e$kind != "partner", abs(e$partial_cor))

# Circles for the first group, squares for the second, filled for fused
# vertex pairs.
draw_vertices <- function(vertices, cex) {
  graphics::points(vertices$x, vertices$y, pch = ifelse(vertices$group == 1, 21, 22),
                   cex = 1.8 * cex, bg = ifelse(vertices$fused, "grey25", "white"),
                   col = "grey25", lwd = 1.5)
}

# The lines of a title, each broken at spaces into pieces that fit across
# the device: a list, one vector of pieces per line (the first line is
# measured in bold).
wrapped_title <- function(lines) {
  width <- graphics::par("fin")[1] - 0.2
  lapply(seq_along(lines), function(k) {
    style <- title_style(k)
    fits <- function(text) {
      graphics::strwidth(text, units = "inches", cex = style$cex, font = style$font) <= width
    }
    words <- strsplit(lines[k], " ", fixed = TRUE)[[1]]
    pieces <- character(0)
    current <- character(0)
    for (w in words) {
      if (length(current) > 0 && !fits(paste(c(current, w), collapse = " "))) {
        pieces <- c(pieces, paste(current, collapse = " "))
        current <- character(0)
      }
      current <- c(current, w)
    }
    c(pieces, paste(current, collapse = " "))
  })
}

# Size and spacing (in margin lines) of the lines of a title.
title_style <- function(k) {
  if (k == 1) list(font = 2, cex = 1.15, height = 1.45) else
    list(font = 1, cex = 0.95, height = 1.2)
}

title_height <- function(lines) {
  sum(vapply(seq_along(lines), function(k) title_style(k)$height * length(lines[[k]]), 0))
}

# The title in the top margin, from the top down and centred on the figure
# (after the axes are set up): the pieces of the first line bold, the
# others plain.
draw_title_lines <- function(lines) {
  below <- title_height(lines)
  centre <- graphics::grconvertX(0.5, "nfc", "user")
  for (k in seq_along(lines)) {
    style <- title_style(k)
    for (piece in lines[[k]]) {
      below <- below - style$height
      graphics::mtext(piece, side = 3, line = 0.4 + below, at = centre, font = style$font,
                      cex = style$cex)
    }
  }
}

graph_legend <- function(col, cex, partner) {
  # three columns: the signs, the line styles, the vertices
  entries <- c("positive partial cor.", "negative partial cor.", "",
               "fused pair of edges", "unfused edge",
               if (partner) "edge between partners" else "",
               "first group", "second group", "fused vertex pair (filled)")
  line <- c(TRUE, TRUE, FALSE, TRUE, TRUE, partner, FALSE, FALSE, FALSE)
  draw <- function(legend_cex, plot) {
    graphics::legend(x = mean(graphics::par("usr")[1:2]), y = graphics::par("usr")[3],
                     xjust = 0.5, yjust = 1, ncol = 3, bty = "n", cex = legend_cex,
                     text.width = 1.15 * max(graphics::strwidth(entries, cex = legend_cex)),
                     legend = entries, seg.len = 3, plot = plot,
                     col = c(col[["positive"]], col[["negative"]], NA, "grey25", "grey25",
                             lighter("grey25"), rep("grey25", 3)),
                     lwd = ifelse(line, c(3, 3, NA, 2, 2, 3, NA, NA, NA), NA),
                     lty = ifelse(line, c(1, 1, NA, 1, 2, 1, NA, NA, NA), NA),
                     pch = c(NA, NA, NA, NA, NA, NA, 21, 22, 21),
                     pt.bg = c(NA, NA, NA, NA, NA, NA, "white", "white", "grey25"),
                     pt.cex = 1.5)
  }
  legend_cex <- 0.85 * max(cex, 0.7)
  # smaller when it would not fit across the figure
  width <- draw(legend_cex, FALSE)$rect$w / diff(graphics::par("usr")[1:2]) *
    graphics::par("pin")[1]
  room <- graphics::par("fin")[1] - 0.1
  if (width > room) legend_cex <- legend_cex * room / width
  draw(legend_cex, TRUE)
}

# The default title of the graph: how the fit was chosen and from what
# input, the penalty, and which edges are drawn.
graph_title <- function(x, n_shown, candidates, all_edges, classes) {
  penalty <- sprintf("lambda1 = %s, lambda2 = %.3g, type \"%s\"",
                     lambda1_label(x$lambda1, 2L * x$p, x$held_at_zero), x$lambda2[1], x$type)
  input <- input_label(x)
  selection <- selection_label(x$selection)
  lines <- c(if (!is.null(selection)) paste("Selected by", selection),
             if (!is.null(input)) paste("Input:", input), penalty)
  # the penalty line first for a fit of quenmora(), which names its own
  if (is.null(selection)) lines <- c(penalty, lines[-length(lines)])
  paste(c(lines, drawn_label(n_shown, candidates, all_edges, classes)), collapse = "\n")
}

# What is drawn, when it is not the whole graph: "50 strongest of 120
# inside and across edges; not drawn: 36 partner edges".
drawn_label <- function(n_shown, candidates, all_edges, classes) {
  everything <- length(classes) == length(edge_kinds)
  if (everything && n_shown == nrow(all_edges)) return(NULL)
  which <- if (everything) "edges" else paste(and_list(classes), "edges")
  shown <- if (n_shown < nrow(candidates)) sprintf("%d strongest of %d %s", n_shown,
                                                   nrow(candidates), which) else
    sprintf("%d %s", n_shown, if (n_shown == 1) sub("edges$", "edge", which) else which)
  if (everything) return(shown)
  left_out <- setdiff(edge_kinds, classes)
  counts <- vapply(left_out, function(k) sum(all_edges$kind == k), 0L)
  sprintf("%s; not drawn: %s %s", shown, and_list(sprintf("%d %s", counts, left_out)),
          if (sum(counts) == 1) "edge" else "edges")
}

and_list <- function(words) {
  if (length(words) < 2) return(words)
  paste(paste(words[-length(words)], collapse = ", "), "and", words[length(words)])
}

# The input the fit was computed from, as the fit records it (NULL for an
# object without a record).
input_label <- function(x) {
  prep <- x$preprocessing
  if (is.null(prep$cor)) return(NULL)
  if (prep$cor != "pearson") return(switch(prep$cor, npn = "normal scores (npn)",
                                           spearman = "Spearman correlations (bridged)",
                                           kendall = "Kendall correlations (bridged)",
                                           polychoric = "polychoric correlations",
                                           prep$cor))
  if (!is.null(x$call$S)) return("the covariance matrix given as S")
  switch(if (is.null(prep$standardize)) "none" else prep$standardize,
         variable = "Pearson correlations",
         pair = "Pearson covariances, standardised per pair",
         "Pearson covariances")
}

# How a fit of select_fit() was chosen (NULL for other fits).
selection_label <- function(selection) {
  if (is.null(selection$method)) return(NULL)
  switch(selection$method,
    ebic = sprintf("eBIC (gamma = %g)", selection$gamma),
    stars = sprintf("StARS (%d subsamples, threshold %g)", selection$n_subsamples,
                    selection$threshold),
    cv = sprintf("%d-fold CV%s", selection$folds,
                 if (isTRUE(selection$one_se)) " (one-SE rule)" else ""),
    selection$method)
}
