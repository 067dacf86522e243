// The coordinate descent behind newton_direction() (newton_direction.h),
// built twice from newton_direction_kernel.inc (wide_kernels.h):
// portable:: and wide:: (defined only with QUENMORA_WIDE_KERNELS), each
// with newton_direction()'s contract, for Real = double and float.
#ifndef QUENMORA_ESTIMATION_NEWTON_DIRECTION_KERNELS_H
#define QUENMORA_ESTIMATION_NEWTON_DIRECTION_KERNELS_H

#include "estimation/newton/newton_direction.h"

namespace quenmora {
namespace direction_kernels {

namespace portable {
template <class Real>
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<Real> store);
}  // namespace portable

namespace wide {
template <class Real>
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<Real> store);
}  // namespace wide

}  // namespace direction_kernels
}  // namespace quenmora

#endif
