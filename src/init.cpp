// Load-time registration: R finds the routines through this table only.
// (It sits at the top of src/ because R expects a source file there; the
// wrappers it registers live in entry/.)
#include <R_ext/Rdynload.h>

#include "entry/routines.h"
#include "estimation/threads.h"

namespace {

// R stores every routine as DL_FUNC; going through void (*)() states that the
// cast is deliberate.
template <class Routine>
DL_FUNC routine(Routine* f) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

const R_CallMethodDef call_methods[] = {
    // Paired-matrix vectorisation.
    {"_quenmora_half_vec", routine(&_quenmora_half_vec), 1},
    {"_quenmora_mat2vec", routine(&_quenmora_mat2vec), 1},
    // Estimation.
    {"_quenmora_admm_quenmora_internal", routine(&_quenmora_admm_quenmora_internal), 13},
    // The package's own estimation entry: options, warm start, final state.
    {"_quenmora_fit", routine(&_quenmora_fit), 6},
    // The proximal Newton solver: options, warm start, the estimate's inverse.
    {"_quenmora_newton", routine(&_quenmora_newton), 6},
    // A chain of Newton fits along lambda1 (a path's lambda2 chain), screened.
    {"_quenmora_newton_chain", routine(&_quenmora_newton_chain), 7},
    // Kendall's tau-b of every pair of columns (rank-based input).
    {"_quenmora_kendall", routine(&_quenmora_kendall), 1},
    // log det of S plus a diagonal, NA when not positive definite.
    {"_quenmora_log_det", routine(&_quenmora_log_det), 2},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_quenmora(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    // Eigen's own products on one thread: only the Newton routines use
    // more, and only when their settings ask for it.
    quenmora::single_threaded_eigen();
}
