// har import: long-form CSV files to headers of a file, added to it or
// replacing headers of the same name.
#include <algorithm>
#include <filesystem>

#include "api/fileops.h"
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/formats/headercsv.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace {

// Names compared as the library compares them: upper case, blanks ignored.
std::string Key(std::string_view name) {
  std::string k;
  for (const char c : name)
    if (c != ' ') k += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return k.substr(0, 4);
}

}  // namespace

int RunImport(const std::string& target, const std::vector<std::string>& csvs, const ImportOptions& options) {
  if (!options.name.empty() && csvs.size() != 1) throw Failure("--name needs exactly one CSV");
  if (options.name.empty() && std::ranges::count(csvs, "-") != 0)
    throw Failure("standard input (-) needs --name for its header");
  std::error_code ec;
  std::optional<File> existing;
  // Read whole and closed: Windows replaces no file that is open.
  if (std::filesystem::exists(PathOfName(target), ec)) existing = OpenFile(target, true);
  CsvImport how;
  how.encoding = ParseTextEncoding(options.encoding);
  how.decimal = options.decimal == "," ? ',' : '.';
  // Every CSV is read and checked before the target is touched.
  std::vector<Header> built;
  for (const std::string& csv : csvs) {
    const std::string source = csv == "-" ? "standard input" : csv;
    // The name and description are typed (UTF-8); the file holds Latin-1.
    const std::string name = Guarded(source, [&] {
      return utf8_to_latin1(options.name.empty() ? NameOfPath(PathOfName(csv).stem()) : options.name,
                            "header name");
    });
    // A header replaced keeps its description unless one is given.
    std::string description;
    if (options.description) {
      description = Guarded("", [&] { return utf8_to_latin1(*options.description, "description"); });
    } else if (existing) {
      for (const Header& h : *existing)
        if (Key(h.name()) == Key(name)) description = h.description();
    }
    built.push_back(HeaderFromCsv(CsvFile(csv), source, name, description, how));
  }
  for (std::size_t i = 0; i < built.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (Key(built[i].name()) == Key(built[j].name()))
        throw Failure("two CSV files give the header \"" + built[i].name() + "\"");

  WriteOptions wo;
  wo.program = "har import";
  wo.storage = ParseStorage(options.storage);
  if (!options.framing.empty()) wo.framing = ParseFraming(options.framing);
  else if (existing) wo.framing = existing->framing();
  std::uint64_t bytes = 0;
  for (const Header& h : built) bytes += ValueBytes(h);
  if (existing) bytes += ValueBytes(*existing);
  Progress bar("writing " + target, bytes);
  // The file goes on with its history, as har edit carries it.
  const Header* history = nullptr;
  if (existing)
    for (const Header& h : existing->history())
      if (h.name() == "XXHS") history = &h;
  Guarded(target, [&] {
    Writer out = history != nullptr ? Writer(target, wo, *history) : Writer(target, wo);
    std::vector<bool> placed(built.size(), false);
    if (existing) {
      for (const Header& h : *existing) {
        std::size_t i = 0;
        while (i < built.size() && Key(built[i].name()) != Key(h.name())) ++i;
        if (i < built.size()) {
          out.add(built[i]);  // replaced where it stood
          placed[i] = true;
        } else {
          out.add(h);
        }
        bar.advance(ValueBytes(h));
      }
    }
    for (std::size_t i = 0; i < built.size(); ++i)
      if (!placed[i]) {
        out.add(built[i]);
        bar.advance(ValueBytes(built[i]));
      }
    out.commit();
  });
  return kOk;
}

}  // namespace korvast::har::tool
