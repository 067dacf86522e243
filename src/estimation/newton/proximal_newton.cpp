#include "estimation/newton/proximal_newton.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "estimation/newton/newton_direction.h"
#include "estimation/newton/newton_units.h"

namespace quenmora {

namespace {

// Armijo's sufficient-decrease fraction and the most halvings of a step.
constexpr double armijo_fraction = 1e-3;
constexpr int max_backtracks = 40;
// The most coordinate-descent sweeps of one direction.
constexpr int sweep_cap = 50;

struct Problem {
    const double* S;
    std::size_t n;
    Weights lambda1;
    Weights lambda2;
    TypeFlags type;

    double at(const double* M, int i, int j) const { return M[i + j * n]; }

    template <class F>
    void units(F f) const {
        for_each_unit(static_cast<int>(n), lambda1, lambda2, type, f);
    }
};

// The entry of the point X + alpha (T - X), exactly T's at alpha = 1.
inline double trial(double x, double t, double alpha) {
    return alpha == 1.0 ? t : x + alpha * (t - x);
}

// tr(S P) + penalty(P) for P = X + alpha (T - X) (T null: P = X).
double smooth_linear_and_penalty(const Problem& pr, const double* X, const double* T,
                                 double alpha) {
    const std::size_t n = pr.n;
    auto value = [&](int i, int j) {
        const std::size_t c = i + j * n;
        return T ? trial(X[c], T[c], alpha) : X[c];
    };
    double trace = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        trace += pr.S[j + j * n] * value(j, j);
        for (std::size_t i = j + 1; i < n; ++i) trace += 2.0 * pr.S[i + j * n] * value(i, j);
    }
    double penalty = 0.0;
    pr.units([&](const NewtonUnit& u) {
        penalty += unit_penalty(u, value(u.a_row, u.a_col),
                                u.lone() ? 0.0 : value(u.b_row, u.b_col));
    });
    return trace + penalty;
}

// smooth_linear_and_penalty(P) - smooth_linear_and_penalty(X) for
// P = X + alpha (T - X), summed over the free units alone (T = X elsewhere):
// O(free units) in place of O(n^2), and the small difference without the
// rounding of two large sums.
double smooth_linear_and_penalty_change(const Problem& pr, const double* X, const double* T,
                                        double alpha, const std::vector<NewtonUnit>& free_units) {
    double change = 0.0;
    auto linear = [&](int i, int j, double x, double t) {
        return (i == j ? 1.0 : 2.0) * pr.at(pr.S, i, j) * (t - x);
    };
    for (const NewtonUnit& u : free_units) {
        const double x_a = pr.at(X, u.a_row, u.a_col);
        const double t_a = trial(x_a, pr.at(T, u.a_row, u.a_col), alpha);
        change += linear(u.a_row, u.a_col, x_a, t_a);
        double x_b = 0.0, t_b = 0.0;
        if (!u.lone()) {
            x_b = pr.at(X, u.b_row, u.b_col);
            t_b = trial(x_b, pr.at(T, u.b_row, u.b_col), alpha);
            change += linear(u.b_row, u.b_col, x_b, t_b);
        }
        change += unit_penalty_change(u, x_a, t_a, x_b, t_b);
    }
    return change;
}

// f(c, mirror) for the two storage positions of every cell of the free
// units (both triangles).
template <class F>
void for_each_free_cell(std::size_t n, const std::vector<NewtonUnit>& free_units, F f) {
    auto cell = [&](int i, int j) { f(i + j * n, j + i * n); };
    for (const NewtonUnit& u : free_units) {
        cell(u.a_row, u.a_col);
        if (!u.lone()) cell(u.b_row, u.b_col);
    }
}

// X becomes X + alpha (T - X) and T becomes X on the free units' cells: the
// two agree everywhere afterwards, as the next direction wants them,
// without a pass over all n^2 entries.
void take_step(std::size_t n, double alpha, const std::vector<NewtonUnit>& free_units, double* X,
               double* T) {
    for_each_free_cell(n, free_units, [&](std::size_t c, std::size_t mirror) {
        X[c] = X[mirror] = trial(X[c], T[c], alpha);
        T[c] = T[mirror] = X[c];
    });
}

// log det from the Cholesky factor in the lower triangle of L.
double log_det(const double* L, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += std::log(L[i + i * n]);
    return 2.0 * sum;
}

// W = the symmetric matrix whose lower triangle L holds.
void symmetric_from_lower(const double* L, std::size_t n, double* W) {
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i) W[i + j * n] = W[j + i * n] = L[i + j * n];
}

// Writes the lower triangle of X + alpha (T - X) into L.
void lower_trial(const double* X, const double* T, double alpha, std::size_t n, double* L) {
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i) {
            const std::size_t c = i + j * n;
            L[c] = trial(X[c], T[c], alpha);
        }
}

void diagonal_start(const Problem& pr, double* X) {
    const std::size_t n = pr.n;
    std::fill(X, X + n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // the diagonal entry of variable i is paired position i
        const double d = pr.S[i + i * n] + pr.lambda1[static_cast<int>(i)];
        X[i + i * n] = d > 0.0 && std::isfinite(1.0 / d) ? 1.0 / d : 1.0;
    }
}

// W = X^-1 for the diagonal X; returns log det X. Both in the arithmetic
// of the Cholesky route (factor sqrt(x), inverse (1 / sqrt(x))^2), so that
// they are the numbers a factorisation would give, to the last bit.
double diagonal_inverse(const double* X, std::size_t n, double* W) {
    std::fill(W, W + n * n, 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double root = std::sqrt(X[i + i * n]);
        const double inverse_root = 1.0 / root;
        W[i + i * n] = inverse_root * inverse_root;
        sum += std::log(root);
    }
    return 2.0 * sum;
}

// The largest violation at X (W = X^-1); fills free_units when not null.
double violation_and_free_set(const Problem& pr, const double* X, const double* W,
                              std::vector<NewtonUnit>* free_units) {
    if (free_units) free_units->clear();
    double largest = 0.0;
    pr.units([&](const NewtonUnit& u) {
        const double x_a = pr.at(X, u.a_row, u.a_col);
        const double g_a = pr.at(pr.S, u.a_row, u.a_col) - pr.at(W, u.a_row, u.a_col);
        double x_b = 0.0, v = 0.0;
        if (u.lone()) {
            v = lone_violation(x_a, g_a, u.wa);
        } else {
            x_b = pr.at(X, u.b_row, u.b_col);
            const double g_b = pr.at(pr.S, u.b_row, u.b_col) - pr.at(W, u.b_row, u.b_col);
            v = unit_violation(u, x_a, g_a, x_b, g_b);
        }
        // NaN (a non-finite inverse) counts as the largest violation
        if (!(v <= largest)) largest = std::isnan(v) ? INFINITY : v;
        if (free_units && (x_a != 0.0 || x_b != 0.0 || v > 0.0)) free_units->push_back(u);
    });
    return largest;
}

// Decrease the model predicts for the full step: tr((S - W) D) +
// penalty(T) - penalty(X), over the free units (D = 0 elsewhere).
double predicted_decrease(const Problem& pr, const double* X, const double* W,
                          const double* T, const std::vector<NewtonUnit>& free_units) {
    double delta = 0.0;
    auto linear = [&](int i, int j) {
        const double d = pr.at(T, i, j) - pr.at(X, i, j);
        const double g = pr.at(pr.S, i, j) - pr.at(W, i, j);
        return (i == j ? 1.0 : 2.0) * g * d;
    };
    for (const NewtonUnit& u : free_units) {
        delta += linear(u.a_row, u.a_col);
        double t_b = 0.0, x_b = 0.0;
        if (!u.lone()) {
            delta += linear(u.b_row, u.b_col);
            t_b = pr.at(T, u.b_row, u.b_col);
            x_b = pr.at(X, u.b_row, u.b_col);
        }
        delta += unit_penalty_change(u, pr.at(X, u.a_row, u.a_col), pr.at(T, u.a_row, u.a_col),
                                     x_b, t_b);
    }
    return delta;
}

// T = X again on the free units' cells, undoing a direction.
void reset_trial(std::size_t n, const std::vector<NewtonUnit>& free_units, const double* X,
                 double* T) {
    for_each_free_cell(n, free_units,
                       [&](std::size_t c, std::size_t mirror) { T[c] = T[mirror] = X[c]; });
}

}  // namespace

void NewtonWorkspace::fit(std::size_t n) {
    if (L.size() < n * n) {
        L.resize(n * n);
        T.resize(n * n);
    }
    const std::size_t copies = (2 + 2 * static_cast<std::size_t>(max_band_rows)) * n;
    V.fit(n * n);
    rows.fit(copies);
    W_single.fit(n * n);
    V_single.fit(n * n);
    rows_single.fit(copies);
    free_units.reserve(n * (n + 1) / 2);
}

NewtonFigures proximal_newton(const double* S, int n_int, double* X, double* W, bool warm,
                              Weights lambda1, Weights lambda2,
                              const NewtonSettings& settings, CholeskySolver* cholesky,
                              IterationHook hook, NewtonWorkspace* workspace) {
    EigenCholeskySolver eigen_cholesky(settings.threads, settings.wide_kernels);
    if (!cholesky) cholesky = &eigen_cholesky;
    const std::size_t n = static_cast<std::size_t>(n_int);
    const Problem pr{S, n, lambda1, lambda2, settings.type};
    NewtonFigures figures;
    if (n == 0) {
        figures.converged = true;
        return figures;
    }

    // Working storage, allocated once per run unless the caller lends it.
    NewtonWorkspace own;
    if (!workspace) workspace = &own;
    workspace->fit(n);
    double* const L = workspace->L.data();
    double* const T = workspace->T.data();
    float* const W_single = workspace->W_single.values.get();
    const DirectionStore<double> store{W, workspace->V.values.get(),
                                       workspace->rows.values.get()};
    const DirectionStore<float> single_store{W_single, workspace->V_single.values.get(),
                                             workspace->rows_single.values.get()};
    std::vector<NewtonUnit>& free_units = workspace->free_units;

    // The start: the given X when positive definite, else the diagonal one,
    // whose log det and inverse need no factorisation.
    double logdet = 0.0;
    if (warm) {
        std::copy(X, X + n * n, L);
        figures.start_used = cholesky->factor(L, n_int);
    }
    if (figures.start_used) {
        logdet = log_det(L, n);
        cholesky->invert(L, n_int);
        symmetric_from_lower(L, n, W);
    } else {
        diagonal_start(pr, X);
        logdet = diagonal_inverse(X, n, W);
    }
    if (!std::isfinite(logdet)) {
        // Only a non-finite S can get here (an infinite variance makes its
        // diagonal start zero): report an infinite violation.
        figures.violation = INFINITY;
        figures.objective = NAN;
        std::fill(W, W + n * n, NAN);
        return figures;
    }
    double rest = smooth_linear_and_penalty(pr, X, nullptr, 1.0);
    double objective = rest - logdet;

    const int band_rows = band_rows_for(n_int, settings.band_rows);
    bool single = settings.single_direction && n_int >= single_from_dimension;
    double last_violation = INFINITY;
    int flat_iterations = 0;
    for (int k = 0;; ++k) {
        figures.violation = violation_and_free_set(pr, X, W, &free_units);
        // The units come row after row (for_each_unit()), the order of the
        // descent with one row a band; bands reorder them below.
        figures.n_free = static_cast<int>(free_units.size());
        if (figures.violation <= settings.tolerance) {
            figures.converged = true;
            break;
        }
        if (k >= settings.max_iter || !std::isfinite(figures.violation)) break;
        if (hook) hook();

        // T = X: copied whole once; take_step() keeps them equal after that
        if (k == 0) std::copy(X, X + n * n, T);
        const int sweeps = 1 + static_cast<int>(std::min(settings.sweep_slope * k, 1e6));
        order_units(free_units.data(), static_cast<int>(free_units.size()), band_rows);
        const DirectionRule rule{std::min(sweeps, sweep_cap), settings.sweep_relative, hook,
                                 band_rows, settings.wide_kernels};
        const bool flat = figures.violation >= last_violation;
        const double allowance = 1e-14 * (std::fabs(logdet) + std::fabs(rest));
        bool rounding_level = false, accepted = false;
        double alpha = 1.0, trial_logdet = 0.0, trial_rest = 0.0;
        for (;;) {
            const bool in_single = single && single_copy(W, n_int, W_single);
            if (in_single) {
                std::fill(single_store.V, single_store.V + n * n, 0.0f);
                figures.sweeps += newton_direction(S, W, X, n_int, free_units.data(),
                                                   figures.n_free, rule, T, single_store);
            } else {
                std::fill(store.V, store.V + n * n, 0.0);
                figures.sweeps += newton_direction(S, W, X, n_int, free_units.data(),
                                                   figures.n_free, rule, T, store);
            }
            const double delta = predicted_decrease(pr, X, W, T, free_units);
            // Near the solution the predicted decrease falls to the rounding
            // error of its own sum, and its sign means nothing: the step is
            // then tried for no increase beyond the rounding allowance. Three
            // such iterations in a row without a smaller violation end the
            // run.
            rounding_level = !(delta < -allowance);
            const bool usable = !rounding_level || (std::fabs(delta) <= allowance &&
                                                    !(flat && flat_iterations + 1 >= 3));
            // Armijo backtracking. A point is admitted when its Cholesky
            // factor exists and its objective falls enough, up to the
            // rounding allowance (the final steps' decrease is of that order).
            const double sufficient = rounding_level ? 0.0 : armijo_fraction * delta;
            alpha = 1.0;
            for (int b = 0; usable && b <= max_backtracks; ++b, alpha *= 0.5) {
                lower_trial(X, T, alpha, n, L);
                if (cholesky->factor(L, n_int)) {
                    trial_logdet = log_det(L, n);
                    trial_rest =
                        rest + smooth_linear_and_penalty_change(pr, X, T, alpha, free_units);
                    if (trial_rest - trial_logdet <= objective + sufficient * alpha + allowance) {
                        accepted = true;
                        break;
                    }
                }
                ++figures.backtracks;
            }
            if (accepted || !in_single) break;
            // The float direction failed: solved again in double, which the
            // run keeps from here on.
            single = false;
            reset_trial(n, free_units, X, T);
        }
        if (!accepted) {
            figures.stalled = true;
            break;
        }
        if (!rounding_level) {
            flat_iterations = 0;
        } else if (flat) {
            ++flat_iterations;
        }
        last_violation = figures.violation;

        take_step(n, alpha, free_units, X, T);
        logdet = trial_logdet;
        rest = trial_rest;
        objective = rest - logdet;
        cholesky->invert(L, n_int);
        symmetric_from_lower(L, n, W);
        ++figures.n_iter;
    }
    // the objective summed afresh: the iterations only added changes to it
    figures.objective = smooth_linear_and_penalty(pr, X, nullptr, 1.0) - logdet;
    return figures;
}

}  // namespace quenmora
