library(testthat)
library(quenmora)

test_check("quenmora")
