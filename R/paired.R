# The paired structure of 2p x 2p matrices, seen from R.

# The paired vector of a 2p x 2p matrix (its distinct entries, each lined up
# with its partner), computed by the package's routine.
paired_vector <- function(m) .Call(`_quenmora_mat2vec`, m)

# Number of differences that `type` restricts for p pairs.
count_differences <- function(p, type) {
  q <- p * (p - 1) / 2
  letters <- strsplit(type, "", fixed = TRUE)[[1]]
  as.integer(("V" %in% letters) * p + ("I" %in% letters) * q + ("A" %in% letters) * q)
}

# Every pair of partner entries, as matrix positions (1-based, upper triangle
# for the across pairs as well), with its class:
#   vertex  (k, k)         and (p + k, p + k)
#   inside  (r, c)         and (p + r, p + c),  r < c
#   across  (r, p + c)     and (c, p + r),      r < c
partner_pairs <- function(p) {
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
  group <- rep(1:2, each = p)
  cls <- ifelse(outer(group, group, "=="), "inside", "across")
  diag(cls) <- "vertex"
  cls
}

# The classes that the letters of a type string restrict.
fused_classes <- function(type) {
  present <- c("V", "I", "A") %in% strsplit(type, "", fixed = TRUE)[[1]]
  c("vertex", "inside", "across")[present]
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
