// The threads of the dense kernels. The package is built with OpenMP where
// the compiler has it; the Cholesky factorisation and inverse of the Newton
// solver (newton/cholesky.h) then split their blocked products over the
// threads a run asks for. Everything else runs on one thread: Eigen, which
// would otherwise spread each large product of its own over all of
// OpenMP's threads, is kept to one (see single_threaded_eigen()).
#ifndef QUENMORA_ESTIMATION_THREADS_H
#define QUENMORA_ESTIMATION_THREADS_H

namespace quenmora {

// The threads a kernel asked for `requested` (>= 1) may use: 1 in a build
// without OpenMP, and 1 in a process forked from one that had started
// OpenMP threads (GNU's OpenMP runtime would wait there forever for
// threads that the fork did not copy: the workers of parallel::mclapply(),
// say); otherwise `requested` up to OpenMP's thread limit
// (OMP_THREAD_LIMIT).
int usable_threads(int requested);

// Records that this process is about to start OpenMP threads; called
// before every parallel region of the kernels.
void note_threads_started();

// Keeps Eigen's own matrix products on one thread. Called when the library
// is loaded, so that no routine starts threads it was not asked for.
void single_threaded_eigen();

}  // namespace quenmora

#endif
