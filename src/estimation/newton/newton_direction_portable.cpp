// The portable build of the direction's coordinate descent
// (direction_kernels.h): its vector operations are Eigen's.
#include "estimation/newton/direction_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <Eigen/Dense>

#include "estimation/newton/fused_block.h"
#include "estimation/soft_threshold.h"

namespace quenmora {
namespace direction_kernels {
namespace portable {
namespace {

template <class Real>
using ConstVector = Eigen::Map<const Eigen::Matrix<Real, Eigen::Dynamic, 1>>;

template <class Real>
double dot_of(const Real* x, const Real* y, std::size_t n) {
    const auto size = static_cast<Eigen::Index>(n);
    return ConstVector<Real>(x, size).dot(ConstVector<Real>(y, size));
}

template <class Real>
void add_multiple_of(Real* y, Real a, const Real* x, std::size_t n) {
    const auto size = static_cast<Eigen::Index>(n);
    Eigen::Map<Eigen::Matrix<Real, Eigen::Dynamic, 1>>(y, size) += a * ConstVector<Real>(x, size);
}

double dot(const double* x, const double* y, std::size_t n) { return dot_of(x, y, n); }
double dot(const float* x, const float* y, std::size_t n) { return dot_of(x, y, n); }
void add_multiple(double* y, double a, const double* x, std::size_t n) {
    add_multiple_of(y, a, x, n);
}
void add_multiple(float* y, float a, const float* x, std::size_t n) {
    add_multiple_of(y, a, x, n);
}

}  // namespace
}  // namespace portable
}  // namespace direction_kernels
}  // namespace quenmora

#define QUENMORA_KERNEL_SET portable
#include "estimation/newton/newton_direction_kernel.inc"
#undef QUENMORA_KERNEL_SET
