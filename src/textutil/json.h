#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

// The one way in which the program reads JSON that comes from outside: the settings file,
// the configuration and metadata files, the update manifest and the lines that the window and
// the detection helper send each other. Such text may be hostile, so its shape is bounded
// before it becomes a value:
//   - nesting: copying, comparing and writing a value recurse once per level, so a document
//     nested thousands of levels deep would overflow the stack later, far from the parse;
//   - members of one object: an ordered object finds a key by walking its members, so
//     reading an object of n members costs n * n / 2 comparisons (300,000 keys: minutes).
// The bounds are far above anything the program itself writes. Lengths of whole texts are
// the caller's to bound (a file's size, a pipe's line), since only the caller can refuse
// them before reading them.
namespace textutil {

using Json = nlohmann::ordered_json;

// Arrays and objects inside one another, the outermost counting as the first level.
inline constexpr int JSON_MAX_DEPTH = 64;
// Members of one object.
inline constexpr int JSON_MAX_MEMBERS = 10'000;

// Text that is not JSON, or that exceeds a bound. what() says which, in words a log line
// can carry (never the text itself).
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `text` as one JSON value (white space around it allowed, nothing else). Throws
// JsonError for invalid text or a value beyond the bounds above. Never recurses per level.
Json parse_json(std::string_view text);

// The same, but a failure gives a discarded value (Json::is_discarded()) instead.
Json try_parse_json(std::string_view text) noexcept;

}  // namespace textutil
