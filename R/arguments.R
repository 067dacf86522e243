# Argument checks for the user-facing functions. Each failure is an error of
# class "quenmora_error_argument" whose message names the argument, says what
# was expected and what was given, and whose call is the user's call.

abort_argument <- function(arg, expected, given, call) {
  message <- sprintf("`%s` must be %s, not %s.", arg, expected, given)
  condition <- structure(
    class = c("quenmora_error_argument", "error", "condition"),
    list(message = message, call = call, argument = arg)
  )
  stop(condition)
}

# A short description of a value, for error messages.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.environment(x)) return("an environment")
  if (isS4(x)) return(sprintf("an S4 object of class <%s>", class(x)[1]))
  if (is.data.frame(x)) return(sprintf("a data frame with %d columns", ncol(x)))
  if (is.factor(x)) return("a factor")
  if (is.matrix(x)) return(sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x)))
  if (is.list(x)) return(sprintf("a list of length %d", length(x)))
  if (length(x) == 1 && is.atomic(x)) {
    if (is.character(x)) return(sprintf("the string \"%s\"", x))
    if (is.numeric(x) || is.logical(x)) return(sprintf("`%s`", format(x)))
    return(sprintf("a %s value", typeof(x)))
  }
  if (is.atomic(x)) return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  sprintf("an object of type %s", typeof(x))
}

is_plain_number <- function(x) {
  (is.double(x) || is.integer(x)) && !is.object(x)
}

check_flag <- function(x, arg, call) {
  if (!is.logical(x) || length(x) != 1 || is.na(x))
    abort_argument(arg, "`TRUE` or `FALSE`", describe(x), call)
  x
}

check_positive <- function(x, arg, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x <= 0)
    abort_argument(arg, "a positive finite number", describe(x), call)
  as.double(x)
}

check_non_negative <- function(x, arg, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x < 0)
    abort_argument(arg, "a non-negative finite number", describe(x), call)
  as.double(x)
}

check_count <- function(x, arg, call) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x < 1 ||
      x != floor(x) || x > .Machine$integer.max)
    abort_argument(arg, "a whole number between 1 and 2147483647", describe(x), call)
  as.integer(x)
}

check_type <- function(type, call) {
  if (!is.character(type) || length(type) != 1 || is.na(type) ||
      !grepl("^[VIA]*$", type))
    abort_argument("type", "a string made only of the letters \"V\", \"I\" and \"A\"",
                   describe(type), call)
  type
}

# R never makes a matrix whose dim attribute disagrees with its length, but
# unserialize() restores attributes as they were written.
check_matrix_shape <- function(x, arg, call) {
  d <- dim(x)
  if (anyNA(d) || any(d < 0) || length(x) != prod(d))
    abort_argument(arg, "a matrix whose dimensions match its length",
                   sprintf("a %s matrix holding %d values", paste(d, collapse = " x "),
                           length(x)), call)
}

check_covariance <- function(S, call) {
  if (!is.matrix(S) || !(is.double(S) || is.integer(S)))
    abort_argument("S", "a numeric matrix", describe(S), call)
  check_matrix_shape(S, "S", call)
  n <- nrow(S)
  if (ncol(S) != n || n == 0 || n %% 2 != 0)
    abort_argument("S", "a square matrix of even dimension 2p", describe(S), call)
  if (!all(is.finite(S)))
    abort_argument("S", "a matrix of finite values",
                   sprintf("a matrix with %d missing or infinite entries", sum(!is.finite(S))),
                   call)
  if (!isSymmetric(unname(S + 0)))
    abort_argument("S", "a symmetric matrix", "an asymmetric matrix", call)
  storage.mode(S) <- "double"
  S
}

# The sample covariance of the rows of `data`, with divisor N.
covariance_of_data <- function(data, call) {
  if (is.data.frame(data)) {
    numeric_columns <- vapply(data, function(column) is.numeric(column) && !is.object(column),
                              logical(1))
    if (!all(numeric_columns))
      abort_argument("data", "a numeric matrix or a data frame of numeric columns",
                     sprintf("a data frame with non-numeric column `%s`",
                             names(data)[!numeric_columns][1]), call)
    data <- as.matrix(data)
  }
  if (!is.matrix(data) || !(is.double(data) || is.integer(data)))
    abort_argument("data", "a numeric matrix or a data frame of numeric columns",
                   describe(data), call)
  check_matrix_shape(data, "data", call)
  if (ncol(data) == 0 || ncol(data) %% 2 != 0)
    abort_argument("data", "a matrix with an even number 2p of columns",
                   describe(data), call)
  if (nrow(data) < 2)
    abort_argument("data", "a matrix with at least 2 rows (observations)",
                   describe(data), call)
  if (!all(is.finite(data)))
    abort_argument("data", "free of missing and infinite values",
                   sprintf("a matrix with %d such entries", sum(!is.finite(data))), call)
  centred <- sweep(data, 2, colMeans(data))
  S <- crossprod(centred) / nrow(data)
  S <- (S + t(S)) / 2
  dimnames(S) <- list(colnames(data), colnames(data))
  S
}

# lambda1 as the routine reads it: a scalar or a full paired vector.
check_lambda1 <- function(lambda1, p, call) {
  n <- 2 * p
  length_paired <- p * (2 * p + 1)
  expected <- sprintf(paste("a non-negative finite number, a vector of length %d (one weight",
                            "per distinct entry) or a symmetric %d x %d matrix"),
                      length_paired, n, n)
  if (!is_plain_number(lambda1) && !(is.matrix(lambda1) && is.numeric(lambda1)))
    abort_argument("lambda1", expected, describe(lambda1), call)
  if (is.matrix(lambda1)) {
    check_matrix_shape(lambda1, "lambda1", call)
    if (nrow(lambda1) != n || ncol(lambda1) != n)
      abort_argument("lambda1", expected, describe(lambda1), call)
    if (!isSymmetric(unname(lambda1 + 0)))
      abort_argument("lambda1", expected, "an asymmetric matrix", call)
    lambda1 <- paired_vector(lambda1 + 0)
  } else if (length(lambda1) != 1 && length(lambda1) != length_paired) {
    abort_argument("lambda1", expected, describe(lambda1), call)
  }
  check_weight_values(lambda1, "lambda1", call)
  as.double(lambda1)
}

check_lambda2 <- function(lambda2, n_diff, call) {
  expected <- sprintf("a non-negative finite number or a vector of length %d (`n_diff`)",
                      n_diff)
  if (!is_plain_number(lambda2) || is.matrix(lambda2) ||
      (length(lambda2) != 1 && length(lambda2) != n_diff))
    abort_argument("lambda2", expected, describe(lambda2), call)
  check_weight_values(lambda2, "lambda2", call)
  as.double(lambda2)
}

check_weight_values <- function(weights, arg, call) {
  bad <- !is.finite(weights) | weights < 0
  if (any(bad)) {
    given <- if (length(weights) == 1) describe(weights) else
      sprintf("weights with %d negative, missing or infinite values", sum(bad))
    abort_argument(arg, "non-negative and finite", given, call)
  }
}
