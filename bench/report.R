# Turns the benchmark data in build/bench/ into bench/results.md.
read_if <- function(dir, pattern) {
  files <- list.files(dir, pattern = pattern, full.names = TRUE)
  if (!length(files)) return(NULL)
  do.call(rbind, lapply(files, readRDS))
}
ms <- function(x) sprintf("%.3g", 1000 * x)
fmt <- function(x, digits = 3) formatC(x, digits = digits, format = "g")
# A section of the report: heading, text, then a markdown table with the
# given column names and rows (one formatted line each).
section <- function(title, text, columns, rows) {
  c(sprintf("## %s", title), "", text, "",
    sprintf("| %s |", paste(columns, collapse = " | ")),
    sprintf("| %s |", paste(rep("---", length(columns)), collapse = " | ")),
    rows, "")
}

write_report <- function(dir, path) {
  machine <- readRDS(file.path(dir, "machine.rds"))
  openblas <- if (file.exists(file.path(dir, "machine-openblas.rds")))
    readRDS(file.path(dir, "machine-openblas.rds")) else NULL
  commit <- tryCatch(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE,
                             stderr = FALSE), error = function(e) "unknown", warning = function(w) "unknown")
  lines <- c("# Benchmarks", "",
             sprintf("Written by `make bench` (bench/run.R) on %s at commit %s. Times are medians of repeated runs (elapsed seconds, shown in ms); the machine was shared with other jobs, so CPU-time figures are given where they are steadier.",
                     format(Sys.time(), "%Y-%m-%d %H:%M"), commit[1]), "",
             "## Machine", "",
             sprintf("- CPU: %s", machine[["cpu"]]),
             sprintf("- %s", machine[["r"]]),
             sprintf("- BLAS: %s", machine[["blas"]]),
             sprintf("- LAPACK: %s", machine[["lapack"]]),
             if (is.null(openblas)) "- OpenBLAS runs: not done (no OpenBLAS found)" else
               c(sprintf("- OpenBLAS runs: BLAS %s, LAPACK %s, OPENBLAS_NUM_THREADS=%s",
                         openblas[["blas"]], openblas[["lapack"]], openblas[["openblas_threads"]])),
             "")

  profiles <- sort(list.files("bench", pattern = "^profile-.*\\.md$", full.names = TRUE))
  profiles <- profiles[order(!grepl("before", profiles))]  # the earlier state first
  if (length(profiles)) {
    lines <- c(lines, "## Where the time goes", "",
               "callgrind instruction counts of one estimation (type \"VIA\", eps 0, the stated number of outer iterations) inside an R process, collected only while the estimation routine runs (`sh bench/profile.sh LABEL`). \"before\" is the solver before the optimisations below (Eigen's eigensolver, general product V diag(d~) V^T, full-length inner passes), \"after\" the current one with R's reference BLAS.", "")
    for (p in profiles) lines <- c(lines, readLines(p), "")
  }

  overhead <- read_if(dir, "^overhead-.*\\.rds$")
  if (!is.null(overhead)) {
    if (is.null(overhead$ratio_in_run)) overhead$ratio_in_run <- overhead$ratio_in_run_cpu <- overhead$product_in_run <- NA
    lines <- c(lines, section("Cost of an outer iteration",
      "Type \"VIA\", rho1 and rho2 adaptation on, lambda1 = lambda2 = 0.1, eps 1e-8; to convergence for n <= 200, the first 25 outer iterations above. Separate: time per outer iteration / time of one eigendecomposition of D = -S by the package's solver, measured apart in the same process. In the run: total time of the run / time of the eigendecompositions it did (one per iteration), both measured inside the same run, so that load from other jobs and the spectra of the matrices decomposed are the same for both; elapsed time and CPU time of the R thread (with OpenBLAS's threads the CPU figure misses their share). Product = share of the run's elapsed time in X = W W^T.",
      c("BLAS", "n", "outer iterations", "per iteration (ms)", "eigendecomposition (ms)", "ratio, separate",
        "ratio, separate (CPU)", "ratio, in the run", "ratio, in the run (CPU)", "product"),
      with(overhead, sprintf("| %s | %d | %d | %s | %s | %.3f | %.3f | %.3f | %.3f | %.1f%% |", blas, n,
        iterations, ms(per_iteration), ms(eigen), ratio, ratio_cpu, ratio_in_run, ratio_in_run_cpu,
        100 * product_in_run))))
  }

  kernels <- read_if(dir, "^kernels-.*\\.rds$")
  if (!is.null(kernels)) {
    # One row per BLAS and n, from the rows of the kernels of `kind`.
    kernel_rows <- function(kind, row) {
      k <- kernels[kernels$kind == kind, ]
      vapply(unique(paste(k$blas, k$n)), function(key) {
        r <- k[paste(k$blas, k$n) == key, ]
        row(r, function(kernel, col) r[r$kernel == kernel, col])
      }, "", USE.NAMES = FALSE)
    }
    lines <- c(lines, section("Eigensolvers",
      "One eigendecomposition (values and vectors) of D = -S. Accuracy: the larger of max|V diag(d) V^T - D| / max|D| and max|V^T V - I|.",
      c("BLAS", "n", "Eigen (ms)", "dsyevr (ms)", "dsyevd (ms)", "Eigen CPU", "dsyevr CPU", "dsyevd CPU",
        "accuracy Eigen / dsyevr / dsyevd"),
      kernel_rows("eigensolver", function(r, get) sprintf(
        "| %s | %d | %s | %s | %s | %s | %s | %s | %s / %s / %s |", r$blas[1], r$n[1],
        ms(get("eigen", "elapsed")), ms(get("dsyevr", "elapsed")), ms(get("dsyevd", "elapsed")),
        ms(get("eigen", "cpu")), ms(get("dsyevr", "cpu")), ms(get("dsyevd", "cpu")),
        fmt(get("eigen", "accuracy"), 2), fmt(get("dsyevr", "accuracy"), 2), fmt(get("dsyevd", "accuracy"), 2)))))
    lines <- c(lines, section("The product V diag(d~) V^T",
      "Former code: Eigen's general product (V diag(d~)) V^T. Now: the lower triangle of W W^T with W = V diag(sqrt(d~)), by Eigen's symmetric rank update (reference BLAS) or BLAS dsyrk (tuned BLAS), mirrored to the upper triangle. Gain = general product time / time of the kernel the package uses. Accuracy: max difference from V diag(d~) V^T formed in R, relative to its largest entry.",
      c("BLAS", "n", "general product (ms)", "rank update (ms)", "dsyrk (ms)", "package uses", "gain",
        "accuracy rank update / dsyrk"),
      kernel_rows("product", function(r, get) {
        used <- if (r$tuned_blas[1]) "dsyrk" else "rank_update"
        sprintf("| %s | %d | %s | %s | %s | %s | %.2f | %s / %s |", r$blas[1], r$n[1],
          ms(get("gemm", "elapsed")), ms(get("rank_update", "elapsed")), ms(get("dsyrk", "elapsed")),
          sub("_", " ", used), get("gemm", "elapsed") / get(used, "elapsed"),
          fmt(get("rank_update", "accuracy"), 2), fmt(get("dsyrk", "accuracy"), 2))
      })))
  }

  scaling <- read_if(dir, "^scaling\\.rds$")
  if (!is.null(scaling)) {
    big <- scaling$n >= 200
    if (sum(big) < 2) big <- rep(TRUE, nrow(scaling))
    exponent <- unname(coef(lm(log(per_iteration) ~ log(n), data = scaling[big, ]))[2])
    lines <- c(lines, section("Scaling",
      sprintf("Each n in its own R process under /usr/bin/time -v (type \"VIA\", adaptation on, eps 1e-8, at most the stated outer iterations); peak extra memory = peak resident size minus that of the same process without the estimation (R, package and data loaded). Fitted exponent of the time per outer iteration over n >= 200: **%.2f**.", exponent),
      c("n", "outer iterations", "per iteration (ms)", "peak extra memory (MB)", "bytes per n^2", "doubles per n^2"),
      with(scaling, sprintf("| %d | %d | %s | %.1f | %.1f | %.2f |", n, as.integer(iterations),
        ms(per_iteration), peak_extra_bytes / 2^20, bytes_per_n2, bytes_per_n2 / 8))))
  }

  glasso <- read_if(dir, "^glasso\\.rds$")
  if (!is.null(glasso)) {
    if (is.null(glasso$screened_time)) glasso$screened_tol <- glasso$screened_time <- glasso$screened_ratio <- NA
    lines <- c(lines, section("Against glasso",
      "Plain graphical lasso (lambda2 = 0, type \"\", scalar lambda1, diagonal penalised in both). Target: the objective -log det X + tr(SX) + lambda1 sum|X_ij| of glasso at thr = 1e-12; each solver runs with the loosest tolerance of 1e-3, 1e-4, ..., 1e-12 whose result comes within 1e-6 (relative) of it. Times: median of 3 runs for n <= 200, a single run above. \"quenmora\" is the estimation routine on the whole matrix; \"quenmora()\" the user-facing function with its exact block screening (default). Ratio = quenmora time / glasso time; objective difference = the routine's minus glasso's at those tolerances.",
      c("n", "lambda1", "off-diagonal non-zeros", "quenmora eps", "quenmora (ms)", "glasso thr", "glasso (ms)",
        "ratio", "quenmora() eps", "quenmora() (ms)", "quenmora() ratio", "objective difference"),
      with(glasso, sprintf("| %d | %g | %.1f%% | %g | %s | %g | %s | %.2f | %g | %s | %.2f | %s |", n, lambda1,
        100 * nonzero, quenmora_tol, ms(quenmora_time), glasso_thr, ms(glasso_time), ratio, screened_tol,
        ms(screened_time), screened_ratio, fmt(objective_difference, 2)))))
  }

  lines <- c(lines, newton_section(dir), glassofast_section(dir))

  reference <- read_if(dir, "^reference\\.rds$")
  if (!is.null(reference)) {
    lines <- c(lines, section("Results against the recorded reference",
      "`Rscript bench/reference.R compare`: the installed package against the fits recorded in bench/reference-fits.rds with the solver before the optimisations (eps 1e-7).",
      c("n", "type", "adapt rho1/rho2", "weights", "n_iter before -> now", "integer figures equal",
        "max abs diff X", "max rel diff X"),
      with(reference, sprintf("| %d | %s | %s | %s | %s | %s | %s | %s |", n, type, adapt, weights, n_iter,
        integers_equal, fmt(max_abs_diff_X, 2), fmt(max_rel_diff_X, 2)))))
  }
  writeLines(lines, path)
  lines
}

# The default (proximal Newton) solver against glasso, one row per target,
# from the fragments of bench/newton.R, newton-memory.R and newton-stars.R
# (details and what bounds each figure: bench/newton.md).
newton_section <- function(dir) {
  path <- file.path(dir, "newton.rds")
  if (!file.exists(path)) return(NULL)
  tables <- readRDS(path)
  span <- function(x) if (length(x) == 0) "not run" else
    if (min(x) == max(x)) sprintf("%.2fx", x[1]) else sprintf("%.2fx to %.2fx", min(x), max(x))
  rows <- character()
  add <- function(measure, result, target) rows <<- c(rows, sprintf("| %s | %s | %s |", measure, result, target))
  if (!is.null(tables$fits)) {
    f <- tables$fits
    add("one fit, 2p = 400 and 800, lambda1 0.1 and 0.2, lambda2 0 to 0.2 x max", span(f$ratio), "0.2x glasso")
    add("its objective, relative to a tight fit", sprintf("within %.1e", max(abs(f[["objective gap"]]))), "1e-9")
  }
  if (!is.null(tables$dense)) add("denser fit, lambda1 = 0.05, 2p = 400", span(tables$dense$ratio), "0.5x glasso")
  memory <- read_if(dir, "^newton-memory-.*\\.rds$")
  both <- !is.null(memory) && all(c("glasso", "quenmora") %in% memory$solver)
  if (!is.null(tables$large)) {
    add("sparse fit at 2p = 1600", span(tables$large$ratio), "0.2x glasso")
  } else if (both) {
    add("sparse fit at 2p = 1600 (separate processes, one run each)",
        span(memory$cpu[memory$solver == "quenmora"] / memory$cpu[memory$solver == "glasso"]),
        "0.2x glasso")
  }
  if (both) {
    q <- memory[memory$solver == "quenmora", ]
    g <- memory[memory$solver == "glasso", ]
    add("peak memory at 2p = 1600 (separate processes)", sprintf("%.0f MB (%.1f matrices), glasso %.0f MB",
        q$peak_mb, q$matrices, g$peak_mb), "at most glasso's, 12 matrices")
  }
  if (!is.null(tables$paths)) {
    p <- tables$paths
    add("path over 10 lambda1, lambda2 = 0, 2p = 200 and 400", span(p$ratio), "0.3x glassopath")
    add("default 10 x 4 fused path, 2p = 200 and 400", span(p[["fused ratio"]]), "1.0x glassopath")
  }
  stars <- read_if(dir, "^newton-stars\\.rds$")
  if (!is.null(stars))
    add("stars_select() with its defaults, p = 50 pairs, N = 300", sprintf("%.2fx (%.1f s against %.1f s)",
        stars$ratio, stars$stars, stars$huge), "1.0x huge's StARS")
  if (!is.null(tables$tiny)) add("tiny fit, 2p = 20", span(tables$tiny$ratio), "3x glasso")
  section("The default solver against glasso",
    "`quenmora()` and `quenmora_path()` with their defaults (the proximal Newton solver) against glasso (thr = 1e-4) on the bench's paired chain: CPU-time ratios of interleaved runs in one process, medians; the memory and StARS rows one run each. Details, and what bounds the figures above their targets: bench/newton.md.",
    c("measure", "result", "target"), rows)
}

# The default solver against glassoFast, one row per target, from the
# fragment of bench/glassofast.R (its tables: bench/glassofast.md).
glassofast_section <- function(dir) {
  path <- file.path(dir, "glassofast.rds")
  if (!file.exists(path)) return(NULL)
  tables <- readRDS(path)
  rows <- character()
  add <- function(measure, min, median, target)
    rows <<- c(rows, sprintf("| %s | %.2fx | %.2fx | %s |", measure, min, median, target))
  f <- tables$fits
  if (!is.null(f)) for (i in seq_len(nrow(f)))
    add(sprintf("one fit, 2p = %d, %.1f%% non-zero, lambda2 = %g x max (objective gap %.1e)",
                f[["2p"]][i], 100 * f[["non-zero"]][i], f[["lambda2 / max"]][i], f[["objective gap"]][i]),
        f[["ratio min"]][i], f[["ratio median"]][i], "1.0x glassoFast, gap 1e-9")
  p <- tables$paths
  if (!is.null(p)) for (i in seq_len(nrow(p))) {
    add(sprintf("lambda2 = 0 path, 10 lambda1, 2p = %d", p[["2p"]][i]), p[["ratio min"]][i],
        p[["ratio median"]][i], "1.0x warm glassoFast loop")
    add(sprintf("default 10 x 4 path, 2p = %d", p[["2p"]][i]), p[["fused ratio min"]][i],
        p[["fused ratio median"]][i], "2.0x warm glassoFast loop")
  }
  sc <- tables$scale
  if (!is.null(sc)) {
    for (i in seq_len(nrow(sc)))
      rows <- c(rows, sprintf("| one fit, 2p = %d, N = 500, %.1f%% non-zero (one run, fresh processes; peak %.1f matrices, glassoFast %.1f) | %.2fx | %.2fx | finishes, peak at most glassoFast's |",
                              sc[["2p"]][i], 100 * sc[["non-zero"]][i], sc[["quenmora peak (matrices)"]][i],
                              sc[["glassoFast peak (matrices)"]][i], sc$ratio[i], sc$ratio[i]))
    slopes <- attr(sc, "slopes")
    rows <- c(rows, sprintf("| log-log slope of time against 2p: quenmora %.2f, glassoFast %.2f, one Cholesky + inverse %.2f | | | |",
                            slopes[["quenmora"]], slopes[["glassoFast"]], slopes[["unit"]]))
  }
  sp <- tables$scale_path
  if (!is.null(sp)) for (i in seq_len(nrow(sp))) {
    threads <- sprintf("%d thread%s", sp$threads[i], if (sp$threads[i] == 1) "" else "s")
    rows <- c(rows, if (isTRUE(sp$finished[i])) {
      sprintf("| default path, 2p = %d, N = 500: %d lambda1 values (the grid up to the degree limit), %d fits, %.0f s (%.0f s elapsed on %s) against the glassoFast loop's %.0f s (one run each, bench/scale-path.md; peak %.0f matrices, glassoFast %.0f) | %.2fx | %.2fx | finishes |",
              sp[["2p"]][i], sp[["lambda1 values"]][i], sp$fits[i], sp[["quenmora s"]][i],
              sp[["quenmora elapsed s"]][i], threads, sp[["glassoFast loop s"]][i],
              sp[["quenmora peak (matrices)"]][i], sp[["glassoFast peak (matrices)"]][i],
              sp$ratio[i], sp$ratio[i])
    } else {
      sprintf("| default path, 2p = %d, N = 500, on %s: did not finish (the glassoFast loop: %d lambda1 values in %.0f s; bench/scale-path.md, bench/newton.md) | | | finishes |",
              sp[["2p"]][i], threads, sp[["glassoFast values"]][i], sp[["glassoFast loop s"]][i])
    })
  }
  t <- tables$tiny
  if (!is.null(t)) add(sprintf("tiny fit, 2p = 20 (%.2f ms against glasso's %.2f ms)", t[["quenmora ms"]],
                               t[["glasso ms"]]), t[["ratio min"]], t[["ratio median"]], "2x glasso")
  section("Against glassoFast",
    "`quenmora()` and `quenmora_path()` with their defaults against glassoFast at its defaults (thr = 1e-4) on random sparse paired models: CPU-time ratios of interleaved runs in one process, min and median over the repeats (bench/glassofast.R; all tables in bench/glassofast.md).",
    c("measure", "ratio min", "ratio median", "target"), rows)
}
