# Reading and writing header array files as labelled R arrays.

# ---- errors ------------------------------------------------------------------

# A condition of class "harError": its message says what is wrong in words,
# its field `classic` holds the library's own text (with the names of its
# routines), the message itself where there is none.
har_error <- function(message, call = NULL, classic = message) {
  structure(class = c("harError", "error", "condition"),
            list(message = message, call = call, classic = classic))
}

# Evaluates expr, signalling the library's failures (a harError from the
# compiled code: its words, then "\x1f" and the library's text) again as a
# harError of the caller's call.
with_har_errors <- function(expr, call) {
  tryCatch(expr, harError = function(e) {
    parts <- strsplit(conditionMessage(e), "\x1f", fixed = TRUE)[[1L]]
    stop(har_error(parts[1L], call, if (length(parts) > 1L) parts[2L] else parts[1L]))
  })
}

refuse <- function(header, why, call) {
  stop(har_error(sprintf("header \"%s\": %s", header, why), call))
}

file_path <- function(path, call) {
  if (!is.character(path) || length(path) != 1L || is.na(path))
    stop(har_error("path must be one file name", call))
  enc2native(path.expand(path))
}

# ---- reading -----------------------------------------------------------------

read_har <- function(path, headers = NULL, lazy = FALSE) {
  call <- sys.call()
  path <- file_path(path, call)
  if (!is.null(headers) && (!is.character(headers) || anyNA(headers)))
    stop(har_error("headers must be NULL or header names", call))
  lazy <- isTRUE(lazy)
  # The index first, then each header's values straight into its R vector.
  f <- with_har_errors(.har_open(path, TRUE), call)
  at <- if (is.null(headers)) seq_along(.har_names(f)) else with_har_errors(.har_find(f, headers), call)
  names <- .har_names(f)[at]
  if (lazy) return(lazy_file(f, at, names))
  on.exit(.har_close(f))  # the library's copy of the values goes now, not at a later collection
  out <- with_har_errors(lapply(at, function(i) .har_value(f, i)), call)
  names(out) <- names
  out
}

# A lazily read file: a list-like object whose headers are read the first
# time each is asked for (promises in an environment, over the open file).
lazy_file <- function(f, at, names) {
  env <- new.env(parent = emptyenv())
  bind <- function(name, i) {
    force(i)
    delayedAssign(name, with_har_errors(.har_value(f, i), NULL), assign.env = env)
  }
  for (k in seq_along(at)) bind(names[k], at[k])
  structure(list(env = env, names = names, file = f), class = "harLazy")
}

`[[.harLazy` <- function(x, i, ...) {
  names <- .subset2(x, "names")
  if (is.numeric(i)) {
    if (length(i) != 1L || i < 1 || i > length(names)) stop("subscript out of bounds")
    i <- names[i]
  }
  if (!is.character(i) || length(i) != 1L) stop("a header is chosen by one name or position")
  if (!i %in% names) return(NULL)
  get(i, envir = .subset2(x, "env"), inherits = FALSE)
}

`$.harLazy` <- function(x, name) x[[name]]

names.harLazy <- function(x) .subset2(x, "names")

length.harLazy <- function(x) length(.subset2(x, "names"))

as.list.harLazy <- function(x, ...) {
  names <- .subset2(x, "names")
  out <- lapply(names, function(n) x[[n]])
  names(out) <- names
  out
}

print.harLazy <- function(x, ...) {
  names <- .subset2(x, "names")
  cat(sprintf("A header array file read lazily: %d header%s\n", length(names), if (length(names) == 1L) "" else "s"))
  if (length(names)) cat(strwrap(paste(names, collapse = " "), indent = 2, exdent = 2), sep = "\n")
  invisible(x)
}

har_headers <- function(path) {
  call <- sys.call()
  path <- file_path(path, call)
  i <- with_har_errors({
    f <- .har_open(path, TRUE)
    on.exit(.har_close(f))
    .har_index(f)
  }, call)
  out <- data.frame(name = i$name, type = i$type, storage = i$storage, stringsAsFactors = FALSE)
  # As har list shows them: sizes joined by "*", set names by "*" with "-"
  # for a dimension without one (nothing where no dimension has one); the
  # lists themselves as the columns dims and set_names.
  out$shape <- vapply(i$shape, function(s) paste(s, collapse = "*"), "")
  out$sets <- vapply(i$sets, function(s) if (all(!nzchar(s))) "" else paste(ifelse(nzchar(s), s, "-"), collapse = "*"), "")
  out$description <- i$description
  out$dims <- i$shape
  out$set_names <- i$sets
  out
}

# ---- arrays --------------------------------------------------------------------

print.harArray <- function(x, ...) {
  d <- attr(x, "description")
  cat(sprintf("<%s%s>\n", attr(x, "type"), if (length(d) && nzchar(d)) paste0(" ", d) else ""))
  y <- x
  attr(y, "description") <- NULL
  attr(y, "type") <- NULL
  print(unclass(y), ...)
  invisible(x)
}

# The long form of one header, as har export writes its CSV: one column per
# dimension named by its set (dimK where it has none) holding the element
# names (1-based positions where it has none), the first dimension varying
# fastest, then value. "2I": row, col, value. "1C": index, string.
#
# Element names come as factors whose levels are in the file's order, so that
# xtabs, tapply and write_har keep it; stringsAsFactors = FALSE gives them as
# character.
as.data.frame.harArray <- function(x, row.names = NULL, optional = FALSE, ..., stringsAsFactors = TRUE) {
  type <- attr(x, "type")
  long <- function(cols) {
    structure(cols, class = "data.frame", row.names = .set_row_names(length(cols[[1L]])))
  }
  if (is.character(x)) return(long(list(index = seq_along(x), string = as.vector(x))))
  d <- dim(x)
  if (identical(type, "2I") && length(d) == 2L) {
    return(long(list(row = rep(seq_len(d[1L]), d[2L]), col = rep(seq_len(d[2L]), each = d[1L]),
                     value = as.vector(unclass(x)))))
  }
  if (is.null(d)) d <- if (length(x) == 1L) integer(0) else length(x)
  dn <- dimnames(x)
  sets <- names(dn)
  cols <- list()
  colnames <- character(0)
  for (k in seq_along(d)) {
    labels <- if (!is.null(dn[[k]])) dn[[k]] else seq_len(d[k])
    each <- prod(d[seq_len(k - 1L)])
    times <- prod(d[-seq_len(k)])
    col <- rep(rep(labels, each = each), times = times)
    if (is.character(col) && isTRUE(stringsAsFactors)) col <- factor(col, levels = labels)
    cols[[k]] <- col
    colnames[k] <- if (!is.null(sets) && nzchar(sets[k])) sets[k] else paste0("dim", k)
  }
  cols[[length(d) + 1L]] <- as.vector(unclass(x))
  names(cols) <- c(colnames, "value")
  long(cols)
}

# ---- writing --------------------------------------------------------------------

write_har <- function(x, path, framing = c("new", "old"), storage = c("auto", "full", "sparse"), sets = NULL) {
  call <- sys.call()
  framing <- match.arg(framing)
  storage <- match.arg(storage)
  path <- file_path(path, call)
  if (!is.list(x) || inherits(x, "data.frame")) stop(har_error("x must be a named list of arrays", call))
  if (inherits(x, "harLazy")) x <- as.list(x)
  names <- names(x)
  if (length(x) && (is.null(names) || anyNA(names) || !all(nzchar(names))))
    stop(har_error("every element of x must be named: the names are the header names", call))
  if (!is.null(sets) && (!is.character(sets) || is.null(names(sets)) || anyNA(sets)))
    stop(har_error("sets must be a named character vector: header name = set name", call))
  fields_list <- Map(function(v, name) header_fields(named_vector(v, name, sets, call), name, call), x, names)
  with_har_errors(.har_write(unname(fields_list), path, framing, storage), call)
  invisible(path)
}

# A named vector, or a one-dimensional array whose names have no set, as an
# array over the set sets[[name]]: its names are element names, which need a
# set. Without one it is refused rather than written without its names.
named_vector <- function(v, name, sets, call) {
  d <- dim(v)
  if (!is.null(d) && length(d) != 1L) return(v)
  elements <- if (is.null(d)) names(v) else dimnames(v)[[1L]]
  if (is.null(elements)) return(v)
  if (!is.null(d) && !is.null(names(dimnames(v))) && nzchar(names(dimnames(v))[1L])) return(v)
  set <- if (!is.null(sets) && name %in% names(sets)) sets[[name]] else NULL
  if (is.null(set))
    refuse(name, sprintf("its values are named but have no set: give one with sets = c(%s = \"SET\")", name), call)
  out <- array(unname(unclass(v)), length(elements), structure(list(elements), names = set))
  for (a in c("description", "type")) attr(out, a) <- attr(v, a)
  out
}

# A header from a data frame in long form: value ~ IND + REG takes the
# column value as the values and one dimension per term, named by it (its
# set), whose elements are the column's levels in order (a factor's levels,
# else the values in order of first appearance; a column of the whole
# numbers 1, 2, ..., n gives a dimension without element names). Every
# combination must appear exactly once.
har_array <- function(data, formula, description = "") {
  call <- sys.call()
  if (!is.data.frame(data)) stop(har_error("data must be a data frame", call))
  if (!inherits(formula, "formula") || length(formula) != 3L)
    stop(har_error("formula must be of the form value ~ SET1 + SET2 + ...", call))
  value <- all.vars(formula[[2L]])
  dims <- all.vars(formula[[3L]])
  if (length(value) != 1L || !length(dims))
    stop(har_error("formula must be of the form value ~ SET1 + SET2 + ...", call))
  missing <- setdiff(c(value, dims), names(data))
  if (length(missing)) stop(har_error(sprintf("no column %s in the data frame", paste0("\"", missing, "\"", collapse = ", ")), call))
  if (!is.numeric(data[[value]])) stop(har_error(sprintf("the column \"%s\" of values is not numeric", value), call))
  levels <- lapply(dims, function(d) {
    col <- data[[d]]
    if (is.factor(col)) levels(col) else unique(as.character(col))
  })
  numbered <- vapply(dims, function(d) {
    col <- data[[d]]
    is.numeric(col) && !anyNA(col) && length(col) && all(col == round(col)) && identical(sort(unique(as.numeric(col))), as.numeric(seq_len(max(col))))
  }, NA)
  levels[numbered] <- lapply(levels[numbered], function(l) as.character(seq_along(l)))
  at <- lapply(seq_along(dims), function(k) match(as.character(data[[dims[k]]]), levels[[k]]))
  shape <- lengths(levels)
  cell <- rep(1, nrow(data))
  stride <- 1
  for (k in seq_along(dims)) {
    if (anyNA(at[[k]])) stop(har_error(sprintf("the column \"%s\" has a missing label", dims[k]), call))
    cell <- cell + (at[[k]] - 1) * stride
    stride <- stride * shape[k]
  }
  label <- function(rows) {
    vapply(rows, function(r) paste(sprintf("%s=%s", dims, vapply(dims, function(d) as.character(data[[d]][r]), "")), collapse = ", "), "")
  }
  twice <- which(duplicated(cell))
  if (length(twice))
    stop(har_error(sprintf("%d cell%s given more than once, the first: %s", length(twice), if (length(twice) == 1L) "" else "s", label(twice[1L])), call))
  if (length(cell) < prod(shape)) {
    gap <- setdiff(seq_len(prod(shape)), cell)[1L] - 1
    where <- integer(length(dims))
    for (k in seq_along(dims)) { where[k] <- gap %% shape[k] + 1; gap <- gap %/% shape[k] }
    first <- paste(sprintf("%s=%s", dims, mapply(function(l, i) l[i], levels, where)), collapse = ", ")
    stop(har_error(sprintf("%d cell%s without a value, the first: %s", prod(shape) - length(cell),
                           if (prod(shape) - length(cell) == 1L) "" else "s", first), call))
  }
  out <- array(NA_real_, shape, structure(lapply(seq_along(dims), function(k) if (numbered[k]) NULL else levels[[k]]), names = dims))
  out[cell] <- as.numeric(data[[value]])
  structure(out, description = description, type = "RE", class = "harArray")
}

# One header as the compiled code takes it: name, kind, values, shape, sets,
# elements and description; refused (naming the header) where R's side of it
# cannot be stored.
header_fields <- function(v, name, call) {
  description <- attr(v, "description")
  if (is.null(description)) description <- ""
  if (!is.character(description) || length(description) != 1L || is.na(description))
    refuse(name, "the attribute \"description\" must be one text", call)
  type <- attr(v, "type")
  d <- dim(v)
  fields <- list(name = name, description = description, shape = integer(0), sets = character(0), elements = list())
  if (is.character(v)) {
    if (!is.null(d) && length(d) > 1L) refuse(name, "strings are written from a character vector, not an array", call)
    return(c(fields, list(kind = "strings", values = as.vector(v))))
  }
  real_type <- !is.null(type) && type %in% c("RE", "RL", "2R")
  if (is.integer(v) && length(d) == 2L && is.null(dimnames(v)) && !real_type) {
    fields$shape <- d
    return(c(fields, list(kind = "integers", values = as.vector(unclass(v)))))
  }
  if (!is.numeric(v) || is.complex(v)) {
    refuse(name, sprintf("a %s cannot be stored: reals are numeric, integer matrices integer, strings character",
                         class(unclass(v))[1L]), call)
  }
  if (is.null(d)) d <- if (length(v) == 1L) integer(0) else length(v)
  if (length(d) > 7L) refuse(name, sprintf("an array has at most 7 dimensions, not %d", length(d)), call)
  dn <- dimnames(v)
  sets <- names(dn)
  fields$shape <- as.integer(d)
  fields$sets <- if (is.null(sets)) rep("", length(d)) else ifelse(is.na(sets), "", sets)
  fields$elements <- if (is.null(dn)) vector("list", length(d)) else lapply(dn, function(e) if (is.null(e)) NULL else as.character(e))
  values <- as.vector(unclass(v))
  storage.mode(values) <- "double"
  c(fields, list(kind = "reals", values = values))
}
