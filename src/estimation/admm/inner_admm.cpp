#include "estimation/admm/inner_admm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "estimation/soft_threshold.h"
#include "vectorisation/paired_vector.h"

namespace quenmora {

namespace {

// The scalar step next to the two-lane one below.
using quenmora::soft;

// The squared-norm sums of one pass, each accumulated in increasing
// position order.
struct PassSums {
    double r = 0.0;      // ||F beta - gamma||^2
    double Fb = 0.0;     // ||F beta||^2
    double gamma = 0.0;  // ||gamma||^2
    double s = 0.0;      // ||rho2 F^T (gamma - gamma_old)||^2 over the runs' positions
    double eta = 0.0;    // ||F^T (rho2 eta)||^2 over the runs' positions
};

// The vectors one pass reads and updates: the paired vector a, and the rest
// in difference space.
struct PassVectors {
    const double* a;
    const double* Fa;
    const double* tau;
    double* w;
    double* gamma;
    double* eta;
    double* step2;  // (rho2 (gamma - gamma_old))^2, kept for the partner positions
    double* eta2;   // (rho2 eta)^2, likewise
};

// Lanes: the pass updates two neighbouring differences at a time in a pair
// of doubles (a GCC/Clang vector type, one register on SSE2 and NEON), and
// single differences as plain doubles. Both go through the same template,
// lane by lane the same IEEE operations, so the results do not depend on
// the grouping.
#if defined(__GNUC__)
#define QUENMORA_ALWAYS_INLINE inline __attribute__((always_inline))
#define QUENMORA_PAIR_LANES 1
using Pair = double __attribute__((vector_size(16)));
using PairMask = std::int64_t __attribute__((vector_size(16)));

inline Pair load_lanes(const double* p, Pair) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_lanes(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
inline void add_lanes(double& sum, Pair v) {
    sum += v[0];
    sum += v[1];
}

// soft() of each lane, without branches: the first of t > tau and
// t < -tau that holds picks t - tau or t + tau; when neither holds (a
// not-a-number comparison included) all bits are clear, which is +0.0.
inline Pair soft(Pair t, Pair tau) {
#if defined(__SSE2__)
    const __m128d above = _mm_cmpgt_pd(t, tau);
    const __m128d below = _mm_andnot_pd(above, _mm_cmplt_pd(t, -tau));
    return _mm_or_pd(_mm_and_pd(above, t - tau), _mm_and_pd(below, t + tau));
#else
    const PairMask above = (PairMask)(t > tau);
    const PairMask below = ~above & (PairMask)(t < -tau);
    return (Pair)((above & (PairMask)(t - tau)) | (below & (PairMask)(t + tau)));
#endif
}
#else
#define QUENMORA_ALWAYS_INLINE inline
#endif

inline double load_lanes(const double* p, double) { return *p; }
inline void store_lanes(double* p, double v) { *p = v; }
inline void add_lanes(double& sum, double v) { sum += v; }

// The scalars of one pass: the step factor c, rho2, the factor that a
// change of rho2 in the previous pass left on every stored eta (applied as
// eta is read: the same product as rescaling the stored vector), and the
// soft-thresholding level when all differences share one.
struct PassScalars {
    double c;
    double rho2;
    double eta_factor;
    double tau;
};

// The beta-, gamma- and eta-updates of differences j.. (as many as T has
// lanes; t = j - run offset) with thresholds tau, and their terms of the
// sums, added lane by lane in increasing order.
template <class T>
QUENMORA_ALWAYS_INLINE void update(int j, int t, T c, T rho2, T eta_factor, T tau,
                                   const double* a1, const double* a2, const PassVectors& v,
                                   PassSums& sums) {
    const T tag{};
    const T gamma = load_lanes(v.gamma + j, tag);
    const T eta = load_lanes(v.eta + j, tag) * eta_factor;
    const T w = (gamma - eta) - load_lanes(v.Fa + j, tag);
    store_lanes(v.w + j, w);
    const T Fb = (load_lanes(a1 + t, tag) + c * w) - (load_lanes(a2 + t, tag) + c * -w);
    const T y = Fb + eta;
    const T g = soft(y, tau);
    const T step = rho2 * (g - gamma);
    const T eta_new = y - g;
    store_lanes(v.gamma + j, g);
    store_lanes(v.eta + j, eta_new);
    const T diff = Fb - g;
    const T scaled_eta = rho2 * eta_new;
    const T r2 = diff * diff, Fb2 = Fb * Fb, g2 = g * g;
    const T step2 = step * step, eta2 = scaled_eta * scaled_eta;
    store_lanes(v.step2 + j, step2);
    store_lanes(v.eta2 + j, eta2);
    add_lanes(sums.r, r2);
    add_lanes(sums.Fb, Fb2);
    add_lanes(sums.gamma, g2);
    add_lanes(sums.s, step2);
    add_lanes(sums.eta, eta2);
}

// The updates of one run, difference by difference in increasing order.
template <bool single_tau>
void run_pass(const DifferenceRun& run, const PassScalars& k, const PassVectors& v,
              PassSums& sums) {
    const double* a1 = v.a + run.first;
    const double* a2 = v.a + run.second;
    const int begin = run.offset, end = run.offset + run.length;
    int j = begin;
#ifdef QUENMORA_PAIR_LANES
    const Pair c = {k.c, k.c}, rho2 = {k.rho2, k.rho2};
    const Pair eta_factor = {k.eta_factor, k.eta_factor}, tau = {k.tau, k.tau};
    for (; j + 2 <= end; j += 2)
        update(j, j - begin, c, rho2, eta_factor, single_tau ? tau : load_lanes(v.tau + j, tau),
               a1, a2, v, sums);
#endif
    for (; j < end; ++j)
        update(j, j - begin, k.c, k.rho2, k.eta_factor, single_tau ? k.tau : v.tau[j], a1, a2,
               v, sums);
}

}  // namespace

void InnerWorkspace::resize(int n, int n_diff) {
    const Eigen::Index length = static_cast<Eigen::Index>(n) * (n + 1) / 2;
    a.resize(length);
    for (Eigen::VectorXd* v : {&Fa, &w, &gamma, &eta, &kappa2, &tau, &step2, &eta2})
        v->resize(n_diff);
}

void admm_inner(const double* X, const double* U, int n, Weights lambda1, Weights lambda2,
                const InnerSettings& settings, InnerWorkspace& ws, double* Z) {
    const int n_diff = settings.n_diff;
    const TypeFlags type = settings.type;
    const double rho1 = settings.rho1;
    const std::size_t length = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;

    double* a = ws.a.data();
    double* Fa = ws.Fa.data();
    double* w = ws.w.data();
    double* kappa2 = ws.kappa2.data();
    double* tau = ws.tau.data();
    const PassVectors vectors{a,
                              Fa,
                              tau,
                              w,
                              ws.gamma.data(),
                              ws.eta.data(),
                              ws.step2.data(),
                              ws.eta2.data()};

    // The runs of F in difference-vector order, which is also increasing
    // order of their paired positions: first members, then partners.
    DifferenceRun runs[3];
    const int run_count = difference_runs(n, type, runs);
    std::size_t touched = 0;
    for (int k = 0; k < run_count; ++k) touched += 2 * static_cast<std::size_t>(runs[k].length);
    const bool untouched = touched < length;

    ws.nonfinite = false;
    mat2vec_of_sum(X, U, n, a);
    for (int j = 0; j < n_diff; ++j) {
        vectors.gamma[j] = 0.0;
        vectors.eta[j] = 0.0;
    }
    // A single weight is divided once and needs no vector.
    const bool single_lambda2 = lambda2.length == 1;
    const double kappa2_single = single_lambda2 ? lambda2.values[0] / rho1 : 0.0;
    if (!single_lambda2)
        for (int j = 0; j < n_diff; ++j) kappa2[j] = lambda2[j] / rho1;

    double rho2 = settings.rho2;
    double c = rho2 / (2.0 * rho2 + 1.0);
    double c_last = c;  // the c of the last beta-update
    const double sqrt_n_diff = std::sqrt(static_cast<double>(n_diff));
    const double sqrt_N = std::sqrt((n + 1.0) * n * 0.5);
    // Soft-thresholding levels kappa2 / rho2 (one value for a single weight),
    // recomputed when rho2 changes.
    double tau_rho2 = 0.0;
    bool tau_valid = false;
    double tau_single = 0.0;
    // A change of rho2 rescales eta; the factor is applied in the next pass.
    double eta_factor = 1.0;

    if (settings.max_iter > 0) F_by_vec(a, n, type, Fa);

    for (int k = 0; k < settings.max_iter;) {
        if (settings.hook && (k & 1023) == 1023) settings.hook();
        if (!tau_valid || tau_rho2 != rho2) {
            if (single_lambda2)
                tau_single = kappa2_single / rho2;
            else
                for (int j = 0; j < n_diff; ++j) tau[j] = kappa2[j] / rho2;
            tau_rho2 = rho2;
            tau_valid = true;
        }
        // beta-update in closed form: beta = a + c F^T w, w = gamma - eta - F a,
        // so beta = a + c w at first members and a + c (-w) at partners, and
        // F beta follows; beta itself is formed after the last pass. Then the
        // gamma- and eta-updates with the primal residual r = ||F beta - gamma||,
        // ||F beta||, ||gamma||, the dual residual s = ||rho2 F^T(gamma - gamma_old)||
        // and ||F^T(rho2 eta)||, every sum in increasing position order. Over
        // the paired positions F^T d holds d at first members and -d at
        // partners ((-v)^2 = v^2 exactly) and 0 elsewhere, which adds nothing.
        const PassScalars scalars{c, rho2, eta_factor, tau_single};
        eta_factor = 1.0;
        PassSums sums;
        for (int q = 0; q < run_count; ++q) {
            const DifferenceRun& run = runs[q];
            if (single_lambda2)
                run_pass<true>(run, scalars, vectors, sums);
            else
                run_pass<false>(run, scalars, vectors, sums);
            // The partner positions repeat the first members' terms.
            const int end = run.offset + run.length;
            for (int j = run.offset; j < end; ++j) {
                sums.s += vectors.step2[j];
                sums.eta += vectors.eta2[j];
            }
        }
        double sum_s = sums.s;
        c_last = c;
        if (untouched) {
            // The zero entries' term: 0, or NaN once rho2 is not finite.
            const double zero = rho2 * 0.0;
            sum_s += zero * zero;
        }
        const double r = std::sqrt(sums.r);
        const double s = std::sqrt(sum_s);
        const double tol_r = sqrt_n_diff * settings.eps_abs +
                             settings.eps_rel * std::max(std::sqrt(sums.Fb), std::sqrt(sums.gamma));
        const double tol_s = sqrt_N * settings.eps_abs + settings.eps_rel * std::sqrt(sums.eta);

        if (settings.stop_on_nonfinite && !(std::isfinite(r) && std::isfinite(s))) {
            ws.nonfinite = true;
            break;
        }
        if (r < tol_r && s < tol_s) break;

        if (settings.adapt_rho2) {
            if (r > 10.0 * s) {
                rho2 = 2.0 * rho2;
                c = rho2 / (2.0 * rho2 + 1.0);
                eta_factor = 0.5;
            }
            if (s > 10.0 * r) {
                rho2 = 0.5 * rho2;
                c = rho2 / (2.0 * rho2 + 1.0);
                eta_factor = 2.0;
            }
        }
        ++k;
        // Without differences r = 0 and s is 0 or NaN, so rho2 never moves
        // and every further pass would repeat this one.
        if (n_diff == 0) break;
    }

    // beta of the last pass (a + c F^T w; 1 everywhere without a pass),
    // soft-thresholded by lambda1 / rho1, written back into a.
    const bool single_lambda1 = lambda1.length == 1;
    const double kappa1_single = single_lambda1 ? lambda1.values[0] / rho1 : 0.0;
    auto threshold = [&](std::size_t i, double b) {
        const double kappa1 =
            single_lambda1 ? kappa1_single : lambda1[static_cast<int>(i)] / rho1;
        const double e = std::fabs(b) - kappa1;
        a[i] = e > 0.0 ? (b > 0.0 ? e : -e) : 0.0;
    };
    if (settings.max_iter > 0) {
        for (int q = 0; q < run_count; ++q) {
            const DifferenceRun& run = runs[q];
            for (int t = 0; t < run.length; ++t) {
                const double wj = w[run.offset + t];
                const std::size_t i1 = static_cast<std::size_t>(run.first) + t;
                const std::size_t i2 = static_cast<std::size_t>(run.second) + t;
                threshold(i1, a[i1] + c_last * wj);
                threshold(i2, a[i2] + c_last * -wj);
            }
        }
        const double zero_step = c_last * 0.0;
        for_each_untouched(runs, run_count, length, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) threshold(i, a[i] + zero_step);
        });
    } else {
        for (std::size_t i = 0; i < length; ++i) threshold(i, 1.0);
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
