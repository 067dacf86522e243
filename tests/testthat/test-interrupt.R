# A long estimation polls for user interrupts once per outer iteration and
# every 1024 inner passes: a SIGINT (Ctrl-C) ends it with R's interrupt
# condition, and R goes on. The estimation runs in a child R process that the
# test interrupts.

# Starts a child R process running an estimation that never converges with
# the given max_iter (which also bounds the inner passes of each outer
# iteration), interrupts it after a second and returns what it reported.
interrupted_child <- function(max_iter) {
  dir <- tempfile("interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  started <- file.path(dir, "started")
  outcome <- file.path(dir, "outcome")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    ".libPaths(strsplit(args[1], '\\n', fixed = TRUE)[[1]])",
    "suppressPackageStartupMessages(library(quenmora))",
    "set.seed(1)",
    "S <- cov(matrix(rnorm(100 * 40), 100))",
    "routine <- function(max_iter)",
    "  .Call('_quenmora_admm_quenmora_internal', S, matrix(0, 40, 40), 0.1, 0.1, 1, 1,",
    "        TRUE, TRUE, max_iter, -1, 0, 'VIA', 400L, PACKAGE = 'quenmora')",
    "warm <- routine(2L)",  # loads and runs the code once before the signal may come
    "publish <- function(lines, file) {",  # all at once, for the polling parent
    "  writeLines(lines, paste0(file, '.tmp'))",
    "  file.rename(paste0(file, '.tmp'), file)",
    "}",
    "publish(as.character(Sys.getpid()), args[2])",
    "result <- tryCatch({",
    # A negative eps_abs never converges: the run would take hours.
    sprintf("  routine(%dL)", max_iter),
    "  'FINISHED'",
    "}, interrupt = function(e) 'INTERRUPTED')",
    "after <- routine(3L)",
    "publish(c(result, if (after$n_iter == 3L) 'RECOVERED' else 'BROKEN'), args[3])"
  ), script)

  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c("--vanilla", shQuote(script), shQuote(paste(.libPaths(), collapse = "\n")),
                     shQuote(started), shQuote(outcome)),
          wait = FALSE, stdout = FALSE, stderr = FALSE, env = "R_TESTS=")

  wait_for <- function(file, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(file) && Sys.time() < deadline) Sys.sleep(0.1)
    file.exists(file)
  }
  if (!wait_for(started, 120)) return("the child did not reach the estimation")
  pid <- as.integer(readLines(started))
  Sys.sleep(1)  # well inside the endless estimation
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for(outcome, 60)) {
    tools::pskill(pid, tools::SIGKILL)
    return("the child did not end after the interrupt")
  }
  readLines(outcome)
}

test_that("an interrupt ends a long estimation, and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  # Many outer iterations of up to 20000 inner passes each.
  expect_identical(interrupted_child(20000L), c("INTERRUPTED", "RECOVERED"))
  # A first outer iteration whose inner ADMM would run 2^31 - 1 passes.
  expect_identical(interrupted_child(.Machine$integer.max), c("INTERRUPTED", "RECOVERED"))
})
