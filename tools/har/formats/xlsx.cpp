#include "tools/har/formats/xlsx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "api/output.h"
#include "tools/har/common.h"
#include "tools/har/formats/exportformats.h"
#include "tools/har/formats/zipout.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace {

constexpr std::size_t kSheetNameMax = 31;
constexpr std::uint64_t kMaxRows = 1048576, kMaxCols = 16384;

// A sheet name from a header name: characters a sheet name may not hold
// (and anything outside printable ASCII) become '_', at most 31 long, and
// unique without regard to case ("History" is taken by the application).
std::string SheetName(const std::string& name, std::set<std::string>& used) {
  std::string base;
  for (const char c : name) {
    const bool bad = c < 0x21 || c > 0x7E || std::string_view("[]:*?/\\").find(c) != std::string_view::npos;
    base += bad ? '_' : c;
  }
  if (base.empty()) base.push_back('_');
  if (base.front() == '\'') base.front() = '_';
  if (base.back() == '\'') base.back() = '_';
  base = base.substr(0, kSheetNameMax);
  auto folded = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  std::string sheet = base;
  for (int n = 2; used.count(folded(sheet)) > 0 || folded(sheet) == "history"; ++n) {
    std::string tail(1, '~');
    tail += std::to_string(n);
    sheet = base.substr(0, kSheetNameMax - tail.size()) + tail;
  }
  used.insert(folded(sheet));
  return sheet;
}

// The name of column col (0-based): A ... Z, AA ...
std::string ColumnName(std::size_t col) {
  std::string letters;
  for (std::size_t n = col + 1; n > 0; n = (n - 1) / 26) letters.push_back(static_cast<char>('A' + (n - 1) % 26));
  std::reverse(letters.begin(), letters.end());
  return letters;
}

// Writes the cells of one sheet row after row, as the sheet's XML straight
// into the workbook's zip member: texts inline (no table of shared strings
// to keep), numbers as the shortest text that reads back as the value. A
// writer made without a zip only notes the extent of the cells, for the
// sheet's dimension, which its XML gives before the cells.
class SheetWriter {
 public:
  SheetWriter() = default;
  SheetWriter(ZipWriter& zip, const SheetWriter& counted) : zip_(&zip), s_(&zip.text()) {
    // (Appended piece by piece: a false -Wrestrict of g++ 12 at -O3 on
    // `"literal" + std::string&&`, GCC bug 105651.)
    std::string& s = *s_;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1";
    if (counted.last_row_ > 0 || counted.last_col_ > 0) {
      s += ':';
      s += ColumnName(counted.last_col_);
      s += std::to_string(counted.last_row_ + 1);
    }
    s += "\"/><sheetData>";
  }

  // A text of the file (Latin-1) as UTF-8; control characters, which XML
  // cannot hold, in the workbook's own escape (_x0001_). An empty text
  // leaves the cell empty. Blanks at either end are kept by
  // xml:space="preserve", given only there (some readers take no
  // attributes on a text).
  void Text(std::size_t col, std::string_view latin1) {
    if (latin1.empty() || !Cell(col)) return;
    std::string& s = *s_;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    s += blank(latin1.front()) || blank(latin1.back()) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                                      : " t=\"inlineStr\"><is><t>";
    for (const char ch : latin1_to_utf8(latin1)) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        static constexpr char kHex[] = "0123456789ABCDEF";
        ((s += "_x00") += kHex[c >> 4]) += kHex[c & 15];
        s += '_';
      } else if (c == '&') {
        s += "&amp;";
      } else if (c == '<') {
        s += "&lt;";
      } else if (c == '>') {
        s += "&gt;";
      } else {
        s += ch;
      }
    }
    s += "</t></is></c>";
  }
  void Integer(std::size_t col, std::int64_t v) {
    if (!Cell(col)) return;
    char buf[24];
    Number(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, v).ptr));
  }
  // A value of the file as a number (so that 0.1 shows as 0.1); a value
  // that is not finite, as text.
  void Value(std::size_t col, float v) {
    if (!std::isfinite(v)) return Text(col, FloatText(v));
    if (!Cell(col)) return;
    *s_ += "><v>";
    AppendSheetNumber(*s_, v);
    *s_ += "</v></c>";
  }
  void NextRow(std::uint64_t n = 1) {
    row_ += n;
    if (zip_ == nullptr) return;
    if (open_) *s_ += "</row>";
    open_ = false;
    zip_->Spill();
  }
  // Ends the sheet's XML.
  void Close() {
    NextRow(0);
    *s_ += "</sheetData></worksheet>";
  }

 private:
  // Opens the cell <c r="B7" of this row (the row first, when it is new);
  // false when only counting.
  bool Cell(std::size_t col) {
    if (zip_ == nullptr) {
      last_row_ = row_;
      last_col_ = std::max(last_col_, col);
      return false;
    }
    std::string& s = *s_;
    if (!open_) {
      char buf[24];
      row_text_.assign(buf, std::to_chars(buf, buf + sizeof buf, row_ + 1).ptr);
      ((s += "<row r=\"") += row_text_) += "\">";
      open_ = true;
    }
    while (columns_.size() <= col) columns_.push_back(ColumnName(columns_.size()));
    (((s += "<c r=\"") += columns_[col]) += row_text_) += '"';
    return true;
  }
  void Number(std::string_view digits) { ((*s_ += "><v>") += digits) += "</v></c>"; }

  ZipWriter* zip_ = nullptr;
  std::string* s_ = nullptr;
  std::uint64_t row_ = 0, last_row_ = 0;
  std::size_t last_col_ = 0;
  bool open_ = false;
  std::string row_text_;
  std::vector<std::string> columns_;
};

void Fits(const std::string& name, std::uint64_t rows, std::uint64_t cols) {
  if (rows > kMaxRows || cols > kMaxCols)
    throw Failure("header \"" + latin1_to_utf8(name) + "\" needs " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                  " columns; a sheet holds at most " + std::to_string(kMaxRows) + " and " +
                  std::to_string(kMaxCols));
}

// Labels are text: element names, or 1-based positions where there are none.
void RealSheet(const Header& h, SheetWriter& w) {
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  const std::size_t rank = shape.size();
  const std::size_t nr = rank >= 1 ? shape[0] : 1, nc = rank >= 2 ? shape[1] : 1;
  std::uint64_t blocks = 1;
  for (std::size_t k = 2; k < rank; ++k) blocks *= shape[k];
  const std::span<const float> values = h.reals();
  if (values.empty()) return;
  Fits(h.name(), 2 + blocks * (nr + (rank > 2 ? 3 : 2)), nc + 1);
  std::vector<std::size_t> index(rank, 0);  // of the further dimensions
  for (std::uint64_t b = 0; b < blocks; ++b) {
    if (rank > 2) {
      std::string title;
      for (std::size_t k = 2; k < rank; ++k)
        title += (k > 2 ? ", " : "") + DimName(dims[k], k) + " = " + ElementLabel(dims[k], index[k]);
      w.Text(0, title);
      w.NextRow();
    }
    if (rank >= 1) w.Text(0, DimName(dims[0], 0));
    for (std::size_t c = 0; c < nc; ++c)
      w.Text(static_cast<std::size_t>(c + 1), rank >= 2 ? ElementLabel(dims[1], c) : "value");
    w.NextRow();
    const std::size_t base = static_cast<std::size_t>(b) * nr * nc;
    for (std::size_t r = 0; r < nr; ++r) {
      if (rank >= 1) w.Text(0, ElementLabel(dims[0], r));
      for (std::size_t c = 0; c < nc; ++c) w.Value(static_cast<std::size_t>(c + 1), values[base + r + c * nr]);
      w.NextRow();
    }
    w.NextRow();
    for (std::size_t k = 2; k < rank && ++index[k] == shape[k]; ++k) index[k] = 0;
  }
}

void IntegerSheet(const Header& h, SheetWriter& w) {
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  const std::span<const std::int32_t> values = h.integers();
  const std::size_t nr = shape[0], nc = shape[1];
  Fits(h.name(), nr + 3, nc + 1);
  w.Text(0, DimName(dims[0], 0));
  for (std::size_t c = 0; c < nc; ++c) w.Text(static_cast<std::size_t>(c + 1), ElementLabel(dims[1], c));
  w.NextRow();
  for (std::size_t r = 0; r < nr; ++r) {
    w.Text(0, ElementLabel(dims[0], r));
    for (std::size_t c = 0; c < nc; ++c) w.Integer(static_cast<std::size_t>(c + 1), values[r + c * nr]);
    w.NextRow();
  }
}

void StringSheet(const Header& h, SheetWriter& w) {
  const std::span<const std::string> strings = h.strings();
  Fits(h.name(), strings.size() + 3, 2);
  w.Text(0, "index");
  w.Text(1, "string");
  w.NextRow();
  for (std::size_t i = 0; i < strings.size(); ++i) {
    w.Integer(0, static_cast<std::int64_t>(i + 1));
    w.Text(1, strings[i]);
    w.NextRow();
  }
}

// A text of ASCII in an XML attribute.
std::string Escaped(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The parts of the package around the sheets (sheet i is sheet{i+1}.xml).
void WritePackage(ZipWriter& zip, const std::vector<std::string>& sheets) {
  constexpr std::string_view kXml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  constexpr std::string_view kType = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::string types = std::string(kXml) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + std::string(kType) + "sheet.main+xml\"/>"
                      "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + std::string(kType) + "styles+xml\"/>";
  std::string book = std::string(kXml) + "<workbook xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + std::string(kRel) +
                     "\"><bookViews><workbookView/></bookViews><sheets>";
  std::string rels = std::string(kXml) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n + ".xml\" ContentType=\"" + std::string(kType) + "worksheet+xml\"/>";
    book += "<sheet name=\"" + Escaped(sheets[i]) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kRel) + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  rels += "<Relationship Id=\"rId" + std::to_string(sheets.size() + 1) + "\" Type=\"" + std::string(kRel) +
          "/styles\" Target=\"styles.xml\"/></Relationships>";
  const std::pair<std::string, std::string> parts[] = {
      {"[Content_Types].xml", types + "</Types>"},
      {"_rels/.rels", std::string(kXml) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"" + std::string(kRel) + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                      "</Relationships>"},
      {"xl/workbook.xml", book + "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels},
      {"xl/styles.xml", std::string(kXml) + "<styleSheet xmlns=\"" + std::string(kMain) + "\">"
                        "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
                        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                        "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
                        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
                        "</styleSheet>"},
  };
  for (const auto& [name, text] : parts) {
    zip.Begin(name);
    zip.Write(text);
    zip.End();
  }
}

}  // namespace

void AppendSheetNumber(std::string& out, float v) {
  char buf[48];
  const char* const end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  const char* const e = std::find(static_cast<const char*>(buf), end, 'e');
  // Fixed notation is FloatText's only where it is not longer: exponents
  // -4 to 13, as "%.16G" has them.
  if (e == end) {
    out.append(buf, static_cast<std::size_t>(end - buf));
    return;
  }
  // [-]D[.DDD]e[+-]XX: at most 9 digits.
  const char* p = buf;
  if (*p == '-') out += *p++;
  char digits[16];
  int n = 0;
  for (; p < e; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int x = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, x);
  if (x < -4 || x >= 16) {
    out += digits[0];
    if (n > 1) (out += '.').append(digits + 1, static_cast<std::size_t>(n - 1));
    out += x < 0 ? "E-" : "E+";
    if (std::abs(x) < 10) out += '0';
    out += std::to_string(std::abs(x));
  } else if (x >= 0) {
    for (int i = 0; i <= x; ++i) out += i < n ? digits[i] : '0';
    if (n > x + 1) (out += '.').append(digits + x + 1, static_cast<std::size_t>(n - x - 1));
  } else {
    (out += "0.").append(static_cast<std::size_t>(-x - 1), '0').append(digits, static_cast<std::size_t>(n));
  }
}

void WriteXlsx(std::span<const Header* const> headers, const std::string& path) {
  Progress bar("writing " + path, ValueBytes(headers));
  std::set<std::string> used;
  std::vector<std::string> sheets;
  for (const Header* h : headers) sheets.push_back(SheetName(h->name(), used));
  Guarded("", [&] {
    OutputFile file(path);
    {
      ZipWriter zip(file);
      WritePackage(zip, sheets);
      for (std::size_t i = 0; i < headers.size(); ++i) {
        const Header* h = headers[i];
        zip.Begin("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
        // The sheet twice: its extent counted, then written.
        const auto sheet = [h](SheetWriter& w) {
          w.Text(0, h->name());
          w.Text(1, h->description());
          w.NextRow(2);
          Guarded(h->name(), [&] {
            switch (h->kind()) {
              case Kind::Strings:
                StringSheet(*h, w);
                return;
              case Kind::Integers:
                IntegerSheet(*h, w);
                return;
              case Kind::Reals:
                RealSheet(*h, w);
                return;
            }
          });
        };
        SheetWriter counted;
        sheet(counted);
        SheetWriter w(zip, counted);
        sheet(w);
        w.Close();
        zip.End();
        bar.advance(ValueBytes(*h));
      }
      zip.Finish();
    }
    file.commit();
  });
}

// The .xlsx row of the export formats.
void WriteXlsxFile(const ExportJob& job) { WriteXlsx(job.headers, job.target); }

}  // namespace korvast::har::tool
