/*
 * Checks the operator F, which subtracts the second partner from the first in each selected
 * segment pair of the paired vector, and its transpose tF, which writes each difference back once
 * with a plus and once with a minus. Small integer examples fix the positions and signs, a matrix
 * ties them to cells, and random vectors test type strings, lengths and the algebra between the
 * two. Most comparisons are exact, because the operator only subtracts, copies and negates.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vectorisation/difference_operator.h"
#include "vectorisation/paired_vector.h"

namespace {

using quenmora::F_by_vec;
using quenmora::tF_by_vec;

Eigen::VectorXd random_vector(Eigen::Index length, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    Eigen::VectorXd v(length);
    for (Eigen::Index i = 0; i < length; ++i) v[i] = normal(gen);
    return v;
}

Eigen::VectorXd values(std::initializer_list<double> xs) {
    Eigen::VectorXd v(static_cast<Eigen::Index>(xs.size()));
    Eigen::Index i = 0;
    for (double x : xs) v[i++] = x;
    return v;
}

TEST(DifferenceOperator, WorkedExampleP2) {
    // For n = 4, p = 2 and q = 1, so the segments are 10 11 | 12 13 | 14 | 15 | 16 | 17 | 18 19.
    // The last two, the across diagonal, have no partner and enter no difference.
    const Eigen::VectorXd v = values({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    EXPECT_EQ(F_by_vec(v, 4, "VIA"), values({10 - 12, 11 - 13, 14 - 15, 16 - 17}));
    EXPECT_EQ(tF_by_vec(values({1, 2, 3, 4}), 4, "VIA"),
              values({1, 2, -1, -2, 3, -3, 4, -4, 0, 0}));
    // The order of the letters does not matter: vertex differences still come first, and the
    // unselected inside block takes no room in the result.
    EXPECT_EQ(F_by_vec(v, 4, "AV"), values({10 - 12, 11 - 13, 16 - 17}));
    EXPECT_EQ(tF_by_vec(values({1, 2, 3}), 4, "AV"), values({1, 2, -1, -2, 0, 0, 3, -3, 0, 0}));
    EXPECT_EQ(F_by_vec(v, 4, "A"), values({16 - 17}));
}

TEST(DifferenceOperator, MatrixMeaning) {
    // Each difference compares an entry with its image under the group swap.
    const int p = 4, n = 8;
    Eigen::MatrixXd m(n, n);
    // Each cell on or above the diagonal gets its own value, mirrored below it: m(2, 5) = m(5, 2)
    // = 205.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) m(i, j) = m(j, i) = 100 * i + j;
    const Eigen::VectorXd d = F_by_vec(quenmora::mat2vec(m), n, "VIA");
    // k runs on through all three loops because the blocks lie back to back: 4 vertex, 6 inside
    // and 6 across differences, 16 in all.
    int k = 0;
    for (int t = 0; t < p; ++t, ++k) EXPECT_EQ(d[k], m(t, t) - m(p + t, p + t));
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r, ++k) EXPECT_EQ(d[k], m(r, c) - m(p + r, p + c));
    // The swap sends (r, p+c) to (p+r, c), which symmetry lets us read as (c, p+r). For r = 0, c =
    // 1 this is 5 - 104 = -99.
    for (int c = 1; c < p; ++c)
        for (int r = 0; r < c; ++r, ++k) EXPECT_EQ(d[k], m(r, p + c) - m(c, p + r));
    EXPECT_EQ(k, d.size());
}

TEST(DifferenceOperator, TypeStringsSelectByUppercaseLetterOnly) {
    const int n = 10;
    const Eigen::VectorXd v = random_vector(n * (n + 1) / 2, 1u);
    const Eigen::VectorXd d = random_vector(n * (n + 1) / 2, 2u);
    // Every string in a group must act like the group's first. Repeated letters count once, and
    // "NA" selects across simply because it contains an A.
    const std::vector<std::vector<std::string>> same = {
        {"VIA", "AIV", "IAV", "VVIIAA", "xVyIzA!"}, {"VA", "AV", "vVaA"},
        {"", "via", "xyz", "v i a"}, {"NA", "A"}};
    for (const auto& group : same)
        for (const auto& type : group) {
            EXPECT_EQ(F_by_vec(v, n, type), F_by_vec(v, n, group[0])) << type;
            EXPECT_EQ(tF_by_vec(d, n, type), tF_by_vec(d, n, group[0])) << type;
        }
    EXPECT_EQ(F_by_vec(v, n, "").size(), 0);
    EXPECT_EQ(tF_by_vec(d, n, ""), Eigen::VectorXd::Zero(55));
}

TEST(DifferenceOperator, DifferenceLengths) {
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        // n = 0, 1, 2, 3, 4, 5, 6, 10
        {"VIA", {0, 0, 1, 1, 4, 4, 9, 25}},
        {"V", {0, 0, 1, 1, 2, 2, 3, 5}},
        {"I", {0, 0, 0, 0, 1, 1, 3, 10}},
        {"IA", {0, 0, 0, 0, 2, 2, 6, 20}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}}};
    const std::vector<int> dims = {0, 1, 2, 3, 4, 5, 6, 10};
    for (const auto& [type, lengths] : cases)
        for (std::size_t i = 0; i < dims.size(); ++i) {
            const int n = dims[i];
            const Eigen::VectorXd v = random_vector(n * (n + 1) / 2, 3u);
            EXPECT_EQ(F_by_vec(v, n, type).size(), lengths[i]) << type << " n=" << n;
            EXPECT_EQ(tF_by_vec(Eigen::VectorXd::Ones(lengths[i]), n, type).size(),
                      n * (n + 1) / 2);
        }
    // With p = 1 and q = 0 only the two vertices and one across diagonal entry exist.
    EXPECT_EQ(tF_by_vec(values({2.5}), 2, "VIA"), values({2.5, -2.5, 0}));
    EXPECT_EQ(tF_by_vec(Eigen::VectorXd(0), 1, "VIA"), values({0}));
}

TEST(DifferenceOperator, FTransposeIsTwiceIdentityAndAdjoint) {
    for (int n : {2, 3, 4, 5, 6, 9, 12, 20}) {
        for (const std::string type : {"V", "I", "A", "VI", "IA", "VA", "VIA"}) {
            const int n_diff = quenmora::n_diff_of(n, quenmora::parse_type(type));
            const int length = n * (n + 1) / 2;
            const Eigen::VectorXd d = random_vector(n_diff, 7u + n);
            // No position belongs to two differences, so each one comes back as d - (-d), which is
            // 2d without rounding.
            EXPECT_EQ(F_by_vec(tF_by_vec(d, n, type), n, type), 2.0 * d) << type << n;
            const Eigen::VectorXd v = random_vector(length, 11u + n);
            const Eigen::VectorXd Fv = F_by_vec(v, n, type);
            const Eigen::VectorXd tFd = tF_by_vec(d, n, type);
            // The two dot products round differently, so this check needs a tolerance scaled to
            // the vectors.
            EXPECT_NEAR(Fv.dot(d), v.dot(tFd), 1e-12 * (1.0 + v.norm() * d.norm()));
            // F^T leaves the across diagonal and everything past 2p + 4q at zero.
            const int p = n / 2, q = p * (p - 1) / 2;
            for (int i = 2 * p + 4 * q; i < length; ++i) EXPECT_EQ(tFd[i], 0.0);
        }
    }
}

TEST(DifferenceOperator, NegationGivesSignedZero) {
    // -0.0 == 0.0 holds, so only signbit can tell a true negation from 0.0 - d, which would give
    // +0.0.
    const Eigen::VectorXd out = tF_by_vec(values({0.0}), 2, "V");
    EXPECT_FALSE(std::signbit(out[0]));
    EXPECT_TRUE(std::signbit(out[1]));
}

TEST(DifferenceOperator, LongerDifferenceVectorIsReadOnlyUpToNDiff) {
    // Here the operator has 2 + 1 + 1 = 4 differences, so the last six values must have no effect.
    const Eigen::VectorXd d = random_vector(10, 5u);
    EXPECT_EQ(tF_by_vec(d, 4, "VIA"), tF_by_vec(Eigen::VectorXd(d.head(4)), 4, "VIA"));
}

}  // namespace
