#pragma once

#include "sablepage/text/miner/internal/shared_text.h"

#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <bitset>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Glyph names and the byte encodings of simple fonts.
namespace sablepage::miner {

// Text of an Adobe glyph name, the way the reference text engine reads one: anything
// after the first "." is ignored; "a_b" is the texts of "a" and "b" joined; a name in
// the Adobe Glyph List gives its entry; "uniXXXX[XXXX...]" gives one character per four
// hex digits; "uXXXX" to "uXXXXXX" gives one character. Absent when the name (or one
// of its parts) means nothing, or names a surrogate or a code point beyond Unicode.
std::optional<QString> name2unicode(std::string_view name);

// The text of each of the 256 codes of a simple font; a code without text is undefined
// (`defined` clear), which is not the same as a code whose text is empty. Texts are kept
// as shared_text gives them, so that the glyphs that show a code copy its text for free.
struct CodeTable {
  std::array<QString, 256> text{};
  std::bitset<256> defined{};

  std::optional<QString> get(int code) const {
    if (code < 0 || code > 255 || !defined[code]) return std::nullopt;
    return text[code];
  }
  void set(int code, QString value) {
    if (code < 0 || code > 255) return;
    text[code] = shared_text(std::move(value));
    defined.set(code);
  }
};

// A base encoding by name: "StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding" or
// "PDFDocEncoding". Any other name, or none, gives StandardEncoding.
const CodeTable& base_encoding(std::string_view name);

// A base encoding with a /Differences array applied: a number sets the next code, each
// name gives that code its text (names without text leave the code as it was) and moves
// to the next code. Items of other kinds, indirect ones included, are skipped. The names
// without text go into `unread_names` (code -> name, the last name of a code winning)
// when it is given, unless a later name of the same code has text.
CodeTable encoding_with_differences(std::string_view base_name, QPDFObjectHandle differences,
                                    std::map<int, std::string>* unread_names = nullptr);

// One row of the Latin character set table: a glyph name, its text, and its code in
// each standard encoding (0 where the encoding lacks it).
struct LatinEncodingRow {
  const char* name;
  char16_t text;
  unsigned char standard, mac_roman, win_ansi, pdf_doc;
};
std::span<const LatinEncodingRow> latin_encoding_rows();

}  // namespace sablepage::miner
