// Exact block screening of one problem: the blocks of variables that the
// penalty leaves connected, each a paired problem of its own (the argument
// that makes the split exact is in the "Screening" section of ?quenmora).
//
// The screening graph on the n = 2p variables joins i != j when
//   - for an entry outside the restricted pairs with a positive fusion
//     weight: |S_ij| > w_ij;
//   - for a restricted pair (a, b) of off-diagonal cells with fusion weight
//     l > 0: no t in [-l, l] gives both |S_a + t| <= w_a and
//     |S_b - t| <= w_b (then the cells of both entries are joined);
// and joins every variable k to its partner p + k. The blocks are its
// connected components, numbered in the order of their smallest member.
// Each block's variables are listed in its paired order: its first-group
// members increasing, then their partners in the same order.
#ifndef QUENMORA_ESTIMATION_SCREENING_H
#define QUENMORA_ESTIMATION_SCREENING_H

#include "estimation/weights.h"
#include "vectorisation/difference_operator.h"

namespace quenmora {

// Storage for the screening of dimension n, provided by the caller:
// `adjacency` n * n flags and `queue` n variables (working space),
// `membership` n block numbers, `offset` n / 2 + 1 and `index` n variables
// (the result: block b holds index[offset[b] .. offset[b + 1]), in its
// paired order).
struct ScreeningStorage {
    unsigned char* adjacency;
    int* queue;
    int* membership;
    int* offset;
    int* index;
};

// Screens the problem with S (n x n, column-major), lasso weights
// scale * lambda1 (lambda1 a scalar or a paired vector) and fusion weights
// lambda2 (a scalar or one per restricted pair); returns the number of
// blocks, written into `storage`.
int screening_blocks(const double* S, int n, Weights lambda1, double scale, Weights lambda2,
                     TypeFlags type, const ScreeningStorage& storage);

// One block of all n variables, in their own order: the unscreened problem.
int single_block(int n, const ScreeningStorage& storage);

}  // namespace quenmora

#endif
