// The proximal Newton solver's Cholesky factorisation and inverse through
// the LAPACK that R uses (dpotrf, dpotri), for the core's CholeskySolver
// interface.
#ifndef QUENMORA_ENTRY_LAPACK_CHOLESKY_H
#define QUENMORA_ENTRY_LAPACK_CHOLESKY_H

#include "estimation/cholesky.h"

namespace quenmora {
namespace entry {

class LapackCholeskySolver : public CholeskySolver {
public:
    // false also when A holds a non-finite value (LAPACK gives no guarantee
    // on such input).
    bool factor(double* A, int n) override;
    void invert(double* A, int n) override;
};

}  // namespace entry
}  // namespace quenmora

#endif
