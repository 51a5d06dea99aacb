// har edit: a new file from one file's headers, some kept or dropped,
// renamed, and other files' headers merged in.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "api/fileops.h"
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace {

// The form in which names are compared: spaces dropped, a to z capitalised, then cut to four
// characters. " ab cde" becomes "ABCD", so names that differ only after the fourth character are
// the same header here.
std::string Key(std::string_view name) {
  std::string k;
  for (const char c : name)
    if (c != ' ') k += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return k.substr(0, 4);
}

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    // With no comma left, find() gives npos and min() turns it into the list's end, so start
    // passes the size and the loop stops. Empty items are skipped: "A,,B" gives A and B.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// Refers to a header of one of RunEdit's open files, which must outlive the entry.
struct Entry {
  const Header* header;
  std::string name;  // the name it is written under
};

// The header again under another name: its values, labels and texts.
Header Renamed(const Header& h, const std::string& name) {
  switch (h.kind()) {
    case Kind::Strings:
      return Header::strings(name, h.description(), h.strings());
    case Kind::Integers: {
      const std::vector<std::size_t> shape = h.shape();
      // Reads two extents, so an integer header must have at least two dimensions.
      return Header::integers(name, h.description(), shape[0], shape[1], h.integers());
    }
    case Kind::Reals:
      break;
  }
  return Header::reals(name, h.description(), h.shape(), h.reals(), h.dims());
}

}  // namespace

int RunEdit(const std::string& in, const std::string& out_path, const EditOptions& o) {
  // A file written over is read whole first, and closed: Windows replaces no
  // file that is open.
  const auto written_over = [&out_path](const std::string& path) {
    std::error_code ec;
    return std::filesystem::equivalent(PathOfName(path), PathOfName(out_path), ec);
  };
  std::vector<File> files;
  files.push_back(OpenFile(in, written_over(in)));
  for (const std::string& m : o.merge) files.push_back(OpenFile(m, written_over(m)));
  std::vector<Entry> entries;
  for (const File& f : files)
    for (const Header& h : f) entries.push_back({&h, h.name()});

  auto present = [&](const std::string& name) {
    for (const Entry& e : entries)
      if (Key(e.name) == Key(name)) return true;
    return false;
  };
  const std::vector<std::string> keep = SplitNames(o.keep), drop = SplitNames(o.drop);
  for (const std::string& n : keep)
    if (!present(n)) throw Failure("--keep: no header \"" + n + "\"");
  for (const std::string& n : drop)
    if (!present(n)) throw Failure("--drop: no header \"" + n + "\"");
  auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
      if (Key(n) == Key(name)) return true;
    return false;
  };
  std::erase_if(entries, [&](const Entry& e) {
    return (!keep.empty() && !listed(keep, e.name)) || listed(drop, e.name);
  });
  // A rename takes the last header of that name: with a merged file, the
  // merged one.
  for (const std::string& r : o.rename) {
    const std::size_t eq = r.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == r.size())
      throw Failure("--rename takes OLD=NEW, not \"" + r + "\"");
    const std::string from = r.substr(0, eq), to = r.substr(eq + 1);
    auto it = std::find_if(entries.rbegin(), entries.rend(), [&](const Entry& e) { return Key(e.name) == Key(from); });
    if (it == entries.rend()) throw Failure("--rename: no header \"" + from + "\"");
    it->name = to;
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (Key(entries[i].name) == Key(entries[j].name))
        throw Failure("header \"" + entries[i].name + "\" would appear twice; settle it with --rename or --drop");

  WriteOptions wo;
  wo.program = "har edit";
  wo.framing = files[0].framing();
  wo.storage = ParseStorage(o.storage);
  std::uint64_t bytes = 0;
  for (const Entry& e : entries) bytes += ValueBytes(*e.header);
  Progress bar("writing " + out_path, bytes);
  // The new file carries the history of the file it is made from.
  const Header* history = nullptr;
  for (const Header& h : files[0].history())
    if (h.name() == "XXHS") history = &h;
  Guarded(out_path, [&] {
    Writer w = history != nullptr ? Writer(out_path, wo, *history) : Writer(out_path, wo);
    for (const Entry& e : entries) {
      if (Key(e.name) == Key(e.header->name())) w.add(*e.header);
      // Renamed, it keeps the storage of the header it was.
      else if (wo.storage == Storage::keep)
        w.add(Renamed(*e.header, e.name), e.header->storage() == "SPSE" ? Storage::sparse : Storage::full);
      else
        w.add(Renamed(*e.header, e.name));
      bar.advance(ValueBytes(*e.header));
    }
    w.commit();
  });
  return kOk;
}

}  // namespace korvast::har::tool
