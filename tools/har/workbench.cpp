// har aggregate, extract and stack: the options read into the C++
// interface's calls, and their subcommands.
#include "tools/har/workbench.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/har/common.h"

namespace korvast::har::tool {

namespace {

// "KEY=VALUE" split at the first '='; both sides must be there.
std::pair<std::string, std::string> Pair(const std::string& text, std::string_view option, std::string_view form) {
  // Only the first '=' splits, so a later one stays in the value: "base=a=b.har" gives "base" and
  // "a=b.har". "=x", "x=" and a text without '=' all throw, so callers never see an empty half.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw Failure(std::string(option) + " takes " + std::string(form) + ", not \"" + text + "\"");
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// Names typed by the user pass through here before they are compared or stored, so that set names
// meet in one encoding; what only names the kind of text being converted. File paths are not
// passed through it.
std::string Latin1(const std::string& utf8, std::string_view what) {
  return Guarded("", [&] { return utf8_to_latin1(utf8, what); });
}

// E1,E2,... split at the commas (an empty name kept, for the library to refuse).
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <= so that a trailing comma still yields its empty last name: "a," gives "a" and
  // "", and an empty list gives one empty name.
  while (start <= list.size()) {
    // Without the min, a missing comma would leave npos here, and comma + 1 would wrap to 0 and
    // start the list over without end.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

// The order of the loops matters: maps from --map come first, then those from --group, and
// --rename looks its set up among both. Thus the order of different options on the command line
// has no effect. A bad option throws before aggregate is called.
int RunAggregate(const std::string& in, const std::string& out, const AggregateArgs& args) {
  AggregateOptions o;
  o.program = "har aggregate";
  for (const std::string& m : args.maps) {
    const auto [set_utf8, source] = Pair(m, "--map", "SET=MAP.csv or SET=FILE.har:HEAD");
    const std::string set = Latin1(set_utf8, "set name");
    std::string elements;
    for (const std::string& ms : args.map_sets) {
      // Each --map scans the whole --map-set list for its own set. When several name the same set,
      // the last one wins; with none, elements stays empty.
      const auto [s, h] = Pair(ms, "--map-set", "SET=HEAD");
      if (Latin1(s, "set name") == set) elements = Latin1(h, "header name");
    }
    const std::string& map = source;  // clang 14 cannot capture a structured binding
    o.maps.push_back(Guarded("", [&] { return load_mapping(set, map, elements); }));
  }
  // --group SET=GROUP:E1,E2,...: one map per set, its groups in the order given.
  for (const std::string& g : args.groups) {
    const auto [set_utf8, rest] = Pair(g, "--group", "SET=GROUP:E1,E2,...");
    // For "REG=NS:north,south" rest is "NS:north,south" and colon is 2: the group is "NS", the
    // list "north,south". A colon at either end would leave one of them empty and is refused.
    const std::size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
      throw Failure("--group takes SET=GROUP:E1,E2,..., not \"" + g + "\"");
    const std::string set = Latin1(set_utf8, "set name"), group = Latin1(rest.substr(0, colon), "group name");
    Mapping* m = nullptr;
    for (Mapping& have : o.maps)
      if (have.set == set) m = &have;
    // The source text "--group" marks a map begun by this loop. A second --group for the same set
    // therefore adds to that map, while a set that already has a map from --map is refused.
    if (m != nullptr && m->source != "--group")
      throw Failure("set \"" + set_utf8 + "\" is given both --map and --group");
    if (m == nullptr) {
      o.maps.push_back({set, "", {}, {}, "--group"});
      // The pointer is taken after push_back, which may move the vector's elements, and is not
      // kept past this round of the loop.
      m = &o.maps.back();
    }
    // REG=NS:north,south followed by REG=EW:east,west leaves one map with four entries: north and
    // south to NS, then east and west to EW.
    for (const std::string& e : SplitList(rest.substr(colon + 1)))
      m->entries.push_back({Latin1(e, "element name"), group});
  }
  // Checked only now, since either of the two loops above may have supplied the map.
  if (o.maps.empty()) throw Failure("give a map: --map SET=MAP.csv or --group SET=GROUP:E1,E2,...");
  for (const std::string& r : args.renames) {
    const auto [set, name] = Pair(r, "--rename", "SET=NEW");
    // Only the rename field changes, so set keeps the old name and a later --rename still finds
    // it; the last one given for a set wins.
    bool found = false;
    for (Mapping& m : o.maps)
      if (m.set == Latin1(set, "set name")) m.rename = Latin1(name, "set name"), found = true;
    if (!found) throw Failure("--rename: set \"" + set + "\" is not mapped (give --map " + set + "=MAP)");
  }
  for (const std::string& a : args.averages) {
    const auto [head, weight] = Pair(a, "--average", "HEAD=WEIGHT");
    o.averages.push_back({Latin1(head, "header name"), Latin1(weight, "header name")});
  }
  Guarded("", [&] { aggregate(in, out, o); });
  return kOk;
}

int RunExtract(const std::string& in, const std::string& out, const std::vector<std::string>& headers,
               const std::vector<std::string>& where) {
  ExtractOptions o;
  o.program = "har extract";
  for (const std::string& h : headers) o.headers.push_back(Latin1(h, "header name"));
  for (const std::string& w : where) {
    const auto [set, list] = Pair(w, "--where", "SET=E1,E2,...");
    // Each --where makes a Selection of its own, with the elements in the order typed; unlike
    // --group, a repeated set is not merged here.
    Selection s{Latin1(set, "set name"), {}};
    for (const std::string& e : SplitList(list)) s.elements.push_back(Latin1(e, "element name"));
    o.where.push_back(std::move(s));
  }
  Guarded("", [&] { extract(in, out, o); });
  return kOk;
}

int RunStack(const std::string& out, const std::vector<std::string>& runs, const std::string& set, bool skip_missing,
             std::ostream& report) {
  StackOptions o;
  o.program = "har stack";
  o.set = Latin1(set, "set name");
  o.skip_missing = skip_missing;
  std::vector<Run> list;
  for (const std::string& r : runs) {
    // The words passed as option start the message: a run "x" is refused with: a run takes
    // NAME=FILE, not "x".
    const auto [name, path] = Pair(r, "a run", "NAME=FILE");
    list.push_back({Latin1(name, "run name"), path});
  }
  const std::vector<std::string> left = Guarded("", [&] { return stack(out, list, o); });
  // The names come back in Latin-1 and are turned into UTF-8 again for the report, one line each;
  // an empty result prints nothing.
  for (const std::string& l : left) report << "left out " << latin1_to_utf8(l) << '\n';
  return kOk;
}

void AddWorkbenchCommands(CLI::App& app, int& status) {
  // Shared by the three callbacks, which run one at a time, after parsing.
  static std::string in, out, set = "SCEN";
  // Parsing fills these variables after this function has returned, so they must be static; status
  // is held by reference and must likewise outlive the parse. names serves both extract's HEADER
  // and stack's RUN.
  static std::vector<std::string> names, where;
  static AggregateArgs agg;
  static bool skip_missing = false;

  CLI::App* a = app.add_subcommand("aggregate", "Sums (or weighted means) of real arrays over groups of elements");
  a->add_option("IN", in, "The file read")->required();
  a->add_option("OUT", out, "The file written")->required();
  // An option bound to a vector would otherwise go on taking the words after its value, such as IN
  // and OUT. With extra arguments off, each --map takes one value and is repeated for more.
  a->add_option("--map", agg.maps, "SET=MAP: a CSV of element,group, or FILE.har:HEAD, a 1C header of groups")
      ->allow_extra_args(false);
  a->add_option("--group", agg.groups, "SET=GROUP:E1,E2,...: a group and its elements, in place of a map file")
      ->allow_extra_args(false);
  a->add_option("--map-set", agg.map_sets,
                "SET=HEAD: a 1C header of the map's file listing the elements a header map follows "
                "(default: the set's order in IN)")
      ->allow_extra_args(false);
  a->add_option("--rename", agg.renames, "SET=NEW: the name of the set of groups (default: SET)")
      ->allow_extra_args(false);
  a->add_option("--average", agg.averages, "HEAD=WEIGHT: sum(HEAD*WEIGHT)/sum(WEIGHT) over each group")
      ->allow_extra_args(false);
  a->footer(
      "Every real array with a dimension of SET is summed over each group, in double precision and in file\n"
      "order, then rounded to single precision once. Groups come in the order the map first names them.\n"
      "A 1C header listing exactly the set's elements becomes the list of groups; every other header is\n"
      "copied, and the history gains a line. An element the map does not name, or names twice, is refused.\n\n"
      "A map regions.csv of the four regions of example.har into two areas holds the lines element,group,\n"
      "north,NS, south,NS, east,EW and west,EW; har aggregate example.har areas.har --map REG=regions.csv\n"
      "--rename REG=AREA applies it. The same map on the command line:\n\n"
      "Example:\n"
      "  har aggregate example.har areas.har --group REG=NS:north,south --group REG=EW:east,west --rename REG=AREA");
  a->callback([&status] { status = RunAggregate(in, out, agg); });

  CLI::App* e = app.add_subcommand("extract", "Some headers, and some elements of a set, into a new file");
  e->add_option("IN", in, "The file read")->required();
  e->add_option("OUT", out, "The file written")->required();
  e->add_option("HEADER", names, "The headers kept (all when none)");
  e->add_option("--where", where, "SET=E1,E2,...: keep only these elements of SET, in this order")
      ->allow_extra_args(false);
  e->footer("Example:\n  har extract example.har part.har CSTL 1MAR --where REG=east,north");
  e->callback([&status] { status = RunExtract(in, out, names, where); });

  CLI::App* s = app.add_subcommand("stack", "The runs of several scenarios side by side, over a new last set");
  s->add_option("OUT", out, "The file written")->required();
  // RUN comes after OUT because it takes all the remaining positional words.
  s->add_option("RUN", names, "NAME=FILE: a run and the element that names it")->required();
  s->add_option("--set", set, "The new set, whose elements are the runs' names (default SCEN)");
  s->add_flag("--skip-missing", skip_missing, "Leave out, and list, headers not in every run alike");
  s->footer("Example:\n  har stack runs.har base=example.har policy=example.har --set SCEN");
  s->callback([&status] { status = RunStack(out, names, set, skip_missing, std::cout); });
}

}  // namespace korvast::har::tool
