/*
 * Converts between JSON message fields and typed values. The keyed readers all go through find(),
 * which treats an absent key, a null and a non-object alike; the strict ones then throw FieldError
 * where the lenient ones fall back to a default. Readers that return a Json reference point into
 * the message itself, so it must outlive them and stay unmodified.
 */
#include "ocr_helper/detection_fields.h"

#include <climits>
#include <string>

namespace ocr_helper::fields {

namespace {

[[noreturn]] void wrong_type(const char* key, const char* expected) {
  throw FieldError(std::string("Invalid field '") + key + "': expected " + expected);
}

// The value of `key` when `obj` is an object holding it, not null.
const Json* find(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// lenient_array() returns a reference, so its default needs an object that outlives the call; one
// static array serves all callers.
const Json& empty_array() {
  static const Json empty = Json::array();
  return empty;
}

}  // namespace

QString to_qstring(const std::string& utf8) {
  // Passing the size keeps text after an embedded null character, which a plain C string would cut
  // off.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string to_utf8(const QString& text) { return text.toStdString(); }

const Json& require(const Json& obj, const char* key) {
  const Json* value = find(obj, key);
  if (!value) throw FieldError(std::string("Missing required field: ") + key);
  return *value;
}

QString require_string(const Json& obj, const char* key) {
  const Json& value = require(obj, key);
  if (!value.is_string()) wrong_type(key, "string");
  return to_qstring(value.get_ref<const std::string&>());
}

bool is_id(const Json& value) { return value.is_string() || value.is_number(); }

const Json& require_id(const Json& obj) {
  const Json& value = require(obj, "id");
  if (!is_id(value)) wrong_type("id", "string or number");
  return value;
}

int require_int(const Json& obj, const char* key) {
  const Json& value = require(obj, key);
  if (!value.is_number_integer()) wrong_type(key, "integer");
  // Read wide and range-checked before narrowing, so 3000000000 is refused instead of wrapping. A
  // value written as 2.0 is a floating-point number in JSON and was already refused above.
  const auto n = value.get<long long>();
  if (n < INT_MIN || n > INT_MAX) wrong_type(key, "integer");
  return static_cast<int>(n);
}

QString read_string(const Json& obj, const char* key, const QString& fallback) {
  // Only an absent or null field gives the fallback; a present one must meet the rules of
  // require_string().
  return find(obj, key) ? require_string(obj, key) : fallback;
}

int read_int(const Json& obj, const char* key, int fallback) { return find(obj, key) ? require_int(obj, key) : fallback; }

bool read_bool(const Json& obj, const char* key, bool fallback) {
  const Json* value = find(obj, key);
  if (!value) return fallback;
  if (!value->is_boolean()) wrong_type(key, "boolean");
  return value->get<bool>();
}

QStringList read_string_list(const Json& obj, const char* key) {
  const Json* value = find(obj, key);
  if (!value) return {};
  if (!value->is_array()) wrong_type(key, "array of strings");
  QStringList out;
  for (const Json& item : *value) {
    // One bad element rejects the whole list: ["a", 5] throws and does not yield "a".
    if (!item.is_string()) wrong_type(key, "array of strings");
    out.append(to_qstring(item.get_ref<const std::string&>()));
  }
  return out;
}

std::array<int, 3> read_color(const Json& obj, const char* key) {
  const Json* value = find(obj, key);
  if (!value) return {0, 0, 0};
  // The length must be exactly three: [255, 0, 0] passes, while [255, 0] is refused here and [0,
  // 0, 256] by the range check below.
  if (!value->is_array() || value->size() != 3) wrong_type(key, "three integers from 0 to 255");
  std::array<int, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& c = (*value)[i];
    if (!c.is_number_integer() || c.get<long long>() < 0 || c.get<long long>() > 255) {
      wrong_type(key, "three integers from 0 to 255");
    }
    out[i] = c.get<int>();
  }
  return out;
}

QString lenient_string(const Json& obj, const char* key, const QString& fallback) {
  const Json* value = find(obj, key);
  return value && value->is_string() ? to_qstring(value->get_ref<const std::string&>()) : fallback;
}

int lenient_int(const Json& obj, const char* key, int fallback) {
  const Json* value = find(obj, key);
  if (!value || !value->is_number_integer()) return fallback;
  const auto n = value->get<long long>();
  // An integer outside the range of int counts as damaged and gives the fallback, not a clamped
  // value.
  return n < INT_MIN || n > INT_MAX ? fallback : static_cast<int>(n);
}

bool lenient_bool(const Json& obj, const char* key, bool fallback) {
  const Json* value = find(obj, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

QStringList lenient_string_list(const Json& obj, const char* key) {
  QStringList out;
  for (const Json& item : lenient_array(obj, key)) {
    // A non-string element becomes an empty string, so the others keep their positions: ["a", 5,
    // "b"] gives "a", "", "b".
    out.append(item.is_string() ? to_qstring(item.get_ref<const std::string&>()) : QString());
  }
  return out;
}

QList<pdf_backend::Rect> lenient_rects(const Json& obj, const char* key) {
  QList<pdf_backend::Rect> out;
  for (const Json& item : lenient_array(obj, key)) {
    // Malformed elements are skipped and later ones move up, so an index in the result need not
    // match the index in the message.
    if (const auto rect = rect_from_json(item)) out.append(*rect);
  }
  return out;
}

const Json& lenient_array(const Json& obj, const char* key) {
  const Json* value = find(obj, key);
  return value && value->is_array() ? *value : empty_array();
}

Json rect_to_json(const pdf_backend::Rect& rect) { return Json::array({rect.x0(), rect.y0(), rect.x1(), rect.y1()}); }

std::optional<pdf_backend::Rect> rect_from_json(const Json& value) {
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  for (const Json& n : value) {
    // Whole and fractional numbers both pass, and each is read as a double.
    if (!n.is_number()) return std::nullopt;
  }
  return pdf_backend::Rect(value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                           value[3].get<double>());
}

// Indent -1 puts everything on one line, and line breaks inside strings are escaped, so a line
// feed can end each message. The replace handler matters because the default one throws on invalid
// UTF-8.
std::string dump_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace ocr_helper::fields
