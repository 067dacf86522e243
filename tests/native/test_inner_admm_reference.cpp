// The inner ADMM against a plain transcription of the algorithm: full-length
// vectors, F and F^T through their allocating forms, norms over whole
// vectors. The solver's shortcuts (passes over the positions F reads only)
// must not change a single bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "estimation/admm/inner_admm.h"
#include "vectorisation/difference_operator.h"
#include "vectorisation/paired_vector.h"

namespace {

// The order of the branches matters for a negative tau, where both conditions can hold: soft(-0.1,
// -0.2) takes the first one and gives 0.1. Inside the threshold the result is +0.0, a sign that
// the bitwise comparison sees.
double soft(double t, double tau) { return t > tau ? t - tau : (t < -tau ? t + tau : 0.0); }

// Sums strictly in index order. A library norm may group the additions differently and round to
// another last bit, which could flip a stopping or rho2 decision.
double norm2(const Eigen::VectorXd& x) {
    double sum = 0.0;
    for (Eigen::Index i = 0; i < x.size(); ++i) sum += x[i] * x[i];
    return std::sqrt(sum);
}

double weight(const Eigen::VectorXd& w, Eigen::Index i) { return w.size() == 1 ? w[0] : w[i]; }

// Alternates between beta, the fitted entries, and gamma, the thresholded differences, with eta as
// the scaled dual that ties F beta to gamma. The lasso weights play no part in the loop; they are
// applied once to the final beta. The order and grouping of the operations are part of the
// contract, since the result is compared bit for bit.
Eigen::MatrixXd reference_inner(const Eigen::MatrixXd& X, const Eigen::MatrixXd& U, double rho1,
                                const Eigen::VectorXd& lambda1, const Eigen::VectorXd& lambda2,
                                double rho2, bool adapt_rho2, int max_iter, double eps_abs,
                                double eps_rel, const std::string& type) {
    using quenmora::F_by_vec;
    using quenmora::tF_by_vec;
    const int n = static_cast<int>(X.rows());
    const Eigen::VectorXd a = quenmora::mat2vec(Eigen::MatrixXd(X + U));
    const Eigen::Index length = a.size();
    const Eigen::Index n_diff = quenmora::n_diff_of(n, quenmora::parse_type(type));
    Eigen::VectorXd beta = Eigen::VectorXd::Ones(length);
    Eigen::VectorXd gamma = Eigen::VectorXd::Zero(n_diff), eta = Eigen::VectorXd::Zero(n_diff);
    Eigen::VectorXd kappa2(n_diff);
    for (Eigen::Index j = 0; j < n_diff; ++j) kappa2[j] = weight(lambda2, j) / rho1;
    // Each entry lies in at most one difference, so F F^T is twice the identity and the beta step
    // needs no linear solve: the correction F^T(gamma - eta - Fa) is just scaled by c. For rho2 =
    // 1, c is 1/3.
    double c = rho2 / (2.0 * rho2 + 1.0);
    const Eigen::VectorXd Fa = F_by_vec(a, n, type);
    for (int k = 0; k < max_iter; ++k) {
        Eigen::VectorXd w(n_diff);
        for (Eigen::Index j = 0; j < n_diff; ++j) w[j] = (gamma[j] - eta[j]) - Fa[j];
        const Eigen::VectorXd g = tF_by_vec(w, n, type);
        for (Eigen::Index i = 0; i < length; ++i) beta[i] = a[i] + c * g[i];
        const Eigen::VectorXd Fb = F_by_vec(beta, n, type);
        // The dual residual needs the change in gamma, so the old values are copied before the
        // next loop overwrites them.
        const Eigen::VectorXd gamma_old = gamma;
        Eigen::VectorXd diff(n_diff);
        for (Eigen::Index j = 0; j < n_diff; ++j) {
            const double y = Fb[j] + eta[j];
            gamma[j] = soft(y, kappa2[j] / rho2);
            // The new dual is what thresholding removed from y; for y = 0.5 and threshold 0.2,
            // gamma is 0.3 and eta 0.2.
            eta[j] = y - gamma[j];
            diff[j] = Fb[j] - gamma[j];
        }
        const double r = norm2(diff);
        Eigen::VectorXd h = tF_by_vec(Eigen::VectorXd(gamma - gamma_old), n, type);
        for (Eigen::Index i = 0; i < length; ++i) h[i] = rho2 * h[i];
        const double s = norm2(h);
        const double tol_r = std::sqrt(static_cast<double>(n_diff)) * eps_abs +
                             eps_rel * std::max(norm2(Fb), norm2(gamma));
        Eigen::VectorXd scaled_eta(n_diff);
        for (Eigen::Index j = 0; j < n_diff; ++j) scaled_eta[j] = rho2 * eta[j];
        // The root is of the number of entries in the paired vector, for instance 21 for n = 6.
        const double tol_s = std::sqrt((n + 1.0) * n * 0.5) * eps_abs +
                             eps_rel * norm2(tF_by_vec(scaled_eta, n, type));
        // The comparisons are strict, so with zero tolerances the loop runs to max_iter even when
        // both residuals are 0.
        if (r < tol_r && s < tol_s) break;
        if (adapt_rho2) {
            // This and the next test cannot both succeed for one pair of residuals, so rho2
            // changes at most once per pass.
            if (r > 10.0 * s) {
                rho2 = 2.0 * rho2;
                c = rho2 / (2.0 * rho2 + 1.0);
                // Halving eta while rho2 doubles keeps the unscaled dual rho2 * eta unchanged; c
                // has to follow rho2 as well.
                for (Eigen::Index j = 0; j < n_diff; ++j) eta[j] = 0.5 * eta[j];
            }
            if (s > 10.0 * r) {
                rho2 = 0.5 * rho2;
                c = rho2 / (2.0 * rho2 + 1.0);
                for (Eigen::Index j = 0; j < n_diff; ++j) eta[j] = 2.0 * eta[j];
            }
        }
    }
    Eigen::VectorXd z(length);
    for (Eigen::Index i = 0; i < length; ++i) {
        const double e = std::fabs(beta[i]) - weight(lambda1, i) / rho1;
        // A NaN in beta fails the comparison and yields 0.0, as does an entry within its
        // threshold.
        z[i] = e > 0.0 ? (beta[i] > 0.0 ? e : -e) : 0.0;
    }
    return quenmora::vec2mat(z);
}

// Draws from the caller's generator, so inserting or resizing a case changes the data of the cases
// after it.
Eigen::MatrixXd random_symmetric(int n, std::mt19937& gen, double scale) {
    std::normal_distribution<double> normal(0.0, scale);
    Eigen::MatrixXd m(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) m(i, j) = m(j, i) = normal(gen);
    return m;
}

// Weights spread over half to one and a half times the mean, such as 0.1 to 0.3 for 0.2. At least
// one is returned, so a type without differences still gets a non-empty vector.
Eigen::VectorXd random_weights(Eigen::Index size, double mean, std::mt19937& gen) {
    std::uniform_real_distribution<double> unif(0.5 * mean, 1.5 * mean);
    Eigen::VectorXd w(std::max<Eigen::Index>(size, 1));
    for (Eigen::Index i = 0; i < w.size(); ++i) w[i] = unif(gen);
    return w;
}

// The shapes are compared first so that memcmp stays within both buffers. Unlike ==, this tells
// +0.0 from -0.0 and accepts NaNs with identical bits.
bool same_bits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

struct Case {
    int n;
    const char* type;
    bool adapt;
    // Needs a finite, non-negative lambda2, because the drawing range is built around it; the
    // negative and infinite weights below are therefore scalars.
    bool vector_weights;
    double lambda2;
    double rho2;
    int max_iter;
    // Serves as both the absolute and the relative tolerance.
    double eps;
};

TEST(AdmmInnerReference, BitwiseEqualToThePlainAlgorithm) {
    const Case cases[] = {
        {2, "VIA", true, false, 0.3, 1.0, 200, 1e-9},    {6, "V", true, true, 0.5, 1.0, 200, 1e-9},
        {6, "I", false, false, 0.2, 0.7, 50, 1e-7},      {10, "A", true, true, 1.5, 2.0, 300, 1e-10},
        {10, "VIA", false, true, 0.4, 1.0, 1000, 1e-12}, {12, "IA", true, false, 3.0, 0.1, 80, 1e-8},
        {16, "VI", true, true, 0.05, 5.0, 500, 1e-9},    {24, "VIA", true, false, 0.8, 1.0, 400, 1e-9},
        {24, "", true, true, 0.8, 1.0, 30, 1e-9},        {20, "VIA", true, true, 0.6, 1.0, 1, 1e-9},
        {8, "VIA", true, false, 0.6, 1.0, 0, 1e-9},      {14, "VA", true, true, 2.0, 1.0, 5000, 0.0},
        // gamma stays 0 under an infinite fusion weight, so rho2 doubles in
        // every pass until it overflows
        {8, "VIA", true, false, INFINITY, 1e300, 60, 0.0},
        // long runs of both parities, taken two differences at a time
        {60, "VIA", true, true, 0.3, 1.0, 300, 1e-10},
        {72, "IA", true, false, 0.1, 0.5, 200, 1e-10},
        // zero thresholds (soft() returns +0.0 inside) and negative ones
        {10, "VIA", true, false, 0.0, 1.0, 100, 1e-10},
        {12, "VIA", true, false, -0.2, 1.0, 50, 1e-9},
        {40, "VIA", false, false, -0.3, 1.0, 40, 1e-9},
    };
    std::mt19937 gen(2024u);
    for (const Case& cs : cases) {
        const Eigen::MatrixXd X = random_symmetric(cs.n, gen, 1.0);
        const Eigen::MatrixXd U = random_symmetric(cs.n, gen, 0.3);
        const Eigen::Index length = static_cast<Eigen::Index>(cs.n) * (cs.n + 1) / 2;
        const int nd = quenmora::n_diff_of(cs.n, quenmora::parse_type(cs.type));
        const Eigen::VectorXd lambda1 = cs.vector_weights ? random_weights(length, 0.2, gen)
                                                          : Eigen::VectorXd::Constant(1, 0.2);
        const Eigen::VectorXd lambda2 = cs.vector_weights
                                            ? random_weights(nd, cs.lambda2, gen)
                                            : Eigen::VectorXd::Constant(1, cs.lambda2);
        // Not a power of two, so the divisions by rho1 round and their placement is tested too.
        const double rho1 = 1.3;
        const Eigen::MatrixXd expected =
            reference_inner(X, U, rho1, lambda1, lambda2, cs.rho2, cs.adapt, cs.max_iter,
                            cs.eps, cs.eps, cs.type);
        const Eigen::MatrixXd actual =
            quenmora::admm_inner(X, U, rho1, lambda1, lambda2, cs.rho2, cs.adapt, cs.max_iter,
                                 cs.eps, cs.eps, nd, cs.type);
        EXPECT_TRUE(same_bits(actual, expected))
            << "n=" << cs.n << " type=\"" << cs.type << "\" adapt=" << cs.adapt
            << " max_iter=" << cs.max_iter << " largest difference "
            << (actual - expected).cwiseAbs().maxCoeff();
    }
}

}  // namespace
