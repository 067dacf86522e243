# The paired structure of 2p x 2p matrices, seen from R.

# The paired vector of a 2p x 2p matrix (its distinct entries, each lined up
# with its partner), computed by the package's routine.
paired_vector <- function(m) .Call(`_quenmora_mat2vec`, m)

# Number of differences that `type` restricts for p pairs.
count_differences <- function(p, type) {
  q <- p * (p - 1) / 2
  present <- type_letters(type)
  as.integer(present[1] * p + present[2] * q + present[3] * q)
}

# Whether the letters "V", "I" and "A" are in a type string (the first
# string of `type`; none for NA). The type seen last, and whether the last
# type checked by check_type() was valid, are remembered: the fits of a
# path, a selection or a bootstrap pass the same type again and again.
type_letters <- function(type) {
  if (is.null(type_memory$letters) || !identical(type, type_memory$type)) {
    letters <- strsplit(type, "", fixed = TRUE)[[1]]
    type_memory$letters <- c(any(letters == "V", na.rm = TRUE), any(letters == "I", na.rm = TRUE),
                             any(letters == "A", na.rm = TRUE))
    type_memory$type <- type
  }
  type_memory$letters
}

type_memory <- new.env(parent = emptyenv())

# Every pair of partner entries, as matrix positions (1-based, upper triangle
# for the across pairs as well), with its class:
#   vertex  (k, k)         and (p + k, p + k)
#   inside  (r, c)         and (p + r, p + c),  r < c
#   across  (r, p + c)     and (c, p + r),      r < c
partner_pairs <- function(p) {
  remembered(paste("partner_pairs", p), build_partner_pairs(p))
}

build_partner_pairs <- function(p) {
  p <- as.integer(p)  # integer positions whatever the type of the stored p
  k <- seq_len(p)
  rc <- which(upper.tri(diag(p)), arr.ind = TRUE)
  r <- rc[, "row"]
  c <- rc[, "col"]
  data.frame(
    class = rep(c("vertex", "inside", "across"), c(p, length(r), length(r))),
    row1 = c(k, r, r), col1 = c(k, c, p + c),
    row2 = c(p + k, p + r, c), col2 = c(p + k, p + c, p + r),
    stringsAsFactors = FALSE
  )
}

# Class of each entry of a 2p x 2p matrix: "vertex", "inside" or "across".
entry_class <- function(p) {
  remembered(paste("entry_class", p), build_entry_class(p))
}

build_entry_class <- function(p) {
  group <- rep(1:2, each = p)
  cls <- ifelse(outer(group, group, "=="), "inside", "across")
  diag(cls) <- "vertex"
  cls
}

# The classes that the letters of a type string restrict.
fused_classes <- function(type) {
  c("vertex", "inside", "across")[type_letters(type)]
}

# The fusion weight of every pair of partner_pairs(p): its weight in
# `lambda2` (one value, or one per restricted pair in the difference order)
# for the classes `type` restricts, 0 for the others. Only pairs with a
# positive weight are fused; the entries of other pairs can be equal by
# coincidence (both diagonal entries 1 / lambda1, say).
pair_fusion_weights <- function(p, type, lambda2) {
  pairs <- partner_pairs(p)
  restricted <- pairs$class %in% fused_classes(type)
  weight <- numeric(nrow(pairs))
  weight[restricted] <- rep_len(lambda2, sum(restricted))
  weight
}

# Tables that depend only on p and the type (the partner pairs, the classes
# of the entries, the cells of the paired vector) are built once and reused
# by every fit of a path or of a selection: `value` is evaluated only when
# `key` is not remembered yet. R copies on modification, so a caller that
# changes its copy leaves the remembered one as it was. At most 16 tables are
# held: when that many are, all are dropped before the next is remembered.
pair_tables <- new.env(parent = emptyenv())

remembered <- function(key, value) {
  found <- pair_tables[[key]]
  if (!is.null(found)) return(found)
  keys <- ls(pair_tables)
  if (length(keys) >= 16) rm(list = keys, envir = pair_tables)
  assign(key, value, envir = pair_tables)
  value
}

# A data frame of the equally long vectors in `...` (named), as data.frame()
# would build it with stringsAsFactors = FALSE, without its checks: for the
# small tables every fit builds.
plain_data_frame <- function(...) {
  columns <- list(...)
  attr(columns, "row.names") <- .set_row_names(if (length(columns)) length(columns[[1]]) else 0L)
  class(columns) <- "data.frame"
  columns
}
