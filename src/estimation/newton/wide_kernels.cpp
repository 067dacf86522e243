#include "estimation/newton/wide_kernels.h"

namespace quenmora {

bool wide_kernels_available() {
#if QUENMORA_WIDE_KERNELS
    static const bool available = [] {
        __builtin_cpu_init();  // idempotent; needed before the runtime has run it
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return available;
#else
    return false;
#endif
}

}  // namespace quenmora
