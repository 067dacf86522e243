// The dense linear algebra of the X-update, behind an interface so that the
// caller can supply faster routines (the R entry layer passes R's LAPACK)
// while the core stays free of R.
//
// One run makes one prepare(n) call, then per outer iteration one
// decompose() and one lower_gram() call.
#ifndef QUENMORA_ESTIMATION_ADMM_EIGENSOLVER_H
#define QUENMORA_ESTIMATION_ADMM_EIGENSOLVER_H

#include <memory>

#include <Eigen/Dense>

namespace quenmora {

class SymmetricEigensolver {
public:
    virtual ~SymmetricEigensolver() = default;

    // Sizes the workspace for n x n problems.
    virtual void prepare(int n) = 0;

    // Eigendecomposition of the symmetric n x n matrix whose lower triangle
    // (diagonal included) is in D, column-major with leading dimension n;
    // the strict upper triangle of D is not read and D may be overwritten.
    // On success writes the eigenvalues in ascending order into values and
    // returns the n x n column-major matrix of orthonormal eigenvectors
    // (column k belongs to values[k]), which stays valid until the next call
    // and may be modified by the caller. Returns nullptr on failure.
    virtual double* decompose(double* D, int n, double* values) = 0;

    // Writes the lower triangle (diagonal included) of W W^T into the lower
    // triangle of X; W and X are n x n column-major and distinct. The strict
    // upper triangle of X is left as it is.
    virtual void lower_gram(const double* W, int n, double* X);
};

// Eigen's SelfAdjointEigenSolver (Householder tridiagonalisation and
// implicit symmetric QR), with no dependency on any BLAS or LAPACK.
class EigenSymmetricEigensolver : public SymmetricEigensolver {
public:
    void prepare(int n) override;
    double* decompose(double* D, int n, double* values) override;

private:
    std::unique_ptr<Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>> solver_;
    Eigen::MatrixXd vectors_;
};

}  // namespace quenmora

#endif
