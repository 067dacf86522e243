// The standard headers of a wide kernel file (wide_kernels.h), included
// before its target pragma so that their inline functions and templates
// are compiled for the default target: every header Eigen/Dense and the
// kernels include.
#ifndef QUENMORA_ESTIMATION_NEWTON_WIDE_PRELUDE_H
#define QUENMORA_ESTIMATION_NEWTON_WIDE_PRELUDE_H

#include <algorithm>
#include <array>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iosfwd>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#endif
