# Cost of the interrupt poll: the estimation calls Rcpp::checkUserInterrupt()
# once per outer iteration. This script installs the package twice from the
# working tree into temporary libraries, as it is and with the poll removed
# (the wrapper passes nullptr instead of its hook), and times the same fits
# with both, alternating builds between rounds.
#
#   Rscript bench/interrupt.R            (from the repository root)
#
# Results are printed and written to bench/interrupt.md.

rounds <- 7L
problems <- list(  # dimension 2p, repetitions per round
  list(n = 2L, reps = 2000L),
  list(n = 10L, reps = 200L),
  list(n = 50L, reps = 10L),
  list(n = 200L, reps = 3L)
)

root <- normalizePath(".")
stopifnot(file.exists(file.path(root, "src/entry/estimation_wrapper.cpp")))
work <- tempfile("interrupt-bench-")
dir.create(work)

install_copy <- function(name, edit = identity) {
  pkg <- file.path(work, name, "quenmora")
  dir.create(pkg, recursive = TRUE)
  for (f in c("DESCRIPTION", "NAMESPACE", "R", "src", "man"))
    file.copy(file.path(root, f), pkg, recursive = TRUE)
  unlink(list.files(file.path(pkg, "src"), pattern = "[.](o|so)$", recursive = TRUE,
                    full.names = TRUE))
  wrapper <- file.path(pkg, "src/entry/estimation_wrapper.cpp")
  writeLines(edit(readLines(wrapper)), wrapper)
  lib <- file.path(work, name, "lib")
  dir.create(lib)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(pkg)),
                    stdout = FALSE, stderr = FALSE)
  stopifnot(status == 0)
  lib
}

message("installing the two builds")
libs <- c(
  with_poll = install_copy("with_poll"),
  without_poll = install_copy("without_poll", function(lines) {
    hit <- grepl("&poll_interrupt,", lines, fixed = TRUE)
    stopifnot(sum(hit) == 1)
    sub("&poll_interrupt,", "nullptr,", lines, fixed = TRUE)
  })
)

# One round in a fresh R process: seconds per outer iteration for each problem.
child <- file.path(work, "round.R")
writeLines(c(
  "args <- commandArgs(TRUE)",
  ".libPaths(c(args[1], .libPaths()))",
  "library(quenmora)",
  sprintf("source(%s)", deparse(file.path(root, "bench/common.R"))),
  "problems <- eval(parse(text = args[2]))",
  "out <- sapply(problems, function(pr) {",
  "  S <- paired_covariance(pr$n)",
  "  fit <- estimate(S, 0.1, 0.05, max_iter = 10000L, eps_abs = 1e-7, eps_rel = 1e-7)",
  "  t <- system.time(for (r in seq_len(pr$reps))",
  "    estimate(S, 0.1, 0.05, max_iter = 10000L, eps_abs = 1e-7, eps_rel = 1e-7))",
  "  t <- t[['user.self']] + t[['sys.self']]",
  "  c(n_iter = fit$n_iter, per_iter = t / (pr$reps * fit$n_iter))",
  "})",
  "dput(out)"
), child)

run_round <- function(lib) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", shQuote(child), shQuote(lib),
                   shQuote(paste(deparse(problems), collapse = " "))),
                 stdout = TRUE)
  eval(parse(text = out))
}

timings <- list(with_poll = list(), without_poll = list())
for (round in seq_len(rounds)) {
  order <- if (round %% 2 == 1) names(libs) else rev(names(libs))
  for (build in order) timings[[build]][[round]] <- run_round(libs[[build]])
  message("round ", round, " done")
}

median_per_iter <- function(build) {
  apply(simplify2array(lapply(timings[[build]], function(m) m["per_iter", ])), 1, median)
}
n_iter <- timings$with_poll[[1]]["n_iter", ]
stopifnot(identical(n_iter, timings$without_poll[[1]]["n_iter", ]))
with_poll <- median_per_iter("with_poll")
without_poll <- median_per_iter("without_poll")
table <- data.frame(
  n = vapply(problems, `[[`, 0L, "n"),
  outer_iterations = as.integer(n_iter),
  us_per_iter_with_poll = signif(with_poll * 1e6, 3),
  us_per_iter_without_poll = signif(without_poll * 1e6, 3),
  difference_us = signif((with_poll - without_poll) * 1e6, 2),
  difference_percent = signif(100 * (with_poll - without_poll) / without_poll, 2)
)
print(table)

md <- c(
  "# Cost of the interrupt poll",
  "",
  "Written by `Rscript bench/interrupt.R`. The estimation polls for a user",
  "interrupt (`Rcpp::checkUserInterrupt()`) once per outer iteration. The",
  "script times the same fits (default tolerances 1e-7, `lambda1` = 0.1,",
  "`lambda2` = 0.05, type \"VIA\", `bench/common.R`'s paired covariance) with the",
  "package as it is and with a copy whose wrapper passes no hook, in fresh",
  sprintf("R processes, alternating the builds over %d rounds; figures are", rounds),
  "medians over the rounds of the CPU time (user + system, which other work",
  "on the machine disturbs less than elapsed time) per outer iteration: a",
  "run's time divided by its iterations, so a fit's fixed costs count in too.",
  "",
  sprintf("Measured on %s, %s, %s (a 2-core machine shared with other work:",
          format(Sys.Date()), R.version.string, Sys.info()[["machine"]]),
  "differences of a few percent either way are noise).",
  "",
  "| 2p | outer iterations | us/iteration with poll | without poll | difference (us) | difference (%) |",
  "| ---: | ---: | ---: | ---: | ---: | ---: |",
  sprintf("| %d | %d | %s | %s | %s | %s |", table$n, table$outer_iterations,
          format(table$us_per_iter_with_poll), format(table$us_per_iter_without_poll),
          format(table$difference_us), format(table$difference_percent)),
  ""
)
writeLines(md, file.path(root, "bench/interrupt.md"))
message("wrote bench/interrupt.md")
