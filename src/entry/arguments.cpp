/*
 * Turns R arguments into checked sizes and settings, and raises an R error naming the argument
 * when one does not fit. ProblemArguments converts the values, then problem_shape derives the
 * sizes in order: the dimension from S, the difference count from the type, and from both the
 * length to read of each weight vector. The remaining checks are independent and keep no state.
 * Size products are formed in 64 bits, so an oversized input is reported instead of wrapping.
 */
#include "entry/arguments.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quenmora {
namespace entry {

namespace {
constexpr std::int64_t int_max = std::numeric_limits<int>::max();

// NA_INTEGER is the smallest int, so without this case it would print as a large negative number.
std::string dimension_text(int d) { return d == NA_INTEGER ? "NA" : std::to_string(d); }

// An optional TRUE/FALSE setting, `absent` when not given.
bool newton_flag(const Rcpp::List& settings, const char* name, bool absent) {
    if (!settings.containsElementNamed(name)) return absent;
    SEXP value = settings[name];
    // The type and length tests come first because LOGICAL() may only be read on a logical vector
    // that has an element.
    if (!Rf_isLogical(value) || Rf_xlength(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL)
        Rcpp::stop("`%s` must be TRUE or FALSE.", name);
    return LOGICAL(value)[0] != 0;
}
}

void check_storage(const Rcpp::NumericMatrix& m, const char* name) {
    // R never makes such a matrix, but unserialize() restores any dim
    // attribute as it was written.
    if (m.nrow() < 0 || m.ncol() < 0)
        Rcpp::stop("`%s` must have non-negative dimensions, not %s x %s.", name,
                   dimension_text(m.nrow()).c_str(), dimension_text(m.ncol()).c_str());
    // A 65536 x 65536 dim would wrap to 0 in 32 bits and so match an empty vector.
    const std::int64_t cells = static_cast<std::int64_t>(m.nrow()) * m.ncol();
    if (cells != static_cast<std::int64_t>(Rf_xlength(m)))
        Rcpp::stop("`%s` has dimensions %i x %i but holds %lld values.", name, m.nrow(),
                   m.ncol(), static_cast<long long>(Rf_xlength(m)));
}

void check_covers_square(const Rcpp::NumericMatrix& m, const char* name) {
    check_storage(m, name);
    if (m.ncol() < m.nrow())
        Rcpp::stop("`%s` must have at least as many columns as rows, not %i x %i.", name,
                   m.nrow(), m.ncol());
}

void check_paired_rows(const Rcpp::NumericMatrix& m, const char* name) {
    const std::int64_t n = m.nrow();
    if (n % 2 != 0)
        Rcpp::stop("`%s` must have an even number of rows (2p for p pairs), not %i.", name,
                   m.nrow());
    // The largest even n that passes is 65534, giving 2147385345 entries; 65536 would give
    // 2147516416, above int_max.
    if (n * (n + 1) / 2 > int_max)
        Rcpp::stop("`%s` has too many rows (%i): its paired vector would exceed %lld entries.",
                   name, m.nrow(), static_cast<long long>(int_max));
}

void check_half_rows(const Rcpp::NumericMatrix& m, const char* name) {
    const std::int64_t a = m.nrow();
    // The bound is on a(a - 1), twice the half vector's length: a = 46341 gives 2147441940 and
    // passes, 46342 gives 2147534622 and fails.
    if (a * (a - 1) > int_max)
        Rcpp::stop("`%s` has too many rows (%i): its half vector would exceed %lld entries.",
                   name, m.nrow(), static_cast<long long>(int_max / 2));
}

void check_square(const Rcpp::NumericMatrix& m, int n, const char* name) {
    check_storage(m, name);
    if (m.nrow() != n || m.ncol() != n)
        Rcpp::stop("`%s` must be %i x %i, not %i x %i.", name, n, n, m.nrow(), m.ncol());
}

int paired_dimension(const Rcpp::NumericMatrix& S) {
    check_storage(S, "S");
    const int n = S.nrow();
    // 46340 is the largest n whose square fits in an int (2147395600); n(n + 1) = 2147441940 still
    // fits too.
    if (S.ncol() != n || n % 2 != 0 || n > 46340)
        Rcpp::stop("`S` must be a square matrix of even dimension, not %i x %i.", n, S.ncol());
    return n;
}

int weight_length(R_xlen_t length, R_xlen_t needed, const char* name) {
    // With needed = 10, length 1 returns 1, length 12 returns 10 with the surplus ignored, and
    // length 7 is an error.
    if (length != 1 && length < needed)
        Rcpp::stop("`%s` must have length 1 or at least %lld, not %lld.", name,
                   static_cast<long long>(needed), static_cast<long long>(length));
    return length == 1 ? 1 : static_cast<int>(needed);
}

ProblemShape problem_shape(const Rcpp::NumericMatrix& S, const std::string& type,
                           const Rcpp::NumericVector& lambda1,
                           const Rcpp::NumericVector& lambda2) {
    const int n = paired_dimension(S);
    const TypeFlags flags = parse_type(type);
    const int n_diff = n_diff_of(n, flags);
    // The cast comes before the product, so the multiplication is done in R_xlen_t.
    const R_xlen_t paired_length = static_cast<R_xlen_t>(n) * (n + 1) / 2;
    return {n, flags, n_diff, weight_length(Rf_xlength(lambda1), paired_length, "lambda1"),
            weight_length(Rf_xlength(lambda2), n_diff, "lambda2")};
}

void poll_interrupt() { Rcpp::checkUserInterrupt(); }

void check_non_negative(const Rcpp::NumericVector& w, R_xlen_t length, const char* name) {
    // Written as a negated comparison so that NaN, which fails every ordering, is refused too. The
    // caller must ensure that w holds at least `length` values.
    for (R_xlen_t i = 0; i < length; ++i)
        if (!(w[i] >= 0.0) || !std::isfinite(w[i]))
            Rcpp::stop("`%s` must hold non-negative finite values.", name);
}

NewtonLimits newton_limits(const Rcpp::List& settings) {
    const int max_iter = setting<int>(settings, "max_iter");
    const double tolerance = setting<double>(settings, "tolerance");
    if (max_iter == NA_INTEGER || max_iter < 0)
        Rcpp::stop("`max_iter` must be a non-negative count.");
    // Refuses NaN as well as negative values; zero and infinity pass.
    if (!(tolerance >= 0.0))
        Rcpp::stop("`tolerance` must be a non-negative number.");
    return {max_iter, tolerance};
}

int newton_threads(const Rcpp::List& settings) {
    if (!settings.containsElementNamed("threads")) return 1;
    // Read as double so that 2.5 reaches the whole-number test instead of being truncated to 2.
    // The range test below also stops NaN before the cast to int.
    const double threads = Rcpp::as<double>(settings["threads"]);
    if (!(threads >= 1.0) || threads > int_max || threads != std::floor(threads))
        Rcpp::stop("`threads` must be a whole number >= 1.");
    return static_cast<int>(threads);
}

bool newton_wide_kernels(const Rcpp::List& settings) {
    return newton_flag(settings, "wide_kernels", true);
}

bool newton_single_direction(const Rcpp::List& settings) {
    return newton_flag(settings, "single_direction", true);
}

// Members are initialised in their declared order, so shape, declared last, sees S, type and both
// weight vectors already converted.
ProblemArguments::ProblemArguments(SEXP S_, SEXP lambda1_, SEXP lambda2_, SEXP type_,
                                   SEXP settings_)
    : S(S_),
      lambda1(lambda1_),
      lambda2(lambda2_),
      type(Rcpp::as<std::string>(type_)),
      settings(settings_),
      shape(problem_shape(S, type, lambda1, lambda2)) {}

}  // namespace entry
}  // namespace quenmora
