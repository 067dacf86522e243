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

using ConstVector = Eigen::Map<const Eigen::VectorXd>;

double dot(const double* x, const double* y, std::size_t n) {
    const auto size = static_cast<Eigen::Index>(n);
    return ConstVector(x, size).dot(ConstVector(y, size));
}

void add_multiple(double* y, double a, const double* x, std::size_t n) {
    const auto size = static_cast<Eigen::Index>(n);
    Eigen::Map<Eigen::VectorXd>(y, size) += a * ConstVector(x, size);
}

}  // namespace
}  // namespace portable
}  // namespace direction_kernels
}  // namespace quenmora

#define QUENMORA_KERNEL_SET portable
#include "estimation/newton/newton_direction_kernel.inc"
#undef QUENMORA_KERNEL_SET
