# har_aggregate, har_extract, har_stack and har_diff_cells on a small file
# whose results are worked out by hand.

regions <- function(v) array(v, c(3, 2), list(REG = c("north", "south", "east"), COM = c("food", "cars")))

test_that("aggregate sums, averages and refuses an unmapped element", {
  a <- tempfile(fileext = ".har")
  out <- tempfile(fileext = ".har")
  write_har(list(V = regions(c(1, 2, 4, 8, 16, 32)),
                 P = array(c(10, 20, 40), 3, list(REG = c("north", "south", "east"))),
                 W = array(c(1, 3, 0), 3, list(REG = c("north", "south", "east")))), a)
  har_aggregate(a, out, maps = list(REG = c(south = "S", north = "NE", east = "NE")), rename = c(REG = "AREA"))
  got <- read_har(out)
  expect_equal(unname(got$V[, "food"]), c(2, 5))
  expect_equal(dimnames(got$V)$AREA, c("S", "NE"))
  csv <- tempfile(fileext = ".csv")
  writeLines(c("element,group", "north,A", "south,A", "east,A"), csv)
  har_aggregate(a, out, maps = list(REG = csv), average = c(P = "W"))
  expect_equal(as.vector(read_har(out)$P), (10 * 1 + 20 * 3) / 4)
  unlink(out)
  expect_error(har_aggregate(a, out, maps = list(REG = c(north = "A", south = "A"))),
               "header \"V\": set \"REG\": element \"east\" not mapped", class = "harError")
  expect_false(file.exists(out))
})

test_that("extract, stack and the differing cells", {
  a <- tempfile(fileext = ".har")
  b <- tempfile(fileext = ".har")
  out <- tempfile(fileext = ".har")
  write_har(list(V = regions(c(1, 2, 4, 8, 16, 32)), K = 1), a)
  write_har(list(V = regions(c(1, 2.5, 4, 8, 16, 0))), b)
  har_extract(a, out, "V", where = list(REG = c("east", "north")))
  expect_equal(as.vector(read_har(out)$V), c(4, 1, 32, 8))
  expect_error(har_stack(out, c(base = a, policy = b)), "header \"K\" is not in run \"policy\"", class = "harError")
  left <- har_stack(out, c(base = a, policy = b), skip_missing = TRUE)
  expect_equal(left, "K: not in run \"policy\"")
  s <- read_har(out)$V
  expect_equal(dimnames(s)$SCEN, c("base", "policy"))
  expect_equal(s["east", "cars", "policy"], 0)
  d <- har_diff_cells(a, b)
  expect_equal(d$elements, c("south,food", "east,cars"))
  expect_equal(d$difference, c(0.5, -32))
  expect_equal(d$percent, c(25, -100))
  expect_equal(nrow(har_diff_cells(a, b, atol = 1)), 1)
})
