#include "estimation/inner_admm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "vectorisation/paired_vector.h"

namespace quenmora {

namespace {

double soft(double t, double tau) {
    if (t > tau) return t - tau;
    if (t < -tau) return t + tau;
    return 0.0;
}

// Sum of (scale * x_j)^2 over the paired positions F^T x reaches, in
// increasing position order: F^T x holds x_j at the first member of pair j
// and -x_j at its partner, and (-v)^2 = v^2 exactly, so each run contributes
// its values twice, once per segment. Positions F^T x does not reach hold 0
// and add nothing; their term is added once at the end when there are any,
// so that a non-finite scale gives the same NaN as the full sum would.
double squared_norm_of_tF(const double* x, double scale, const DifferenceRun* runs, int count,
                          bool untouched) {
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        const double* xr = x + runs[k].offset;
        const int length = runs[k].length;
        for (int segment = 0; segment < 2; ++segment)
            for (int t = 0; t < length; ++t) {
                const double v = scale * xr[t];
                sum += v * v;
            }
    }
    if (untouched) {
        const double v = scale * 0.0;
        sum += v * v;
    }
    return sum;
}

// Calls fill(begin, end) for each maximal range of paired positions in
// [0, length) that no run reads.
template <class Fill>
void for_each_untouched(const DifferenceRun* runs, int count, std::size_t length, Fill fill) {
    std::size_t starts[6], ends[6];
    int ranges = 0;
    for (int k = 0; k < count; ++k) {
        const std::size_t len = static_cast<std::size_t>(runs[k].length);
        starts[ranges] = static_cast<std::size_t>(runs[k].first);
        ends[ranges++] = static_cast<std::size_t>(runs[k].first) + len;
        starts[ranges] = static_cast<std::size_t>(runs[k].second);
        ends[ranges++] = static_cast<std::size_t>(runs[k].second) + len;
    }
    // At most six ranges: insertion sort by start.
    for (int i = 1; i < ranges; ++i)
        for (int j = i; j > 0 && starts[j] < starts[j - 1]; --j) {
            std::swap(starts[j], starts[j - 1]);
            std::swap(ends[j], ends[j - 1]);
        }
    std::size_t position = 0;
    for (int i = 0; i < ranges; ++i) {
        if (starts[i] > position) fill(position, starts[i]);
        position = std::max(position, ends[i]);
    }
    if (position < length) fill(position, length);
}

}  // namespace

void InnerWorkspace::resize(int n, int n_diff) {
    const Eigen::Index length = static_cast<Eigen::Index>(n) * (n + 1) / 2;
    for (Eigen::VectorXd* v : {&a, &beta}) v->resize(length);
    for (Eigen::VectorXd* v : {&Fa, &Fb, &gamma, &eta, &kappa2, &change}) v->resize(n_diff);
}

void admm_inner(const double* X, const double* U, int n, Weights lambda1, Weights lambda2,
                const InnerSettings& settings, InnerWorkspace& ws, double* Z) {
    const int n_diff = settings.n_diff;
    const TypeFlags type = settings.type;
    const double rho1 = settings.rho1;
    const std::size_t length = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;

    double* a = ws.a.data();
    double* beta = ws.beta.data();
    double* Fa = ws.Fa.data();
    double* Fb = ws.Fb.data();
    double* gamma = ws.gamma.data();
    double* eta = ws.eta.data();
    double* kappa2 = ws.kappa2.data();
    double* change = ws.change.data();

    DifferenceRun runs[3];
    const int run_count = difference_runs(n, type, runs);
    std::size_t touched = 0;
    for (int k = 0; k < run_count; ++k) touched += 2 * static_cast<std::size_t>(runs[k].length);
    const bool untouched = touched < length;

    mat2vec_of_sum(X, U, n, a);
    for (int j = 0; j < n_diff; ++j) {
        gamma[j] = 0.0;
        eta[j] = 0.0;
        kappa2[j] = lambda2[j] / rho1;
    }

    double rho2 = settings.rho2;
    double c = rho2 / (2.0 * rho2 + 1.0);
    double c_last = c;  // the c of the last beta-update
    const double sqrt_n_diff = std::sqrt(static_cast<double>(n_diff));
    const double sqrt_N = std::sqrt((n + 1.0) * n * 0.5);

    if (settings.max_iter > 0) F_by_vec(a, n, type, Fa);

    for (int k = 0; k < settings.max_iter;) {
        // beta-update in closed form on the positions F reads, with F beta.
        for (int q = 0; q < run_count; ++q) {
            const DifferenceRun& run = runs[q];
            const double* a1 = a + run.first;
            const double* a2 = a + run.second;
            double* b1 = beta + run.first;
            double* b2 = beta + run.second;
            for (int t = 0; t < run.length; ++t) {
                const int j = run.offset + t;
                const double w = (gamma[j] - eta[j]) - Fa[j];
                const double first = a1[t] + c * w;
                const double second = a2[t] + c * -w;
                b1[t] = first;
                b2[t] = second;
                Fb[j] = first - second;
            }
        }
        c_last = c;

        // gamma- and eta-updates, the primal residual and the norms of F beta
        // and gamma, each summed in increasing index order.
        double sum_r = 0.0, sum_Fb = 0.0, sum_gamma = 0.0;
        for (int j = 0; j < n_diff; ++j) {
            const double y = Fb[j] + eta[j];
            const double before = gamma[j];
            const double g = soft(y, kappa2[j] / rho2);
            gamma[j] = g;
            eta[j] = y - g;
            const double diff = Fb[j] - g;
            sum_r += diff * diff;
            sum_Fb += Fb[j] * Fb[j];
            sum_gamma += g * g;
            change[j] = g - before;
        }
        const double r = std::sqrt(sum_r);

        // Dual residual ||rho2 F^T (gamma - gamma_old)||.
        const double s = std::sqrt(squared_norm_of_tF(change, rho2, runs, run_count, untouched));

        const double tol_r = sqrt_n_diff * settings.eps_abs +
                             settings.eps_rel * std::max(std::sqrt(sum_Fb), std::sqrt(sum_gamma));
        // ||F^T (rho2 eta)||: the entries are scaled before squaring.
        for (int j = 0; j < n_diff; ++j) change[j] = rho2 * eta[j];
        const double tol_s =
            sqrt_N * settings.eps_abs +
            settings.eps_rel * std::sqrt(squared_norm_of_tF(change, 1.0, runs, run_count, false));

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

    // beta where F does not read: a + c 0 after a pass, 1 without any.
    if (settings.max_iter > 0) {
        const double zero_step = c_last * 0.0;
        for_each_untouched(runs, run_count, length, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) beta[i] = a[i] + zero_step;
        });
    } else {
        for (std::size_t i = 0; i < length; ++i) beta[i] = 1.0;
    }

    // Final soft-thresholding, written back into a over the paired positions.
    for (std::size_t i = 0; i < length; ++i) {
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
