/*
 * Applies the proximal step in place: each restricted pair gets a closed-form two-variable solve,
 * then positions that no run reads are soft-thresholded alone in a second pass.
 */
#include "estimation/admm/pair_prox.h"

#include <cstddef>
#include <utility>

#include "estimation/soft_threshold.h"

namespace quenmora {

void pair_prox(double a, double b, double k1, double k2, double k, double& x, double& y) {
    const double x_up = soft(a - k, k1), y_up = soft(b + k, k2);
    if (x_up > y_up) {
        x = x_up;
        y = y_up;
        return;
    }
    const double x_down = soft(a + k, k1), y_down = soft(b - k, k2);
    if (x_down < y_down) {
        x = x_down;
        y = y_down;
        return;
    }
    // Reached when neither strict order holds: a = 3, b = 1, k1 = k2 = 1, k = 2 gives (0, 2), then
    // (4, 0), so both become soft(2, 1) = 1.
    x = y = soft(0.5 * (a + b), 0.5 * (k1 + k2));
}

void paired_prox(double* v, int n, Weights lambda1, Weights lambda2, double rho1,
                 TypeFlags type) {
    // Widened before multiplying, since n(n+1) overflows a 32-bit int from n = 46341.
    const std::size_t length = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;
    const double inv_rho1 = 1.0 / rho1;
    // Restricted pairs, run by run.
    DifferenceRun runs[3];
    const int run_count = difference_runs(n, type, runs);
    for (int q = 0; q < run_count; ++q) {
        const DifferenceRun& run = runs[q];
        for (int t = 0; t < run.length; ++t) {
            const int i1 = run.first + t, i2 = run.second + t;
            double x, y;
            // lambda1 is indexed by paired position but lambda2 by difference number, hence
            // run.offset.
            pair_prox(v[i1], v[i2], lambda1[i1] * inv_rho1, lambda1[i2] * inv_rho1,
                      lambda2[run.offset + t] * inv_rho1, x, y);
            v[i1] = x;
            v[i2] = y;
        }
    }
    // Lone entries: positions no run reads, in increasing order.
    for_each_untouched(runs, run_count, length, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            v[i] = soft(v[i], lambda1[static_cast<int>(i)] * inv_rho1);
    });
}

}  // namespace quenmora
