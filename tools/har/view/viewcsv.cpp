// The viewer's CSV of a view: the long form of what is shown.
#include <algorithm>
#include <cctype>
#include <memory>

#include "tools/har/common.h"
#include "tools/har/formats/csv.h"
#include "tools/har/formats/headercsv.h"
#include "tools/har/slice.h"
#include "tools/har/view/viewapi.h"
#include "tools/har/view/viewparts.h"

namespace korvast::har::tool {

namespace {

using namespace viewparts;

// Each byte other than a letter, digit, underscore or hyphen becomes an underscore, so "A B/C"
// gives "A_B_C". The cast matters because isalnum is undefined for negative values, which a plain
// char may hold.
std::string SafeStem(const std::string& name) {
  std::string s;
  for (const char c : name)
    s += (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-') ? c : '_';
  return s.empty() ? "header" : s;
}

// ASCII bytes are the same in Latin-1 and UTF-8, so such text needs no conversion. Without the
// cast, a signed char above 0x7f would be negative and pass the test.
bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Reply ViewApi::Csv(const Params& page) const {
  const Params q = FromPage(page);
  const Header& h = Find(q);
  const auto held = Load(h);
  Reply reply;
  reply.type = "text/csv; charset=utf-8";
  reply.filename = SafeStem(h.name()) + ".csv";
  switch (h.kind()) {
    case Kind::Strings:
    case Kind::Integers:
      // These kinds are written whole in one body, whatever rows, cols or where say.
      reply.body = latin1_to_utf8(HeaderCsv(*held->header));
      return reply;
    case Kind::Reals:
      break;
  }
  // The shown dimensions in file order, the first varying fastest, as the
  // long form of an array of those dimensions.
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = DimsOf(h);
  // A bad view throws here, before any piece of the body has been handed out.
  const SliceLayout layout = RealLayout(q, dims, shape);
  auto s = std::make_shared<const tool::Slice>(held->header->reals(), shape, layout);
  std::vector<int> shown;
  for (const int d : {std::min(layout.rows, layout.cols), std::max(layout.rows, layout.cols)})
    if (d != kNoDim) shown.push_back(d);
  std::vector<std::string> head;
  for (const int d : shown) head.push_back(DimName(dims[static_cast<std::size_t>(d)], static_cast<std::size_t>(d)));
  head.push_back("value");
  std::string first;
  AppendCsvRecord(first, head);
  first = latin1_to_utf8(first);
  // The shown dimension that comes first in the file varies fastest, whether it is shown as rows
  // or columns: rows on dimension 2 and columns on 0 make the columns fastest.
  const bool rows_fastest = layout.cols == kNoDim || (layout.rows != kNoDim && layout.rows < layout.cols);
  // Cells go out a block of the slower dimension at a time.
  const std::size_t fast = rows_fastest ? s->rows() : s->cols(), slow = rows_fastest ? s->cols() : s->rows();
  // About 65536 cells a piece: with fast = 1000 a block is 65 lines of the slower dimension. The
  // outer max keeps it at 1 when fast is above 65536, as a block of 0 would never advance.
  const std::size_t block = std::max<std::size_t>(1, (std::size_t{1} << 16) / std::max<std::size_t>(fast, 1));
  struct State {
    bool started = false;
    std::size_t next = 0;
  };
  // Shared, so that copies of the std::function go on from the same place.
  auto state = std::make_shared<State>();
  // The values stay held (held) while the answer goes out.
  reply.chunks = [s, held, layout, dims, shown, rows_fastest, fast, slow, block, state, first](std::string& piece) {
    std::string out;
    const bool more = [&] {
      if (!state->started) {
        state->started = true;
        out += first;
        // The first piece is the head alone; an empty view ends here.
        return slow * fast != 0;
      }
      // With slow = 130 and block = 65 the calls after the head cover 0 to 64 and 65 to 129, and
      // the second of them returns false along with its records.
      const std::size_t from = state->next, n = std::min(block, slow - from);
      const std::vector<double> cells =
          rows_fastest ? s->window(0, fast, from, n) : s->window(from, n, 0, fast);
      std::vector<std::string> record;
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < fast; ++j) {
          const std::size_t r = rows_fastest ? j : from + i, c = rows_fastest ? from + i : j;
          record.clear();
          for (const int d : shown)
            record.push_back(ElementLabel(dims[static_cast<std::size_t>(d)], d == layout.rows ? r : c));
          // The window comes row by row: it has n columns when rows are fastest, so the cell is at
          // j * n + i, and fast columns otherwise, at i * fast + j.
          record.push_back(FloatText(static_cast<float>(rows_fastest ? cells[j * n + i] : cells[i * fast + j])));
          AppendCsvRecord(out, record);
        }
      state->next = from + n;
      return state->next < slow;
    }();
    piece += IsAscii(out) ? out : latin1_to_utf8(out);
    return more;
  };
  return reply;
}

}  // namespace korvast::har::tool
