# Shared by the tests: where the fixtures and the har program are, and how
# values compare as the 32-bit floats a file holds.

# The library reads the user's settings (the "UseSparse" key) from
# $XDG_CONFIG_HOME/korvast: never the settings of whoever runs the tests.
Sys.setenv(XDG_CONFIG_HOME = file.path(tempdir(), "config"), KORVAST_HAR_SYNC = "0")

# The .har fixtures: every file of the directories in KORVAST_HAR_FIXTURES
# (separated by ":"), set by scripts/r_tests.sh to the repository's test data
# and the shared fixtures beside the clone.
fixture_files <- function() {
  dirs <- strsplit(Sys.getenv("KORVAST_HAR_FIXTURES"), ":", fixed = TRUE)[[1]]
  dirs <- dirs[nzchar(dirs) & dir.exists(dirs)]
  files <- unlist(lapply(dirs, list.files, pattern = "\\.har$", full.names = TRUE))
  if (!length(files)) skip("no fixtures (KORVAST_HAR_FIXTURES names no directory of .har files)")
  files
}

# The har program built by CMake (HAR_BIN).
har_program <- function() {
  bin <- Sys.getenv("HAR_BIN")
  if (!nzchar(bin) || !file.exists(bin)) skip("HAR_BIN does not name the har program")
  bin
}

# Runs the har program, failing the test on a non-zero exit status.
run_har <- function(...) {
  args <- c(...)
  out <- suppressWarnings(system2(har_program(), shQuote(args), stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0)
    stop("har ", paste(args, collapse = " "), " exited with ", status, ":\n", paste(out, collapse = "\n"))
  out
}

# Doubles rounded to the nearest float32, as a file stores them.
as_float <- function(x) readBin(writeBin(as.double(x), raw(), size = 4), "double", length(x), size = 4)

# The bytes of doubles: tells -0 from 0 and keeps every bit.
double_bits <- function(x) writeBin(as.double(x), raw(), size = 8)

# Doubles from float32 bit patterns (integers 0 to 2^32 - 1, as doubles).
from_float_bits <- function(bits) {
  b <- as.raw(c(rbind(bits %% 256, (bits %/% 256) %% 256, (bits %/% 65536) %% 256, bits %/% 16777216)))
  readBin(b, "double", length(bits), size = 4, endian = "little")
}
