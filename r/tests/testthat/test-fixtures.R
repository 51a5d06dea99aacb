# Every fixture read by read_har against what the har program exports from
# it: names, types, storage, descriptions, shapes, sets, element names and
# every value (JSON); the long form against the exported CSV.

json_of <- function(path) {
  skip_if_not_installed("jsonlite")
  out <- tempfile(fileext = ".json")
  on.exit(unlink(out))
  run_har("export", path, "-o", out)
  jsonlite::fromJSON(out, simplifyVector = FALSE)
}

# A JSON text (UTF-8) against an R text read from a file (Latin-1).
same_text <- function(r, json) identical(enc2utf8(r), enc2utf8(json))

test_that("read_har gives every header of each fixture as har export does", {
  for (path in fixture_files()) {
    info <- basename(path)
    got <- read_har(path)
    want <- json_of(path)
    expect_identical(names(got), vapply(want, `[[`, "", "name"), info = info)
    for (k in seq_along(want)) {
      w <- want[[k]]
      x <- got[[k]]
      at <- paste(info, w$name)
      expect_true(same_text(attr(x, "description"), w$description), info = at)
      expect_identical(attr(x, "type"), w$type, info = at)
      shape <- as.integer(unlist(w$shape))
      sets <- as.character(unlist(w$sets))
      values <- unlist(w$values)
      if (w$type == "1C") {
        expect_type(x, "character")
        expect_identical(length(x), shape, info = at)
        expect_true(same_text(as.vector(x), as.character(values)) || length(x) == 0, info = at)
      } else if (w$type == "2I") {
        expect_type(x, "integer")
        expect_identical(dim(x), shape, info = at)
        expect_identical(as.vector(unclass(x)), as.integer(values), info = at)
      } else {
        expect_type(x, "double")
        if (length(shape)) expect_identical(dim(x), shape, info = at) else expect_null(dim(x))
        # The JSON holds each float's shortest decimal: rounded to float, it
        # is the stored value again.
        expect_identical(double_bits(as.vector(unclass(x))), double_bits(as_float(values)), info = at)
        dn <- dimnames(x)
        set_names <- if (is.null(names(dn))) rep("", length(shape)) else names(dn)
        if (length(shape)) expect_true(same_text(set_names, sets), info = at)
        for (d in seq_along(shape)) {
          e <- as.character(unlist(w$elements[[d]]))
          if (length(e)) expect_true(same_text(dn[[d]], e), info = paste(at, "dimension", d))
          else expect_null(dn[[d]], info = paste(at, "dimension", d))
        }
      }
    }
  }
})

test_that("har_headers gives what har list --json gives", {
  skip_if_not_installed("jsonlite")
  for (path in fixture_files()) {
    info <- basename(path)
    want <- jsonlite::fromJSON(paste(run_har("list", path, "--json"), collapse = "\n"), simplifyVector = FALSE)
    got <- har_headers(path)
    expect_identical(nrow(got), length(want), info = info)
    for (col in c("name", "type", "storage", "description"))
      expect_true(same_text(got[[col]], vapply(want, function(w) w[[col]], "")), info = paste(info, col))
    expect_identical(lapply(got$dims, as.numeric), lapply(want, function(w) as.numeric(unlist(w$shape))), info = info)
    expect_true(same_text(unlist(got$set_names), as.character(unlist(lapply(want, `[[`, "sets")))), info = info)
    expect_identical(lengths(got$set_names), vapply(want, function(w) length(w$sets), 0L), info = info)
  }
})

test_that("as.data.frame gives the long form of har export's CSV", {
  for (path in fixture_files()) {
    dir <- tempfile()
    run_har("export", path, "-o", paste0(dir, "/"))
    got <- read_har(path)
    for (name in names(got)) {
      at <- paste(basename(path), name)
      csv <- file.path(dir, paste0(name, ".csv"))
      want <- utils::read.csv(csv, colClasses = "character", check.names = FALSE, encoding = "latin1",
                              na.strings = character(0))
      df <- as.data.frame(got[[name]])
      expect_identical(names(df), names(want), info = at)
      expect_identical(nrow(df), nrow(want), info = at)
      last <- ncol(want)
      for (col in seq_len(last - 1L)) expect_true(same_text(as.character(df[[col]]), want[[col]]), info = at)
      if (names(want)[last] == "value" && is.double(df$value)) {
        expect_identical(double_bits(df$value), double_bits(as_float(as.numeric(want$value))), info = at)
      } else {
        expect_true(same_text(as.character(df[[last]]), want[[last]]), info = at)
      }
    }
    unlink(dir, recursive = TRUE)
  }
})

test_that("reading only some headers, or lazily, gives the same values", {
  for (path in fixture_files()) {
    info <- basename(path)
    all <- read_har(path)
    if (!length(all)) next
    pick <- rev(names(all))[seq_len(min(2L, length(all)))]
    expect_identical(read_har(path, headers = tolower(pick)), all[pick], info = info)
    lazy <- read_har(path, lazy = TRUE)
    expect_s3_class(lazy, "harLazy")
    expect_identical(names(lazy), names(all), info = info)
    expect_identical(length(lazy), length(all), info = info)
    expect_identical(lazy[[pick[1]]], all[[pick[1]]], info = info)
    expect_identical(as.list(lazy), all, info = info)
  }
})
