/*
 * Compares the tau-b matrix from kendall_matrix with a direct count over all pairs of rows. Random
 * columns share a common term, so they are correlated, and some cases round them to integers to
 * create ties or make one column constant. A second test fixes the sign with a strictly reversed
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "rank/kendall.h"

namespace {

// Kendall's tau-b from its definition, over all pairs of rows.
double tau_b_by_pairs(const std::vector<double>& x, const std::vector<double>& y) {
    const int n = static_cast<int>(x.size());
    double score = 0.0, tied_x = 0.0, tied_y = 0.0;
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            const double dx = x[a] - x[b], dy = y[a] - y[b];
            // Adds 1 for a concordant pair, -1 for a discordant one and 0 if either column is
            // tied.
            score += ((dx > 0) - (dx < 0)) * ((dy > 0) - (dy < 0));
            tied_x += dx == 0.0;
            tied_y += dy == 0.0;
        }
    }
    const double all = n * (n - 1.0) / 2.0;
    // A constant column ties every pair and would make the denominator zero.
    if (tied_x == all || tied_y == all) return 0.0;
    // For x = (1, 2, 2) and y = (1, 2, 3) this is 2 / sqrt(2 * 3), about 0.816.
    return score / std::sqrt((all - tied_x) * (all - tied_y));
}

// Columns of a column-major n x m matrix.
std::vector<double> column(const std::vector<double>& data, int n, int k) {
    return std::vector<double>(data.begin() + k * n, data.begin() + (k + 1) * n);
}

struct Case {
    int n;
    int levels;  // 0 for continuous values, else values 0..levels-1 (ties)
};

TEST(Kendall, MatchesTheDefinitionWithAndWithoutTies) {
    const Case cases[] = {{2, 0}, {3, 2}, {17, 0}, {64, 3}, {101, 5}, {40, 1}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        const int m = 4;
        std::vector<double> data(static_cast<std::size_t>(c.n) * m);
        std::normal_distribution<double> normal;
        std::uniform_int_distribution<int> code(0, c.levels > 0 ? c.levels - 1 : 0);
        for (int i = 0; i < c.n; ++i) {
            const double shared = normal(rng);
            for (int k = 0; k < m; ++k) {
                const double z = shared + normal(rng);
                data[k * c.n + i] = c.levels > 0 ? std::floor(z) + code(rng) % 2 : z;
            }
        }
        if (c.levels == 1)  // one constant column among others
            for (int i = 0; i < c.n; ++i) data[i] = 3.0;
        // No tau can be -9, so an entry left unwritten fails the checks.
        std::vector<double> out(m * m, -9.0);
        quenmora::kendall_matrix(data.data(), c.n, m, out.data());
        for (int a = 0; a < m; ++a) {
            // Also required of the constant column, for which the pairwise count would return 0.
            EXPECT_EQ(out[a * m + a], 1.0);
            for (int b = 0; b < m; ++b) {
                if (a == b) continue;
                EXPECT_NEAR(out[b * m + a],
                            tau_b_by_pairs(column(data, c.n, a), column(data, c.n, b)), 1e-13)
                    << "n = " << c.n << ", columns " << a << " and " << b;
            }
        }
    }
}

TEST(Kendall, ReversedOrderGivesMinusOne) {
    const int n = 9;
    std::vector<double> data(2 * n);
    for (int i = 0; i < n; ++i) {
        data[i] = i;
        data[n + i] = -2.0 * i;
    }
    std::vector<double> out(4);
    quenmora::kendall_matrix(data.data(), n, 2, out.data());
    // All 36 pairs are discordant; entries 1 and 2 are the two off-diagonal cells.
    EXPECT_DOUBLE_EQ(out[1], -1.0);
    EXPECT_DOUBLE_EQ(out[2], -1.0);
}

}  // namespace
