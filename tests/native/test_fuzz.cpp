// Seeded random driver for the vectorisation layer: random dimensions (odd
// ones included), random lengths and random type strings through mat2vec,
// mat2vec_of_sum, vec2mat, half_vec, F_by_vec and tF_by_vec. Every buffer is
// a std::vector of exactly the documented size, so that a sanitizer build
// (make sanitize) catches any access outside it; the checks are properties
// the layout guarantees: exact round trips, F F^T = 2 I, <F v, d> =
// <v, F^T d>, and F v = 0 for a matrix that the group swap leaves unchanged.
//
// QUENMORA_FUZZ_INPUTS sets the number of inputs per test (default 3000).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vectorisation/difference_operator.h"
#include "vectorisation/paired_vector.h"

namespace {

int fuzz_inputs() {
    const char* text = std::getenv("QUENMORA_FUZZ_INPUTS");
    const int count = text ? std::atoi(text) : 0;
    return count > 0 ? count : 3000;
}

// The paired vector of the leading even x even square of the n x n matrix m.
std::vector<double> paired_of_leading_square(const std::vector<double>& m, int n, int even) {
    std::vector<double> square(static_cast<std::size_t>(even) * even);
    for (int c = 0; c < even; ++c)
        for (int r = 0; r < even; ++r) square[c * even + r] = m[c * n + r];
    std::vector<double> paired(static_cast<std::size_t>(even) * (even + 1) / 2);
    quenmora::mat2vec(square.data(), even, paired.data());
    return paired;
}

class Fuzz : public ::testing::Test {
  protected:
    std::mt19937 gen{20261216u};

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }

    std::vector<double> random_values(std::size_t length) {
        std::normal_distribution<double> normal;
        std::vector<double> v(length);
        for (double& x : v) x = normal(gen);
        return v;
    }

    // Mostly even dimensions up to 40, sometimes odd ones.
    int random_dimension() {
        const int n = uniform(0, 40);
        return uniform(0, 4) == 0 ? n : n - n % 2;
    }

    std::vector<double> random_symmetric(int n) {
        std::vector<double> m = random_values(static_cast<std::size_t>(n) * n);
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < c; ++r) m[c * n + r] = m[r * n + c];
        return m;
    }

    // Up to six characters, drawn from letters that count and letters that do not.
    std::string random_type() {
        static const std::string alphabet = "VIAviaxZ ";
        std::string type;
        for (int k = uniform(0, 6); k > 0; --k)
            type += alphabet[static_cast<std::size_t>(uniform(0, static_cast<int>(alphabet.size()) - 1))];
        return type;
    }

    void report(const char* what, int inputs) {
        RecordProperty("inputs", inputs);
        std::cout << "[   FUZZ   ] " << what << ": " << inputs << " random inputs\n";
    }
};

TEST_F(Fuzz, Mat2vecAndVec2matAreInverseOnEvenDimensions) {
    const int inputs = fuzz_inputs();
    for (int i = 0; i < inputs; ++i) {
        const int n = random_dimension() / 2 * 2;
        const std::size_t length = static_cast<std::size_t>(n) * (n + 1) / 2;
        const std::vector<double> m = random_symmetric(n);
        std::vector<double> v(length);
        quenmora::mat2vec(m.data(), n, v.data());
        std::vector<double> back(static_cast<std::size_t>(n) * n);
        quenmora::vec2mat(v.data(), static_cast<int>(length), back.data());
        ASSERT_EQ(back, m) << "n = " << n;

        // The paired vector of a sum, formed cell by cell.
        const std::vector<double> u = random_values(static_cast<std::size_t>(n) * n);
        std::vector<double> sum(static_cast<std::size_t>(n) * n);
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] = m[k] + u[k];
        std::vector<double> v_sum(length), v_of_sum(length);
        quenmora::mat2vec(sum.data(), n, v_sum.data());
        quenmora::mat2vec_of_sum(m.data(), u.data(), n, v_of_sum.data());
        ASSERT_EQ(v_of_sum, v_sum) << "n = " << n;
    }
    report("mat2vec / vec2mat / mat2vec_of_sum", inputs);
}

TEST_F(Fuzz, Vec2matOfAnyLengthFillsItsSquare) {
    const int inputs = fuzz_inputs();
    for (int i = 0; i < inputs; ++i) {
        const int length = uniform(0, 900);
        const std::vector<double> v = random_values(static_cast<std::size_t>(length));
        const int n = quenmora::vec2mat_dim(length);
        ASSERT_LE(static_cast<std::int64_t>(n) * (n + 1) / 2, length);
        ASSERT_GT(static_cast<std::int64_t>(n + 1) * (n + 2) / 2, length);
        std::vector<double> out(static_cast<std::size_t>(n) * n,
                                std::numeric_limits<double>::quiet_NaN());
        quenmora::vec2mat(v.data(), length, out.data());

        // Every cell is written and the result is symmetric; its leading
        // even square 2p x 2p holds the leading paired vector. (What an odd
        // n puts in the last row and column is left open here.)
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) {
                ASSERT_FALSE(std::isnan(out[c * n + r])) << "length = " << length;
                ASSERT_EQ(out[c * n + r], out[r * n + c]) << "length = " << length;
            }
        const std::vector<double> leading = paired_of_leading_square(out, n, n / 2 * 2);
        ASSERT_EQ(leading, std::vector<double>(v.begin(), v.begin() + leading.size()))
            << "length = " << length;
    }
    report("vec2mat of any length", inputs);
}

TEST_F(Fuzz, Mat2vecOfOddDimensionsStaysInsideItsLayout) {
    const int inputs = fuzz_inputs();
    for (int i = 0; i < inputs; ++i) {
        const int n = 2 * uniform(0, 20) + 1;
        const int p = n / 2;
        const std::size_t written = static_cast<std::size_t>(3 * p + 2 * p * (p - 1));
        const std::vector<double> m = random_symmetric(n);
        std::vector<double> v(written);
        quenmora::mat2vec(m.data(), n, v.data());
        // The same as for the leading even square.
        ASSERT_EQ(v, paired_of_leading_square(m, n, n - 1)) << "n = " << n;
    }
    report("mat2vec of odd dimensions", inputs);
}

TEST_F(Fuzz, HalfVecListsTheUpperTriangleColumnByColumn) {
    const int inputs = fuzz_inputs();
    for (int i = 0; i < inputs; ++i) {
        const int a = uniform(0, 50);
        const std::vector<double> m = random_values(static_cast<std::size_t>(a) * a);
        std::vector<double> out(static_cast<std::size_t>(a) * (a > 0 ? a - 1 : 0) / 2);
        quenmora::half_vec(m.data(), a, out.data());
        std::size_t t = 0;
        for (int c = 0; c < a; ++c)
            for (int r = 0; r < c; ++r) ASSERT_EQ(out[t++], m[c * a + r]) << "a = " << a;
        ASSERT_EQ(t, out.size());
    }
    report("half_vec", inputs);
}

TEST_F(Fuzz, DifferenceOperatorSatisfiesItsIdentities) {
    const int inputs = fuzz_inputs();
    for (int i = 0; i < inputs; ++i) {
        const int n = random_dimension() / 2 * 2;
        const int p = n / 2;
        const std::string type = random_type();
        const quenmora::TypeFlags flags = quenmora::parse_type(type);
        const int n_diff = quenmora::n_diff_of(n, flags);
        const std::size_t length = static_cast<std::size_t>(n) * (n + 1) / 2;
        SCOPED_TRACE("n = " + std::to_string(n) + ", type = \"" + type + "\"");

        // F F^T = 2 I, exactly: no paired position is in two rows of F.
        const std::vector<double> d = random_values(static_cast<std::size_t>(n_diff));
        std::vector<double> w(length, std::numeric_limits<double>::quiet_NaN());
        quenmora::tF_by_vec(d.data(), n, flags, w.data());
        for (double x : w) ASSERT_FALSE(std::isnan(x)) << "F^T left a position unwritten";
        std::vector<double> ffd(static_cast<std::size_t>(n_diff));
        quenmora::F_by_vec(w.data(), n, flags, ffd.data());
        for (int j = 0; j < n_diff; ++j) ASSERT_EQ(ffd[j], 2.0 * d[j]);

        // Adjoint: <F v, d> = <v, F^T d>.
        const std::vector<double> v = random_values(length);
        std::vector<double> fv(static_cast<std::size_t>(n_diff));
        quenmora::F_by_vec(v.data(), n, flags, fv.data());
        double left = 0.0, right = 0.0, size = 0.0;
        for (int j = 0; j < n_diff; ++j) left += fv[j] * d[j], size += std::abs(fv[j] * d[j]);
        for (std::size_t k = 0; k < length; ++k) right += v[k] * w[k], size += std::abs(v[k] * w[k]);
        ASSERT_NEAR(left, right, 1e-13 * (1.0 + size));

        // A matrix that the group swap leaves unchanged has no differences:
        // entry (i, j) equal to entry (swap i, swap j).
        // (M = (A + P A P) / 2 for the swap permutation P: exactly invariant.)
        const std::vector<double> a = random_symmetric(n);
        auto swap = [p](int k) { return k < p ? k + p : k - p; };
        std::vector<double> m(a.size());
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r)
                m[c * n + r] = (a[c * n + r] + a[swap(c) * n + swap(r)]) / 2;
        std::vector<double> vm(length);
        quenmora::mat2vec(m.data(), n, vm.data());
        quenmora::F_by_vec(vm.data(), n, flags, fv.data());
        for (int j = 0; j < n_diff; ++j) ASSERT_EQ(fv[j], 0.0);
    }
    report("F_by_vec / tF_by_vec", inputs);
}

}  // namespace
