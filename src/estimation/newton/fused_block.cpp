#include "estimation/newton/fused_block.h"

#include <cmath>

#include "estimation/soft_threshold.h"

namespace quenmora {

namespace {

double sign_of(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

// The size of the terms that make up the objective at (x, y): the scale of
// its rounding error, used to keep a kink candidate on a near tie.
double term_scale(const FusedBlock& b, double x, double y) {
    return 0.5 * (b.A * x * x + std::fabs(2.0 * b.H * x * y) + b.B * y * y) +
           std::fabs(b.p * x) + std::fabs(b.q * y) + b.wa * std::fabs(x) +
           b.wb * std::fabs(y) + b.l * std::fabs(x - y);
}

struct Best {
    double x = 0.0, y = 0.0, value = 0.0;
    double scale = 0.0;  // term_scale() at (x, y), kept with it

    void offer(const FusedBlock& block, double cx, double cy) {
        if (!std::isfinite(cx) || !std::isfinite(cy)) return;
        const double v = fused_block_objective(block, cx, cy);
        const double candidate_scale = term_scale(block, cx, cy);
        const double slack = 1e-13 * (candidate_scale + scale);
        if (v < value - slack) {
            x = cx;
            y = cy;
            value = v;
            scale = candidate_scale;
        }
    }
};

}  // namespace

double fused_block_objective(const FusedBlock& b, double x, double y) {
    return 0.5 * (b.A * x * x + 2.0 * b.H * x * y + b.B * y * y) + b.p * x + b.q * y +
           b.wa * std::fabs(x) + b.wb * std::fabs(y) + b.l * std::fabs(x - y);
}

void fused_block_minimise(const FusedBlock& b, double& x, double& y) {
    Best best;  // the origin, objective 0
    // The kink lines: y alone on x = 0, x alone on y = 0, t = x = y.
    if (b.B > 0.0) best.offer(b, 0.0, -soft(b.q, b.wb + b.l) / b.B);
    if (b.A > 0.0) best.offer(b, -soft(b.p, b.wa + b.l) / b.A, 0.0);
    const double fused_curvature = b.A + 2.0 * b.H + b.B;
    if (fused_curvature > 0.0) {
        const double t = -soft(b.p + b.q, b.wa + b.wb) / fused_curvature;
        best.offer(b, t, t);
    }
    // The six open sectors, by the signs of x, y and x - y.
    const double det = b.A * b.B - b.H * b.H;
    if (det > 0.0) {
        static const double sectors[6][3] = {{1, 1, 1},  {1, 1, -1}, {-1, -1, 1},
                                             {-1, -1, -1}, {1, -1, 1}, {-1, 1, -1}};
        const double inverse_det = 1.0 / det;  // one division for the six
        for (const auto& s : sectors) {
            const double P = b.p + b.wa * s[0] + b.l * s[2];
            const double Q = b.q + b.wb * s[1] - b.l * s[2];
            const double cx = (b.H * Q - b.B * P) * inverse_det;
            const double cy = (b.H * P - b.A * Q) * inverse_det;
            if (sign_of(cx) == s[0] && sign_of(cy) == s[1] && sign_of(cx - cy) == s[2])
                best.offer(b, cx, cy);
        }
    }
    x = best.x;
    y = best.y;
}

}  // namespace quenmora
