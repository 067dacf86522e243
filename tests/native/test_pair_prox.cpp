/*
 * Checks the proximal step for one pair of entries, and then its use on a whole paired vector.
 * pair_prox is compared with a nested numerical search and with a grid, both built on the same
 * pair_objective. Once that holds, the later tests use pair_prox as the reference for paired_prox,
 * and finally compare paired_prox with an iterative solver of the same problem.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "estimation/admm/inner_admm.h"
#include "estimation/admm/pair_prox.h"
#include "test_helpers.h"
#include "vectorisation/difference_operator.h"
#include "vectorisation/paired_vector.h"

namespace {

using quenmora::pair_prox;

// Minimiser of a convex function on [lo, hi] by golden-section search.
double minimise_1d(const std::function<double(double)>& f, double lo, double hi) {
    // The inverse golden ratio, about 0.618, satisfies r * r = 1 - r. That lets one interior point
    // serve again after each cut, so a step costs a single new evaluation.
    const double r = 0.5 * (std::sqrt(5.0) - 1.0);
    double a = lo, b = hi;
    double c = b - r * (b - a), d = a + r * (b - a);
    double fc = f(c), fd = f(d);
    for (int i = 0; i < 200 && b - a > 1e-13; ++i) {
        // Convexity puts a minimiser in [a, d] when f(c) < f(d), and otherwise in [c, b]. On a tie
        // one lies between c and d, so keeping the right part loses nothing.
        if (fc < fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - r * (b - a);
            fc = f(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + r * (b - a);
            fd = f(d);
        }
    }
    return 0.5 * (a + b);
}

double pair_objective(double x, double y, double a, double b, double k1, double k2, double k) {
    // The two squares make this strictly convex, so the minimiser is unique and x and y can be
    // compared directly, not just the objective values.
    return 0.5 * (x - a) * (x - a) + 0.5 * (y - b) * (y - b) + k1 * std::fabs(x) +
           k2 * std::fabs(y) + k * std::fabs(x - y);
}

TEST(PairProx, MatchesANestedOneDimensionalSearch) {
    // (a, b, k1, k2, k): equal and unequal lasso levels, no fusion, fusion
    // strong enough to fuse, pairs of opposite signs, a zero lasso level.
    const double cases[][5] = {
        {1.0, 0.2, 0.1, 0.1, 0.2},  {1.0, 0.2, 0.1, 0.5, 0.2},  {1.0, 0.2, 0.6, 0.05, 0.1},
        {1.0, -1.0, 0.3, 0.1, 0.4}, {1.0, -1.0, 0.3, 0.1, 2.0}, {0.3, 0.25, 0.2, 0.35, 0.01},
        {-2.0, 0.5, 0.0, 1.0, 0.3}, {0.5, 0.5, 0.1, 0.9, 0.0},  {2.0, 1.9, 0.7, 0.1, 0.05},
        {-0.1, 0.1, 0.05, 0.05, 0.5}, {3.0, -0.2, 1.0, 0.2, 0.7}, {0.0, 0.0, 0.1, 0.2, 0.3}};
    for (const auto& c : cases) {
        const double a = c[0], b = c[1], k1 = c[2], k2 = c[3], k = c[4];
        double x, y;
        // In the first case both entries stay apart with x above y, giving x = 1 - 0.1 - 0.2 = 0.7
        // and y = 0.2 - 0.1 + 0.2 = 0.3.
        pair_prox(a, b, k1, k2, k, x, y);
        auto best_y = [&](double xv) {
            return minimise_1d(
                [&](double yv) { return pair_objective(xv, yv, a, b, k1, k2, k); }, -10, 10);
        };
        // Minimising a jointly convex function over y leaves a convex function of x, so the outer
        // search is valid too. The range -10 to 10 is wide enough because the minimiser is no
        // farther from the origin than (a, b).
        const double xs = minimise_1d(
            [&](double xv) { return pair_objective(xv, best_y(xv), a, b, k1, k2, k); }, -10, 10);
        const double ys = best_y(xs);
        SCOPED_TRACE(testing::Message() << a << " " << b << " " << k1 << " " << k2 << " " << k);
        // Near a minimum the objective is flat, so a search by function values finds the point far
        // less precisely than the value. Hence 1e-6 here but 1e-12 for the objective.
        EXPECT_NEAR(x, xs, 1e-6);
        EXPECT_NEAR(y, ys, 1e-6);
        EXPECT_LE(pair_objective(x, y, a, b, k1, k2, k),
                  pair_objective(xs, ys, a, b, k1, k2, k) + 1e-12);
    }
}

TEST(PairProx, NoPointOfAFineGridDoesBetter) {
    const double a = 0.8, b = -0.3, k1 = 0.25, k2 = 0.6, k = 0.35;
    double x, y;
    pair_prox(a, b, k1, k2, k, x, y);
    const double best = pair_objective(x, y, a, b, k1, k2, k);
    // The grid covers -1.5 to 1.5 in steps of 0.005. It contains the solution (0.2, 0), so the
    // small slack is needed for rounding when that point is compared with itself.
    for (int i = -300; i <= 300; ++i)
        for (int j = -300; j <= 300; ++j)
            ASSERT_GE(pair_objective(i / 200.0, j / 200.0, a, b, k1, k2, k), best - 1e-15);
}

TEST(PairedProx, LoneEntriesAreSoftThresholdedAndPairsSolvedExactly) {
    const int n = 6;
    const Eigen::MatrixXd T = quenmora_test::random_symmetric(n, 11u);
    Eigen::VectorXd v = quenmora::mat2vec(T);
    // paired_prox overwrites v, so the inputs are kept here for the expected values.
    const Eigen::VectorXd a = v;
    const double rho1 = 2.0;
    Eigen::VectorXd l1(v.size());
    for (int i = 0; i < l1.size(); ++i) l1[i] = 0.1 + 0.05 * (i % 7);
    const quenmora::TypeFlags type = quenmora::parse_type("VA");
    const int nd = quenmora::n_diff_of(n, type);
    Eigen::VectorXd l2(nd);
    for (int j = 0; j < nd; ++j) l2[j] = 0.2 + 0.1 * (j % 3);
    quenmora::paired_prox(v.data(), n, {l1.data(), static_cast<int>(l1.size())},
                          {l2.data(), nd}, rho1, type);
    std::vector<bool> paired(v.size(), false);
    quenmora::DifferenceRun runs[3];
    const int count = quenmora::difference_runs(n, type, runs);
    for (int q = 0; q < count; ++q)
        for (int t = 0; t < runs[q].length; ++t) {
            const int i = runs[q].first + t, j = runs[q].second + t;
            paired[i] = paired[j] = true;
            double x, y;
            // All weights are divided by rho1, because the prox has a unit quadratic term. The
            // same arguments go through the same function, which is why exact equality can be
            // asked for.
            pair_prox(a[i], a[j], l1[i] / rho1, l1[j] / rho1, l2[runs[q].offset + t] / rho1, x,
                      y);
            EXPECT_EQ(v[i], x);
            EXPECT_EQ(v[j], y);
        }
    for (int i = 0; i < v.size(); ++i)
        if (!paired[i]) {
            const double tau = l1[i] / rho1;
            const double expected = a[i] > tau ? a[i] - tau : (a[i] < -tau ? a[i] + tau : 0.0);
            EXPECT_EQ(v[i], expected);
        }
}

// With equal lasso weights the inner ADMM, run to a tight tolerance, solves
// the same problem.
TEST(PairedProx, AgreesWithTheInnerAdmmRunTight) {
    const int n = 8;
    for (const std::string type : {"V", "I", "A", "VIA"}) {
        const Eigen::MatrixXd X = quenmora_test::random_symmetric(n, 5u);
        const Eigen::MatrixXd U = 0.3 * quenmora_test::random_symmetric(n, 6u);
        const double rho1 = 1.5, lambda1 = 0.3, lambda2 = 0.4;
        const quenmora::TypeFlags flags = quenmora::parse_type(type);
        const int nd = quenmora::n_diff_of(n, flags);
        // admm_inner receives X and U apart, whereas paired_prox works on the paired vector of
        // their sum.
        const Eigen::MatrixXd inner = quenmora::admm_inner(
            X, U, rho1, Eigen::VectorXd::Constant(1, lambda1),
            Eigen::VectorXd::Constant(1, lambda2), 1.0, true, 100000, 1e-14, 1e-14, nd, type);
        Eigen::MatrixXd T = X + U;
        Eigen::VectorXd v = quenmora::mat2vec(T);
        quenmora::paired_prox(v.data(), n, {&lambda1, 1}, {&lambda2, 1}, rho1, flags);
        const Eigen::MatrixXd exact = quenmora::vec2mat(v);
        EXPECT_LT((exact - inner).cwiseAbs().maxCoeff(), 1e-9) << type;
    }
}

}  // namespace
