\name{har_array}
\alias{har_array}
\title{A header from a data frame in long form}
\description{
Turns a data frame with one row per cell, such as \code{as.data.frame} of a
header gives, back into a labelled array that \code{\link{write_har}} writes
as a real array.
}
\usage{
har_array(data, formula, description = "")
}
\arguments{
  \item{data}{a data frame.}
  \item{formula}{\code{value ~ SET1 + SET2 + ...}: the column of the values,
    then the columns of the dimensions in file order, each named by its set.}
  \item{description}{the header's description.}
}
\details{
The elements of each dimension are the column's levels in their order: a
factor's levels (so the file's order survives \code{as.data.frame} and
back), else the values in order of first appearance. A column holding the
whole numbers 1 to n gives a dimension without element names, numbered as
the file numbers it. Every combination of the elements must appear exactly
once: a cell given twice or a cell without a value is refused with an error
of class \code{"harError"} naming the first such cell.
}
\value{A numeric array with named \code{dimnames} and the attributes
\code{description} and \code{type} (\code{"RE"}).}
\seealso{\code{\link{read_har}}, \code{\link{write_har}}}
\examples{
df <- data.frame(IND = factor(c("manuf", "agric", "manuf", "agric"), levels = c("manuf", "agric")),
                 REG = c("west", "west", "east", "east"), value = c(1, 2, 3, 4))
x <- har_array(df, value ~ IND + REG, "Output by industry and region")
x["agric", "east"]
}
