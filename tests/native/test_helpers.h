// Fixtures shared by the native tests.
#ifndef QUENMORA_TESTS_NATIVE_TEST_HELPERS_H
#define QUENMORA_TESTS_NATIVE_TEST_HELPERS_H

#include <random>

#include <Eigen/Dense>

namespace quenmora_test {

// A symmetric n x n matrix of standard normal draws.
inline Eigen::MatrixXd random_symmetric(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd m(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) m(i, j) = m(j, i) = normal(gen);
    return m;
}

// `length` weights drawn uniformly from [lo, hi) by a seeded generator.
inline Eigen::VectorXd random_weights(int length, double lo, double hi, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unif(lo, hi);
    Eigen::VectorXd w(length);
    for (int i = 0; i < length; ++i) w(i) = unif(gen);
    return w;
}

}  // namespace quenmora_test

#endif
