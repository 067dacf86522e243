// rank/: the rank correlation kernels that prepare the input of a
// rank-based fit; they are not part of the estimation and use nothing of it.
//
// Kendall's tau-b of every pair of columns of a data matrix, in
// O(N log N) per pair: the rows are ordered by the first column (ties
// broken by the second), and the discordant pairs are the exchanges a
// merge sort of the second column makes (Knight's method).
//
//   tau_b = (n0 - n1 - n2 + n3 - 2 D) / sqrt((n0 - n1) (n0 - n2))
//
// with n0 = N (N - 1) / 2, n1 and n2 the pairs tied in the first and the
// second column, n3 the pairs tied in both and D the discordant pairs.
// A column without two distinct values gives tau 0 against every other
// column (and 1 on the diagonal).
#ifndef QUENMORA_RANK_KENDALL_H
#define QUENMORA_RANK_KENDALL_H

#include <cstddef>
#include <vector>

namespace quenmora {

// Working storage for n rows and m columns, allocated once per call.
struct KendallWorkspace {
    KendallWorkspace(int n, int m);
    std::vector<int> order;     // m x n: row order of each column
    std::vector<int> rank;      // m x n: dense rank (0, 1, ...) of each value
    std::vector<double> ties;   // m: pairs tied within each column
    std::vector<int> sequence;  // n: ranks of the second column in the first's order
    std::vector<int> buffer;    // n: merge buffer
};

// Kendall's tau-b of columns a and b of a matrix of n rows prepared in
// `work` by kendall_prepare().
double kendall_pair(int n, int a, int b, KendallWorkspace& work);

// Fills `work.order`, `work.rank` and `work.ties` for the m columns of the
// column-major n x m matrix `data` (finite values). Only ranks are
// compared afterwards, as integers.
void kendall_prepare(const double* data, int n, int m, KendallWorkspace& work);

// The m x m matrix of tau-b (column-major, symmetric, unit diagonal) into
// `out`, which holds m * m values.
void kendall_matrix(const double* data, int n, int m, double* out);

}  // namespace quenmora

#endif
