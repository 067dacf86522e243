# Polychoric input (`cor = "polychoric"`): the correlation matrix of latent
# Gaussian variables that the items show only as ordered categories, each
# category the interval between two thresholds. Binary items are the case
# of two categories (tetrachoric correlations). The correlations come from
# the lavaan package, which is suggested, not imported: thresholds from
# each item's marginal proportions, then each pair's correlation by maximum
# likelihood of its contingency table given the thresholds.

# The package that computes the polychoric correlations.
polychoric_package <- "lavaan"

# The most categories (distinct observed values) an item may have. Beyond
# this the item is close to continuous: its normal scores ("npn") or ranks
# lose almost nothing, and the polychoric likelihood only grows slower.
polychoric_max_categories <- 10L

package_available <- function(package) requireNamespace(package, quietly = TRUE)

# The checks of `data` for polychoric input: the package is installed, and
# every item has at most `polychoric_max_categories` categories. Items
# without variation are allowed (they keep a zero row and column, as with
# the other inputs).
check_polychoric_data <- function(data, cor, call,
                                  available = package_available(polychoric_package)) {
  if (cor != "polychoric") return(invisible())
  require_polychoric_package(call, available)
  categories <- apply(data, 2, function(column) length(unique(column[!is.na(column)])))
  many <- which(categories > polychoric_max_categories)
  if (length(many) == 0) return(invisible())
  k <- many[which.max(categories[many])]
  label <- if (is.null(colnames(data))) sprintf("column %d", k) else
    sprintf("column `%s`", colnames(data)[k])
  abort_argument("data", sprintf(paste(
    "made of items with at most %d categories with `cor = \"polychoric\"` (for",
    "continuous or many-category variables use `cor = \"npn\"`, `\"spearman\"` or",
    "`\"kendall\"`)"), polychoric_max_categories),
    sprintf("data whose %s has %d distinct values%s", label, categories[k],
            if (length(many) > 1) sprintf(" (%d columns have more than %d)", length(many),
                                          polychoric_max_categories) else ""), call)
}

require_polychoric_package <- function(call, available = package_available(polychoric_package)) {
  if (available) return(invisible())
  stop(structure(class = c("quenmora_error_missing_package", "error", "condition"), list(
    message = sprintf(paste0(
      "`cor = \"polychoric\"` needs the %s package, which computes the polychoric ",
      "correlations: install.packages(\"%s\"), or use `cor = \"npn\"`, `\"spearman\"` ",
      "or `\"kendall\"`."), polychoric_package, polychoric_package),
    call = call, argument = "cor")))
}

# The polychoric correlation matrix of the columns of `data` (missing values
# as `na_action` left them: with "pairwise" each pair uses the rows where
# both items are observed, and "nobs" is the smallest such number), with
# the attributes of input_covariance(): "nobs", "repaired" and, for the
# standard errors of edge_tests(), "latent_share" (see latent_share()).
# An item without variation has a zero row and column.
polychoric_covariance <- function(data) {
  # checked with the call's data already; this stops a worker without lavaan
  require_polychoric_package(NULL)
  n <- ncol(data)
  constant <- apply(data, 2, function(column) {
    observed <- column[!is.na(column)]
    length(observed) == 0 || all(observed == observed[1])
  })
  R <- diag(as.numeric(!constant), n)
  varying <- which(!constant)
  if (length(varying) >= 2)
    R[varying, varying] <- polychoric_matrix(data[, varying, drop = FALSE])
  repaired <- unit_diagonal_semidefinite(R)
  S <- repaired$R
  dimnames(S) <- list(colnames(data), colnames(data))
  observed <- !is.na(data)
  attr(S, "nobs") <- if (all(observed)) nrow(data) else as.integer(min(crossprod(observed)))
  attr(S, "repaired") <- repaired$repaired
  attr(S, "latent_share") <- latent_share(data)
  S
}

# The polychoric correlations of items that all vary, by lavaan::lavCor().
# Each item goes in as an ordered factor of its observed values, so codes
# need only be ordered (1, 2, 5 is three categories) and an unused code is
# no empty category. lavaan's warnings (a correlation near 1, say) name its
# own labels of the items, not the user's: the repair and the fit deal with
# what they warn of.
polychoric_matrix <- function(data) {
  items <- lapply(seq_len(ncol(data)), function(k) {
    column <- data[, k]
    values <- sort(unique(column[!is.na(column)]))
    factor(match(column, values), levels = seq_along(values), ordered = TRUE)
  })
  names(items) <- paste0("item", seq_len(ncol(data)))
  items <- as.data.frame(items)
  R <- suppressWarnings(lavaan::lavCor(
    items, ordered = names(items), missing = if (anyNA(data)) "pairwise" else "listwise",
    se = "none", output = "cor"))
  R <- matrix(as.numeric(R), ncol(data))
  (R + t(R)) / 2
}

# The share of a latent Gaussian variable's variance that the categories of
# its item carry: Var(E[Z | category]) = sum over categories c of
# (dnorm(t[c - 1]) - dnorm(t[c]))^2 / pi[c], pi the observed proportions
# and t the thresholds qnorm(cumsum(pi)). It is 2 / pi for a binary item
# split at the median and tends to 1 as the categories get finer. At
# independence the polychoric correlation of items i and j has asymptotic
# variance 1 / (N a_i a_j), against 1 / N for a Pearson correlation of the
# latent variables (the thresholds, estimated, do not add to it there). An
# item without variation gets 1.
latent_share <- function(data) {
  share <- apply(data, 2, function(column) {
    column <- column[!is.na(column)]
    counts <- tabulate(match(column, sort(unique(column))))
    if (length(counts) < 2) return(1)
    proportion <- counts / sum(counts)
    density <- stats::dnorm(c(-Inf, stats::qnorm(cumsum(proportion)[-length(counts)]), Inf))
    sum((density[-length(density)] - density[-1])^2 / proportion)
  })
  unname(share)
}
