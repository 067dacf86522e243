// The units of the proximal Newton solver: every distinct entry in exactly
// one unit, the units in the order of their first cells, and each unit's
// weights those of its cells, read off the paired vector and the difference
// operator.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "estimation/newton/newton_units.h"
#include "vectorisation/difference_operator.h"
#include "vectorisation/paired_vector.h"

namespace {

using quenmora::NewtonUnit;

TEST(NewtonUnits, EveryEntryOnceInRowOrderWithItsWeights) {
    for (const std::string type : {"", "V", "I", "A", "IA", "VIA"}) {
        for (int p : {1, 2, 5}) {
            SCOPED_TRACE("type \"" + type + "\", p = " + std::to_string(p));
            const int n = 2 * p;
            const quenmora::TypeFlags flags = quenmora::parse_type(type);
            // lasso weight of cell (i, j), i <= j: a code of the cell
            Eigen::MatrixXd code(n, n);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i <= j; ++i) code(i, j) = code(j, i) = 1 + i + n * j;
            const Eigen::VectorXd lambda1 = quenmora::mat2vec(code);
            // fusion weight d + 1 of difference d, every third one 0 (its
            // pair is then two lone entries)
            const int n_diff = quenmora::n_diff_of(n, flags);
            Eigen::VectorXd lambda2(std::max(1, n_diff));
            lambda2.setZero();
            for (int d = 0; d < n_diff; ++d) lambda2(d) = d % 3 == 2 ? 0.0 : d + 1.0;
            // F^T lambda2 as a matrix: +l at the first cell of each
            // restricted pair, -l at its second
            const Eigen::MatrixXd signed_weight =
                n_diff > 0 ? quenmora::vec2mat(quenmora::tF_by_vec(lambda2, n, type))
                           : Eigen::MatrixXd::Zero(n, n);

            Eigen::MatrixXi seen = Eigen::MatrixXi::Zero(n, n);
            std::pair<int, int> last{-1, -1};
            quenmora::for_each_unit(
                n, {lambda1.data(), static_cast<int>(lambda1.size())},
                {lambda2.data(), static_cast<int>(lambda2.size())}, flags,
                [&](const NewtonUnit& u) {
                    ASSERT_LE(u.a_row, u.a_col);
                    const std::pair<int, int> cell{u.a_row, u.a_col};
                    EXPECT_LT(last, cell);
                    last = cell;
                    ++seen(u.a_row, u.a_col);
                    EXPECT_EQ(u.wa, code(u.a_row, u.a_col));
                    if (u.lone()) {
                        EXPECT_EQ(u.l, 0.0);
                        EXPECT_EQ(signed_weight(u.a_row, u.a_col), 0.0);
                        return;
                    }
                    ASSERT_LE(u.b_row, u.b_col);
                    ++seen(u.b_row, u.b_col);
                    EXPECT_EQ(u.wb, code(u.b_row, u.b_col));
                    EXPECT_GT(u.l, 0.0);
                    EXPECT_EQ(signed_weight(u.a_row, u.a_col), u.l);
                    EXPECT_EQ(signed_weight(u.b_row, u.b_col), -u.l);
                });
            for (int j = 0; j < n; ++j)
                for (int i = 0; i <= j; ++i) EXPECT_EQ(seen(i, j), 1) << i << ", " << j;
        }
    }
}

}  // namespace
