#include "estimation/newton/newton_direction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "estimation/newton/direction_kernels.h"
#include "estimation/newton/wide_kernels.h"

namespace quenmora {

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

template <class Real>
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<Real> store) {
#if QUENMORA_WIDE_KERNELS
    if (rule.wide && wide_kernels_available())
        return direction_kernels::wide::newton_direction(S, W, X, n, free_units, n_free, rule,
                                                         T, store);
#endif
    return direction_kernels::portable::newton_direction(S, W, X, n, free_units, n_free, rule,
                                                         T, store);
}

QUENMORA_DIRECTION_INSTANCE(double);
QUENMORA_DIRECTION_INSTANCE(float);

bool single_copy(const double* W, int n, float* W_single) {
    const std::size_t size = static_cast<std::size_t>(n);
    // |W_ij| <= sqrt(W_ii W_jj): a diagonal inside these bounds keeps every
    // entry in float's normal range, where its relative rounding is 2^-24
    const double low = std::ldexp(1.0, -100), high = std::ldexp(1.0, 100);
    for (std::size_t i = 0; i < size; ++i) {
        const double d = W[i + i * size];
        if (!(d >= low && d <= high)) return false;
    }
    for (std::size_t c = 0; c < size * size; ++c) W_single[c] = static_cast<float>(W[c]);
    return true;
}

}  // namespace quenmora
