// Timing harness for the X-update's kernels, built by bench/kernels.R with
// R CMD SHLIB from the package's own sources, so that it times exactly the
// code the package runs. Not part of the package.
#include <R.h>
#include <Rinternals.h>

#include <chrono>
#include <ctime>
#include <string>

#include "entry/lapack_eigensolver.h"
#include "estimation/admm/eigensolver.h"
#include "estimation/admm/outer_admm.h"
#include "vectorisation/difference_operator.h"

namespace {

using quenmora::entry::LapackEigensolver;

std::unique_ptr<quenmora::SymmetricEigensolver> make_solver(const std::string& name, int n) {
    if (name == "package")
        return std::make_unique<LapackEigensolver>(quenmora::entry::preferred_solver(n));
    if (name == "eigen") return std::make_unique<quenmora::EigenSymmetricEigensolver>();
    const auto gram = LapackEigensolver::Gram::eigen;
    if (name == "dsyevr")
        return std::make_unique<LapackEigensolver>(LapackEigensolver::Method::relatively_robust,
                                                   gram);
    if (name == "dsyevd")
        return std::make_unique<LapackEigensolver>(LapackEigensolver::Method::divide_and_conquer,
                                                   gram);
    Rf_error("unknown solver %s", name.c_str());
}

// Elapsed time and CPU time of the calling thread, in seconds.
struct Stamp {
    double wall, cpu;
    static Stamp now() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        const double wall = std::chrono::duration<double>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        return {wall, ts.tv_sec + 1e-9 * ts.tv_nsec};
    }
};

struct Totals {
    double wall = 0.0, cpu = 0.0;
    void add(const Stamp& from) {
        const Stamp to = Stamp::now();
        wall += to.wall - from.wall;
        cpu += to.cpu - from.cpu;
    }
};

// The package's solver, with the time spent in each of its calls added up.
class TimedSolver : public quenmora::SymmetricEigensolver {
public:
    explicit TimedSolver(LapackEigensolver solver) : solver_(std::move(solver)) {}
    void prepare(int n) override { solver_.prepare(n); }
    double* decompose(double* D, int n, double* values) override {
        const Stamp start = Stamp::now();
        double* V = solver_.decompose(D, n, values);
        decompose_.add(start);
        return V;
    }
    void lower_gram(const double* W, int n, double* X) override {
        const Stamp start = Stamp::now();
        solver_.lower_gram(W, n, X);
        gram_.add(start);
    }
    Totals decompose_, gram_;

private:
    LapackEigensolver solver_;
};

}  // namespace

extern "C" {

// One estimation as the package runs it (rho 1, adaptation on, eps 1e-8,
// single weights) with its time split: c(n_iter, total, eigendecompositions,
// products) as elapsed seconds, then the same as CPU seconds of this thread.
SEXP bench_timed_run(SEXP S_sexp, SEXP lambda1_sexp, SEXP lambda2_sexp, SEXP type_sexp,
                     SEXP max_iter_sexp) {
    const int n = Rf_nrows(S_sexp);
    const quenmora::TypeFlags type = quenmora::parse_type(CHAR(STRING_ELT(type_sexp, 0)));
    const quenmora::OuterSettings settings{1.0,  1.0,  true, true,
                                           Rf_asInteger(max_iter_sexp), 1e-8, 1e-8, type,
                                           quenmora::n_diff_of(n, type)};
    const double lambda1 = Rf_asReal(lambda1_sexp), lambda2 = Rf_asReal(lambda2_sexp);
    SEXP X_sexp = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    TimedSolver solver(quenmora::entry::preferred_solver(n));
    const Stamp start = Stamp::now();
    Totals total;
    const quenmora::RunFigures figures = quenmora::admm_quenmora_internal(
        REAL(S_sexp), n, REAL(X_sexp), {&lambda1, 1}, {&lambda2, 1}, settings, nullptr, &solver);
    total.add(start);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 7));
    const double values[7] = {static_cast<double>(figures.n_iter), total.wall,
                              solver.decompose_.wall, solver.gram_.wall, total.cpu,
                              solver.decompose_.cpu, solver.gram_.cpu};
    std::copy(values, values + 7, REAL(out));
    UNPROTECT(2);
    return out;
}


// Whether the package would take R's BLAS for a tuned one.
SEXP bench_tuned_blas() { return Rf_ScalarLogical(quenmora::entry::tuned_blas()); }

// Eigendecomposition of the symmetric matrix D with the named solver
// ("package" is the one the estimation uses): list(values, vectors).
SEXP bench_decompose(SEXP D, SEXP solver_name) {
    const int n = Rf_nrows(D);
    auto solver = make_solver(CHAR(STRING_ELT(solver_name, 0)), n);
    solver->prepare(n);
    SEXP work = PROTECT(Rf_duplicate(D));
    SEXP values = PROTECT(Rf_allocVector(REALSXP, n));
    SEXP vectors = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    double* V = solver->decompose(REAL(work), n, REAL(values));
    if (!V) Rf_error("decomposition failed");
    std::copy(V, V + static_cast<std::size_t>(n) * n, REAL(vectors));
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, values);
    SET_VECTOR_ELT(result, 1, vectors);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("values"));
    SET_STRING_ELT(names, 1, Rf_mkChar("vectors"));
    Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(5);
    return result;
}

// A B^T by Eigen's general product: the former X-update, (V diag(d~)) V^T.
SEXP bench_gram_pair(SEXP A_sexp, SEXP B_sexp) {
    const int n = Rf_nrows(A_sexp);
    SEXP X_sexp = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    const Eigen::Map<const Eigen::MatrixXd> A(REAL(A_sexp), n, n), B(REAL(B_sexp), n, n);
    Eigen::Map<Eigen::MatrixXd>(REAL(X_sexp), n, n).noalias() = A * B.transpose();
    UNPROTECT(1);
    return X_sexp;
}

// W W^T by the named kernel: "rank_update" (Eigen's symmetric rank update
// of the lower triangle) or "dsyrk" (BLAS), the upper triangle filled by
// copying.
SEXP bench_gram(SEXP W_sexp, SEXP kernel_name) {
    const int n = Rf_nrows(W_sexp);
    const std::string kernel = CHAR(STRING_ELT(kernel_name, 0));
    SEXP X_sexp = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    Eigen::Map<Eigen::MatrixXd> X(REAL(X_sexp), n, n);
    LapackEigensolver solver(LapackEigensolver::Method::relatively_robust,
                             kernel == "dsyrk" ? LapackEigensolver::Gram::dsyrk
                                               : LapackEigensolver::Gram::eigen);
    solver.lower_gram(REAL(W_sexp), n, REAL(X_sexp));
    X.triangularView<Eigen::StrictlyUpper>() = X.transpose();
    UNPROTECT(1);
    return X_sexp;
}

}
