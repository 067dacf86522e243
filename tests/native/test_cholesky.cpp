// The factorisation and inverse kernels, portable and wide: sizes on both
// sides of the recursion's plain-loop blocks, and the refusals.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "estimation/newton/cholesky.h"
#include "test_helpers.h"

namespace {

// For symmetric m the product m * m is positive semidefinite, so adding the identity keeps every
// eigenvalue at 1 or above and the factorisation has no reason to refuse.
Eigen::MatrixXd well_conditioned(int n, unsigned seed) {
    const Eigen::MatrixXd m = quenmora_test::random_symmetric(n, seed);
    return m * m / n + Eigen::MatrixXd::Identity(n, n);
}

}  // namespace

TEST(Cholesky, FactorAndInverseMatchTheMatrixAtEverySize) {
    // (without the wide build, or on a CPU without it, both are portable)
    for (bool wide : {false, true}) {
        quenmora::EigenCholeskySolver solver(1, wide);  // one solver: its workspace is reused
        for (int n : {1, 2, 5, 31, 32, 33, 64, 65, 97, 130, 301}) {
            SCOPED_TRACE(std::to_string(n) + (wide ? ", wide" : ", portable"));
            const Eigen::MatrixXd A = well_conditioned(n, 7u + n);
            Eigen::MatrixXd work = A;
            work.triangularView<Eigen::StrictlyUpper>().setConstant(42.0);
            ASSERT_TRUE(solver.factor(work.data(), n));
            const Eigen::MatrixXd L = work.triangularView<Eigen::Lower>();
            EXPECT_LT((L * L.transpose() - A).cwiseAbs().maxCoeff(), 1e-13 * n);
            solver.invert(work.data(), n);
            const Eigen::MatrixXd W = work.selfadjointView<Eigen::Lower>();
            EXPECT_LT((W * A - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-12 * n);
            // the strict upper triangle is the caller's
            for (int j = 1; j < n; ++j)
                for (int i = 0; i < j; ++i) ASSERT_EQ(work(i, j), 42.0);
        }
    }
}

TEST(Cholesky, RefusesIndefiniteAndNonFiniteMatrices) {
    quenmora::EigenCholeskySolver solver;
    Eigen::MatrixXd indefinite = well_conditioned(40, 3u);
    // The leading 39 x 39 block stays positive definite, so only the very last pivot can reveal
    // the failure.
    indefinite(39, 39) = -1.0;
    EXPECT_FALSE(solver.factor(indefinite.data(), 40));
    // Eliminating the first column leaves exactly 1 - 1 = 0 as the second pivot, which must be
    // refused like a negative one.
    Eigen::MatrixXd singular = Eigen::MatrixXd::Ones(3, 3);
    EXPECT_FALSE(solver.factor(singular.data(), 3));
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        Eigen::MatrixXd m = well_conditioned(40, 5u);
        m(30, 2) = bad;  // lower triangle
        EXPECT_FALSE(solver.factor(m.data(), 40));
    }
}
