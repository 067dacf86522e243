#include "estimation/newton/newton_direction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <Eigen/Dense>

#include "estimation/newton/fused_block.h"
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
    Eigen::Map<const Eigen::VectorXd> row_vector(const double* values) const {
        return Eigen::Map<const Eigen::VectorXd>(values, static_cast<Eigen::Index>(n));
    }

    // Copies of rows of V (stored by column, so a row is strided): the
    // gradient of every unit in a row is then a contiguous dot product.
    // move() keeps each copy equal to its row. Slots 0 and 1 serve any row
    // (hold_row()); slots from 2 on hold the rows of the current band and,
    // for a band of the first group when there are pairs, its partner rows
    // (the second rows of its inside and vertex pairs).
    struct RowCopy {
        int row = -1;
        double* values = nullptr;
    };
    RowCopy copies[2 + 2 * max_band_rows] = {};
    int n_slots = 2;
    int band_first = 0, band_rows = 0;  // the band held: rows [first, first + rows)
    int partner_first = -1;             // and rows [partner_first, + band_rows)

    void copy_row(int i, double* values) const {
        const double* vi = V + i;
        for (std::size_t k = 0; k < n; ++k) values[k] = vi[k * n];
    }

    // Copy `slot` (0 or 1) holds row i of V afterwards.
    void hold_row(int slot, int i) {
        RowCopy& copy = copies[slot];
        if (copy.row == i) return;
        if (copies[1 - slot].row == i) {
            std::copy(copies[1 - slot].values, copies[1 - slot].values + n, copy.values);
        } else {
            copy_row(i, copy.values);
        }
        copy.row = i;
    }

    // Holds rows [first, first + rows) of V in the band slots, and their
    // partners (rows + p) when `partners` and the band lies in the first
    // group.
    void hold_band(int first, int rows, bool partners) {
        const int p = static_cast<int>(n / 2);
        band_first = first;
        band_rows = rows;
        partner_first = partners && first + rows <= p ? first + p : -1;
        const int held = partner_first < 0 ? rows : 2 * rows;
        for (int r = 0; r < held; ++r) {
            RowCopy& copy = copies[2 + r];
            copy.row = r < rows ? first + r : partner_first + r - rows;
            copy_row(copy.row, copy.values);
        }
        n_slots = 2 + held;
    }

    // The slot holding row i: its band slot, or `spare` (0 or 1) filled.
    int slot_of(int i, int spare) {
        if (i >= band_first && i < band_first + band_rows) return 2 + i - band_first;
        if (partner_first >= 0 && i >= partner_first && i < partner_first + band_rows)
            return 2 + band_rows + i - partner_first;
        hold_row(spare, i);
        return spare;
    }

    // S_ij - W_ij + (W D W)_ij, with row i of V held in `slot`.
    double gradient(int slot, int i, int j) const {
        const double wdw = row_vector(copies[slot].values).dot(column(W, j));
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
        if (mu == 0.0) return 0.0;
        t = x;
        T[j + i * n] = x;
        column(V, j) += mu * column(W, i);
        if (i != j) column(V, i) += mu * column(W, j);
        for (int s = 0; s < n_slots; ++s) {
            RowCopy& copy = copies[s];
            if (copy.row < 0) continue;
            copy.values[j] += mu * w(copy.row, i);
            if (i != j) copy.values[i] += mu * w(copy.row, j);
        }
        return std::fabs(mu);
    }

    double lone_step(const NewtonUnit& u) {
        const int i = u.a_row, j = u.a_col;
        const double A = curvature(i, j);
        const double c = T[i + j * n];
        const double g = gradient(slot_of(i, 0), i, j);
        return move(i, j, soft(A * c - g, u.wa) / A);
    }

    double pair_step(const NewtonUnit& u) {
        const int i = u.a_row, j = u.a_col, k = u.b_row, l = u.b_col;
        const double A = curvature(i, j), B = curvature(k, l);
        const double H = i == j ? w(i, k) * w(i, k) : w(i, l) * w(j, k) + w(i, k) * w(j, l);
        const double c_a = T[i + j * n], c_b = T[k + l * n];
        const int slot_a = slot_of(i, 0);
        const int slot_b = slot_of(k, 1);
        const double g_a = gradient(slot_a, i, j), g_b = gradient(slot_b, k, l);
        const FusedBlock block{A, H, B, g_a - A * c_a - H * c_b, g_b - H * c_a - B * c_b,
                               u.wa, u.wb, u.l};
        double x, y;
        fused_block_minimise(block, x, y);
        return std::max(move(i, j, x), move(k, l, y));
    }
};

}  // namespace

int band_rows_for(int n, int requested) {
    if (requested <= 0) return n >= band_from_dimension ? max_band_rows : 1;
    return std::min(requested, max_band_rows);
}

void order_units(NewtonUnit* units, int n_units, int band_rows) {
    if (band_rows <= 1) return;  // for_each_unit() gives them row after row
    // A unit's first cell is its own, so (band, column, row) orders them
    // totally: an in-place sort, without the buffer of a stable one, in
    // every Newton step.
    std::sort(units, units + n_units, [band_rows](const NewtonUnit& a, const NewtonUnit& b) {
        const int band_a = a.a_row / band_rows, band_b = b.a_row / band_rows;
        if (band_a != band_b) return band_a < band_b;
        return a.a_col != b.a_col ? a.a_col < b.a_col : a.a_row < b.a_row;
    });
}

int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, double* V, double* rows) {
    Model model{S, W, X, static_cast<std::size_t>(n), T, V};
    const int band = std::min(std::max(rule.band_rows, 1), max_band_rows);
    for (int s = 0; s < 2 + 2 * band; ++s) model.copies[s].values = rows + s * n;
    // partner rows are held only for problems with pairs
    const bool pairs = band > 1 && std::any_of(free_units, free_units + n_free,
                                               [](const NewtonUnit& u) { return !u.lone(); });
    int sweeps = 0;
    while (sweeps < rule.max_sweeps) {
        double largest_change = 0.0;
        // each sweep loads its first band afresh (the band held is the
        // previous sweep's last)
        model.band_rows = 0;
        model.partner_first = -1;
        model.n_slots = 2;
        for (int u = 0; u < n_free; ++u) {
            const NewtonUnit& unit = free_units[u];
            if (band > 1 && (unit.a_row < model.band_first ||
                             unit.a_row >= model.band_first + model.band_rows)) {
                const int first = unit.a_row - unit.a_row % band;
                model.hold_band(first, std::min(band, n - first), pairs);
            }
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
        if (largest_change <= rule.relative * largest_step) break;
    }
    return sweeps;
}

}  // namespace quenmora
