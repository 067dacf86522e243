/*
 * Applies the difference operator and its transpose to paired vectors without building a matrix.
 * The type string becomes flags, difference_runs turns these into index runs, and both directions
 * loop over the same runs, so they agree on every position. The std::string forms size their
 * result and pass the work to the pointer forms.
 */
#include "vectorisation/difference_operator.h"

#include <cstddef>

namespace quenmora {

TypeFlags parse_type(const std::string& type) {
    TypeFlags flags;
    flags.vertex = type.find('V') != std::string::npos;
    flags.inside = type.find('I') != std::string::npos;
    flags.across = type.find('A') != std::string::npos;
    return flags;
}

int n_diff_of(int n, TypeFlags type) {
    const int p = n / 2;
    const int q = p * (p - 1) / 2;
    return (type.vertex ? p : 0) + (type.inside ? q : 0) + (type.across ? q : 0);
}

// The offset advances only past runs that are present, so the differences are packed without gaps.
// For n = 6 (p = 3, q = 3) with only across set, the single run is {12, 15, 0, 3}.
int difference_runs(int n, TypeFlags type, DifferenceRun runs[3]) {
    const int p = n / 2;
    const int q = p * (p - 1) / 2;
    int count = 0;
    int offset = 0;
    if (type.vertex && p > 0) {
        runs[count++] = {0, p, offset, p};
        offset += p;
    }
    if (type.inside && q > 0) {
        runs[count++] = {2 * p, 2 * p + q, offset, q};
        offset += q;
    }
    if (type.across && q > 0) {
        runs[count++] = {2 * p + 2 * q, 2 * p + 3 * q, offset, q};
    }
    return count;
}

void F_by_vec(const double* v, int n, TypeFlags type, double* out) {
    DifferenceRun runs[3];
    const int count = difference_runs(n, type, runs);
    for (int k = 0; k < count; ++k) {
        const DifferenceRun& run = runs[k];
        for (int t = 0; t < run.length; ++t)
            out[run.offset + t] = v[run.first + t] - v[run.second + t];
    }
}

void tF_by_vec(const double* d, int n, TypeFlags type, double* out) {
    const std::size_t length =
        static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;
    // Clearing comes first because the runs may skip positions; out must therefore not overlap d.
    // Plain assignment is enough afterwards, since no position belongs to two runs.
    for (std::size_t i = 0; i < length; ++i) out[i] = 0.0;
    DifferenceRun runs[3];
    const int count = difference_runs(n, type, runs);
    for (int k = 0; k < count; ++k) {
        const DifferenceRun& run = runs[k];
        for (int t = 0; t < run.length; ++t) {
            out[run.first + t] = d[run.offset + t];
            out[run.second + t] = -d[run.offset + t];
        }
    }
}

Eigen::VectorXd F_by_vec(const Eigen::VectorXd& v, int n, const std::string& type) {
    const TypeFlags flags = parse_type(type);
    Eigen::VectorXd out = Eigen::VectorXd::Zero(n_diff_of(n, flags));
    F_by_vec(v.data(), n, flags, out.data());
    return out;
}

Eigen::VectorXd tF_by_vec(const Eigen::VectorXd& d, int n, const std::string& type) {
    // Left uninitialised, because the call below writes every element.
    Eigen::VectorXd out(static_cast<Eigen::Index>(n) * (n + 1) / 2);
    tF_by_vec(d.data(), n, parse_type(type), out.data());
    return out;
}

}  // namespace quenmora
