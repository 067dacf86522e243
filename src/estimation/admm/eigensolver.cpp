#include "estimation/admm/eigensolver.h"

namespace quenmora {

void SymmetricEigensolver::lower_gram(const double* W_data, int n, double* X_data) {
    const Eigen::Map<const Eigen::MatrixXd> W(W_data, n, n);
    Eigen::Map<Eigen::MatrixXd> X(X_data, n, n);
    X.triangularView<Eigen::Lower>().setZero();
    X.selfadjointView<Eigen::Lower>().rankUpdate(W);
}

void EigenSymmetricEigensolver::prepare(int n) {
    solver_ = std::make_unique<Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>>(n);
}

double* EigenSymmetricEigensolver::decompose(double* D, int n, double* values) {
    if (!solver_) prepare(n);
    // Reads the lower triangle only. Whatever the solver reports, its result
    // is used as it is: non-finite input gives non-finite output.
    solver_->compute(Eigen::Map<const Eigen::MatrixXd>(D, n, n), Eigen::ComputeEigenvectors);
    Eigen::Map<Eigen::VectorXd>(values, n) = solver_->eigenvalues();
    // The solver's own (non-const) storage, handed out until the next call.
    return const_cast<double*>(solver_->eigenvectors().data());
}

}  // namespace quenmora
