// The coordinate descent behind newton_direction() (newton_direction.h),
// built twice from newton_direction_kernel.inc (wide_kernels.h):
// portable:: and wide::, each with newton_direction()'s contract.
#ifndef QUENMORA_ESTIMATION_NEWTON_DIRECTION_KERNELS_H
#define QUENMORA_ESTIMATION_NEWTON_DIRECTION_KERNELS_H

#include "estimation/newton/newton_direction.h"

namespace quenmora {
namespace direction_kernels {

namespace portable {
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<double> store);
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<float> store);
}  // namespace portable

namespace wide {
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<double> store);
int newton_direction(const double* S, const double* W, const double* X, int n,
                     const NewtonUnit* free_units, int n_free, const DirectionRule& rule,
                     double* T, DirectionStore<float> store);
}  // namespace wide

}  // namespace direction_kernels
}  // namespace quenmora

#endif
