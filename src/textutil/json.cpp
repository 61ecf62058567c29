#include "textutil/json.h"

#include <string>
#include <vector>

namespace textutil {

namespace {

// Refuses a value beyond the bounds while the parser builds it. The parser reports every
// container's start with the number of containers around it, and every key with the number
// of containers down to (and including) its object; objects at one depth follow one another,
// so one counter per depth is enough.
class Bounds {
 public:
  bool operator()(int depth, Json::parse_event_t event, Json&) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= JSON_MAX_DEPTH) {
          throw JsonError("JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
        }
        if (event == Json::parse_event_t::object_start) {
          if (members_.size() < static_cast<std::size_t>(depth) + 2) members_.resize(depth + 2);
          members_[depth + 1] = 0;
        }
        break;
      case Json::parse_event_t::key:
        if (++members_[depth] > JSON_MAX_MEMBERS) {
          throw JsonError("JSON object with more than " + std::to_string(JSON_MAX_MEMBERS) + " members");
        }
        break;
      default:
        break;
    }
    return true;
  }

 private:
  std::vector<int> members_;
};

}  // namespace

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end(), Bounds());
  } catch (const Json::exception& e) {
    throw JsonError(e.what());
  }
}

Json try_parse_json(std::string_view text) noexcept {
  try {
    return parse_json(text);
  } catch (...) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace textutil
