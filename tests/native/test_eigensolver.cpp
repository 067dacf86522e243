/*
 * Tests the symmetric eigensolver alone and then inside the outer ADMM. Alone, it must rebuild a
 * matrix from its lower triangle and form the lower half of W * W^T without touching the upper.
 * Inside the ADMM, a solver that always reports failure is passed in, and the run must end with
 * the same bits as one using the default solver.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "estimation/admm/eigensolver.h"
#include "estimation/admm/outer_admm.h"
#include "vectorisation/difference_operator.h"

namespace {

Eigen::MatrixXd random_matrix(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd m(n, n);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = normal(gen);
    return m;
}

TEST(Eigensolver, DecomposesTheLowerTriangleAndFormsTheGram) {
    const int n = 9;
    const Eigen::MatrixXd G = random_matrix(n, 1u);
    const Eigen::MatrixXd A = G + G.transpose();
    // decompose takes a writable pointer, so it gets a copy and A stays intact for the comparison.
    Eigen::MatrixXd D = A;
    D.triangularView<Eigen::StrictlyUpper>().setConstant(1e300);  // never read
    quenmora::EigenSymmetricEigensolver solver;
    solver.prepare(n);
    Eigen::VectorXd values(n);
    // V is a view of the returned buffer, not a copy, and nothing here frees it. The checks on V
    // therefore come before the solver is used again.
    const Eigen::Map<Eigen::MatrixXd> V(solver.decompose(D.data(), n, values.data()), n, n);
    const double scale = A.cwiseAbs().maxCoeff();
    EXPECT_LT((V * values.asDiagonal() * V.transpose() - A).cwiseAbs().maxCoeff(), 1e-13 * scale);
    EXPECT_LT((V.transpose() * V - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-13);
    for (int k = 1; k < n; ++k) EXPECT_LE(values[k - 1], values[k]);

    const Eigen::MatrixXd W = random_matrix(n, 2u);
    // The 7.0 marks the cells above the diagonal, which lower_gram must leave alone.
    Eigen::MatrixXd X = Eigen::MatrixXd::Constant(n, n, 7.0);
    solver.lower_gram(W.data(), n, X.data());
    const Eigen::MatrixXd expected = W * W.transpose();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (i >= j)
                EXPECT_NEAR(X(i, j), expected(i, j), 1e-13 * expected.cwiseAbs().maxCoeff());
            else
                EXPECT_EQ(X(i, j), 7.0);
        }
}

// Counts its calls and fails every decomposition.
struct FailingSolver : quenmora::SymmetricEigensolver {
    int calls = 0;
    void prepare(int) override {}
    double* decompose(double*, int, double*) override {
        ++calls;
        // Null is the failure signal; the matrix and the values are left untouched, so the
        // fallback starts from the same input.
        return nullptr;
    }
};

TEST(Eigensolver, AFailingSolverIsReplacedByEigens) {
    const int n = 8;
    const Eigen::MatrixXd G = random_matrix(n, 3u);
    // A Gram matrix plus the identity is positive definite, which makes S a valid covariance
    // matrix.
    const Eigen::MatrixXd S = G * G.transpose() / n + Eigen::MatrixXd::Identity(n, n);
    const quenmora::TypeFlags type = quenmora::parse_type("VIA");
    const quenmora::OuterSettings settings{1.0,  1.0,  true, true, 40,
                                           1e-8, 1e-8, type, quenmora::n_diff_of(n, type)};
    const double l1 = 0.1, l2 = 0.2;
    Eigen::MatrixXd X_default(n, n), X_failing(n, n);
    const quenmora::RunFigures by_default = quenmora::admm_quenmora_internal(
        S.data(), n, X_default.data(), {&l1, 1}, {&l2, 1}, settings);
    FailingSolver failing;
    const quenmora::RunFigures by_fallback = quenmora::admm_quenmora_internal(
        S.data(), n, X_failing.data(), {&l1, 1}, {&l2, 1}, settings, nullptr, &failing);
    // One call per iteration: the failing solver is tried again each time, not dropped after its
    // first failure.
    EXPECT_EQ(failing.calls, by_default.n_iter);
    EXPECT_EQ(by_fallback.n_iter, by_default.n_iter);
    // memcmp is stricter than ==, since it also separates 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(X_default.data(), X_failing.data(), sizeof(double) * n * n), 0);
}

}  // namespace
