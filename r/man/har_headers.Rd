\name{har_headers}
\alias{har_headers}
\title{The headers of a header array file}
\description{
Lists the headers of a file, as \code{har list --json} does, reading its
index only.
}
\usage{
har_headers(path)
}
\arguments{
  \item{path}{the file's name.}
}
\value{
A data frame with one row per header in file order (history headers left
out) and the columns \code{name}, \code{type}, \code{storage}, \code{shape}
(the sizes in file order joined by \code{*}, as \code{har list} shows them:
\code{"3*2*4*2"}), \code{sets} (the set names joined by \code{*}, \code{"-"}
for a dimension without one, \code{""} when no dimension has one:
\code{"IND*SRC*REG*YEAR"}), \code{description}, and the same as lists:
\code{dims} (a list of the sizes) and \code{set_names} (a list of the set
names, \code{""} where a dimension has none).
}
\seealso{\code{\link{read_har}}}
\examples{
path <- tempfile(fileext = ".har")
write_har(list(XVAL = array(1:8 / 2, c(2, 4), list(REG = c("a", "b"), NULL))), path)
har_headers(path)
unlink(path)
}
