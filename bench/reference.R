# Records or checks reference fits on a fixed set of problems, so that a
# change of the solver's code can be shown not to change its results.
#
#   Rscript bench/reference.R record   # writes bench/reference-fits.rds
#   Rscript bench/reference.R compare  # compares the installed package with it
#
# The comparison reports the largest difference in X (absolute, and relative
# to max |X|) and whether n_iter, n_iter_rho1_update_last and converged are
# unchanged.
args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args)) args[1] else "compare"
library(quenmora)
here <- if (file.exists("bench/common.R")) "bench" else "."
source(file.path(here, "common.R"))
path <- file.path(here, "reference-fits.rds")

cases <- function() {
  grid <- list(
    list(n = 6, type = "VIA", a1 = TRUE, a2 = TRUE, l1 = 0.1, l2 = 0.1, weights = "scalar"),
    list(n = 6, type = "V", a1 = FALSE, a2 = TRUE, l1 = 0.2, l2 = 0.5, weights = "vector"),
    list(n = 20, type = "VIA", a1 = TRUE, a2 = TRUE, l1 = 0.1, l2 = 0.2, weights = "vector"),
    list(n = 20, type = "IA", a1 = TRUE, a2 = FALSE, l1 = 0.05, l2 = 0.1, weights = "scalar"),
    list(n = 40, type = "", a1 = TRUE, a2 = TRUE, l1 = 0.1, l2 = 0, weights = "scalar"),
    list(n = 40, type = "VIA", a1 = FALSE, a2 = FALSE, l1 = 0.08, l2 = 0.05, weights = "scalar"),
    list(n = 60, type = "A", a1 = TRUE, a2 = TRUE, l1 = 0.1, l2 = 0.3, weights = "vector"),
    list(n = 100, type = "VIA", a1 = TRUE, a2 = TRUE, l1 = 0.05, l2 = 0.05, weights = "scalar"),
    list(n = 100, type = "VI", a1 = TRUE, a2 = FALSE, l1 = 0.1, l2 = 0.1, weights = "vector"),
    list(n = 200, type = "VIA", a1 = TRUE, a2 = TRUE, l1 = 0.1, l2 = 0.1, weights = "scalar"),
    list(n = 200, type = "VIA", a1 = FALSE, a2 = TRUE, l1 = 0.05, l2 = 0.2, weights = "scalar")
  )
  lapply(seq_along(grid), function(i) {
    case <- grid[[i]]
    S <- paired_covariance(case$n, seed = i)
    n_pair <- case$n * (case$n + 1) / 2
    n_diff <- count_differences(case$n, case$type)
    set.seed(100 + i)
    if (case$weights == "vector") {
      case$lambda1 <- case$l1 * stats::runif(n_pair, 0.5, 1.5)
      case$lambda2 <- case$l2 * stats::runif(max(n_diff, 1), 0.5, 1.5)
    } else {
      case$lambda1 <- case$l1
      case$lambda2 <- case$l2
    }
    case$S <- S
    case
  })
}

fit_all <- function() {
  lapply(cases(), function(case) {
    estimate(case$S, case$lambda1, case$lambda2, type = case$type,
             adapt_rho1 = case$a1, adapt_rho2 = case$a2, max_iter = 2000L,
             eps_abs = 1e-7, eps_rel = 1e-7)
  })
}

if (mode == "record") {
  saveRDS(fit_all(), path, version = 2)
  cat("recorded", path, "\n")
} else {
  reference <- readRDS(path)
  current <- fit_all()
  rows <- Map(function(case, ref, cur) {
    data.frame(n = case$n, type = sprintf("\"%s\"", case$type),
               adapt = sprintf("%s/%s", case$a1, case$a2), weights = case$weights,
               n_iter = sprintf("%d -> %d", ref$n_iter, cur$n_iter),
               integers_equal = identical(ref[c("n_iter", "n_iter_rho1_update_last", "converged")],
                                          cur[c("n_iter", "n_iter_rho1_update_last", "converged")]),
               max_abs_diff_X = max(abs(ref$X - cur$X)),
               max_rel_diff_X = max(abs(ref$X - cur$X)) / max(abs(ref$X)),
               identical_X = identical(ref$X, cur$X))
  }, cases(), reference, current)
  table <- do.call(rbind, rows)
  print(table, row.names = FALSE)
  out <- Sys.getenv("QUENMORA_BENCH_OUT", file.path("build", "bench"))
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  saveRDS(table, file.path(out, "reference.rds"))
  cat(sprintf("\nlargest |X_before - X_after|: %.3g (relative %.3g); integer figures unchanged in %d of %d problems\n",
              max(table$max_abs_diff_X), max(table$max_rel_diff_X),
              sum(table$integers_equal), nrow(table)))
}
