// The symmetry-difference operator F and its transpose.
//
// F maps a paired vector (see paired_vector.h) to the difference vector: one
// entry per restricted pair, first member minus its partner, in up to three
// runs whose presence the type string selects and whose order is fixed:
//
//   "V"  vertex differences   p entries   v[t]        - v[p + t]
//   "I"  inside differences   q entries   v[2p + t]   - v[2p + q + t]
//   "A"  across differences   q entries   v[2p+2q+t]  - v[2p + 3q + t]
//
// Only the uppercase letters V, I, A count, anywhere in the string, repeats
// ignored. No paired position is in two rows of F, so F F^T = 2 I.
// F is never formed: both directions walk the segments directly.
#ifndef QUENMORA_VECTORISATION_DIFFERENCE_OPERATOR_H
#define QUENMORA_VECTORISATION_DIFFERENCE_OPERATOR_H

#include <algorithm>
#include <cstddef>
#include <string>

#include <Eigen/Dense>

namespace quenmora {

// Which classes of partner entries the type string restricts.
struct TypeFlags {
    bool vertex = false;
    bool inside = false;
    bool across = false;
};

TypeFlags parse_type(const std::string& type);

// Length of the difference vector for dimension n (p = n / 2).
int n_diff_of(int n, TypeFlags type);

// One run of F: positions first + t and second + t, t < length, give
// difference offset + t.
struct DifferenceRun {
    int first;
    int second;
    int offset;
    int length;
};

// The non-empty runs for dimension n, in difference-vector order; returns
// how many were written into runs[0..2].
int difference_runs(int n, TypeFlags type, DifferenceRun runs[3]);

// Calls fill(begin, end) for each maximal range of paired positions in
// [0, length) that no run reads.
template <class Fill>
void for_each_untouched(const DifferenceRun* runs, int count, std::size_t length, Fill fill) {
    std::size_t starts[6], ends[6];
    int ranges = 0;
    for (int k = 0; k < count; ++k) {
        const std::size_t len = static_cast<std::size_t>(runs[k].length);
        starts[ranges] = static_cast<std::size_t>(runs[k].first);
        ends[ranges++] = static_cast<std::size_t>(runs[k].first) + len;
        starts[ranges] = static_cast<std::size_t>(runs[k].second);
        ends[ranges++] = static_cast<std::size_t>(runs[k].second) + len;
    }
    // At most six ranges: insertion sort by start.
    for (int i = 1; i < ranges; ++i)
        for (int j = i; j > 0 && starts[j] < starts[j - 1]; --j) {
            std::swap(starts[j], starts[j - 1]);
            std::swap(ends[j], ends[j - 1]);
        }
    std::size_t position = 0;
    for (int i = 0; i < ranges; ++i) {
        if (starts[i] > position) fill(position, starts[i]);
        position = std::max(position, ends[i]);
    }
    if (position < length) fill(position, length);
}

// out[0..n_diff) = F v. v must reach every position the runs read.
void F_by_vec(const double* v, int n, TypeFlags type, double* out);

// out[0..n(n+1)/2) = F^T d: every position is written, untouched ones with 0.
void tF_by_vec(const double* d, int n, TypeFlags type, double* out);

// Allocating forms.
Eigen::VectorXd F_by_vec(const Eigen::VectorXd& v, int n, const std::string& type);
Eigen::VectorXd tF_by_vec(const Eigen::VectorXd& d, int n, const std::string& type);

}  // namespace quenmora

#endif
