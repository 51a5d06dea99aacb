# The modeller's operations: aggregate through a mapping, extract, stack runs
# and compare runs cell by cell, each one call of the C++ interface.

named_texts <- function(x, what, call) {
  if (is.null(x)) return(character())
  if (!is.character(x) && !is.list(x)) stop(har_error(paste(what, "must be a named character vector or list"), call))
  if (length(x) && (is.null(names(x)) || any(!nzchar(names(x)))))
    stop(har_error(paste(what, "must be named by set or header"), call))
  x
}

# maps: a named list (or character vector), one entry per set: a CSV path
# (columns element,group), "FILE.har:HEAD" (a 1C header of groups), or a
# character vector of groups named by their elements.
har_aggregate <- function(path, out, maps, rename = NULL, average = NULL, map_sets = NULL) {
  call <- sys.call()
  maps <- as.list(named_texts(maps, "maps", call))
  if (!length(maps)) stop(har_error("maps must name at least one set", call))
  rename <- named_texts(rename, "rename", call)
  average <- named_texts(average, "average", call)
  map_sets <- named_texts(map_sets, "map_sets", call)
  sets <- names(maps)
  pick <- function(x) vapply(sets, function(s) if (s %in% names(x)) as.character(x[[s]]) else "", "")
  maps <- lapply(maps, function(m) if (is.null(names(m))) enc2native(path.expand(m)) else m)
  with_har_errors(.har_aggregate(file_path(path, call), file_path(out, call), maps, pick(map_sets), pick(rename),
                                 as.character(names(average)), as.character(unlist(average))), call)
  invisible(out)
}

# where: a named list, one character vector of elements per set, kept in that order.
har_extract <- function(path, out, headers = NULL, where = NULL) {
  call <- sys.call()
  where <- named_texts(where, "where", call)
  with_har_errors(.har_extract(file_path(path, call), file_path(out, call), as.character(headers),
                               lapply(as.list(where), as.character)), call)
  invisible(out)
}

# runs: a character vector of paths named by the runs' names. Returns, invisibly,
# the headers left out (with skip_missing) and why.
har_stack <- function(out, runs, set = "SCEN", skip_missing = FALSE) {
  call <- sys.call()
  runs <- named_texts(runs, "runs", call)
  paths <- vapply(runs, function(p) file_path(p, call), "")
  left <- with_har_errors(.har_stack(file_path(out, call), names(runs), unname(paths), set, isTRUE(skip_missing)), call)
  invisible(left)
}

# A data frame of every differing cell: header, elements (joined by ","), a,
# b, difference (b - a) and percent (NA where a is 0). Two values are the same
# when |a - b| <= atol + rtol * |x|, x = |b| (rtol_of "b"), or the smaller
# ("min") or larger ("max") of |a| and |b|.
har_diff_cells <- function(a, b, rtol = 0, atol = 0, rtol_of = c("b", "min", "max")) {
  call <- sys.call()
  rtol_of <- match.arg(rtol_of)
  cells <- with_har_errors(.har_diff_cells(file_path(a, call), file_path(b, call), as.numeric(rtol),
                                           as.numeric(atol), rtol_of), call)
  d <- as.data.frame(cells, stringsAsFactors = FALSE)
  d$difference <- d$b - d$a
  d$percent <- ifelse(d$a != 0, 100 * d$difference / abs(d$a), NA_real_)
  d
}
