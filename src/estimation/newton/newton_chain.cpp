#include "estimation/newton/newton_chain.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "estimation/screening.h"
#include "vectorisation/difference_operator.h"
#include "vectorisation/paired_vector.h"

namespace quenmora {

namespace {

// Copies M[index, index] (M is n x n) into the m x m matrix B.
void gather(const double* M, std::size_t n, const int* index, std::size_t m, double* B) {
    for (std::size_t j = 0; j < m; ++j) {
        const double* column = M + static_cast<std::size_t>(index[j]) * n;
        for (std::size_t i = 0; i < m; ++i) B[i + j * m] = column[index[i]];
    }
}

// Writes the m x m matrix B into M[index, index].
void scatter(const double* B, std::size_t m, const int* index, std::size_t n, double* M) {
    for (std::size_t j = 0; j < m; ++j) {
        double* column = M + static_cast<std::size_t>(index[j]) * n;
        for (std::size_t i = 0; i < m; ++i) column[index[i]] = B[i + j * m];
    }
}

// The fusion weights of the block whose variables are `index` (its paired
// order, m pairs), one per restricted pair of the block in its difference
// order, taken from the full problem's (p pairs) at the pair's first cell.
// The block keeps every class and order (its first-group members increase),
// so the first cell of a block pair is the first cell of a full pair.
void block_fusion_weights(const double* lambda2, int p, TypeFlags type, const int* index,
                          int m, double* out) {
    const int q = p * (p - 1) / 2;
    const int inside_offset = type.vertex ? p : 0;
    const int across_offset = inside_offset + (type.inside ? q : 0);
    auto triangle = [](int r, int c) { return c * (c - 1) / 2 + r; };
    int d = 0;
    if (type.vertex)
        for (int k = 0; k < m; ++k) out[d++] = lambda2[index[k]];
    if (type.inside)
        for (int c = 1; c < m; ++c)
            for (int r = 0; r < c; ++r)
                out[d++] = lambda2[inside_offset + triangle(index[r], index[c])];
    if (type.across)
        for (int c = 1; c < m; ++c)
            for (int r = 0; r < c; ++r)
                out[d++] = lambda2[across_offset + triangle(index[r], index[c])];
}

}  // namespace

int largest_degree(const double* X, int n) {
    const std::size_t size = static_cast<std::size_t>(n);
    int largest = 0;
    for (std::size_t j = 0; j < size; ++j) {
        const double* column = X + j * size;
        int degree = 0;
        for (std::size_t i = 0; i < size; ++i) degree += column[i] != 0.0;
        // the diagonal is no neighbour
        degree -= column[j] != 0.0;
        largest = std::max(largest, degree);
    }
    return largest;
}

ChainCount newton_chain(const ChainProblem& problem, const NewtonSettings& settings,
                        const double* start, const ChainOutput& out, CholeskySolver* cholesky,
                        IterationHook hook) {
    const int n = problem.n;
    const int p = n / 2;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    const bool vector_lambda1 = problem.lambda1.length != 1;
    const bool vector_lambda2 = problem.lambda2.length != 1;
    // one solver for every block, so that its workspace is allocated once
    EigenCholeskySolver eigen_cholesky(settings.threads, settings.wide_kernels);
    if (!cholesky) cholesky = &eigen_cholesky;

    // Working storage, allocated once for the chain.
    std::vector<unsigned char> adjacency(problem.screen ? nn : 0);
    std::vector<int> queue(n), membership(n), offset(p + 2), index(n);
    const ScreeningStorage screening{adjacency.data(), queue.data(), membership.data(),
                                     offset.data(), index.data()};
    // A block of every variable is solved in place (S itself, the point's X
    // and the caller's W); the others are gathered into these, which grow to
    // the largest such block, so that a problem that does not split costs no
    // copies.
    std::vector<double> S_block, X_block, W_block;
    // the relative lasso weights as a matrix, for gathering blocks' weights
    // (made when a block first needs it)
    std::vector<double> weight_matrix;
    std::vector<double> lambda1_block(vector_lambda1 ? nn / 2 + n / 2 : 1);  // n(n+1)/2
    std::vector<double> lambda2_block(vector_lambda2 ? problem.lambda2.length : 0);
    // one solver workspace for every block of every point
    NewtonWorkspace workspace;
    workspace.fit(static_cast<std::size_t>(n));

    int written = 0;
    for (int k = 0; k < problem.n_points; ++k) {
        const double scale = problem.scales[k];
        double* X = out.X[k];
        double* W = out.W;
        const double* previous = k > 0 ? out.X[k - 1] : start;
        const int n_blocks =
            problem.screen ? screening_blocks(problem.S, n, problem.lambda1, scale,
                                              problem.lambda2, settings.type, screening)
                           : single_block(n, screening);
        out.n_blocks[k] = n_blocks;
        std::copy(membership.begin(), membership.end(), out.membership + k * n);
        std::fill(X, X + nn, 0.0);
        std::fill(W, W + nn, 0.0);

        for (int b = 0; b < n_blocks; ++b) {
            if (hook) hook();
            const int* block = index.data() + offset[b];
            const int size = offset[b + 1] - offset[b];
            const std::size_t m = static_cast<std::size_t>(size);
            const bool whole = size == n;  // the problem itself, in its own order
            const double* S_b = problem.S;
            double* X_b = X;
            double* W_b = W;
            if (whole) {
                if (previous) std::copy(previous, previous + nn, X);
            } else {
                if (S_block.size() < m * m) {
                    S_block.resize(m * m);
                    X_block.resize(m * m);
                    W_block.resize(m * m);
                }
                S_b = S_block.data();
                X_b = X_block.data();
                W_b = W_block.data();
                gather(problem.S, n, block, m, S_block.data());
                if (previous) gather(previous, n, block, m, X_b);
            }

            Weights lambda1{lambda1_block.data(), 1};
            if (vector_lambda1) {
                // the block's weights as its own paired vector
                lambda1.length = static_cast<int>(m * (m + 1) / 2);
                if (whole) {
                    std::copy(problem.lambda1.values, problem.lambda1.values + lambda1.length,
                              lambda1_block.begin());
                } else {
                    if (weight_matrix.empty()) {
                        weight_matrix.resize(nn);
                        vec2mat(problem.lambda1.values, problem.lambda1.length,
                                weight_matrix.data());
                    }
                    gather(weight_matrix.data(), n, block, m, W_b);
                    mat2vec(W_b, size, lambda1_block.data());
                }
                for (int i = 0; i < lambda1.length; ++i) lambda1_block[i] *= scale;
            } else {
                lambda1_block[0] = scale * problem.lambda1[0];
            }
            Weights lambda2 = problem.lambda2;
            if (vector_lambda2 && !whole) {
                block_fusion_weights(problem.lambda2.values, p, settings.type, block,
                                     size / 2, lambda2_block.data());
                lambda2 = {lambda2_block.data(), n_diff_of(size, settings.type)};
                if (lambda2.length == 0) lambda2 = {problem.lambda2.values, 1};
            }

            out.blocks[written] = {k, size,
                                   proximal_newton(S_b, size, X_b, W_b, previous != nullptr,
                                                   lambda1, lambda2, settings, cholesky,
                                                   hook, &workspace)};
            ++written;
            if (!whole) {
                scatter(X_b, m, block, n, X);
                scatter(W_b, m, block, n, W);
            }
        }
        if (problem.max_degree > 0 && largest_degree(X, n) >= problem.max_degree)
            return {written, k + 1};
    }
    return {written, problem.n_points};
}

}  // namespace quenmora
