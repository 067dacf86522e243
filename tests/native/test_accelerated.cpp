// The outer ADMM with its options: exact Z-update, over-relaxation, Anderson
// acceleration, warm starts and the stop on non-finite residuals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "estimation/admm/anderson.h"
#include "estimation/admm/outer_admm.h"
#include "vectorisation/difference_operator.h"

#include "sample_covariance.h"

namespace {

using quenmora::OuterSettings;
using quenmora::RunFigures;
using quenmora::SolverState;
using quenmora::ZUpdate;

struct Options {
    ZUpdate z_update = ZUpdate::exact;
    double alpha = 1.8;
    int memory = 5;
    double eps = 1e-10;
    int max_iter = 20000;
    double rho = 1.0;  // starting rho1 and rho2
};

struct Result {
    Eigen::MatrixXd X, Z, W;
    RunFigures figures;
};

Result fit(const Eigen::MatrixXd& S, double lambda1, double lambda2, const std::string& type,
           const Options& o, const Result* start = nullptr) {
    const int n = static_cast<int>(S.rows());
    const quenmora::TypeFlags flags = quenmora::parse_type(type);
    OuterSettings settings{o.rho, o.rho, true, true, o.max_iter, o.eps, o.eps, flags,
                           quenmora::n_diff_of(n, flags)};
    settings.z_update = o.z_update;
    settings.alpha = o.alpha;
    settings.memory = o.memory;
    settings.stop_on_nonfinite = true;
    Result r;
    r.X = Eigen::MatrixXd::Zero(n, n);
    r.Z.resize(n, n);
    r.W.resize(n, n);
    SolverState state;
    state.Z_out = r.Z.data();
    state.W_out = r.W.data();
    if (start) {
        state.Z_in = start->Z.data();
        state.W_in = start->W.data();
    }
    r.figures = quenmora::admm_quenmora_internal(S.data(), n, r.X.data(), {&lambda1, 1},
                                                 {&lambda2, 1}, settings, nullptr, nullptr,
                                                 &state);
    return r;
}

// Largest violation of the optimality conditions at the sparse iterate Z,
// with G = Z^-1 - S: a lone entry needs G = w s, s in d|Z|; the two entries
// of a restricted pair need G_a = w s_a + l g and G_b = w s_b - l g with one
// g in d|Z_a - Z_b|.
double violation(const Eigen::MatrixXd& Z, const Eigen::MatrixXd& S, double w, double l,
                 const std::string& type) {
    const int n = static_cast<int>(S.rows()), p = n / 2;
    const Eigen::MatrixXd G = Z.inverse() - S;
    auto lone = [&](int i, int j) {
        const double z = Z(i, j), g = G(i, j);
        return z != 0.0 ? std::fabs(g - w * (z > 0 ? 1.0 : -1.0)) : std::max(0.0, std::fabs(g) - w);
    };
    // Interval of g allowed by entry value z with gradient g_entry, sign s of
    // the fusion term in that entry's condition.
    auto interval = [&](double z, double gz, double sign, double& lo, double& hi) {
        if (z != 0.0) {
            lo = hi = sign * (gz - w * (z > 0 ? 1.0 : -1.0)) / l;
        } else {
            lo = std::min(sign * (gz - w), sign * (gz + w)) / l;
            hi = std::max(sign * (gz - w), sign * (gz + w)) / l;
        }
    };
    auto pair = [&](int r1, int c1, int r2, int c2) {
        double lo1, hi1, lo2, hi2;
        interval(Z(r1, c1), G(r1, c1), 1.0, lo1, hi1);
        interval(Z(r2, c2), G(r2, c2), -1.0, lo2, hi2);
        double lo = std::max({lo1, lo2, -1.0}), hi = std::min({hi1, hi2, 1.0});
        const double d = Z(r1, c1) - Z(r2, c2);
        // The inner ADMM fuses a pair only up to its tolerance.
        if (std::fabs(d) > 1e-7) lo = std::max(lo, d > 0 ? 1.0 : -1.0), hi = std::min(hi, d > 0 ? 1.0 : -1.0);
        return std::max(0.0, lo - hi) * l;
    };
    const quenmora::TypeFlags t = quenmora::parse_type(type);
    double worst = 0.0;
    std::vector<std::vector<bool>> done(n, std::vector<bool>(n, false));
    for (int r = 0; r < p; ++r)
        for (int c = r; c < p; ++c) {
            const bool vertex = r == c;
            if ((vertex && t.vertex) || (!vertex && t.inside)) {
                worst = std::max(worst, pair(r, c, p + r, p + c));
                done[r][c] = done[p + r][p + c] = true;
            }
            if (!vertex && t.across) {
                worst = std::max(worst, pair(r, p + c, c, p + r));
                done[r][p + c] = done[c][p + r] = true;
            }
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i)
            if (!done[i][j]) worst = std::max(worst, lone(i, j));
    return worst;
}

TEST(AcceleratedAdmm, EveryVariantMeetsTheOptimalityConditions) {
    const Eigen::MatrixXd S = sample_covariance(8, 40, 3u);
    for (const std::string type : {"", "V", "VIA"})
        for (ZUpdate z : {ZUpdate::exact, ZUpdate::inner})
            for (double alpha : {1.0, 1.6})
                for (int memory : {0, 5}) {
                    Options o;
                    o.z_update = z;
                    o.alpha = alpha;
                    o.memory = memory;
                    o.eps = z == ZUpdate::exact ? 1e-11 : 1e-12;
                    const Result r = fit(S, 0.15, 0.1, type, o);
                    SCOPED_TRACE(testing::Message() << "type " << type << " alpha " << alpha
                                                    << " memory " << memory << " exact "
                                                    << (z == ZUpdate::exact));
                    EXPECT_TRUE(r.figures.converged);
                    EXPECT_LT(violation(r.Z, S, 0.15, 0.1, type), 1e-6);
                    EXPECT_LT((r.X - r.Z).cwiseAbs().maxCoeff(), 1e-8);
                }
}

TEST(AcceleratedAdmm, DiagonalSWithVertexFusionIsTheClosedForm) {
    // With a diagonal S and a fusion weight above |s1 - s2| / 2 the partners'
    // diagonal entries fuse at 2 / (s1 + s2 + 2 lambda1); lone pairs without
    // fusion give 1 / (s + lambda1).
    Eigen::MatrixXd S = Eigen::MatrixXd::Zero(4, 4);
    S.diagonal() << 1.0, 2.0, 1.4, 0.5;
    const double l1 = 0.1, l2 = 0.5;
    const Result fused = fit(S, l1, l2, "V", Options());
    EXPECT_NEAR(fused.X(0, 0), 2.0 / (1.0 + 1.4 + 2 * l1), 1e-8);
    EXPECT_NEAR(fused.X(2, 2), 2.0 / (1.0 + 1.4 + 2 * l1), 1e-8);
    // pair 2: |2 - 0.5| / 2 = 0.75 > l2: not fused, each side moves by l2
    EXPECT_NEAR(fused.X(1, 1), 1.0 / (2.0 + l1 - l2), 1e-8);
    EXPECT_NEAR(fused.X(3, 3), 1.0 / (0.5 + l1 + l2), 1e-8);
    EXPECT_NEAR(fused.X.norm(), fused.X.diagonal().norm(), 1e-8);
    const Result lone = fit(S, l1, 0.0, "V", Options());
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(lone.X(i, i), 1.0 / (S(i, i) + l1), 1e-8);
}

TEST(AcceleratedAdmm, AccelerationAndRelaxationSaveIterations) {
    const Eigen::MatrixXd S = sample_covariance(12, 60, 4u);
    Options plain;
    plain.alpha = 1.0;
    plain.memory = 0;
    plain.eps = 1e-8;
    Options fast = plain;
    fast.alpha = 1.8;
    fast.memory = 5;
    const Result a = fit(S, 0.1, 0.05, "VIA", plain);
    const Result b = fit(S, 0.1, 0.05, "VIA", fast);
    EXPECT_LT(b.figures.n_iter, a.figures.n_iter);
    EXPECT_LT((a.X - b.X).cwiseAbs().maxCoeff(), 1e-5);
}

TEST(AcceleratedAdmm, WarmStartReachesTheSameOptimumInFewerIterations) {
    const Eigen::MatrixXd S = sample_covariance(10, 50, 5u);
    Options o;
    o.eps = 1e-9;
    const Result previous = fit(S, 0.2, 0.05, "VIA", o);
    const Result cold = fit(S, 0.17, 0.05, "VIA", o);
    const Result warm = fit(S, 0.17, 0.05, "VIA", o, &previous);
    EXPECT_TRUE(warm.figures.converged);
    EXPECT_LT(warm.figures.n_iter, cold.figures.n_iter);
    EXPECT_LT((warm.X - cold.X).cwiseAbs().maxCoeff(), 1e-6);
    EXPECT_LT(violation(warm.Z, S, 0.17, 0.05, "VIA"), 1e-6);
    // From the optimum itself: the first iteration already stops.
    const Result again = fit(S, 0.17, 0.05, "VIA", o, &warm);
    EXPECT_LE(again.figures.n_iter, 3);
}

TEST(AcceleratedAdmm, StopsAtOnceOnANonFiniteResidual) {
    Eigen::MatrixXd S = sample_covariance(6, 30, 6u);
    S(1, 2) = S(2, 1) = std::numeric_limits<double>::quiet_NaN();
    for (ZUpdate z : {ZUpdate::exact, ZUpdate::inner}) {
        Options o;
        o.z_update = z;
        o.max_iter = 100000;
        const Result r = fit(S, 0.1, 0.1, "VIA", o);
        EXPECT_TRUE(r.figures.nonfinite);
        EXPECT_EQ(r.figures.n_iter, 1);
    }
    Eigen::MatrixXd huge = Eigen::MatrixXd::Identity(4, 4) * 1e308;
    huge(0, 1) = huge(1, 0) = -1e308;
    Options o;
    o.max_iter = 100000;
    const Result r = fit(huge * 10.0, 0.1, 0.0, "", o);
    EXPECT_TRUE(r.figures.nonfinite);
    EXPECT_LE(r.figures.n_iter, 2);
}

TEST(AcceleratedAdmm, ConvergesFromFarStartsAndOnBadlyScaledPairs) {
    // Started far from the balanced rho1, relaxation must not hide the
    // imbalance from the rebalancing (it once kept rho1 at 1e4 while
    // accepted extrapolations drifted off), nor drive rho1 towards zero on
    // pairs whose scales differ by powers of ten or without a penalty.
    const Eigen::MatrixXd S = sample_covariance(6, 60, 1u);
    Eigen::VectorXd d(6);
    d << 0.01, 0.1, 1.0, 0.01, 0.1, 1.0;
    const Eigen::MatrixXd scaled = d.asDiagonal() * S * d.asDiagonal();
    struct Case {
        const Eigen::MatrixXd* S;
        double lambda1, lambda2, rho;
        const char* type;
    };
    const Case cases[] = {{&S, 0.1, 0.05, 1e4, "VIA"},      {&S, 0.1, 0.05, 1e-4, "VIA"},
                          {&scaled, 0.03, 0.0, 100.0, "VIA"}, {&scaled, 0.03, 0.015, 1e4, "V"},
                          {&scaled, 0.03, 0.0, 1e-4, ""},
                          // no penalty: H = Z, only X - Z tells the imbalance
                          {&S, 0.0, 0.0, 1e4, ""},    {&S, 0.0, 0.0, 1e-4, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rho " << c.rho << " type " << c.type << " lambda2 "
                                        << c.lambda2 << " scaled " << (c.S == &scaled));
        Options o;
        o.rho = c.rho;
        o.eps = 1e-11;
        o.max_iter = 2000;
        const Result r = fit(*c.S, c.lambda1, c.lambda2, c.type, o);
        EXPECT_TRUE(r.figures.converged);
        EXPECT_LT(violation(r.Z, *c.S, c.lambda1, c.lambda2, c.type),
                  1e-6 * std::max(c.lambda1, 1e-3));
        EXPECT_LT((r.X - r.Z).cwiseAbs().maxCoeff(), 1e-7 * r.X.cwiseAbs().maxCoeff());
    }
}

TEST(Anderson, RejectsAnExtrapolatedPointWithALargerResidual) {
    // g(x) = x / 2 on two values: after two plain steps the accelerator
    // extrapolates; when the image reported for the extrapolated point has a
    // larger residual than the point before it, the step is rejected and the
    // plain image of that earlier point comes back.
    quenmora::AndersonAccelerator aa;
    aa.resize(2, 3);
    Eigen::Vector2d x(4.0, -2.0), g = x / 2;
    EXPECT_EQ(aa.step(g.data(), x.data()), quenmora::AndersonStep::plain);
    x = g;
    g = x / 2;
    const Eigen::Vector2d plain_image = g;
    EXPECT_EQ(aa.step(g.data(), x.data()), quenmora::AndersonStep::extrapolated);
    x = g;
    Eigen::Vector2d bad = x + Eigen::Vector2d(10.0, 10.0);
    EXPECT_EQ(aa.step(bad.data(), x.data()), quenmora::AndersonStep::rejected);
    EXPECT_EQ(bad, plain_image);
    EXPECT_EQ(aa.rejections(), 1);
    // The history starts again from there: the next step is plain.
    x = bad;
    g = x / 2;
    EXPECT_EQ(aa.step(g.data(), x.data()), quenmora::AndersonStep::plain);
}

TEST(Anderson, SolvesALinearFixedPointInFewSteps) {
    // g(x) = M x + c with a contraction M of dimension 3: with memory 3 the
    // extrapolation is exact after a few steps; the plain iteration is not.
    Eigen::Matrix3d M;
    M << 0.9, 0.05, 0.0, 0.05, 0.8, 0.1, 0.0, 0.1, 0.7;
    const Eigen::Vector3d c(1.0, -2.0, 0.5);
    const Eigen::Matrix3d A = Eigen::Matrix3d::Identity() - M;
    const Eigen::Vector3d fixed = A.partialPivLu().solve(c);
    quenmora::AndersonAccelerator aa;
    aa.resize(3, 3);
    Eigen::Vector3d x = Eigen::Vector3d::Zero(), plain = x;
    for (int k = 0; k < 8; ++k) {
        Eigen::Vector3d g = M * x + c;
        aa.step(g.data(), x.data());
        x = g;
        plain = M * plain + c;
    }
    EXPECT_LT((x - fixed).norm(), 1e-8);
    EXPECT_GT((plain - fixed).norm(), 1e-2);
}

}  // namespace
