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
#include "tools/har/usage.h"
#include "tools/har/view/view.h"
#include "tools/har/workbench.h"

using namespace korvast::har::tool;

// Builds the whole command line of the program, then parses it once inside a try block. Options
// and positionals are bound to local variables here, and the subcommand's callback, which CLI11
// runs from within app.parse, hands those variables to a Run function and keeps its result in
// status. Registration therefore has to be finished before the parse, and the locals have to
// outlive it. Failures leave the callbacks as exceptions, and the handlers at the end turn them
// into a message and an exit status.
int main(int argc, char** argv) {
  CLI::App app{"har: look at, show, export, import, compare, convert, check and edit header array files"};
  // A name set here is kept by the parse; without it CLI11 would take argv[0], so help would show
  // whatever path the program was started by.
  app.name("har");
  // Options are --name and -n alone: an argument such as /data/x.har is a
  // file on Windows too, not an option in the style of Windows.
  app.allow_windows_style_options(false);
  // Exactly one subcommand per run. The subcommands rely on this, since several of them bind their
  // options to the same variables (file, target, other, view_options) and would otherwise
  // overwrite each other's values.
  app.require_subcommand(1);
  app.footer("Example:\n  har list example.har\n\nRun `har SUBCOMMAND --help` for the options of each.");
  // Declared outside the try block because the callbacks write it and the final return reads it.
  int status = kOk;
  // Also outside the try block, as the handlers read it after the parse has been left.
  bool debug = false;
  app.add_flag("--debug", debug, "On a failure, also print the library's own text (with its routine names)");
  // CLI11 signals --version, like --help, by throwing a ParseError with exit code 0, before it
  // looks for a required subcommand. So "har --version" works alone and ends as success in the
  // first handler.
  app.set_version_flag("--version", VersionText(), "Print the version and exit");
  // This has to come before the first add_subcommand: a subcommand copies the setting from its
  // parent when it is created, so one added earlier would reject a --debug written after it.
  app.fallthrough();  // --debug is taken after the subcommand too

  std::string file;
  bool json = false;
  CLI::App* list =
      app.add_subcommand("list", "One line per header: name, type, storage, shape, sets, description; the framing");
  list->add_option("FILE", file, "The file")->required();
  list->add_flag("--json", json, "An array of objects: name, type, storage, shape, sets, description, framing");
  list->footer("Example:\n  har list example.har --json");
  // Capturing by reference is essential: the lambda is stored now, while file and json still hold
  // their initial values, and runs during the parse after they are filled.
  list->callback([&] { status = RunList(file, json, std::cout); });

  std::string name;
  ShowOptions show_options;
  CLI::App* show = app.add_subcommand("show", "One array as a labelled table (rows by columns), or as CSV");
  show->add_option("FILE", file, "The file")->required();
  show->add_option("NAME", name, "The header (a history header such as XXHS too)")->required();
  show->add_option("--rows", show_options.rows, "The dimension down the rows: a set name or a number from 1");
  show->add_option("--cols", show_options.cols, "The dimension across the columns: a set name or a number from 1");
  // One value per --where, repeated for more dimensions. With extra arguments allowed, an option
  // that collects values would go on taking the words after it, so in "--where YEAR=2 example.har"
  // the file would be swallowed too.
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
      "Example:\n  har show example.har 1MAR --rows REG --cols IND --where YEAR=2");
  show->callback([&] { status = RunShow(file, name, show_options, std::cout); });

  std::vector<std::string> names;
  // The path written to. It is the -o option of export but the OUT positional of import, convert
  // and edit.
  std::string target;
  CLI::App* exp = app.add_subcommand("export", ExportSummary());
  exp->add_option("FILE", file, "The file")->required();
  // As a positional list it takes every plain word after FILE, so "export example.har 1MAR CSTL -o
  // out.csv" gives two names. With no such word the list stays empty, which stands for all
  // headers.
  exp->add_option("NAME", names, "Headers to export (all when none; history headers such as XXHS by name)");
  exp->add_option("-o,--output", target, ExportTargetHelp())->required();
  // A choice of punctuation, shown quoted (CLI11 would show {.,,}).
  auto sign = [](const std::string& a, const std::string& b) {
    // The strings are captured by copy because the validator runs during the parse, long after the
    // temporaries passed to sign are gone. A validator accepts by returning an empty string, and
    // any other text is the error shown: for sign(",", ";") the value "|" gives "must be ',' or
    // ';'".
    return CLI::Validator(
        [a, b](std::string& v) { return v == a || v == b ? std::string() : "must be '" + a + "' or '" + b + "'"; },
        "'" + a + "' or '" + b + "'");
  };
  ExportCsvOptions csv_style;
  exp->add_flag("--excel", csv_style.excel, "CSV with a byte-order mark first, so that Excel reads it as UTF-8");
  exp->add_option("--delimiter", csv_style.delimiter, "CSV: , (default) or ; between fields")->check(sign(",", ";"));
  exp->add_option("--decimal", csv_style.decimal, "CSV: . (default) or , as the decimal sign (with --delimiter ';')")
      ->check(sign(".", ","));
  exp->footer(ExportExamples() + "\n  har export example.har 1MAR -o 1MAR-excel.csv --excel --delimiter ';' --decimal ','");
  int compress = 0;  // offered where the build writes netCDF
  // Where no ".nc" format is found the option does not exist, so --compress is refused as unknown
  // and compress reaches RunExport as 0.
  if (FormatOf(".nc") != nullptr)
    exp->add_option("--compress", compress, "netCDF: deflate level 1-9 of the sparse headers (default 0: none)")
        ->check(CLI::Range(0, 9));
  exp->callback([&] { status = RunExport(file, names, target, std::cout, csv_style, compress); });

  std::vector<std::string> csvs;
  ImportOptions import_options;
  CLI::App* imp = app.add_subcommand("import", "Long-form CSV files to headers, added to OUT.har or replacing");
  imp->add_option("OUT", target, "The file to make or add to")->required();
  // The first plain word goes to OUT and all later ones land here, so at least two are needed:
  // "import example.har a.csv b.csv" adds to example.har from two files.
  imp->add_option("CSV", csvs, "CSV files, one header each; - reads standard input")->required();
  imp->add_option("--name", import_options.name, "The header's name (one CSV only; default: the CSV's stem)");
  imp->add_option("--description", import_options.description,
                  "The headers' description (default: a replaced header keeps its own)");
  // The member checks on these options compare exactly, including case: "utf-8" passes and "UTF-8"
  // is refused.
  imp->add_option("--encoding", import_options.encoding,
                  "utf-8 (default; a byte-order mark is passed over), cp1252 (Excel on Windows) or latin-1")
      ->check(CLI::IsMember({"utf-8", "cp1252", "latin-1"}));
  imp->add_option("--decimal", import_options.decimal, ". (default) or , as the decimal sign of the values")
      ->check(sign(".", ","));
  imp->add_option("--framing", import_options.framing, "old or new (default: OUT's, or new)")
      ->check(CLI::IsMember({"old", "new"}));
  imp->add_option("--storage", import_options.storage,
                  "keep, auto, full or sparse (default keep: OUT's headers as they were stored, new ones auto)")
      ->check(CLI::IsMember({"keep", "auto", "full", "sparse"}));
  imp->footer(
      "Fields are separated by commas, or by semicolons when the first line has semicolons and no comma.\n"
      "A file changed while it is read is refused.\n\n"
      "Examples:\n  har export example.har CSTL -o CSTL.csv\n"
      "  har import example.har CSTL.csv --name CST2 --description \"Cost table again\"\n"
      "  har export example.har CSTL -o excel.csv --excel --delimiter ';' --decimal ,\n"
      "  har import example.har excel.csv --name CST3 --encoding utf-8 --decimal ,");
  imp->callback([&] { status = RunImport(target, csvs, import_options); });

  std::string other;
  DiffOptions diff_options;
  // The diff and view subcommands fill the same object, so a default or a new field here affects
  // both.
  ViewOptions view_options;  // also for diff --view
  CLI::App* dif = app.add_subcommand("diff", "Compares two files; exit status 0 same, 1 different, 2 trouble");
  dif->add_option("A", file, "The first file")->required();
  dif->add_option("B", other, "The second file")->required();
  dif->add_option("--rtol", diff_options.rtol, "Relative tolerance (default 0)");
  dif->add_option("--atol", diff_options.atol, "Absolute tolerance (default 0)");
  dif->add_flag("--json", diff_options.json, "The report as JSON");
  // The transformer swaps the word for its enum value before storing it and refuses unlisted
  // words. The choice can change a result: by the rule in the footer, A=90, B=100 and --rtol 0.105
  // allow 10.5 for b or max, so the difference of 10 counts as the same, but only 9.45 for min, so
  // it counts as different.
  dif->add_option("--rtol-of", diff_options.rtol_of, "What --rtol is taken of: b (|B|, the default), min or max of |A|, |B|")
      ->transform(CLI::CheckedTransformer(std::map<std::string, korvast::har::RtolOf>{
          {"b", korvast::har::RtolOf::b}, {"min", korvast::har::RtolOf::min}, {"max", korvast::har::RtolOf::max}}));
  dif->add_flag("--cells", diff_options.cells, "Every differing cell: header, elements, A, B, B-A, change in percent");
  dif->add_flag("--summary", diff_options.summary, "One line per header: cells differing, largest differences, where");
  dif->add_option("-o,--output", diff_options.output, "With --cells: the cells as CSV (- for standard output); "
                  "else a header array file of B-A");
  bool diff_view = false;
  dif->add_flag("--view", diff_view, "Compare the two files in the browser (har view A B) instead of a report");
  dif->add_flag("--no-browser", view_options.no_browser, "With --view: only print the address");
  dif->add_option("--port", view_options.port, "With --view: the port (default: a free one)")
      ->check(CLI::Range(0, 65535));
  // Both ends are built as 64-bit values because Range needs one type for the two, and 1 << 40
  // does not fit a 32-bit int. At the top of the range, 2^40 megabytes of 2^20 bytes come to 2^60
  // bytes, which still fits a signed 64-bit count.
  dif->add_option("--memory", view_options.memory_mb, "With --view: megabytes of header values kept at once")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 40));
  dif->footer(
      "Reports headers in one file only; differences of type, shape, sets, element names, description and\n"
      "storage; and the values that differ beyond the tolerances. Files that agree give one line.\n\n"
      "Two values count as the same when |A-B| <= atol + rtol*|B| (--rtol-of min or max: of the smaller\n"
      "or larger of |A| and |B|).\n\n"
      "Examples:\n  har convert example.har old.har --framing old\n  har diff example.har old.har --rtol 1e-6\n"
      "  har diff example.har old.har --summary\n  har diff example.har old.har --cells -o cells.csv\n"
      "  har diff example.har old.har -o changes.har");
  dif->callback([&] {
    // Tested first, so --cells, --summary or -o wins over --view: "diff A B --view -o changes.har"
    // writes the file and opens no viewer. The void cast lets the lambda assign status and return
    // in one statement.
    if (diff_options.cells || diff_options.summary || !diff_options.output.empty())
      return void(status = RunDiffCells(file, other, diff_options, std::cout));
    if (!diff_view) return void(status = RunDiff(file, other, diff_options, std::cout));
    // Here the first file travels as an argument and the second inside the options, the same
    // layout that the view subcommand fills through its OTHER positional.
    view_options.other = other;
    // The tolerances of diff are parsed into diff_options, whereas view parses its own straight
    // into view_options.diff. This copy has to happen in the callback, when the parsed values
    // exist; without it the viewer would compare with its defaults.
    view_options.diff = diff_options;
    status = RunView(file, view_options, std::cout);
  });

  // The member checks run only on values the user gives, so framing may stay empty, meaning that
  // IN's framing is kept, although the empty string is not in its list.
  std::string framing, storage = "keep";
  CLI::App* conv = app.add_subcommand("convert", "Writes every header again, in another framing or storage, or salvages");
  conv->add_option("IN", file, "The file read")->required();
  conv->add_option("OUT", target, "The file written (may be IN)")->required();
  conv->add_option("--framing", framing, "old or new (default: IN's)")->check(CLI::IsMember({"old", "new"}));
  conv->add_option("--storage", storage,
                   "keep, auto, full or sparse (default keep: each header as it was stored, also from .nc or .sqlite)")
      ->check(CLI::IsMember({"keep", "auto", "full", "sparse"}));
  bool salvage = false;
  conv->add_flag("--salvage", salvage,
                 "IN may be damaged: write every header that can be read, name those left out (exit status 1)");
  conv->footer("Example:\n  har convert example.har example-old.har --framing old");
  conv->callback([&] { status = RunConvert(file, target, framing, storage, salvage, std::cout); });

  CLI::App* chk = app.add_subcommand("check", "Lists every problem; exit status 0 clean, 1 problems, 2 unreadable");
  chk->add_option("FILE", file, "The file")->required();
  chk->footer(
      "Names the file's framing. A damaged header is stepped over: check goes on to the next header it\n"
      "can find and lists the headers it could read, then each stretch it could not, with the reason\n"
      "(har convert --salvage keeps what can be read). The format has no checksum, so a value changed\n"
      "inside a header that still reads cannot be seen.\n\n"
      "Example:\n  har check example.har");
  chk->callback([&] { status = RunCheck(file, std::cout); });

  EditOptions edit_options;
  CLI::App* edit = app.add_subcommand("edit", "Writes a new file: headers kept, dropped, renamed, merged");
  edit->add_option("IN", file, "The file read")->required();
  edit->add_option("OUT", target, "The file written")->required();
  edit->add_option("--keep", edit_options.keep, "Only these headers (comma-separated)");
  edit->add_option("--drop", edit_options.drop, "Not these headers (comma-separated)");
  // Taken one pair at a time and repeated for more, as in the footer's example; the limit keeps a
  // following IN or OUT from being read as another pair.
  edit->add_option("--rename", edit_options.rename,
                   "OLD=NEW; where two headers are called OLD, the later (merged) one is renamed")
      ->allow_extra_args(false);
  edit->add_option("--merge", edit_options.merge, "A file whose headers are added")->allow_extra_args(false);
  edit->add_option("--storage", edit_options.storage,
                   "keep, auto, full or sparse (default keep: each header as it was stored)")
      ->check(CLI::IsMember({"keep", "auto", "full", "sparse"}));
  edit->add_option("--framing", edit_options.framing, "old or new (default: IN's)")
      ->check(CLI::IsMember({"old", "new"}));
  edit->footer(
      "Examples:\n  har edit example.har small.har --keep CSTL,1MAR\n"
      "  har edit example.har out.har --drop P018 --merge small.har --rename CSTL=CST2 --rename 1MAR=1MA2");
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
               "viewer.\nExample:\n  har view example.har --no-browser");
  view->callback([&] {
    // Naming an HTML file is what selects writing over serving. OTHER is passed along inside
    // view_options in both cases.
    status = view_options.html.empty() ? RunView(file, view_options, std::cout)
                                       : RunViewHtml(file, view_options, std::cout);
  });

  // Adds further subcommands that report through the same status. It must stay ahead of the name
  // list built below, or UnknownSubcommand would not be told of them.
  AddWorkbenchCommands(app, status);

  try {
    // Done before the parse, because the callbacks already write their output while app.parse is
    // running.
    korvast::har::RawStandardStreams();
    // The arguments as UTF-8 on every platform.
    std::vector<std::string> args = korvast::har::ProgramArguments(argc, argv);
    // These pointers refer to the characters owned by args, so args must not be resized or edited
    // until the parse is over.
    std::vector<char*> arg_ptrs;
    // The loop variable has to be a reference: a copy would be destroyed at each turn and leave
    // its pointer dangling.
    for (std::string& a : args) arg_ptrs.push_back(a.data());
    std::vector<std::string> subcommands;
    // The filter that accepts everything is needed, since get_subcommands without one returns just
    // the subcommands already parsed, and at this point there are none.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      subcommands.push_back(sub->get_name());
    // An empty result lets the parse go ahead. Otherwise the tool's own message is thrown ahead of
    // any CLI11 error; as nothing is parsed yet, debug is still false when that Failure is
    // reported.
    if (const std::string unknown = UnknownSubcommand(args, subcommands); !unknown.empty())
      throw Failure(unknown);
    // CLI11 skips the first entry as the program name, so args has to keep it. The subcommand's
    // work is done inside this call, which is why its exceptions arrive in the handlers below.
    app.parse(static_cast<int>(arg_ptrs.size()), arg_ptrs.data());
  } catch (const CLI::ParseError& e) {
    // exit prints the help, the version or the error and returns CLI11's own code. Those codes are
    // folded into the program's two: 0 becomes kOk, and a missing FILE, which CLI11 numbers 106,
    // becomes kTrouble.
    const int rc = app.exit(e);
    return rc == 0 ? kOk : kTrouble;
  } catch (const Failure& e) {
    // The library's texts quote the file's Latin-1 texts beside paths in UTF-8.
    ReportFailure(std::cerr, e.what(), e.classic(), debug);
    return kTrouble;
  } catch (const korvast::har::Error& e) {
    ReportFailure(std::cerr, e.what(), e.classic(), debug);
    return kTrouble;
  } catch (const std::bad_alloc&) {
    // A fixed text, so that no message has to be built while memory is short.
    std::cerr << "har: out of memory\n";
    // This handler and the more specific ones above must stay ahead of std::exception, which is a
    // base of bad_alloc and ParseError and would catch them first.
    return kTrouble;
  } catch (const std::exception& e) {
    std::cerr << "har: " << korvast::har::message_to_utf8(e.what()) << '\n';
    return kTrouble;
  }
  // Reached when the parse threw nothing, so the value is the one the callback stored, for example
  // diff's 1 for files that differ.
  return status;
}
