// har convert: the same headers and labels in another framing or storage;
// of a damaged file, every header that can still be read.
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/formats/importformats.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

int RunConvert(const std::string& in, const std::string& out_path, const std::string& framing,
               const std::string& storage, bool salvage, std::ostream& out) {
  WriteOptions wo;
  wo.program = "har convert";
  if (const SourceReader read = SourceReaderFor(in)) {
    if (salvage) throw Failure("--salvage reads header array files, not " + in);
    read(in, ConvertChoice{framing.empty() ? wo.framing : ParseFraming(framing), ParseStorage(storage)}, out_path);
    return kOk;
  }
  wo.storage = ParseStorage(storage);
  // Every value read before writing, and the file closed, so that OUT may be
  // IN (Windows replaces no file that is open).
  std::vector<Damage> damage;
  const File file = salvage ? Guarded(in, [&] { return File::salvage(in, damage); }) : OpenFile(in, true);
  LoadValues(file, in);
  Guarded(in, [&] { file.load(); });
  wo.framing = framing.empty() ? file.framing() : ParseFraming(framing);
  Progress bar("writing " + out_path, ValueBytes(file));
  Guarded(out_path, [&] {
    Writer w = CarryingHistory(out_path, wo, file);
    for (const Header& h : file) {
      w.add(h);
      bar.advance(ValueBytes(h));
    }
    w.commit();
  });
  for (const Damage& d : damage) out << "left out: " << DamageText(d) << '\n';
  return damage.empty() ? kOk : kDifferent;
}

}  // namespace korvast::har::tool
