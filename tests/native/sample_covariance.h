// Sample covariance of `samples` draws of n independent standard normals,
// from a seeded generator: the covariance matrices of the native tests.
#ifndef QUENMORA_TESTS_SAMPLE_COVARIANCE_H
#define QUENMORA_TESTS_SAMPLE_COVARIANCE_H

#include <random>

#include <Eigen/Dense>

inline Eigen::MatrixXd sample_covariance(int n, int samples, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd Y(samples, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < samples; ++i) Y(i, j) = normal(gen);
    Eigen::MatrixXd centred = Y.rowwise() - Y.colwise().mean();
    return centred.transpose() * centred / (samples - 1.0);
}

#endif
