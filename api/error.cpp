// The one translation of the library's texts into plain words, and the
// interface's Error built on it.
//
// A classic text is one or more lines joined by CR LF: a first line naming
// the header ("At header NAME", "Bad details at header "NAME""), then the
// innermost message, followed by the " [Routine]" tag of every routine the
// failure passed through ("[ReadHeaderData:NAME]" names the header too).
#include "api/error.h"

#include <array>
#include <string>
#include <vector>

namespace korvast::har {
namespace {

struct Parsed {
  std::vector<std::string> lines;  // without the tags
  std::vector<std::string> tags;   // innermost first
  std::string header;              // the header the failure met, when named
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// Takes the trailing tags off text: "[Word]" (no blank inside), each after
// a blank or straight after the text.
std::vector<std::string> TakeTags(std::string& text) {
  std::vector<std::string> tags;
  for (;;) {
    text = TrimRight(std::move(text));
    if (text.empty() || text.back() != ']') break;
    const std::size_t open = text.rfind('[');
    if (open == std::string::npos) break;
    const std::string tag = text.substr(open + 1, text.size() - open - 2);
    if (tag.empty() || tag.find_first_of(" []") != std::string::npos) break;
    tags.insert(tags.begin(), tag);
    text.erase(open);
  }
  return tags;
}

Parsed Parse(std::string_view classic) {
  Parsed p;
  std::string rest(classic);
  p.tags = TakeTags(rest);
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    std::string line = TrimRight(rest.substr(start, end - start));
    if (!line.empty()) p.lines.push_back(std::move(line));
    start = end + 1;
  }
  for (const std::string& line : p.lines) {
    for (const std::string_view lead : {"At header ", "Bad details at header "}) {
      if (!StartsWith(line, lead) || !p.header.empty()) continue;
      std::string name = line.substr(lead.size());
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      p.header = TrimRight(name);
    }
  }
  for (const std::string& tag : p.tags)
    if (p.header.empty() && StartsWith(tag, "ReadHeaderData:")) p.header = TrimRight(tag.substr(15));
  return p;
}

bool HasTag(const Parsed& p, std::string_view prefix) {
  for (const std::string& tag : p.tags)
    if (StartsWith(tag, prefix)) return true;
  return false;
}

// The text between the quotes of s, or s.
std::string Unquoted(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// A text of the file between quotes, its control characters (which a
// damaged file may hold anywhere) shown as \xNN.
std::string Quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string r(1, '"');
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || (u >= 0x7f && u < 0xa0)) {
      r += "\\x";
      r += kHex[u >> 4];
      r += kHex[u & 15];
    } else {
      r += c;
    }
  }
  return r + '"';
}

struct Damage {
  std::array<std::string_view, 15> prefixes;  // of the innermost message
  std::string_view words;
};

// Each kind of damage a reader meets, by the messages that report it.
constexpr std::array<Damage, 8> kDamage{{
    {{"Unexpected end-of-file", "unexpected end of file", "Record too Short"}, "its data records are cut short"},
    {{"Bad RecLenCheck value", "Bad NExtraCheck value"}, "the lengths at the two ends of a record differ"},
    {{"RecLen<0"}, "a record has a negative length"},
    {{"File record too long"}, "a record is longer than a reader takes"},
    {{"Non-Unit Record Length", "First record not length 4", "sizelms=0", "StrucSiz<0"},
     "a record has the wrong length"},
    {{"Unexpected number of strings", "1C record wrong length", "Too many strings", "Too few strings", "NStrings<0",
      "LenString<=0", "String vector holds fewer"},
     "its strings do not match the number and length it declares"},
    {{"SetsToRead mismatch", "acdim", "NEltrd", "neltrd", "RDelst", "Set-label record", "eltnam blank",
      "StName blank", "elno<=0", "unused dims", "Set ", "nil SetElements"},
     "its set and element labels are damaged"},
    {{"TOTAL <> NNZ", "Position ", "Range ", "NRead(", "Nhere(", "KREC", "RL record wrong length", "2I record",
      "2R record", "Expected 4 byte integer", "Bad NInts", "Room for ", "NIter*NLoop", "Matrix size", "Rectangle "},
     "its values do not match its size"},
}};

// The words of a reader's message about damage; empty when it is not one.
std::string DamageWords(const std::string& core) {
  if (StartsWith(core, "Cannot read ")) return "it declares more strings than a reader takes";
  if (StartsWith(core, "Dimension < 0")) return "a dimension has a negative size";
  if (StartsWith(core, "Dimension too large")) return "a dimension is too large";
  if (StartsWith(core, "NDim") || StartsWith(core, "OrigNDim")) return "its number of dimensions is not 0 to 7";
  if (StartsWith(core, "Array size (")) {
    const std::size_t close = core.find(") too large: max is ");
    if (close != std::string::npos) {
      std::string limit = core.substr(close + 20);
      if (const std::size_t blank = limit.find(' '); blank != std::string::npos) limit.erase(blank);
      return "its size " + core.substr(12, close - 12) + " is over the limit of " + limit + " values";
    }
    return "its size is over the limit";
  }
  for (const std::string_view lead : {"Unrecognized Data Type ", "Bad HeadType: ", "Unrecognized Header Type "})
    if (StartsWith(core, lead)) return "its type " + Quoted(Unquoted(TrimRight(core.substr(lead.size())))) + " is not known";
  if (StartsWith(core, "Unrecognized Storage Method: "))
    return "its storage " + Quoted(Unquoted(TrimRight(core.substr(29)))) + " is not known";
  for (const Damage& d : kDamage)
    for (const std::string_view prefix : d.prefixes)
      if (!prefix.empty() && StartsWith(core, prefix)) return std::string(d.words);
  return {};
}

// Texts about the file as a whole, with the name of the file they hold.
struct FileText {
  std::string_view lead;  // the message up to the file's name, or all of it
  std::string_view words;
  bool named;  // the file's name follows lead
};
constexpr std::array<FileText, 7> kFileTexts{{
    {"No such file:", "no such file", true},
    {"Strange? No such file:", "no such file", true},
    {"Empty file:", "the file is empty", true},
    {"Strange? Empty file:", "the file is empty", true},
    {"Empty file", "the file is empty", false},
    {"Can't create file: ", "cannot create the file", true},
    {"cannot write to disk", "cannot write to the disk (it may be full)", false},
}};

// A sentence of the interface's own texts starts in lower case, as the
// others do: "Header "X" not found" reads "header "X" not found". A
// capital followed by another capital (a field's name) stays, and so does a
// name of the code ("Header::at: ...").
std::string Lowered(std::string s) {
  const bool code = s.substr(0, s.find(' ')).find(':') != std::string::npos;
  if (!code && s.size() >= 2 && s[0] >= 'A' && s[0] <= 'Z' && ((s[1] >= 'a' && s[1] <= 'z') || s[1] == ' '))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

struct Words {
  std::string text, file;
};

Words Translate(std::string_view classic) {
  const Parsed p = Parse(classic);
  if (p.lines.empty()) return {"failed", {}};
  const std::string& core = p.lines.back();
  for (const FileText& f : kFileTexts) {
    if (!StartsWith(core, f.lead)) continue;
    return {std::string(f.words), f.named ? core.substr(f.lead.size()) : std::string()};
  }
  if (StartsWith(core, "Out of Memory")) return {"out of memory", {}};
  const std::string damage = DamageWords(core);
  if (!p.header.empty())
    return {"header " + Quoted(p.header) + " is damaged (" + (damage.empty() ? "it cannot be read" : damage) + ")",
            {}};
  if (HasTag(p, "IsWhichLaheyFile")) return {"not a header array file", {}};
  const bool reading = HasTag(p, "ReadHarFile") || HasTag(p, "GetHead") || HasTag(p, "ReadIndexed");
  if (reading) return {damage.empty() ? "the file is damaged" : "the file is damaged (" + damage + ")", {}};
  std::string joined;
  for (const std::string& line : p.lines) joined += (joined.empty() ? "" : ": ") + line;
  return {Lowered(joined), {}};
}

}  // namespace

std::string plain_words(std::string_view classic, std::string_view file) {
  const Words w = Translate(classic);
  const std::string_view name = file.empty() ? std::string_view(w.file) : file;
  return name.empty() ? w.text : std::string(name) + ": " + w.text;
}

Error::Error(const std::string& classic) : Error(classic, std::string()) {}

Error::Error(const std::string& classic, const std::string& path)
    : std::runtime_error(plain_words(classic, path)),
      classic_(std::make_shared<const Texts>(Texts{classic, path.empty() ? Translate(classic).file : path})) {}

}  // namespace korvast::har
