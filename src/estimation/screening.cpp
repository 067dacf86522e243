#include "estimation/screening.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "estimation/newton/newton_units.h"

namespace quenmora {

namespace {

// Whether the restricted pair (a, b) with weights w_a, w_b and fusion
// weight l keeps its variables apart: some t in [-l, l] satisfies both
// |S_a + t| <= w_a and |S_b - t| <= w_b.
bool pair_joins(double s_a, double s_b, double w_a, double w_b, double l) {
    const double lower = std::max({-l, -w_a - s_a, s_b - w_b});
    const double upper = std::min({l, w_a - s_a, s_b + w_b});
    return lower > upper;
}

void set_edge(unsigned char* adjacency, std::size_t n, int i, int j, bool value) {
    adjacency[i + j * n] = adjacency[j + i * n] = value ? 1 : 0;
}

// Components of the graph, numbered by their smallest member, each found
// breadth-first from the smallest variable not yet reached.
int components(const unsigned char* adjacency, int n, int* membership, int* queue) {
    std::fill(membership, membership + n, -1);
    int count = 0;
    for (int v = 0; v < n; ++v) {
        if (membership[v] >= 0) continue;
        int head = 0, tail = 0;
        queue[tail++] = v;
        membership[v] = count;
        while (head < tail) {
            const int u = queue[head++];
            const unsigned char* row = adjacency + static_cast<std::size_t>(u) * n;
            for (int w = 0; w < n; ++w)
                if (row[w] && membership[w] < 0) {
                    membership[w] = count;
                    queue[tail++] = w;
                }
        }
        ++count;
    }
    return count;
}

// The variables of each block in its paired order, from the membership of
// the first group (partners share their block).
void list_blocks(int n, int n_blocks, const ScreeningStorage& storage) {
    const int p = n / 2;
    int* offset = storage.offset;
    std::fill(offset, offset + n_blocks + 1, 0);
    for (int k = 0; k < p; ++k) offset[storage.membership[k] + 1] += 2;
    for (int b = 0; b < n_blocks; ++b) offset[b + 1] += offset[b];
    // queue[b]: first-group members of block b placed so far
    std::fill(storage.queue, storage.queue + n_blocks, 0);
    for (int k = 0; k < p; ++k) {
        const int b = storage.membership[k];
        const int half = (offset[b + 1] - offset[b]) / 2;
        const int placed = storage.queue[b]++;
        storage.index[offset[b] + placed] = k;
        storage.index[offset[b] + half + placed] = p + k;
    }
}

}  // namespace

int screening_blocks(const double* S, int n, Weights lambda1, double scale, Weights lambda2,
                     TypeFlags type, const ScreeningStorage& storage) {
    const std::size_t nn = static_cast<std::size_t>(n);
    const int p = n / 2;
    unsigned char* adjacency = storage.adjacency;
    for_each_unit(n, lambda1, lambda2, type, [&](const NewtonUnit& u) {
        if (u.diagonal()) return;
        const double s_a = S[u.a_row + u.a_col * nn];
        if (u.lone()) {
            set_edge(adjacency, nn, u.a_row, u.a_col, std::fabs(s_a) > scale * u.wa);
            return;
        }
        const double s_b = S[u.b_row + u.b_col * nn];
        const bool joined = pair_joins(s_a, s_b, scale * u.wa, scale * u.wb, u.l);
        set_edge(adjacency, nn, u.a_row, u.a_col, joined);
        set_edge(adjacency, nn, u.b_row, u.b_col, joined);
    });
    for (int k = 0; k < p; ++k) set_edge(adjacency, nn, k, p + k, true);
    for (int i = 0; i < n; ++i) adjacency[i + i * nn] = 0;
    const int n_blocks = components(adjacency, n, storage.membership, storage.queue);
    list_blocks(n, n_blocks, storage);
    return n_blocks;
}

int single_block(int n, const ScreeningStorage& storage) {
    std::fill(storage.membership, storage.membership + n, 0);
    storage.offset[0] = 0;
    storage.offset[1] = n;
    for (int i = 0; i < n; ++i) storage.index[i] = i;
    return 1;
}

}  // namespace quenmora
