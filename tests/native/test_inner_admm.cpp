/*
 * Checks the inner ADMM solver against answers worked out without iterating: thresholded starting
 * values when no pass runs, plain soft-thresholding when nothing is fused, and a closed form for
 * fused pairs. The target is X + U laid out as a vector by mat2vec, and weights enter the expected
 * values divided by rho1. Comparisons are exact except in the convergence test, which allows 1e-8.
 * The last test uses the pointer-based overload with a caller-owned workspace to count calls to
 * the polling hook.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "estimation/admm/inner_admm.h"
#include "vectorisation/difference_operator.h"
#include "test_helpers.h"
#include "vectorisation/paired_vector.h"

namespace {

using quenmora::admm_inner;

using quenmora_test::random_symmetric;

Eigen::VectorXd scalar(double x) { return Eigen::VectorXd::Constant(1, x); }

// Values with |t| <= tau, bounds included, become 0, and the rest move towards zero by tau:
// soft(-0.5, 0.3) is -0.2.
double soft(double t, double tau) { return t > tau ? t - tau : (t < -tau ? t + tau : 0.0); }

int n_diff(int n, const std::string& type) {
    return quenmora::n_diff_of(n, quenmora::parse_type(type));
}

// The exact minimiser of 1/2 ||b - a||^2 + sum_j kappa2_j |(F b)_j| followed by
// soft-thresholding by kappa1: a pair (a1, a2) keeps its mean and its
// difference is soft-thresholded by 2 kappa2.
Eigen::VectorXd closed_form(const Eigen::VectorXd& a, int n, const std::string& type,
                            const Eigen::VectorXd& kappa1, const Eigen::VectorXd& kappa2) {
    // Starting from a copy leaves entries that belong to no difference at their target value.
    Eigen::VectorXd b = a;
    quenmora::DifferenceRun runs[3];
    const int count = quenmora::difference_runs(n, quenmora::parse_type(type), runs);
    for (int k = 0; k < count; ++k)
        for (int t = 0; t < runs[k].length; ++t) {
            // Difference t of a run joins entries first + t and second + t, while its weight sits
            // at offset + t in the difference vector.
            const int i = runs[k].first + t, j = runs[k].second + t;
            const double mean = 0.5 * (a[i] + a[j]);
            // For a pair (3, 1) with kappa2 = 0.5 the difference 2 shrinks to 1, giving (2.5,
            // 1.5); from kappa2 = 1 on, both entries become the mean 2.
            const double half_diff = 0.5 * soft(a[i] - a[j], 2.0 * kappa2[runs[k].offset + t]);
            b[i] = mean + half_diff;
            b[j] = mean - half_diff;
        }
    // Thresholding has to follow the fusion and uses each entry's own kappa1, so a pair fused at 2
    // with kappa1 of 0.1 and 0.2 ends as 1.9 and 1.8.
    for (Eigen::Index i = 0; i < b.size(); ++i) b[i] = soft(b[i], kappa1[i]);
    return b;
}

TEST(AdmmInner, NoPassThresholdsTheStartingOnes) {
    const Eigen::MatrixXd X = random_symmetric(6, 1u), U = random_symmetric(6, 2u);
    const int nd = n_diff(6, "VIA");
    // A zero or negative limit must both mean that no pass runs, so X and U have no influence and
    // only the ones are thresholded, by lambda1 / rho1.
    for (int max_iter : {0, -3}) {
        EXPECT_EQ(admm_inner(X, U, 2.0, scalar(0.0), scalar(1.0), 1.0, true, max_iter, 1e-6,
                             1e-6, nd, "VIA"),
                  Eigen::MatrixXd::Ones(6, 6));
        // The threshold 2 / 2 equals the starting value exactly, which checks that the boundary
        // case gives zero.
        EXPECT_EQ(admm_inner(X, U, 2.0, scalar(2.0), scalar(1.0), 1.0, true, max_iter, 1e-6,
                             1e-6, nd, "VIA"),
                  Eigen::MatrixXd::Zero(6, 6));
        // 1 - 0.5 / 2 = 0.75 is exact in binary, so equality can be required.
        EXPECT_EQ(admm_inner(X, U, 2.0, scalar(0.5), scalar(1.0), 1.0, true, max_iter, 1e-6,
                             1e-6, nd, "VIA"),
                  Eigen::MatrixXd::Constant(6, 6, 0.75));
    }
}

TEST(AdmmInner, NoRestrictionIsPlainSoftThresholding) {
    const int n = 8;
    const Eigen::MatrixXd X = random_symmetric(n, 3u), U = random_symmetric(n, 4u);
    const Eigen::VectorXd a = quenmora::mat2vec(Eigen::MatrixXd(X + U));
    const Eigen::VectorXd kappa1 = Eigen::VectorXd::Constant(a.size(), 0.4 / 1.5);
    Eigen::VectorXd expected(a.size());
    for (Eigen::Index i = 0; i < a.size(); ++i) expected[i] = soft(a[i], kappa1[i]);
    // None of these strings selects a difference, lower case included, which is why the difference
    // count passed is 0 and the fusion weight 3.0 must have no effect.
    for (const std::string type : {"", "via", "xyz"})
        EXPECT_EQ(admm_inner(X, U, 1.5, scalar(0.4), scalar(3.0), 1.0, true, 25, 1e-4, 1e-4, 0,
                             type),
                  quenmora::vec2mat(expected));
}

TEST(AdmmInner, AlreadyFusedInputGivesSoftThresholdingAtOnce) {
    const int p = 4, n = 2 * p;
    Eigen::MatrixXd half = random_symmetric(p, 5u), across = random_symmetric(p, 6u);
    Eigen::MatrixXd X(n, n);
    X << half, across, across, half;  // invariant under the group swap
    const Eigen::MatrixXd U = Eigen::MatrixXd::Zero(n, n);
    const Eigen::VectorXd a = quenmora::mat2vec(X);
    Eigen::VectorXd expected(a.size());
    for (Eigen::Index i = 0; i < a.size(); ++i) expected[i] = soft(a[i], 0.1);
    const int nd = n_diff(n, "VIA");
    // The entries of each restricted pair are equal, so all differences of the target are zero and
    // the first pass already lands on it. Both residuals are then 0, below the absolute tolerance,
    // so a limit of 1000 must give the same matrix as a limit of 1.
    for (int max_iter : {1, 1000})
        EXPECT_EQ(admm_inner(X, U, 1.0, scalar(0.1), scalar(0.5), 1.0, true, max_iter, 1e-10,
                             0.0, nd, "VIA"),
                  quenmora::vec2mat(expected));
}

// A weight vector of length one stands for the same weight at every position; the long forms hold
// 55 lasso weights and one fusion weight per difference.
TEST(AdmmInner, ScalarAndFullLengthWeightsAreIdentical) {
    const int n = 10;
    const Eigen::MatrixXd X = random_symmetric(n, 7u), U = random_symmetric(n, 8u);
    for (const std::string type : {"V", "IA", "VIA"}) {
        const int nd = n_diff(n, type);
        const Eigen::MatrixXd by_scalar =
            admm_inner(X, U, 1.3, scalar(0.2), scalar(0.7), 0.9, true, 200, 1e-7, 1e-7, nd, type);
        const Eigen::MatrixXd by_vector =
            admm_inner(X, U, 1.3, Eigen::VectorXd::Constant(n * (n + 1) / 2, 0.2),
                       Eigen::VectorXd::Constant(nd, 0.7), 0.9, true, 200, 1e-7, 1e-7, nd, type);
        EXPECT_EQ(by_scalar, by_vector) << type;
    }
}

TEST(AdmmInner, ConvergesToTheExactProximalPoint) {
    const int n = 12;
    const Eigen::MatrixXd X = random_symmetric(n, 9u), U = 0.3 * random_symmetric(n, 10u);
    const Eigen::VectorXd a = quenmora::mat2vec(Eigen::MatrixXd(X + U));
    std::mt19937 gen(11u);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    const double rho1 = 2.0;
    for (const std::string type : {"V", "I", "A", "VIA"}) {
        // Adapting rho2 may change the route but not the limit, so both settings are held to the
        // same expected point.
        for (bool adapt : {false, true}) {
            const int nd = n_diff(n, type);
            Eigen::VectorXd lambda1(a.size()), lambda2(nd);
            for (Eigen::Index i = 0; i < lambda1.size(); ++i) lambda1[i] = 0.5 * unif(gen);
            for (Eigen::Index j = 0; j < lambda2.size(); ++j) lambda2[j] = 2.0 * unif(gen);
            const Eigen::MatrixXd Z =
                admm_inner(X, U, rho1, lambda1, lambda2, 1.0, adapt, 20000, 1e-12, 1e-12, nd, type);
            // With rho1 = 2 the thresholds handed over are half the drawn weights: kappa1 lies in
            // [0, 0.25) and kappa2 in [0, 1).
            const Eigen::VectorXd expected =
                closed_form(a, n, type, lambda1 / rho1, lambda2 / rho1);
            EXPECT_LT((quenmora::mat2vec(Z) - expected).cwiseAbs().maxCoeff(), 1e-8)
                << type << " adapt=" << adapt;
            EXPECT_EQ(Z, Z.transpose());
        }
    }
}

TEST(AdmmInner, UntouchedEntriesAreSoftThresholdedTargets) {
    // Across diagonal entries belong to no difference.
    const int p = 3, n = 2 * p;
    const Eigen::MatrixXd X = random_symmetric(n, 12u), U = random_symmetric(n, 13u);
    const Eigen::MatrixXd Z = admm_inner(X, U, 1.0, scalar(0.3), scalar(5.0), 1.0, true, 50,
                                         1e-6, 1e-6, n_diff(n, "VIA"), "VIA");
    // Exact equality holds despite the heavy fusion weight 5.0, because no correction from the
    // differences reaches these entries.
    for (int k = 0; k < p; ++k)
        EXPECT_EQ(Z(k, p + k), soft(X(k, p + k) + U(k, p + k), 0.3));
}

// Lives outside the test so that the hook, which takes no arguments, can reach it; it must be
// reset before each solve.
int polls = 0;
void count_poll() { ++polls; }

TEST(AdmmInner, PollsTheHookEvery1024Passes) {
    // Zero tolerances never stop the loop: every one of max_iter passes runs.
    const int n = 6;
    const Eigen::MatrixXd X = random_symmetric(n, 14u), U = random_symmetric(n, 15u);
    const int nd = n_diff(n, "VIA");
    quenmora::InnerWorkspace ws;
    ws.resize(n, nd);
    const double lambda1 = 0.1, lambda2 = 0.2;
    Eigen::MatrixXd Z(n, n);
    // The limits sit just below and on the first poll, then past several: 0, 1 and 4 calls are
    // expected.
    for (const int max_iter : {1023, 1024, 5000}) {
        polls = 0;
        const quenmora::InnerSettings settings{
            1.0, 1.0, true, max_iter, 0.0, 0.0, nd, quenmora::parse_type("VIA"), count_poll};
        quenmora::admm_inner(X.data(), U.data(), n, {&lambda1, 1}, {&lambda2, 1}, settings, ws,
                             Z.data());
        EXPECT_EQ(polls, max_iter / 1024) << "max_iter " << max_iter;
    }
}

}  // namespace
