// The Cholesky factorisation and the inverse from it, behind an interface so
// that the caller can supply faster routines (the R entry layer passes R's
// LAPACK) while the core stays free of R. The proximal Newton solver uses
// the factorisation as its positive-definiteness test and for log det, and
// the inverse as the next Hessian.
#ifndef QUENMORA_ESTIMATION_CHOLESKY_H
#define QUENMORA_ESTIMATION_CHOLESKY_H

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

// Eigen's unblocked algorithms, with no dependency on any BLAS or LAPACK.
class EigenCholeskySolver : public CholeskySolver {
public:
    bool factor(double* A, int n) override;
    void invert(double* A, int n) override;
};

}  // namespace quenmora

#endif
