\name{har_aggregate}
\alias{har_aggregate}
\alias{har_extract}
\alias{har_stack}
\alias{har_diff_cells}
\title{Aggregate, extract, stack and compare header array files}
\description{
The modeller's operations of the \code{har} program, each one call of the
library: \code{har_aggregate} sums every real array over groups of a set's
elements (or takes a weighted mean); \code{har_extract} keeps some headers
and some elements; \code{har_stack} puts runs side by side over a new last
set; \code{har_diff_cells} lists every cell that differs between two files.
Files are written whole or not at all: a refusal (a \code{harError} naming
the header, the set and the elements) leaves \code{out} as it was.
}
\usage{
har_aggregate(path, out, maps, rename = NULL, average = NULL, map_sets = NULL)
har_extract(path, out, headers = NULL, where = NULL)
har_stack(out, runs, set = "SCEN", skip_missing = FALSE)
har_diff_cells(a, b, rtol = 0, atol = 0, rtol_of = c("b", "min", "max"))
}
\arguments{
  \item{path}{the file read.}
  \item{out}{the file written.}
  \item{maps}{a list named by set: a CSV path (columns \code{element,group}),
    \code{"FILE.har:HEAD"} (a 1C header of groups in the set's order), or a
    character vector of groups named by their elements.}
  \item{rename}{a character vector of new set names, named by set.}
  \item{average}{a character vector of weight headers, named by the header
    averaged: \code{sum(HEAD * WEIGHT) / sum(WEIGHT)} over each group.}
  \item{map_sets}{for a \code{"FILE.har:HEAD"} map, a 1C header of the same
    file listing the elements the groups follow, named by set.}
  \item{headers}{the headers kept (all when \code{NULL}).}
  \item{where}{a list named by set of the elements kept, in that order.}
  \item{runs}{a character vector of paths named by the runs' names.}
  \item{set}{the new set, whose elements are the runs' names.}
  \item{skip_missing}{leave out headers not in every run alike instead of
    refusing.}
  \item{a, b}{the two files compared.}
  \item{rtol, atol}{two values are the same when
    \code{|a - b| <= atol + rtol * |x|}.}
  \item{rtol_of}{\code{x}: \code{|b|}, or the smaller or larger of
    \code{|a|} and \code{|b|}.}
}
\value{
\code{har_aggregate} and \code{har_extract} return \code{out} invisibly;
\code{har_stack} the headers left out with their reasons, invisibly;
\code{har_diff_cells} a data frame with the columns \code{header},
\code{elements} (joined by ","), \code{a}, \code{b}, \code{difference}
(\code{b - a}) and \code{percent} (\code{NA} where \code{a} is 0).
}
\examples{
a <- tempfile(fileext = ".har")
out <- tempfile(fileext = ".har")
write_har(list(V = array(c(1, 2, 4), 3, list(REG = c("north", "south", "east")))), a)
har_aggregate(a, out, maps = list(REG = c(north = "N", south = "S", east = "S")))
read_har(out)$V
har_diff_cells(a, a)
unlink(c(a, out))
}
