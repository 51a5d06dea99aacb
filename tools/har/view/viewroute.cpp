#include "tools/har/view/viewroute.h"

#include <nlohmann/json.hpp>

#include "tools/har/common.h"
#include "tools/har/slice.h"

namespace korvast::har::tool {

namespace {

Reply Refusal(int status, const std::string& what) {
  Reply r;
  r.status = status;
  r.body = ErrorBody(what);
  return r;
}

}  // namespace

std::string ErrorBody(const std::string& what) {
  return nlohmann::json{{"error", message_to_utf8(what)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Viewer::Viewer(const std::string& path, const std::string& other, const DiffOptions& diff, std::size_t budget)
    : file_(OpenFile(path)), api_(file_, path, std::make_shared<ValueStore>(budget)) {
  if (other.empty()) return;
  if (!(diff.rtol >= 0) || !(diff.atol >= 0)) throw Failure("tolerances must be 0 or more");
  other_file_.emplace(OpenFile(other));
  other_.emplace(*other_file_, other, api_.store());
  compare_.emplace(api_, *other_, diff);
}

// file=other: a request of the second file alone.
const ViewApi& Viewer::Of(const Params& q) const {
  const auto it = q.find("file");
  if (it == q.end() || it->second == "base") return api_;
  if (it->second == "other" && other_) return *other_;
  throw SliceError(SliceError::Kind::kBadRequest, "file must be base" + std::string(other_ ? " or other" : ""));
}

Reply Viewer::Answer(std::string_view route, const Params& q) const {
  try {
    if (route == "headers") return compare_ ? compare_->Headers() : api_.Headers();
    if (route == "marks") {
      if (!compare_) throw SliceError(SliceError::Kind::kNotFound, "one file: nothing to compare");
      return compare_->Marks();
    }
    if (route == "header") return compare_ && q.count("file") == 0 ? compare_->HeaderInfo(q) : Of(q).HeaderInfo(q);
    if (route == "slice") return compare_ && q.count("compare") != 0 ? compare_->Slice(q) : Of(q).Slice(q);
    if (route == "csv") return Of(q).Csv(q);
    return Refusal(404, "no such page");
  } catch (const SliceError& e) {
    return Refusal(e.kind() == SliceError::Kind::kNotFound ? 404 : e.kind() == SliceError::Kind::kTooLarge ? 507 : 400,
                   e.what());
  } catch (const Error& e) {
    return Refusal(500, e.what());
  } catch (const Failure& e) {
    return Refusal(500, e.what());
  } catch (const std::bad_alloc&) {
    return Refusal(500, "out of memory");
  }
}

}  // namespace korvast::har::tool
