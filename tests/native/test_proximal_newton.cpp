// The proximal Newton solver against closed forms, against the reference
// ADMM at tight tolerance (every type, unequal weights, unpenalised
// diagonal), and the exactness of its zeros and fused pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "estimation/admm/outer_admm.h"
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
           const Eigen::MatrixXd* start = nullptr) {
    const int n = static_cast<int>(S.rows());
    Fit f;
    f.X = start ? *start : Eigen::MatrixXd::Zero(n, n);
    f.W.resize(n, n);
    const NewtonSettings settings{200, tolerance, quenmora::parse_type(type)};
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

}  // namespace
