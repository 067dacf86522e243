#include "estimation/threads.h"

#include <algorithm>

#include <Eigen/Core>

#ifdef _OPENMP
#include <omp.h>
#if !defined(_WIN32)
#include <unistd.h>
#define QUENMORA_FORKS 1
#endif
#endif

namespace quenmora {

namespace {

#ifdef QUENMORA_FORKS
// The process that started OpenMP threads (0 while none has); a forked
// child inherits the value and so sees that its threads are gone.
pid_t threads_owner = 0;
#endif

}  // namespace

int usable_threads(int requested) {
#ifdef _OPENMP
#ifdef QUENMORA_FORKS
    if (threads_owner != 0 && threads_owner != getpid()) return 1;
#endif
    return std::max(1, std::min(requested, omp_get_thread_limit()));
#else
    (void)requested;
    return 1;
#endif
}

void note_threads_started() {
#ifdef QUENMORA_FORKS
    if (threads_owner == 0) threads_owner = getpid();
#endif
}

void single_threaded_eigen() { Eigen::setNbThreads(1); }

}  // namespace quenmora
