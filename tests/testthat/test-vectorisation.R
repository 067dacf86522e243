test_that("registration holds exactly the package's routines, without dynamic lookup", {
  routines <- getDLLRegisteredRoutines("quenmora")$.Call
  counts <- vapply(routines, function(r) r$numParameters, 0L)
  names(counts) <- vapply(routines, function(r) r$name, "")
  expected <- c(`_quenmora_half_vec` = 1L, `_quenmora_mat2vec` = 1L)
  expect_identical(counts[names(expected)], expected)
  expect_setequal(names(counts), c(names(expected), "_quenmora_admm_quenmora_internal",
                                   "_quenmora_fit", "_quenmora_newton", "_quenmora_newton_chain",
                                   "_quenmora_kendall", "_quenmora_log_det"))
  expect_identical(counts[["_quenmora_fit"]], 6L)
  expect_identical(counts[["_quenmora_newton"]], 6L)
  expect_identical(counts[["_quenmora_newton_chain"]], 7L)
  expect_identical(counts[["_quenmora_log_det"]], 2L)
  expect_false(getLoadedDLLs()[["quenmora"]][["dynamicLookup"]])
  expect_error(.Call("mat2vec", diag(2), PACKAGE = "quenmora"))
  expect_error(.Call("_quenmora_mat2vec", diag(2), diag(2), PACKAGE = "quenmora"),
               "Incorrect number of arguments")
})

test_that("mat2vec follows the paired layout for p = 1, 2, 3", {
  layouts <- list(
    list(list(c(0, 0), c(1, 1), c(0, 1))),
    list(list(c(0, 0), c(1, 1), c(2, 2), c(3, 3), c(0, 1), c(2, 3), c(0, 3),
              c(2, 1), c(0, 2), c(1, 3))),
    list(list(c(0, 0), c(1, 1), c(2, 2), c(3, 3), c(4, 4), c(5, 5),
              c(0, 1), c(0, 2), c(1, 2), c(3, 4), c(3, 5), c(4, 5),
              c(0, 4), c(0, 5), c(1, 5), c(3, 1), c(3, 2), c(4, 2),
              c(0, 3), c(1, 4), c(2, 5)))
  )
  for (cells in layouts) {
    cells <- cells[[1]]
    n <- max(unlist(cells)) + 1
    expect_identical(paired(labelled(n)), cell_value(cells))
  }
  expect_identical(paired(matrix(numeric(0), 0, 0)), numeric(0))
})

test_that("mat2vec reads only the cells of the layout", {
  m <- labelled(6)
  base <- paired(m)
  read <- rbind(c(0, 0), c(1, 1), c(2, 2), c(3, 3), c(4, 4), c(5, 5),
                c(0, 1), c(0, 2), c(1, 2), c(3, 4), c(3, 5), c(4, 5),
                c(0, 4), c(0, 5), c(1, 5), c(3, 1), c(3, 2), c(4, 2),
                c(0, 3), c(1, 4), c(2, 5))
  unread <- setdiff(seq_len(36), read[, 1] + 6 * read[, 2] + 1)
  m[unread] <- NA
  expect_identical(paired(m), base)
  # cells (c, p + r) with r < c mirror the lower across entries and are not read
  expect_true(all(is.na(c(m[2, 4], m[3, 4], m[3, 5]))))
  # columns beyond the row count are ignored
  expect_identical(paired(cbind(labelled(4), 99, 98)), paired(labelled(4)))
})

test_that("half_vec lists the cells above the diagonal column by column", {
  expect_identical(half(labelled(4)), cell_value(list(c(0, 1), c(0, 2), c(1, 2),
                                                      c(0, 3), c(1, 3), c(2, 3))))
  expect_identical(half(labelled(2)), 1)
  expect_identical(half(matrix(numeric(0), 0, 0)), numeric(0))
  expect_identical(half(matrix(5, 1, 1)), numeric(0))
  expect_identical(half(labelled(3, 5)), half(labelled(3)))
  m <- matrix(rnorm(25), 5)
  expect_identical(half(m), m[upper.tri(m)])
})

test_that("non-double input is coerced, with missing values kept", {
  int <- matrix(1:16, 4)
  expect_identical(paired(int), paired(int + 0))
  expect_identical(half(int), half(int + 0))
  lgl <- matrix(c(TRUE, FALSE, NA, TRUE), 2)
  expect_identical(paired(lgl), c(1, 1, NA))
  expect_identical(half(lgl), NA_real_)
  paired_vector <- paired(labelled(4))
  expect_identical(paired(labelled(4)), paired_vector)  # argument unchanged
})

test_that("conversion failures give Rcpp's messages", {
  cases <- list(
    list(NULL, "Not compatible with requested type: [type=NULL; target=double]."),
    list(matrix("a", 2, 2), "Not compatible with requested type: [type=character; target=double]."),
    list(list(1, 2), "Not compatible with requested type: [type=list; target=double]."),
    list(data.frame(a = 1:2, b = 1:2), "Not compatible with requested type: [type=list; target=double]."),
    list(1:4, "Not a matrix."),
    list(c(a = 1.5), "Not a matrix.")
  )
  for (case in cases) {
    expect_error(paired(case[[1]]), case[[2]], fixed = TRUE)
    expect_error(half(case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("shapes the layout cannot serve are refused with the argument named", {
  expect_error(paired(matrix(1, 3, 3)), "`m` must have an even number of rows", fixed = TRUE)
  expect_error(paired(matrix(1, 1, 1)), "`m` must have an even number of rows", fixed = TRUE)
  expect_error(paired(matrix(1, 4, 3)), "`m` must have at least as many columns as rows",
               fixed = TRUE)
  expect_error(half(matrix(1, 4, 3)), "`m` must have at least as many columns as rows",
               fixed = TRUE)
})
