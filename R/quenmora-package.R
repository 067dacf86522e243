#' @keywords internal
#' @useDynLib quenmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
