#include "estimation/admm/anderson.h"

#include <algorithm>
#include <cmath>

namespace quenmora {

namespace {

// Solves the symmetric positive definite system G y = r (m x m, row-major in
// G, lower triangle used) in place by Cholesky; returns false when a pivot is
// not positive or the solution is not finite.
bool cholesky_solve(double* G, double* r, int m) {
    for (int j = 0; j < m; ++j) {
        double d = G[j * m + j];
        for (int k = 0; k < j; ++k) d -= G[j * m + k] * G[j * m + k];
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        G[j * m + j] = d;
        for (int i = j + 1; i < m; ++i) {
            double s = G[i * m + j];
            for (int k = 0; k < j; ++k) s -= G[i * m + k] * G[j * m + k];
            G[i * m + j] = s / d;
        }
    }
    for (int i = 0; i < m; ++i) {
        double s = r[i];
        for (int k = 0; k < i; ++k) s -= G[i * m + k] * r[k];
        r[i] = s / G[i * m + i];
    }
    for (int i = m - 1; i >= 0; --i) {
        double s = r[i];
        for (int k = i + 1; k < m; ++k) s -= G[k * m + i] * r[k];
        r[i] = s / G[i * m + i];
        if (!std::isfinite(r[i])) return false;
    }
    return true;
}

}  // namespace

void AndersonAccelerator::resize(Eigen::Index size, int memory) {
    size_ = size;
    memory_ = std::clamp(memory, 0, max_memory);
    dF_.resize(size, memory_);
    dG_.resize(size, memory_);
    const Eigen::Index vectors = memory_ > 0 ? size : 0;
    f_.resize(vectors);
    f_previous_.resize(vectors);
    g_previous_.resize(vectors);
    rejections_ = 0;
    clear();
}

void AndersonAccelerator::clear() {
    count_ = 0;
    head_ = 0;
    have_previous_ = false;
    extrapolated_ = false;
}

AndersonStep AndersonAccelerator::step(double* g_data, const double* x_data) {
    if (memory_ == 0 || rejections_ >= max_rejections) return AndersonStep::plain;
    Eigen::Map<Eigen::VectorXd> g(g_data, size_);
    const Eigen::Map<const Eigen::VectorXd> x(x_data, size_);

    f_ = g - x;
    const double norm = f_.norm();
    if (extrapolated_ && !(norm <= previous_norm_)) {
        // The extrapolated point is worse than the one it came from: go back
        // to that point's plain image (still in g_previous_) and start a
        // fresh history from there.
        g = g_previous_;
        ++rejections_;
        clear();
        return AndersonStep::rejected;
    }
    if (!std::isfinite(norm)) {
        clear();
        return AndersonStep::plain;
    }
    const bool grew = have_previous_ && norm > previous_norm_;
    if (have_previous_) {
        dF_.col(head_) = f_ - f_previous_;
        dG_.col(head_) = g - g_previous_;
        head_ = (head_ + 1) % memory_;
        count_ = std::min(count_ + 1, memory_);
    }
    f_previous_ = f_;
    g_previous_ = g;
    have_previous_ = true;
    previous_norm_ = norm;
    extrapolated_ = false;
    if (grew) {
        // Keep this point as the start of a fresh history.
        count_ = 0;
        head_ = 0;
        return AndersonStep::plain;
    }
    if (count_ == 0) return AndersonStep::plain;

    const int m = count_;
    double largest = 0.0;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j <= i; ++j) gram_[i * m + j] = dF_.col(i).dot(dF_.col(j));
        rhs_[i] = dF_.col(i).dot(f_);
        largest = std::max(largest, gram_[i * m + i]);
    }
    if (!(largest > 0.0)) return AndersonStep::plain;
    // A small ridge keeps nearly dependent differences solvable.
    for (int i = 0; i < m; ++i) gram_[i * m + i] += 1e-10 * largest;
    if (!cholesky_solve(gram_, rhs_, m)) return AndersonStep::plain;
    for (int i = 0; i < m; ++i) g.noalias() -= rhs_[i] * dG_.col(i);
    if (!g.allFinite()) {
        g = g_previous_;
        clear();
        return AndersonStep::plain;
    }
    extrapolated_ = true;
    return AndersonStep::extrapolated;
}

}  // namespace quenmora
