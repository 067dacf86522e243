library(quenmora)
cat("quenmora", format(packageVersion("quenmora")), "\n")
