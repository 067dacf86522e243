// Safeguarded Anderson acceleration (type II) of a fixed-point iteration
// x <- g(x) on vectors of a fixed size.
//
// Each step takes the image g(x) of the current iterate x and replaces it by
// the extrapolation g(x) - dG gamma, where gamma minimises
// ||f - dF gamma|| over the last `memory` differences of the residuals
// f = g(x) - x (dF) and of the images (dG). Safeguards:
//   - an extrapolated point whose residual is larger than the residual of
//     the point it was extrapolated from is rejected: the iteration goes on
//     from that earlier point's plain image, with a fresh history; after
//     max_rejections rejections the accelerator stops extrapolating (until
//     resize());
//   - when the residual grows over a plain step (which a plain step of an
//     averaged operator never does), the history is cleared.
// All storage is allocated by resize(); step() and clear() allocate nothing.
#ifndef QUENMORA_ESTIMATION_ADMM_ANDERSON_H
#define QUENMORA_ESTIMATION_ADMM_ANDERSON_H

#include <Eigen/Dense>

namespace quenmora {

// What step() did with the image it was given.
enum class AndersonStep {
    plain,         // kept it
    extrapolated,  // replaced it by the extrapolation
    rejected       // replaced it by the plain image of the previous point,
                   // since the given one came from a worse extrapolated point
};

class AndersonAccelerator {
public:
    static constexpr int max_memory = 10;
    static constexpr int max_rejections = 10;

    // Sizes the storage for vectors of `size` values and `memory` (clamped
    // to 0..max_memory) differences, and clears the history.
    void resize(Eigen::Index size, int memory);

    // Forgets every difference and the previous residual (for instance when
    // the iteration map itself changes); the count of rejections stays.
    void clear();

    // g holds g(x) for the iterate x; it is overwritten with the next
    // iterate.
    AndersonStep step(double* g, const double* x);

    int rejections() const { return rejections_; }

    int memory() const { return memory_; }

private:
    Eigen::Index size_ = 0;
    int memory_ = 0;
    int count_ = 0;
    int head_ = 0;
    int rejections_ = 0;
    bool have_previous_ = false;
    bool extrapolated_ = false;
    double previous_norm_ = 0.0;
    Eigen::MatrixXd dF_, dG_;
    Eigen::VectorXd f_, f_previous_, g_previous_;
    double gram_[max_memory * max_memory];
    double rhs_[max_memory];
};

}  // namespace quenmora

#endif
