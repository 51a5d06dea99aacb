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
(a list of the sizes in file order), \code{sets} (a list of the set names,
\code{""} where a dimension has none) and \code{description}.
}
\seealso{\code{\link{read_har}}}
\examples{
path <- tempfile(fileext = ".har")
write_har(list(XVAL = array(1:8 / 2, c(2, 4), list(REG = c("a", "b"), NULL))), path)
har_headers(path)
unlink(path)
}
