# Runs the testthat suite against the installed quenmora and writes
# "<passed> <failed>" (expectation counts; a test that errors counts as a
# failure) to build/testthat-counts.txt. Exits with status 1 on any failure.

# Tests skipped on CRAN (such as the ones that start parallel workers) run here.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")

counts_file <- file.path("build", "testthat-counts.txt")
dir.create(dirname(counts_file), showWarnings = FALSE, recursive = TRUE)
unlink(counts_file)

write_counts <- function(passed, failed) {
  writeLines(sprintf("%d %d", as.integer(passed), as.integer(failed)), counts_file)
}

res <- tryCatch(
  testthat::test_dir(
    "tests/testthat",
    package = "quenmora",
    load_package = "installed",
    reporter = testthat::ProgressReporter$new(show_praise = FALSE),
    stop_on_failure = FALSE
  ),
  error = function(e) {
    message("testthat run aborted: ", conditionMessage(e))
    NULL
  }
)

if (is.null(res)) {
  write_counts(0L, 1L)
  quit(save = "no", status = 1)
}

df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
write_counts(passed, failed)
cat(sprintf("testthat: %d passed, %d failed\n", passed, failed))

quit(save = "no", status = if (failed > 0) 1 else 0)
