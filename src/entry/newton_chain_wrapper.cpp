// .Call wrapper of the chain of Newton fits along a lambda1 path.
//
//   _quenmora_newton_chain(S, lambda1, lambda2, type, settings, scales, start)
//
// Point k of the chain is the problem with lasso weights scales[k] * lambda1
// (lambda1 a scalar or a paired vector) and fusion weights lambda2, solved
// in the order of `scales`, each point started from the one before and the
// first from `start` (NULL, or an n x n matrix, used when positive
// definite). settings: a named list with max_iter and tolerance (and
// optionally threads, wide_kernels and single_direction, as for
// `_quenmora_newton`), screen (whether each point is split into the blocks
// of the exact screening) and optionally max_degree (a count; the chain
// stops after the first point at which a variable has at least that many
// neighbours; 0 or absent: no limit).
// Returns a list with
//   X           the estimates of the K' points solved (K' = K unless the
//               degree limit stopped the chain), one n x n matrix each, with
//               the dimnames of S;
//   membership  an n x K integer matrix: the block of each variable at each
//               point (from 1, numbered by their smallest member; columns
//               after K' unused);
//   n_blocks    the number of blocks of each point (likewise);
//   blocks      one element per block run, point after point: `point` (from
//               1), `size`, `n_iter`, `violation`, `objective`, `converged`,
//               `stalled`, `start_used`.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "entry/arguments.h"
#include "entry/routines.h"
#include "estimation/newton/newton_chain.h"

namespace {

using quenmora::entry::poll_interrupt;
using quenmora::entry::setting;

Rcpp::List block_table(const std::vector<quenmora::ChainBlock>& blocks, int count) {
    Rcpp::IntegerVector point(count), size(count), n_iter(count);
    Rcpp::NumericVector violation(count), objective(count);
    Rcpp::LogicalVector converged(count), stalled(count), start_used(count);
    for (int b = 0; b < count; ++b) {
        const quenmora::ChainBlock& run = blocks[b];
        point[b] = run.point + 1;
        size[b] = run.size;
        n_iter[b] = run.figures.n_iter;
        violation[b] = run.figures.violation;
        objective[b] = run.figures.objective;
        converged[b] = run.figures.converged;
        stalled[b] = run.figures.stalled;
        start_used[b] = run.figures.start_used;
    }
    return Rcpp::List::create(
        Rcpp::Named("point") = point, Rcpp::Named("size") = size,
        Rcpp::Named("n_iter") = n_iter, Rcpp::Named("violation") = violation,
        Rcpp::Named("objective") = objective, Rcpp::Named("converged") = converged,
        Rcpp::Named("stalled") = stalled, Rcpp::Named("start_used") = start_used);
}

}  // namespace

extern "C" SEXP _quenmora_newton_chain(SEXP SSEXP, SEXP lambda1SEXP, SEXP lambda2SEXP,
                                       SEXP typeSEXP, SEXP settingsSEXP, SEXP scalesSEXP,
                                       SEXP startSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const quenmora::entry::ProblemArguments arguments(SSEXP, lambda1SEXP, lambda2SEXP, typeSEXP,
                                                      settingsSEXP);
    const auto& [S, lambda1, lambda2, type, list, shape] = arguments;
    const Rcpp::NumericVector scales(scalesSEXP);

    const auto [n, flags, n_diff, lambda1_length, lambda2_length] = shape;
    quenmora::entry::check_non_negative(lambda1, lambda1_length, "lambda1");
    quenmora::entry::check_non_negative(lambda2, lambda2_length, "lambda2");
    quenmora::entry::check_non_negative(scales, Rf_xlength(scales), "scales");
    const auto [max_iter, tolerance] = quenmora::entry::newton_limits(list);
    const bool screen = setting<bool>(list, "screen");
    int max_degree = 0;
    if (list.containsElementNamed("max_degree")) {
        max_degree = Rcpp::as<int>(list["max_degree"]);
        if (max_degree < 0)  // NA is the smallest int
            Rcpp::stop("`settings$max_degree` must be a non-negative count.");
    }
    const R_xlen_t n_points = Rf_xlength(scales);
    // the membership matrix and the count of block runs are indexed in int
    if (static_cast<std::int64_t>(n_points) * std::max(1, n) >
        std::numeric_limits<int>::max())
        Rcpp::stop("`scales` is too long for a chain of %i x %i problems.", n, n);

    // The start is only read: the first point's blocks copy from it.
    const bool warm = !Rf_isNull(startSEXP);
    Rcpp::NumericMatrix start;
    if (warm) {
        start = Rcpp::NumericMatrix(startSEXP);
        quenmora::entry::check_square(start, n, "start");
    }

    // Each point's estimate is a matrix of its own, left unfilled: the chain
    // writes every point it reaches, and a point it does not reach (after the
    // degree limit) costs no memory that is ever touched.
    Rcpp::List X(n_points);
    std::vector<double*> X_storage(n_points);
    for (R_xlen_t k = 0; k < n_points; ++k) {
        X[k] = Rf_allocMatrix(REALSXP, n, n);
        X_storage[k] = REAL(VECTOR_ELT(X, k));
    }
    std::vector<double> W(static_cast<std::size_t>(n) * n);
    Rcpp::IntegerMatrix membership(n, static_cast<int>(n_points));
    Rcpp::IntegerVector n_blocks(n_points);
    std::vector<quenmora::ChainBlock> blocks(
        static_cast<std::size_t>(n_points) * std::max(1, n / 2));

    quenmora::NewtonSettings settings{max_iter, tolerance, flags};
    settings.threads = quenmora::entry::newton_threads(list);
    settings.wide_kernels = quenmora::entry::newton_wide_kernels(list);
    settings.single_direction = quenmora::entry::newton_single_direction(list);
    const quenmora::ChainProblem problem{S.begin(),
                                         n,
                                         {lambda1.begin(), lambda1_length},
                                         {lambda2.begin(), lambda2_length},
                                         scales.begin(),
                                         static_cast<int>(n_points),
                                         screen,
                                         max_degree};
    const quenmora::ChainOutput out{X_storage.data(), W.data(), membership.begin(),
                                    n_blocks.begin(), blocks.data()};
    const quenmora::ChainCount count = quenmora::newton_chain(
        problem, settings, warm ? start.begin() : nullptr, out, nullptr, &poll_interrupt);
    for (int& m : membership) ++m;

    Rcpp::List solved(count.points);
    SEXP names = Rf_getAttrib(SSEXP, R_DimNamesSymbol);
    for (int k = 0; k < count.points; ++k) {
        solved[k] = X[k];
        if (!Rf_isNull(names)) Rf_setAttrib(VECTOR_ELT(solved, k), R_DimNamesSymbol, names);
    }
    result = Rcpp::List::create(Rcpp::Named("X") = solved,
                                Rcpp::Named("membership") = membership,
                                Rcpp::Named("n_blocks") = n_blocks,
                                Rcpp::Named("blocks") = block_table(blocks, count.runs));
    return result;
    END_RCPP
}
