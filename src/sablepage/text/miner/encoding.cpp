/*
 * Turns glyph names into Unicode text and builds tables from character codes to text. A name loses
 * its suffix, is split at underscores, and each part is looked up in the glyph list before its hex
 * spelling is tried. The predefined tables are filled once, on first use, and then shared by
 * reference. A differences array is laid over a copy, so the shared tables stay unchanged.
 */
#include "sablepage/text/miner/internal/encoding.h"

#include "sablepage/text/miner/internal/glyph_list.h"

#include <cstdint>

namespace sablepage::miner {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller must have checked `c` with is_hex_digit: any other character falls through to the
// last line and gives a meaningless number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A base-16 integer written the lenient way glyph names are read: surrounding white
// space, a sign, a "0x" prefix and single underscores between digits are accepted.
std::optional<std::int64_t> parse_hex(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    if (!s.empty() && s.front() == '_') s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  // An underscore counts only straight after a digit, and the text must end in a digit: "1_2"
  // gives 18, while "1__2" and "12_" give nothing.
  bool after_digit = false;
  for (char c : s) {
    if (c == '_' && after_digit) {
      after_digit = false;
      continue;
    }
    if (!is_hex_digit(c)) return std::nullopt;
    value = value * 16 + hex_value(c);
    // Checking after every digit also keeps the multiplication by 16 within 64 bits, however long
    // the input is.
    if (value > 0x7fffffff) return std::nullopt;  // far beyond Unicode anyway
    after_digit = true;
  }
  if (!after_digit) return std::nullopt;
  return negative ? -value : value;
}

bool is_valid_code_point(std::int64_t cp) { return cp >= 0 && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff); }

// `chars` is a set, not a prefix: its characters go from both ends in any order. None of u, n and
// i is a hex digit, so no digit is lost here.
std::string_view strip_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::optional<QString> component_to_unicode(std::string_view name) {
  if (auto text = glyph_list_text(name)) return text;
  if (!is_ascii(name)) return std::nullopt;
  if (name.starts_with("uni")) {
    const std::string_view digits = strip_chars(name, "uni");
    if (digits.empty() || !is_hex_digit(digits.front()) || digits.size() % 4 != 0) return std::nullopt;
    QString text;
    // Each group of four digits is one UTF-16 unit: "uni00410042" gives "AB". One bad group, such
    // as a surrogate, discards the whole name.
    for (std::size_t i = 0; i < digits.size(); i += 4) {
      const auto cp = parse_hex(digits.substr(i, 4));
      if (!cp || !is_valid_code_point(*cp)) return std::nullopt;
      text += QChar(static_cast<char16_t>(*cp));  // four digits: always in the BMP
    }
    return text;
  }
  if (name.starts_with("u")) {
    const std::string_view digits = strip_chars(name, "u");
    if (digits.empty() || !is_hex_digit(digits.front()) || digits.size() < 4 || digits.size() > 6)
      return std::nullopt;
    const auto cp = parse_hex(digits);
    if (!cp || !is_valid_code_point(*cp)) return std::nullopt;
    const char32_t c = static_cast<char32_t>(*cp);
    // Five or six digits can lie beyond the BMP, where one QChar is not enough: "u1F600" becomes a
    // surrogate pair.
    return QString::fromUcs4(&c, 1);
  }
  return std::nullopt;
}

struct BaseEncodings {
  CodeTable standard, mac_roman, win_ansi, pdf_doc;
};

const BaseEncodings& base_encodings() {
  static const BaseEncodings encodings = [] {
    BaseEncodings e;
    for (const LatinEncodingRow& row : latin_encoding_rows()) {
      const QString text(QChar(row.text));
      // A code of 0 means that the encoding lacks this character, so nothing is set for it.
      if (row.standard) e.standard.set(row.standard, text);
      if (row.mac_roman) e.mac_roman.set(row.mac_roman, text);
      if (row.win_ansi) e.win_ansi.set(row.win_ansi, text);
      if (row.pdf_doc) e.pdf_doc.set(row.pdf_doc, text);
    }
    return e;
  }();
  return encodings;
}

}  // namespace

// "f_i.alt" is cut to "f_i" and read as "f" and "i", giving "fi". A single part without text
// leaves the whole name without any.
std::optional<QString> name2unicode(std::string_view name) {
  name = name.substr(0, name.find('.'));
  if (name.find('_') == std::string_view::npos) return component_to_unicode(name);
  QString text;
  while (true) {
    const std::size_t cut = name.find('_');
    const auto part = component_to_unicode(name.substr(0, cut));
    if (!part) return std::nullopt;
    text += *part;
    // This must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
    // loop forever.
    if (cut == std::string_view::npos) return text;
    name.remove_prefix(cut + 1);
  }
}

const CodeTable& base_encoding(std::string_view name) {
  const BaseEncodings& e = base_encodings();
  if (name == "MacRomanEncoding") return e.mac_roman;
  if (name == "WinAnsiEncoding") return e.win_ansi;
  if (name == "PDFDocEncoding") return e.pdf_doc;
  return e.standard;
}

// A number sets the current code and each name after it takes the next one: [65 /A /B] sets 65 and
// 66. A name that gives no text leaves the base entry in place and is noted in `unread_names`, if
// given; a readable name later at the same code removes that note.
CodeTable encoding_with_differences(std::string_view base_name, QPDFObjectHandle differences,
                                    std::map<int, std::string>* unread_names) {
  CodeTable table = base_encoding(base_name);
  if (!differences.isArray()) return table;
  std::int64_t code = 0;
  for (QPDFObjectHandle item : differences.getArrayAsVector()) {
    if (item.isIndirect()) continue;
    if (item.isInteger()) {
      code = item.getIntValue();
    } else if (item.isName()) {
      std::string name = item.getName().substr(1);
      if (code >= 0 && code <= 255) {
        if (auto text = name2unicode(name)) {
          table.set(static_cast<int>(code), *text);
          if (unread_names) unread_names->erase(static_cast<int>(code));
        } else if (unread_names) {
          (*unread_names)[static_cast<int>(code)] = std::move(name);
        }
      }
      // Unreadable names and codes outside 0 to 255 advance the count too, so the names that
      // follow keep their places.
      ++code;
    }
  }
  return table;
}

}  // namespace sablepage::miner
