// The proximal Newton solver against closed forms, against the reference
// ADMM at tight tolerance (every type, unequal weights, unpenalised
// diagonal), and the exactness of its zeros and fused pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "estimation/admm/outer_admm.h"
#include "estimation/newton/newton_direction.h"
#include "estimation/newton/proximal_newton.h"
#include "vectorisation/difference_operator.h"
#include "vectorisation/paired_vector.h"

#include "sample_covariance.h"
#include "test_helpers.h"

namespace {

using quenmora::NewtonFigures;
using quenmora::NewtonSettings;

struct Fit {
    Eigen::MatrixXd X, W;
    NewtonFigures figures;
};

Fit newton(const Eigen::MatrixXd& S, const Eigen::VectorXd& lambda1,
           const Eigen::VectorXd& lambda2, const std::string& type, double tolerance = 1e-12,
           const Eigen::MatrixXd* start = nullptr, int band_rows = 0, bool wide = true,
           bool single = true) {
    const int n = static_cast<int>(S.rows());
    Fit f;
    f.X = start ? *start : Eigen::MatrixXd::Zero(n, n);
    f.W.resize(n, n);
    NewtonSettings settings{200, tolerance, quenmora::parse_type(type)};
    settings.band_rows = band_rows;
    settings.wide_kernels = wide;
    settings.single_direction = single;
    f.figures = quenmora::proximal_newton(
        S.data(), n, f.X.data(), f.W.data(), start != nullptr,
        {lambda1.data(), static_cast<int>(lambda1.size())},
        {lambda2.data(), static_cast<int>(lambda2.size())}, settings);
    return f;
}

Eigen::VectorXd scalar(double v) { return Eigen::VectorXd::Constant(1, v); }

using quenmora_test::random_weights;

// The objective, computed from the paired vector and the difference
// operator: lasso weights in both triangles, fusion of off-diagonal pairs in
// both triangles and of vertex pairs once.
double objective(const Eigen::MatrixXd& X, const Eigen::MatrixXd& S,
                 const Eigen::VectorXd& lambda1, const Eigen::VectorXd& lambda2,
                 const std::string& type) {
    const int n = static_cast<int>(X.rows()), p = n / 2;
    const Eigen::VectorXd v = quenmora::mat2vec(X);
    double value = -std::log(X.llt().matrixL().toDenseMatrix().diagonal().array().square().prod()) +
                   (S * X).trace();
    for (int i = 0; i < v.size(); ++i) {
        const double w = lambda1.size() == 1 ? lambda1(0) : lambda1(i);
        value += (i < n ? 1.0 : 2.0) * w * std::fabs(v(i));
    }
    const Eigen::VectorXd d = quenmora::F_by_vec(v, n, type);
    const int vertex = quenmora::parse_type(type).vertex ? p : 0;
    for (int j = 0; j < d.size(); ++j) {
        const double l = lambda2.size() == 1 ? lambda2(0) : lambda2(j);
        value += (j < vertex ? 1.0 : 2.0) * l * std::fabs(d(j));
    }
    return value;
}

TEST(ProximalNewton, DiagonalCovarianceHasClosedForms) {
    // Diagonal S: no off-diagonal gradient, so X is diagonal; without fusion
    // X_ii = 1 / (S_ii + w). With strong vertex fusion each pair is one
    // value t minimising -2 log t + (s1 + s2 + 2 w) t.
    const int p = 3, n = 2 * p;
    Eigen::VectorXd s(n);
    s << 1.0, 2.0, 0.5, 2.0, 1.0, 4.0;
    const Eigen::MatrixXd S = s.asDiagonal();
    const double w = 0.1;
    const Fit plain = newton(S, scalar(w), scalar(0.0), "VIA");
    ASSERT_TRUE(plain.figures.converged);
    Eigen::MatrixXd expected = (s.array() + w).inverse().matrix().asDiagonal();
    EXPECT_EQ(plain.X, expected);  // the diagonal start is already the solution

    const Fit fused = newton(S, scalar(w), scalar(10.0), "V");
    ASSERT_TRUE(fused.figures.converged);
    for (int k = 0; k < p; ++k) {
        const double t = 2.0 / (s(k) + s(p + k) + 2.0 * w);
        EXPECT_NEAR(fused.X(k, k), t, 1e-12 * t);
        EXPECT_EQ(fused.X(k, k), fused.X(p + k, p + k));
    }
    EXPECT_EQ((fused.X - Eigen::MatrixXd(fused.X.diagonal().asDiagonal())).norm(), 0.0);
}

TEST(ProximalNewton, NoPenaltyGivesTheInverse) {
    const Eigen::MatrixXd S = sample_covariance(8, 40, 3);
    const Fit fit = newton(S, scalar(0.0), scalar(0.0), "VIA");
    ASSERT_TRUE(fit.figures.converged);
    const Eigen::MatrixXd inverse = S.inverse();
    EXPECT_LT((fit.X - inverse).cwiseAbs().maxCoeff(), 1e-9 * inverse.cwiseAbs().maxCoeff());
    EXPECT_LT((fit.W - S).cwiseAbs().maxCoeff(), 1e-11);
}

// Against the ADMM with the exact proximal step at tight tolerance (exact
// also for unequal partner weights, where the inner ADMM of the reference
// settings is not), on every type, with equal weights, unequal weights (a
// lambda1 vector) and an unpenalised diagonal: Newton's objective is never
// worse, within the ADMM's accuracy.
TEST(ProximalNewton, AgreesWithTheReferenceAdmmOnEveryType) {
    const int p = 5, n = 2 * p;
    const int length = n * (n + 1) / 2;
    const Eigen::MatrixXd S = sample_covariance(n, 2 * n, 11);
    const Eigen::VectorXd unequal = random_weights(length, 0.05, 0.4, 7);
    Eigen::VectorXd free_diagonal = Eigen::VectorXd::Constant(length, 0.15);
    free_diagonal.head(n).setZero();
    const Eigen::VectorXd weights[] = {scalar(0.15), unequal, free_diagonal};
    for (const std::string type : {"", "V", "I", "A", "VI", "VA", "IA", "VIA"}) {
        for (const Eigen::VectorXd& lambda1 : weights) {
            SCOPED_TRACE("type \"" + type + "\", lambda1 of length " +
                         std::to_string(lambda1.size()));
            const Eigen::VectorXd lambda2 = scalar(0.1);
            const Fit fit = newton(S, lambda1, lambda2, type, 1e-10);
            ASSERT_TRUE(fit.figures.converged)
                << fit.figures.violation << " " << fit.figures.n_iter << " "
                << fit.figures.stalled << " " << fit.figures.backtracks;
            const quenmora::TypeFlags flags = quenmora::parse_type(type);
            quenmora::OuterSettings admm{1.0,   1.0,   true,  true,
                                         100000, 1e-12, 1e-12, flags,
                                         quenmora::n_diff_of(n, flags)};
            admm.z_update = quenmora::ZUpdate::exact;
            Eigen::MatrixXd reference = Eigen::MatrixXd::Zero(n, n);
            const quenmora::RunFigures run = quenmora::admm_quenmora_internal(
                S.data(), n, reference.data(), {lambda1.data(), static_cast<int>(lambda1.size())},
                {lambda2.data(), 1}, admm);
            ASSERT_TRUE(run.converged);
            const double ours = objective(fit.X, S, lambda1, lambda2, type);
            const double theirs = objective(reference, S, lambda1, lambda2, type);
            EXPECT_NEAR(fit.figures.objective, ours, 1e-12 * std::fabs(ours));
            EXPECT_LE(ours, theirs + 1e-10 * std::fabs(theirs));
            EXPECT_NEAR(ours, theirs, 1e-8 * std::fabs(theirs));
            EXPECT_LT((fit.X - reference).cwiseAbs().maxCoeff(), 1e-5);
        }
    }
}

// Optimality without the solver's own test: no small move of one entry (with
// its mirror), nor of a restricted pair together, lowers the objective by
// more than the second-order term allows.
TEST(ProximalNewton, NoCoordinateMoveLowersTheObjective) {
    const int p = 5, n = 2 * p;
    const int length = n * (n + 1) / 2;
    const Eigen::MatrixXd S = sample_covariance(n, 2 * n, 13);
    const Eigen::VectorXd lambda1 = random_weights(length, 0.05, 0.3, 3);
    const Eigen::VectorXd lambda2 = scalar(0.08);
    const std::string type = "VIA";
    const Fit fit = newton(S, lambda1, lambda2, type, 1e-12);
    ASSERT_TRUE(fit.figures.converged);
    const double base = objective(fit.X, S, lambda1, lambda2, type);
    const double h = 1e-6;
    auto moved = [&](int i, int j, int k, int l, double step) {
        Eigen::MatrixXd Y = fit.X;
        Y(i, j) += step;
        if (i != j) Y(j, i) = Y(i, j);
        if (k >= 0) {
            Y(k, l) += step;
            if (k != l) Y(l, k) = Y(k, l);
        }
        return objective(Y, S, lambda1, lambda2, type) - base;
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
            // the partner of (i, j) under the group swap
            const int k = i < p ? i + p : i - p, l = j < p ? j + p : j - p;
            for (double step : {-h, h}) {
                EXPECT_GE(moved(i, j, -1, -1, step), -1e-10) << i << "," << j;
                EXPECT_GE(moved(i, j, k, l, step), -1e-10) << i << "," << j << " with partner";
            }
        }
}

TEST(ProximalNewton, ZerosAndFusedPairsAreExact) {
    const int p = 10, n = 2 * p;
    const Eigen::MatrixXd S = sample_covariance(n, 3 * n, 5);
    const Fit fit = newton(S, scalar(0.3), scalar(0.2), "VIA", 1e-9);
    ASSERT_TRUE(fit.figures.converged);
    int zeros = 0, fused = 0, tiny = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            zeros += fit.X(i, j) == 0.0;
            tiny += fit.X(i, j) != 0.0 && std::fabs(fit.X(i, j)) < 1e-8;
            // partner under the group swap
            const int pi = i < p ? i + p : i - p, pj = j < p ? j + p : j - p;
            fused += fit.X(i, j) != 0.0 && fit.X(i, j) == fit.X(pi, pj);
        }
    EXPECT_GT(zeros, n * n / 2);
    EXPECT_GT(fused, 0);
    EXPECT_EQ(tiny, 0);
    EXPECT_EQ(fit.X, fit.X.transpose());
}

TEST(ProximalNewton, WarmStartReachesTheSameSolution) {
    const int n = 12;
    const Eigen::MatrixXd S = sample_covariance(n, 30, 8);
    const Fit cold = newton(S, scalar(0.1), scalar(0.05), "VIA");
    const Fit near = newton(S, scalar(0.12), scalar(0.05), "VIA");
    const Fit warm = newton(S, scalar(0.1), scalar(0.05), "VIA", 1e-12, &near.X);
    ASSERT_TRUE(warm.figures.converged);
    EXPECT_TRUE(warm.figures.start_used);
    EXPECT_LT((warm.X - cold.X).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LE(warm.figures.n_iter, cold.figures.n_iter);
    // a start that is not positive definite is replaced by the diagonal one
    const Eigen::MatrixXd bad = -Eigen::MatrixXd::Identity(n, n);
    const Fit replaced = newton(S, scalar(0.1), scalar(0.05), "VIA", 1e-12, &bad);
    EXPECT_FALSE(replaced.figures.start_used);
    EXPECT_LT((replaced.X - cold.X).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(ProximalNewton, BandsKernelBuildsAndPrecisionsReachTheSameSolution) {
    // The coordinate descent in bands of rows, column after column within a
    // band, visits the units in another order, the wide kernels round
    // otherwise, and a float store rounds the cross terms: other iterates,
    // the same certified solution, for lone units and pairs of every class.
    // The reference is one row a band, portable, in double.
    struct Case {
        std::string type;
        double l1, l2;
    };
    const Case cases[] = {{"VIA", 0.08, 0.0}, {"VIA", 0.08, 0.05}, {"A", 0.05, 0.1},
                          {"IA", 0.1, 0.03}, {"V", 0.06, 0.2}};
    struct Run {
        int band;
        bool wide, single;
    };
    const Run runs[] = {{1, true, false},  {3, false, false}, {16, true, false},
                        {1, false, true},  {1, true, true},   {4, true, true},
                        {16, false, true}, {16, true, true}};
    int seed = 40;
    for (const Case& c : cases) {
        // 25 or 27 pairs, from single_from_dimension on: the bands of 4 and
        // 16 rows end short, and the vector loops of both precisions have
        // remainders
        const int n = seed % 2 ? 50 : 54;
        ASSERT_GE(n, quenmora::single_from_dimension);
        const Eigen::MatrixXd S = sample_covariance(n, 40, ++seed);
        const Fit rows =
            newton(S, scalar(c.l1), scalar(c.l2), c.type, 1e-10, nullptr, 1, false, false);
        ASSERT_TRUE(rows.figures.converged) << c.type;
        for (const Run& run : runs) {
            SCOPED_TRACE(c.type + ", band of " + std::to_string(run.band) +
                         (run.wide ? ", wide" : ", portable") +
                         (run.single ? ", float" : ", double"));
            const Fit other = newton(S, scalar(c.l1), scalar(c.l2), c.type, 1e-10, nullptr,
                                     run.band, run.wide, run.single);
            ASSERT_TRUE(other.figures.converged);
            EXPECT_LE(other.figures.violation, 1e-10);
            EXPECT_LT((other.X - rows.X).cwiseAbs().maxCoeff(),
                      1e-7 * rows.X.cwiseAbs().maxCoeff());
            EXPECT_NEAR(other.figures.objective, rows.figures.objective,
                        1e-12 * std::fabs(rows.figures.objective));
        }
    }
    // automatic: one row a band below band_from_dimension, the most above
    EXPECT_EQ(quenmora::band_rows_for(1022, 0), 1);
    EXPECT_EQ(quenmora::band_rows_for(quenmora::band_from_dimension, 0), quenmora::max_band_rows);
    EXPECT_EQ(quenmora::band_rows_for(20, 100), quenmora::max_band_rows);
}

TEST(ProximalNewton, OrderUnitsGoesBandAfterBandAndColumnAfterColumn) {
    std::vector<quenmora::NewtonUnit> units;
    for (int r = 0; r < 6; ++r)
        for (int c = r; c < 6; ++c) units.push_back({r, c, -1, -1, 0.1, 0.0, 0.0});
    quenmora::order_units(units.data(), static_cast<int>(units.size()), 4);
    for (std::size_t u = 1; u < units.size(); ++u) {
        const auto& a = units[u - 1];
        const auto& b = units[u];
        const int band_a = a.a_row / 4, band_b = b.a_row / 4;
        ASSERT_LE(band_a, band_b);
        // within a band by column, and by row within a column
        if (band_a == band_b) {
            ASSERT_TRUE(a.a_col < b.a_col || (a.a_col == b.a_col && a.a_row < b.a_row));
        }
    }
    // one row a band keeps the order
    std::vector<quenmora::NewtonUnit> same = units;
    quenmora::order_units(same.data(), static_cast<int>(same.size()), 1);
    for (std::size_t u = 0; u < units.size(); ++u) EXPECT_EQ(same[u].a_col, units[u].a_col);
}

TEST(ProximalNewton, ScalesBeyondFloatKeepTheDoubleStore) {
    // X(c S, c lambda) = X(S, lambda) / c. At c = 2^140 and 2^-140 the
    // entries of W leave float's range (or its normal range), so the
    // descent keeps its store in double: the fits stay exact.
    const int n = 50;
    const Eigen::MatrixXd S = sample_covariance(n, 40, 77);
    const Fit unit = newton(S, scalar(0.08), scalar(0.05), "VIA", 1e-11);
    ASSERT_TRUE(unit.figures.converged);
    for (const int e : {140, -140}) {
        SCOPED_TRACE("scale 2^" + std::to_string(e));
        const double c = std::ldexp(1.0, e);
        const Fit scaled = newton(c * S, scalar(0.08 * c), scalar(0.05 * c), "VIA", 1e-11 * c);
        ASSERT_TRUE(scaled.figures.converged);
        EXPECT_LT((c * scaled.X - unit.X).cwiseAbs().maxCoeff(),
                  1e-8 * unit.X.cwiseAbs().maxCoeff());
    }
    // the copy refuses such a W and writes nothing
    const Eigen::MatrixXd W = unit.W;
    std::vector<float> copy(n * n, -1.0f);
    ASSERT_TRUE(quenmora::single_copy(W.data(), n, copy.data()));
    EXPECT_EQ(copy[1 + 2 * n], static_cast<float>(W(1, 2)));
    for (const double c : {std::ldexp(1.0, 101), std::ldexp(1.0, -101)}) {
        const Eigen::MatrixXd scaled = c * W;
        std::fill(copy.begin(), copy.end(), -1.0f);
        EXPECT_FALSE(quenmora::single_copy(scaled.data(), n, copy.data()));
        EXPECT_EQ(copy[0], -1.0f);
    }
}

}  // namespace
