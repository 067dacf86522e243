// .Call wrapper of the rank-correlation core: Kendall's tau-b of every pair
// of columns of a numeric matrix.
#include <Rcpp.h>

#include <cmath>

#include "entry/arguments.h"
#include "entry/routines.h"
#include "rank/kendall.h"

namespace {

Rcpp::NumericMatrix kendall_of(const Rcpp::NumericMatrix& data) {
    quenmora::entry::check_storage(data, "data");
    const int n = data.nrow();
    const int m = data.ncol();
    if (n < 2) Rcpp::stop("`data` must have at least 2 rows.");
    for (R_xlen_t i = 0; i < data.size(); ++i)
        if (!std::isfinite(data[i])) Rcpp::stop("`data` must hold finite values only.");
    Rcpp::NumericMatrix out(m, m);
    quenmora::kendall_matrix(data.begin(), n, m, out.begin());
    return out;
}

}  // namespace

extern "C" SEXP _quenmora_kendall(SEXP dataSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    const Rcpp::NumericMatrix data(dataSEXP);
    result = kendall_of(data);
    return result;
    END_RCPP
}
