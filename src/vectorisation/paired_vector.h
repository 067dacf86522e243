// Paired vector layout of a symmetric 2p x 2p matrix, its inverse, and the
// half vector of a square matrix.
//
// The paired vector of a 2p x 2p matrix holds its n(n+1)/2 distinct entries
// in seven segments (q = p(p-1)/2):
//
//   segment                     offset    length   position -> cell (row, col)
//   1 first-group vertex        0         p        k -> (k, k)
//   2 second-group vertex       p         p        k -> (p+k, p+k)
//   3 first-group inside        2p        q        t -> (r, c)
//   4 second-group inside       2p+q      q        t -> (p+r, p+c)
//   5 upper across              2p+2q     q        t -> (r, p+c)
//   6 lower across              2p+3q     q        t -> (p+r, c)
//   7 across diagonal           2p+4q     p        k -> (k, p+k)
//
// where t = c(c-1)/2 + r runs over 0 <= r < c <= p-1 column by column.
// Partner segments (1,2), (3,4), (5,6) line each entry up with its image
// under the group swap.
//
// Matrices are column-major with leading dimension equal to their row count
// n; only the leading n x n square is read. Everything here is a plain copy:
// no arithmetic on the values.
#ifndef QUENMORA_VECTORISATION_PAIRED_VECTOR_H
#define QUENMORA_VECTORISATION_PAIRED_VECTOR_H

#include <cstdint>

#include <Eigen/Dense>

namespace quenmora {

// Segment offsets and sizes of the paired vector for dimension n (p = n / 2).
struct PairedLayout {
    int n;
    int p;
    int q;
    int length;  // n(n+1)/2 for the n given (also for odd n)

    explicit PairedLayout(int n_);
    int vertex1() const { return 0; }
    int vertex2() const { return p; }
    int inside1() const { return 2 * p; }
    int inside2() const { return 2 * p + q; }
    int across_upper() const { return 2 * p + 2 * q; }
    int across_lower() const { return 2 * p + 3 * q; }
    int across_diagonal() const { return 2 * p + 4 * q; }
};

// n(n+1)/2 in 64 bits, to test for overflow before any 32-bit use.
std::int64_t paired_length(std::int64_t n);

// Largest n with n(n+1)/2 <= length.
int vec2mat_dim(int length);

// Writes the paired vector of the n x n matrix m: 3p + 4q values, which is
// n(n+1)/2 for even n (the only case the layout is meant for).
void mat2vec(const double* m, int n, double* out);

// The paired vector of x + u (both n x n), the sum formed cell by cell,
// without forming the sum matrix.
void mat2vec_of_sum(const double* x, const double* u, int n, double* out);

// Writes the symmetric n x n matrix (n = vec2mat_dim(length)) of the paired
// vector v into out, every cell; cells the layout does not reach are 0.
void vec2mat(const double* v, int length, double* out);

// Writes the a(a-1)/2 cells above the diagonal of the a x a matrix m,
// column by column.
void half_vec(const double* m, int a, double* out);

// Allocating forms.
Eigen::VectorXd mat2vec(const Eigen::MatrixXd& m);
Eigen::MatrixXd vec2mat(const Eigen::VectorXd& v);
Eigen::VectorXd half_vec(const Eigen::MatrixXd& m);

}  // namespace quenmora

#endif
