/*
 * Exercises the outer ADMM at two levels. The first tests solve whole problems through run, which
 * hands the figures back by reference, and hold the estimate against a closed form, the optimality
 * conditions and a symmetry. The later ones call convergence_step once on small states kept in a
 * Step, whose rho1, U and figures the call may change and the test then reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "estimation/admm/outer_admm.h"
#include "vectorisation/difference_operator.h"

#include "sample_covariance.h"

namespace {

using quenmora::RunFigures;

Eigen::VectorXd scalar(double x) { return Eigen::VectorXd::Constant(1, x); }

Eigen::MatrixXd run(const Eigen::MatrixXd& S, double lambda1, double lambda2,
                    const std::string& type, double rho1, bool adapt_rho1, int max_iter,
                    double eps, RunFigures& figures) {
    const int n = static_cast<int>(S.rows());
    const int nd = quenmora::n_diff_of(n, quenmora::parse_type(type));
    // Every cell starts at 7.0, so a run that does no iteration can be recognised by its X. The
    // single eps serves as both the absolute and the relative tolerance, and nd must come from the
    // same type string that is passed beside it.
    return quenmora::admm_quenmora_internal(S, Eigen::MatrixXd::Constant(n, n, 7.0),
                                            scalar(lambda1), scalar(lambda2), rho1, 1.0,
                                            adapt_rho1, true, max_iter, eps, eps, type, nd,
                                            figures);
}

TEST(OuterAdmm, NoIterationLeavesXAndFiguresAlone) {
    const Eigen::MatrixXd S = sample_covariance(6, 30, 1u);
    for (int max_iter : {0, -1}) {
        RunFigures f;
        const Eigen::MatrixXd X = run(S, 0.1, 0.1, "VIA", 2.5, true, max_iter, 1e-6, f);
        EXPECT_EQ(X, Eigen::MatrixXd::Constant(6, 6, 7.0));
        EXPECT_EQ(f.n_iter, 0);
        EXPECT_EQ(f.n_iter_rho1_update_last, 0);
        EXPECT_EQ(f.res_primal + f.res_dual + f.eps_primal + f.eps_dual, 0.0);
        EXPECT_EQ(f.last_rho1, 2.5);
        EXPECT_FALSE(f.converged);
    }
}

TEST(OuterAdmm, OneIterationOnDiagonalSIsTheClosedForm) {
    Eigen::MatrixXd S = Eigen::MatrixXd::Zero(4, 4);
    S.diagonal() << 0.5, 1.0, 2.0, 4.0;
    const double rho1 = 1.7;
    RunFigures f;
    const Eigen::MatrixXd X = run(S, 0.3, 0.2, "VIA", rho1, true, 1, 1e-6, f);
    for (int i = 0; i < 4; ++i) {
        const double s = S(i, i);
        // The positive root of rho1 x^2 + s x - 1 = 0, which is the stationarity condition when Z
        // and U are zero. For s = 2 and rho1 = 1.7 it is (-2 + sqrt(10.8)) / 3.4, about 0.378. The
        // starting value 7.0 does not enter.
        EXPECT_NEAR(X(i, i), (-s + std::sqrt(s * s + 4 * rho1)) / (2 * rho1), 1e-14);
        for (int j = 0; j < 4; ++j)
            if (j != i) {
                EXPECT_EQ(X(i, j), 0.0);
            }
    }
    EXPECT_EQ(f.n_iter, 1);
    EXPECT_FALSE(f.converged);
}

TEST(OuterAdmm, ZeroTolerancesRunEveryIteration) {
    const Eigen::MatrixXd S = sample_covariance(6, 40, 2u);
    RunFigures f;
    // With both tolerances zero the thresholds are zero too, and a residual is never strictly
    // below zero, so only max_iter can end the run.
    run(S, 0.1, 0.1, "VIA", 1.0, true, 37, 0.0, f);
    EXPECT_EQ(f.n_iter, 37);
    EXPECT_FALSE(f.converged);
}

TEST(OuterAdmm, EstimateSatisfiesTheOptimalityConditions) {
    // Without fusion, 0 is in S - X^{-1} + lambda1 * sign(X): off the support
    // |(S - X^{-1})_ij| <= lambda1, on it (S - X^{-1})_ij = -lambda1 sign(X_ij).
    const Eigen::MatrixXd S = sample_covariance(10, 60, 3u);
    const double lambda1 = 0.15;
    RunFigures f;
    const Eigen::MatrixXd X = run(S, lambda1, 0.0, "", 1.0, true, 5000, 1e-10, f);
    ASSERT_TRUE(f.converged);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(X);
    EXPECT_GT(eig.eigenvalues().minCoeff(), 0.0);
    const Eigen::MatrixXd G = S - X.inverse();
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            // Entries up to 1e-6 count as off the support, since sign(X) means nothing for
            // rounding noise. The diagonal is tested as well because it carries lambda1 too.
            if (std::abs(X(i, j)) > 1e-6)
                EXPECT_NEAR(G(i, j), -lambda1 * (X(i, j) > 0 ? 1 : -1), 1e-5);
            else
                EXPECT_LE(std::abs(G(i, j)), lambda1 + 1e-5);
        }
}

TEST(OuterAdmm, StrongFusionMakesTheEstimateSwapInvariant) {
    const int p = 4, n = 2 * p;
    const Eigen::MatrixXd S = sample_covariance(n, 50, 4u);
    RunFigures f;
    const Eigen::MatrixXd X = run(S, 0.05, 50.0, "VIA", 1.0, true, 5000, 1e-10, f);
    Eigen::PermutationMatrix<Eigen::Dynamic> swap(n);
    // Sends index k to its partner in the other half: with p = 4, 1 goes to 5 and 5 back to 1.
    for (int k = 0; k < n; ++k) swap.indices()[k] = (k + p) % n;
    const Eigen::MatrixXd swapped = swap * X * swap.transpose();
    // The across diagonal is not fused, so compare all entries but those.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::abs(i - j) != p) {
                EXPECT_NEAR(X(i, j), swapped(i, j), 1e-6);
            }
}

// Residual step on hand-made 1 x 1 states, where every figure is exact.
struct Step {
    Eigen::MatrixXd X, Z, Zold, U;
    double rho1;
    RunFigures f;
    bool operator()(double eps_abs, double eps_rel, bool adapt, int k = 3) {
        // rho1, U and f are the members themselves, so an adaptation or a new figure stays visible
        // in the Step after the call.
        return quenmora::convergence_step(X, Z, Zold, U, rho1, k, eps_abs, eps_rel, adapt, f);
    }
};

Step one_by_one(double x, double z, double zold, double u, double rho1) {
    return {scalar(x), scalar(z), scalar(zold), scalar(u), rho1, {}};
}

TEST(ConvergenceStep, StrictTestsAtEquality) {
    // For a 1 x 1 state with eps_rel = 0 the primal threshold is eps_abs itself, so 3 is tested
    // against 3 and must fail, while 3.0000001 passes. The dual residual is 0 in both cases.
    Step at = one_by_one(3.0, 0.0, 0.0, 0.0, 1.0);
    EXPECT_FALSE(at(3.0, 0.0, false));  // res_primal == eps_primal
    EXPECT_EQ(at.f.res_primal, 3.0);
    EXPECT_EQ(at.f.eps_primal, 3.0);
    Step above = one_by_one(3.0, 0.0, 0.0, 0.0, 1.0);
    EXPECT_TRUE(above(3.0000001, 0.0, false));
    EXPECT_EQ(above.f.n_iter, 3);

    // res_primal == 10 res_dual / rho1: no adaptation either way.
    Step balanced = one_by_one(1.25, 0.0, -0.125, 0.5, 1.0);
    // The primal residual is 1.25 and the dual one 1.0 * 0.125, so the factor of 10 is met
    // exactly. These values have exact binary forms, so rounding cannot tip the comparison.
    EXPECT_FALSE(balanced(0.0, 0.0, true));
    EXPECT_EQ(balanced.rho1, 1.0);
    EXPECT_EQ(balanced.U(0, 0), 0.5);
    EXPECT_EQ(balanced.f.n_iter_rho1_update_last, 0);
}

TEST(ConvergenceStep, DoublingAndHalving) {
    Step doubling = one_by_one(2.0, 0.0, 0.0, 0.5, 1.0);
    EXPECT_FALSE(doubling(0.0, 0.0, true, 7));
    EXPECT_EQ(doubling.rho1, 2.0);
    // U is rescaled against rho1 so that their product stays the same: 1 * 0.5 before, 2 * 0.25
    // after.
    EXPECT_EQ(doubling.U(0, 0), 0.25);
    EXPECT_EQ(doubling.f.n_iter_rho1_update_last, 7);

    Step halving = one_by_one(1.0, 1.0, -1.0, 0.5, 4.0);
    // The primal residual is 0 and the dual one 8, so rho1 falls from 4 to 2 and U doubles. The
    // update counter stays 0 although k is 7, because only a doubling is recorded there.
    EXPECT_FALSE(halving(0.0, 0.0, true, 7));
    EXPECT_EQ(halving.f.res_dual, 8.0);  // sqrt(4) * rho1
    EXPECT_EQ(halving.rho1, 2.0);
    EXPECT_EQ(halving.U(0, 0), 1.0);
    EXPECT_EQ(halving.f.n_iter_rho1_update_last, 0);

    Step fixed = one_by_one(2.0, 0.0, 0.0, 0.5, 1.0);
    EXPECT_FALSE(fixed(0.0, 0.0, false));
    EXPECT_EQ(fixed.rho1, 1.0);
    EXPECT_EQ(fixed.U(0, 0), 0.5);
}

TEST(ConvergenceStep, ResidualsCountEachOffDiagonalPairOnce) {
    Eigen::MatrixXd X(2, 2), Z(2, 2), U(2, 2);
    X << 1.0, 3.0, 3.0, 1.0;
    Z << 1.0, 0.0, 0.0, 1.0;
    U << 1.0, 2.0, 2.0, 2.0;
    Step s{X, Z, Z, U, 0.5, {}};
    EXPECT_FALSE(s(0.25, 0.5, false));
    EXPECT_EQ(s.f.res_primal, 3.0);  // full Frobenius norm would be 3 sqrt(2)
    EXPECT_EQ(s.f.res_dual, 0.0);
    const double count = std::sqrt(3.0);
    // The thresholds take norms over both triangles, unlike the residual: 1 + 9 + 9 + 1 = 20 for X
    // and 1 + 4 + 4 + 4 = 13 for U. The absolute part counts the 3 entries of one triangle.
    EXPECT_DOUBLE_EQ(s.f.eps_primal, std::sqrt(20.0) * 0.5 + count * 0.25);
    EXPECT_DOUBLE_EQ(s.f.eps_dual, (0.5 * 0.5) * std::sqrt(13.0) + count * 0.25);
}

TEST(ConvergenceStep, NotANumberNeverConverges) {
    Step s = one_by_one(NAN, 0.0, 0.0, 0.0, 1.0);
    // Comparisons with NaN are false, so the step neither reports convergence nor adapts rho1.
    EXPECT_FALSE(s(1.0, 1.0, true));
    EXPECT_EQ(s.rho1, 1.0);
}

}  // namespace
