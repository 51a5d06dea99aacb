\name{write_har}
\alias{write_har}
\title{Write a header array file}
\description{
Writes a named list of arrays as the headers of a header array file,
replacing the file only once every header is written.
}
\usage{
write_har(x, path, framing = c("new", "old"), storage = c("auto", "full", "sparse"), sets = NULL)
}
\arguments{
  \item{x}{a list named by the header names (1 to 4 letters, digits,
    \code{@} or \code{_}), as \code{\link{read_har}} returns it.}
  \item{path}{the file to write.}
  \item{framing}{the record framing: \code{"new"} (4-byte lengths) or
    \code{"old"}.}
  \item{storage}{how real arrays are stored: by the user's
    \code{UseSparse} setting (\code{"auto"}), always in full, or always sparse.}
  \item{sets}{a named character vector giving, for a header that is a named
    vector (or a one-dimensional array whose names have no set), the set of
    its names: \code{sets = c(SHR = "REG")}. Such a header without one is
    refused rather than written without its names.}
}
\details{
A numeric array (or vector) becomes a real array of its \code{dim} (at most 7
dimensions; a vector without \code{dim} has one, or none when it holds one
value), its set names from \code{names(dimnames(x))} and its element names
from the \code{dimnames}. Each value is stored as a 32-bit float, rounded to
the nearest (sparse storage keeps the values that are not zero, so a -0
there reads back as 0). An integer matrix without \code{dimnames} becomes an integer
matrix (\code{"2I"}) unless its \code{"type"} attribute names a real type; any
other integer array is written as reals. A character vector becomes a string
header. The \code{"description"} attribute, when present, is the description.
A named vector, whose names are element names, needs the name of their set
(\code{sets}).

A header that cannot be stored is refused before anything is written, with
an error of class \code{"harError"} naming it: a name that is not 1 to 4 of
those characters, more than 7 dimensions, a value that is not finite (or
beyond the range of 32-bit floats), a description over 70 characters or with a character other than printable
ASCII (which a file's description cannot keep), a set
or element name over 12 characters or repeated within its dimension, a text
with a character that Latin-1 lacks, an \code{NA} text. The library's own
refusals (such as two headers of one name) come with its text.
}
\value{\code{path}, invisibly.}
\seealso{\code{\link{read_har}}}
\examples{
path <- tempfile(fileext = ".har")
prices <- array(c(1, 1.5, 2.25, 0.5), c(2, 2), list(COM = c("food", "fuel"), REG = c("east", "west")))
attr(prices, "description") <- "Prices"
codes <- matrix(1:6, 2)
write_har(list(PRIC = prices, CODE = codes, NAME = c("east", "west")), path, framing = "old")
har_headers(path)[, c("name", "type", "description")]
unlink(path)
}
