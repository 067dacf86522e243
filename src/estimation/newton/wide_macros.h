// Sets (when QUENMORA_SET_WIDE_MACROS is defined) or clears (when not) the
// compiler's instruction-set macros that Eigen reads to choose AVX2 and FMA
// packets, around the Eigen of a wide kernel file (wide_kernels.h): the
// target pragma changes the code the compiler may emit but not these
// macros. Only macros the compiler did not define itself are set, and only
// those are cleared again. No include guard: it is included twice.
#ifdef QUENMORA_SET_WIDE_MACROS
#undef QUENMORA_SET_WIDE_MACROS
#ifndef __SSE3__
#define __SSE3__ 1
#define QUENMORA_SET_SSE3
#endif
#ifndef __SSSE3__
#define __SSSE3__ 1
#define QUENMORA_SET_SSSE3
#endif
#ifndef __SSE4_1__
#define __SSE4_1__ 1
#define QUENMORA_SET_SSE4_1
#endif
#ifndef __SSE4_2__
#define __SSE4_2__ 1
#define QUENMORA_SET_SSE4_2
#endif
#ifndef __AVX__
#define __AVX__ 1
#define QUENMORA_SET_AVX
#endif
#ifndef __AVX2__
#define __AVX2__ 1
#define QUENMORA_SET_AVX2
#endif
#ifndef __FMA__
#define __FMA__ 1
#define QUENMORA_SET_FMA
#endif
#else
#ifdef QUENMORA_SET_SSE3
#undef __SSE3__
#undef QUENMORA_SET_SSE3
#endif
#ifdef QUENMORA_SET_SSSE3
#undef __SSSE3__
#undef QUENMORA_SET_SSSE3
#endif
#ifdef QUENMORA_SET_SSE4_1
#undef __SSE4_1__
#undef QUENMORA_SET_SSE4_1
#endif
#ifdef QUENMORA_SET_SSE4_2
#undef __SSE4_2__
#undef QUENMORA_SET_SSE4_2
#endif
#ifdef QUENMORA_SET_AVX
#undef __AVX__
#undef QUENMORA_SET_AVX
#endif
#ifdef QUENMORA_SET_AVX2
#undef __AVX2__
#undef QUENMORA_SET_AVX2
#endif
#ifdef QUENMORA_SET_FMA
#undef __FMA__
#undef QUENMORA_SET_FMA
#endif
#endif
