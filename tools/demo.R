# Demonstration on simulated paired data: `make demo`.
#
# What a user does: fit a regularisation path over lambda1 and lambda2,
# select one model from it (by the extended BIC, and by stability), read the
# selected fit, and, here where the truth is known, compare its graph and
# its fused pairs with the model the data were drawn from.
library(quenmora)

section <- function(title) cat(sprintf("\n== %s ==\n\n", title))

section("1. Simulated paired data")
set.seed(2026)
p <- 20
n <- 2 * p
N <- 200
# The true concentration matrix: a chain inside each group with the same
# weights in both groups (fused inside pairs), one edge of the second group
# only, an edge between every pair of partners, one symmetric across pair
# (fused) and equal diagonals except the last (fused vertex pairs).
truth <- diag(n)
set <- function(X, i, j, value) {
  X[i, j] <- X[j, i] <- value
  X
}
for (k in 1:(p - 1)) truth <- set(set(truth, k, k + 1, 0.35), p + k, p + k + 1, 0.35)
truth <- set(truth, p + 1, p + 5, 0.3)
for (k in 1:p) truth <- set(truth, k, p + k, 0.25)
truth <- set(set(truth, 2, p + 6, -0.2), 6, p + 2, -0.2)
truth[n, n] <- 1.4
names <- c(sprintf("L%02d", 1:p), sprintf("R%02d", 1:p))
dimnames(truth) <- list(names, names)
Y <- matrix(rnorm(N * n), N) %*% chol(solve(truth))
colnames(Y) <- names

# The restricted pairs of type "VIA" (vertex, inside, across), each as the
# positions of its two cells.
restricted <- rbind(
  data.frame(class = "vertex", row1 = 1:p, col1 = 1:p, row2 = p + 1:p, col2 = p + 1:p),
  do.call(rbind, lapply(1:(p - 1), function(i) {
    j <- (i + 1):p
    rbind(data.frame(class = "inside", row1 = i, col1 = j, row2 = p + i, col2 = p + j),
          data.frame(class = "across", row1 = i, col1 = p + j, row2 = j, col2 = p + i))
  })))
first <- truth[cbind(restricted$row1, restricted$col1)]
second <- truth[cbind(restricted$row2, restricted$col2)]
restricted$fused_truth <- first != 0 & first == second
upper <- upper.tri(truth)
true_edges <- truth != 0 & upper
cat(sprintf("%d pairs of variables (%s with %s, ...), N = %d observations\n", p,
            names[1], names[p + 1], N))
cat(sprintf("true graph: %d edges (%d inside the groups, %d across); %d fused pairs (%s)\n",
            sum(true_edges), sum(true_edges[1:p, 1:p] | true_edges[p + 1:p, p + 1:p]),
            sum(true_edges[1:p, p + 1:p]), sum(restricted$fused_truth),
            paste(sprintf("%d %s", tapply(restricted$fused_truth, restricted$class, sum)[
              c("vertex", "inside", "across")], c("vertex", "inside", "across")),
              collapse = ", ")))

section("2. Regularisation path (10 lambda1 x 4 lambda2)")
elapsed <- system.time(path <- quenmora_path(data = Y))[["elapsed"]]
print(path)
cat(sprintf("(%d fits in %.1f s)\n", nrow(path$grid), elapsed))

section("3. Selection by the extended BIC")
ebic <- ebic_select(path)
print(ebic)
fit_ebic <- select_fit(ebic)
cat("\nThe selected fit:\n\n")
print(summary(fit_ebic))

section("4. Selection by stability (StARS, 10 subsamples)")
elapsed <- system.time(stars <- stars_select(path, n_subsamples = 10, seed = 1))[["elapsed"]]
print(stars)
cat(sprintf("(%.1f s)\n", elapsed))
fit_stars <- select_fit(stars)
cat("\nThe selected fit:\n\n")
print(summary(fit_stars))

section("5. The selected graphs against the truth")
# Edges: the entries off the diagonal that are not zero. Fused pairs: the
# restricted pairs whose two entries are equal and not zero.
compare <- function(fit) {
  found <- adjacency(fit) & upper
  fused <- fused_pairs(fit)
  key <- function(d) paste(d$row1, d$col1)
  fused_fit <- key(restricted) %in% key(fused)
  data.frame(
    lambda1 = signif(fit$penalty$lambda1, 3), lambda2 = signif(fit$penalty$lambda2, 3),
    true_edges = sprintf("%d of %d", sum(found & true_edges), sum(true_edges)),
    false_edges = sum(found & !true_edges),
    true_fused = sprintf("%d of %d", sum(fused_fit & restricted$fused_truth),
                         sum(restricted$fused_truth)),
    false_fused = sum(fused_fit & !restricted$fused_truth))
}
table <- rbind(compare(fit_ebic), compare(fit_stars))
rownames(table) <- c("extended BIC", "StARS")
print(table)
cat(paste0(
  "\ntrue_edges: edges of the truth the fit has; false_edges: edges the truth does not have.\n",
  "true_fused: fused pairs of the truth that the fit fuses; false_fused: pairs the fit fuses\n",
  "that are not equal (or are zero) in the truth.\n"))
