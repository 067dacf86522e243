// Kendall's tau-b by ordering and merge-sort exchange counts.
#include "rank/kendall.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quenmora {

namespace {

// Pairs tied among the sorted values v[0..n): sum over runs of t(t-1)/2.
double tied_pairs_sorted(const int* v, int n) {
    double tied = 0.0;
    int start = 0;
    for (int i = 1; i <= n; ++i) {
        // The test i == n comes first: it closes the last run and keeps v[n] from being read. For
        // 0, 0, 0, 1 the runs of 3 and 1 add 3 and 0.
        if (i == n || v[i] != v[start]) {
            const double t = i - start;
            tied += t * (t - 1.0) / 2.0;
            start = i;
        }
    }
    return tied;
}

// Sorts v[0..n) ascending by a bottom-up merge sort and returns the number
// of exchanges, the pairs i < j with v[i] > v[j] (equal values are never
// exchanged).
double merge_sort_exchanges(int* v, int* buffer, int n) {
    double exchanges = 0.0;
    int* from = v;
    int* to = buffer;
    for (int width = 1; width < n; width *= 2) {
        for (int left = 0; left < n; left += 2 * width) {
            // Clipping to n handles a last run that is short or has no right-hand partner, which
            // is then just copied.
            const int middle = std::min(left + width, n);
            const int right = std::min(left + 2 * width, n);
            int i = left, j = middle, k = left;
            while (i < middle && j < right) {
                // The strict comparison takes the left element on equality, so equal values add no
                // exchange.
                if (from[j] < from[i]) {
                    // The left run is sorted, so from[j] is smaller than everything still waiting
                    // there. Merging 2, 3 with 1 adds 2 at once.
                    exchanges += middle - i;
                    to[k++] = from[j++];
                } else {
                    to[k++] = from[i++];
                }
            }
            while (i < middle) to[k++] = from[i++];
            while (j < right) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // Each pass swaps the two arrays, so after an odd number of passes the sorted values sit in
    // the buffer and must be copied back.
    if (from != v) std::copy(from, from + n, v);
    return exchanges;
}

}  // namespace

// The sizes are widened before multiplying, since n * m may not fit in an int.
KendallWorkspace::KendallWorkspace(int n, int m)
    : order(static_cast<std::size_t>(n) * static_cast<std::size_t>(m)),
      rank(static_cast<std::size_t>(n) * static_cast<std::size_t>(m)),
      ties(static_cast<std::size_t>(m)),
      sequence(static_cast<std::size_t>(n)),
      buffer(static_cast<std::size_t>(n)) {}

void kendall_prepare(const double* data, int n, int m, KendallWorkspace& work) {
    for (int a = 0; a < m; ++a) {
        const double* column = data + static_cast<std::size_t>(a) * n;
        int* order = work.order.data() + static_cast<std::size_t>(a) * n;
        std::iota(order, order + n, 0);
        // ties broken by row number: a deterministic order without the
        // temporary storage of a stable sort
        std::sort(order, order + n, [column](int i, int j) {
            return column[i] < column[j] || (column[i] == column[j] && i < j);
        });
        int* rank = work.rank.data() + static_cast<std::size_t>(a) * n;
        int current = 0;
        for (int i = 0; i < n; ++i) {
            // The rank rises only where the sorted value changes: 5, 3, 5 gets ranks 1, 0, 1. The
            // same ranks in sorted order go into work.sequence, which gives the tie count its
            // sorted input.
            if (i > 0 && column[order[i]] != column[order[i - 1]]) ++current;
            rank[order[i]] = current;
            work.sequence[i] = current;
        }
        work.ties[a] = tied_pairs_sorted(work.sequence.data(), n);
    }
}

// Overwrites work.sequence and work.buffer on each call, so simultaneous calls need separate
// workspaces; order, rank and ties are only read.
double kendall_pair(int n, int a, int b, KendallWorkspace& work) {
    const int* x = work.rank.data() + static_cast<std::size_t>(a) * n;
    const int* y = work.rank.data() + static_cast<std::size_t>(b) * n;
    const int* order = work.order.data() + static_cast<std::size_t>(a) * n;
    int* v = work.sequence.data();
    for (int i = 0; i < n; ++i) v[i] = y[order[i]];
    // within each run of ties in x, order by y and count the joint ties
    double joint = 0.0;
    int start = 0;
    // Without ties in x the loop starts past n and is skipped. Otherwise, sorting y inside each
    // run keeps pairs tied in x from being counted as exchanges below.
    for (int i = work.ties[a] > 0.0 ? 1 : n + 1; i <= n; ++i) {
        if (i == n || x[order[i]] != x[order[start]]) {
            if (i - start > 1) {
                std::sort(v + start, v + i);
                joint += tied_pairs_sorted(v + start, i - start);
            }
            start = i;
        }
    }
    const double discordant = merge_sort_exchanges(v, work.buffer.data(), n);
    const double all = static_cast<double>(n) * (n - 1.0) / 2.0;
    const double untied_x = all - work.ties[a];
    const double untied_y = all - work.ties[b];
    // Covers a constant column and n below 2, where the denominator would be zero.
    if (untied_x <= 0.0 || untied_y <= 0.0) return 0.0;
    // For x = 1, 2, 2 and y = 1, 3, 2 there are 3 pairs, one tied in x and none discordant, so the
    // score is 2 and tau is 2 / sqrt(2 * 3), about 0.816.
    const double score = all - work.ties[a] - work.ties[b] + joint - 2.0 * discordant;
    return score / std::sqrt(untied_x * untied_y);
}

void kendall_matrix(const double* data, int n, int m, double* out) {
    KendallWorkspace work(n, m);
    kendall_prepare(data, n, m, work);
    // The columns are sorted once, above; each unordered pair is then computed once and mirrored.
    for (int a = 0; a < m; ++a) {
        out[static_cast<std::size_t>(a) * m + a] = 1.0;
        for (int b = a + 1; b < m; ++b) {
            const double tau = kendall_pair(n, a, b, work);
            out[static_cast<std::size_t>(b) * m + a] = tau;
            out[static_cast<std::size_t>(a) * m + b] = tau;
        }
    }
}

}  // namespace quenmora
