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
  out$shape <- i$shape
  out$sets <- i$sets
  out$description <- i$description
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
as.data.frame.harArray <- function(x, row.names = NULL, optional = FALSE, ...) {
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
    cols[[k]] <- rep(rep(labels, each = each), times = times)
    colnames[k] <- if (!is.null(sets) && nzchar(sets[k])) sets[k] else paste0("dim", k)
  }
  cols[[length(d) + 1L]] <- as.vector(unclass(x))
  names(cols) <- c(colnames, "value")
  long(cols)
}

# ---- writing --------------------------------------------------------------------

write_har <- function(x, path, framing = c("new", "old"), storage = c("auto", "full", "sparse")) {
  call <- sys.call()
  framing <- match.arg(framing)
  storage <- match.arg(storage)
  path <- file_path(path, call)
  if (!is.list(x) || inherits(x, "data.frame")) stop(har_error("x must be a named list of arrays", call))
  if (inherits(x, "harLazy")) x <- as.list(x)
  names <- names(x)
  if (length(x) && (is.null(names) || anyNA(names) || !all(nzchar(names))))
    stop(har_error("every element of x must be named: the names are the header names", call))
  fields_list <- Map(function(v, name) header_fields(v, name, call), x, names)
  with_har_errors(.har_write(unname(fields_list), path, framing, storage), call)
  invisible(path)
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
