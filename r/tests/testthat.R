library(testthat)
library(korvastHar)

test_check("korvastHar")
