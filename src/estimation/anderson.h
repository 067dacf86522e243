// Safeguarded Anderson acceleration (type II) of a fixed-point iteration
// x <- g(x) on vectors of a fixed size.
//
// Each step takes the image g(x) of the current iterate x and replaces it by
// the extrapolation g(x) - dG gamma, where gamma minimises
// ||f - dF gamma|| over the last `memory` differences of the residuals
// f = g(x) - x (dF) and of the images (dG). The safeguard: when the residual
// norm grows from one step to the next (which a plain step of an averaged
// operator never does), the memory is cleared and the plain image is kept.
// All storage is allocated by resize(); step() and clear() allocate nothing.
#ifndef QUENMORA_ESTIMATION_ANDERSON_H
#define QUENMORA_ESTIMATION_ANDERSON_H

#include <Eigen/Dense>

namespace quenmora {

class AndersonAccelerator {
public:
    static constexpr int max_memory = 10;

    // Sizes the storage for vectors of `size` values and `memory` (clamped
    // to 0..max_memory) differences, and clears the history.
    void resize(Eigen::Index size, int memory);

    // Forgets every difference and the previous residual (for instance when
    // the iteration map itself changes).
    void clear();

    // g holds g(x) for the iterate x; it is overwritten with the next
    // iterate. Returns true when the step was extrapolated.
    bool step(double* g, const double* x);

    int memory() const { return memory_; }

private:
    Eigen::Index size_ = 0;
    int memory_ = 0;
    int count_ = 0;
    int head_ = 0;
    bool have_previous_ = false;
    double previous_norm_ = 0.0;
    Eigen::MatrixXd dF_, dG_;
    Eigen::VectorXd f_, f_previous_, g_previous_;
    double gram_[max_memory * max_memory];
    double rhs_[max_memory];
};

}  // namespace quenmora

#endif
