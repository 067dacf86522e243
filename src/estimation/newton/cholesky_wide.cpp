// The wide build of the Cholesky kernels (cholesky_kernels.h; the scheme in
// wide_kernels.h). Eigen's own threading is off here: the kernels split
// their work themselves.
#include "estimation/newton/cholesky_kernels.h"
#include "estimation/newton/wide_kernels.h"
#include "estimation/newton/wide_prelude.h"
#include "estimation/threads.h"

#if QUENMORA_WIDE_KERNELS

#pragma GCC push_options
#pragma GCC target("avx2,fma")
// The pragma does not define the instruction-set macros by which Eigen
// chooses its packets; the ones it reads for AVX2 with FMA are set here.
#define QUENMORA_SET_WIDE_MACROS
#include "estimation/newton/wide_macros.h"
#define EIGEN_DONT_PARALLELIZE
#define Eigen quenmora_wide_eigen
#include <Eigen/Dense>
#define QUENMORA_KERNEL_SET wide
#include "estimation/newton/cholesky_kernels.inc"
#undef QUENMORA_KERNEL_SET
#undef Eigen
#include "estimation/newton/wide_macros.h"
#pragma GCC pop_options

#else

// Without the wide build its entry points exist but are never called.
namespace quenmora {
namespace cholesky_kernels {
namespace wide {

bool factor(double* A, int n, int threads) { return portable::factor(A, n, threads); }
void invert(double* A, int n, double* work, int threads) {
    portable::invert(A, n, work, threads);
}

}  // namespace wide
}  // namespace cholesky_kernels
}  // namespace quenmora

#endif
