// The portable build of the Cholesky kernels (cholesky_kernels.h).
#include "estimation/newton/cholesky_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>

#include <Eigen/Dense>

#include "estimation/threads.h"

#define QUENMORA_KERNEL_SET portable
#include "estimation/newton/cholesky_kernels.inc"
#undef QUENMORA_KERNEL_SET
