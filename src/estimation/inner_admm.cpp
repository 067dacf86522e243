#include "estimation/inner_admm.h"

#include <algorithm>
#include <cmath>

#include "vectorisation/paired_vector.h"

namespace quenmora {

namespace {

double soft(double t, double tau) {
    if (t > tau) return t - tau;
    if (t < -tau) return t + tau;
    return 0.0;
}

// Euclidean norm, summed in increasing index order.
double norm2(const double* x, Eigen::Index length) {
    double sum = 0.0;
    for (Eigen::Index i = 0; i < length; ++i) sum += x[i] * x[i];
    return std::sqrt(sum);
}

// Norm of rho * x, each entry scaled before squaring.
double scaled_norm2(const double* x, Eigen::Index length, double rho) {
    double sum = 0.0;
    for (Eigen::Index i = 0; i < length; ++i) {
        const double v = rho * x[i];
        sum += v * v;
    }
    return std::sqrt(sum);
}

}  // namespace

void InnerWorkspace::resize(int n, int n_diff) {
    const Eigen::Index length = static_cast<Eigen::Index>(n) * (n + 1) / 2;
    for (Eigen::VectorXd* v : {&a, &beta, &g, &h}) v->resize(length);
    for (Eigen::VectorXd* v : {&Fa, &w, &Fb, &y, &gamma, &gamma_old, &eta, &kappa2, &scaled_eta})
        v->resize(n_diff);
}

void admm_inner(const double* X, const double* U, int n, Weights lambda1, Weights lambda2,
                const InnerSettings& settings, InnerWorkspace& ws, double* Z) {
    const int n_diff = settings.n_diff;
    const TypeFlags type = settings.type;
    const double rho1 = settings.rho1;
    const Eigen::Index length = static_cast<Eigen::Index>(n) * (n + 1) / 2;

    double* a = ws.a.data();
    double* beta = ws.beta.data();
    double* gamma = ws.gamma.data();
    double* gamma_old = ws.gamma_old.data();
    double* eta = ws.eta.data();
    double* kappa2 = ws.kappa2.data();

    mat2vec_of_sum(X, U, n, a);
    for (Eigen::Index i = 0; i < length; ++i) beta[i] = 1.0;
    for (int j = 0; j < n_diff; ++j) {
        gamma[j] = 0.0;
        eta[j] = 0.0;
        kappa2[j] = lambda2[j] / rho1;
    }

    double rho2 = settings.rho2;
    double c = rho2 / (2.0 * rho2 + 1.0);
    const double sqrt_n_diff = std::sqrt(static_cast<double>(n_diff));
    const double sqrt_N = std::sqrt((n + 1.0) * n * 0.5);

    if (settings.max_iter > 0) F_by_vec(a, n, type, ws.Fa.data());

    for (int k = 0; k < settings.max_iter;) {
        // beta-update in closed form.
        for (int j = 0; j < n_diff; ++j) ws.w[j] = (gamma[j] - eta[j]) - ws.Fa[j];
        tF_by_vec(ws.w.data(), n, type, ws.g.data());
        for (Eigen::Index i = 0; i < length; ++i) beta[i] = a[i] + c * ws.g[i];

        // gamma- and eta-updates.
        F_by_vec(beta, n, type, ws.Fb.data());
        for (int j = 0; j < n_diff; ++j) ws.y[j] = ws.Fb[j] + eta[j];
        for (int j = 0; j < n_diff; ++j) gamma_old[j] = gamma[j];
        double r = 0.0;
        if (n_diff >= 1) {
            for (int j = 0; j < n_diff; ++j) {
                gamma[j] = soft(ws.y[j], kappa2[j] / rho2);
                eta[j] = ws.y[j] - gamma[j];
            }
            double sum = 0.0;
            for (int j = 0; j < n_diff; ++j) {
                const double diff = ws.Fb[j] - gamma[j];
                sum += diff * diff;
            }
            r = std::sqrt(sum);
        }

        // Dual residual from the change of gamma.
        for (int j = 0; j < n_diff; ++j) ws.w[j] = gamma[j] - gamma_old[j];
        tF_by_vec(ws.w.data(), n, type, ws.h.data());
        const double s = scaled_norm2(ws.h.data(), length, rho2);

        const double tol_r = sqrt_n_diff * settings.eps_abs +
                             settings.eps_rel * std::max(norm2(ws.Fb.data(), n_diff),
                                                         norm2(gamma, n_diff));
        for (int j = 0; j < n_diff; ++j) ws.scaled_eta[j] = rho2 * eta[j];
        tF_by_vec(ws.scaled_eta.data(), n, type, ws.h.data());
        const double tol_s = sqrt_N * settings.eps_abs + settings.eps_rel * norm2(ws.h.data(), length);

        if (r < tol_r && s < tol_s) break;

        if (settings.adapt_rho2) {
            if (r > 10.0 * s) {
                rho2 = 2.0 * rho2;
                c = rho2 / (2.0 * rho2 + 1.0);
                for (int j = 0; j < n_diff; ++j) eta[j] = 0.5 * eta[j];
            }
            if (s > 10.0 * r) {
                rho2 = 0.5 * rho2;
                c = rho2 / (2.0 * rho2 + 1.0);
                for (int j = 0; j < n_diff; ++j) eta[j] = 2.0 * eta[j];
            }
        }
        ++k;
    }

    // Final soft-thresholding, written back into a over the paired positions.
    for (Eigen::Index i = 0; i < length; ++i) {
        const double e = std::fabs(beta[i]) - lambda1[static_cast<int>(i)] / rho1;
        a[i] = e > 0.0 ? (beta[i] > 0.0 ? e : -e) : 0.0;
    }
    vec2mat(a, static_cast<int>(length), Z);
}

Eigen::MatrixXd admm_inner(const Eigen::MatrixXd& X, const Eigen::MatrixXd& U, double rho1,
                           const Eigen::VectorXd& lambda1, const Eigen::VectorXd& lambda2,
                           double rho2, bool adapt_rho2, int max_iter, double eps_abs,
                           double eps_rel, int n_diff, const std::string& type) {
    const int n = static_cast<int>(X.rows());
    const InnerSettings settings{rho1,    rho2,    adapt_rho2, max_iter,
                                 eps_abs, eps_rel, n_diff,     parse_type(type)};
    InnerWorkspace ws;
    ws.resize(n, n_diff);
    Eigen::MatrixXd U_square = U.topLeftCorner(n, n);
    Eigen::MatrixXd Z(n, n);
    admm_inner(X.data(), U_square.data(), n, {lambda1.data(), static_cast<int>(lambda1.size())},
               {lambda2.data(), static_cast<int>(lambda2.size())}, settings, ws, Z.data());
    return Z;
}

}  // namespace quenmora
