#pragma once

#include <QByteArray>
#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The text that a font's embedded program gives its glyphs, for the character codes that
// the font's own dictionaries leave without any (no /ToUnicode entry, no encoding name in
// the glyph list). A viewer's text copy reads such codes the same way: a code reaches a
// glyph through the program's built-in encoding (Type 1 and CFF programs) or its 'cmap'
// table (TrueType programs), and the glyph's name (a Type 1 program's CharStrings, a CFF
// charset, a TrueType 'post' table) gives the text through the glyph list; a TrueType
// glyph without a usable name takes the character that the program's Unicode 'cmap' maps
// to it.
//
// The programs are read with FreeType, whose readers are built for untrusted font data;
// a program larger than MAX_PROGRAM_BYTES, or one that FreeType cannot open, gives no
// text at all, and so leaves its codes unmapped as before.
namespace sablepage::miner {

// The text of every code or CID that a font program names: code (or CID) -> text.
using ProgramText = std::unordered_map<int, QString>;

inline constexpr std::size_t MAX_PROGRAM_BYTES = 64u << 20;

// Text of the name that a font program gives a glyph: what the name means to the Adobe
// Glyph List (name2unicode); else its entry in the TeX glyph list; else, for the names
// of TeX's math extension font, the text of the glyph that a size variant enlarges
// ("parenleftbigg", "radicalBig", "summationtext", "integraldisplay") or the bar that an
// extension piece lengthens ("vextendsingle", "vextenddouble"). Absent for any other
// name: a name of the program's own ("a26", "d127", "g12") says nothing of what it shows.
std::optional<QString> glyph_name_text(std::string_view name);

// A simple font's 256 codes, through the program of its font descriptor (/FontFile,
// /FontFile2 or /FontFile3). `encoding_names` holds, for codes whose name in the font's
// /Encoding means nothing to the glyph list, that name: the glyph is then found in the
// program by it. Every other code reaches its glyph through the program's own encoding.
ProgramText simple_font_program_text(QPDFObjectHandle descriptor, const std::map<int, std::string>& encoding_names);

// A CID font's CIDs, through its program: CIDFontType2 programs are TrueType, whose glyph
// of a CID the font's /CIDToGIDMap gives (the identity when it has none); CIDFontType0
// programs are CFF, whose glyph of a CID is the glyph itself for a name-keyed program
// and the one its charset gives the CID for a CID-keyed one.
ProgramText cid_font_program_text(QPDFObjectHandle spec, QPDFObjectHandle descriptor);

}  // namespace sablepage::miner
