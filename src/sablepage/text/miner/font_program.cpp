#include "sablepage/text/miner/font_program.h"

#include "sablepage/text/miner/internal/encoding.h"
#include "sablepage/text/miner/internal/font_objects.h"
#include "sablepage/text/miner/internal/glyph_list.h"

#include <QLoggingCategory>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H

#include <algorithm>
#include <array>

namespace sablepage::miner {

using namespace fontobj;

namespace {

Q_LOGGING_CATEGORY(lc, "sablepage.text.miner.font_program")

// Glyph indices are 16-bit in every format read here; a CFF or Type 1 program may claim
// more, and its glyphs past this are not looked at.
constexpr FT_Long MAX_GLYPHS = 0x10000;
// Entries of a Unicode 'cmap' read backwards; a table claiming more is hostile.
constexpr int MAX_CMAP_ENTRIES = 1 << 18;

// The program of a font descriptor: the first of /FontFile (Type 1), /FontFile2
// (TrueType) and /FontFile3 (CFF, or OpenType) that is a stream.
QByteArray program_data(QPDFObjectHandle descriptor) {
  for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
    QPDFObjectHandle file = get(descriptor, key);
    if (file.isStream()) return stream_data(file, MAX_PROGRAM_BYTES + 1);
  }
  return {};
}

// A FreeType face over program data that outlives it; closed with the object. Each face
// has a library of its own, so faces on different threads share nothing.
class Face {
 public:
  explicit Face(const QByteArray& data) {
    if (data.isEmpty() || static_cast<std::size_t>(data.size()) > MAX_PROGRAM_BYTES) return;
    if (FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(data.constData()), FT_Long(data.size()), 0,
                           &face_) != 0) {
      face_ = nullptr;
      qCDebug(lc) << "an embedded font program that cannot be read";
    }
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  FT_Face get() const { return face_; }
  explicit operator bool() const { return face_ != nullptr; }
  FT_UInt glyph_count() const { return FT_UInt(std::clamp<FT_Long>(face_->num_glyphs, 0, MAX_GLYPHS)); }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Whether a character read backwards from a Unicode 'cmap' is text: control characters,
// private-use characters and non-characters tell nothing about what a glyph shows.
bool is_text_character(FT_ULong c) {
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return false;
  if ((c >= 0xe000 && c <= 0xf8ff) || c >= 0xf0000) return false;
  if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe) return false;
  return c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff);
}

bool select_charmap(FT_Face face, int platform, int encoding) {
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap charmap = face->charmaps[i];
    if (charmap->platform_id == platform && charmap->encoding_id == encoding) return FT_Set_Charmap(face, charmap) == 0;
  }
  return false;
}

// Text of each glyph of one program: its name through the glyph list; else, in a
// TrueType or OpenType program, the first text character that its Unicode 'cmap' maps
// to the glyph.
class GlyphTexts {
 public:
  explicit GlyphTexts(const Face& face) : face_(face.get()), count_(face.glyph_count()) {}

  std::optional<QString> of(FT_UInt gid) {
    if (gid == 0 || gid >= count_) return std::nullopt;  // 0 is .notdef, which shows nothing
    if (FT_HAS_GLYPH_NAMES(face_)) {
      std::array<char, 128> name{};
      if (FT_Get_Glyph_Name(face_, gid, name.data(), FT_UInt(name.size())) == 0 && name[0] != '\0') {
        if (auto text = glyph_name_text(name.data()); text && !text->isEmpty()) return text;
      }
    }
    if (!FT_IS_SFNT(face_)) return std::nullopt;
    if (!reverse_) read_unicode_cmap();
    if (auto it = reverse_->find(gid); it != reverse_->end()) {
      const char32_t c = it->second;
      return QString::fromUcs4(&c, 1);
    }
    return std::nullopt;
  }

 private:
  void read_unicode_cmap() {
    reverse_.emplace();
    if (FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0) return;
    FT_UInt gid = 0;
    int budget = MAX_CMAP_ENTRIES;
    for (FT_ULong c = FT_Get_First_Char(face_, &gid); gid != 0 && --budget > 0; c = FT_Get_Next_Char(face_, c, &gid)) {
      // Characters come in rising order, so a glyph keeps the lowest that reaches it.
      if (is_text_character(c)) reverse_->try_emplace(gid, char32_t(c));
    }
  }

  FT_Face face_;
  FT_UInt count_;
  std::optional<std::unordered_map<FT_UInt, char32_t>> reverse_;
};

// The glyph of a simple font's code through the program's own encoding: a Type 1 or CFF
// program's built-in encoding; a TrueType program's symbol 'cmap' subtable (3,0), which
// holds the codes at U+F000, U+F100 or U+F200 up as often as at themselves, else its
// Macintosh subtable (1,0). 0 when the program gives the code no glyph.
FT_UInt builtin_glyph(FT_Face face, int code) {
  if (FT_IS_SFNT(face)) {
    if (select_charmap(face, 3, 0)) {
      for (FT_ULong base : {0x0000u, 0xf000u, 0xf100u, 0xf200u})
        if (FT_UInt gid = FT_Get_Char_Index(face, base | FT_ULong(code))) return gid;
    }
    if (select_charmap(face, 1, 0)) return FT_Get_Char_Index(face, FT_ULong(code));
    return 0;
  }
  for (FT_Encoding encoding : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT,
                               FT_ENCODING_ADOBE_LATIN_1}) {
    if (FT_Select_Charmap(face, encoding) == 0) return FT_Get_Char_Index(face, FT_ULong(code));
  }
  return 0;
}

// Endings by which the names of the math extension font's glyphs tell their size apart:
// delimiters and radicals from "big" to "Bigg", large operators in text and display style.
constexpr std::string_view SIZE_ENDINGS[] = {"display", "Bigg", "bigg", "text", "Big", "big"};

std::optional<QString> listed_text(std::string_view name) {
  if (auto text = name2unicode(name)) return text;
  return tex_glyph_list_text(name);
}

}  // namespace

std::optional<QString> glyph_name_text(std::string_view name) {
  if (auto text = listed_text(name)) return text;
  if (name == "vextendsingle") return listed_text("bar");
  if (name == "vextenddouble") return listed_text("bardbl");
  for (std::string_view ending : SIZE_ENDINGS) {
    if (name.size() > ending.size() && name.ends_with(ending))
      return listed_text(name.substr(0, name.size() - ending.size()));
  }
  return std::nullopt;
}

ProgramText simple_font_program_text(QPDFObjectHandle descriptor, const std::map<int, std::string>& encoding_names) {
  const QByteArray data = program_data(descriptor);
  const Face face(data);
  if (!face) return {};
  GlyphTexts texts(face);
  ProgramText out;
  for (int code = 0; code < 256; ++code) {
    FT_UInt gid = 0;
    if (auto it = encoding_names.find(code); it != encoding_names.end()) {
      // The font's encoding names the glyph; a viewer draws that one, or nothing.
      if (FT_HAS_GLYPH_NAMES(face.get())) gid = FT_Get_Name_Index(face.get(), it->second.c_str());
    } else {
      gid = builtin_glyph(face.get(), code);
    }
    if (auto text = texts.of(gid)) out.emplace(code, std::move(*text));
  }
  return out;
}

ProgramText cid_font_program_text(QPDFObjectHandle spec, QPDFObjectHandle descriptor) {
  const QByteArray data = program_data(descriptor);
  const Face face(data);
  if (!face) return {};
  GlyphTexts texts(face);
  ProgramText out;
  auto put = [&](int cid, FT_UInt gid) {
    if (auto text = texts.of(gid)) out.emplace(cid, std::move(*text));
  };
  const FT_UInt count = face.glyph_count();
  QPDFObjectHandle cid_to_gid = get(spec, "/CIDToGIDMap");
  if (name_value(get(spec, "/Subtype")) == "CIDFontType2" && cid_to_gid.isStream()) {
    // Two bytes, big-endian, per CID from 0 on.
    const QByteArray map = stream_data(cid_to_gid, 2 * std::size_t(MAX_GLYPHS));
    for (qsizetype cid = 0; 2 * cid + 1 < map.size(); ++cid) {
      const auto hi = static_cast<unsigned char>(map[2 * cid]), lo = static_cast<unsigned char>(map[2 * cid + 1]);
      put(int(cid), FT_UInt(hi << 8 | lo));
    }
  } else if (FT_IS_CID_KEYED(face.get())) {
    for (FT_UInt gid = 1; gid < count; ++gid) {
      FT_UInt cid = 0;
      if (FT_Get_CID_From_Glyph_Index(face.get(), gid, &cid) == 0) put(int(cid), gid);
    }
  } else {
    for (FT_UInt gid = 1; gid < count; ++gid) put(int(gid), gid);
  }
  return out;
}

}  // namespace sablepage::miner
