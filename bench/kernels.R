# Builds bench/kernels.cpp (with the package's core sources and its
# eigensolver adapter) into a temporary shared object and loads it when
# sourced by the benchmark scripts (from the project root).
load_kernels <- function(bench_dir) {
  src <- normalizePath(file.path(bench_dir, "..", "src"))
  build <- file.path(tempdir(), "quenmora-kernels")
  dir.create(build, showWarnings = FALSE)
  files <- c(file.path(bench_dir, "kernels.cpp"),
             file.path(src, "entry", "lapack_eigensolver.cpp"),
             file.path(src, "estimation", "admm",
                       c("eigensolver.cpp", "outer_admm.cpp", "inner_admm.cpp",
                         "pair_prox.cpp", "anderson.cpp")),
             file.path(src, "vectorisation", c("paired_vector.cpp", "difference_operator.cpp")))
  file.copy(files, build, overwrite = TRUE)
  eigen_include <- system.file("include", package = "RcppEigen")
  makevars <- file.path(build, "Makevars")
  writeLines(c(sprintf("PKG_CPPFLAGS = -I%s -I%s", src, eigen_include),
               "CXX_STD = CXX17",
               "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"), makevars)
  owd <- setwd(build)
  on.exit(setwd(owd))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", "kernels.so", basename(files)),
                    stdout = FALSE, stderr = FALSE, env = "MAKEFLAGS=-j2")
  if (status != 0) stop("building bench/kernels.cpp failed")
  dyn.load(file.path(build, "kernels.so"))
  invisible(TRUE)
}
decompose <- function(D, solver) .Call("bench_decompose", D, solver)
gram <- function(W, kernel) .Call("bench_gram", W, kernel)
tuned_blas <- function() .Call("bench_tuned_blas")
# One estimation with its time split (see bench_timed_run in kernels.cpp).
timed_run <- function(S, lambda1, lambda2, type, max_iter) {
  t <- .Call("bench_timed_run", S, lambda1, lambda2, type, as.integer(max_iter))
  list(n_iter = t[1], elapsed = c(total = t[2], eigen = t[3], product = t[4]),
       cpu = c(total = t[5], eigen = t[6], product = t[7]))
}

load_kernels("bench")
