// Shape checks on converted arguments. Each failure is an R error whose
// message names the argument and says what was expected.
#ifndef QUENMORA_ENTRY_ARGUMENTS_H
#define QUENMORA_ENTRY_ARGUMENTS_H

#include <Rcpp.h>

namespace quenmora {
namespace entry {

// Non-negative dimensions, and the storage really holds nrow x ncol values.
void check_storage(const Rcpp::NumericMatrix& m, const char* name);

// At least as many columns as rows (only the leading square is read).
void check_covers_square(const Rcpp::NumericMatrix& m, const char* name);

// An even row count whose paired vector length fits in 32 bits.
void check_paired_rows(const Rcpp::NumericMatrix& m, const char* name);

// A row count a with a(a - 1) within 32 bits.
void check_half_rows(const Rcpp::NumericMatrix& m, const char* name);

}  // namespace entry
}  // namespace quenmora

#endif
