// Soft-thresholding, the proximal step of tau |.|: t - tau above tau,
// t + tau below -tau, and 0 between.
#ifndef QUENMORA_ESTIMATION_SOFT_THRESHOLD_H
#define QUENMORA_ESTIMATION_SOFT_THRESHOLD_H

namespace quenmora {

inline double soft(double t, double tau) {
    if (t > tau) return t - tau;
    if (t < -tau) return t + tau;
    return 0.0;
}

}  // namespace quenmora

#endif
