# write_har then read_har: every bit of every value, the labels, texts and
# types; the refusals, which leave the target as it was.

labelled <- function() {
  x <- array(c(0.1, -2.5, 1e-40, 3e38, -0, 7), c(2, 3),
             list(REG = c("north", "s\u00fcd"), COM = c("agr", "man", "ser")))
  attr(x, "description") <- "Output by region and commodity"
  x
}

test_that("every float32 bit pattern of a test array survives write and read", {
  # Both signs of every exponent (0 for zero and the subnormals, 254 the
  # largest finite) with the extreme and middle mantissas, and random ones.
  set.seed(27)
  mantissas <- c(0, 1, 2, 0x2AAAAA, 0x400000, 0x7FFFFE, 0x7FFFFF)
  exponents <- 0:254
  bits <- c(outer(mantissas, exponents * 2^23, `+`))
  bits <- c(bits, bits + 2^31)
  random <- floor(runif(20000) * 2^32)
  random <- random[bitwAnd(as.integer(random %/% 2^23 %% 256), 255L) != 255L]  # no NaN or infinity
  bits <- c(bits, random)
  bits <- bits[seq_len(length(bits) %/% 2 * 2)]  # two columns
  values <- from_float_bits(bits)
  expect_true(all(is.finite(values)))
  expect_identical(double_bits(values[bits == 2^31]), double_bits(-0))  # -0 is in
  expect_true(any(values != 0 & abs(values) < 2^-126))  # and subnormals
  path <- tempfile(fileext = ".har")
  for (framing in c("new", "old")) {
    for (storage in c("full", "sparse")) {
      x <- array(values, c(length(values) / 2, 2))
      write_har(list(BITS = x, ZERO = c(-0, 0, -0)), path, framing = framing, storage = storage)
      back <- read_har(path)
      at <- paste(framing, storage)
      # Sparse storage keeps the entries that are not zero: -0 is zero there
      # and reads back as 0.
      want <- if (storage == "sparse") values + 0 else values
      expect_identical(double_bits(back$BITS), double_bits(want), info = at)
      expect_identical(double_bits(back$ZERO), double_bits(if (storage == "sparse") c(0, 0, 0) else c(-0, 0, -0)), info = at)
      expect_identical(dim(back$BITS), dim(x), info = at)
    }
  }
  unlink(path)
})

test_that("labels, texts and types are read back as written", {
  path <- tempfile(fileext = ".har")
  x <- labelled()
  codes <- matrix(c(1L, -2L, .Machine$integer.max, NA, 0L, 5L), 2)
  attr(codes, "description") <- "Codes"
  words <- c("plain", "caf\u00e9", "", "  lead")
  seven <- array(seq_len(2^7) / 8, rep(2L, 7))
  seven_named <- seven
  dimnames(seven_named) <- list(A = NULL, B = c("b1", "b2"), NULL, D = NULL, E = NULL, F = NULL, G = c("g", "h"))
  write_har(list(XOUT = x, CODE = codes, WORD = words, ONE = 42, VEC = c(1, 2, 3), SEV = seven,
                 SEVN = seven_named), path)
  back <- read_har(path)
  expect_identical(names(back), c("XOUT", "CODE", "WORD", "ONE", "VEC", "SEV", "SEVN"))

  expect_identical(dimnames(back$XOUT), dimnames(x))
  expect_identical(Encoding(dimnames(back$XOUT)$REG[2]), "latin1")
  expect_identical(attr(back$XOUT, "description"), attr(x, "description"))
  expect_identical(attr(back$XOUT, "type"), "RE")
  expect_identical(as.vector(unclass(back$XOUT)), as_float(x))

  expect_identical(attr(back$CODE, "type"), "2I")
  expect_identical(as.vector(unclass(back$CODE)), as.vector(codes))
  expect_identical(dim(back$CODE), dim(codes))

  expect_identical(attr(back$WORD, "type"), "1C")
  expect_identical(as.vector(back$WORD), words)
  expect_identical(Encoding(back$WORD[2]), "latin1")

  expect_null(dim(back$ONE))
  expect_identical(as.vector(back$ONE), 42)
  expect_identical(dim(back$VEC), 3L)
  expect_identical(dim(back$SEV), rep(2L, 7))
  expect_null(dimnames(back$SEV))
  expect_identical(dimnames(back$SEVN), dimnames(seven_named))
  expect_identical(as.vector(unclass(back$SEVN)), as.vector(seven))

  # What was read is written again unchanged.
  again <- tempfile(fileext = ".har")
  write_har(back, again, framing = "old")
  expect_identical(read_har(again), back)
  unlink(c(path, again))
})

test_that("framing and storage are written as asked", {
  path <- tempfile(fileext = ".har")
  mostly_zero <- array(c(1, rep(0, 99)), c(10, 10))
  write_har(list(SPRS = mostly_zero), path, storage = "sparse")
  expect_identical(har_headers(path)$storage, "SPSE")
  write_har(list(SPRS = mostly_zero), path, storage = "full")
  expect_identical(har_headers(path)$storage, "FULL")
  new <- readBin(path, "raw", 4)
  write_har(list(SPRS = mostly_zero), path, framing = "old")
  expect_false(identical(readBin(path, "raw", 4), new))
  expect_identical(read_har(path)$SPRS[1, 1], 1)
  unlink(path)
})

test_that("an array that cannot be stored is refused, naming it, and nothing is written", {
  eight <- array(1, rep(2L, 8))
  long_set <- array(1:2 / 2, 2, list(ABCDEFGHIJKLM = c("a", "b")))
  twice <- array(1:2 / 2, 2, list(S = c("a", "a")))
  too_long_element <- array(1:2 / 2, 2, list(S = c("a", "abcdefghijklm")))
  described <- structure(1, description = strrep("d", 71))
  cases <- list(
    list(list(EIGH = eight), "EIGH", "at most 7 dimensions"),
    list(list(NAN = c(1, NaN)), "NAN", "NaN"),
    list(list(NAV = c(NA, 1)), "NAV", "NA"),
    list(list(INF = c(1, 2, -Inf)), "INF", "-Inf"),
    list(list(HUGE = c(1, 3.5e38)), "HUGE", "32-bit float"),
    list(list(LONGER = 1), "LONGER", "1 to 4 characters"),
    list(list(`A-B` = 1), "A-B", "letters A-Z"),
    list(list(DESC = described), "DESC", "71 characters"),
    list(list(ACCT = structure(1, description = "r\u00e9gion")), "ACCT", "printable ASCII"),
    list(list(SETS = long_set), "SETS", "longer than 12"),
    list(list(ELEM = too_long_element), "ELEM", "longer than 12"),
    list(list(DUPS = twice), "DUPS", "appears twice"),
    list(list(EURO = c("1 \u20ac")), "EURO", "Latin-1"),
    list(list(NAST = c("a", NA)), "NAST", "NA"),
    list(list(LOGI = TRUE), "LOGI", "cannot be stored")
  )
  path <- tempfile(fileext = ".har")
  write_har(list(GOOD = labelled()), path)
  before <- readBin(path, "raw", file.size(path))
  for (case in cases) {
    # A good header first: the bad one stops the whole file.
    x <- c(list(FINE = c(1, 2)), case[[1]])
    err <- tryCatch(write_har(x, path), harError = function(e) e)
    expect_s3_class(err, "harError")
    msg <- conditionMessage(err)
    expect_true(grepl(sprintf("header \"%s\"", case[[2]]), msg, fixed = TRUE), info = msg)
    expect_true(grepl(case[[3]], msg, fixed = TRUE), info = msg)
    expect_identical(readBin(path, "raw", file.size(path)), before, info = msg)
    fresh <- tempfile(fileext = ".har")
    expect_error(write_har(x, fresh), class = "harError")
    expect_false(file.exists(fresh))
  }
  expect_identical(list.files(dirname(path), pattern = basename(path)), basename(path))
  unlink(path)
})

test_that("the library's failures are harError conditions in words, with its text beside", {
  path <- tempfile(fileext = ".har")
  err <- tryCatch(read_har(path), harError = function(e) e)
  expect_s3_class(err, "harError")
  expect_identical(conditionMessage(err), paste0(path, ": no such file"))
  expect_identical(err$classic, paste0("No such file:", path,
                                       " [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]"))
  text <- tempfile(fileext = ".txt")
  writeLines("a line of text", text)
  err <- tryCatch(har_headers(text), harError = function(e) e)
  expect_identical(conditionMessage(err), paste0(text, ": not a header array file"))
  unlink(text)

  write_har(list(ABCD = c(1, 2)), path)
  err <- tryCatch(read_har(path, headers = "NONE"), harError = function(e) e)
  expect_identical(conditionMessage(err), "header \"NONE\" not found")
  expect_identical(err$classic, "Header \"NONE\" not found [File]")
  expect_error(har_headers(file.path(path, "x")), class = "harError")

  # Two headers of one name: the library's refusal.
  expect_error(write_har(list(ABCD = 1, abcd = 2), path), "ABCD", class = "harError")

  # A damaged file: every cut of the file either reads or is refused.
  bytes <- readBin(path, "raw", file.size(path))
  cut <- tempfile(fileext = ".har")
  for (n in unique(c(1, 5, 20, length(bytes) %/% 2, length(bytes) - 1))) {
    writeBin(bytes[seq_len(n)], cut)
    r <- tryCatch(read_har(cut), harError = function(e) "refused")
    expect_true(identical(r, "refused") || is.list(r), info = n)
  }
  unlink(c(path, cut))
})

test_that("a lazily read file reads a header when it is asked for", {
  path <- tempfile(fileext = ".har")
  x <- labelled()
  write_har(list(XOUT = x, WORD = c("a", "b")), path)
  lazy <- read_har(path, lazy = TRUE)
  expect_identical(names(lazy), c("XOUT", "WORD"))
  expect_identical(lazy$XOUT, read_har(path)$XOUT)
  expect_identical(lazy[[2]], read_har(path)$WORD)
  expect_null(lazy$NONE)
  expect_output(print(lazy), "2 headers")
  only <- read_har(path, headers = "word", lazy = TRUE)
  expect_identical(names(only), "WORD")
  unlink(path)
})

test_that("as.data.frame gives the long form, the first dimension fastest", {
  x <- array(1:6 / 2, c(2, 3), list(REG = c("n", "s"), NULL))
  attr(x, "type") <- "RE"
  class(x) <- "harArray"
  df <- as.data.frame(x)
  expect_identical(names(df), c("REG", "dim2", "value"))
  expect_identical(df$REG, factor(rep(c("n", "s"), 3), levels = c("n", "s")))
  expect_identical(df$dim2, rep(1:3, each = 2))
  expect_identical(df$value, 1:6 / 2)
  m <- structure(matrix(1:6, 2), type = "2I", class = "harArray")
  expect_identical(as.data.frame(m), data.frame(row = rep(1:2, 3), col = rep(1:3, each = 2), value = 1:6))
  s <- structure(c("a", "b"), type = "1C", class = "harArray")
  expect_identical(as.data.frame(s), data.frame(index = 1:2, string = c("a", "b")))
})

test_that("large real arrays read back whole and behave as ordinary arrays", {
  # Over 4 MiB of doubles: held in memory of the package's own, which a
  # second read may take over once R has collected the first array.
  n <- 700000L
  a <- array((seq_len(n) %% 1000) / 8, c(n / 2, 2), list(NULL, COL = c("a", "b")))
  b <- array(-(seq_len(n) %% 997) / 4, c(n / 2, 2))
  path_a <- tempfile(fileext = ".har")
  path_b <- tempfile(fileext = ".har")
  write_har(list(BIGA = a), path_a)
  write_har(list(BIGB = b), path_b)
  x <- read_har(path_a)$BIGA
  expect_identical(as.vector(x), as.vector(a))
  expect_identical(dimnames(x), dimnames(a))
  y <- x
  y[1, 1] <- 99
  expect_identical(x[1, 1], a[1, 1])  # the copy changed, not the array read
  x[2, 2] <- 5
  expect_identical(unname(x[2, 2]), 5)
  rds <- tempfile(fileext = ".rds")
  saveRDS(x, rds)
  expect_identical(readRDS(rds), x)
  rm(x, y)
  invisible(gc())
  z <- read_har(path_b)$BIGB
  expect_identical(as.vector(z), as.vector(b))
  expect_identical(sum(z), sum(b))
  unlink(c(path_a, path_b, rds))
})
