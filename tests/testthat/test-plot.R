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

test_that("the graph puts partners level, groups facing, and marks fused pairs", {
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
  expect_true(all(e$lwd[e$fused] > e$lwd[!e$fused][1]))
  expect_identical(e$col, ifelse(e$class == "inside", "#1f78b4", "#e6550d"))

  # without fusion nothing is marked; own colours by name or position
  none <- drawn(fit_around(X, type = ""), col = c(across = "black", inside = "red"))
  expect_false(any(none$vertices$fused) || any(none$edges$fused))
  expect_identical(none$edges$col, ifelse(none$edges$class == "inside", "red", "black"))
  expect_identical(drawn(fit_around(X), col = c("red", "black"))$edges$col, none$edges$col)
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
  expect_identical(out$edges[names(edges(fit))], edges(fit))
  # an empty graph
  empty <- plot(quenmora(data = Y, lambda1 = 10))
  expect_identical(nrow(empty$edges), 0L)

  path <- quenmora_path(data = Y, n_lambda1 = 3, n_lambda2 = 2)
  expect_identical(plot(path), path)
  expect_identical(plot(quenmora_path(data = Y, lambda1 = 0.1, lambda2 = 0)),
                   quenmora_path(data = Y, lambda1 = 0.1, lambda2 = 0))
  expect_error(plot(path, col = "red"), "`col` must be `NULL` or 2 colours")
})

test_that("bad plot arguments are refused with messages that name them", {
  set.seed(4)
  fit <- quenmora(data = matrix(rnorm(60 * 4), 60), lambda1 = 0.1)
  cases <- list(
    list(list(col = "red"), "`col` must be two colours, for the inside and across edges"),
    list(list(col = c("red", "no such colour")), "`col` must be two colours"),
    list(list(legend = NA), "`legend` must be `TRUE` or `FALSE`"),
    list(list(cex = 0), "`cex` must be a positive finite number"),
    list(list(tol = -1), "`tol` must be a non-negative finite number")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in cases)
    expect_error(do.call(plot, c(list(fit), case[[1]])), case[[2]], fixed = TRUE)
})
