# Table-driven cases run in a child R process.

# Runs `cases` (quoted calls, evaluated after `setup`) in one child R process
# with a time limit, so that a hang or a crash fails the cases instead of the
# suite. Each outcome: `error` (class and message) or `value` (the result of
# `check`, evaluated on the value), and the classes and messages of the
# warnings.
run_cases <- function(setup, cases, timeout = 120) {
  dir <- tempfile("trust-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  saveRDS(list(setup = setup, cases = cases), file.path(dir, "cases.rds"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    ".libPaths(strsplit(args[1], '\\n', fixed = TRUE)[[1]])",
    "suppressPackageStartupMessages(library(quenmora))",
    "input <- readRDS(args[2])",
    "env <- new.env()",
    "eval(input$setup, env)",
    "outcomes <- lapply(input$cases, function(case) {",
    "  warned <- list()",
    "  outcome <- tryCatch(withCallingHandlers(",
    "    list(value = eval(case$call, env)),",
    "    warning = function(w) {",
    "      warned[[length(warned) + 1]] <<- list(class = class(w)[1], message = conditionMessage(w))",
    "      invokeRestart('muffleWarning')",
    "    }), error = function(e) list(error = list(class = class(e)[1], message = conditionMessage(e))))",
    "  if (is.null(outcome$error) && !is.null(case$check))",
    "    outcome$check <- tryCatch(eval(case$check, list(value = outcome$value), env),",
    "                              error = function(e) conditionMessage(e))",
    "  outcome$value <- NULL",
    "  outcome$warnings <- warned",
    "  outcome",
    "})",
    "saveRDS(outcomes, args[3])"
  ), script)
  out <- file.path(dir, "outcomes.rds")
  system2(file.path(R.home("bin"), "Rscript"),
          c("--vanilla", shQuote(script), shQuote(paste(.libPaths(), collapse = "\n")),
            shQuote(file.path(dir, "cases.rds")), shQuote(out)),
          stdout = FALSE, stderr = FALSE, timeout = timeout, env = "R_TESTS=")
  if (!file.exists(out)) return(NULL)
  readRDS(out)
}

# A case: the call; the class of the error it must raise (with a text its
# message contains), or a check on its value; the classes of the warnings
# it must give, in order.
hostile <- function(call, error = NULL, message = NULL, check = NULL, warnings = character()) {
  list(call = substitute(call), error = error, message = message, check = substitute(check),
       warnings = warnings)
}

expect_isTRUE_case <- function(check, label) {
  expect(isTRUE(check), sprintf("%s: the check gave %s", label, format(check)))
}


# One expectation per case: the error class and message, or the check, and
# the classes of the warnings, in order.
expect_cases <- function(cases, outcomes) {
  expect_false(is.null(outcomes), label = "the child process ended without its outcomes")
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    got <- outcomes[[i]]
    label <- paste(deparse(case$call, width.cutoff = 500L), collapse = " ")
    if (!is.null(case$error)) {
      expect_identical(got$error$class, case$error, label = label)
      expect_true(grepl(case$message, got$error$message, fixed = TRUE),
                  label = paste(label, "says:", got$error$message))
    } else {
      expect_null(got$error$message, label = label)
      if (!is.null(case$check)) expect_isTRUE_case(got$check, label)
    }
    expect_identical(vapply(got$warnings, function(w) w$class, ""), case$warnings,
                     label = label)
  }
}
