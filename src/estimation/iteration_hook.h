// The callback through which the caller follows a long run of either solver
// (the R entry layer polls for a user interrupt in it). Each solver's header
// says where it is called; it may throw to abandon the run (the caller's
// storage is then left partly written).
#ifndef QUENMORA_ESTIMATION_ITERATION_HOOK_H
#define QUENMORA_ESTIMATION_ITERATION_HOOK_H

namespace quenmora {

using IterationHook = void (*)();

}  // namespace quenmora

#endif
