# The benchmark suite: `make bench` (after installing the package), or
#   Rscript bench/run.R [section ...]
# with sections kernels, overhead, scaling, glasso, reference (default: all).
# Each section runs in its own R process; kernels and overhead run once with
# R's own BLAS and, when OpenBLAS is found, once more with it
# (QUENMORA_OPENBLAS_DIR, default Debian's openblas-pthread directory, must
# hold libblas.so.3 and liblapack.so.3; it is put first on the library path
# of those processes only, with OPENBLAS_NUM_THREADS=2). The tables are
# printed and written to bench/results.md together with the machine's
# description and the profiles in bench/profile-*.md.
source(file.path("bench", "common.R"))
args <- commandArgs(trailingOnly = TRUE)
all_sections <- c("kernels", "overhead", "scaling", "glasso", "reference")
sections <- if (length(args)) args else all_sections
out <- fragment_dir()
rscript <- file.path(R.home("bin"), "Rscript")

openblas_dir <- Sys.getenv("QUENMORA_OPENBLAS_DIR", "/usr/lib/x86_64-linux-gnu/openblas-pthread")
openblas_env <- if (all(file.exists(file.path(openblas_dir, c("libblas.so.3", "liblapack.so.3"))))) {
  c(sprintf("R_LD_LIBRARY_PATH=%s:%s", openblas_dir,
            Sys.getenv("R_LD_LIBRARY_PATH", file.path(R.home(), "lib"))),
    sprintf("LD_LIBRARY_PATH=%s", openblas_dir), "OPENBLAS_NUM_THREADS=2")
} else NULL

run_section <- function(script, env = character()) {
  status <- system2(rscript, file.path("bench", script), env = env)
  if (status != 0) stop(sprintf("bench/%s failed", script))
}
describe <- function(env = character()) {
  file <- tempfile(fileext = ".rds")
  code <- sprintf("source('bench/common.R'); saveRDS(machine_description(), '%s')", file)
  system2(rscript, c("-e", shQuote(code)), env = env)
  readRDS(file)
}

machine <- describe()
saveRDS(machine, file.path(out, "machine.rds"))
openblas_machine <- if (!is.null(openblas_env)) describe(openblas_env) else NULL
if (!is.null(openblas_machine) && !grepl("openblas", openblas_machine[["blas"]], ignore.case = TRUE))
  openblas_machine <- NULL  # the library path did not take effect
if (!is.null(openblas_machine)) saveRDS(openblas_machine, file.path(out, "machine-openblas.rds"))

for (section in sections) {
  cat(sprintf("== %s ==\n", section))
  switch(section,
    kernels = , overhead = {
      script <- sprintf("bench-%s.R", section)
      run_section(script)
      if (!is.null(openblas_machine)) run_section(script, openblas_env)
    },
    scaling = run_section("bench-scaling.R"),
    glasso = run_section("bench-glasso.R"),
    reference = {
      status <- system2(rscript, c(file.path("bench", "reference.R"), "compare"))
      if (status != 0) stop("bench/reference.R failed")
    },
    stop("unknown section ", section))
}

source(file.path("bench", "report.R"))
lines <- write_report(out, file.path("bench", "results.md"))
cat(lines, sep = "\n")
