# korvastHar's read_har of a 64 MiB real array (4096 x 4096 floats, full
# storage) against the C++ File::read of the same file (fileread_bench), with
# readBin of the raw values' bytes as the floor (a raw vector, no widening),
# and readBin of them as doubles (size = 4), all in one run.
#
# R's numeric is double: read_har and the second readBin widen every float,
# which is part of their cost. Each round runs every contender once, in an order
# that turns from round to round, with the files in the page cache and R's
# garbage collected before each; the median and fastest of each are reported,
# and the median of its per-round ratios to File::read. Every contender ends
# with the values in memory and one of them read. The C++ figure is timed
# inside a process of its own, started once and asked for each read in turn.
#
#   Rscript bench/r_bench.R BUILD_DIR [--repeats N] [--markdown FILE]
#
# BUILD_DIR holds fileread_bench; korvastHar must be installed where R finds
# it (scripts/bench.sh installs it into BUILD_DIR/r-lib and sets R_LIBS).
# --markdown puts the table into FILE (scripts/bench.sh: BENCHMARKS.md), in
# place of the one an earlier run put there, or at its end.

goal <- 1.5  # read_har at most this many times File::read
side <- 4096L

args <- commandArgs(trailingOnly = TRUE)
option <- function(flag, default) {
  at <- match(flag, args)
  if (is.na(at)) default else args[at + 1L]
}
flags <- which(args %in% c("--repeats", "--markdown"))
positional <- args[setdiff(seq_along(args), c(flags, flags + 1L))]
build <- normalizePath(if (length(positional)) positional[1L] else "build/release")
repeats <- as.integer(option("--repeats", "7"))
markdown <- option("--markdown", NA)

suppressPackageStartupMessages(library(korvastHar))
cpp <- file.path(build, "fileread_bench")
if (!file.exists(cpp)) stop("r_bench: ", cpp, " not built (cmake --build ", build, " --target fileread_bench)")

tmp <- tempfile("r-bench-")
dir.create(tmp)
on.exit(unlink(tmp, recursive = TRUE), add = TRUE)
harfile <- file.path(tmp, "big.har")
raw <- file.path(tmp, "big.raw")
Sys.setenv(XDG_CONFIG_HOME = file.path(tmp, "config"))

n <- side * side
values <- (seq_len(n) - 1) %% 1009 + 0.5
write_har(list(BIG = array(values, c(side, side))), harfile, storage = "full")
writeBin(values, raw, size = 4)
last <- values[n]
rm(values)
invisible(gc())

# The C++ reader: one process reading once per line on its standard input,
# its timings appended to a file.
times_file <- file.path(tmp, "cpp-times")
reader <- pipe(sprintf("%s %s BIG - > %s", shQuote(cpp), shQuote(harfile), shQuote(times_file)), open = "w")
cpp_reads <- 0L
cpp_read <- function() {
  cpp_reads <<- cpp_reads + 1L
  writeLines("", reader)
  flush(reader)
  for (i in seq_len(60000L)) {
    lines <- if (file.exists(times_file)) readLines(times_file, warn = FALSE) else character(0)
    if (length(lines) >= cpp_reads) return(as.numeric(lines[cpp_reads]))
    Sys.sleep(0.002)
  }
  stop("r_bench: fileread_bench gave no answer")
}

seconds_of <- function(read) {
  t0 <- Sys.time()
  v <- read()
  t <- as.numeric(Sys.time() - t0, units = "secs")
  if (!identical(v, last)) stop("r_bench: read ", v, ", not ", last)
  t
}

contenders <- list(
  "C++ File::read" = cpp_read,
  "korvastHar::read_har" = function() seconds_of(function() read_har(harfile)$BIG[side, side]),
  "readBin of the raw bytes (floor)" = function() seconds_of(function() {
    b <- readBin(raw, "raw", 4 * n)
    readBin(b[(4 * n - 3):(4 * n)], "double", 1L, size = 4)
  }),
  "readBin as doubles (size = 4)" = function() seconds_of(function() readBin(raw, "double", n, size = 4)[n])
)
times <- lapply(contenders, function(x) numeric(0))
for (r in seq_len(repeats)) {
  for (k in seq_along(contenders)) {
    name <- names(contenders)[(k + r - 2L) %% length(contenders) + 1L]
    invisible(gc())
    times[[name]] <- c(times[[name]], contenders[[name]]())
  }
}
close(reader)
megabytes <- file.size(harfile) / 2^20

cppt <- times[["C++ File::read"]]
ratios <- vapply(times, function(t) stats::median(t / cppt), 0)
lines <- c(
  sprintf("### R: reading a %.0f MB real array (%d paired rounds)", megabytes, repeats),
  "",
  "Median and fastest of the rounds; the ratio is the median of the per-round ratios to File::read.",
  "read_har and readBin as doubles give R doubles: the widening of each float is part of their time.",
  "",
  "| reader | median s | fastest s | MB/s (median) | x C++ File::read |",
  "|---|---:|---:|---:|---:|",
  vapply(names(times), function(name) {
    t <- times[[name]]
    sprintf("| %s | %.3f | %.3f | %.0f | %.2f |", name, stats::median(t), min(t), megabytes / stats::median(t), ratios[[name]])
  }, ""),
  "",
  sprintf("read_har / File::read = %.2f (goal <= %.1f: %s)", ratios[["korvastHar::read_har"]], goal,
          if (ratios[["korvastHar::read_har"]] <= goal) "met" else "NOT met"),
  ""
)
writeLines(lines)

if (!is.na(markdown)) {
  start <- "<!-- r_bench.R: start -->"
  end <- "<!-- r_bench.R: end -->"
  old <- if (file.exists(markdown)) readLines(markdown, encoding = "UTF-8") else character(0)
  section <- c(start, lines, end)
  a <- match(start, old)
  b <- match(end, old)
  new <- if (!is.na(a) && !is.na(b) && a < b) {
    c(old[seq_len(a - 1L)], section, old[-seq_len(b)])
  } else {
    c(old, if (length(old)) "", section)
  }
  writeLines(new, markdown, useBytes = TRUE)
}
