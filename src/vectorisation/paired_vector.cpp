/*
 * Converts between a column-major matrix and its paired vector, in which matching entries of the
 * two variable groups lie a fixed distance apart. The loop order in fill_paired defines the layout
 * for both mat2vec forms, while vec2mat finds the same segments through index formulas, so a
 * change to one needs the same change in the other. half_vec is independent of the pairing and
 * stacks the strict upper triangle. The pointer forms write into storage the caller has sized, and
 * the Eigen forms allocate it.
 */
#include "vectorisation/paired_vector.h"

#include <cmath>

namespace quenmora {

PairedLayout::PairedLayout(int n_)
    : n(n_),
      p(n_ / 2),
      q((n_ / 2) * (n_ / 2 - 1) / 2),
      length(static_cast<int>(paired_length(n_))) {}

std::int64_t paired_length(std::int64_t n) { return n * (n + 1) / 2; }

int vec2mat_dim(int length) {
    // Solves n (n + 1) / 2 = length for n: length 10 gives root 9 and n = 4. A length that is not
    // of this form is rounded down, so 11 also gives 4.
    const double root = std::sqrt(8.0 * static_cast<double>(length) + 1.0);
    return static_cast<int>((root - 1.0) * 0.5);
}

namespace {

// Storage index of cell (r, c) in a column-major matrix with n rows.
inline std::size_t cell(int r, int c, int n) {
    return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * static_cast<std::size_t>(n);
}

}  // namespace

namespace {

// Walks the cells of the paired layout in order and stores value(cell index)
// at the next position.
template <class Value>
void fill_paired(int n, Value value, double* out) {
    // For n = 4 the order is (0,0), (1,1), (2,2), (3,3), (0,1), (2,3), (0,3), (2,1), (0,2), (1,3).
    const int p = n / 2;
    std::size_t pos = 0;
    for (int k = 0; k < p; ++k) out[pos++] = value(cell(k, k, n));
    for (int k = 0; k < p; ++k) out[pos++] = value(cell(p + k, p + k, n));
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) out[pos++] = value(cell(r, c, n));
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) out[pos++] = value(cell(p + r, p + c, n));
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) out[pos++] = value(cell(r, p + c, n));
    // These cells lie below the diagonal, unlike the other off-diagonal ones, so a matrix with
    // only its upper triangle filled is not enough.
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) out[pos++] = value(cell(p + r, c, n));
    for (int k = 0; k < p; ++k) out[pos++] = value(cell(k, p + k, n));
}

}  // namespace

void mat2vec(const double* m, int n, double* out) {
    fill_paired(n, [m](std::size_t i) { return m[i]; }, out);
}

void mat2vec_of_sum(const double* x, const double* u, int n, double* out) {
    fill_paired(n, [x, u](std::size_t i) { return x[i] + u[i]; }, out);
}

void vec2mat(const double* v, int length, double* out) {
    const int n = vec2mat_dim(length);
    const int p = n / 2;
    const int q = p * (p - 1) / 2;
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // Any cell that the loops below do not reach stays 0.
    for (std::size_t i = 0; i < cells; ++i) out[i] = 0.0;

    // Writes the cell and its mirror, which keeps the result symmetric. In the calls below, c (c -
    // 1) / 2 entries of earlier columns precede column c, so (1, 2) has position 2 within its
    // segment.
    auto put = [&](int r, int c, double x) {
        out[cell(r, c, n)] = x;
        out[cell(c, r, n)] = x;
    };
    // First-group inside and vertex entries.
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) put(r, c, v[2 * p + c * (c - 1) / 2 + r]);
    for (int k = 0; k < p; ++k) out[cell(k, k, n)] = v[k];
    // Second-group inside and vertex entries: rows and columns p..n-1, which
    // for odd n includes the unpaired last variable.
    for (int c = p + 1; c < n; ++c)
        for (int r = p; r < c; ++r)
            put(r, c, v[2 * p + q + (c - p) * (c - p - 1) / 2 + (r - p)]);
    for (int k = p; k < n; ++k) out[cell(k, k, n)] = v[k];
    // Across entries.
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) put(r, p + c, v[2 * p + 2 * q + c * (c - 1) / 2 + r]);
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r) put(p + r, c, v[2 * p + 3 * q + c * (c - 1) / 2 + r]);
    // The entries between a variable and its own partner come last: for p = 2 and q = 1 they are
    // v[8] and v[9].
    for (int k = 0; k < p; ++k) put(k, p + k, v[2 * p + 4 * q + k]);
}

void half_vec(const double* m, int a, double* out) {
    if (a <= 1) return;
    std::size_t pos = 0;
    // Goes column by column: a = 3 gives (0,1), (0,2), (1,2).
    for (int c = 1; c < a; ++c)
        for (int r = 0; r < c; ++r) out[pos++] = m[cell(r, c, a)];
}

Eigen::VectorXd mat2vec(const Eigen::MatrixXd& m) {
    const int n = static_cast<int>(m.rows());
    const PairedLayout layout(n);
    // This length is the number of values fill_paired writes: 3p from the vertex and partner
    // entries and 4q from the four triangles.
    Eigen::VectorXd out = Eigen::VectorXd::Zero(3 * layout.p + 4 * layout.q);
    mat2vec(m.data(), n, out.data());
    return out;
}

Eigen::MatrixXd vec2mat(const Eigen::VectorXd& v) {
    const int length = static_cast<int>(v.size());
    const int n = vec2mat_dim(length);
    Eigen::MatrixXd out(n, n);
    vec2mat(v.data(), length, out.data());
    return out;
}

Eigen::VectorXd half_vec(const Eigen::MatrixXd& m) {
    const int a = static_cast<int>(m.rows());
    // Widened first so that the product below is not computed in int.
    const Eigen::Index a64 = a;
    Eigen::VectorXd out = Eigen::VectorXd::Zero(a64 * (a64 - 1) / 2);
    half_vec(m.data(), a, out.data());
    return out;
}

}  // namespace quenmora
