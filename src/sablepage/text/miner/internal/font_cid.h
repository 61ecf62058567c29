#pragma once

#include "sablepage/text/miner/cmap.h"
#include "sablepage/text/miner/font.h"

#include <memory>
#include <optional>
#include <unordered_map>

namespace sablepage::miner {

// A CID-keyed font: the descendant of a Type 0 font, with the Type 0 font's /Encoding and
// /ToUnicode (the caller puts them into `spec`).
//
// Codes: /Encoding names a predefined CMap (Identity-H/V, DLIdent-H/V, OneByteIdentityH/V,
// the Adobe CMaps) or is a CMap stream, taken by its /CMapName when that names a predefined
// CMap and read from the stream otherwise. An unknown CMap decodes nothing.
// Text: a /ToUnicode stream; a /ToUnicode name means "code = code point" when the font's
// ordering, that name or the /Encoding name contains "Identity"; without /ToUnicode, an
// Adobe-Identity or Adobe-UCS font with an embedded TrueType program reads the program's
// 'cmap' table backwards, and an Adobe collection (Japan1, GB1, CNS1, Korea1) uses that
// collection's table.
// Widths: /W and /DW (1000) horizontally; /W2 and /DW2 ([880 -1000]) vertically, where the
// width is the vertical advance (negative downwards).
// The encoding CMap of a composite font as CIDFont reads it from `spec` (a Type 0 font or
// its descendant with the Type 0 font's /Encoding): never null; an unknown CMap is an
// empty table, which decodes nothing. Like the reference engine, the text engine drops a
// keyword that ends an embedded CMap's data without a delimiter after it; `to_end` reads
// it too, for callers that want every code-space range a viewer would see.
std::shared_ptr<const CMap> encoding_cmap(QPDFObjectHandle spec, bool to_end = false);

class CIDFont final : public Font {
 public:
  explicit CIDFont(QPDFObjectHandle spec);

  void decode_into(QByteArrayView bytes, std::vector<int>& codes) const override;
  std::vector<ShownCode> split(QByteArrayView bytes) const override;
  bool is_vertical() const override { return vertical_; }
  bool is_multibyte() const override { return true; }
  std::pair<std::optional<double>, double> char_disp(int cid) const override;
  std::optional<QString> to_unichr(int cid) const override;

 protected:
  ProgramText read_program_text() const override;

 private:
  void read_unicode_map(QPDFObjectHandle spec, QPDFObjectHandle descriptor, const QByteArray& ordering,
                        const QByteArray& cidcoding);

  std::shared_ptr<const CMap> cmap_;
  std::optional<UnicodeMap> unicode_map_;
  bool vertical_ = false;
  std::unordered_map<int, std::pair<double, double>> disps_;  // glyph units
  double default_vy_ = 880;
  // What the embedded program is read from, when a code needs it.
  QPDFObjectHandle spec_;
  QPDFObjectHandle descriptor_;
};

}  // namespace sablepage::miner
