#pragma once

#include "pdf_backend/geometry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

// Reading the fields of the detection service's JSON messages: requests in the helper and
// replies in the window. Two kinds of reader, for the two sides:
//   - the strict ones (require_*, read_*) throw FieldError for a missing required field or a
//     value of the wrong type; the helper answers that with an "error" reply naming the field;
//   - the lenient ones (lenient_*) never throw: anything missing or of the wrong type gives
//     the default, so that a damaged reply never takes the window down.
namespace ocr_helper::fields {

using Json = nlohmann::ordered_json;

// A request field that is missing or has the wrong type. what() names the field.
class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A JSON string as text (invalid UTF-8 replaced), and text as a JSON string.
QString to_qstring(const std::string& utf8);
std::string to_utf8(const QString& text);

// `obj[key]` must be present (and not null).
const Json& require(const Json& obj, const char* key);
QString require_string(const Json& obj, const char* key);
// A request's "id": a string or a number, echoed in its reply. Nothing else is echoed: a
// value of another kind could be as large and as deep as the request line itself.
const Json& require_id(const Json& obj);
bool is_id(const Json& value);
int require_int(const Json& obj, const char* key);

// Optional fields: `fallback` when absent or null, FieldError when of another type.
QString read_string(const Json& obj, const char* key, const QString& fallback);
int read_int(const Json& obj, const char* key, int fallback);
bool read_bool(const Json& obj, const char* key, bool fallback);
QStringList read_string_list(const Json& obj, const char* key);
// Three integers from 0 to 255 (default black).
std::array<int, 3> read_color(const Json& obj, const char* key);

// Lenient readers.
QString lenient_string(const Json& obj, const char* key, const QString& fallback = QString());
int lenient_int(const Json& obj, const char* key, int fallback);
bool lenient_bool(const Json& obj, const char* key, bool fallback);
QStringList lenient_string_list(const Json& obj, const char* key);
// An array of [x0, y0, x1, y1]; an element that is not four numbers is left out.
QList<pdf_backend::Rect> lenient_rects(const Json& obj, const char* key);
// A value as a JSON array, or an empty one.
const Json& lenient_array(const Json& obj, const char* key);

// A rectangle as the array [x0, y0, x1, y1]; and back (absent unless four numbers).
Json rect_to_json(const pdf_backend::Rect& rect);
std::optional<pdf_backend::Rect> rect_from_json(const Json& value);

// One line of JSON text: UTF-8 as itself, invalid UTF-8 replaced, no line break inside.
std::string dump_line(const Json& value);

}  // namespace ocr_helper::fields
