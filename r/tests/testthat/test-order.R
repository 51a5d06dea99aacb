# The file's element order kept through data frames, data frames back into
# headers, named vectors, and har_headers' texts.

example_file <- function() {
  path <- Sys.getenv("KORVAST_HAR_EXAMPLE")
  if (!nzchar(path) || !file.exists(path)) skip("KORVAST_HAR_EXAMPLE does not name the example file")
  path
}

test_that("as.data.frame gives factors in the file's order, and back through xtabs", {
  h <- read_har(example_file(), headers = "1MAR")$`1MAR`
  df <- as.data.frame(h)
  expect_identical(levels(df$REG), c("north", "south", "east", "west"))
  expect_identical(levels(df$IND), c("agric", "manuf", "servs"))
  expect_type(df$YEAR, "integer")  # no element names: numbered from 1
  by_region <- xtabs(value ~ REG, df)
  expect_identical(names(by_region), c("north", "south", "east", "west"))
  expect_equal(as.vector(by_region), as.vector(apply(h, 3, sum)))
  expect_type(as.data.frame(h, stringsAsFactors = FALSE)$REG, "character")
})

test_that("har_array turns a long data frame into the header it came from", {
  h <- read_har(example_file(), headers = "1MAR")$`1MAR`
  back <- har_array(as.data.frame(h), value ~ IND + SRC + REG + YEAR, attr(h, "description"))
  expect_identical(dimnames(back), dimnames(h))  # YEAR, numbered, has no element names again
  expect_identical(as.vector(back), as.vector(unclass(h)))
  path <- tempfile(fileext = ".har")
  write_har(list(`1MAR` = back), path)
  expect_identical(dimnames(read_har(path)$`1MAR`), dimnames(h))
  unlink(path)
  # character columns: in order of first appearance
  df <- data.frame(COM = c("fuel", "food", "fuel", "food"), REG = c("w", "w", "e", "e"), v = 1:4 / 2)
  x <- har_array(df, v ~ COM + REG)
  expect_identical(dimnames(x), list(COM = c("fuel", "food"), REG = c("w", "e")))
  expect_identical(x["food", "e"], 2)
})

test_that("har_array refuses a cell given twice or missing, naming it", {
  df <- data.frame(COM = c("food", "fuel", "food"), REG = c("e", "e", "w"), v = c(1, 2, 3))
  expect_error(har_array(df, v ~ COM + REG), "1 cell without a value, the first: COM=fuel, REG=w", class = "harError")
  twice <- rbind(df, data.frame(COM = "food", REG = "e", v = 9))
  expect_error(har_array(twice, v ~ COM + REG), "given more than once, the first: COM=food, REG=e", class = "harError")
  expect_error(har_array(df, v ~ COM + NONE), "no column \"NONE\"", class = "harError")
  expect_error(har_array(df, COM ~ REG), "not numeric", class = "harError")
})

test_that("a named vector keeps its names under the set given, or is refused", {
  path <- tempfile(fileext = ".har")
  v <- c(a = 1, b = 2)
  expect_error(write_har(list(SHR = v), path), "sets = c\\(SHR = \"SET\"\\)", class = "harError")
  expect_false(file.exists(path))
  write_har(list(SHR = v), path, sets = c(SHR = "COM"))
  expect_identical(dimnames(read_har(path)$SHR), list(COM = c("a", "b")))
  unlink(path)
})

test_that("har_headers prints shapes and sets as har list does, the lists beside them", {
  h <- har_headers(example_file())
  row <- h[h$name == "1MAR", ]
  expect_identical(row$shape, "3*2*4*2")
  expect_identical(row$sets, "IND*SRC*REG*YEAR")
  expect_identical(h$sets[h$name == "P018"], "")
  expect_equal(row$dims[[1]], c(3, 2, 4, 2))
  expect_identical(row$set_names[[1]], c("IND", "SRC", "REG", "YEAR"))
})
