// The dense kernels behind EigenCholeskySolver (cholesky.h), built twice
// from cholesky_kernels.inc (wide_kernels.h): portable:: and wide::.
#ifndef QUENMORA_ESTIMATION_NEWTON_CHOLESKY_KERNELS_H
#define QUENMORA_ESTIMATION_NEWTON_CHOLESKY_KERNELS_H

namespace quenmora {
namespace cholesky_kernels {

// factor(): the lower triangle of the n x n column-major A becomes its
// Cholesky factor; false when A is not numerically positive definite.
// invert(): given that factor, the lower triangle becomes that of A^-1;
// work holds at least (n - n / 2)^2 doubles. Both split their large
// products over `threads` threads (estimation/threads.h).
namespace portable {
bool factor(double* A, int n, int threads);
void invert(double* A, int n, double* work, int threads);
}  // namespace portable

namespace wide {
bool factor(double* A, int n, int threads);
void invert(double* A, int n, double* work, int threads);
}  // namespace wide

}  // namespace cholesky_kernels
}  // namespace quenmora

#endif
