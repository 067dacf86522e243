# Time and peak memory against n: each n runs in its own R process under
# /usr/bin/time -v, once with the estimation and once without (the
# baseline: R, the package and the data). The difference of the peak
# resident sizes is the estimation's working memory.
# Writes build/bench/scaling.rds.
source(file.path("bench", "common.R"))
sizes <- bench_sizes("QUENMORA_BENCH_SCALING_SIZES", c(50, 100, 200, 400, 800, 1600))
if (!file.exists("/usr/bin/time")) stop("/usr/bin/time is missing (Debian package `time`)")
rscript <- file.path(R.home("bin"), "Rscript")
peak_and_output <- function(args) {
  log <- tempfile()
  out <- system2("/usr/bin/time", c("-v", "-o", log, rscript, args), stdout = TRUE, stderr = FALSE)
  peak <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", readLines(log), value = TRUE)))
  list(peak_bytes = peak * 1024, output = out)
}
rows <- lapply(sizes, function(n) {
  data <- tempfile(fileext = ".rds")
  saveRDS(paired_covariance(n, seed = 5), data)
  max_iter <- if (n <= 200) 200L else if (n <= 400) 40L else if (n <= 800) 12L else 4L
  reps <- if (n <= 400) 3 else 1
  baseline <- stats::median(vapply(seq_len(reps), function(i)
    peak_and_output(c(file.path("bench", "scaling-run.R"), data, max_iter, "baseline"))$peak_bytes, 0))
  fits <- lapply(seq_len(reps), function(i)
    peak_and_output(c(file.path("bench", "scaling-run.R"), data, max_iter, "fit")))
  parsed <- vapply(fits, function(f) {
    line <- grep("^elapsed", f$output, value = TRUE)
    as.numeric(strsplit(line, " ")[[1]][c(2, 4)])
  }, c(0, 0))
  peak <- stats::median(vapply(fits, `[[`, 0, "peak_bytes"))
  unlink(data)
  cat(sprintf("n = %d done\n", n))
  data.frame(n = n, iterations = stats::median(parsed[2, ]),
             per_iteration = stats::median(parsed[1, ] / parsed[2, ]),
             peak_extra_bytes = peak - baseline,
             bytes_per_n2 = (peak - baseline) / n^2)
})
saveRDS(do.call(rbind, rows), file.path(fragment_dir(), "scaling.rds"))
