/// @file
/// The C++ interface of the library: owning files and headers, labelled
/// views of values, lazy opening, writing header by header.
#pragma once

#include "aggregate.h"
#include "diffcells.h"
#include "error.h"
#include "extract.h"
#include "file.h"
#include "header.h"
#include "options.h"
#include "output.h"
#include "stack.h"
#include "text.h"
#include "writer.h"

/// The library: the C++ interface (File, Header, Writer, OutputFile, the
/// options and Error) and the classic routines beneath it.
namespace korvast::har {}
