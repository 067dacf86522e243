# A fit object around a given estimate.
fit_around <- function(X, type = "VIA") {
  structure(list(estimate = X, run = list(eps_primal = 1e-12, converged = TRUE, n_iter = 1L),
                 lambda1 = 0.1, lambda2 = 0.1, type = type, p = nrow(X) %/% 2L, scale = 1),
            class = "quenmora")
}

# Draws on a null device and returns what the plot method returns.
drawn <- function(x, ...) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(x, ...)
}

test_that("the graph puts partners level, groups facing, and marks sign, strength and fusion", {
  # p = 3: vertex pairs 1 and 2 equal, 3 not; inside pair (1,2)~(4,5) fused;
  # across pair (1,6)~(3,4) fused; (2,3) in the first group only; the partner
  # edge (2,5), never fused
  X <- diag(c(2, 2, 2, 2, 2, 2.5))
  cells <- rbind(c(1, 2, 0.3), c(4, 5, 0.3), c(1, 6, 0.2), c(3, 4, 0.2), c(2, 3, -0.1),
                 c(2, 5, 0.1))
  X[cells[, 1:2]] <- cells[, 3]
  X[cells[, 2:1]] <- cells[, 3]
  names <- c("x1", "x2", "x3", "y1", "y2", "y3")
  dimnames(X) <- list(names, names)
  out <- drawn(fit_around(X))

  v <- out$vertices
  expect_identical(v$label, names)
  expect_identical(v$y[1:3], v$y[4:6])
  expect_true(all(v$x[1:3] < v$x[4:6]))
  expect_true(all(diff(v$y[1:3]) < 0))  # variable 1 at the top
  expect_identical(v$fused, c(TRUE, TRUE, FALSE, TRUE, TRUE, FALSE))

  e <- out$edges
  key <- paste(e$i, e$j)
  expect_setequal(key, c("1 2", "4 5", "1 6", "3 4", "2 3", "2 5"))
  expect_identical(e$fused, key %in% c("1 2", "4 5", "1 6", "3 4"))
  # the edge 2 -- 5 joins partners: dotted, neither fused nor unfused
  expect_identical(e$lty, ifelse(e$fused, 1L, ifelse(key == "2 5", 3L, 2L)))
  # a positive entry is a negative partial correlation, and the reverse
  expect_identical(e$col, ifelse(key == "2 3", "#2166ac", "#d6604d"))
  strength <- abs(e$partial_cor)
  expect_identical(order(e$lwd), order(strength))
  expect_equal(max(e$lwd) / min(e$lwd), (0.6 + 4.4) / (0.6 + 4.4 * min(strength) / max(strength)))

  # own colours by name or position
  own <- drawn(fit_around(X, type = ""), col = c(negative = "black", positive = "red"))
  expect_false(any(own$vertices$fused) || any(own$edges$fused))
  expect_identical(own$edges$col, ifelse(own$edges$partial_cor > 0, "red", "black"))
  expect_identical(drawn(fit_around(X), col = c("red", "black"))$edges$col, own$edges$col)

  # only the strongest edges, or those above a threshold
  top2 <- drawn(fit_around(X), top = 2)
  expect_identical(nrow(top2$edges), 2L)
  expect_identical(top2$n_edges, 6L)
  expect_setequal(paste(top2$edges$i, top2$edges$j), c("1 2", "4 5"))
  above <- drawn(fit_around(X), threshold = 0.09)
  expect_true(all(abs(above$edges$partial_cor) >= 0.09))
  expect_identical(nrow(above$edges), sum(abs(out$edges$partial_cor) >= 0.09))
  expect_identical(nrow(drawn(fit_around(X), top = 0)$edges), 0L)
})

test_that("plots of real fits and paths draw, restore the graphical state and return", {
  set.seed(3)
  Y <- matrix(rnorm(150 * 8), 150)
  fit <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.05)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  mar <- graphics::par("mar")
  out <- plot(fit, legend = FALSE, cex = 0.8, main = "")
  expect_identical(graphics::par("mar"), mar)
  expect_identical(out$vertices$label, as.character(1:8))
  expect_identical(out$edges[names(paired_edges(fit))], paired_edges(fit))
  # the title gives the weight of the edges, also when the diagonal is unpenalised
  free_diagonal <- quenmora(data = Y, lambda1 = 0.05, lambda2 = 0.05, penalize_diagonal = FALSE)
  expect_match(plot(free_diagonal)$main, "^lambda1 = 0.05, lambda2 = 0.05,")
  # an empty graph
  empty <- plot(quenmora(data = Y, lambda1 = 10))
  expect_identical(nrow(empty$edges), 0L)

  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  expect_identical(plot(path), path)
  expect_identical(plot(path, what = "sparsity"), path)
  expect_identical(plot(quenmora_path(data = Y, lambda1 = 0.1, lambda2 = 0)),
                   quenmora_path(data = Y, lambda1 = 0.1, lambda2 = 0))
  expect_error(plot(path, col = "red"), "`col` must be `NULL` or 2 colours")
})

test_that("bad plot arguments are refused with messages that name them", {
  set.seed(4)
  fit <- quenmora(data = matrix(rnorm(60 * 4), 60), lambda1 = 0.1)
  cases <- list(
    list(list(col = "red"), "`col` must be two colours, for positive and negative partial"),
    list(list(col = c("red", "no such colour")), "`col` must be two colours"),
    list(list(legend = NA), "`legend` must be `TRUE` or `FALSE`"),
    list(list(cex = 0), "`cex` must be a number between 0.01 and 100"),
    list(list(tol = -1), "`tol` must be a non-negative finite number"),
    list(list(top = -1), "`top` must be `NULL` or a whole number of edges"),
    list(list(top = 1.5), "`top` must be `NULL` or a whole number of edges"),
    list(list(threshold = 2), "`threshold` must be a number in [0, 1]"),
    list(list(layout = "circle"), "`...` must be empty (no further arguments are used), not `layout`")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  refused <- function(object, case) {
    error <- tryCatch(do.call(plot, c(list(object), case[[1]])), error = function(e) e)
    expect_s3_class(error, "error")
    expect_match(conditionMessage(error), case[[2]], fixed = TRUE)
  }
  for (case in cases) refused(fit, case)
  path <- quenmora_path(data = matrix(rnorm(60 * 4), 60), n_lambda1 = 2, n_lambda2 = 1)
  path_cases <- list(
    list(list(what = "edges"), "`what` must be one of \"criterion\", \"sparsity\""),
    list(list(type = "l"), "`...` must be empty (no further arguments are used), not `type`")
  )
  for (case in path_cases) refused(path, case)
})
