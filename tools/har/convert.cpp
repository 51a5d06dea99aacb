// har convert: the same headers and labels in another framing or storage.
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/formats/importformats.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

int RunConvert(const std::string& in, const std::string& out_path, const std::string& framing,
               const std::string& storage) {
  WriteOptions wo;
  wo.program = "har convert";
  if (!framing.empty()) wo.framing = ParseFraming(framing);
  if (const SourceReader read = SourceReaderFor(in)) {
    read(in, ConvertChoice{wo.framing, storage.empty() ? Storage::keep : ParseStorage(storage)}, out_path);
    return kOk;
  }
  if (storage.empty() || storage == "auto") wo.storage = Storage::automatic;
  else if (storage == "full") wo.storage = Storage::full;
  else if (storage == "sparse") wo.storage = Storage::sparse;
  else throw Failure("storage must be auto, full or sparse, not \"" + storage + "\"");
  // Every value read before writing, so that OUT may be IN.
  const File file = OpenFile(in);
  LoadValues(file, in);
  Guarded(in, [&] { file.load(); });
  const Progress bar("writing " + out_path, ValueBytes(file), false);
  Guarded(out_path, [&] { file.write(out_path, wo); });
  return kOk;
}

}  // namespace korvast::har::tool
