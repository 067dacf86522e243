# Summarises callgrind_annotate outputs (inclusive instruction counts, as
# written by bench/profile.sh) into a Markdown table: eigensolver, product
# V diag(d~) V^T, inner ADMM, and the rest of the estimation.
args <- commandArgs(trailingOnly = TRUE)
label <- args[1]
files <- list.files(args[2], pattern = "^annotated\\.", full.names = TRUE)

# callgrind lists a function once per source file that contributed inlined
# code to it; the largest inclusive count is the function's own. Sums that
# over the patterns, which name functions that never call one another.
count_of <- function(lines, patterns) {
  sum(vapply(patterns, function(pattern) {
    hits <- grep(pattern, lines, value = TRUE)
    if (!length(hits)) return(0)
    max(as.numeric(gsub(",", "", sub("^\\s*([0-9,]+) .*", "\\1", hits))))
  }, 0))
}
parts <- list(
  eigensolver = c("computeFromTridiagonal_impl<", "tridiagonalization_inplace_selector<.*::run",
                  "\\?\\?\\?:dsyevr_ ", "\\?\\?\\?:dsyevd_ ", "\\?\\?\\?:dsyev_ "),
  product = c("generic_product_impl<Eigen::Matrix<double, -1, -1, 0, -1, -1>, Eigen::Transpose<", "SymmetricEigensolver::lower_gram\\(",
              "\\?\\?\\?:dsyrk_ ", "rankUpdate", "quenmora::scaled_gram"),
  inner = c("quenmora::admm_inner\\(")
)
rows <- lapply(sort(files), function(f) {
  lines <- readLines(f)
  bits <- strsplit(basename(f), ".", fixed = TRUE)[[1]]
  total <- count_of(lines, "_quenmora_admm_quenmora_internal \\[")
  counts <- vapply(parts, count_of, 0, lines = lines)
  data.frame(n = as.integer(bits[2]), iterations = as.integer(bits[3]),
             total_Ginstr = total / 1e9,
             eigensolver = counts[["eigensolver"]] / total,
             product = counts[["product"]] / total,
             inner_admm = counts[["inner"]] / total,
             rest = 1 - sum(counts) / total,
             Ginstr_per_iteration = total / 1e9 / as.integer(bits[3]))
})
table <- do.call(rbind, rows)
table <- table[order(table$n), ]
pct <- function(x) sprintf("%.1f%%", 100 * x)
cat(sprintf("Profile \"%s\": callgrind instruction counts inside the estimation routine\n\n", label))
cat("| n | outer iterations | instructions (G) | per iteration (G) | eigensolver | product | inner ADMM | rest |\n")
cat("| --- | --- | --- | --- | --- | --- | --- | --- |\n")
for (i in seq_len(nrow(table))) with(table[i, ], cat(sprintf(
  "| %d | %d | %.2f | %.3f | %s | %s | %s | %s |\n", n, iterations, total_Ginstr,
  Ginstr_per_iteration, pct(eigensolver), pct(product), pct(inner_admm), pct(rest))))
