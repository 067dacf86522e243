#include "estimation/admm/outer_admm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "estimation/admm/inner_admm.h"
#include "estimation/admm/pair_prox.h"
#include "vectorisation/paired_vector.h"

namespace quenmora {

namespace {

// The step's sums of squares: over the upper triangle (j >= i) for the
// residuals, over all entries for the norms, each accumulated row by row
// (i ascending outside, j ascending inside). The driver's matrices are
// symmetric, so row i read left to right holds the values of column i read
// top to bottom: the sums run down the columns, contiguously in memory and
// in one pass, and add the same values in the same order.
struct StepSums {
    double primal = 0.0;  // sum of (X - Z)^2 over the triangle
    double dual = 0.0;    // sum of (Z - Zold)^2 over the triangle
    double X = 0.0, Z = 0.0, U = 0.0;
};

StepSums step_sums(const Eigen::Ref<const Eigen::MatrixXd>& X, const Eigen::MatrixXd& Z,
                   const Eigen::MatrixXd& Zold, const Eigen::MatrixXd& U) {
    const Eigen::Index n = X.rows();
    StepSums sums;
    for (Eigen::Index j = 0; j < n; ++j) {
        const double* x = X.data() + j * X.outerStride();
        const double* z = Z.data() + j * n;
        const double* zold = Zold.data() + j * n;
        const double* u = U.data() + j * n;
        for (Eigen::Index i = 0; i < j; ++i) {
            sums.X += x[i] * x[i];
            sums.Z += z[i] * z[i];
            sums.U += u[i] * u[i];
        }
        for (Eigen::Index i = j; i < n; ++i) {
            const double dp = x[i] - z[i];
            const double dd = z[i] - zold[i];
            sums.primal += dp * dp;
            sums.dual += dd * dd;
            sums.X += x[i] * x[i];
            sums.Z += z[i] * z[i];
            sums.U += u[i] * u[i];
        }
    }
    return sums;
}

}  // namespace

bool convergence_step(const Eigen::Ref<const Eigen::MatrixXd>& X, const Eigen::MatrixXd& Z,
                      const Eigen::MatrixXd& Zold, Eigen::MatrixXd& U, double& rho1_io, int k,
                      double eps_abs, double eps_rel, bool adapt_rho1, RunFigures& figures,
                      double balance_primal) {
    const Eigen::Index n = X.rows();
    const double rho1 = rho1_io;

    const StepSums sums = step_sums(X, Z, Zold, U);
    figures.res_primal = std::sqrt(sums.primal);
    figures.res_dual = std::sqrt(sums.dual) * rho1;

    const double norm_X = std::sqrt(sums.X);
    const double norm_Z = std::sqrt(sums.Z);
    const double norm_U = std::sqrt(sums.U);
    const double count = std::sqrt(
        (static_cast<double>(static_cast<int>(n) + 1) * static_cast<double>(n)) * 0.5);

    const double larger = norm_Z > norm_X ? norm_Z : norm_X;
    figures.eps_primal = larger * eps_rel + count * eps_abs;
    figures.eps_dual = (eps_rel * rho1) * norm_U + count * eps_abs;
    figures.n_iter = k;

    if (figures.res_primal < figures.eps_primal && figures.res_dual < figures.eps_dual)
        return true;

    if (adapt_rho1) {
        // Either the ratio of ||X - Z|| to ||Z - Zold|| (the plain rule), or,
        // given balance_primal, the ratio of that primal residual to the
        // dual residual rho1 ||Z - Zold||.
        const bool balanced = balance_primal >= 0.0;
        const double primal =
            balanced ? std::max(balance_primal, figures.res_primal) : figures.res_primal;
        const double dual = balanced ? figures.res_dual * rho1 : figures.res_dual;
        if (primal > (dual * 10.0) / rho1) {
            rho1_io = rho1 + rho1;
            U.array() *= 0.5;
            figures.n_iter_rho1_update_last = k;
        } else if (dual / rho1 > primal * 10.0) {
            rho1_io = 0.5 * rho1;
            U.array() += U.array();
        }
    }
    return false;
}

namespace {

// Copies the strict lower triangle of the n x n matrix M onto its upper
// triangle, in square tiles so that both sides stay in cache.
void mirror_lower(double* M, int n) {
    constexpr int tile = 32;
    const std::size_t ld = static_cast<std::size_t>(n);
    for (int jb = 0; jb < n; jb += tile) {
        const int j_end = std::min(jb + tile, n);
        for (int ib = jb; ib < n; ib += tile) {
            const int i_end = std::min(ib + tile, n);
            for (int j = jb; j < j_end; ++j)
                for (int i = std::max(ib, j + 1); i < i_end; ++i)
                    M[j + i * ld] = M[i + j * ld];
        }
    }
}

// The lower triangle (diagonal included) of D = (Z - U) rho1 - S.
void fill_lower_D(const Eigen::MatrixXd& Z, const Eigen::MatrixXd& U,
                  const Eigen::Map<const Eigen::MatrixXd>& S, double rho1, Eigen::MatrixXd& D) {
    const Eigen::Index n = D.rows();
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = j; i < n; ++i) D(i, j) = (Z(i, j) - U(i, j)) * rho1 - S(i, j);
}

// The norm over the upper triangle of H - Z, H = alpha X + (1 - alpha) Zold.
double relaxed_primal(const Eigen::Ref<const Eigen::MatrixXd>& X, const Eigen::MatrixXd& Z,
                      const Eigen::MatrixXd& Zold, double alpha) {
    const Eigen::Index n = Z.rows();
    double sum = 0.0;
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = j; i < n; ++i) {
            const double d = alpha * X(i, j) + (1.0 - alpha) * Zold(i, j) - Z(i, j);
            sum += d * d;
        }
    return std::sqrt(sum);
}

}  // namespace

RunFigures admm_quenmora_internal(const double* S_data, int n, double* X_data, Weights lambda1,
                                  Weights lambda2, const OuterSettings& settings,
                                  IterationHook hook, SymmetricEigensolver* solver,
                                  const SolverState* state) {
    RunFigures figures;
    double rho1 = settings.rho1;
    figures.last_rho1 = rho1;
    if (settings.max_iter < 1) {
        // No iteration: the final state is the start.
        if (state && state->Z_out) {
            Eigen::Map<Eigen::MatrixXd> Z_out(state->Z_out, n, n);
            if (state->Z_in) Z_out = Eigen::Map<const Eigen::MatrixXd>(state->Z_in, n, n);
            else Z_out.setZero();
        }
        if (state && state->W_out) {
            Eigen::Map<Eigen::MatrixXd> W_out(state->W_out, n, n);
            if (state->W_in) W_out = Eigen::Map<const Eigen::MatrixXd>(state->W_in, n, n);
            else W_out.setZero();
        }
        return figures;
    }

    const Eigen::Map<const Eigen::MatrixXd> S(S_data, n, n);
    // The estimate is built in the caller's storage: every X-update
    // overwrites all of it before anything reads it.
    Eigen::Map<Eigen::MatrixXd> X(X_data, n, n);

    Eigen::MatrixXd Z = Eigen::MatrixXd::Zero(n, n);
    Eigen::MatrixXd U = Eigen::MatrixXd::Zero(n, n);
    if (state && state->Z_in) Z = Eigen::Map<const Eigen::MatrixXd>(state->Z_in, n, n);
    if (state && state->W_in) U = Eigen::Map<const Eigen::MatrixXd>(state->W_in, n, n) / rho1;
    Eigen::MatrixXd Zold = Eigen::MatrixXd::Zero(n, n);
    Eigen::MatrixXd D(n, n);
    Eigen::VectorXd values(n);
    Eigen::VectorXd root(n);
    EigenSymmetricEigensolver own_solver;
    if (!solver) solver = &own_solver;
    solver->prepare(n);
    // Used only when the given solver fails, created on first need.
    std::unique_ptr<EigenSymmetricEigensolver> fallback;

    InnerWorkspace inner;
    inner.resize(n, settings.n_diff);

    // The plain updates (inner ADMM on X + U, U += X - Z) unless an option
    // asks for T = alpha X + (1 - alpha) Zold + U, its extrapolation and
    // the exact step.
    const bool plain = settings.z_update == ZUpdate::inner && settings.alpha == 1.0 &&
                       settings.memory <= 0;
    const bool exact = settings.z_update == ZUpdate::exact;
    Eigen::MatrixXd T, start, zero;
    Eigen::VectorXd paired;
    AndersonAccelerator anderson;
    if (!plain) {
        T.resize(n, n);
        if (exact) paired.resize(static_cast<Eigen::Index>(n) * (n + 1) / 2);
        else zero = Eigen::MatrixXd::Zero(n, n);
        if (settings.memory > 0) {
            start.resize(n, n);
            anderson.resize(static_cast<Eigen::Index>(n) * n, settings.memory);
        }
    }

    InnerSettings inner_settings{rho1,
                                 settings.rho2,
                                 settings.adapt_rho2,
                                 settings.max_iter,
                                 settings.eps_abs,
                                 settings.eps_rel,
                                 settings.n_diff,
                                 settings.type,
                                 hook,
                                 settings.stop_on_nonfinite};

    for (int k = 0; k < settings.max_iter;) {
        if (hook) hook();

        // X-update: X = V diag(d~) V^T with d~ the positive root of
        // rho1 x - 1/x = d for each eigenvalue d of D, formed as the
        // symmetric product of W = V diag(sqrt(d~)) with itself.
        if (n > 0) {
            fill_lower_D(Z, U, S, rho1, D);
            double* V = solver->decompose(D.data(), n, values.data());
            if (!V) {
                if (!fallback) {
                    fallback = std::make_unique<EigenSymmetricEigensolver>();
                    fallback->prepare(n);
                }
                fill_lower_D(Z, U, S, rho1, D);
                V = fallback->decompose(D.data(), n, values.data());
            }
            const double four_rho1 = 4.0 * rho1;
            const double two_rho1 = 2.0 * rho1;
            for (int i = 0; i < n; ++i) {
                const double d = values[i];
                root[i] = std::sqrt((std::sqrt(d * d + four_rho1) + d) / two_rho1);
            }
            const std::size_t ld = static_cast<std::size_t>(n);
            for (int c = 0; c < n; ++c) {
                double* column = V + c * ld;
                const double r = root[c];
                for (int i = 0; i < n; ++i) column[i] *= r;
            }
            solver->lower_gram(V, n, X_data);
            mirror_lower(X_data, n);
        }

        // Z-update: the previous Z is kept as Zold, the new one written over
        // the storage of the one before.
        Zold.swap(Z);
        inner_settings.rho1 = rho1;
        bool rejected = false;
        if (plain) {
            admm_inner(X.data(), U.data(), n, lambda1, lambda2, inner_settings, inner, Z.data());
            // U-update.
            U.array() += X.array() - Z.array();
        } else {
            // T = H + U with H the relaxed X; the iterate it came from is
            // Zold + U, which the acceleration extrapolates against.
            if (settings.memory > 0) start = Zold + U;
            if (settings.alpha == 1.0)
                T = X + U;
            else
                T = settings.alpha * X + (1.0 - settings.alpha) * Zold + U;
            if (settings.memory > 0)
                rejected = anderson.step(T.data(), start.data()) == AndersonStep::rejected;
            if (exact) {
                mat2vec(T.data(), n, paired.data());
                paired_prox(paired.data(), n, lambda1, lambda2, rho1, settings.type);
                vec2mat(paired.data(), static_cast<int>(paired.size()), Z.data());
            } else {
                admm_inner(T.data(), zero.data(), n, lambda1, lambda2, inner_settings, inner,
                           Z.data());
            }
            // U-update: U + H - Z.
            U = T - Z;
        }

        ++k;
        if (rejected) {
            // X came from the rejected point and Z from the earlier one's
            // image: no residuals to test; the next X-update starts from Z, U.
            figures.n_iter = k;
            continue;
        }
        const double rho1_before = rho1;
        // Rebalancing of rho1 in the accelerated iterations: the larger of
        // ||X - Z|| and ||H - Z|| (what the dual moves by) weighed against the
        // dual residual rho1 ||Z - Zold||. The plain rule, free of rho1, lets
        // rho1 stay at a large start while relaxed iterates crawl, or run
        // towards zero on badly scaled pairs; H - Z alone vanishes where no
        // penalty is active.
        const double balance_primal =
            plain ? -1.0 : relaxed_primal(X, Z, Zold, settings.alpha);
        const bool converged =
            convergence_step(X, Z, Zold, U, rho1, k, settings.eps_abs, settings.eps_rel,
                             settings.adapt_rho1, figures, balance_primal);
        if (settings.stop_on_nonfinite &&
            (inner.nonfinite ||
             !(std::isfinite(figures.res_primal) && std::isfinite(figures.res_dual)))) {
            figures.nonfinite = true;
            break;
        }
        if (converged) break;
        if (rho1 != rho1_before) anderson.clear();
    }

    if (state && state->Z_out) Eigen::Map<Eigen::MatrixXd>(state->Z_out, n, n) = Z;
    if (state && state->W_out) Eigen::Map<Eigen::MatrixXd>(state->W_out, n, n) = rho1 * U;

    figures.last_rho1 = rho1;
    figures.converged = figures.n_iter < settings.max_iter;
    return figures;
}

Eigen::MatrixXd admm_quenmora_internal(const Eigen::MatrixXd& S, const Eigen::MatrixXd& X,
                                       const Eigen::VectorXd& lambda1,
                                       const Eigen::VectorXd& lambda2, double rho1, double rho2,
                                       bool adapt_rho1, bool adapt_rho2, int max_iter,
                                       double eps_abs, double eps_rel, const std::string& type,
                                       int n_diff, RunFigures& figures) {
    const int n = static_cast<int>(S.rows());
    Eigen::MatrixXd result = X;
    const OuterSettings settings{rho1,    rho2,    adapt_rho1,       adapt_rho2, max_iter,
                                 eps_abs, eps_rel, parse_type(type), n_diff};
    figures = admm_quenmora_internal(S.data(), n, result.data(),
                                     {lambda1.data(), static_cast<int>(lambda1.size())},
                                     {lambda2.data(), static_cast<int>(lambda2.size())},
                                     settings, nullptr);
    return result;
}

}  // namespace quenmora
