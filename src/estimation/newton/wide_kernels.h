// Kernels for wide vectors. The two hot kernels of the Newton solver, the
// Cholesky factorisation and inverse (cholesky_kernels.h) and the
// coordinate descent of its direction (direction_kernels.h), are compiled
// twice from one source each (a .inc file):
//   portable  the compiler's default instruction set (SSE2 on x86-64);
//   wide      256-bit vectors with fused multiply-add (AVX2 and FMA), by a
//             target pragma in that file alone, on x86-64 with GCC outside
//             Windows (QUENMORA_WIDE_KERNELS).
// The CPU is asked at run time, so the library runs anywhere. The two
// builds do the same arithmetic up to rounding (fused multiply-adds, wider
// partial sums); with 256-bit vectors the factorisation, the inverse and
// the descent's row updates run about 1.3 to 2 times faster.
//
// A wide file must not leak wide code into the rest of the library: the
// linker merges inline functions and templates across files. So it
// includes every header it needs (wide_prelude.h and the package's own)
// before the pragma, and Eigen, if at all, after it under another
// namespace name (with the macros of wide_macros.h, by which Eigen picks
// its packets); and it defines its kernels in a namespace of their own
// (wide::).
#ifndef QUENMORA_ESTIMATION_NEWTON_WIDE_KERNELS_H
#define QUENMORA_ESTIMATION_NEWTON_WIDE_KERNELS_H

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#define QUENMORA_WIDE_KERNELS 1
#else
#define QUENMORA_WIDE_KERNELS 0
#endif

namespace quenmora {

// Whether this library has the wide build and this CPU (with its operating
// system) runs it; asked once. Calling a wide:: kernel when it is false is
// an error.
bool wide_kernels_available();

}  // namespace quenmora

#endif
