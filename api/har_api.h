// The C++ interface of the library: owning files and headers, labelled
// views of values, lazy opening, writing header by header.
#pragma once

#include "api/error.h"
#include "api/file.h"
#include "api/header.h"
#include "api/options.h"
#include "api/writer.h"
