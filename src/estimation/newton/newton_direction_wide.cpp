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

// The 256-bit vectors of each precision: four doubles, eight floats.
struct DoubleLanes {
    using Vector = __m256d;
    static constexpr std::size_t width = 4;
    static QUENMORA_WIDE_INLINE Vector zero() { return _mm256_setzero_pd(); }
    static QUENMORA_WIDE_INLINE Vector load(const double* x) { return _mm256_loadu_pd(x); }
    static QUENMORA_WIDE_INLINE void store(double* y, Vector v) { _mm256_storeu_pd(y, v); }
    static QUENMORA_WIDE_INLINE Vector broadcast(double a) { return _mm256_set1_pd(a); }
    static QUENMORA_WIDE_INLINE Vector fmadd(Vector a, Vector b, Vector c) {
        return _mm256_fmadd_pd(a, b, c);
    }
    static QUENMORA_WIDE_INLINE double sum(Vector a, Vector b) {
        const __m256d v = _mm256_add_pd(a, b);
        const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
    }
};

struct FloatLanes {
    using Vector = __m256;
    static constexpr std::size_t width = 8;
    static QUENMORA_WIDE_INLINE Vector zero() { return _mm256_setzero_ps(); }
    static QUENMORA_WIDE_INLINE Vector load(const float* x) { return _mm256_loadu_ps(x); }
    static QUENMORA_WIDE_INLINE void store(float* y, Vector v) { _mm256_storeu_ps(y, v); }
    static QUENMORA_WIDE_INLINE Vector broadcast(float a) { return _mm256_set1_ps(a); }
    static QUENMORA_WIDE_INLINE Vector fmadd(Vector a, Vector b, Vector c) {
        return _mm256_fmadd_ps(a, b, c);
    }
    static QUENMORA_WIDE_INLINE float sum(Vector a, Vector b) {
        const __m256 v = _mm256_add_ps(a, b);
        __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        half = _mm_add_ps(half, _mm_movehl_ps(half, half));
        return _mm_cvtss_f32(_mm_add_ss(half, _mm_movehdup_ps(half)));
    }
};

template <class Real>
using LanesOf = std::conditional_t<std::is_same<Real, double>::value, DoubleLanes, FloatLanes>;

// Two accumulators of a vector each, then one vector, then one value at a
// time (the float store serves from 48 entries on, so its tail is short
// beside the rest).
template <class Real>
QUENMORA_WIDE_INLINE double dot(const Real* x, const Real* y, std::size_t n) {
    using Lanes = LanesOf<Real>;
    constexpr std::size_t w = Lanes::width;
    typename Lanes::Vector sum0 = Lanes::zero(), sum1 = Lanes::zero();
    std::size_t k = 0;
    for (; k + 2 * w <= n; k += 2 * w) {
        sum0 = Lanes::fmadd(Lanes::load(x + k), Lanes::load(y + k), sum0);
        sum1 = Lanes::fmadd(Lanes::load(x + k + w), Lanes::load(y + k + w), sum1);
    }
    if (k + w <= n) {
        sum0 = Lanes::fmadd(Lanes::load(x + k), Lanes::load(y + k), sum0);
        k += w;
    }
    Real total = Lanes::sum(sum0, sum1);
    for (; k < n; ++k) total += x[k] * y[k];
    return total;
}

template <class Real>
QUENMORA_WIDE_INLINE void add_multiple(Real* y, Real a, const Real* x, std::size_t n) {
    using Lanes = LanesOf<Real>;
    constexpr std::size_t w = Lanes::width;
    const typename Lanes::Vector factor = Lanes::broadcast(a);
    std::size_t k = 0;
    for (; k + 2 * w <= n; k += 2 * w) {
        Lanes::store(y + k, Lanes::fmadd(factor, Lanes::load(x + k), Lanes::load(y + k)));
        Lanes::store(y + k + w,
                     Lanes::fmadd(factor, Lanes::load(x + k + w), Lanes::load(y + k + w)));
    }
    if (k + w <= n) {
        Lanes::store(y + k, Lanes::fmadd(factor, Lanes::load(x + k), Lanes::load(y + k)));
        k += w;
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

// Without the wide build its entry points do not exist: newton_direction()
// calls them only under QUENMORA_WIDE_KERNELS.

#endif
