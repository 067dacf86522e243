/*
 * Lowers a penalised quadratic model around X by coordinate descent, changing the symmetric matrix
 * T in place. Each sweep visits the units in the order given: a lone unit is solved in closed form
 * by soft-thresholding, a pair jointly through fused_block_minimise. Both steps read the slope
 * from gradient() and write through move(), which keeps V equal to W (T - X), so a step sees all
 * the earlier ones. The caller must pass a symmetric T and a V that already satisfies this
 * relation, because neither is built here.
 */
#include "estimation/newton_direction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <Eigen/Dense>

#include "estimation/fused_block.h"
#include "estimation/soft_threshold.h"

namespace quenmora {

namespace {

struct Model {
    const double* S;
    const double* W;
    const double* X;
    std::size_t n;
    double* T;
    double* V;

    double w(int i, int j) const { return W[i + j * n]; }

    // Column j of an n x n matrix, as an Eigen vector (vectorised updates).
    Eigen::Map<Eigen::VectorXd> column(double* M, int j) const {
        return Eigen::Map<Eigen::VectorXd>(M + j * n, static_cast<Eigen::Index>(n));
    }
    Eigen::Map<const Eigen::VectorXd> column(const double* M, int j) const {
        return Eigen::Map<const Eigen::VectorXd>(M + j * n, static_cast<Eigen::Index>(n));
    }

    // S_ij - W_ij + (W D W)_ij. Row i of V is strided: four running sums
    // keep the loads independent instead of one chain of dependent adds.
    double gradient(int i, int j) const {
        const double* vi = V + i;
        const double* wj = W + j * n;
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4) {
            sum[0] += vi[k * n] * wj[k];
            sum[1] += vi[(k + 1) * n] * wj[k + 1];
            sum[2] += vi[(k + 2) * n] * wj[k + 2];
            sum[3] += vi[(k + 3) * n] * wj[k + 3];
        }
        // Takes the up to three terms left over: for n = 6 the loop above covers k = 0..3 and this
        // one k = 4 and 5.
        for (; k < n; ++k) sum[0] += vi[k * n] * wj[k];
        const double wdw = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        return S[i + j * n] - w(i, j) + wdw;
    }

    // The model's curvature along entry (i, j), halved off the diagonal.
    double curvature(int i, int j) const {
        return i == j ? w(i, i) * w(i, i) : w(i, j) * w(i, j) + w(i, i) * w(j, j);
    }

    // Moves entry (i, j) of T to x, keeping V = W D; returns |change|.
    double move(int i, int j, double x) {
        double& t = T[i + j * n];
        const double mu = x - t;
        // An unchanged entry leaves V as it is, which saves the column updates.
        if (mu == 0.0) return 0.0;
        t = x;
        T[j + i * n] = x;
        // Adding mu to D_ij adds mu times column i of W to column j of V, and the mirrored D_ji
        // does the same with i and j swapped. A diagonal entry is a single cell, so a second
        // update would count it twice.
        column(V, j) += mu * column(W, i);
        if (i != j) column(V, i) += mu * column(W, j);
        return std::fabs(mu);
    }

    double lone_step(const NewtonUnit& u) {
        const int i = u.a_row, j = u.a_col;
        const double A = curvature(i, j);
        const double c = T[i + j * n];
        const double g = gradient(i, j);
        // Minimises A/2 (x - c)^2 + g (x - c) + wa |x|. With A = 2, c = 1, g = 0.5 and wa = 1,
        // soft(1.5, 1) / 2 gives 0.25.
        return move(i, j, soft(A * c - g, u.wa) / A);
    }

    double pair_step(const NewtonUnit& u) {
        const int i = u.a_row, j = u.a_col, k = u.b_row, l = u.b_col;
        const double A = curvature(i, j), B = curvature(k, l);
        const double H = i == j ? w(i, k) * w(i, k) : w(i, l) * w(j, k) + w(i, k) * w(j, l);
        const double c_a = T[i + j * n], c_b = T[k + l * n];
        // Both gradients are taken before either entry moves. The block is solved for new values,
        // not changes, so its linear terms subtract what the curvature contributes at (c_a, c_b).
        const double g_a = gradient(i, j), g_b = gradient(k, l);
        const FusedBlock block{A, H, B, g_a - A * c_a - H * c_b, g_b - H * c_a - B * c_b,
                               u.wa, u.wb, u.l};
        double x, y;
        fused_block_minimise(block, x, y);
        return std::max(move(i, j, x), move(k, l, y));
    }
};

}  // namespace

int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, double* V) {
    Model model{S, W, X, static_cast<std::size_t>(n), T, V};
    int sweeps = 0;
    while (sweeps < rule.max_sweeps) {
        double largest_change = 0.0;
        for (int u = 0; u < n_free; ++u) {
            const NewtonUnit& unit = free_units[u];
            const double change = unit.lone() ? model.lone_step(unit) : model.pair_step(unit);
            largest_change = std::max(largest_change, change);
        }
        ++sweeps;
        if (rule.hook) rule.hook();
        double largest_step = 0.0;
        for (int u = 0; u < n_free; ++u) {
            const NewtonUnit& unit = free_units[u];
            const std::size_t a = unit.a_row + unit.a_col * model.n;
            largest_step = std::max(largest_step, std::fabs(T[a] - X[a]));
            if (!unit.lone()) {
                const std::size_t b = unit.b_row + unit.b_col * model.n;
                largest_step = std::max(largest_step, std::fabs(T[b] - X[b]));
            }
        }
        // The change is judged against the largest distance from X over the free entries: with
        // relative = 0.5 and a distance of 2, a sweep whose largest change is 1 is the last.
        if (largest_change <= rule.relative * largest_step) break;
    }
    return sweeps;
}

}  // namespace quenmora
