#include "estimation/threads.h"

#include <algorithm>

#include <Eigen/Core>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quenmora {

int usable_threads(int requested) {
#ifdef _OPENMP
    return std::max(1, std::min(requested, omp_get_thread_limit()));
#else
    (void)requested;
    return 1;
#endif
}

void single_threaded_eigen() { Eigen::setNbThreads(1); }

}  // namespace quenmora
