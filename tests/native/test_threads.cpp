// The Cholesky kernels on two threads: the factor and the inverse agree
// with the one-thread ones up to rounding, at sizes where every level of
// the blocked products is cut between the threads. In a build without
// OpenMP both solvers run on one thread and the test still checks them.
#include <gtest/gtest.h>

#if defined(_OPENMP) && !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "estimation/newton/cholesky.h"
#include "estimation/threads.h"
#include "test_helpers.h"

namespace {

// Eigen's own products stay on one thread, as in the package.
class SingleThreadedEigen : public ::testing::Environment {
public:
    void SetUp() override { quenmora::single_threaded_eigen(); }
};

const ::testing::Environment* const single_threaded =
    ::testing::AddGlobalTestEnvironment(new SingleThreadedEigen);

Eigen::MatrixXd positive_definite(int n, unsigned seed) {
    const Eigen::MatrixXd m = quenmora_test::random_symmetric(n, seed);
    return m * m / n + 0.1 * Eigen::MatrixXd::Identity(n, n);
}

double largest(const Eigen::MatrixXd& m) { return m.cwiseAbs().maxCoeff(); }

}  // namespace

TEST(Threads, UsableThreadsStayWithinTheRequest) {
    EXPECT_EQ(quenmora::usable_threads(1), 1);
    EXPECT_GE(quenmora::usable_threads(2), 1);
    EXPECT_LE(quenmora::usable_threads(2), 2);
}

TEST(Threads, FactorAndInverseAgreeWithOneAndTwoThreads) {
    quenmora::EigenCholeskySolver one(1), two(2);
    for (int n : {300, 517}) {
        SCOPED_TRACE(n);
        const Eigen::MatrixXd A = positive_definite(n, 11u + n);
        Eigen::MatrixXd a1 = A, a2 = A;
        ASSERT_TRUE(one.factor(a1.data(), n));
        ASSERT_TRUE(two.factor(a2.data(), n));
        const Eigen::MatrixXd L1 = a1.triangularView<Eigen::Lower>();
        const Eigen::MatrixXd L2 = a2.triangularView<Eigen::Lower>();
        // the two-thread factor is A's factor, and the one-thread one's
        EXPECT_LT(largest(L2 * L2.transpose() - A), 1e-13 * n * largest(A));
        EXPECT_LT(largest(L2 - L1), 1e-12 * largest(L1));

        one.invert(a1.data(), n);
        two.invert(a2.data(), n);
        const Eigen::MatrixXd W1 = a1.selfadjointView<Eigen::Lower>();
        const Eigen::MatrixXd W2 = a2.selfadjointView<Eigen::Lower>();
        EXPECT_LT(largest(W2 * A - Eigen::MatrixXd::Identity(n, n)), 1e-11 * n);
        EXPECT_LT(largest(W2 - W1), 1e-10 * largest(W1));
    }
    // a matrix that is not positive definite is refused on two threads too
    Eigen::MatrixXd indefinite = positive_definite(300, 5u);
    indefinite(250, 250) = -1.0;
    EXPECT_FALSE(two.factor(indefinite.data(), 300));
}

#if defined(_OPENMP) && !defined(_WIN32)
// A forked child of a process whose kernels have started threads must not
// start a team of its own: the runtime would wait for the parent's threads.
TEST(Threads, AForkedChildOfAThreadedProcessRunsOnOneThread) {
    if (quenmora::usable_threads(2) < 2) GTEST_SKIP() << "OpenMP's thread limit is 1";
    quenmora::EigenCholeskySolver two(2);
    Eigen::MatrixXd A = positive_definite(300, 9u);
    ASSERT_TRUE(two.factor(A.data(), 300));  // starts the threads
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(quenmora::usable_threads(2) == 1 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // the parent keeps its threads
    EXPECT_EQ(quenmora::usable_threads(2), 2);
}
#endif
