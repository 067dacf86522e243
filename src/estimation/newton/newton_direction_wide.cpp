// The wide build of the direction's coordinate descent
// (direction_kernels.h; the scheme in wide_kernels.h): its vector
// operations, in double and in float, are written with AVX2 and FMA
// intrinsics (the headers of this file bring in Eigen, which cannot then be
// included again under another name).
#include "estimation/newton/direction_kernels.h"
#include "estimation/newton/fused_block.h"
#include "estimation/newton/wide_kernels.h"
#include "estimation/newton/wide_prelude.h"
#include "estimation/soft_threshold.h"

#if QUENMORA_WIDE_KERNELS

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace quenmora {
namespace direction_kernels {
namespace wide {
namespace {

// Inlined into the descent: they run twice or more per coordinate step.
#define QUENMORA_WIDE_INLINE inline __attribute__((always_inline))

// Two accumulators of four, then four, then one at a time.
QUENMORA_WIDE_INLINE double dot(const double* x, const double* y, std::size_t n) {
    __m256d sum0 = _mm256_setzero_pd(), sum1 = _mm256_setzero_pd();
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        sum0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + k), _mm256_loadu_pd(y + k), sum0);
        sum1 = _mm256_fmadd_pd(_mm256_loadu_pd(x + k + 4), _mm256_loadu_pd(y + k + 4), sum1);
    }
    if (k + 4 <= n) {
        sum0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + k), _mm256_loadu_pd(y + k), sum0);
        k += 4;
    }
    const __m256d sum = _mm256_add_pd(sum0, sum1);
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
    double total = _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
    for (; k < n; ++k) total += x[k] * y[k];
    return total;
}

QUENMORA_WIDE_INLINE void add_multiple(double* y, double a, const double* x, std::size_t n) {
    const __m256d factor = _mm256_set1_pd(a);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        _mm256_storeu_pd(y + k, _mm256_fmadd_pd(factor, _mm256_loadu_pd(x + k),
                                                _mm256_loadu_pd(y + k)));
        _mm256_storeu_pd(y + k + 4, _mm256_fmadd_pd(factor, _mm256_loadu_pd(x + k + 4),
                                                    _mm256_loadu_pd(y + k + 4)));
    }
    if (k + 4 <= n) {
        _mm256_storeu_pd(y + k, _mm256_fmadd_pd(factor, _mm256_loadu_pd(x + k),
                                                _mm256_loadu_pd(y + k)));
        k += 4;
    }
    for (; k < n; ++k) y[k] += a * x[k];
}

// Two accumulators of eight, then eight, then one at a time (the float
// store serves from 48 entries on, so the tail is short beside the rest).
QUENMORA_WIDE_INLINE double dot(const float* x, const float* y, std::size_t n) {
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), _mm256_loadu_ps(y + k), sum0);
        sum1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k + 8), _mm256_loadu_ps(y + k + 8), sum1);
    }
    if (k + 8 <= n) {
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), _mm256_loadu_ps(y + k), sum0);
        k += 8;
    }
    const __m256 sum = _mm256_add_ps(sum0, sum1);
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_movehdup_ps(half));
    float total = _mm_cvtss_f32(half);
    for (; k < n; ++k) total += x[k] * y[k];
    return total;
}

QUENMORA_WIDE_INLINE void add_multiple(float* y, float a, const float* x, std::size_t n) {
    const __m256 factor = _mm256_set1_ps(a);
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        _mm256_storeu_ps(y + k, _mm256_fmadd_ps(factor, _mm256_loadu_ps(x + k),
                                                _mm256_loadu_ps(y + k)));
        _mm256_storeu_ps(y + k + 8, _mm256_fmadd_ps(factor, _mm256_loadu_ps(x + k + 8),
                                                    _mm256_loadu_ps(y + k + 8)));
    }
    if (k + 8 <= n) {
        _mm256_storeu_ps(y + k, _mm256_fmadd_ps(factor, _mm256_loadu_ps(x + k),
                                                _mm256_loadu_ps(y + k)));
        k += 8;
    }
    for (; k < n; ++k) y[k] += a * x[k];
}

}  // namespace
}  // namespace wide
}  // namespace direction_kernels
}  // namespace quenmora

#define QUENMORA_KERNEL_SET wide
#include "estimation/newton/newton_direction_kernel.inc"
#undef QUENMORA_KERNEL_SET
#undef QUENMORA_WIDE_INLINE
#pragma GCC pop_options

#else

// Without the wide build its entry points exist but are never called.
namespace quenmora {
namespace direction_kernels {
namespace wide {

int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<double> store) {
    return portable::newton_direction(S, W, X, n, free_units, n_free, rule, T, store);
}

int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<float> store) {
    return portable::newton_direction(S, W, X, n, free_units, n_free, rule, T, store);
}

}  // namespace wide
}  // namespace direction_kernels
}  // namespace quenmora

#endif
