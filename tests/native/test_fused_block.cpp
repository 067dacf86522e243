// The exact minimiser of a restricted pair's block, against a brute-force
// grid search, with the minima on the kinks returned exactly on them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "estimation/newton/fused_block.h"

namespace {

using quenmora::FusedBlock;
using quenmora::fused_block_minimise;
using quenmora::fused_block_objective;

enum class Kink { none, origin, x_zero, y_zero, fused };

struct Case {
    const char* name;
    FusedBlock block;
    Kink kink;  // where the minimum lies
};

// The grid minimiser over [-range, range]^2 in steps of range / half.
void grid_minimise(const FusedBlock& b, double range, int half, double& gx, double& gy,
                   double& value) {
    value = std::numeric_limits<double>::infinity();
    const double h = range / half;
    for (int i = -half; i <= half; ++i)
        for (int j = -half; j <= half; ++j) {
            const double v = fused_block_objective(b, i * h, j * h);
            if (v < value) {
                value = v;
                gx = i * h;
                gy = j * h;
            }
        }
}

TEST(FusedBlock, MatchesBruteForceAndLandsExactlyOnKinks) {
    const Case cases[] = {
        {"origin", {2.0, 0.5, 1.0, 0.1, -0.1, 1.0, 1.0, 0.5}, Kink::origin},
        {"fused, unequal weights", {2.0, 0.3, 1.5, -1.0, -0.8, 0.1, 0.3, 5.0}, Kink::fused},
        {"fused, negative coupling", {1.0, -0.4, 3.0, 2.0, 1.0, 0.2, 0.7, 4.0}, Kink::fused},
        {"x held at zero", {1.0, 0.2, 1.0, 0.3, -2.0, 1.0, 0.1, 0.05}, Kink::x_zero},
        {"y held at zero", {1.5, -0.2, 2.0, 1.7, 0.05, 0.0, 0.9, 0.2}, Kink::y_zero},
        {"both positive, apart", {1.0, 0.1, 2.0, -3.0, -1.0, 0.2, 0.1, 0.3}, Kink::none},
        {"opposite signs", {2.0, 0.5, 1.0, -2.0, 1.5, 0.3, 0.2, 0.1}, Kink::none},
        {"both negative, unpenalised x", {1.0, 0.5, 1.0, 2.0, 3.0, 0.0, 0.1, 0.05}, Kink::none},
        {"fused, unpenalised x", {1.0, 0.5, 1.0, 2.0, 3.0, 0.0, 0.5, 0.4}, Kink::fused},
        {"no fusion", {1.0, 0.0, 1.0, -1.0, 1.0, 0.5, 0.5, 0.0}, Kink::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double x, y;
        fused_block_minimise(c.block, x, y);
        const double range = 4.0;
        const int half = 800;
        double gx = 0, gy = 0, grid_value;
        grid_minimise(c.block, range, half, gx, gy, grid_value);
        ASSERT_LT(std::fabs(gx), range);  // the minimum lies inside the grid
        ASSERT_LT(std::fabs(gy), range);
        const double value = fused_block_objective(c.block, x, y);
        EXPECT_LE(value, grid_value + 1e-14);
        // the objective grows at least quadratically away from the minimiser,
        // so the grid's best point is within a few steps of it
        EXPECT_NEAR(x, gx, 3 * range / half);
        EXPECT_NEAR(y, gy, 3 * range / half);
        switch (c.kink) {
            case Kink::origin: EXPECT_TRUE(x == 0.0 && y == 0.0); break;
            case Kink::x_zero: EXPECT_TRUE(x == 0.0 && y != 0.0); break;
            case Kink::y_zero: EXPECT_TRUE(y == 0.0 && x != 0.0); break;
            case Kink::fused: EXPECT_TRUE(x == y && x != 0.0); break;
            case Kink::none: EXPECT_TRUE(x != 0.0 && y != 0.0 && x != y); break;
        }
    }
}

// Reaching a kink from the limit: on a sequence of problems whose minimum
// approaches x = y from one side and then sits on it, the result is exactly
// fused from the point the subgradient condition allows it.
TEST(FusedBlock, FusesExactlyWhereTheConditionAllows) {
    // With A = B = 1, H = 0 and no lasso, the block is the proximal step of
    // l |x - y| at (-p, -q): fused iff |p - q| <= 2 l.
    for (double l : {0.1, 0.24, 0.25, 0.26, 1.0}) {
        const FusedBlock b{1.0, 0.0, 1.0, -1.0, -0.5, 0.0, 0.0, l};
        double x, y;
        fused_block_minimise(b, x, y);
        if (l >= 0.25) {
            EXPECT_EQ(x, y) << l;
            EXPECT_DOUBLE_EQ(x, 0.75) << l;
        } else {
            EXPECT_DOUBLE_EQ(x, 1.0 - l) << l;
            EXPECT_DOUBLE_EQ(y, 0.5 + l) << l;
        }
    }
}

}  // namespace
