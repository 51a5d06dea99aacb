/*
 * Turns a route name and its parameters into a Reply, for one file or for two compared. Viewer
 * opens the files and hands its parts to ApiAnswer, which lets Route choose the object that
 * answers and turns the exceptions it knows into error replies. Below that point, code can
 * therefore refuse a request by throwing SliceError.
 */
#include "tools/har/view/viewroute.h"

#include <new>
#include <nlohmann/json.hpp>

#include "tools/har/common.h"
#include "tools/har/slice.h"

namespace korvast::har::tool {

namespace {

// file=other: a request of the second file alone.
const ViewApi& Of(const ViewApi& api, const ViewApi* other, const Params& q) {
  // No file parameter means the base file; "other" with a single file open is refused like an
  // unknown value.
  const auto it = q.find("file");
  if (it == q.end() || it->second == "base") return api;
  if (it->second == "other" && other != nullptr) return *other;
  throw SliceError(SliceError::Kind::kBadRequest, "file must be base" + std::string(other ? " or other" : ""));
}

Reply Route(const ViewApi& api, const ViewApi* other, const CompareApi* compare, std::string_view route,
            const Params& q) {
  if (route == "headers") return compare ? compare->Headers() : api.Headers();
  if (route == "marks") {
    if (!compare) throw SliceError(SliceError::Kind::kNotFound, "one file: nothing to compare");
    return compare->Marks();
  }
  // When comparing, a file parameter, even "base", asks for that file's header alone.
  if (route == "header") return compare && q.count("file") == 0 ? compare->HeaderInfo(q) : Of(api, other, q).HeaderInfo(q);
  // Here the compared answer must be asked for: the presence of compare counts, not its value.
  if (route == "slice") return compare && q.count("compare") != 0 ? compare->Slice(q) : Of(api, other, q).Slice(q);
  if (route == "csv") return Of(api, other, q).Csv(q);
  return ErrorReply(404, "no such page");
}

}  // namespace

std::string ErrorBody(const std::string& what) {
  // Bytes that are still not valid UTF-8 are replaced, where dump would otherwise throw.
  return nlohmann::json{{"error", message_to_utf8(what)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply ErrorReply(int status, const std::string& what) {
  Reply r;
  r.status = status;
  r.body = ErrorBody(what);
  return r;
}

Reply ApiAnswer(const ViewApi& api, const ViewApi* other, const CompareApi* compare, std::string_view route,
                const Params& q) {
  try {
    return Route(api, other, compare, route, q);
  } catch (const SliceError& e) {
    return ErrorReply(
        e.kind() == SliceError::Kind::kNotFound ? 404 : e.kind() == SliceError::Kind::kTooLarge ? 507 : 400, e.what());
  } catch (const Error& e) {
    return ErrorReply(500, e.what());
  } catch (const Failure& e) {
    return ErrorReply(500, e.what());
  } catch (const std::bad_alloc&) {
    return ErrorReply(500, "out of memory");
  }
}

Viewer::Viewer(const std::string& path, const std::string& other, const DiffOptions& diff, std::size_t budget)
    : file_(OpenFile(path)), api_(file_, path, std::make_shared<ValueStore>(budget)) {
  if (other.empty()) return;
  // Written as a negation so that NaN is refused too.
  if (!(diff.rtol >= 0) || !(diff.atol >= 0)) throw Failure("tolerances must be 0 or more");
  other_file_.emplace(OpenFile(other));
  // Given the first file's store, so that one budget covers the values of both.
  other_.emplace(*other_file_, other, api_.store());
  compare_.emplace(api_, *other_, diff);
}

Reply Viewer::Answer(std::string_view route, const Params& q) const {
  return ApiAnswer(api_, other_ ? &*other_ : nullptr, compare_ ? &*compare_ : nullptr, route, q);
}

}  // namespace korvast::har::tool
