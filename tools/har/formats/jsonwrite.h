// The JSON of har export: an array of one object per header (name, type,
// storage, description, shape, sets, elements, values), texts UTF-8 of the
// file's Latin-1, reals by their shortest text, written a block at a time.
#pragma once

#include <span>

#include "api/har_api.h"

namespace korvast::har::tool {

class TextOut;

void WriteHeadersJson(std::span<const Header* const> headers, TextOut& out);

}  // namespace korvast::har::tool
