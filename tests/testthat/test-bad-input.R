# Every input a caller can hand over, good or bad, ends in a clear R error or
# in a result: never in a crash. The cases run in a child R process, so that a
# crash fails its own case instead of ending the suite.
#
# A case is a call (evaluated in the child after `fixtures`) and what must
# come of it: `error`, a text the error message contains; or `check`, an
# expression on `value` that must be TRUE. `warning` lists the warnings
# expected (none by default; the child records every warning).

fixtures <- quote({
  paired <- function(m) .Call("_quenmora_mat2vec", m, PACKAGE = "quenmora")
  half <- function(m) .Call("_quenmora_half_vec", m, PACKAGE = "quenmora")

  # The estimation routine on a 4 x 4 problem, any argument replaced.
  S4x4 <- diag(4) + 0.2
  routine <- function(...) {
    args <- list(S = S4x4, X = matrix(0, 4, 4), lambda1 = 0.1, lambda2 = 0.1, rho1 = 1,
                 rho2 = 1, adapt_rho1 = TRUE, adapt_rho2 = TRUE, max_iter = 200L,
                 eps_abs = 1e-7, eps_rel = 1e-7, type = "VIA", n_diff = 4L)
    given <- list(...)
    args[names(given)] <- given
    if ("drop" %in% names(given)) args <- args[setdiff(names(args), c("drop", given$drop))]
    do.call(.Call, c(list("_quenmora_admm_quenmora_internal"), unname(args),
                     PACKAGE = "quenmora"))
  }
  fit <- function(...) {
    args <- list(S = S4x4, lambda1 = 0.1)
    given <- list(...)
    args[names(given)] <- given
    if ("data" %in% names(given) && is.null(given$S)) args$S <- NULL
    do.call(quenmora::quenmora, args)
  }
  # A result of the routine for the 4 x 4 problem.
  is_run <- function(value, finite = TRUE) {
    is.list(value) && identical(dim(value$X), c(4L, 4L)) &&
      (!finite || all(is.finite(value$X)))
  }
  ran <- function(value, n_iter) is_run(value) && value$n_iter == n_iter

  # `values` carrying the dim attribute `dim` exactly as given: unserialize()
  # restores attributes without the checks of `dim<-`. A compact sequence
  # such as 1:16 stays an ALTREP object.
  serial_lines <- function(x) strsplit(rawToChar(serialize(x, NULL, ascii = TRUE)), "\n")[[1]]
  with_dim <- function(values, dim) {
    lines <- serial_lines(values)
    if (lines[7] == "238") {
      # ALTREP: its attribute list (NULL, the last line) is written last.
      lines <- c(lines[-length(lines)], serial_lines(pairlist(dim = dim))[-(1:6)])
    } else {
      lines <- serial_lines(structure(values, qdm = dim))
      lines[lines == "qdm"] <- "dim"
    }
    unserialize(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")))
  }

  setClass("quenmoraProbe", representation(x = "numeric"))
  r_types <- list(
    "NULL" = NULL, character = "a", list = list(1), "data frame" = data.frame(a = 1:2, b = 1:2),
    complex = 1 + 2i, raw = as.raw(1), "function" = function(x) x, environment = new.env(),
    S4 = new("quenmoraProbe", x = 1), factor = factor(c("a", "b"))
  )
})

case <- function(call, error = NULL, check = NULL, warning = character()) {
  list(call = substitute(call), error = error, check = substitute(check), warning = warning)
}

# The call fun(<arg> = <value>), value an expression.
call_with <- function(fun, arg, value) as.call(c(as.name(fun), setNames(list(value), arg)))

# Runs the cases; returns one outcome per case: list(error, check, warnings),
# or list(crashed = TRUE) for a case that ended or stalled its process; a
# child that ends with a non-zero status after all its cases is reported too.
# `make memcheck` sets QUENMORA_TEST_CHILD_VALGRIND to a valgrind command, so
# that the child runs under valgrind as well.
run_in_child <- function(cases) {
  valgrind <- Sys.getenv("QUENMORA_TEST_CHILD_VALGRIND")
  timeout <- if (nzchar(valgrind)) 3600 else 300
  dir <- tempfile("bad-input-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  saveRDS(list(fixtures = fixtures, cases = cases), file.path(dir, "cases.rds"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    ".libPaths(strsplit(args[1], '\\n', fixed = TRUE)[[1]])",
    "suppressPackageStartupMessages(library(quenmora))",
    "input <- readRDS(args[2])",
    "env <- new.env()",
    "eval(input$fixtures, env)",
    "for (i in as.integer(strsplit(args[4], ',')[[1]])) {",
    "  warnings <- character()",
    "  outcome <- tryCatch(withCallingHandlers(",
    "    list(value = eval(input$cases[[i]]$call, env)),",
    "    warning = function(w) {",
    "      warnings <<- c(warnings, conditionMessage(w))",
    "      invokeRestart('muffleWarning')",
    "    }), error = function(e) list(error = conditionMessage(e)))",
    "  check <- input$cases[[i]]$check",
    "  if (is.null(outcome$error) && !is.null(check))",
    "    outcome$check <- tryCatch(isTRUE(eval(check, list(value = outcome$value), env)),",
    "                              error = function(e) FALSE)",
    "  outcome$value <- NULL",
    "  outcome$warnings <- warnings",
    "  saveRDS(outcome, file.path(args[3], paste0(i, '.rds')))",
    "}"
  ), script)
  outcomes <- vector("list", length(cases))
  todo <- seq_along(cases)
  while (length(todo) > 0) {
    args <- c(shQuote(paste(.libPaths(), collapse = "\n")), shQuote(file.path(dir, "cases.rds")),
              shQuote(dir), paste(todo, collapse = ","))
    status <- if (nzchar(valgrind)) {
      system2(file.path(R.home("bin"), "R"),
              c("-d", shQuote(valgrind), "--vanilla", "--quiet", "-f", shQuote(script),
                "--args", args),
              stdout = FALSE, stderr = FALSE, timeout = timeout, env = "R_TESTS=")
    } else {
      system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script), args),
              stdout = FALSE, stderr = FALSE, timeout = timeout, env = "R_TESTS=")
    }
    for (i in todo) {
      file <- file.path(dir, paste0(i, ".rds"))
      if (file.exists(file)) outcomes[[i]] <- readRDS(file)
    }
    done <- !vapply(outcomes[todo], is.null, logical(1))
    if (all(done)) {
      expect(identical(as.integer(status), 0L),
             sprintf("the child R process ended with status %s after its cases", status))
      break
    }
    # The first case without an outcome ended the child: record it, go on.
    first <- todo[which(!done)[1]]
    outcomes[[first]] <- list(crashed = TRUE)
    todo <- todo[todo > first]
  }
  outcomes
}

# One expectation per case, whose failure message says what happened.
expect_outcomes <- function(cases) {
  outcomes <- run_in_child(cases)
  for (i in seq_along(cases)) {
    expected <- cases[[i]]
    got <- outcomes[[i]]
    label <- paste(deparse(expected$call, width.cutoff = 500L), collapse = " ")
    problem <- if (isTRUE(got$crashed)) {
      "crashed or stalled its R process"
    } else if (!is.null(expected$error) && is.null(got$error)) {
      sprintf("gave a value instead of the error \"%s\"", expected$error)
    } else if (!is.null(expected$error) && !grepl(expected$error, got$error, fixed = TRUE)) {
      sprintf("gave the error \"%s\" instead of \"%s\"", got$error, expected$error)
    } else if (is.null(expected$error) && !is.null(got$error)) {
      sprintf("gave the error \"%s\"", got$error)
    } else if (!is.null(expected$check) && !isTRUE(got$check)) {
      sprintf("gave a value for which %s is not TRUE", deparse(expected$check))
    } else if (!identical(got$warnings, expected$warning)) {
      sprintf("warned \"%s\" instead of \"%s\"", paste(got$warnings, collapse = "; "),
              paste(expected$warning, collapse = "; "))
    }
    expect(is.null(problem), paste(label, problem))
  }
}

# --- every R type for every argument -----------------------------------------

# What each routine argument is converted to, and what Rcpp says when an R
# type does not convert; NA marks a conversion that succeeds (complex and raw
# become 1, the factor its codes 1:2), after which the argument's own checks
# decide (see `converted` below).
argument_kinds <- c(S = "matrix", X = "matrix", lambda1 = "vector", lambda2 = "vector",
                    rho1 = "double", rho2 = "double", adapt_rho1 = "logical",
                    adapt_rho2 = "logical", max_iter = "integer", eps_abs = "double",
                    eps_rel = "double", type = "string", n_diff = "integer")
incompatible <- function(type, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
}
single <- function(extent) sprintf("Expecting a single value: [extent=%d].", extent)
single_string <- function(type, extent) {
  sprintf("Expecting a single string value: [type=%s; extent=%d].", type, extent)
}
conversion_error <- function(type, kind) {
  target <- switch(kind, matrix = , vector = , double = "double", integer = "integer",
                   logical = "logical", string = NA)
  scalar <- kind %in% c("double", "integer", "logical")
  switch(type,
    "NULL" = if (kind == "string") single_string("NULL", 0) else
      if (scalar) single(0) else incompatible("NULL", target),
    character = if (kind == "string") NA else incompatible("character", target),
    list = if (kind == "string") single_string("list", 1) else incompatible("list", target),
    "data frame" = if (kind == "string") single_string("list", 2) else
      if (scalar) single(2) else incompatible("list", target),
    complex = , raw = if (kind == "string") single_string(type, 1) else
      if (kind == "matrix") "Not a matrix." else NA,
    "function" = if (kind == "string") single_string("closure", 1) else
      incompatible("closure", target),
    environment = if (kind == "string") single_string("environment", 0) else
      if (scalar) single(0) else incompatible("environment", target),
    S4 = if (kind == "string") single_string("S4", 1) else incompatible("S4", target),
    factor = if (kind == "string") single_string("integer", 2) else
      if (kind == "matrix") "Not a matrix." else if (scalar) single(2) else NA
  )
}
# Outcomes of the conversions that succeed: the value's own check, or a run.
converted <- c(
  "type/character" = "`n_diff` must be 0, the number of differences that type \"a\" selects",
  "n_diff/complex" = "`n_diff` must be 4", "n_diff/raw" = "`n_diff` must be 4",
  "lambda1/factor" = "`lambda1` must have length 1 or at least 10",
  "lambda2/factor" = "`lambda2` must have length 1 or at least 4"
)

test_that("the routines refuse every R type that does not convert, with Rcpp's messages", {
  types <- c("NULL", "character", "list", "data frame", "complex", "raw", "function",
             "environment", "S4", "factor")
  cases <- list()
  for (type in types) {
    for (routine in c("paired", "half")) {
      error <- conversion_error(type, "matrix")
      cases[[length(cases) + 1]] <- list(
        call = bquote(.(as.name(routine))(r_types[[.(type)]])), error = error, check = NULL,
        warning = if (type == "complex") "imaginary parts discarded in coercion" else character())
    }
    for (arg in names(argument_kinds)) {
      kind <- argument_kinds[[arg]]
      error <- conversion_error(type, kind)
      if (is.na(error)) error <- unname(converted[paste0(arg, "/", type)])
      warning <- if (type == "complex" && kind != "string" && kind != "logical")
        "imaginary parts discarded in coercion" else character()
      cases[[length(cases) + 1]] <- list(
        call = call_with("routine", arg, bquote(r_types[[.(type)]])),
        error = if (is.na(error)) NULL else error,
        check = if (is.na(error)) quote(is_run(value)) else NULL, warning = warning)
    }
    # quenmora() checks every argument itself, so nothing reaches Rcpp.
    for (arg in c("S", "lambda1", "lambda2", "type", "rho1", "rho2", "adapt_rho1",
                  "adapt_rho2", "max_iter", "eps_abs", "eps_rel")) {
      cases[[length(cases) + 1]] <- list(
        call = call_with("fit", arg, bquote(r_types[[.(type)]])),
        error = sprintf("`%s` must be ", arg), check = NULL, warning = character())
    }
    cases[[length(cases) + 1]] <- list(
      call = bquote(fit(S = NULL, data = r_types[[.(type)]])),
      error = switch(type, "data frame" = NULL, "NULL" = "Give either `S` or `data`.",
                     "`data` must be "),
      check = if (type == "data frame") quote(inherits(value, "quenmora")) else NULL,
      warning = character())
  }
  expect_outcomes(cases)
})

# --- values, sizes and shapes ---------------------------------------------------

test_that("the vectorisation routines serve every shape or name what is wrong", {
  expect_outcomes(list(
    case(paired(matrix(0, 0, 0)), check = identical(value, numeric(0))),
    case(half(matrix(0, 0, 0)), check = identical(value, numeric(0))),
    case(half(matrix(7, 1, 1)), check = identical(value, numeric(0))),
    case(paired(matrix(7, 1, 1)), error = "`m` must have an even number of rows (2p for p pairs), not 1."),
    case(paired(matrix(0, 3, 3)), error = "`m` must have an even number of rows"),
    case(half(matrix(1:9, 3, 3)), check = identical(value, c(4, 7, 8))),
    case(paired(matrix(0, 4, 2)), error = "`m` must have at least as many columns as rows, not 4 x 2."),
    case(paired(matrix(1:8, 2, 4)), check = identical(value, c(1, 4, 3))),
    case(paired(matrix(c(NA, NaN, Inf, -Inf), 2)), check = identical(value, c(NA, -Inf, Inf))),
    case(paired(matrix(c(TRUE, NA, FALSE, TRUE), 2)), check = identical(value, c(1, 1, 0))),
    case(paired(1:10), error = "Not a matrix."),
    case(paired(array(0, c(2, 2, 1))), error = "Not a matrix."),
    # ALTREP and malformed matrices, built through unserialize().
    case(paired(with_dim(1:16, c(4L, 4L))),
         check = identical(value, paired(matrix(as.double(1:16), 4)))),
    case(paired(with_dim(1:15, c(4L, 4L))), error = "`m` has dimensions 4 x 4 but holds 15 values."),
    case(half(with_dim(as.double(1:3), c(2L, 2L))), error = "`m` has dimensions 2 x 2 but holds 3 values."),
    case(half(with_dim(as.double(1:5), c(2L, 2L))), error = "`m` has dimensions 2 x 2 but holds 5 values."),
    case(paired(with_dim(numeric(0), c(46342L, 46342L))), error = "holds 0 values"),
    case(paired(with_dim(as.double(1:4), c(-2L, -2L))),
         error = "`m` must have non-negative dimensions, not -2 x -2."),
    case(half(with_dim(as.double(1:4), c(-4L, -1L))), error = "`m` must have non-negative dimensions"),
    case(half(with_dim(numeric(0), c(NA, 0L))), error = "`m` must have non-negative dimensions, not NA x 0."),
    case(paired(with_dim(as.double(1:4), c(2, 2))), error = "Not a matrix.")
  ))
})

test_that("the estimation routine takes any value, size or shape without harm", {
  expect_outcomes(list(
    # Non-finite numbers: refused where the solver would divide by them,
    # otherwise carried through the arithmetic.
    case(routine(S = replace(S4x4, 1, NA)), check = is_run(value, finite = FALSE) && !value$converged),
    case(routine(S = replace(S4x4, 6, Inf)), check = is_run(value, finite = FALSE) && !value$converged),
    case(routine(X = matrix(NaN, 4, 4)), check = is_run(value) && value$converged),
    case(routine(lambda1 = NA_real_), check = is_run(value, finite = FALSE)),
    case(routine(lambda1 = Inf), check = is_run(value, finite = FALSE)),
    case(routine(lambda2 = NaN), check = is_run(value, finite = FALSE)),
    case(routine(lambda2 = -Inf), check = is_run(value, finite = FALSE)),
    case(routine(rho1 = NA_real_), error = "`rho1` must be a positive finite number"),
    case(routine(rho1 = NA_integer_), error = "`rho1` must be a positive finite number"),
    case(routine(rho1 = -Inf), error = "`rho1` must be a positive finite number, not -inf."),
    case(routine(rho2 = NaN), error = "`rho2` must be a positive finite number"),
    case(routine(rho2 = Inf), error = "`rho2` must be a positive finite number"),
    case(routine(max_iter = NA_integer_), check = is_run(value, finite = FALSE) && value$n_iter == 0),
    case(routine(max_iter = 1e10), check = is.list(value) && value$n_iter == 0,
         warning = "NAs introduced by coercion to integer range"),
    case(routine(eps_abs = NaN, max_iter = 20L), check = ran(value, 20L)),
    case(routine(eps_rel = Inf), check = ran(value, 1L)),
    case(routine(adapt_rho1 = NA), check = is_run(value)),
    case(routine(type = NA_character_, n_diff = 1L), check = is_run(value)),
    case(routine(n_diff = NA_integer_), error = "selects for dimension 4, not NA."),
    case(routine(n_diff = NA_real_), error = "selects for dimension 4, not NA."),
    # Zero and negative sizes, tiny and huge values.
    case(routine(max_iter = 0L), check = is_run(value) && value$n_iter == 0 && !value$converged),
    case(routine(max_iter = -5L), check = is_run(value) && value$n_iter == 0),
    case(routine(eps_abs = -1, max_iter = 30L), check = ran(value, 30L)),
    case(routine(rho1 = 0), error = "`rho1` must be a positive finite number, not 0."),
    case(routine(rho2 = -1), error = "`rho2` must be a positive finite number, not -1."),
    case(routine(lambda1 = -0.1), check = is_run(value, finite = FALSE)),
    case(routine(rho1 = 1e-300, max_iter = 50L), check = is_run(value, finite = FALSE)),
    case(routine(rho1 = 1e300, max_iter = 50L), check = is_run(value, finite = FALSE)),
    case(routine(S = S4x4 * 1e300, max_iter = 50L), check = is_run(value, finite = FALSE)),
    case(routine(lambda1 = 1e300, lambda2 = 1e300, max_iter = 50L), check = is_run(value, finite = FALSE)),
    case(routine(S = diag(2), X = diag(2), n_diff = 1L, max_iter = .Machine$integer.max),
         check = value$converged && value$n_iter < 1000),
    # Lengths 0, 1, short and long.
    case(routine(lambda1 = numeric(0)), error = "`lambda1` must have length 1 or at least 10 (one weight per paired entry), not 0."),
    case(routine(lambda1 = rep(0.1, 9)), error = "`lambda1` must have length 1 or at least 10"),
    case(routine(lambda1 = c(rep(0.1, 10), NA, NA)), check = is_run(value)),
    case(routine(lambda2 = numeric(0)), error = "`lambda2` must have length 1 or at least 4 (one weight per difference), not 0."),
    case(routine(lambda2 = c(rep(0.1, 4), -1)), check = is_run(value)),
    case(routine(lambda1 = 1:10), check = is_run(value)),
    case(routine(lambda2 = 1:4), check = is_run(value)),
    case(routine(rho1 = numeric(0)), error = "Expecting a single value: [extent=0]."),
    case(routine(eps_abs = c(1, 1)), error = "Expecting a single value: [extent=2]."),
    case(routine(type = character(0)), error = "Expecting a single string value: [type=character; extent=0]."),
    case(routine(drop = "n_diff"), error = "Incorrect number of arguments (12), expecting 13"),
    # Shapes of S and X.
    case(routine(S = matrix(0, 3, 3), X = matrix(0, 3, 3), n_diff = 1L),
         error = "`S` must have an even dimension (2p for p pairs), not 3."),
    case(routine(S = matrix(0, 4, 2)), error = "`S` must be a square matrix, not 4 x 2."),
    case(routine(X = matrix(0, 4, 5)), error = "`X` must have the dimensions of `S` (4 x 4), not 4 x 5."),
    case(routine(X = matrix(0, 0, 0)), error = "`X` must have the dimensions of `S` (4 x 4), not 0 x 0."),
    case(routine(S = with_dim(as.double(1:15), c(4L, 4L))), error = "`S` has dimensions 4 x 4 but holds 15 values."),
    case(routine(X = with_dim(as.double(1:17), c(4L, 4L))), error = "`X` has dimensions 4 x 4 but holds 17 values."),
    case(routine(S = with_dim(numeric(0), c(46342L, 46342L))), error = "`S` has dimensions 46342 x 46342 but holds 0 values."),
    case(routine(S = with_dim(as.double(1:4), c(-2L, -2L)), X = with_dim(as.double(1:4), c(-2L, -2L))),
         error = "`S` must have non-negative dimensions, not -2 x -2."),
    case(routine(S = with_dim(1:16, c(4L, 4L))), check = is_run(value, finite = FALSE))
  ))
})

test_that("quenmora() names the argument for every bad value, size or shape", {
  non_finite <- list()
  for (arg in c("lambda1", "lambda2", "rho1", "rho2", "max_iter", "eps_abs", "eps_rel")) {
    for (value in list(NA, NA_real_, NaN, Inf, -Inf)) {
      call <- as.call(c(as.name("fit"), setNames(list(value), arg)))
      non_finite[[length(non_finite) + 1]] <- list(
        call = call, error = sprintf("`%s` must be ", arg), check = NULL, warning = character())
    }
  }
  expect_outcomes(c(non_finite, list(
    case(fit(S = replace(S4x4, 1, NaN)), error = "`S` must be a matrix of finite values"),
    case(fit(S = replace(S4x4, c(2, 5), -Inf)), error = "`S` must be a matrix of finite values"),
    case(fit(S = NULL, data = replace(matrix(rnorm(40), 10), 3, NA)),
         error = "`data` must be free of missing and infinite values"),
    case(fit(S = matrix(0, 0, 0)), error = "`S` must be a square matrix of even dimension 2p, not a 0 x 0"),
    case(fit(S = matrix(1, 1, 1)), error = "`S` must be a square matrix of even dimension 2p, not a 1 x 1"),
    case(fit(S = diag(3)), error = "`S` must be a square matrix of even dimension 2p"),
    case(fit(S = matrix(0, 4, 2)), error = "`S` must be a square matrix of even dimension 2p, not a 4 x 2"),
    case(fit(S = matrix(1 + 0i, 2, 2)), error = "`S` must be a numeric matrix, not a 2 x 2 complex matrix."),
    case(fit(S = 1:4), error = "`S` must be a numeric matrix"),
    case(fit(S = with_dim(as.double(1:15), c(4L, 4L))),
         error = "`S` must be a matrix whose dimensions match its length, not a 4 x 4 matrix holding 15 values."),
    case(fit(S = with_dim(as.double(1:4), c(-2L, -2L))), error = "`S` must be a matrix whose dimensions"),
    case(fit(lambda1 = with_dim(rep(0.1, 15), c(4L, 4L))), error = "`lambda1` must be a matrix whose dimensions"),
    case(fit(S = NULL, data = with_dim(as.double(1:5), c(3L, 2L))), error = "`data` must be a matrix whose dimensions"),
    case(fit(S = with_dim(1:16, c(4L, 4L))), error = "`S` must be a symmetric matrix"),
    case(fit(S = NULL, data = matrix(1, 1, 2)), error = "`data` must be a matrix with at least 2 rows"),
    case(fit(S = NULL, data = matrix(0, 5, 0)), error = "`data` must be a matrix with an even number 2p of columns"),
    case(fit(S = NULL, data = matrix(rnorm(30), 10)), error = "`data` must be a matrix with an even number 2p of columns"),
    case(fit(lambda1 = numeric(0)), error = "`lambda1` must be a non-negative finite number, a vector of length 10"),
    case(fit(lambda1 = rep(0.1, 11)), error = "`lambda1` must be a non-negative finite number, a vector of length 10"),
    case(fit(lambda1 = matrix(0.1, 2, 2)), error = "or a symmetric 4 x 4 matrix, not a 2 x 2 double matrix."),
    case(fit(lambda2 = numeric(0)), error = "`lambda2` must be a non-negative finite number or a vector of length 4"),
    case(fit(lambda2 = rep(0.1, 5)), error = "`lambda2` must be a non-negative finite number or a vector of length 4"),
    case(fit(lambda2 = 1:4 / 10), check = inherits(value, "quenmora")),
    case(fit(lambda1 = 1:10 / 100), check = inherits(value, "quenmora")),
    case(fit(rho1 = 1:1), check = inherits(value, "quenmora")),
    case(fit(max_iter = 0L), error = "`max_iter` must be a whole number from 1 to 2147483647, not `0`."),
    case(fit(max_iter = -1), error = "`max_iter` must be a whole number"),
    case(fit(max_iter = 2^31), error = "`max_iter` must be a whole number"),
    case(fit(max_iter = .Machine$integer.max), check = value$run$converged),
    case(fit(rho1 = -1), error = "`rho1` must be a positive finite number, not `-1`."),
    case(fit(eps_abs = 0), error = "`eps_abs` must be a positive finite number"),
    case(fit(eps_rel = 0), check = value$run$converged),
    case(fit(type = character(0)), error = "`type` must be a string"),
    case(fit(type = NA_character_), error = "`type` must be a string"),
    case(fit(adapt_rho2 = c(TRUE, FALSE)), error = "`adapt_rho2` must be `TRUE` or `FALSE`")
  )))
})
