\name{read_har}
\alias{read_har}
\alias{as.data.frame.harArray}
\title{Read a header array file}
\description{
Reads the headers of a header array file as a named list of R values, or
reads its index and each header when it is first used.
}
\usage{
read_har(path, headers = NULL, lazy = FALSE)

\method{as.data.frame}{harArray}(x, row.names = NULL, optional = FALSE, ..., stringsAsFactors = TRUE)
}
\arguments{
  \item{path}{the file's name.}
  \item{headers}{\code{NULL} for every header, or the names of those to read,
    found as the library finds names (upper case, blanks ignored).}
  \item{lazy}{\code{TRUE}: read the index now and each header's values the
    first time it is asked for, with \code{[[} or \code{$}.}
  \item{x}{one header, as \code{read_har} returns it.}
  \item{row.names, optional, ...}{not used.}
  \item{stringsAsFactors}{\code{TRUE}: element names as factors whose levels
    are the elements in the file's order, so that \code{xtabs},
    \code{tapply} and \code{\link{har_array}} keep it; \code{FALSE}: as
    character.}
}
\value{
A list named by the header names, in file order (history headers left out);
with \code{lazy = TRUE} an object of class \code{"harLazy"} that answers
\code{[[}, \code{$}, \code{names}, \code{length} and \code{as.list} as the
list would.

A real array (\code{"RE"}, \code{"RL"}, or a \code{"2R"} matrix) is a numeric
array whose \code{dim} is the header's sizes in file order (the first
dimension varies fastest, in R as in the file) and whose \code{dimnames} hold
the element names (\code{NULL} where a dimension has none), named by the set
names; a header of a single value is a numeric vector of length one. An
integer matrix (\code{"2I"}) is an integer matrix, a string header
(\code{"1C"}) a character vector. Texts are Latin-1 and marked as such. Each
value carries the attributes \code{"description"} and \code{"type"} and the
class \code{"harArray"}.

\code{as.data.frame} gives one header in long form, in the order and with the
columns of the CSV of \code{har export}: one column per dimension, named by
its set (\code{dim1}, \code{dim2}, \dots where it has none), holding the
element names (factors with the levels in the file's order; 1-based
positions where there are none), the first dimension varying fastest, then
\code{value}; \code{row}, \code{col}, \code{value} for
an integer matrix; \code{index}, \code{string} for strings.
}
\section{Errors}{
A failure of the library (a file that cannot be read, a missing header) is an
error of class \code{"harError"} whose message says what is wrong in words
(e.g. \code{"nofile.har: no such file"}); its field \code{classic} holds the
library's own text, with the names of its routines.
}
\seealso{\code{\link{write_har}}, \code{\link{har_headers}}}
\examples{
path <- tempfile(fileext = ".har")
x <- array(1:6 / 4, c(2, 3), list(REG = c("north", "south"), COM = c("agr", "man", "ser")))
attr(x, "description") <- "Output by region and commodity"
write_har(list(XOUT = x), path)
h <- read_har(path)
h$XOUT["south", "man"]
head(as.data.frame(h$XOUT))
f <- read_har(path, lazy = TRUE)
names(f)
unlink(path)
}
