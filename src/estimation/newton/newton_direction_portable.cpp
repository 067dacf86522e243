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
using Vector = Eigen::Matrix<Real, Eigen::Dynamic, 1>;

template <class Real>
double dot(const Real* x, const Real* y, std::size_t n) {
    const auto size = static_cast<Eigen::Index>(n);
    return Eigen::Map<const Vector<Real>>(x, size).dot(Eigen::Map<const Vector<Real>>(y, size));
}

template <class Real>
void add_multiple(Real* y, Real a, const Real* x, std::size_t n) {
    const auto size = static_cast<Eigen::Index>(n);
    Eigen::Map<Vector<Real>>(y, size) += a * Eigen::Map<const Vector<Real>>(x, size);
}

}  // namespace
}  // namespace portable
}  // namespace direction_kernels
}  // namespace quenmora

#define QUENMORA_KERNEL_SET portable
#include "estimation/newton/newton_direction_kernel.inc"
#undef QUENMORA_KERNEL_SET
