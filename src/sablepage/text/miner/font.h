#pragma once

#include "sablepage/geometry/matrix.h"
#include "sablepage/text/miner/cmap.h"
#include "sablepage/text/miner/font_program.h"

#include <QByteArray>
#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <bitset>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Fonts as the content-stream interpreter sees them: decoding a shown string into
// character codes (CIDs), each code's advance and its Unicode text. The numbers follow
// the PDF font model exactly as the reference text engine computes them, because glyph
// boxes from here are compared against its output to 0.01 pt.
namespace sablepage::miner {

// The library's one affine matrix (geometry/matrix.h).
using sablepage::Matrix;
using sablepage::MATRIX_IDENTITY;

class Font {
 public:
  virtual ~Font() = default;

  // The font's name as glyphs report it: the /FontName of its font descriptor (for a
  // standard font, the name its built-in metrics give, e.g. "Helvetica" for /Arial),
  // without the slash; "unknown" when the descriptor has none. Not the /BaseFont.
  const QString& fontname() const { return fontname_; }

  // Splits a shown string into character codes: one byte per code for simple fonts,
  // as the encoding CMap says for composite fonts.
  std::vector<int> decode(const QByteArray& bytes) const {
    std::vector<int> codes;
    decode_into(bytes, codes);
    return codes;
  }
  // The same codes, appended to `codes`: for a caller that decodes string after string
  // into one list.
  virtual void decode_into(QByteArrayView bytes, std::vector<int>& codes) const = 0;
  // The same codes as decode gives, in the same order, each with where its bytes lie in
  // the string, and between them the bytes that the font reads as no code
  // (ShownCode::UNREAD). Glyph removal cuts shown strings along these, so that it counts
  // and removes exactly the glyphs that the text engine saw.
  virtual std::vector<ShownCode> split(QByteArrayView bytes) const = 0;
  virtual bool is_vertical() const { return false; }
  virtual bool is_multibyte() const { return false; }

  // Advance of a code in text space units (glyph units already scaled by hscale):
  // the width entry for the code, else the entry for its Unicode text, else the default width.
  double char_width(int cid) const {
    if (byte_codes_indexed_ && cid >= 0 && cid < 256) return byte_widths_[static_cast<std::size_t>(cid)];
    return looked_up_width(cid);
  }
  // Position vector of a code for vertical fonts: (vx, vy) in glyph units (1/1000 of the
  // font size), the /W2 numbers as written, or (absent, /DW2's first number). Absent vx:
  // the caller centres the glyph at half the font size, as the reference engine does. The
  // unscaled units are the reference engine's; (absent, 0) for horizontal fonts.
  virtual std::pair<std::optional<double>, double> char_disp(int cid) const;

  // Unicode text of a code; absent when the font maps it to nothing.
  virtual std::optional<QString> to_unichr(int cid) const = 0;
  // to_unichr(cid), from a table for the single-byte codes of a font that keeps one
  // (index_byte_codes), which every glyph drawn then reads.
  std::optional<QString> text_of(int cid) const {
    if (byte_codes_indexed_ && cid >= 0 && cid < 256) {
      const auto i = static_cast<std::size_t>(cid);
      if (!byte_texts_defined_[i]) return std::nullopt;
      return byte_texts_[i];
    }
    return to_unichr(cid);
  }
  // Text of a code that to_unichr maps to nothing, as the font's embedded program gives
  // it (font_program.h); absent when the font has no program or the program gives the
  // code no text either. The program is read at the first code asked for and kept with
  // the font, so once per font of a document. Widths never depend on it: they are the
  // reference engine's, which reads no program.
  std::optional<QString> program_text(int cid) const;

  // Descent and ascent in text space units (font units times vscale); height is
  // bbox height, or ascent - descent when the bbox has no height.
  double get_descent() const { return descent_ * vscale_; }
  double get_ascent() const { return ascent_ * vscale_; }
  double get_height() const;
  double get_width() const;

 protected:
  // Takes the name, ascent, descent (made negative when positive), bounding box and, when
  // `default_width` is absent, the /MissingWidth of a font descriptor.
  void read_descriptor(QPDFObjectHandle descriptor, std::optional<double> default_width);
  // Reads the text of the embedded program's codes; called once, by program_text.
  virtual ProgramText read_program_text() const { return {}; }
  // Keeps char_width and to_unichr of every single-byte code in tables, for a font whose
  // widths and texts no longer change: a subclass calls it last in its constructor.
  // Glyphs are drawn by the thousand, and a lookup in the width map or the encoding costs
  // more than the rest of placing one.
  void index_byte_codes();

  QString fontname_ = QStringLiteral("unknown");
  // Widths in glyph units, keyed by code (and by Unicode text for fonts whose width
  // table is given per character name, as the standard-14 metrics are).
  std::map<int, double> widths_;
  std::map<QString, double> str_widths_;
  double default_width_ = 0;
  double descent_ = 0;
  double ascent_ = 0;
  std::array<double, 4> bbox_{0, 0, 0, 0};
  double hscale_ = 0.001;
  double vscale_ = 0.001;

 private:
  double looked_up_width(int cid) const;  // char_width() from the maps

  // The single-byte codes' widths and texts, read once byte_codes_indexed_ is set.
  std::array<double, 256> byte_widths_{};
  std::array<QString, 256> byte_texts_{};
  std::bitset<256> byte_texts_defined_{};
  bool byte_codes_indexed_ = false;
  mutable std::once_flag program_once_;
  mutable ProgramText program_text_;
};

// Creates and caches the fonts of one parsed document, one Font per font dictionary
// (keyed by object identity, so every page shares them), and the CMaps they use.
// Thread-safe: the cache of parsed pages shares one manager across pages.
class ResourceManager {
 public:
  ResourceManager();
  ~ResourceManager();

  // The font for a font dictionary. Never fails: a dictionary that cannot be understood
  // gives a simple font with no widths, as the reference engine does.
  // An indirect dictionary is cached by its object number; a direct one by its content.
  std::shared_ptr<Font> get_font(QPDFObjectHandle spec);

 private:
  std::mutex mutex_;
  std::map<QPDFObjGen, std::shared_ptr<Font>> cache_;
  std::map<std::string, std::shared_ptr<Font>> direct_cache_;
};

}  // namespace sablepage::miner
