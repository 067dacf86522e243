# Runs the testthat suite against the installed quenmora for a checker
# (tools/memcheck.sh, tools/sanitize.sh) and prints one summary line prefixed
# with the checker's name, the only argument. Exits with status 2 when a test
# fails or errors, so that a failing test can be told from a checker's report.

label <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(label)) label <- "testthat"

res <- testthat::test_dir("tests/testthat", package = "quenmora",
                          load_package = "installed", stop_on_failure = FALSE,
                          reporter = testthat::SummaryReporter$new(show_praise = FALSE))
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%s: the testthat suite gave %d passes, %d failures, %d skips\n",
            label, sum(df$passed), failed, sum(df$skipped)))
quit(save = "no", status = if (failed > 0) 2 else 0)
