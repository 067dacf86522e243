// The X-update's linear algebra through the LAPACK and BLAS that R uses, for
// the core's SymmetricEigensolver interface.
#ifndef QUENMORA_ENTRY_LAPACK_EIGENSOLVER_H
#define QUENMORA_ENTRY_LAPACK_EIGENSOLVER_H

#include <vector>

#include "estimation/admm/eigensolver.h"

namespace quenmora {
namespace entry {

class LapackEigensolver : public SymmetricEigensolver {
public:
    enum class Method {
        eigen,               // the core's Eigen solver (no LAPACK call)
        relatively_robust,   // dsyevr: tridiagonal eigenvectors by MRRR
        divide_and_conquer,  // dsyevd
    };
    enum class Gram {
        eigen,  // Eigen's symmetric rank update
        dsyrk,  // the BLAS routine
    };

    LapackEigensolver(Method method, Gram gram) : method_(method), gram_(gram) {}

    // Workspace queries and allocation for n x n problems.
    void prepare(int n) override;
    // nullptr when D holds a non-finite value or LAPACK reports a failure.
    double* decompose(double* D, int n, double* values) override;
    void lower_gram(const double* W, int n, double* X) override;

private:
    Method method_;
    Gram gram_;
    int n_ = -1;
    std::vector<double> work_;
    std::vector<int> iwork_;
    std::vector<double> vectors_;  // dsyevr's output; dsyevd works in place
    std::vector<int> support_;
    EigenSymmetricEigensolver eigen_;
};

// Whether R's BLAS is a tuned implementation (OpenBLAS, MKL, BLIS, ATLAS),
// recognised by a symbol only such a library exports.
bool tuned_blas();

// The solver the estimation uses for dimension n: the combination that was
// fastest in the package's benchmarks (bench/results.md) for the kind of
// BLAS R runs on.
LapackEigensolver preferred_solver(int n);

}  // namespace entry
}  // namespace quenmora

#endif
