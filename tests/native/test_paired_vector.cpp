/*
 * Pins down the layout that mat2vec and vec2mat share, mostly by feeding vectors whose values
 * reveal their positions. Fixed maps come first, including lengths that fit no dimension exactly
 * and odd dimensions, then round trips, non-finite values and the variant that adds two matrices
 * on the way. half_vec, which has a plain column order of its own, is checked last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "test_helpers.h"
#include "vectorisation/paired_vector.h"

namespace {

using quenmora::half_vec;
using quenmora::mat2vec;
using quenmora::vec2mat;

// Vector 0, 1, ..., length - 1: the value at each position is its position.
Eigen::VectorXd positions(int length) {
    return Eigen::VectorXd::LinSpaced(length, 0, length - 1);
}

using quenmora_test::random_symmetric;

// Matrix of position numbers, -1 for a cell left at zero.
void expect_position_map(const Eigen::MatrixXd& got, const std::vector<std::vector<int>>& map) {
    // A failed ASSERT leaves only this helper, not the calling test, but it does stop the loops
    // from reading outside got.
    ASSERT_EQ(got.rows(), static_cast<Eigen::Index>(map.size()));
    ASSERT_EQ(got.cols(), got.rows());
    for (std::size_t r = 0; r < map.size(); ++r)
        for (std::size_t c = 0; c < map.size(); ++c) {
            const double expected = map[r][c] < 0 ? 0.0 : map[r][c];
            EXPECT_EQ(got(r, c), expected) << "cell (" << r << ", " << c << ")";
        }
}

TEST(Vec2mat, FollowsTheP2MapForLengths10To14) {
    const std::vector<std::vector<int>> map = {
        {0, 4, 8, 6}, {4, 1, 7, 9}, {8, 7, 2, 5}, {6, 9, 5, 3}};
    // A 4 x 4 matrix needs 10 values and a 5 x 5 one 15, so lengths 11 to 14 still give 4 x 4 and
    // the surplus values are ignored.
    for (int length = 10; length <= 14; ++length)
        expect_position_map(vec2mat(positions(length)), map);
}

TEST(Vec2mat, SmallAndOddDimensions) {
    EXPECT_EQ(vec2mat(positions(0)).rows(), 0);
    for (int length : {1, 2}) expect_position_map(vec2mat(positions(length)), {{0}});
    // Position 0 is 0 already; use an offset so the 2 x 2 cells are told apart.
    for (int length = 3; length <= 5; ++length) {
        const Eigen::MatrixXd m = vec2mat(positions(length).array() + 1.0);
        EXPECT_EQ(m, (Eigen::MatrixXd(2, 2) << 1, 3, 3, 2).finished());
    }
    // With n = 3 the map is no longer one to one: position 2 fills (2, 2), (0, 1) and (1, 2), and
    // the corner cell stays zero. This is why the round trips below use even dimensions only.
    for (int length = 6; length <= 9; ++length)
        expect_position_map(vec2mat(positions(length)), {{0, 2, -1}, {2, 1, 2}, {-1, 2, 2}});
    for (int length = 15; length <= 20; ++length) {
        const Eigen::MatrixXd m = vec2mat(positions(length).array() + 1.0);
        ASSERT_EQ(m.rows(), 5);
        EXPECT_EQ(m, m.transpose());
        for (int r = 0; r < 2; ++r) {  // p = 2: cells (r, 4) for r < p stay 0
            EXPECT_EQ(m(r, 4), 0.0);
            EXPECT_EQ(m(4, r), 0.0);
        }
    }
}

TEST(Vec2mat, DimensionIsTheLargestThatFits) {
    for (int length : {0, 1, 2, 3, 5, 6, 9, 10, 14, 15, 20, 21, 1000, 123456789, 2147483647}) {
        // long long is needed for the products. At length 2147483647 n is 65535, and n * (n + 1) =
        // 4294901760 does not fit in an int.
        const long long n = quenmora::vec2mat_dim(length);
        EXPECT_LE(n * (n + 1) / 2, length);
        EXPECT_GT((n + 1) * (n + 2) / 2, length);
    }
}

TEST(PairedVector, RoundTripsBothWays) {
    for (int p = 0; p <= 7; ++p) {
        const int n = 2 * p;
        const Eigen::MatrixXd m = random_symmetric(n, 17u + p);
        EXPECT_EQ(vec2mat(mat2vec(m)), m) << "p = " << p;
        // The values are multiples of 0.5 and thus exact, and p = 0 covers the empty vector.
        const Eigen::VectorXd v = positions(n * (n + 1) / 2).array() * 1.5 - 3.0;
        EXPECT_EQ(mat2vec(vec2mat(v)), v) << "p = " << p;
    }
}

TEST(PairedVector, CopiesNonFiniteValuesUnchanged) {
    Eigen::MatrixXd m = random_symmetric(4, 3u);
    m(0, 0) = NAN;
    m(1, 3) = m(3, 1) = INFINITY;
    m(0, 2) = m(2, 0) = -INFINITY;
    const Eigen::VectorXd v = mat2vec(m);
    EXPECT_TRUE(std::isnan(v[0]));
    // By the 4 x 4 map above, cell (1, 3) is position 9 and (0, 2) is position 8. NaN needs isnan
    // because it never equals itself.
    EXPECT_EQ(v[9], INFINITY);
    EXPECT_EQ(v[8], -INFINITY);
    const Eigen::MatrixXd back = vec2mat(v);
    EXPECT_TRUE(std::isnan(back(0, 0)));
    EXPECT_EQ(back(3, 1), INFINITY);
}

TEST(PairedVector, SumFormEqualsPairedVectorOfTheSum) {
    const Eigen::MatrixXd x = random_symmetric(8, 5u);
    const Eigen::MatrixXd u = random_symmetric(8, 6u);
    // The caller provides the room: 8 * 9 / 2 = 36 values.
    Eigen::VectorXd got(36);
    quenmora::mat2vec_of_sum(x.data(), u.data(), 8, got.data());
    EXPECT_EQ(got, mat2vec(Eigen::MatrixXd(x + u)));
}

TEST(HalfVec, MatchesTheUpperTriangleColumnByColumn) {
    for (int a = 0; a <= 6; ++a) {
        // The matrix is not symmetric, so reading the lower triangle by mistake would show. For a
        // = 3 the order is (0, 1), (0, 2), (1, 2), and for a below 2 the result is empty.
        const Eigen::MatrixXd m = Eigen::MatrixXd::Random(a, a);
        const Eigen::VectorXd h = half_vec(m);
        ASSERT_EQ(h.size(), a * (a - 1) / 2);
        int pos = 0;
        for (int c = 1; c < a; ++c)
            for (int r = 0; r < c; ++r) EXPECT_EQ(h[pos++], m(r, c));
    }
}

}  // namespace
