// har: looks at, exports, imports, compares, converts and checks header
// array files. One program with subcommands; run `har --help`.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <new>

#include "api/console.h"
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/formats/exportformats.h"
#include "tools/har/view/view.h"

using namespace korvast::har::tool;

int main(int argc, char** argv) {
  CLI::App app{"har: look at, show, export, import, compare, convert, check and edit header array files"};
  app.name("har");
  // Options are --name and -n alone: an argument such as /data/x.har is a
  // file on Windows too, not an option in the style of Windows.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.footer("Example:\n  har list data.har\n\nRun `har SUBCOMMAND --help` for the options of each.");
  int status = kOk;

  std::string file;
  bool json = false;
  CLI::App* list = app.add_subcommand("list", "One line per header: name, type, storage, shape, sets, description");
  list->add_option("FILE", file, "The file")->required();
  list->add_flag("--json", json, "An array of objects: name, type, storage, shape, sets, description");
  list->footer("Example:\n  har list data.har --json");
  list->callback([&] { status = RunList(file, json, std::cout); });

  std::string name;
  ShowOptions show_options;
  CLI::App* show = app.add_subcommand("show", "One array as a labelled table (rows by columns), or as CSV");
  show->add_option("FILE", file, "The file")->required();
  show->add_option("NAME", name, "The header")->required();
  show->add_option("--rows", show_options.rows, "The dimension down the rows: a set name or a number from 1");
  show->add_option("--cols", show_options.cols, "The dimension across the columns: a set name or a number from 1");
  show->add_option("--where", show_options.where, "DIM=ELEMENT: fix a dimension to one element (name or number)")
      ->allow_extra_args(false);
  show->add_option("--sum", show_options.sum, "DIM: sum over a dimension (every dimension neither shown nor fixed is)")
      ->allow_extra_args(false);
  show->add_flag("--csv", show_options.csv, "The table as CSV: row labels first, column labels in the first row");
  show->footer(
      "Rows default to the first dimension neither fixed nor summed, columns to the next; every other\n"
      "dimension is summed. Each number, a value or a sum, is the shortest decimal text that reads back\n"
      "to the same 32-bit float (sums are taken in double precision, then rounded to float). Columns\n"
      "that do not fit the terminal's width (else COLUMNS, else 80) go into further blocks below.\n"
      "\"1C\" headers print one string per line; \"2I\" headers print as a table.\n\n"
      "Example:\n  har show data.har 1MAR --rows REG --cols IND --where YEAR=2020");
  show->callback([&] { status = RunShow(file, name, show_options, std::cout); });

  std::vector<std::string> names;
  std::string target;
  CLI::App* exp = app.add_subcommand("export", ExportSummary());
  exp->add_option("FILE", file, "The file")->required();
  exp->add_option("NAME", names, "Headers to export (all when none)");
  exp->add_option("-o,--output", target, ExportTargetHelp())->required();
  exp->footer(ExportExamples());
  exp->callback([&] { status = RunExport(file, names, target, std::cout); });

  std::vector<std::string> csvs;
  ImportOptions import_options;
  CLI::App* imp = app.add_subcommand("import", "Long-form CSV files to headers, added to OUT.har or replacing");
  imp->add_option("OUT", target, "The file to make or add to")->required();
  imp->add_option("CSV", csvs, "CSV files, one header each")->required();
  imp->add_option("--name", import_options.name, "The header's name (one CSV only; default: the CSV's stem)");
  imp->add_option("--description", import_options.description, "The headers' description");
  imp->add_option("--framing", import_options.framing, "old or new (default: OUT's, or new)")
      ->check(CLI::IsMember({"old", "new"}));
  imp->add_option("--storage", import_options.storage,
                  "keep, auto, full or sparse (default keep: OUT's headers as they were stored, new ones auto)")
      ->check(CLI::IsMember({"keep", "auto", "full", "sparse"}));
  imp->footer("Example:\n  har import data.har PRIC.csv --description \"Prices\"");
  imp->callback([&] { status = RunImport(target, csvs, import_options); });

  std::string other;
  DiffOptions diff_options;
  ViewOptions view_options;  // also for diff --view
  CLI::App* dif = app.add_subcommand("diff", "Compares two files; exit status 0 same, 1 different, 2 trouble");
  dif->add_option("A", file, "The first file")->required();
  dif->add_option("B", other, "The second file")->required();
  dif->add_option("--rtol", diff_options.rtol, "Relative tolerance (default 0)");
  dif->add_option("--atol", diff_options.atol, "Absolute tolerance (default 0)");
  dif->add_flag("--json", diff_options.json, "The report as JSON");
  bool diff_view = false;
  dif->add_flag("--view", diff_view, "Compare the two files in the browser (har view A B) instead of a report");
  dif->add_flag("--no-browser", view_options.no_browser, "With --view: only print the address");
  dif->add_option("--port", view_options.port, "With --view: the port (default: a free one)")
      ->check(CLI::Range(0, 65535));
  dif->add_option("--memory", view_options.memory_mb, "With --view: megabytes of header values kept at once")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 40));
  dif->footer("Example:\n  har diff before.har after.har --rtol 1e-6");
  dif->callback([&] {
    if (!diff_view) return void(status = RunDiff(file, other, diff_options, std::cout));
    view_options.other = other;
    view_options.diff = diff_options;
    status = RunView(file, view_options, std::cout);
  });

  std::string framing, storage = "auto";
  CLI::App* conv = app.add_subcommand("convert", "Writes every header again, in another framing or storage");
  conv->add_option("IN", file, "The file read")->required();
  conv->add_option("OUT", target, "The file written (may be IN)")->required();
  conv->add_option("--framing", framing, "old or new (default: IN's)")->check(CLI::IsMember({"old", "new"}));
  conv->add_option("--storage", storage, "auto, full or sparse (default auto)")
      ->check(CLI::IsMember({"auto", "full", "sparse"}));
  conv->footer("Example:\n  har convert data.har data-old.har --framing old");
  conv->callback([&] { status = RunConvert(file, target, framing, storage); });

  CLI::App* chk = app.add_subcommand("check", "Lists every problem; exit status 0 clean, 1 problems, 2 unreadable");
  chk->add_option("FILE", file, "The file")->required();
  chk->footer("Example:\n  har check data.har");
  chk->callback([&] { status = RunCheck(file, std::cout); });

  EditOptions edit_options;
  CLI::App* edit = app.add_subcommand("edit", "Writes a new file: headers kept, dropped, renamed, merged");
  edit->add_option("IN", file, "The file read")->required();
  edit->add_option("OUT", target, "The file written")->required();
  edit->add_option("--keep", edit_options.keep, "Only these headers (comma-separated)");
  edit->add_option("--drop", edit_options.drop, "Not these headers (comma-separated)");
  edit->add_option("--rename", edit_options.rename,
                   "OLD=NEW; where two headers are called OLD, the later (merged) one is renamed")
      ->allow_extra_args(false);
  edit->add_option("--merge", edit_options.merge, "A file whose headers are added")->allow_extra_args(false);
  edit->add_option("--storage", edit_options.storage,
                   "keep, auto, full or sparse (default keep: each header as it was stored)")
      ->check(CLI::IsMember({"keep", "auto", "full", "sparse"}));
  edit->footer("Example:\n  har edit data.har out.har --drop P018 --merge more.har --rename PRIC=PRC2");
  edit->callback([&] { status = RunEdit(file, target, edit_options); });

  CLI::App* view = app.add_subcommand("view", "A viewer in the browser, served on 127.0.0.1 until Ctrl-C");
  view->add_option("FILE", file, "The file (BASE when two are compared)")->required();
  view->add_option("OTHER", view_options.other, "A second file, compared with the first");
  view->add_option("--rtol", view_options.diff.rtol, "Relative tolerance of the comparison, as har diff's (default 0)");
  view->add_option("--atol", view_options.diff.atol, "Absolute tolerance of the comparison, as har diff's (default 0)");
  view->add_option("--port", view_options.port, "The port (default: a free one)")->check(CLI::Range(0, 65535));
  view->add_flag("--no-browser", view_options.no_browser, "Only print the address; do not open the browser");
  view->add_option("--memory", view_options.memory_mb,
                   "Megabytes of header values kept at once, the least recently shown dropped first (default 1024)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 40));
  view->add_option("--html", view_options.html,
                   "Write this HTML file, the viewer with FILE (and OTHER) inside, instead of serving them");
  view->add_option("--max-mb", view_options.max_mb, "With --html: the largest file put inside, in MB (default 100)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 20));
  view->footer("Prints one line, \"Serving FILE at http://127.0.0.1:PORT/?token=TOKEN\"; the address opens the "
               "viewer.\nExamples:\n  har view data.har --no-browser\n  har view --html data.html data.har");
  view->callback([&] {
    status = view_options.html.empty() ? RunView(file, view_options, std::cout)
                                       : RunViewHtml(file, view_options, std::cout);
  });

  try {
    korvast::har::RawStandardStreams();
    // The arguments as UTF-8 on every platform.
    std::vector<std::string> args = korvast::har::ProgramArguments(argc, argv);
    std::vector<char*> arg_ptrs;
    for (std::string& a : args) arg_ptrs.push_back(a.data());
    app.parse(static_cast<int>(arg_ptrs.size()), arg_ptrs.data());
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? kOk : kTrouble;
  } catch (const Failure& e) {
    // The library's texts quote the file's Latin-1 texts beside paths in UTF-8.
    std::cerr << "har: " << korvast::har::message_to_utf8(e.what()) << '\n';
    return kTrouble;
  } catch (const std::bad_alloc&) {
    std::cerr << "har: out of memory\n";
    return kTrouble;
  } catch (const std::exception& e) {
    std::cerr << "har: " << korvast::har::message_to_utf8(e.what()) << '\n';
    return kTrouble;
  }
  return status;
}
