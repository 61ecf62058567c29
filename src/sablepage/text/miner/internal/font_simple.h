#pragma once

#include "sablepage/text/miner/cmap.h"
#include "sablepage/text/miner/font.h"
#include "sablepage/text/miner/internal/encoding.h"
#include "sablepage/text/miner/internal/standard_metrics.h"

#include <map>
#include <optional>
#include <string>

namespace sablepage::miner {

// A font of one byte per code: Type 1 (and MMType1, and any subtype the engine does not
// know), TrueType and Type 3.
//
// Text: the /ToUnicode map first, else the encoding (/Encoding with its /Differences over a
// base encoding; without /Encoding, the encoding written in an embedded Type 1 program's
// clear-text header, or StandardEncoding).
// Widths: a standard font named exactly by /BaseFont ("Helvetica", "Arial,Bold", ...) takes
// its built-in metrics and ignores /Widths and its descriptor; any other takes /FirstChar
// and /Widths and /MissingWidth (256 zero widths when it has neither /Widths nor a
// /BaseFont). One with a /BaseFont but no /Widths is measured with the widths of the
// nearest standard font (by its name and descriptor flags), and, without a descriptor,
// with that font's height too, as viewers draw it.
// Type 3 glyph units are scaled by its /FontMatrix: hscale = a + c, vscale = b + d, and its
// ascent and descent are the top and bottom of its bounding box.
class SimpleFont final : public Font {
 public:
  enum class Kind { Type1, TrueType, Type3 };

  SimpleFont(QPDFObjectHandle spec, Kind kind);

  void decode_into(QByteArrayView bytes, std::vector<int>& codes) const override;
  std::vector<ShownCode> split(QByteArrayView bytes) const override;
  std::optional<QString> to_unichr(int cid) const override;

 protected:
  ProgramText read_program_text() const override;

 private:
  void read_type1_widths(QPDFObjectHandle spec, QPDFObjectHandle& descriptor);
  void read_standard_metrics(const StandardFontMetrics& metrics);
  void read_widths(QPDFObjectHandle spec);
  void read_encoding(QPDFObjectHandle spec);
  void read_type1_header(QPDFObjectHandle font_file);

  CodeTable cid2unicode_;
  std::optional<UnicodeMap> unicode_map_;
  // What the embedded program is read from, when a code needs it: the font descriptor
  // (null for Type 3 fonts, which have no program) and the names of the /Differences
  // that the glyph list does not know.
  QPDFObjectHandle descriptor_ = QPDFObjectHandle::newNull();
  std::map<int, std::string> unread_names_;
};

}  // namespace sablepage::miner
