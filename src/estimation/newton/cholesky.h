// The Cholesky factorisation and the inverse from it. The proximal Newton
// solver uses the factorisation as its positive-definiteness test and for
// log det, and the inverse as the next Hessian; both are O(n^3) and most of
// a sparse fit's time, so they run on Eigen's blocked (cache- and
// SIMD-friendly) kernels: at n = 800 about three times faster than the
// reference BLAS and LAPACK that R ships with.
//
// CholeskySolver is the interface the solver calls, so that a test can
// stand in for it; EigenCholeskySolver is the implementation.
#ifndef QUENMORA_ESTIMATION_NEWTON_CHOLESKY_H
#define QUENMORA_ESTIMATION_NEWTON_CHOLESKY_H

#include <vector>

namespace quenmora {

class CholeskySolver {
public:
    virtual ~CholeskySolver() = default;

    // Overwrites the lower triangle (diagonal included) of the symmetric
    // n x n column-major matrix A with its Cholesky factor L (A = L L^T).
    // The strict upper triangle is not touched. Returns false when A is not
    // numerically positive definite or holds a non-finite value (the lower
    // triangle is then undefined).
    virtual bool factor(double* A, int n) = 0;

    // Given the factor L in the lower triangle of A, overwrites that lower
    // triangle with the lower triangle of (L L^T)^-1. The strict upper
    // triangle is not touched.
    virtual void invert(double* A, int n) = 0;
};

// Blocked right-looking factorisation; the inverse as L^-1 by recursive
// halving, then the lower triangle of L^-T L^-1, also by halving, so that
// nearly all the work is in matrix products. The workspace (a quarter of
// A) grows to the largest n seen and is then reused.
//
// With `threads` > 1 (and OpenMP, see estimation/threads.h) each large
// product is cut into independent parts of rows or columns, one per
// thread; the result differs from the one-thread result only by rounding.
// One thread runs every product whole, on the calling thread.
//
// `wide` asks for the kernels built for 256-bit vectors with fused
// multiply-add where the CPU has them (cholesky_kernels.h); false, or a CPU
// without them, runs the portable build.
class EigenCholeskySolver : public CholeskySolver {
public:
    explicit EigenCholeskySolver(int threads = 1, bool wide = true);

    bool factor(double* A, int n) override;
    void invert(double* A, int n) override;

private:
    int threads_;
    bool wide_;
    std::vector<double> workspace_;
};

}  // namespace quenmora

#endif
