// The chain of Newton fits against independent proximal_newton() calls on
// the whole problem (screening is exact, so the screened chain must reach
// the unscreened solution), and the screening against a brute-force
// computation of the blocks on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "estimation/newton/newton_chain.h"
#include "estimation/newton/proximal_newton.h"
#include "estimation/screening.h"
#include "vectorisation/difference_operator.h"
#include "vectorisation/paired_vector.h"

#include "sample_covariance.h"
#include "test_helpers.h"

namespace {

using quenmora_test::random_weights;

quenmora::Weights weights_of(const Eigen::VectorXd& w) {
    return {w.data(), static_cast<int>(w.size())};
}

// --- brute-force screening ----------------------------------------------

// Whether some t in [-l, l] has |s_a + t| <= w_a and |s_b - t| <= w_b: the
// feasible set is an interval whose lower end is one of the bounds, so it
// is enough to try them all.
bool some_t_separates(double s_a, double s_b, double w_a, double w_b, double l) {
    const double candidates[] = {-l, l, -w_a - s_a, w_a - s_a, s_b - w_b, s_b + w_b};
    for (double t : candidates)
        if (std::fabs(t) <= l && std::fabs(s_a + t) <= w_a && std::fabs(s_b - t) <= w_b)
            return true;
    return false;
}

// The partner cell of an off-diagonal cell (i, j) under the group swap.
int swapped(int i, int p) { return i < p ? i + p : i - p; }

// The blocks of the screening rule by transitive closure of the join
// relation, read cell by cell off full weight matrices: lasso weights
// W1 (n x n), the fusion weight of every cell's restricted pair (L, 0 for
// lone cells).
std::vector<int> brute_force_membership(const Eigen::MatrixXd& S, const Eigen::MatrixXd& W1,
                                        const Eigen::MatrixXd& L) {
    const int n = static_cast<int>(S.rows()), p = n / 2;
    Eigen::MatrixXi reach = Eigen::MatrixXi::Identity(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i == j) continue;
            bool joined;
            const bool partners = std::abs(i - j) == p;
            if (!partners && L(i, j) > 0.0) {
                const int a = swapped(i, p), b = swapped(j, p);
                joined = !some_t_separates(S(i, j), S(a, b), W1(i, j), W1(a, b), L(i, j));
            } else {
                joined = partners || std::fabs(S(i, j)) > W1(i, j);
            }
            if (joined) reach(i, j) = 1;
        }
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (reach(i, k) && reach(k, j)) reach(i, j) = 1;
    // numbered by smallest member
    std::vector<int> membership(n, -1);
    int count = 0;
    for (int v = 0; v < n; ++v) {
        if (membership[v] >= 0) continue;
        for (int w = 0; w < n; ++w)
            if (reach(v, w)) membership[w] = count;
        ++count;
    }
    return membership;
}

// Full matrices of the weights: lasso weights from a paired vector, the
// fusion weight of every cell of a restricted pair from the difference
// vector (its runs: vertex (k, k), inside (r, c), across (r, p + c)).
Eigen::MatrixXd fusion_matrix(int n, const Eigen::VectorXd& lambda2, const std::string& type) {
    const quenmora::TypeFlags flags = quenmora::parse_type(type);
    const int p = n / 2;
    Eigen::MatrixXd L = Eigen::MatrixXd::Zero(n, n);
    int d = 0;
    auto weight = [&]() { return lambda2.size() == 1 ? lambda2(0) : lambda2(d++); };
    auto set = [&](int i, int j, double l) {
        L(i, j) = L(j, i) = l;
        L(swapped(i, p), swapped(j, p)) = L(swapped(j, p), swapped(i, p)) = l;
    };
    if (flags.vertex)
        for (int k = 0; k < p; ++k) set(k, k, weight());
    if (flags.inside)
        for (int c = 1; c < p; ++c)
            for (int r = 0; r < c; ++r) set(r, c, weight());
    if (flags.across)
        for (int c = 1; c < p; ++c)
            for (int r = 0; r < c; ++r) set(r, p + c, weight());
    return L;
}

struct Screened {
    int n_blocks;
    std::vector<int> membership, offset, index;
};

Screened screen(const Eigen::MatrixXd& S, const Eigen::VectorXd& lambda1, double scale,
                const Eigen::VectorXd& lambda2, const std::string& type) {
    const int n = static_cast<int>(S.rows());
    std::vector<unsigned char> adjacency(n * n);
    std::vector<int> queue(n);
    Screened out{0, std::vector<int>(n), std::vector<int>(n / 2 + 1), std::vector<int>(n)};
    out.n_blocks = quenmora::screening_blocks(
        S.data(), n, weights_of(lambda1), scale, weights_of(lambda2),
        quenmora::parse_type(type),
        {adjacency.data(), queue.data(), out.membership.data(), out.offset.data(),
         out.index.data()});
    return out;
}

TEST(Screening, AgreesWithBruteForceComponents) {
    struct Case {
        std::string type;
        bool vector_lambda1, vector_lambda2;
        double scale, l2;
    };
    const Case cases[] = {
        {"VIA", false, false, 0.35, 0.05}, {"VIA", true, false, 0.3, 0.2},
        {"IA", true, true, 0.35, 0.1},     {"V", true, false, 0.3, 0.1},
        {"I", false, true, 0.4, 0.3},      {"A", true, true, 0.35, 0.02},
        {"VIA", true, false, 0.35, 0.0},   {"", false, false, 0.35, 0.0},
    };
    int seed = 0, several_blocks = 0;
    for (const Case& c : cases)
        for (int n : {8, 12}) {
            ++seed;
            const Eigen::MatrixXd S = sample_covariance(n, 20, 100 + seed);
            const int length = n * (n + 1) / 2;
            const int n_diff = quenmora::n_diff_of(n, quenmora::parse_type(c.type));
            const Eigen::VectorXd lambda1 =
                c.vector_lambda1 ? random_weights(length, 0.5, 1.5, 200 + seed)
                                 : Eigen::VectorXd::Constant(1, 1.0);
            const Eigen::VectorXd lambda2 =
                c.vector_lambda2 && n_diff > 0
                    ? Eigen::VectorXd(random_weights(n_diff, 0.0, 2.0 * c.l2, 300 + seed))
                    : Eigen::VectorXd::Constant(1, c.l2);
            const Screened got = screen(S, lambda1, c.scale, lambda2, c.type);

            Eigen::MatrixXd W1 = Eigen::MatrixXd::Constant(n, n, c.scale * lambda1(0));
            if (c.vector_lambda1) {
                Eigen::VectorXd scaled = c.scale * lambda1;
                W1 = quenmora::vec2mat(scaled);
            }
            const std::vector<int> expected =
                brute_force_membership(S, W1, fusion_matrix(n, lambda2, c.type));
            SCOPED_TRACE("type \"" + c.type + "\", n = " + std::to_string(n));
            EXPECT_EQ(got.membership, expected);
            EXPECT_EQ(got.n_blocks, *std::max_element(expected.begin(), expected.end()) + 1);
            if (got.n_blocks > 1 && got.n_blocks < n / 2) ++several_blocks;

            // each block lists its first-group members increasing, then their
            // partners in the same order
            const int p = n / 2;
            for (int b = 0; b < got.n_blocks; ++b) {
                std::vector<int> first;
                for (int k = 0; k < p; ++k)
                    if (expected[k] == b) first.push_back(k);
                std::vector<int> listed(got.index.begin() + got.offset[b],
                                        got.index.begin() + got.offset[b + 1]);
                std::vector<int> wanted = first;
                for (int k : first) wanted.push_back(p + k);
                EXPECT_EQ(listed, wanted);
            }
        }
    // the fixtures exercise the split into blocks of several sizes, not only
    // one block or single pairs
    EXPECT_GE(several_blocks, 8);
}

// --- the chain ------------------------------------------------------------

struct ChainRun {
    std::vector<double> X, W;  // the K estimates one after the other; the last inverse
    std::vector<int> membership, n_blocks;
    std::vector<quenmora::ChainBlock> blocks;
    int count;
    int points;
};

ChainRun chain(const Eigen::MatrixXd& S, const Eigen::VectorXd& lambda1,
               const Eigen::VectorXd& lambda2, const std::vector<double>& scales,
               const std::string& type, bool screen_blocks, double tolerance,
               int max_degree = 0) {
    const int n = static_cast<int>(S.rows());
    const int K = static_cast<int>(scales.size());
    ChainRun run{std::vector<double>(n * n * K), std::vector<double>(n * n),
                 std::vector<int>(n * K), std::vector<int>(K),
                 std::vector<quenmora::ChainBlock>(K * std::max(1, n / 2)), 0, 0};
    std::vector<double*> X(K);
    for (int k = 0; k < K; ++k) X[k] = run.X.data() + k * n * n;
    const quenmora::NewtonSettings settings{200, tolerance, quenmora::parse_type(type)};
    const quenmora::ChainProblem problem{S.data(),      n, weights_of(lambda1),
                                         weights_of(lambda2), scales.data(), K,
                                         screen_blocks, max_degree};
    const quenmora::ChainCount count = quenmora::newton_chain(
        problem, settings, nullptr,
        {X.data(), run.W.data(), run.membership.data(), run.n_blocks.data(),
         run.blocks.data()});
    run.count = count.runs;
    run.points = count.points;
    return run;
}

Eigen::MatrixXd solve_alone(const Eigen::MatrixXd& S, const Eigen::VectorXd& lambda1,
                            const Eigen::VectorXd& lambda2, const std::string& type,
                            double tolerance) {
    const int n = static_cast<int>(S.rows());
    Eigen::MatrixXd X(n, n), W(n, n);
    const quenmora::NewtonSettings settings{200, tolerance, quenmora::parse_type(type)};
    const quenmora::NewtonFigures figures = quenmora::proximal_newton(
        S.data(), n, X.data(), W.data(), false, weights_of(lambda1), weights_of(lambda2),
        settings);
    EXPECT_TRUE(figures.converged);
    return X;
}

TEST(NewtonChain, EveryPointIsTheSolutionOfItsOwnProblem) {
    struct Case {
        std::string type;
        bool vector_lambda1, vector_lambda2, screen;
        double l2;
    };
    const Case cases[] = {
        {"VIA", false, false, true, 0.05}, {"VIA", true, false, true, 0.1},
        {"IA", true, true, true, 0.1},     {"V", false, false, false, 0.05},
        {"A", true, true, true, 0.05},     {"VIA", true, false, true, 0.0},
        {"I", false, false, true, 0.2},    {"VIA", true, true, false, 0.1},
    };
    const std::vector<double> scales = {0.4, 0.3, 0.2, 0.12, 0.07};
    const double tolerance = 1e-11;
    int seed = 0;
    for (const Case& c : cases) {
        ++seed;
        const int n = 12;
        const Eigen::MatrixXd S = sample_covariance(n, 30, 500 + seed);
        const int length = n * (n + 1) / 2;
        const int n_diff = quenmora::n_diff_of(n, quenmora::parse_type(c.type));
        Eigen::VectorXd lambda1 = c.vector_lambda1
                                      ? random_weights(length, 0.5, 1.5, 600 + seed)
                                      : Eigen::VectorXd::Constant(1, 1.0);
        // an unpenalised diagonal, as the path's default
        if (c.vector_lambda1) lambda1.head(n).setZero();
        const Eigen::VectorXd lambda2 =
            c.vector_lambda2 ? random_weights(n_diff, 0.0, 2.0 * c.l2, 700 + seed)
                             : Eigen::VectorXd::Constant(1, c.l2);
        const ChainRun run = chain(S, lambda1, lambda2, scales, c.type, c.screen, tolerance);
        SCOPED_TRACE("type \"" + c.type + "\"");

        int total = 0;
        for (int k = 0; k < static_cast<int>(scales.size()); ++k) {
            total += run.n_blocks[k];
            const Eigen::VectorXd scaled = scales[k] * lambda1;
            const Eigen::MatrixXd alone = solve_alone(S, scaled, lambda2, c.type, tolerance);
            const Eigen::Map<const Eigen::MatrixXd> X(run.X.data() + k * n * n, n, n);
            EXPECT_LE((X - alone).cwiseAbs().maxCoeff(), 1e-8 * alone.cwiseAbs().maxCoeff());
            if (k + 1 == static_cast<int>(scales.size())) {
                // the returned inverse is the last estimate's, blocks and all
                const Eigen::Map<const Eigen::MatrixXd> W(run.W.data(), n, n);
                EXPECT_LE((X * W - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(),
                          1e-9);
            }
            // between blocks the estimate is exactly zero
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    if (run.membership[k * n + i] != run.membership[k * n + j]) {
                        EXPECT_EQ(X(i, j), 0.0);
                    }
            if (!c.screen) {
                EXPECT_EQ(run.n_blocks[k], 1);
            }
        }
        ASSERT_EQ(run.count, total);
        EXPECT_EQ(run.points, static_cast<int>(scales.size()));
        for (int b = 0; b < run.count; ++b) {
            EXPECT_TRUE(run.blocks[b].figures.converged);
            EXPECT_LE(run.blocks[b].figures.violation, tolerance);
            // every point after the first starts from its neighbour
            if (run.blocks[b].point > 0) {
                EXPECT_TRUE(run.blocks[b].figures.start_used);
            }
        }
        // the points are fitted in order, blocks of one point together
        for (int b = 1; b < run.count; ++b)
            EXPECT_LE(run.blocks[b - 1].point, run.blocks[b].point);
    }
}

TEST(NewtonChain, UnscreenedPointsRepeatTheSolverStartedFromTheirNeighbour) {
    // Without screening point k is proximal_newton() on the whole problem
    // started from point k - 1's estimate: the same computation, bit for bit.
    const int n = 10;
    const Eigen::MatrixXd S = sample_covariance(n, 25, 901);
    const Eigen::VectorXd lambda1 = random_weights(n * (n + 1) / 2, 0.5, 1.5, 902);
    const Eigen::VectorXd lambda2 = Eigen::VectorXd::Constant(1, 0.05);
    const std::vector<double> scales = {0.3, 0.15, 0.08};
    const ChainRun run = chain(S, lambda1, lambda2, scales, "VIA", false, 1e-9);
    Eigen::MatrixXd X(n, n), W(n, n);
    bool warm = false;
    for (int k = 0; k < 3; ++k) {
        const Eigen::VectorXd scaled = scales[k] * lambda1;
        const quenmora::NewtonSettings settings{200, 1e-9, quenmora::parse_type("VIA")};
        const quenmora::NewtonFigures figures = quenmora::proximal_newton(
            S.data(), n, X.data(), W.data(), warm, weights_of(scaled), weights_of(lambda2),
            settings);
        warm = true;
        const Eigen::Map<const Eigen::MatrixXd> chained(run.X.data() + k * n * n, n, n);
        EXPECT_EQ((chained - X).cwiseAbs().maxCoeff(), 0.0);
        EXPECT_EQ(run.blocks[k].figures.n_iter, figures.n_iter);
    }
}

TEST(NewtonChain, LargestDegreeCountsOffDiagonalNonZerosPerColumn) {
    // variable 0 has neighbours 1 and 3, variable 3 has 0; a diagonal entry
    // is never a neighbour, and a negative entry is one
    Eigen::MatrixXd X = Eigen::MatrixXd::Identity(4, 4);
    EXPECT_EQ(quenmora::largest_degree(X.data(), 4), 0);
    X(0, 1) = X(1, 0) = 0.3;
    X(0, 3) = X(3, 0) = -1e-300;
    EXPECT_EQ(quenmora::largest_degree(X.data(), 4), 2);
    X(2, 2) = 0.0;  // a zero diagonal entry takes nothing off
    EXPECT_EQ(quenmora::largest_degree(X.data(), 4), 2);
}

TEST(NewtonChain, TheDegreeLimitStopsAfterTheFirstPointThatReachesIt) {
    const int n = 12;
    const Eigen::MatrixXd S = sample_covariance(n, 30, 951);
    const Eigen::VectorXd lambda1 = Eigen::VectorXd::Constant(1, 1.0);
    const Eigen::VectorXd lambda2 = Eigen::VectorXd::Constant(1, 0.05);
    const std::vector<double> scales = {0.5, 0.3, 0.2, 0.1, 0.05, 0.02, 0.01};
    const ChainRun whole = chain(S, lambda1, lambda2, scales, "VIA", true, 1e-9);
    ASSERT_EQ(whole.points, 7);
    std::vector<int> degree(scales.size());
    for (int k = 0; k < 7; ++k)
        degree[k] = quenmora::largest_degree(whole.X.data() + k * n * n, n);
    // the fixture's degrees rise through the limit within the chain
    const int limit = 4;
    const auto first = std::find_if(degree.begin(), degree.end(),
                                    [&](int d) { return d >= limit; });
    ASSERT_TRUE(first != degree.end() && first != degree.begin() && first + 1 != degree.end());
    const int reached = static_cast<int>(first - degree.begin()) + 1;

    const ChainRun limited = chain(S, lambda1, lambda2, scales, "VIA", true, 1e-9, limit);
    EXPECT_EQ(limited.points, reached);
    int runs = 0;
    for (int k = 0; k < reached; ++k) runs += whole.n_blocks[k];
    EXPECT_EQ(limited.count, runs);
    // the points it solved are the whole chain's, bit for bit
    for (int i = 0; i < reached * n * n; ++i) ASSERT_EQ(limited.X[i], whole.X[i]);
    // and the points after the stop are not written
    for (std::size_t i = reached * n * n; i < limited.X.size(); ++i)
        ASSERT_EQ(limited.X[i], 0.0);
}

}  // namespace
