# Makes the figure of the README from the README's own example:
# Rscript tools/figures.R (from the repository root, with quenmora installed).
# The first ```r block after the heading "## Example" is run as written, then
# its path and selected fit are drawn into man/figures/README-example.png.
lines <- readLines("README.md")
start <- grep("^## Example", lines)[1]
open <- start + grep("^```r$", lines[-seq_len(start)])[1]
close <- open + grep("^```$", lines[-seq_len(open)])[1]
code <- lines[(open + 1):(close - 1)]
cat(code, sep = "\n")
cat("\n")
exprs <- parse(text = code)
env <- new.env()
for (e in exprs) {
  shown <- withVisible(eval(e, env))
  if (shown$visible) print(shown$value)
}

out <- file.path("man", "figures", "README-example.png")
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
grDevices::png(out, width = 1500, height = 680, res = 120)
graphics::layout(matrix(1:2, 1), widths = c(1, 1))
plot(env$path)
plot(env$fit, main = "Selected graph")
grDevices::dev.off()
cat("wrote", out, "\n")
